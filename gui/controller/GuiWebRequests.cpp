// The page bridge, the page's side: the service page's requests (XML handed to the browser's
// scripting object) are looked up in the request table and answered; the answers of the
// program's own calls to the page become skin events.
//
// Bad input: a request is outside input. Only the document the main browser shows from the
// service's web host is answered; a text with a document type (and so with entities of its own)
// is no request; a missing request element or name element is ignored, as the page's own text.
// Handlers that touch the player, a playlist, the jobs, a timer or the skin run on the GUI
// thread from a copy of the text; the others run on the browser's thread and only post, unless
// an earlier request still waits for the GUI thread.
#include "gui/controller/Gui.h"

#include "browser/IBrowser.h"
#include "browser/PageOrigin.h"
#include "gui/controller/GuiCommands.h"
#include "gui/controller/GuiFeederHost.h"
#include "gui/controller/commands/PlaybackCommands.h"
#include "gui/controller/commands/SignInCommands.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/Feeders.h"
#include "gui/feeders/LibraryFeeder.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"
#include "gui/jobs/ImportJobs.h"
#include "shared/IApp.h"
#include "shared/ILibrary.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"
#include "shared/lumetra.win32.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace lumetra {
namespace {

const char kRequestFunction[] = "CGui::BrowserEventOnCallFromWebPage";

// Whether a tag or an attribute's name says its value is a secret: a token, a password or
// another secret, in any case ("wstoken", "Password", "client_secret").
bool NamesASecret(const std::wstring& name) {
  const std::wstring lowered = lumetra::str::ToLower(name);
  for (const wchar_t* word : {L"token", L"password", L"passwd", L"secret"})
    if (lowered.find(word) != std::wstring::npos) return true;
  return false;
}

// What of a request must stay out of the log, as the parser read it (whatever way the text
// spells it): the values of every element whose tag or name says it is a secret, and of all of
// the elements inside it, whatever their tags and however deep; the value of every attribute
// whose own name says so; and in a token renewal every parameter value, as its handler reads
// them. found: there is such an element or attribute, even one with no value (its text
// content is left out with the rest of the request's text).
struct Secrets {
  std::vector<std::wstring> values;
  bool found = false;
};

void AddSecret(Secrets& secrets, const std::wstring& value) {
  secrets.found = true;
  if (!value.empty()) secrets.values.push_back(value);
}

void CollectSecrets(const GuiLib::CGuiNode* node, bool inside, Secrets& secrets) {
  for (; node; node = node->GetNextSibling()) {
    const std::wstring* name = node->Props().GetStringPtr(L"name");
    const bool byTag = inside || NamesASecret(node->GetTag());
    const bool byName = name && NamesASecret(*name);
    if (byTag || byName) secrets.found = true;
    for (const auto& [attribute, value] : node->Props()) {
      // an element named as a secret keeps its name in the log: the value is what is hidden
      const bool isName = attribute == L"name" && !byTag;
      if (byTag || (byName && !isName) || NamesASecret(attribute)) AddSecret(secrets, value);
    }
    CollectSecrets(node->GetFirstChild(), byTag || byName, secrets);
  }
}

// Every "param" element of a token renewal, wherever it is: each holds a token. (What its
// handler reads as parameters, elements of other tags too, is added beside.)
void CollectRenewal(const GuiLib::CGuiNode* node, Secrets& secrets) {
  for (; node; node = node->GetNextSibling()) {
    if (node->GetTag() == L"param")
      if (const std::wstring* value = node->Props().GetStringPtr(L"value")) AddSecret(secrets, *value);
    CollectRenewal(node->GetFirstChild(), secrets);
  }
}

std::wstring Masked(std::wstring text, const std::vector<std::wstring>& secrets) {
  for (const std::wstring& secret : secrets) lumetra::str::ReplaceSubstring(text, secret, L"****");
  return text;
}

void WriteMasked(std::wstring& out, const GuiLib::CGuiNode* node, const std::vector<std::wstring>& secrets) {
  for (; node; node = node->GetNextSibling()) {
    const std::wstring tag = Masked(node->GetTag(), secrets);
    out += L"<" + tag;
    for (const auto& [name, value] : node->Props())
      out += L" " + Masked(name, secrets) + L"=\"" + lumetra::str::CanonicalizeXML(Masked(value, secrets)) + L"\"";
    if (!node->GetFirstChild()) {
      out += L"/>";
      continue;
    }
    out += L">";
    WriteMasked(out, node->GetFirstChild(), secrets);
    out += L"</" + tag + L">";
  }
}

// The request for the performance log. A text that is no request is told by its length only:
// what it holds is unknown, and may be a password. One that carries a secret is written anew
// from its tree, every secret left out: its own text may spell one in ways no search of the
// text finds.
std::wstring LoggedRequest(const std::wstring& text, const GuiLib::CGuiNode* tree, const std::wstring& name,
                           const CGui::WebParams& params) {
  if (!tree) return L"(a text that is no request, " + std::to_wstring(text.size()) + L" characters)";
  Secrets secrets;
  CollectSecrets(tree->GetFirstChild(), false, secrets);
  if (name == L"OnReauthorizeToken") {
    CollectRenewal(tree->GetFirstChild(), secrets);
    for (const auto& [key, value] : params) AddSecret(secrets, value);
  }
  if (!secrets.found) return text;
  // the longer first: a secret holding another is left out whole
  std::sort(secrets.values.begin(), secrets.values.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  std::wstring out;
  WriteMasked(out, tree->GetFirstChild(), secrets.values);
  return out;
}

// A request's onsuccess script, the answer of "OnWebUIReady".
std::wstring OnSuccessText(const std::wstring& text) { return lumetra::str::TweenElement(text, L"onsuccess"); }

// The raw content of the first param element ("LogQoSEvent" carries its event there).
std::wstring FirstParamText(const std::wstring& text) {
  for (size_t at = text.find(L"<param"); at != std::wstring::npos; at = text.find(L"<param", at + 1)) {
    size_t next = at + 6;
    if (next >= text.size()) return std::wstring();
    wchar_t c = text[next];
    if (c != L'>' && c != L'/' && !lumetra::str::IsWhitespace(c)) continue;  // "<params"
    size_t end = text.find(L'>', at);
    if (end == std::wstring::npos || text[end - 1] == L'/') return std::wstring();
    size_t close = text.find(L"</param>", end);
    return text.substr(end + 1, close == std::wstring::npos ? std::wstring::npos : close - end - 1);
  }
  return std::wstring();
}

// The request's tree; null for a text that is no request at all.
std::unique_ptr<GuiLib::CGuiNode> ParseRequest(const std::wstring& text) {
  if (text.find(L"<!DOCTYPE") != std::wstring::npos) return nullptr;
  std::string bytes = lumetra::str::ConvertW2UTF8(text);
  GuiLib::CGuiNode* root = nullptr;
  bool parsed = GuiLib::ParseXml(L"", root, bytes.data(), bytes.size());
  std::unique_ptr<GuiLib::CGuiNode> tree(root);
  if (!parsed) return nullptr;
  return tree;
}

// The request element's first child, the element that names the request; null when there is
// none or it has no attributes.
const GuiLib::CGuiNode* NameElement(const GuiLib::CGuiNode* tree, const GuiLib::CGuiNode** request) {
  const GuiLib::CGuiNode* found = CGui::FindXmlNode(tree, L"request");
  if (request) *request = found;
  const GuiLib::CGuiNode* child = found ? found->GetFirstChild() : nullptr;
  return child && !child->Props().empty() ? child : nullptr;
}

std::wstring Param(const CGui::WebParams& params, const std::wstring& name, const std::wstring& fallback) {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return fallback;
}

CGui::WebParams ParamsOf(const GuiLib::CGuiNode* tree) {
  CGui::WebParams params;
  CGui::FindXmlParam(params, tree);
  return params;
}

// The favourites requests' parameter: the first child of the first child of the name element.
std::pair<std::wstring, std::wstring> FavoriteParam(const GuiLib::CGuiNode* tree) {
  const GuiLib::CGuiNode* element = NameElement(tree, nullptr);
  const GuiLib::CGuiNode* params = element ? element->GetFirstChild() : nullptr;
  const GuiLib::CGuiNode* param = params ? params->GetFirstChild() : nullptr;
  std::pair<std::wstring, std::wstring> found;
  if (param) {
    param->Props().GetString(L"name", found.first);
    param->Props().GetString(L"value", found.second);
  }
  return found;
}

}  // namespace

// ---- the table

void CGui::BuildWebRequestTable() {
  const struct {
    const wchar_t* name;
    WebRequest handler;
    bool onGuiThread;
    std::wstring (*answer)(const std::wstring& text);
  } table[] = {
      {L"BanCurrentArtist", &CGui::WebBanCurrentArtist, true, nullptr},
      {L"Log", &CGui::WebLog, false, nullptr},
      {L"LogQoSEvent", &CGui::WebLogQoSEvent, false, nullptr},
      {L"Play", &CGui::WebPlay, false, nullptr},
      {L"SetStation", &CGui::WebSetStation, false, nullptr},
      {L"SetView", &CGui::WebSetView, false, nullptr},
      {L"OnAdDismiss", &CGui::WebOnAdDismiss, false, nullptr},
      {L"OnAddToFavorites", &CGui::WebOnAddToFavorites, true, nullptr},
      {L"OnLogin", &CGui::WebOnLogin, true, nullptr},
      {L"OnLogout", &CGui::WebOnLogout, true, nullptr},
      {L"OnNowPlayingView", &CGui::WebOnNowPlayingView, false, nullptr},
      {L"OnPreferredSize", &CGui::WebOnPreferredSize, false, nullptr},
      {L"OnReauthorizeToken", &CGui::WebOnReauthorizeToken, false, nullptr},
      {L"OnRemoveFromFavorites", &CGui::WebOnRemoveFromFavorites, true, nullptr},
      {L"OnNewJukeboxVersion", &CGui::WebOnNewJukeboxVersion, false, nullptr},
      {L"OnWebUIReady", &CGui::WebOnWebUIReady, false, &OnSuccessText},
      {L"OnDeviceId", &CGui::WebOnDeviceId, false, nullptr},
  };
  for (const auto& row : table)
    m_webRequests.emplace(row.name, WebRequestEntry{row.handler, row.onGuiThread, row.answer});
  for (const wchar_t* name : {L"BanCurrentArtist", L"Play", L"SetStation", L"OnLogin", L"OnReauthorizeToken"})
    m_webRequests[name].callsService = true;
  // The service's own pages, known before any page can call: the radio client's web host on
  // its web player's scheme or https.
  if (IRadio* radio = GetRadio()) {
    std::lock_guard<std::recursive_mutex> hold(m_pageLock);
    m_serviceHost = radio->GetDomain();
    m_serviceSchemes = {lumetra::str::GetProtocol(radio->GetWebPlayerUrl()), L"https"};
  }
}

const GuiLib::CGuiNode* CGui::FindXmlNode(const GuiLib::CGuiNode* tree, const std::wstring& name) {
  if (!tree) return nullptr;
  if (tree->GetTag() == name) return tree;
  for (const GuiLib::CGuiNode* child = tree->GetFirstChild(); child; child = child->GetNextSibling())
    if (const GuiLib::CGuiNode* found = FindXmlNode(child, name)) return found;
  return nullptr;
}

void CGui::FindXmlParam(WebParams& params, const GuiLib::CGuiNode* tree) {
  const GuiLib::CGuiNode* list = FindXmlNode(tree, L"params");
  const GuiLib::CGuiNode* param = list ? FindXmlNode(list, L"param") : nullptr;
  for (; param; param = param->GetNextSibling()) {
    const std::wstring* name = param->Props().GetStringPtr(L"name");
    const std::wstring* value = param->Props().GetStringPtr(L"value");
    if (!name || !value) break;
    params.emplace_back(*name, *value);
  }
}

// ---- requests

bool CGui::IsServiceDocument() {
  std::lock_guard<std::recursive_mutex> hold(m_pageLock);
  if (m_serviceHost.empty()) return false;
  return lumetra::page_origin::IsServicePage(m_documentUrl, m_serviceHost, m_serviceSchemes);
}

void CGui::BrowserEventOnCallFromWebPage(std::wstring& text) {
  if (!IsServiceDocument()) {
    std::wstring document;
    {
      std::lock_guard<std::recursive_mutex> hold(m_pageLock);
      document = m_documentUrl;
    }
    Log(L"a page request was refused: the page shown is not the service's (" + document + L").");
    text.clear();
    return;
  }
  lumetra::win32::CStopwatch stopwatch;
  const std::wstring request = text;
  std::unique_ptr<GuiLib::CGuiNode> tree = ParseRequest(request);
  const GuiLib::CGuiNode* requestElement = nullptr;
  const GuiLib::CGuiNode* element = tree ? NameElement(tree.get(), &requestElement) : nullptr;
  std::wstring name;
  if (element) {
    if (!element->Props().GetString(L"name", name))
      LUMETRA_THROW_MSG_IN(kRequestFunction, L"failed to get property value from property bag");
    if (name.empty()) LUMETRA_THROW_MSG_IN(kRequestFunction, L"empty command string!");
    auto entry = m_webRequests.find(name);
    if (!AdmitPageRequest(name, ParamsOf(tree.get()), entry != m_webRequests.end() && entry->second.callsService)) {
      text.clear();
      return;
    }
    if (name == L"Log") {
      std::wstring ignored;
      WebLog(ignored, request, tree.get());
      text.clear();
      return;
    }
    std::wstring type;
    requestElement->Props().GetString(L"type", type);
    std::wstring result;
    // The page's requests take effect in the order it sent them: while one waits on the "gui"
    // queue, the next waits behind it (a sign-in there, then the page's ready, whose held
    // messages go out only to a signed-in page). The page's call gets at once what it needs.
    const bool later = entry != m_webRequests.end() &&
                       ((entry->second.onGuiThread && !lumetra::thread::IsGuiThread()) || m_queuedWebRequests > 0);
    if (later) {
      AddGuiCommand(new lumetra::cmd::CCommandWebRequest(this, name, request, type));
      // an "async" answer reaches the listener from the GUI thread, after the handler
      if (type == L"sync" && entry->second.answer) result = entry->second.answer(request);
    } else if (entry != m_webRequests.end()) {
      struct SignInEnd {
        CGui* gui;
        bool signIn;
        ~SignInEnd() {
          if (signIn) gui->EndSignIn();
        }
      } signInEnd{this, name == L"OnLogin"};
      (this->*entry->second.handler)(result, request, tree.get());
    }
    text = WebProcessReturnCode(result, type);
  }
  LogPerf(stopwatch.elapsed(),
          L" secs to process web page event: " +
              lumetra::str::OneLine(LoggedRequest(request, tree.get(), name, ParamsOf(tree.get())), L""));
}

void CGui::CTokenBucket::Refill(std::chrono::steady_clock::time_point now) {
  if (at != std::chrono::steady_clock::time_point{})
    tokens = std::min(burst, tokens + std::chrono::duration<double>(now - at).count() * perSecond);
  at = now;
}

bool CGui::AdmitPageRequest(const std::wstring& name, const WebParams& params, bool callsService) {
  const bool signIn = name == L"OnLogin";
  std::lock_guard<std::mutex> hold(m_admitLock);
  if (!signIn) m_signInRepeats = false;
  if (!callsService) return true;
  const auto now = std::chrono::steady_clock::now();
  m_serviceTokens.Refill(now);
  m_accountSwitchTokens.Refill(now);
  const std::wstring who = signIn ? Param(params, L"accountid", L"") + L"\n" + Param(params, L"username", L"") : L"";
  const std::wstring token = signIn ? Param(params, L"wstoken", L"") : L"";
  const bool switching = signIn && who != m_signInWho;
  bool admitted = false;
  if (signIn && (m_signInPending || (m_signInRepeats && !switching && token == m_signInToken))) {
    // the sign-in under way, or the last one, stands for this one
  } else if (m_serviceTokens.tokens >= 1 && (!switching || m_accountSwitchTokens.tokens >= 1)) {
    m_serviceTokens.tokens -= 1;
    if (switching) m_accountSwitchTokens.tokens -= 1;
    if (signIn) {
      m_signInPending = true;
      m_signInRepeats = true;
      m_signInWho = who;
      m_signInToken = token;
    }
    admitted = true;
  }
  if (!admitted) ++m_refusedRequests;
  if (m_refusedRequests > 0 && now - m_refusedLoggedAt >= std::chrono::seconds(1)) {
    Log(L"page requests to the service refused (too many, or a sign-in under way): " +
        std::to_wstring(m_refusedRequests) + L".");
    m_refusedRequests = 0;
    m_refusedLoggedAt = now;
  }
  return admitted;
}

void CGui::EndSignIn() {
  std::lock_guard<std::mutex> hold(m_admitLock);
  m_signInPending = false;
}

void CGui::RunWebRequest(const std::wstring& name, const std::wstring& text, const std::wstring& type) {
  struct SignInEnd {
    CGui* gui;
    bool signIn;
    ~SignInEnd() {
      if (signIn) gui->EndSignIn();
    }
  } signInEnd{this, name == L"OnLogin"};
  auto entry = m_webRequests.find(name);
  if (entry == m_webRequests.end()) return;
  std::unique_ptr<GuiLib::CGuiNode> tree = ParseRequest(text);
  if (!tree) return;
  std::wstring result;
  (this->*entry->second.handler)(result, text, tree.get());
  if (type == L"async") WebProcessReturnCode(result, type);
}

std::wstring CGui::WebProcessReturnCode(const std::wstring& result, const std::wstring& type) {
  if (type == L"sync") return result;
  if (type != L"async") LUMETRA_THROW_MSG_IN("CGui::WebProcessReturnCode", L"unrecognized return type: " + type);
  if (result.empty()) return std::wstring();
  std::lock_guard<std::recursive_mutex> hold(m_pageLock);
  if (!m_browser || !IsServiceDocument()) return std::wstring();
  std::wstring escaped = result;
  lumetra::str::CanonicalizeJavascript(escaped);
  m_browser->CallToWebPage(m_pageListener + L"('" + escaped + L"')", true, L"javascript");
  return std::wstring();
}

void CGui::BrowserEventOnCallToWebPageWithResult(const std::wstring& argument, const std::wstring& result,
                                                 const std::wstring&) {
  if (!IsServiceDocument()) return;
  std::unique_ptr<GuiLib::CGuiNode> tree = ParseRequest(argument);
  const GuiLib::CGuiNode* element = tree ? NameElement(tree.get(), nullptr) : nullptr;
  std::wstring name;
  if (!element || !element->Props().GetString(L"name", name) || name.empty()) return;
  const bool yes = lumetra::str::Compare(lumetra::str::TweenElement(result, L"result"), L"true", true) == 0;
  if (name == L"IsFavorite") {
    GuiLib::CPropBag bag;
    bag.SetString(L"favorite", yes ? L"T" : L"F");
    PostSkinEvent(L"OnRadioIsFavorite", bag);
  } else if (name == L"CanAddArtistToStation") {
    GuiLib::CPropBag bag;
    bag.SetString(L"disable", yes ? L"F" : L"T");
    PostSkinEvent(L"OnRadioCanAddArtistToStation", bag);
  }
}

// ---- the handlers

std::wstring CGui::WebBanCurrentArtist(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode*) {
  if (IsRadioPlaying()) {
    GuiLib::CPropBag bag;
    bag.SetString(L"type", L"artist");
    bag.SetInt(L"rating", -100);
    PlayerRate(bag);
  }
  return result;
}

std::wstring CGui::WebLog(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  std::wstring data = Param(ParamsOf(tree), L"data", L"");
  if (m_app) m_app->Log(lumetra::str::OneLine(data, L"") + L"\n", IApp::LOGGER_BROWSER);
  return result;
}

std::wstring CGui::WebLogQoSEvent(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode*) {
  if (m_app) m_app->AddQosEvent(FirstParamText(text));
  return result;
}

std::wstring CGui::WebPlay(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode*) {
  AddGuiCommand(new lumetra::cmd::CCommandPlay(this));
  return result;
}

std::wstring CGui::WebSetStation(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree) {
  WebParams params = ParamsOf(tree);
  std::wstring name = Param(params, L"stationname", L"");
  std::wstring id = Param(params, L"stationid", L"");
  std::wstring preset = Param(params, L"preset", L"-1");
  std::wstring finish = Param(params, L"finishCurrentTrack", L"false");
  m_canAddArtists = Param(params, L"canAddArtists", L"false") == L"true";
  if (lumetra::str::Compare(finish, L"true", true) == 0)
    AddGuiCommand(new lumetra::cmd::CCommandUpdateStation(this, name, id, preset, finish));
  else
    AddGuiCommand(new lumetra::cmd::CCommandSetStation(this, name, id, preset));
  AddGuiCommand(
      new lumetra::cmd::CCommandWebReturnCode(this, L"async", lumetra::str::TweenElement(text, L"onsuccess")));
  return result;
}

std::wstring CGui::WebSetView(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode*) { return result; }

std::wstring CGui::WebOnAdDismiss(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode*) {
  GuiLib::CPropBag bag;
  bag.SetString(L"takeover", L"false");
  PostSkinEvent(L"OnRadioTakeover", bag);
  return result;
}

std::wstring CGui::WebOnAddToFavorites(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  auto [name, value] = FavoriteParam(tree);
  if (name == L"sid" && IsRadioMode() && value == GetStationId()) {
    GuiLib::CPropBag bag;
    bag.SetString(L"favorite", L"T");
    PostSkinEvent(L"OnRadioIsFavorite", bag);
  }
  return result;
}

std::wstring CGui::WebOnRemoveFromFavorites(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  auto [name, value] = FavoriteParam(tree);
  if (name == L"sid" && IsRadioMode() && value == GetStationId()) {
    GuiLib::CPropBag bag;
    bag.SetString(L"favorite", L"F");
    PostSkinEvent(L"OnRadioIsFavorite", bag);
  }
  return result;
}

std::wstring CGui::WebOnLogin(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  // 1-2: the page's version.
  WebParams params = ParamsOf(tree);
  const GuiLib::CGuiNode* request = FindXmlNode(tree, L"request");
  std::wstring version;
  if (request) request->Props().GetString(L"version", version);
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_pageVersion = version;
  }
  Log(L"embedded web page version: " + version);
  GuiLib::CPropBag versions;
  versions.SetString(L"jukebox", m_app ? m_app->GetVersion(true, true, true, true) : L"");
  versions.SetString(L"webpage", version);
  PostSkinEvent(L"OnVersion", versions);

