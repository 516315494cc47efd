// The radio service client: state and placeholder map, sign-in and tokens, station sessions,
// the reading of next-track replies, status handling and the bandwidth test of start-up.
#include "jukebox/radio/Radio.h"

#include "jukebox/radio/RadioRequest.h"
#include "jukebox/radio/RadioUtil.h"
#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/com.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

using lumetra::str::Compare;
using lumetra::str::ToLower;

const wchar_t* const kNextTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/next2?aid=%ACCOUNTID%&sid=%STATIONID%&fid=%FILEID%&last=%LASTID%"
    L"&ul=%USERLEVEL%&format=%FORMAT%&end=%END%&len=%LEN%&elapsed=%ELAPSED%";
const wchar_t* const kStopTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/stop?aid=%ACCOUNTID%&sid=%STATIONID%&fid=%FILEID%&last=%LASTID%"
    L"&ul=%USERLEVEL%&format=%FORMAT%&end=%END%&len=%LEN%&elapsed=%ELAPSED%";
const wchar_t* const kStopTrackTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/stop?aid=%ACCOUNTID%&&fid=%FILEID%&last=%LASTID%"
    L"&ul=%USERLEVEL%&format=%FORMAT%&end=%END%&len=%LEN%&elapsed=%ELAPSED%";
const wchar_t* const kPeekTemplate =
    L"%PROTOCOL%://%DOMAIN%/wsv1/session/peek?aid=%ACCOUNTID%&sid=%STATIONID%&format=%FORMAT%";
const wchar_t* const kPingTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/helloworld";
const wchar_t* const kMediaTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/getmedia?tid=%TRACKID%&format=%SUBFORMAT%";
const wchar_t* const kCoverTemplate = L"%PROTOCOL%://%IMAGES%/covers/%ALBUMARTRES%/%ALBUMID%";
const wchar_t* const kLoginTemplate =
    L"%PROTOSEC%://%DOMAIN%/wsv1/auth/login?un=%USERNAME%&pw=%PASSWORD%&al=%AUTOLOGIN%";
const wchar_t* const kTokenTemplate = L"%PROTOSEC%://%DOMAIN%/wsv1/auth/wstoken";
const wchar_t* const kFirmwareTemplate = L"%PROTOCOL%://%DOMAIN%/wsv1/firmwareupgrade";
const wchar_t* const kBandwidthPath = L"/transcodings/test/64k.bin?h=5d0c9e2f71a48b3605fe17c2d94a8b60";

// Takeover items in a row that one next-track call steps over, and spots one reply may chain.
constexpr int kMaxTakeovers = 8;
constexpr int kMaxSpotDepth = 4;

// Scheme and host placeholders are parts of the address itself and come from machine settings;
// every other value is data and is percent-encoded where it is inserted.
bool IsAddressPart(const std::wstring& name) {
  return name == L"PROTOCOL" || name == L"PROTOSEC" || name == L"DOMAIN" || name == L"IMAGES";
}

std::wstring BstrText(const _bstr_t& text) {
  return text.length() ? std::wstring(static_cast<const wchar_t*>(text)) : std::wstring();
}

std::wstring Find(const std::map<std::wstring, std::wstring>& map, const std::wstring& key) {
  auto it = map.find(key);
  return it == map.end() ? std::wstring() : it->second;
}

bool IsLoopbackHost(const std::wstring& hostAndPort) {
  std::wstring host = hostAndPort;
  if (!host.empty() && host[0] == L'[') {
    host = host.substr(1, host.find(L']') - 1);
  } else {
    size_t colon = host.rfind(L':');
    if (colon != std::wstring::npos) host.erase(colon);
  }
  return host == L"127.0.0.1" || host == L"localhost" || host == L"::1";
}

std::wstring BandwidthAddress() {
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  return L"http://" + settings.FindString(L"settings.radio.bandwidth.host", lumetra::CRadio::kContentHost) +
         kBandwidthPath;
}

}  // namespace

// ---- bandwidth test ---------------------------------------------------------------------

