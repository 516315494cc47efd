// UploadLogFolders: the archive under the temporary folder, its digest name, the keyed
// "Content-MD5", the post through lumetra::net::HttpPost and the clean-up after a successful post.
#include "jukebox/app/LogUpload.h"

#include "shared/lumetra.date.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/comdef.h>
#include <win/file.h>

#include <exception>
#include <utility>

namespace lumetra::app {

const wchar_t* const kUploadDigestKeySetting = L"uploadlogs.digestkey";
const wchar_t* const kUploadDigestKeyDefault = L"7D2E94B1-5C38-4A6F-B0E7-29C1F84D6A53";

namespace {

using lumetra::IApp;

std::wstring Joined(const std::wstring& folder, const std::wstring& file) {
  std::wstring path = folder;
  return lumetra::str::AddToPath(path, file);
}

// md5 of the archive's digest followed by the mixing text, which only we and the endpoint know.
std::wstring KeyedDigest(const std::string& archiveDigest) {
  std::wstring key =
      lumetra::settings::CGlobalSettings(KEY_READ).FindString(kUploadDigestKeySetting, kUploadDigestKeyDefault);
  if (key.empty()) key = kUploadDigestKeyDefault;
  return lumetra::str::ConvertA2W(lumetra::math::md5(archiveDigest + lumetra::str::ConvertW2A(key, CP_ACP)), CP_ACP);
}

// Error texts often end in a line break of their own; each is written as one log line.
std::wstring OneLineText(std::wstring text) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

}  // namespace

void UploadLogFolders(IApp& app, const std::wstring& archiveName, const std::vector<std::wstring>& folderKeys,
                      bool keepNewest) {
  // After a shutdown request nothing is sent, and no archive is made: the folders stay as they
  // are for the next upload.
  if (lumetra::net::ArePostsStopped()) {
    app.GetLogStream(IApp::LOGGER_DIAG) << L"logs not uploaded: the program is shutting down." << L"\n";
    return;
  }
  const std::wstring temp = app.GetAppPath(L"temppath");
  std::wstring zipFile =
      Joined(temp, archiveName + L"." + lumetra::str::ToString(lumetra::date::GetEpochSecs()) + L".zip");

  std::vector<std::wstring> folders;
  for (const std::wstring& key : folderKeys) folders.push_back(app.GetAppPath(key));

  // Only what the archive holds may go after the post: a file that arrives meanwhile, one that
  // could not be added, or the newest one left out must never be deleted unsent.
  std::vector<std::wstring> archived;
  lumetra::file::ZipDirs(zipFile, folders, true, keepNewest, &archived);

  // A rename onto an archive of the same digest left by a failed upload fails; that older file,
  // of the same contents, is the one posted.
  const std::wstring digest = lumetra::str::ConvertA2W(lumetra::math::md5(zipFile), CP_ACP);
  const std::wstring digestFile = Joined(temp, archiveName + L"." + digest + L".zip");
  MoveFileW(zipFile.c_str(), digestFile.c_str());
  zipFile = digestFile;
  if (!lumetra::file::DoesFileExist(zipFile)) return;

  const std::wstring fileName = lumetra::str::GetFilenameExt(zipFile);
  const std::vector<std::pair<std::wstring, std::wstring>> headers = {
      {L"Content-Disposition:", L"inline; filename=\"" + fileName + L"\""},
      {L"Content-Name", fileName},
      {L"Content-Type", L"application/x-zip-compressed"},
      {L"Content-Length", lumetra::str::ToString(lumetra::file::GetFileSizeBytes(zipFile))},
      {L"Content-MD5", KeyedDigest(lumetra::math::md5(zipFile))},
  };

  const std::wstring url = app.GetURL(L"url.upload.logs");

  try {
    app.GetLogStream(IApp::LOGGER_DIAG) << L"uploading logfile: " << zipFile << L", to URL: " << url << L"\n";
    lumetra::win32::CStopwatch stopwatch;
    lumetra::net::HttpPost(url, zipFile, headers);
    app.GetLogStream(IApp::LOGGER_DIAG) << lumetra::str::ToStr(stopwatch.elapsed()) << L" secs to upload logfile."
                                        << L"\n";
    // Developers keep what was sent, to look at it.
    if (!IsDebuggerRunning() && !app.IsVerboseLogging()) {
      for (const std::wstring& folder : folders) lumetra::file::DeleteDirContents(folder, keepNewest, &archived);
      lumetra::file::DeleteFileW(zipFile);
    }
  } catch (const _com_error& e) {
    _bstr_t description = e.Description();
    lumetra::logger::CLogStream diag = app.GetLogStream(IApp::LOGGER_DIAG);
    diag << L"error: unable to upload logs: "
         << OneLineText(!description ? L"" : static_cast<const wchar_t*>(description)) << L"\n";
    diag << L"       type = COM" << L"\n";
    diag << L"       url = " << url << L"\n";
    diag << L"       strZipFile = " << zipFile << L"\n";
  } catch (const lumetra::err::CException& e) {
    lumetra::logger::CLogStream diag = app.GetLogStream(IApp::LOGGER_DIAG);
    diag << L"error: unable to upload logs: " << OneLineText(e.GetErrorCodeString()) << L"\n";
    diag << L"       type = CException" << L"\n";
    diag << L"       url = " << url << L"\n";
    diag << L"       strZipFile = " << zipFile << L"\n";
  } catch (const std::exception& e) {
    app.GetLogStream(IApp::LOGGER_DIAG) << L"error: unable to upload logs: "
                                        << OneLineText(lumetra::str::ConvertA2W(e.what(), CP_ACP)) << L"\n";
  } catch (...) {
    app.GetLogStream(IApp::LOGGER_DIAG) << L"error: unable to upload logs - unknown reason." << L"\n";
  }
}

}  // namespace lumetra::app