  // 3-4: the account.
  std::wstring level = Param(params, L"level", L"-1");
  std::wstring account = Param(params, L"accountid", L"(missing account id)");
  std::wstring token = Param(params, L"wstoken", L"(missing token)");
  std::wstring timeoutSecs = Param(params, L"idle_timeout_secs", L"21600");
  std::wstring timeoutType = Param(params, L"idle_timeout_type", L"desktop");
  std::wstring userName = Param(params, L"username", L"(missing username)");
  Log(L"webonlogin: username     = " + userName);
  Log(L"webonlogin: account id   = " + account);
  Log(L"webonlogin: timeout secs = " + timeoutSecs);
  Log(L"webonlogin: timeout type = " + timeoutType);
  Log(L"webonlogin: user level   = " + level);
  const int userLevel = lumetra::str::ToInt(level);
  SetUserLevel(userLevel);
  m_idleTimeoutSecs = static_cast<unsigned>(lumetra::str::ToInt(timeoutSecs));
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_userName = userName;
  }

  // 5: the libraries and the playlist show this user's radio items.
  IRadio* radio = GetRadio();
  std::wstring user = userName + L"," + (radio ? radio->GetDomain() : L"");
  Log(L"usernamedomain: " + user);
  if (ILibrary* library = GetLibrary()) library->SetUser(user);
  RefreshLibraryGrid();
  Log(L"library refresh.");
  if (ILibrary* library = GetDeviceLibrary()) library->SetUser(user);
  RefreshDeviceLibraryGrid();
  Log(L"device library refresh.");
  if (IPlaylist* playlist = GetPlaylist()) playlist->SetUser(user);
  PostPlaylistMetrics();
  Log(L"playlist refresh.");

  // 6-8: the radio client.
  if (radio) {
    radio->SetUserLevel(userLevel);
    radio->SetAccountID(account);
    radio->SetWSToken(token);
    radio->SetUserName(userName);
  }
  Log(L"finished setting radio parameters.");
  GuiLib::CPropBag levelBag;
  levelBag.SetInt(L"level", userLevel);
  PostSkinEvent(L"OnRadioUserLevel", levelBag);
  if (radio) radio->PingTrack();
  Log(L"finished with hello world ping.");

  // 9: an idle radio player peeks at the station it will play.
  if (radio && IsRadioMode() && !IsPlaying() && !IsPaused()) {
    lumetra::settings::CUserSettings settings;
    radio->SetStation(settings.FindString(L"RadioStationID", L""), settings.FindString(L"RadioStationName", L""));
    Log(L"finished with set station.");
    TrackAttributeMap peek;
    radio->PeekTrack(peek);
    Log(L"finished with peek track.");
    GuiLib::CPropBag bag;
    bag.SetString(L"title", peek[L"title"]);
    bag.SetString(L"artist", peek[L"artist"]);
    bag.SetInt(L"tid", lumetra::str::ToInt(peek[L"tid"]));
    PostSkinEvent(L"OnRadioPeekNextTrack", bag);
  }

  // 10: a subscriber's saved radio tracks.
  if (userLevel >= 10 && radio) {
    CLibraryFeeder* feeder = m_feeders ? m_feeders->Library() : nullptr;
    if (feeder) AddJob(new CJobAddSavedRadioTracks(feeder, m_jukebox, radio, user));
    Log(L"finished adding job for adding saved radio tracks.");
    ShowSavedRadioTracksOnPortable();
    Log(L"finished getting saved radio tracks on portable.");
  }

  // 11-13: the account's portable.
  std::wstring format = radio ? radio->GetFormat() : L"";
  std::wstring bandwidth = radio ? radio->GetBandwidthString() : L"";
  std::wstring expected = radio ? radio->GetDeviceId() : L"";
  Log(L"WebOnLogin Expected Portable ID: " + expected);
  bool match = true;
  CDeviceLibraryFeeder* portable = m_feeders ? m_feeders->DeviceLibrary() : nullptr;
  if (portable && portable->IsConnected())
    match = expected == portable->GetDeviceId();
  else
    Log(L"Portable not connected.");
  GuiLib::CPropBag login;
  login.SetString(L"subscriptionlevel", level);
  login.SetString(L"idle_timeout_secs", timeoutSecs);
  login.SetString(L"idle_timeout_type", timeoutType);
  login.SetString(L"username", userName);
  login.SetString(L"format", format);
  login.SetString(L"bandwidth", bandwidth);
  login.SetString(L"deviceid", expected);
  login.SetBool(L"deviceidset", !expected.empty());
  login.SetBool(L"accountmatch", match);
  PostSkinEvent(L"OnRadioLogin", login);

  // 14: the portable's stations refreshed for this account.
  Log(L"sending loging event to gui.");
  if (CDeviceStationFeeder* stations = m_feeders ? m_feeders->DeviceStations() : nullptr) stations->RefreshBoth();
  Log(L"finished resetting everything.");
  return result;
}

