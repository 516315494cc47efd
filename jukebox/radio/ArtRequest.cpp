// The cover download: one GET to the image host, the body written to a new temporary file.
#include "jukebox/radio/ArtRequest.h"

#include "jukebox/radio/DownloadTask.h"
#include "jukebox/radio/StoppableSend.h"
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.win32.h"

#include <win/com.h>

namespace lumetra {

CArtRequest::CArtRequest(const std::wstring& address, lumetra::radio::CStoppableSend& send) : m_path(address) {
  const char* const function = "lumetra::CArtRequest::CArtRequest";
  const HRESULT hr = m_request.CreateInstance(CLSID_XMLHTTP);
  if (FAILED(hr)) _com_issue_error(hr);
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  const std::wstring password = settings.FindString(L"settings.radio.requestpassword", L"vexkomtu");
  m_request->open(L"GET", _bstr_t(address), _variant_t(static_cast<short>(0), VT_I2), _variant_t(L"username"),
                  _variant_t(password.c_str()));
  IApp* app = lumetra::win32::GetApp();
  if (app) app->Log(L"API: Sending request for album art: " + address + L"\n", IApp::LOGGER_DIAG);
  lumetra::win32::CStopwatch stopwatch;
  send.Send(m_request, vtMissing, 0);
  if (app) {
    app->Log(L"API: Returned from sending request for album art.\n", IApp::LOGGER_DIAG);
    app->GetLogStream(IApp::LOGGER_PERF) << stopwatch.elapsed() << L" secs to make album art fetch call : GET, "
                                         << address << L"\n";
  }
  lumetra::radio::CDownloadReply reply(m_request, function);
  if (app) app->GetLogStream(IApp::LOGGER_PERF) << stopwatch.elapsed() << L" secs to get album art data.\n";

  m_path.clear();
  // An error page is no cover: the default art shows instead of a broken image.
  if (!reply.Brought()) return;
  const std::wstring path = lumetra::file::GetTempFilename();
  try {
    lumetra::file::ToFile(path, reply.Data(), reply.Size());
  } catch (...) {
    // a file that could not be written whole is no image: it goes
    if (lumetra::file::DoesFileExist(path)) DeleteFileW(path.c_str());
    throw;
  }
  m_path = path;
}

CArtRequest::~CArtRequest() { m_request = nullptr; }

std::wstring CArtRequest::GetFilePath() { return m_path; }

}  // namespace lumetra
