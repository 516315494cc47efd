// CApp: product strings, the tables of data files, folders and service addresses, the five
// loggers and their log streams, Initialize, and the play and QoS event queues with the
// shutdown that writes them to log files, trims the folders and starts their upload.

#include "jukebox/app/App.h"

#include "jukebox/app/LogUpload.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.dumper.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.machine.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/comdef.h>
#include <win/module.h>
#include <win/sysinfo.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

const wchar_t kSeparator[] = L"/";

// Hosts of the company web site and of the log-collection endpoint.
const wchar_t kCompanySite[] = L"http://www.lumetra.example";
const wchar_t kDefaultUploadUrl[] = L"https://logs.lumetra.example:1042/do/gotlog";

std::wstring Join(std::wstring path, const std::wstring& part) {
  return lumetra::str::AddToPath(path, part, kSeparator);
}

// The folder of the running program's file (X).
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError());
  return lumetra::str::GetPath(path);
}

// Where the data files delivered with the program are: X itself in a build tree, the installed
// data folder once installed; with a trailing "/", as X.
std::wstring DataFolder() {
  wchar_t path[MAX_PATH] = {};
  if (LumetraGetProgramDataFolderW(path, MAX_PATH) == 0) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError());
  std::wstring folder = path;
  if (folder.empty() || folder.back() != L'/') folder += L'/';
  return folder;
}

// ---- masking of secrets ------------------------------------------------------------------

bool IsValueEnd(wchar_t c) {
  return c == L'&' || c == L'"' || c == L'\'' || c == L'<' || c == L'>' || c == L';' || c == L',' ||
         lumetra::str::IsWhitespace(c);
}

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

size_t FindNoCase(const std::wstring& text, const std::wstring& lowerPattern, size_t from) {
  if (lowerPattern.size() > text.size()) return std::wstring::npos;
  for (size_t i = from; i + lowerPattern.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < lowerPattern.size() && Lower(text[i + k]) == lowerPattern[k]) ++k;
    if (k == lowerPattern.size()) return i;
  }
  return std::wstring::npos;
}

const wchar_t kMask[] = L"****";

// Masks the value that starts at pos and runs to the next value end; returns the index after it.
size_t MaskValueAt(std::wstring& text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && !IsValueEnd(text[end])) ++end;
  if (end == pos) return pos;
  text.replace(pos, end - pos, kMask);
  return pos + (sizeof kMask / sizeof kMask[0] - 1);
}

// URL parameters whose values are secrets ("&ws=" carries the web-service token on ad links).
void MaskParameter(std::wstring& text, const std::wstring& lowerName) {
  for (size_t at = FindNoCase(text, lowerName, 0); at != std::wstring::npos; at = FindNoCase(text, lowerName, at + 1)) {
    // only a whole parameter name: at the start (a bare query or form body), after "?", "&" or
    // the ";" of an escaped "&amp;"
    if (at > 0 && text[at - 1] != L'?' && text[at - 1] != L'&' && text[at - 1] != L';') continue;
    at = MaskValueAt(text, at + lowerName.size());
  }
}

// A header or setting name followed by ":" or "=" and its value.
void MaskNamedValue(std::wstring& text, const std::wstring& lowerName) {
  for (size_t at = FindNoCase(text, lowerName, 0); at != std::wstring::npos; at = FindNoCase(text, lowerName, at + 1)) {
    size_t pos = at + lowerName.size();
    while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'"' || text[pos] == L'\'')) ++pos;
    if (pos >= text.size() || (text[pos] != L':' && text[pos] != L'=')) continue;
    ++pos;
    while (pos < text.size() && (text[pos] == L' ' || text[pos] == L'"' || text[pos] == L'\'')) ++pos;
    at = MaskValueAt(text, pos);
  }
}

