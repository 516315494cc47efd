// Crash, first-run and exit checks of the main program, and the start-up summary on the
// diagnostic log. All of it runs on the main (GUI) thread.
#include "jukebox/StartupChecks.h"

#include "shared/XmlNode.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.machine.h"
#include "shared/lumetra.path.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"
#include "shared/lumetra.win32.h"

#include <win/comdef.h>

#include <exception>
#include <ostream>

namespace {

// GetTempFileNameW keeps only the first three letters of the prefix "lumetra".
const wchar_t kTempPrefix[] = L"lum";
const wchar_t kTempExtension[] = L"tmp";
const int kCrashLogsKept = 20;

struct Label {
  const wchar_t* text;
  const wchar_t* key;
};

const Label kDataFiles[] = {
    {L"Album Art default filename......", L"albumart.default"},
    {L"Playlist default filename.......", L"playlist.default"},
    {L"Library default filename........", L"library.db"},
    {L"Library database version name...", L"library.dbversion"},
    {L"Device Library default filename...", L"devicelibrary.db"},
    {L"Device Library database version name...", L"devicelibrary.dbversion"},
    {L"Browser blank page..............", L"browser.blankpage"},
    {L"GUI settings file...............", L"guisettingsfile"},
};

const Label kFolders[] = {
    {L"Application path................", L""},
    {L"Art cache path..................", L"artcache"},
    {L"Library backup path.............", L"library.backuppath"},
    {L"Library database version path...", L"library.dbversion"},
    {L"Device Library backup path......", L"devicelibrary.backuppath"},
    {L"Device Library database version path...", L"devicelibrary.dbversion"},
    {L"Logging path....................", L"loggingpath"},
    {L"Crash logs path.................", L"crashlogs"},
    {L"Diag logs path..................", L"diaglogs"},
    {L"Play logs path..................", L"playlogs"},
    {L"QoS logs path...................", L"qoslogs"},
    {L"Skin path.......................", L"Skins"},
    {L"Temporary path..................", L"temppath"},
};

const Label kAddresses[] = {
    {L"Company page URL................", L"url.companypage"},
    {L"Upload logs URL.................", L"url.upload.logs"},
    {L"Help index URL..................", L"url.helpindex"},
    {L"Help about URL..................", L"url.helpabout"},
};

void WriteSummary(lumetra::IApp* app) {
  lumetra::logger::CLogStream log = app->GetLogStream(lumetra::IApp::LOGGER_DIAG);
  log << L"Lumetra, Inc." << std::endl;
  log << L"Didivuv " << app->GetVersion(true, true, true, true) << std::endl;
  log << lumetra::date::GetDateAndTime() << std::endl;
  log << L"===========================" << std::endl;
  log << std::endl;
  log << L"Verbose logging................." << (app->IsVerboseLogging() ? L"1" : L"0") << std::endl;
  for (const Label& file : kDataFiles) log << file.text << app->GetAppDataFile(file.key) << std::endl;
  // asking for a folder makes it, so this also lays out the program's data folders
  for (const Label& folder : kFolders) log << folder.text << app->GetAppPath(folder.key) << std::endl;
  for (const Label& address : kAddresses) log << address.text << app->GetURL(address.key) << std::endl;
}

}  // namespace

void RunStartupChecks(lumetra::IApp* app, bool noCrashCheck, bool noFirstRunCheck) {
  lumetra::thread::SetCurrentThreadName(L"GUI");
  if (!noCrashCheck && app) {
    bool clean = CheckLastShutdown();
    if (!clean) {
      KeepCrashLogs(app);
      DeleteTempFiles();
    }
    LogLastShutdown(app, clean);
  }
  if (!noFirstRunCheck) CheckFirstRun(app);
  if (app) WriteSummary(app);
}

bool CheckLastShutdown() {
  lumetra::settings::CUserSettings settings;
  bool shutdownOkay = settings.FindBool(L"ShutdownOkay", true);
  if (IsDebuggerRunning()) {
    // a debugger session is often stopped by force: note it, but never call it a crash
    if (!shutdownOkay) settings.SetBool(L"CrashLastRun", true);
    return true;
  }
  if (shutdownOkay) {
    settings.SetBool(L"ShutdownOkay", false);
    return true;
  }
  settings.SetBool(L"CrashLastRun", true);
  return false;
}

void KeepCrashLogs(lumetra::IApp* app) {
  std::wstring folder = app->GetAppPath(L"crashlogs");
  if (!lumetra::file::KeepRecent(folder, kCrashLogsKept)) return;
  // A failure before the post (archive, digest, folders) would end every start with the fatal
  // box for as long as its cause lasts, since the run never gets to mark a clean end: the logs
  // wait for the next start instead.
  std::wstring reason;
  try {
    app->UploadLogs(L"crashlogs", {L"crashlogs", L"diaglogs"}, false);
    return;
  } catch (const lumetra::err::CException& e) {
    reason = e.GetErrorCodeString();
  } catch (const _com_error& e) {
    _bstr_t description = e.Description();
    const wchar_t* text = description;
    reason = text ? text : L"";
  } catch (const std::exception& e) {
    reason = lumetra::str::ConvertA2W(e.what(), CP_ACP);
  } catch (...) {
    reason = L"unknown reason.";
  }
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
  app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << L"error: unable to upload crash logs: " << reason << L"\n";
}

void DeleteTempFiles() {
  lumetra::file::CFinder finder(lumetra::file::GetTempDir(), false, false);
  for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next()) {
    std::wstring title = lumetra::str::ToLower(lumetra::path::GetTitle(path, L'/'));
    std::wstring extension = lumetra::str::ToLower(lumetra::path::GetExtension(path, L'/'));
    // a file that cannot be deleted stays; DeleteFileW reports nothing
    if (title.rfind(kTempPrefix, 0) == 0 && extension == kTempExtension) lumetra::file::DeleteFileW(path);
  }
}

void LogLastShutdown(lumetra::IApp* app, bool clean) {
  if (!app) return;
  CXmlNode event;
  event.SetName(L"event");
  event.SetAttribute(L"name", L"LastShutdown");
  event.AddChild(L"attribute", L"")
      .SetAttribute(L"name", L"message")
      .SetAttribute(L"value", clean ? L"normal" : L"crash");
  std::wstring text;
  event.GetDocumentString(text, L"", L"", false);
  app->AddQosEvent(text);
}

void CheckFirstRun(lumetra::IApp* app) {
  bool firstRun = false;
  if (!IsDebuggerRunning()) {
    lumetra::settings::CUserSettings settings;
    if (settings.FindBool(L"FirstRun", true)) {
      settings.SetBool(L"FirstRun", false);
      settings.SetString(L"LumetraJBID", lumetra::win32::guid().c_str());
      firstRun = true;
    }
  }
  if (app) app->SetFlag(firstRun);
}

void MarkCleanShutdown() {
  lumetra::settings::CUserSettings settings;
  settings.SetBool(L"ShutdownOkay", true);
  settings.SetBool(L"CrashLastRun", false);
}

CExitGuard::CExitGuard() : m_exceptions(std::uncaught_exceptions()) {}

CExitGuard::~CExitGuard() {
  if (m_dismissed || std::uncaught_exceptions() > m_exceptions) return;
  try {
    MarkCleanShutdown();
  } catch (...) {
    // a guard must not throw; the run then reads as not clean at the next start
    OutputDebugStringW(L"MarkCleanShutdown failed at exit\n");
  }
}