std::wstring CGui::WebOnLogout(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode*) {
  // A station stops whatever it is doing at the sign-out: between two tracks (the pause before
  // the next request, a track that is opening) it is neither playing nor paused, yet would ask
  // the service again. The radio client forgets the account, so nothing of the session is sent.
  if (IsRadioMode()) AddGuiCommand(new lumetra::cmd::CCommandStopPlayback(this));
  PostOnGuiThread([this] { EndPlayErrorRun(); });
  if (IRadio* radio = GetRadio()) radio->Logout();
  if (ILibrary* library = GetLibrary()) library->SetUser(L"");
  if (ILibrary* library = GetDeviceLibrary()) library->SetUser(L"");
  if (IPlaylist* playlist = GetPlaylist()) playlist->SetUser(L"");
  PostPlaylistMetrics();
  SetUserLevel(-1);
  PostSkinEvent(L"OnRadioLogout");
  if (CDeviceStationFeeder* stations = m_feeders ? m_feeders->DeviceStations() : nullptr) stations->RefreshBoth();
  return result;
}

std::wstring CGui::WebOnNowPlayingView(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  WebParams params = ParamsOf(tree);
  GuiLib::CPropBag bag;
  bag.SetString(L"current", Param(params, L"current", L""));
  bag.SetString(L"next", Param(params, L"next", L""));
  PostSkinEvent(L"OnRadioNowPlaying", bag);
  return result;
}

