// The album-art task: the cover downloaded on its own thread, then OnAlbumArtReady with the
// file, or with the default art when the download failed in any way.
#include "jukebox/radio/FetchAlbumArt.h"

#include "jukebox/radio/ArtRequest.h"
#include "shared/IApp.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.logger.h"

namespace lumetra {

CFetchAlbumArt::CFetchAlbumArt(IApp* app, IRadio* source, const std::wstring& address)
    : CDownloadTask(L"fetch.albumart"), m_app(app), m_source(source), m_address(address) {
  Resume();
}

CFetchAlbumArt::~CFetchAlbumArt() { End(); }

void CFetchAlbumArt::Download() {
  lumetra::logger::CScopeTrace trace(L"CFetchAlbumArt(): ", L"call complete.", true);
  if (!m_source) LUMETRA_THROW_MSG_IN("lumetra::CFetchAlbumArt::Run", L"bad radio ptr.");
  auto log = [this](const std::wstring& line) {
    if (m_app) m_app->Log(line + L"\n", IApp::LOGGER_DIAG);
  };
  auto defaultArt = [this] { return m_app ? m_app->GetAppDataFile(L"albumart.default") : std::wstring(); };
  std::wstring path;
  try {
    CArtRequest request(m_address, Sender());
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
  m_source->OnAlbumArtReady.Raise(path);
}

}  // namespace lumetra