CBandwidthCheck::CBandwidthCheck(const std::wstring& address) {
  IXMLHTTPRequestPtr request;
  if (FAILED(request.CreateInstance(CLSID_XMLHTTP))) throw std::runtime_error("CreateInstance(MSXML2::XMLHTTP)");
  try {
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    std::wstring password = settings.FindString(L"settings.radio.requestpassword", L"vexkomtu");
    request->open(L"GET", _bstr_t(address), _variant_t(static_cast<short>(0), VT_I2), _variant_t(L"username"),
                  _variant_t(password.c_str()));
    DWORD start = GetTickCount();
    lumetra::IApp* app = lumetra::win32::GetApp();
    if (app) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << L"bandwidth check: " << address << L"\n";
    request->send();
    if (app) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << L"bandwidth check done: " << address << L"\n";
    LONG status = 0;
    if (FAILED(request->get_status(&status))) throw std::runtime_error("get_status()");
    VARIANT body;
    VariantInit(&body);
    if (FAILED(request->get_responseBody(&body))) throw std::runtime_error("get_responseBody()");
    _variant_t owned(body, false);
    double bytes = 0.0;
    if ((owned.vt & VT_ARRAY) && owned.parray) {
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(owned.parray, 1, &lower);
      SafeArrayGetUBound(owned.parray, 1, &upper);
      bytes = static_cast<double>(upper - lower + 1);
    }
    DWORD elapsed = GetTickCount() - start;  // unsigned, so a wrap of the counter is harmless
    m_kbps = bytes * 8.0 / static_cast<double>(elapsed);
  } catch (const _com_error& e) {
    // No network or no such host: the rate stays 0.0 and the choice falls to the high format.
    (void)e.Description();
    m_kbps = 0.0;
  }
}

double CBandwidthCheck::GetBandwidth() { return m_kbps; }

namespace lumetra {

const wchar_t* const CRadio::kWebHost = L"www.lumetraradio.com";
const wchar_t* const CRadio::kDevWebHost = L"dev.lumetraradio.com";
const wchar_t* const CRadio::kImageHost = L"images.lumetraradio.com";
const wchar_t* const CRadio::kContentHost = L"content.lumetraradio.com";

CHttpStatusException::CHttpStatusException(int status, const char* path, const char* function, int line)
    : lumetra::err::CException(status, L"http status " + std::to_wstring(status) + L".", path, function, line),
      m_status(status) {}

// ---- construction -----------------------------------------------------------------------

CRadio::CRadio(IApp* app) : m_app(app), m_bandwidth(BandwidthAddress()) {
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
      {L"PROTOCOL", L"http"},
      {L"PROTOSEC", L"https"},
  };
  for (const auto& [name, def] : seeds) m_placeholders[name] = settings.FindString(name, def);

  m_allowSeek = settings.FindBool(L"debug.AllowSeekOnRadioTrack", m_allowSeek);
  m_allowPause = settings.FindBool(L"debug.AllowPauseOnRadioTrack", m_allowPause);
  m_allowPrevious = settings.FindBool(L"debug.AllowPreviousOnRadioTrack", m_allowPrevious);
  m_accountId = settings.FindString(L"settings.radio.accountid", m_accountId);
  m_stationId = settings.FindString(L"settings.radio.stationid", m_stationId);
  m_formatOverride = settings.FindString(L"settings.radio.format", L"");

  // The stream format from the measured rate; both comparisons are strict.
  const double bw = m_bandwidth.GetBandwidth();
  lumetra::settings::CUserSettings user;
  const double high = user.FindReal(L"settings.radio.bandwidth.high", 200.0);
  const double medium = user.FindReal(L"settings.radio.bandwidth.medium", 64.0);
  const std::wstring fmtHigh = user.FindString(L"settings.radio.format.high", L"MP3_128");
  const std::wstring fmtMedium = user.FindString(L"settings.radio.format.medium", L"AACv2_40");
  const std::wstring fmtLow = user.FindString(L"settings.radio.format.low", L"AACv2_30");
  if (bw > high || bw == 0.0)
    m_format = fmtHigh;
  else if (bw > medium)
    m_format = fmtMedium;
  else
    m_format = fmtLow;
  using lumetra::str::ToStr;
  Diag(L"bw high:    " + ToStr(high));
  Diag(L"bw medium:  " + ToStr(medium));
  Diag(L"bw check:   " + ToStr(bw));
  Diag(L"fmt high:   " + fmtHigh);
  Diag(L"fmt medium: " + fmtMedium);
  Diag(L"fmt low:    " + fmtLow);
  Diag(L"fmt radio:  " + m_format);

  CXmlNode event;
  event.SetName(L"event").SetAttribute(L"name", L"Bandwidth");
  event.AddChild(L"attribute", L"").SetAttribute(L"name", L"kbps").SetAttribute(L"value", ToStr(bw));
  event.AddChild(L"attribute", L"").SetAttribute(L"name", L"format").SetAttribute(L"value", m_format);
  std::wstring text;
  event.GetDocumentString(text, L"", L"", false);
  if (m_app) m_app->AddQosEvent(text);
}

CRadio::~CRadio() {
  // The album-art and firmware tasks are owned by their own parts of the client; none runs here.
  m_login = nullptr;
}

// ---- small helpers ----------------------------------------------------------------------

