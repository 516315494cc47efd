// The radio client object: construction and destruction, the placeholder map and the filling
// of address templates, the hosts that count as the service's, and the small accessors.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/FetchAlbumArt.h"
#include "jukebox/radio/FetchDeviceFirmware.h"
#include "jukebox/radio/RadioInternal.h"
#include "jukebox/radio/RadioUtil.h"
#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/time.h>

#include <win/com.h>

namespace lumetra {

using lumetra::radio::internal::Find;
using lumetra::str::ToLower;

namespace {

const wchar_t* const kFirmwareTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/firmwareupgrade";

// Scheme and host placeholders are parts of the address itself and come from machine settings;
// every other value is data and is percent-encoded where it is inserted.
bool IsAddressPart(const std::wstring& name) {
  return name == L"PROTOCOL" || name == L"PROTOSEC" || name == L"DOMAIN" || name == L"IMAGES";
}

}  // namespace

const wchar_t* const CRadio::kWebHost = L"www.lumetraradio.com";
const wchar_t* const CRadio::kDevWebHost = L"dev.lumetraradio.com";
const wchar_t* const CRadio::kImageHost = L"images.lumetraradio.com";
const wchar_t* const CRadio::kContentHost = L"content.lumetraradio.com";

// ---- construction -----------------------------------------------------------------------

CRadio::CRadio(IApp* app) : m_app(app), m_bandwidth(GetBandwidthAddress()) {
  m_turns.push_back(GetTickCount64());  // the bandwidth check asked the service once
  lumetra::thread::CLock lock(m_lock);
  HRESULT hr = m_login.CreateInstance(CLSID_XMLHTTP);
  if (FAILED(hr)) LUMETRA_THROW_HR(hr, L"http request - CreateInstance()");

  lumetra::settings::CGlobalSettings settings(KEY_READ);
  const std::pair<const wchar_t*, std::wstring> seeds[] = {
      {L"ALBUMARTRES", L"700"},
      {L"ARTISTARTRES", L"200xy"},
      {L"DOMAIN", IsDebuggerPresent() ? kDevWebHost : kWebHost},
      {L"ELAPSEDSECS", L"0"},
      {L"END", L""},
      {L"FORMAT", L"MP3_128"},
      {L"SUBFORMAT", L"MP3_128"},
      {L"IMAGES", kImageHost},
      {L"LASTFILEID", L"-1"},
      {L"LENSECS", L"0"},
      {L"PROTOCOL", L"https"},  // the service's addresses carry the token: never in the clear by default
      {L"PROTOSEC", L"https"},
  };
  for (const auto& [name, def] : seeds) m_placeholders[name] = settings.FindString(name, def);

  m_allowSeek = settings.FindBool(L"debug.AllowSeekOnRadioTrack", m_allowSeek);
  m_allowPause = settings.FindBool(L"debug.AllowPauseOnRadioTrack", m_allowPause);
  m_allowPrevious = settings.FindBool(L"debug.AllowPreviousOnRadioTrack", m_allowPrevious);
  m_accountId = settings.FindString(L"settings.radio.accountid", m_accountId);
  m_stationId = settings.FindString(L"settings.radio.stationid", m_stationId);
  m_formatOverride = settings.FindString(L"settings.radio.format", L"");

  ChooseStreamFormat();
}

CRadio::~CRadio() {
  // The downloads hold this client: they are stopped at once and waited for first.
  std::unique_ptr<CFetchAlbumArt> art;
  std::unique_ptr<CFetchDeviceFirmware> firmware;
  {
    std::lock_guard<std::mutex> hold(m_taskLock);
    art = std::move(m_albumArtTask);
    firmware = std::move(m_firmwareTask);
  }
  if (art) art->Abort();
  if (firmware) firmware->Abort();
  art.reset();
  firmware.reset();
  m_login = nullptr;
}

// ---- small helpers ----------------------------------------------------------------------

void CRadio::Diag(const std::wstring& line) {
  if (m_app) m_app->Log(line + L"\n", IApp::LOGGER_DIAG);
}

void CRadio::TakeRequestTurn(const std::wstring& requestName) {
  constexpr ULONGLONG kMinuteMs = 60000;
  const ULONGLONG now = GetTickCount64();
  {
    std::lock_guard<std::mutex> hold(m_turnLock);
    while (!m_turns.empty() && now - m_turns.front() >= kMinuteMs) m_turns.pop_front();
    if (m_turns.size() < static_cast<size_t>(kRequestsPerMinute)) {
      m_turns.push_back(now);
      return;
    }
  }
  Diag(requestName + L": not sent; the service was asked " + std::to_wstring(kRequestsPerMinute) +
       L" times in the last minute.");
  LUMETRA_THROW_CODE_IN("lumetra::CRadio::TakeRequestTurn", kRefusedTooOften,
                        L"The radio service was asked too often in the last minute; try again shortly.");
}

void CRadio::RequireAccount(const char* function) {
  if (!GetAccountID().empty()) return;
  OnMissingAccountID.Raise();
  LUMETRA_THROW_CODE_IN(function, 1, L"Missing Account ID");
}

std::wstring CRadio::QueueQosEvent(const std::wstring& name, const QosAttributes& attributes) {
  CXmlNode event;
  event.SetName(L"event").SetAttribute(L"name", name);
  for (const auto& [attribute, value] : attributes)
    event.AddChild(L"attribute", L"").SetAttribute(L"name", attribute).SetAttribute(L"value", value);
  std::wstring text;
  event.GetDocumentString(text, L"", L"", false);
  if (m_app) m_app->AddQosEvent(text);
  return text;
}

std::wstring CRadio::QueueQosEvent(const std::wstring& name, const std::wstring& attribute, const std::wstring& value) {
  return QueueQosEvent(name, QosAttributes{{attribute, value}});
}

void CRadio::QueueFailure(const std::wstring& name, const lumetra::err::CException& e) {
  QueueQosEvent(name, {{L"code", std::to_wstring(e.GetErrorCodeInt())}, {L"message", e.GetDisplayString()}});
}

void CRadio::LoadReply(CXmlNode& root, const std::wstring& reply, const std::wstring& what) {
  try {
    root.Load(reply);
  } catch (const std::exception&) {
    Diag(what + L": the reply is not well-formed.");
  }
}

void CRadio::SetPlaceholder(const std::wstring& name, const std::wstring& value) {
  lumetra::thread::CLock lock(m_lock);
  m_placeholders[name] = value;
}

// ---- addresses --------------------------------------------------------------------------

// One scan of the template: names found in overrides take that value, the others come from
// the map (a missing one is added empty). An inserted value is never scanned again, so the
// percent signs of encoded values stay as they are.
std::wstring CRadio::FillUrl(const std::wstring& urlTemplate, const std::map<std::wstring, std::wstring>& overrides) {
  lumetra::thread::CLock lock(m_lock);
  std::wstring out = urlTemplate;
  size_t pos = out.find(L'%');
  while (pos != std::wstring::npos) {
    size_t end = out.find(L'%', pos + 1);
    if (end == std::wstring::npos) break;
    std::wstring name = out.substr(pos + 1, end - pos - 1);
    std::wstring value;
    auto o = overrides.find(name);
    if (o != overrides.end()) {
      value = o->second;
    } else {
      auto it = m_placeholders.find(name);
      if (it == m_placeholders.end()) it = m_placeholders.emplace(name, L"").first;
      value = it->second;
    }
    if (!IsAddressPart(name)) value = lumetra::radio::UrlEncode(value);
    out.replace(pos, end - pos + 1, value);
    pos = out.find(L'%', pos + value.size());
  }
  return out;
}

std::wstring CRadio::ExpandUrl(const std::wstring& urlTemplate) { return FillUrl(urlTemplate, {}); }

std::wstring CRadio::ReplacePlaceholder(const std::wstring& name, const std::wstring& urlTemplate,
                                        const std::wstring& value) {
  std::wstring out = urlTemplate;
  const std::wstring inserted = IsAddressPart(name) ? value : lumetra::radio::UrlEncode(value);
  size_t pos = out.find(L'%');
  while (pos != std::wstring::npos) {
    size_t end = out.find(L'%', pos + 1);
    if (end == std::wstring::npos) break;
    if (out.compare(pos + 1, end - pos - 1, name) == 0) {
      out.replace(pos, end - pos + 1, inserted);
      pos = out.find(L'%', pos + inserted.size());
    } else {
      pos = out.find(L'%', end + 1);
    }
  }
  return out;
}

bool CRadio::MaySendCredentials(const std::wstring& url) {
  if (!IsServiceHost(url)) return false;
  return ToLower(lumetra::str::GetProtocol(url)) == L"https" ||
         lumetra::radio::IsLoopbackHost(lumetra::radio::GetUrlHost(url));
}

bool CRadio::IsServiceHost(const std::wstring& url) {
  std::wstring host = lumetra::radio::GetUrlHost(url);
  if (host.empty()) return false;
  std::wstring domain;
  {
    lumetra::thread::CLock lock(m_lock);
    domain = Find(m_placeholders, L"DOMAIN");
  }
  return host == ToLower(domain) || host == kWebHost || host == kDevWebHost;
}

// ---- accessors --------------------------------------------------------------------------

bool CRadio::IsRadioUrl(const std::wstring& url) { return ToLower(lumetra::str::GetProtocol(url)) == L"radio"; }
bool CRadio::IsRadioTrackUrl(const std::wstring& url) { return IsRadioUrl(url); }
std::wstring CRadio::ReservedGetString(int32_t, int32_t) { return std::wstring(); }
void CRadio::ReservedSet(int32_t, int32_t) {}

std::wstring CRadio::GetAccountID() {
  lumetra::thread::CLock lock(m_lock);
  return m_accountId;
}

void CRadio::SetAccountID(const std::wstring& id) {
  lumetra::thread::CLock lock(m_lock);
  m_accountId = id;
  if (id.empty())
    m_placeholders.erase(L"ACCOUNTID");
  else
    m_placeholders[L"ACCOUNTID"] = id;
}

int CRadio::GetUserLevel() {
  lumetra::thread::CLock lock(m_lock);
  return m_userLevel;
}

void CRadio::SetUserLevel(int level) {
  lumetra::thread::CLock lock(m_lock);
  m_placeholders[L"USERLEVEL"] = std::to_wstring(level);
  m_userLevel = level;
}

std::wstring CRadio::GetStationID() {
  lumetra::thread::CLock lock(m_lock);
  return m_stationId;
}

std::wstring CRadio::GetStationName() {
  lumetra::thread::CLock lock(m_lock);
  return m_stationName;
}

void CRadio::SetStation(const std::wstring& id, const std::wstring& name) {
  lumetra::thread::CLock lock(m_lock);
  m_fileId = L"-1";
  m_lastId = L"-1";
  m_stationId = id;
  m_stationName = name;
  m_placeholders[L"STATIONID"] = id;
  // The up-next track belongs to the station it came with.
  m_onDeck.clear();
  std::wstring n = name, i = id;
  OnSetStation.Raise(n, i);
}

void CRadio::UpdateStation(const std::wstring& id, const std::wstring& name) {
  lumetra::thread::CLock lock(m_lock);
  m_stationId = id;
  m_stationName = name;
  std::wstring n = name, i = id;
  OnUpdateStation.Raise(n, i);
}

std::wstring CRadio::GetDomain() {
  lumetra::thread::CLock lock(m_lock);
  auto it = m_placeholders.find(L"DOMAIN");
  return it == m_placeholders.end() ? std::wstring(kWebHost) : it->second;
}

// ---- downloads --------------------------------------------------------------------------

namespace {

// Ends the download before a new one, outside the client lock: it may finish (and raise its
// event) within the grace time, else it is stopped; then its thread is waited for and it goes.
template <typename Task>
void EndPrevious(std::unique_ptr<Task> previous, DWORD graceMs) {
  if (!previous) return;
  if (!previous->WaitDone(graceMs)) previous->Abort();
  previous.reset();
}

}  // namespace

void CRadio::SetPreviousDownloadGrace(DWORD ms) { m_previousDownloadGraceMs = ms; }

void CRadio::FetchAlbumArt(int albumId) {
  try {
    TakeRequestTurn(L"AlbumArt");
  } catch (const lumetra::err::CException&) {
    return;  // the cover shown stays
  }
  lumetra::thread::CLock starting(m_artStarter);
  std::unique_ptr<CFetchAlbumArt> previous;
  {
    std::lock_guard<std::mutex> hold(m_taskLock);
    previous = std::move(m_albumArtTask);
  }
  EndPrevious(std::move(previous), m_previousDownloadGraceMs);
  // after the stop: the download before may hold the client lock (a token renewal does)
  const std::wstring address = GetCoverUrl(albumId);
  auto task = std::make_unique<CFetchAlbumArt>(m_app, this, address);
  std::lock_guard<std::mutex> hold(m_taskLock);
  m_albumArtTask = std::move(task);
}

std::wstring CRadio::GetFirmwareUrl() { return ExpandUrl(kFirmwareTemplate); }

void CRadio::FetchDeviceFirmware() {
  lumetra::thread::CLock starting(m_firmwareStarter);
  std::unique_ptr<CFetchDeviceFirmware> previous;
  {
    std::lock_guard<std::mutex> hold(m_taskLock);
    previous = std::move(m_firmwareTask);
  }
  EndPrevious(std::move(previous), m_previousDownloadGraceMs);
  // after the stop: the download before may hold the client lock (a token renewal does)
  const std::wstring address = GetFirmwareUrl();
  auto task = std::make_unique<CFetchDeviceFirmware>(m_app, this, address);
  std::lock_guard<std::mutex> hold(m_taskLock);
  m_firmwareTask = std::move(task);
}

}  // namespace lumetra