std::wstring CGui::WebOnPreferredSize(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  WebParams params = ParamsOf(tree);
  GuiLib::CPropBag bag;
  bag.SetInt(L"width_pixels", lumetra::str::ToInt(Param(params, L"width_pixels", L"")));
  bag.SetInt(L"height_pixels", lumetra::str::ToInt(Param(params, L"height_pixels", L"")));
  PostSkinEvent(L"OnBrowserPreferredSize", bag);
  return result;
}

std::wstring CGui::WebOnReauthorizeToken(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  WebParams params = ParamsOf(tree);
  std::wstring name = params.empty() ? L"" : params.front().first;
  std::wstring value = params.empty() ? L"" : params.front().second;
  Log(L"Reauthorize Token: " + name);
  if (value.empty()) {
    PostSkinEvent(L"OnRadioReauthFailed");
    return result;
  }
  AddGuiCommand(new lumetra::cmd::CCommandReauthorize(this, value));
  AddGuiCommand(new lumetra::cmd::CCommandReplay(this));
  return result;
}

std::wstring CGui::WebOnNewJukeboxVersion(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  if (IsDebuggerRunning()) return result;
  WebParams params = ParamsOf(tree);
  if (Param(params, L"update", L"") != L"force") return result;
  try {
    // only a web address opens: the desktop's browser, never a file or a program
    lumetra::net::LaunchBrowser(Param(params, L"url", L""));
  } catch (const lumetra::err::CException& e) {
    Log(L"the new version's address was not opened: " + e.GetErrorString());
  }
  return result;
}