void CRadio::Diag(const std::wstring& line) {
  if (m_app) m_app->Log(line + L"\n", IApp::LOGGER_DIAG);
}

void CRadio::QueueQosEvent(const std::wstring& name, const std::wstring& attribute, const std::wstring& value) {
  CXmlNode event;
  event.SetName(L"event").SetAttribute(L"name", name);
  event.AddChild(L"attribute", L"").SetAttribute(L"name", attribute).SetAttribute(L"value", value);
  std::wstring text;
  event.GetDocumentString(text, L"", L"", false);
  if (m_app) m_app->AddQosEvent(text);
}

void CRadio::SetPlaceholder(const std::wstring& name, const std::wstring& value) {
  lumetra::thread::CLock lock(m_lock);
  m_placeholders[name] = value;
}

// ---- addresses --------------------------------------------------------------------------

namespace {

// One scan of the template: names found in overrides take that value, the others come from
// the map (a missing one is added empty). An inserted value is never scanned again, so the
// percent signs of encoded values stay as they are.
std::wstring Fill(const std::wstring& urlTemplate, std::map<std::wstring, std::wstring>& map,
                  const std::map<std::wstring, std::wstring>& overrides) {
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
      auto it = map.find(name);
      if (it == map.end()) it = map.emplace(name, L"").first;
      value = it->second;
    }
    if (!IsAddressPart(name)) value = lumetra::radio::UrlEncode(value);
    out.replace(pos, end - pos + 1, value);
    pos = out.find(L'%', pos + value.size());
  }
  return out;
}

}  // namespace

std::wstring CRadio::ExpandUrl(const std::wstring& urlTemplate) {
  lumetra::thread::CLock lock(m_lock);
  return Fill(urlTemplate, m_placeholders, {});
}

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

std::wstring CRadio::GetNextTrackUrl(bool skip, bool unplayable, int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  std::map<std::wstring, std::wstring> values = {
      {L"ACCOUNTID", GetAccountID()},
      {L"STATIONID", m_stationId},
      {L"FILEID", m_fileId},
      {L"LASTID", m_lastId},
      {L"USERLEVEL", std::to_wstring(m_userLevel)},
      {L"FORMAT", GetFormat()},
  };
  if (m_skipSuppression) {
    m_skipSuppression = false;
    skip = false;
  }
  std::wstring end = unplayable ? L"track_unplayable" : skip ? L"skip" : !m_endReason.empty() ? m_endReason : L"start";
  m_endReason = L"end";
  values[L"END"] = end;
  if (lengthMs < 0) {
    values[L"LEN"] = L"-1";
    values[L"ELAPSED"] = L"-1";
  } else {
    values[L"LEN"] = std::to_wstring(lengthMs / 1000);
    values[L"ELAPSED"] = std::to_wstring(elapsedMs / 1000);
  }
  return Fill(kNextTemplate, m_placeholders, values);
}

std::wstring CRadio::GetStopUrl(const std::wstring& reason, int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  std::map<std::wstring, std::wstring> values = {
      {L"ACCOUNTID", GetAccountID()},
      {L"STATIONID", m_stationId},
      {L"FILEID", m_fileId},
      {L"LASTID", m_lastId},
      {L"USERLEVEL", std::to_wstring(m_userLevel)},
      {L"FORMAT", GetFormat()},
      {L"END", reason},
      {L"LEN", std::to_wstring(lengthMs / 1000)},
      {L"ELAPSED", std::to_wstring(elapsedMs / 1000)},
  };
  return Fill(kStopTemplate, m_placeholders, values);
}

std::wstring CRadio::GetStopTrackUrl(int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  std::map<std::wstring, std::wstring> values = {
      {L"ACCOUNTID", GetAccountID()},
      {L"FILEID", m_fileId},
      {L"LASTID", m_lastId},
      {L"USERLEVEL", std::to_wstring(m_userLevel)},
      {L"FORMAT", GetFormat()},
      {L"END", L"SavedRadioTrack"},
      {L"LEN", std::to_wstring(lengthMs / 1000)},
      {L"ELAPSED", std::to_wstring(elapsedMs / 1000)},
  };
  return Fill(kStopTrackTemplate, m_placeholders, values);
}