// The text of an element such as <WSToken>...</WSToken>.
void MaskElement(std::wstring& text, const std::wstring& lowerName) {
  std::wstring open = L"<" + lowerName + L">", close = L"</" + lowerName + L">";
  for (size_t at = FindNoCase(text, open, 0); at != std::wstring::npos; at = FindNoCase(text, open, at + 1)) {
    size_t start = at + open.size();
    size_t end = FindNoCase(text, close, start);
    if (end == std::wstring::npos || end == start) continue;
    text.replace(start, end - start, kMask);
  }
}

// "scheme://user:password@host" keeps only the host.
void MaskUserInfo(std::wstring& text) {
  for (size_t at = text.find(L"://"); at != std::wstring::npos; at = text.find(L"://", at + 3)) {
    size_t start = at + 3;
    size_t end = start;
    while (end < text.size() && text[end] != L'/' && text[end] != L'@' && !IsValueEnd(text[end])) ++end;
    if (end >= text.size() || text[end] != L'@') continue;
    if (text.find(L':', start) >= end) continue;  // a user name alone is no secret
    text.replace(start, end - start, kMask);
  }
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

CApp::CApp()
    : m_companyUrl(std::wstring(kCompanySite) + L"/"),
      m_surveyUrl(std::wstring(kCompanySite) + L"/survey"),
      m_uploadUrl(kDefaultUploadUrl) {}

CApp::~CApp() {
  // Nothing may reach this object through the process-wide pointers once it is gone; the
  // crash reporter lives on to the end of the process.
  if (lumetra::err::CDumper* dumper = lumetra::err::CDumper::GetProcessDumper()) dumper->ReleaseApp(this);
  if (lumetra::win32::GetApp() != this) return;
  SetApp(nullptr);
  lumetra::err::SetLogger(nullptr);
}

// ---- product strings ---------------------------------------------------------------------

std::wstring CApp::GetModuleName() { return L"lumetra.jukebox"; }
std::wstring CApp::GetCompanyName() { return L"Lumetra"; }
std::wstring CApp::GetProductName() { return L"Didivuv"; }
std::wstring CApp::GetAppName() { return GetCompanyName() + L" " + GetProductName(); }
std::wstring CApp::GetLegalCompanyName() { return L"Lumetra, Inc."; }

std::wstring CApp::GetVersion(bool major, bool minor, bool build, bool revision) {
  const bool selected[] = {major, minor, build, revision};
  const wchar_t* const parts[] = {L"2", L"1", L"2370", L"0000"};
  std::wstring version;
  for (int i = 0; i < 4; ++i) {
    if (!selected[i]) continue;
    if (!version.empty()) version += L".";
    version += parts[i];
  }
  return version;
}

// ---- data files, folders and addresses ---------------------------------------------------

std::wstring CApp::GetAppDataFile(const std::wstring& key) {
  if (key == L"albumart.default") return Join(Join(GetAppPath(L"Skins"), L"Slate"), L"lumetra_logo_75x75.jpg");
  if (key == L"playlist.default") return Join(m_appDataPath, L"default.m3u");
  if (key == L"library.db" || key == L"devicelibrary.db") {
    const std::wstring file = key == L"library.db" ? L"jukebox.db3" : L"device_jukebox.db3";
    std::wstring over = lumetra::settings::CUserSettings().FindString(L"db.file", L"");
    if (!over.empty()) return over;
    over = lumetra::settings::CGlobalSettings().FindString(L"db.file", L"");
    if (!over.empty()) return over;
    if (IsDebuggerRunning()) {
      // Without "bin" the path would be relative to whatever folder the program runs in.
      std::wstring bin = lumetra::win32::env(std::wstring(L"bin"));
      if (!bin.empty()) return Join(Join(bin, L"release"), file);
    }
    return Join(m_appDataPath, file);
  }
  if (key == L"library.dbversion") return Join(GetAppPath(L"library.dbversion"), L"dbversion.xml");
  if (key == L"devicelibrary.dbversion") return Join(DataFolder(), L"dbversion.xml");
  if (key == L"logging.configfile") return Join(DataFolder(), L"logging.cfg");
  if (key == L"browser.blankpage") return Join(DataFolder(), L"blank.html");
  if (key == L"guisettingsfile") return Join(m_appDataPath, L"guisettings.xml");
  LUMETRA_THROW_MSG(L"!\"unknown data file requested\"");
}

std::wstring CApp::GetAppPath(const std::wstring& key) {
  // Each folder in the place the desktop keeps such things: the logs in the user's state
  // folder and what can be made again in the cache, out of the data folder that backups copy.
  enum Place { kData, kState, kCache };
  struct Folder {
    const wchar_t* key;
    Place place;
    const wchar_t* name;  // below the place's folder of this program
  };
  static const Folder kFolders[] = {
      {L"artcache", kCache, L"artcache"},
      {L"library.backuppath", kData, L"backup"},
      {L"devicelibrary.backuppath", kData, L"backup"},
      {L"loggingpath", kState, L"logging"},
      {L"diaglogs", kState, L"logging"},
      {L"dumper.crashlogpath", kState, L"crashlogs"},
      {L"crashlogs", kState, L"crashlogs"},
      {L"playlogs", kState, L"playlogs"},
      {L"qoslogs", kState, L"qoslogs"},
      {L"temppath", kCache, L"temp"},
  };
  if (key == L"app.datapath") return m_appDataPath;
  if (key.empty()) return ProgramFolder();
  if (key == L"library.dbversion" || key == L"devicelibrary.dbversion") return DataFolder();
  if (key == L"Skins") return Join(DataFolder(), L"Skins");
  for (const Folder& folder : kFolders) {
    if (key != folder.key) continue;
    const std::wstring& base = folder.place == kData    ? m_appDataPath
                               : folder.place == kState ? m_statePath
                                                        : m_cachePath;
    std::wstring path = Join(base, folder.name);
    lumetra::file::CreateDir(path);
    return path;
  }
  LUMETRA_THROW_MSG(L"!\"unknown app path requested\"");
}

std::wstring CApp::GetURL(const std::wstring& key) {
  if (key == L"url.companypage") return m_companyUrl;
  if (key == L"url.survey") return m_surveyUrl;
  if (key == L"url.upload.logs") {
    std::lock_guard<std::mutex> guard(m_urlLock);
    return m_uploadUrl;
  }
  if (key == L"url.helpindex" || key == L"url.helpdevicestation") {
    std::wstring url = std::wstring(kCompanySite) + L"/support/help";
    lumetra::str::AddToUrl(url, L"desktop-player");
    lumetra::str::AddToUrl(url, L"2.0");
    lumetra::str::AddToUrl(url, key == L"url.helpindex" ? L"/" : L"index.html?send_to_device2.htm");
    return url;
  }
  if (key == L"url.helpabout") return std::wstring(kCompanySite) + L"/helpabout";
  LUMETRA_THROW_MSG(L"!\"unknown url requested\"");
}

bool CApp::SetURL(const std::wstring& key, const std::wstring& address) {
  if (key == L"url.upload.logs") {
    std::lock_guard<std::mutex> guard(m_urlLock);
    m_uploadUrl = address;
    return true;
  }
  return key == L"url.companypage" || key == L"url.helpindex" || key == L"url.helpabout" ||
         key == L"url.helpdevicestation" || key == L"url.survey";
}

// ---- flags -------------------------------------------------------------------------------

bool CApp::TakeFlag() {
  bool flag = m_flag;
  // through the interface, so that a subclass sees the call
  if (flag) SetFlag(false);
  return flag;
}

void CApp::SetFlag(bool flag) { m_flag = flag; }
bool CApp::IsVerboseLogging() { return m_verbose; }
void CApp::SetVerboseLogging(bool verbose) { m_verbose = verbose; }

// ---- loggers -----------------------------------------------------------------------------

void CApp::CMaskingLogger::Log(const std::string& text, eLogLevel level) {
  CLogger::Log(lumetra::str::ConvertW2A(MaskSecrets(lumetra::str::ConvertA2W(text, CP_ACP)), CP_ACP), level);
}

void CApp::CMaskingLogger::Log(const std::wstring& text, eLogLevel level) { CLogger::Log(MaskSecrets(text), level); }

std::wstring CApp::MaskSecrets(const std::wstring& text) {
  std::wstring out = text;
  MaskParameter(out, L"ws=");
  MaskParameter(out, L"token=");
  MaskParameter(out, L"password=");
  MaskParameter(out, L"pw=");  // the sign-in address carries the user's password as "pw"
  MaskNamedValue(out, L"qorv-authorization");
  MaskNamedValue(out, L"uploadlogs.password");
  MaskElement(out, L"wstoken");
  MaskUserInfo(out);
  return out;
}

lumetra::logger::CLogger* CApp::GetLogger(int type) {
  switch (type) {
    case LOGGER_DIAG:
      return &m_diag;
    case LOGGER_PERF:
      return &m_perf;
    case LOGGER_BROWSER:
      return &m_browser;
    case LOGGER_TEST:
      return &m_test;
    case LOGGER_ENV:
      return &m_env;
    default:
      return nullptr;
  }
}

lumetra::logger::CLogStream CApp::GetLogStream(int type) {
  if (type == 0) LUMETRA_THROW_MSG(L"error: unknown logger type.");
  lumetra::logger::CLogger* logger = GetLogger(type);
  if (!logger) LUMETRA_THROW_MSG(L"error: really unknown logger type.");
  return lumetra::logger::CLogStream(logger);
}

void CApp::Log(const std::wstring& text, int type) {
  static const wchar_t* const kTags[] = {L"DIAG ", L"PERF ", L"BROW ", L"TEST ", L"ENV  "};
  lumetra::logger::CLogger* logger = GetLogger(type);
  if (!logger) return;
  logger->Log(kTags[type - 1] + text, lumetra::logger::CLogger::LOG_DEBUG);
}

// ---- initialisation ----------------------------------------------------------------------

std::wstring CApp::MoveEarlierDataFolder() {
  // Earlier versions spelt the company's folder as the company's name is spelt: the library, the
  // playlist and the settings there move once to the folder of today's spelling, unless that
  // folder is there already.
  const std::wstring company = Join(lumetra::win32::GetAppDataPath(), GetCompanyName());
  const std::wstring earlier = Join(company, GetProductName());
  if (earlier == m_appDataPath || lumetra::file::DoesFileExist(m_appDataPath) || !lumetra::file::IsDirectory(earlier))
    return L"";
  lumetra::file::CreateDir(lumetra::str::GetPath(m_appDataPath));
  if (!MoveFileW(earlier.c_str(), m_appDataPath.c_str())) return L"";
  // the company's earlier folder goes too once nothing else is in it
  std::error_code kept;
  std::filesystem::remove(std::filesystem::path(lumetra::str::ConvertW2A(company, CP_UTF8)), kept);
  return earlier;
}

void CApp::Initialize() {
  // The program's folder in each of the user's places, company then product; the company's
  // folder in the lower case that every other place of the system spells it with.
  const std::wstring own = Join(lumetra::str::ToLower(GetCompanyName()), GetProductName());
  m_appDataPath = Join(lumetra::win32::GetAppDataPath(), own);
  m_statePath = Join(lumetra::win32::GetAppStatePath(), own);
  m_cachePath = Join(lumetra::win32::GetAppCachePath(), own);
  const std::wstring moved = MoveEarlierDataFolder();
  lumetra::file::CreateDir(m_appDataPath);

  SetApp(this);

  m_diag.SetLogName(L"diag");
  m_perf.SetLogName(L"perf");
  m_browser.SetLogName(L"browser");
  m_test.SetLogName(L"test");
  m_env.SetLogName(L"env");

  if (lumetra::err::CDumper* dumper = lumetra::err::CDumper::GetProcessDumper()) dumper->SetApp(this);

  lumetra::err::SetLogger(&m_diag);
  if (!moved.empty()) Log(L"moved the data folder " + moved + L" to " + m_appDataPath, LOGGER_DIAG);

  {
    lumetra::settings::CGlobalSettings settings;
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_maxPlayEvents = settings.FindInt(L"settings.play.maxevents", m_maxPlayEvents);
    m_maxQosEvents = settings.FindInt(L"settings.qos.maxevents", m_maxQosEvents);
    m_maxPlayEventFiles = settings.FindInt(L"settings.play.maxeventfiles", m_maxPlayEventFiles);
    m_maxQosEventFiles = settings.FindInt(L"settings.qos.maxeventfiles", m_maxQosEventFiles);
    m_companyUrl = settings.FindString(L"url.companypage", m_companyUrl);
    m_surveyUrl = settings.FindString(L"url.survey", m_surveyUrl);
    std::lock_guard<std::mutex> urlGuard(m_urlLock);
    m_uploadUrl = settings.FindString(L"url.upload.logs", m_uploadUrl);
    m_verbose = settings.FindBool(L"debug.VerboseLogging", m_verbose);
  }

  SetErrorMode(SEM_FAILCRITICALERRORS);
  m_initialized = true;
  WriteSystemInfo();
}

// ---- event queues ------------------------------------------------------------------------

namespace {

// Drops the oldest entries so that one more fits under limit (no limit when it is 0 or less).
void Append(std::deque<std::wstring>& queue, int limit, std::wstring text) {
  if (limit > 0)
    while (queue.size() >= static_cast<size_t>(limit)) queue.pop_front();
  queue.push_back(std::move(text));
}

}  // namespace

void CApp::AddPlayEvent(const std::wstring& eventXml) {
  std::wstring text = MaskSecrets(eventXml);
  std::lock_guard<std::mutex> guard(m_eventLock);
  Append(m_playEvents, m_maxPlayEvents, std::move(text));
}

void CApp::AddQosEvent(const std::wstring& eventXml) {
  std::wstring text = MaskSecrets(eventXml);
  std::lock_guard<std::mutex> guard(m_eventLock);
  Append(m_qosEvents, m_maxQosEvents, std::move(text));
}

void CApp::LogQosEvent(const std::wstring& eventName, const std::wstring& attributeName,
                       const std::wstring& attributeValue) {
  CXmlNode event;
  event.SetName(L"event");
  event.SetAttribute(L"name", eventName);
  event.AddChild(L"attribute", L"").SetAttribute(L"name", attributeName).SetAttribute(L"value", attributeValue);
  std::wstring text;
  event.GetDocumentString(text, L"", L"", false);
  AddQosEvent(text);
}

void CApp::UploadLogs(const std::wstring& archiveName, const std::vector<std::wstring>& folderKeys, bool keepNewest) {
  lumetra::app::UploadLogFolders(*this, archiveName, folderKeys, keepNewest);
}

// ---- shutdown ----------------------------------------------------------------------------

bool CApp::WriteEventLog(std::deque<std::wstring>& queue, const std::wstring& folderKey, const std::wstring& prefix,
                         const std::wstring& root, int64_t seconds, const std::string& jbid, const std::string& pcid,
                         int keep) {
  std::wstring folder = GetAppPath(folderKey);
  lumetra::file::CreateDir(folder);

  // The main program and the play-reporting plug-in share the folder, so two shutdowns in one
  // second must not share a name: the later one gets a counter after the seconds.
  std::wstring stamp = lumetra::str::ToString(seconds);
  std::wstring path;
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    std::wstring name = prefix + stamp + (attempt ? L"." + lumetra::str::ToString(attempt) : L"") + L".xml";
    path = Join(folder, name);
    if (lumetra::file::DoesFileExist(path)) continue;
    file.reset(_wfsopen(path.c_str(), L"wbx", _SH_DENYNO));  // x: fails if another process made it first
  }

  // Take the events out under the lock; the queue can go on filling while the file is written.
  std::deque<std::wstring> events;
  {
    std::lock_guard<std::mutex> guard(m_eventLock);
    events.swap(queue);
  }

  bool written = false;
  if (!file) {
    Log(L"error: unable to open " + path + L"; " + lumetra::str::ToString(events.size()) + L" events not written.",
        LOGGER_DIAG);
  } else {
    auto line = [&](const std::string& text) {
      std::string bytes = text + "\r\n";
      return std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && std::fflush(file.get()) == 0;
    };
    std::string date = lumetra::str::ConvertW2A(lumetra::date::GetDateAndTime(), CP_ACP);
    std::string header = "<" + lumetra::str::ConvertW2A(root, CP_ACP) + " date=\"" + date + "\" JBID=\"" + jbid +
                         "\" PCID=\"" + pcid + "\">";
    written = line(header);
    size_t count = 0;
    while (written && count < events.size()) written = line(lumetra::str::ConvertW2A(events[count++], CP_ACP));
    written = written && line("</" + lumetra::str::ConvertW2A(root, CP_ACP) + ">");
    if (written) events.clear();
    file.reset();  // closed before the trim, so an upload that empties the folder removes it too
    if (!written) Log(L"error: unable to write " + path + L"; the log is incomplete.", LOGGER_DIAG);
  }
  if (!events.empty()) {
    // Put back what was not written, ahead of anything queued meanwhile.
    std::lock_guard<std::mutex> guard(m_eventLock);
    queue.insert(queue.begin(), events.begin(), events.end());
  }
  return lumetra::file::KeepRecent(folder, keep);
}

