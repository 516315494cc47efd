// The album-art task: the cover downloaded on its own thread, then OnAlbumArtReady with the
// file, or with the default art when the download failed in any way.
#include "jukebox/radio/FetchAlbumArt.h"

#include "jukebox/radio/ArtRequest.h"
#include "jukebox/radio/IRadio.h"
#include "shared/IApp.h"
#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.logger.h"

#include <win/com.h>

namespace lumetra {

CFetchAlbumArt::CFetchAlbumArt(IApp* app, IRadio* source, const std::wstring& address)
    : lumetra::thread::CThreadTask(L"fetch.albumart"),
      m_app(app),
      m_source(source),
      m_address(address),
      m_done(L"fetch.albumart.done", true) {
  Resume();
}

CFetchAlbumArt::~CFetchAlbumArt() {
  // before the members the thread uses are gone
  try {
    Kill();
  } catch (...) {
    lumetra::thread::LogTaskException(L"fetch.albumart");
  }
}

void CFetchAlbumArt::Abort() { m_send.Stop(); }

bool CFetchAlbumArt::WaitDone(DWORD timeoutMs) { return m_done.Wait(timeoutMs) == 0; }

void CFetchAlbumArt::Init() {}

void CFetchAlbumArt::Quit() {}

void CFetchAlbumArt::Report(const std::wstring& path) {
  std::wstring reported = path;
  m_source->OnAlbumArtReady.Raise(reported);
}

void CFetchAlbumArt::Run() {
  struct Done {
    lumetra::thread::CEvent& event;
    ~Done() { event.Set(); }
  } done{m_done};
  lumetra::win32::CComInit com;
  lumetra::logger::CScopeTrace trace(L"CFetchAlbumArt(): ", L"call complete.", true);
  if (!m_source) LUMETRA_THROW_MSG_IN("lumetra::CFetchAlbumArt::Run", L"bad radio ptr.");
  auto log = [this](const std::wstring& line) {
    if (m_app) m_app->Log(line + L"\n", IApp::LOGGER_DIAG);
  };
  auto defaultArt = [this] { return m_app ? m_app->GetAppDataFile(L"albumart.default") : std::wstring(); };
  std::wstring path;
  try {
    CArtRequest request(m_address, m_send);
    path = request.GetFilePath();
    log(L"art fetch - temp file: " + path);
    if (path.empty()) path = defaultArt();
  } catch (const lumetra::err::CException& e) {
    log(L"exception occured in album art fetch");
    log(e.GetErrorCodeString());
    path = defaultArt();
    log(L"album art fetch - default file: " + path);
  } catch (...) {
    path = defaultArt();
    log(L"album art fetch - default file: " + path);
  }
  Report(path);
}

}  // namespace lumetra