std::wstring CRadio::GetCoverUrl(int albumId) {
  lumetra::thread::CLock lock(m_lock);
  return Fill(kCoverTemplate, m_placeholders, {{L"ALBUMID", std::to_wstring(albumId)}});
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

void CRadio::SetWSToken(const std::wstring& token) {
  lumetra::thread::CLock lock(m_lock);
  m_wsToken = token;
}

void CRadio::SetUserName(const std::wstring& user) {
  lumetra::thread::CLock lock(m_lock);
  m_userName = user;
}

std::wstring CRadio::GetWSToken() {
  lumetra::thread::CLock lock(m_lock);
  return m_wsToken;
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

std::wstring CRadio::GetFormat() {
  lumetra::thread::CLock lock(m_lock);
  return m_formatOverride.empty() ? m_format : m_formatOverride;
}

void CRadio::SetFormat(const std::wstring& format) {
  lumetra::thread::CLock lock(m_lock);
  m_format = format;
}

std::wstring CRadio::GetBandwidthString() { return lumetra::str::ToStr(m_bandwidth.GetBandwidth()) + L" kbps"; }

void CRadio::GetOnDeckAttributes(TrackAttributeMap& map) {
  lumetra::thread::CLock lock(m_lock);
  if (!m_onDeck.empty()) map = m_onDeck;
}

std::wstring CRadio::GetDomain() {
  lumetra::thread::CLock lock(m_lock);
  auto it = m_placeholders.find(L"DOMAIN");
  return it == m_placeholders.end() ? std::wstring(kWebHost) : it->second;
}

std::wstring CRadio::GetHelloWorldUrl() { return ExpandUrl(kPingTemplate); }

void CRadio::FetchAlbumArt(int albumId) {
  lumetra::thread::CLock lock(m_lock);
  m_albumArtUrl = GetCoverUrl(albumId);
}

std::wstring CRadio::GetLastAlbumArtUrl() {
  lumetra::thread::CLock lock(m_lock);
  return m_albumArtUrl;
}

void CRadio::FetchDeviceFirmware() {
  lumetra::thread::CLock lock(m_lock);
  Diag(L"firmware address: " + ExpandUrl(kFirmwareTemplate));
}

// Calls that other parts of the client provide; until then they say so.
void CRadio::GetStationTree(StationNode&) { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::GetDeviceStations(std::list<StationNode>&) { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::SetDeviceStations(const std::list<StationNode>&) { LUMETRA_THROW_MSG(L"not available."); }
std::wstring CRadio::GetWebPlayerUrl() { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::GetRatings(std::list<TrackRating>&, std::list<ArtistRating>&) { LUMETRA_THROW_MSG(L"not available."); }
std::wstring CRadio::GetAlbumInfo(int) { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::GetSavedTracks(std::list<SavedRadioTrack>&, std::list<SavedRadioTrack>&, const std::wstring&, bool) {
  LUMETRA_THROW_MSG(L"not available.");
}
void CRadio::RateArtist(const ArtistRating&) { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::RateTrack(const TrackRating&) { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::SaveTrack(int, bool) { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::DeleteTrack(int) { LUMETRA_THROW_MSG(L"not available."); }
void CRadio::ResetAccount() { LUMETRA_THROW_MSG(L"not available."); }
std::wstring CRadio::GetDeviceId() { LUMETRA_THROW_MSG(L"not available."); }
std::wstring CRadio::SetDeviceId(const std::wstring&) { LUMETRA_THROW_MSG(L"not available."); }
std::wstring CRadio::GetDeviceModel() { LUMETRA_THROW_MSG(L"not available."); }
int CRadio::GetDeviceCapacity() { LUMETRA_THROW_MSG(L"not available."); }

// ---- status handling --------------------------------------------------------------------

void CRadio::HandleStatusCode(int code, const std::wstring& message) {
  Diag(L"radio status code: " + std::to_wstring(code) + (message.empty() ? L"" : L", " + message));
  if (GetAccountID().empty()) {
    OnMissingAccountID.Raise();
    LUMETRA_THROW_CODE_IN("lumetra::CRadio::HandleStatusCode", 1, L"Missing Account ID");
  }
  const wchar_t* def = nullptr;
  switch (code) {
    case 401: {
      lumetra::thread::CLock lock(m_lock);
      m_skipSuppression = true;
    }
      OnReauthNeeded.Raise();
      def = L"401: reauthorization needed.";
      break;
    case 403:
      OnIllegalSkipping.Raise();
      def = L"403: illegal skipping response.";
      break;
    case 404:
      OnStationExhausted.Raise();
      def = L"404: station exhausted.";
      break;
    case 444:
      OnBump.Raise();
      def = L"444: bounce user.";
      break;
    case 445:
      OnForceSignUp.Raise();
      def = L"445: force signup response.";
      break;
    default:
      return;
  }
  LUMETRA_THROW_CODE_IN("lumetra::CRadio::HandleStatusCode", code, message.empty() ? std::wstring(def) : message);
}

void CRadio::CheckResponse(const std::wstring& reply, const std::wstring& requestName) {
  CXmlNode root;
  int code = -1;
  std::wstring status = L"bad response.";
  try {
    root.Load(reply);
  } catch (const std::exception&) {
    Diag(L"CheckResponse(): the reply of " + requestName + L" is not well-formed.");
  }
  if (CXmlNode* response = root.Find(L"Response")) {
    response->FindAttribute(code, L"code");
    response->FindAttribute(status, L"status");
  }
  if (code == 200 && Compare(status, L"ok", true) == 0) return;
  CXmlNode event;
  event.SetName(L"event").SetAttribute(L"name", requestName);
  event.AddChild(L"attribute", L"").SetAttribute(L"name", L"code").SetAttribute(L"value", std::to_wstring(code));
  event.AddChild(L"attribute", L"").SetAttribute(L"name", L"message").SetAttribute(L"value", status);
  std::wstring text;
  event.GetDocumentString(text, L"", L"", false);
  if (m_app) m_app->AddQosEvent(text);
}

// ---- sign-in and tokens -----------------------------------------------------------------

std::wstring CRadio::GetRequestUserName() {
  lumetra::thread::CLock lock(m_lock);
  return m_userName.empty() ? std::wstring(L"username") : m_userName;
}

std::wstring CRadio::GetRequestPassword() {
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  return settings.FindString(L"settings.radio.requestpassword", L"vexkomtu");
}

lumetra::net::_Cookie CRadio::FindCookie(const std::string& name) {
  lumetra::thread::CLock lock(m_lock);
  for (const lumetra::net::_Cookie& cookie : m_cookies)
    if (cookie.name == name) return cookie;
  LUMETRA_THROW_MSG_IN("lumetra::CRadio::FindCookie",
                       L"unable to find cookie." + lumetra::str::ConvertA2W(name, CP_ACP));
}

void CRadio::Login(const std::wstring& user, const std::wstring& password) {
  {
    lumetra::thread::CLock lock(m_lock);
    m_cookies.clear();
    m_placeholders[L"USERNAME"] = user;
    m_placeholders[L"PASSWORD"] = password;
    m_placeholders[L"AUTOLOGIN"] = L"0";
  }
  const std::wstring address = ExpandUrl(kLoginTemplate);
  // The user's own credentials travel only over a secure scheme; plain http is accepted for a
  // loopback host alone (a test service on this machine).
  if (ToLower(lumetra::str::GetProtocol(address)) != L"https" && !IsLoopbackHost(lumetra::radio::GetUrlHost(address))) {
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::Login", L"sign-in refused: the sign-in address is not secure.");
  }
  {
    lumetra::thread::CLock lock(m_lock);
    m_userName = user;
    m_password = password;
  }
  m_login->open(L"GET", _bstr_t(address), _variant_t(static_cast<short>(0), VT_I2), _variant_t(user.c_str()),
                _variant_t(password.c_str()));
  m_login->send();
  std::wstring headers = BstrText(m_login->getAllResponseHeaders());
  LONG status = 0;
  HRESULT hr = m_login->get_status(&status);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("lumetra::CRadio::Login", hr, L"http request - get_status()");
  if (status != 200) throw CHttpStatusException(status, __FILE__, "lumetra::CRadio::Login", __LINE__);

  std::vector<std::wstring> lines;
  lumetra::str::Tokenize(headers, L"\n", lines);
  {
    lumetra::thread::CLock lock(m_lock);
    for (const std::wstring& line : lines) {
      if (line.size() >= 12 && Compare(line.substr(0, 12), L"Set-Cookie: ", true) == 0) {
        lumetra::net::_Cookie cookie;
        lumetra::net::ParseCookie(cookie, line.substr(12));
        m_cookies.push_back(cookie);
      }
    }
  }

  const std::string account = lumetra::math::Base64Decode(FindCookie("A").value);
  SetAccountID(lumetra::str::ConvertA2W(account, CP_ACP));

  std::wstring level;
  const lumetra::net::_Cookie levelCookie = FindCookie("L");
  for (const auto& [name, value] : levelCookie.subvalues) {
    if (Compare(lumetra::str::ConvertA2W(name, CP_ACP), L"t", true) == 0)
      level = lumetra::str::ConvertA2W(value, CP_ACP);
  }
  SetUserLevel(lumetra::str::ToInt(level));

  CRadioRequest request(L"WSToken", this, ExpandUrl(kTokenTemplate), L"GET", L"", L"", true, true);
  CXmlNode root;
  try {
    root.Load(request.GetResponseAsStr());
  } catch (const std::exception&) {
    Diag(L"Login(): the token reply is not well-formed.");
  }
  if (CXmlNode* token = root.Find(L"WSToken")) SetWSToken(token->GetValue());
}

void CRadio::Logout() {
  {
    lumetra::thread::CLock lock(m_lock);
    m_cookies.clear();
  }
  SetAccountID(L"");
}

std::wstring CRadio::RefreshWSToken() {
  lumetra::thread::CLock lock(m_lock);
  CRadioRequest request(L"WSToken", this, ExpandUrl(kTokenTemplate), L"GET", L"", L"", true, true);
  CXmlNode root;
  try {
    root.Load(request.GetResponseAsStr());
  } catch (const std::exception&) {
    Diag(L"RefreshWSToken(): the token reply is not well-formed.");
  }
  std::wstring token;
  if (CXmlNode* element = root.Find(L"WSToken")) token = element->GetValue();
  if (!token.empty()) {
    SetWSToken(token);
    OnNewWSToken.Raise(token);
  }
  return token;
}

// ---- station sessions -------------------------------------------------------------------

namespace {

IXMLDOMNodePtr ResponseElement(CRadioRequest& request, const char* function) {
  if (!request.m_document) _com_issue_error(E_POINTER);
  IXMLDOMNodeList* children = nullptr;
  HRESULT hr = request.m_document->get_childNodes(&children);
  IXMLDOMNodeListPtr owned(children, false);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get child nodes failed.");
  // The document element, whether or not a declaration comes before it.
  IXMLDOMElement* element = nullptr;
  hr = request.m_document->get_documentElement(&element);
  IXMLDOMElementPtr root(element, false);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get item failed.");
  if (!root) _com_issue_error(E_POINTER);
  return IXMLDOMNodePtr(root);
}

}  // namespace

void CRadio::NextTrack(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  for (int round = 1;; ++round) {
    bool stepOver = false;
    NextTrackOnce(map, skip, unplayable, elapsedMs, lengthMs, stepOver);
    if (!stepOver) return;
    map.clear();
    if (round >= kMaxTakeovers) LUMETRA_THROW_MSG_IN("lumetra::CRadio::NextTrack", L"too many takeover items.");
  }
}

void CRadio::NextTrackOnce(TrackAttributeMap& map, bool skip, bool unplayable, int elapsedMs, int lengthMs,
                           bool& stepOver) {
  const char* const function = "lumetra::CRadio::NextTrack";
  const std::wstring url = GetNextTrackUrl(skip, unplayable, elapsedMs, lengthMs);
  CRadioRequest request(L"NextTrack", this, url, L"GET", L"", L"", true, true);
  request.DumpResponse(L"NextTrack.xml");
  if (request.m_status != 200)
    LUMETRA_THROW_MSG_IN(function,
                         L"error(" + std::to_wstring(request.m_status) + L"): Request for next radio track failed.");
  IXMLDOMNodePtr response = ResponseElement(request, function);
  std::map<std::wstring, std::wstring> attributes;
  GetAttributes(attributes, response);
  if (Find(attributes, L"status") == L"fail") {
    const std::wstring message = Find(attributes, L"msg");
    QueueQosEvent(L"NextTrack", L"message", message);
    HandleStatusCode(lumetra::str::ToInt(lumetra::str::Tween(message, L"", L":")), message);
  }
  std::wstring xml = request.GetResponseAsStr();
  map[L"lumetra.radio.attribute.trackxml"] = lumetra::str::StripNewlines(xml);
  ProcessNextTrackXml(map, response);

  const std::wstring adType = Find(map, L"lumetra.radio.attribute.adtype");
  if (Compare(adType, L"takeover", true) == 0 || Compare(adType, L"audio_takeover", true) == 0) {
    std::wstring richMedia = Find(map, L"lumetra.radio.attribute.richmedia");
    std::wstring clickTracking = Find(map, L"lumetra.radio.attribute.clicktracking");
    OnTakeover.Raise(richMedia, clickTracking);
  }
  stepOver = Compare(adType, L"takeover", true) == 0;
}

void CRadio::ProcessNextTrackXml(TrackAttributeMap& map, IXMLDOMNodePtr node) { ProcessNextTrackXml(map, node, 0); }

void CRadio::ProcessNextTrackXml(TrackAttributeMap& map, IXMLDOMNodePtr node, int depth) {
  const char* const function = "lumetra::CRadio::ProcessNextTrackXml";
  OutputDebugStringW(ToStr(node).c_str());

  IXMLDOMNodeListPtr nextTrack = FindNodeList(node, L"NextTrack");

  IXMLDOMNode* rawFirst = nullptr;
  HRESULT hr = node->get_firstChild(&rawFirst);
  IXMLDOMNodePtr first(rawFirst, false);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"get_firstChild() failed!");
  std::map<std::wstring, std::wstring> firstAttributes;
  GetAttributes(firstAttributes, first);

  IXMLDOMNodeListPtr next = FindNodeList(nextTrack, L"Next");
  map[L"lumetra.radio.attribute.smallimage"] = FindNodeValue(next, L"SmallImage", L"");
  map[L"lumetra.radio.attribute.action"] = FindNodeValue(next, L"Action", L"");
  map[L"lumetra.radio.attribute.clicktracking"] = FindNodeValue(next, L"ClickTracking", L"");
  map[L"lumetra.radio.attribute.imptracking"] = FindNodeValue(next, L"ImpTracking", L"");
  map[L"lumetra.radio.attribute.richmedia"] = FindNodeValue(next, L"RichMedia", L"");

  if (!next) _com_issue_error(E_POINTER);
  IXMLDOMNodePtr track = next->Getitem(0);
  IXMLDOMNodeListPtr trackChildren = FindNodeList(next, L"Track");
  std::wstring address = trackChildren ? FindNodeValue(trackChildren, L"URL", L"") : std::wstring();
  GetAttributes(map, track);

  if (IXMLDOMNodeListPtr onDeck = FindNodeList(nextTrack, L"OnDeck")) {
    if (IXMLDOMNodePtr upNext = onDeck->Getitem(0)) {
      GetAttributes(m_onDeck, upNext);
      BSTR text = nullptr;
      if (FAILED(upNext->get_text(&text))) LUMETRA_THROW_MSG_IN(function, L"get text failed.");
      m_onDeck[L"lumetra.radio.attribute.url"] = lumetra::str::Trim(BstrText(_bstr_t(text, false)));
    }
  }

  const std::wstring type = Find(map, L"type");
  if (type == L"spot") {
    if (depth >= kMaxSpotDepth) LUMETRA_THROW_MSG_IN(function, L"too many spots in a row.");
    CRadioRequest spot(L"SpotRequest", this, lumetra::str::Trim(address), L"GET", L"", L"", true, true);
    IXMLDOMNodePtr root = ResponseElement(spot, function);
    std::map<std::wstring, std::wstring> rootAttributes;
    GetAttributes(rootAttributes, root);
    map[L"lumetra.radio.attribute.adtype"] = Find(rootAttributes, L"type");
    ProcessNextTrackXml(map, root, depth + 1);
    return;
  }

  m_fileId = Find(map, L"fid");
  m_lastId = Find(map, L"tid");
  map[L"pause"] = m_allowPause ? L"true" : L"false";
  map[L"seek"] = m_allowSeek ? L"true" : L"false";
  map[L"prev"] = m_allowPrevious ? L"true" : L"false";
  const std::wstring smallImage = Find(map, L"lumetra.radio.attribute.smallimage");
  map[L"lumetra.radio.attribute.arturl"] =
      !smallImage.empty() ? smallImage : GetCoverUrl(lumetra::str::ToInt(Find(map, L"albumid")));
  map[L"skips"] = Find(firstAttributes, L"skips");

  address = lumetra::str::Trim(address);
  std::wstring logged = address;
  if (Compare(type, L"ad", true) == 0) {
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    if (settings.FindBool(L"UseAdServerDevUrls", false)) {
      const std::wstring production = std::wstring(L"http://") + kWebHost;
      address.replace(0, std::min(production.size(), address.size()), std::wstring(L"http://") + kDevWebHost);
    }
    logged = address;
    // The token rides on ad addresses of the service's own hosts only.
    if (IsServiceHost(address)) {
      address += L"&ws=" + lumetra::radio::UrlEncode(GetWSToken());
      logged += L"&ws=(token)";
    } else {
      Diag(L"NextTrack(): no token on an ad address outside the service.");
    }
  }

  const std::wstring format = GetFormat();
  if (format.size() >= 3 && Compare(format.substr(0, 3), L"aac", true) == 0) {
    const std::wstring arg = lumetra::str::GetUrlArg(address, L"format");
    if ((arg.size() < 3 || Compare(arg.substr(0, 3), L"aac", true) == 0) && address.size() >= 4 &&
        Compare(address.substr(0, 4), L"http", true) == 0) {
      address = L"lumetra" + address.substr(4);
      logged = L"lumetra" + logged.substr(4);
    }
  }
  map[L"lumetra.radio.attribute.url"] = address;
  Diag(L"NextTrack() URL = " + logged);
}

void CRadio::PeekTrack(TrackAttributeMap& map) {
  try {
    const char* const function = "lumetra::CRadio::PeekTrack";
    CRadioRequest request(L"PeekTrack", this, ExpandUrl(kPeekTemplate), L"GET", L"", L"", true, true);
    request.DumpResponse(L"PeekTrack.xml");
    if (request.m_status != 200)
      LUMETRA_THROW_MSG_IN(function,
                           L"error(" + std::to_wstring(request.m_status) + L"): Request for peek radio track failed.");
    IXMLDOMNodePtr response = ResponseElement(request, function);
    IXMLDOMNodeListPtr children = FindNodeList(response, L"Response");
    std::map<std::wstring, std::wstring> attributes;
    GetAttributes(attributes, response);
    if (Find(attributes, L"status") == L"fail") {
      const std::wstring message = Find(attributes, L"msg");
      QueueQosEvent(L"PeekTrack", L"message", message);
      auto code = attributes.find(L"code");
      HandleStatusCode(lumetra::str::ToInt(code == attributes.end() ? std::wstring(L"200") : code->second), message);
    }
    IXMLDOMNodeListPtr next = FindNodeList(FindNodeList(children, L"NextTrack"), L"Next");
    if (!next) _com_issue_error(E_POINTER);
    GetAttributes(map, next->Getitem(0));
    const std::wstring album = Find(map, L"albumid");
    if (!album.empty()) FetchAlbumArt(lumetra::str::ToInt(album));
  } catch (const lumetra::err::CException& e) {
    Diag(L"Call to PeekTrack() failed: " + e.GetDisplayString());
  } catch (...) {
    Diag(L"Call to PeekTrack() failed: unknown exception type.");
  }
}

void CRadio::PingTrack() {
  try {
    CRadioRequest request(L"PingTrack", this, ExpandUrl(kPingTemplate), L"GET", L"", L"", true, true);
  } catch (...) {
    Diag(L"PingTrack() failed; ignored.");
  }
}

void CRadio::Stop(const std::wstring& reason, int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  if (m_skipSuppression) return;
  CRadioRequest request(L"Stop", this, GetStopUrl(reason, elapsedMs, lengthMs), L"GET", L"", L"", true, true);
  request.DumpResponse(L"Stop.xml");
  if (request.m_status != 200)
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::Stop",
                         L"error(" + std::to_wstring(request.m_status) + L"): Request for stop failed.");
  m_endReason.clear();
  m_fileId = L"-1";
  m_lastId = L"-1";
}

void CRadio::StopTrack(int elapsedMs, int lengthMs) {
  lumetra::thread::CLock lock(m_lock);
  if (m_skipSuppression) return;
  CRadioRequest request(L"StopTrack", this, GetStopTrackUrl(elapsedMs, lengthMs), L"GET", L"", L"", true, true);
  request.DumpResponse(L"StopTrack.xml");
  if (request.m_status != 200 && request.m_status != 405)
    LUMETRA_THROW_MSG_IN("lumetra::CRadio::StopTrack",
                         L"error(" + std::to_wstring(request.m_status) + L"): Request for stop failed.");
}

void CRadio::GetTrackUrl(int trackId, std::wstring& url, TrackAttributeMap& map) {
  lumetra::thread::CLock lock(m_lock);
  const std::wstring address = Fill(kMediaTemplate, m_placeholders, {{L"TRACKID", std::to_wstring(trackId)}});
  CRadioRequest request(L"GetTrackUrl", this, address, L"GET", L"", L"", true, true);
  CXmlNode root;
  try {
    root.Load(request.GetResponseAsStr());
  } catch (const std::exception&) {
    Diag(L"GetTrackUrl(): the reply is not well-formed.");
  }
  int code = -1;
  std::wstring status = L"bad response.";
  if (CXmlNode* response = root.Find(L"Response")) {
    response->FindAttribute(code, L"code");
    response->FindAttribute(status, L"status");
  }
  if (code != 200 || Compare(status, L"fail", true) == 0) OnInvalidRadioTrack.Raise(trackId);
  if (CXmlNode* track = root.Find(L"Track")) track->GetAttributes(map);
  if (CXmlNode* element = root.Find(L"URL")) {
    url = element->GetValue();
    const std::wstring subformat = Find(m_placeholders, L"SUBFORMAT");
    // Only the "http" letters become the stream scheme, so an https address keeps its "s".
    if ((subformat == L"AACv2_40" || subformat == L"AACv2_30") && url.find(L':') != std::wstring::npos &&
        url.size() >= 4 && Compare(url.substr(0, 4), L"http", true) == 0)
      url = L"lumetra" + url.substr(4);
  }
}

std::wstring CRadio::GetRadioTrackUrl(int trackId) {
  return L"radio://radiotrack?tid=" + std::to_wstring(trackId) + L"&username=" +
         lumetra::radio::UrlEncode(GetRequestUserName()) + L"," + GetDomain();
}

}  // namespace lumetra