void CApp::Uninitialize() {
  if (!m_initialized) return;
  try {
    int64_t seconds = lumetra::date::GetEpochSecs();
    lumetra::settings::CUserSettings user;
    // Both values go into an attribute between quotation marks, so they are escaped.
    std::string jbid = lumetra::str::ConvertW2A(
        lumetra::str::CanonicalizeXML(user.FindString(L"LumetraJBID", L"missing-lumetra-jukebox-id")), CP_ACP);
    std::string pcid = lumetra::str::ConvertW2A(lumetra::str::CanonicalizeXML(lumetra::win32::pcid()), CP_ACP);

    bool playPending, qosPending;
    int playFiles, qosFiles;
    {
      std::lock_guard<std::mutex> guard(m_eventLock);
      playPending = !m_playEvents.empty();
      qosPending = !m_qosEvents.empty();
      playFiles = m_maxPlayEventFiles;
      qosFiles = m_maxQosEventFiles;
    }

    if (playPending &&
        WriteEventLog(m_playEvents, L"playlogs", L"playlog.", L"playlog", seconds, jbid, pcid, playFiles + 1)) {
      bool usage = user.FindBool(L"UploadUsageLogs", true);
      bool play = user.FindBool(L"UploadPlayLogs", false);
      if (usage && play) UploadLogs(L"playlogs", {L"playlogs"}, true);
    }
    if (qosPending && WriteEventLog(m_qosEvents, L"qoslogs", L"qoslog.", L"qoslog", seconds, jbid, pcid, qosFiles))
      UploadLogs(L"qoslogs", {L"qoslogs"}, false);
  } catch (const _com_error& e) {
    _bstr_t description = e.Description();
    const wchar_t* text = description;
    Log(L"error (com) destroying application object: " + std::wstring(text ? text : L""), LOGGER_DIAG);
  } catch (const lumetra::err::CException& e) {
    Log(L"error (CException) destroying application object: " + e.GetDisplayString(), LOGGER_DIAG);
  } catch (...) {
    Log(L"error (...) destroying application object.", LOGGER_DIAG);
  }
}