std::wstring CGui::WebOnWebUIReady(std::wstring& result, const std::wstring& text, const GuiLib::CGuiNode* tree) {
  WebParams params = ParamsOf(tree);
  std::wstring listener;
  if (!params.empty() && params.front().first == L"listener") listener = params.front().second;
  result = OnSuccessText(text);
  SetPageReady(listener);
  return result;
}

std::wstring CGui::WebOnDeviceId(std::wstring& result, const std::wstring&, const GuiLib::CGuiNode* tree) {
  WebParams params = ParamsOf(tree);
  if (params.empty()) return result;
  std::wstring id = params.front().first == L"id" ? params.front().second : L"";
  GuiLib::CPropBag bag;
  bag.SetString(L"deviceid", id);
  bag.SetBool(L"deviceidset", !id.empty());
  PostSkinEvent(L"OnDeviceIdChange", bag);
  if (CDeviceStationFeeder* stations = m_feeders ? m_feeders->DeviceStations() : nullptr) stations->RefreshBoth();
  return result;
}

void CGui::ShowSavedRadioTracksOnPortable() {
  if (m_feederHost) m_feederHost->ShowSavedRadioTracksOnPortable(nullptr);
}

std::wstring CGui::GetPageVersion() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_pageVersion;
}

}  // namespace lumetra
