// Page messages to the service page in the main browser: a name and its parameters made into
// the message's text, held back until the page is ready, ordinary ones dropped while nobody is
// signed in, each wrapped in a request for the page's listener. The page's own requests are the
// page bridge's.
#include "gui/controller/Gui.h"

#include "browser/IBrowser.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/IMedia.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.string.h"

namespace lumetra {
namespace {

// The message as the raw text of a request element of the given type, serialised.
std::wstring WrapRequest(IApp* app, const std::wstring& text, bool sync) {
  CXmlNode request;
  request.SetName(L"request");
  request.SetAttribute(L"type", sync ? L"sync" : L"async");
  request.SetAttribute(L"version", app ? app->GetVersion(true, true, true, true) : L"");
  request.SetValue(text, true);
  std::wstring out;
  request.GetDocumentString(out, L"", L"", false);
  return out;
}

// The whole text as the content of a script string literal: whatever the message holds (tags,
// station names, the service's own XML) stays inside the literal and reaches the page as it was.
std::wstring Literal(const std::wstring& text) {
  std::wstring escaped = text;
  lumetra::str::CanonicalizeJavascript(escaped);
  return escaped;
}

// A token the message carries stays out of the log.
std::wstring WithoutToken(const std::wstring& text) {
  size_t at = text.find(L"token=\"");
  if (at == std::wstring::npos) return text;
  size_t end = text.find(L'"', at + 7);
  if (end == std::wstring::npos) return text.substr(0, at + 7);
  return text.substr(0, at + 7) + text.substr(end);
}

}  // namespace

bool CGui::IsPlainIdentifier(const std::wstring& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    wchar_t c = name[i];
    bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || c == L'$';
    if (!letter && !(i > 0 && c >= L'0' && c <= L'9')) return false;
  }
  return true;
}

std::wstring CGui::PageMessageText(const std::wstring& name,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& params,
                                   const wchar_t* element) {
  CXmlNode message;
  message.SetName(element);
  message.SetAttribute(L"name", name);
  if (!params.empty()) {
    CXmlNode& list = message.AddChild(L"params", L"");
    for (const auto& [key, value] : params)
      list.AddChild(L"param", L"").SetAttribute(L"name", key).SetAttribute(L"value", value);
  }
  std::wstring text;
  message.GetDocumentString(text, L"", L"", false);
  return text;
}

void CGui::SendPageMessage(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& params,
                           const wchar_t* element) {
  SendPageCommand(PageMessageText(name, params, element), true, true, false);
}

void CGui::SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force) {
  std::lock_guard<std::recursive_mutex> hold(m_pageLock);
  if (!m_pageReady) {
    m_pendingPageCommands.emplace_back(text, sync);
    return;
  }
  if (!force && GetUserLevel() < 1) return;
  if (!m_browser) return;
  if (!IsServiceDocument()) {
    Log(L"a page message was not sent: the page shown is not the service's (" + m_documentUrl + L").");
    return;
  }
  std::wstring script = m_pageListener + L"('" + Literal(WrapRequest(m_app, text, sync)) + L"')";
  Log(L"sending browser request: " + m_pageListener + L"('" + Literal(WrapRequest(m_app, WithoutToken(text), sync)) +
      L"')");
  m_browser->CallToWebPage(script, strip, L"javascript");
  Log(L"returned from sending browser request.");
}

void CGui::SendPageCommandWithResult(const std::wstring& text) {
  std::lock_guard<std::recursive_mutex> hold(m_pageLock);
  if (!m_pageReady) {
    m_pendingPageCommands.emplace_back(text, true);
    return;
  }
  if (!m_browser) return;
  if (!IsServiceDocument()) {
    Log(L"a page message was not sent: the page shown is not the service's (" + m_documentUrl + L").");
    return;
  }
  // The request is the called function's argument, not script text: it goes as it is.
  std::wstring request = WrapRequest(m_app, text, true);
  Log(L"sending browser request (with result): " + WrapRequest(m_app, WithoutToken(text), true));
  m_browser->CallToWebPageWithResult(m_pageListener, request, true, L"javascript");
  Log(L"returned from sending browser request (with result).");
}

void CGui::SetPageReady(const std::wstring& listener) {
  // The held-back messages go out before any sent meanwhile by another thread.
  std::lock_guard<std::recursive_mutex> hold(m_pageLock);
  if (!listener.empty()) {
    if (IsPlainIdentifier(listener))
      m_pageListener = listener;
    else
      Log(L"the page's listener name was not taken: it is not a plain script identifier.");
  }
  m_pageReady = true;
  std::vector<std::pair<std::wstring, bool>> pending;
  pending.swap(m_pendingPageCommands);
  CXmlNode version;
  version.SetName(L"command");
  version.SetAttribute(L"name", L"JukeboxVersion");
  version.SetAttribute(L"value", m_app ? m_app->GetVersion(true, true, true, true) : L"");
  std::wstring text;
  version.GetDocumentString(text, L"", L"", false);
  SendPageCommand(text, true, true, true);
  for (const auto& [message, sync] : pending) SendPageCommand(message, sync, true, false);
}

void CGui::AddTrackParams(IMedia* media, CXmlNode* message) {
  if (!message) return;
  bool radio = IsRadioMode();
  CXmlNode& params = message->AddChild(L"params", L"");
  params.AddChild(L"param", L"").SetAttribute(L"name", L"type").SetAttribute(L"value", radio ? L"radio" : L"local");
  CXmlNode& data = params.AddChild(L"param", L"");
  data.SetAttribute(L"name", L"data").SetAttribute(L"value", L"xml");
  auto attribute = [media](const wchar_t* key) { return media ? media->GetAttribute(key, 0) : std::wstring(); };
  std::wstring raw;
  if (radio && media) {
    CXmlNode track;
    track.Load(attribute(L"TRACKXML"));
    track.GetDocumentString(raw, L"", L"", false);
  } else {
    CXmlNode response;
    response.SetName(L"Response");
    CXmlNode& item = response.AddChild(L"NextTrack", L"").AddChild(L"Next", L"").AddChild(L"Track", L"");
    item.SetAttribute(L"artist", attribute(L"ARTIST_NAME"));
    item.SetAttribute(L"album", attribute(L"ALBUM_NAME"));
    item.SetAttribute(L"title", attribute(L"TITLE"));
    item.SetAttribute(L"year", attribute(L"RELEASE_YEAR"));
    if (!attribute(L"ARTIST_ID").empty()) item.SetAttribute(L"artistid", attribute(L"ARTIST_ID"));
    if (!attribute(L"ALBUM_ID").empty()) item.SetAttribute(L"albumid", attribute(L"ALBUM_ID"));
    std::wstring art = media && GetPlayer() ? lumetra::str::GetJavascriptPath(attribute(L"ALBUMART"))
                                            : (m_app ? m_app->GetAppDataFile(L"albumart.default") : L"");
    item.AddChild(L"ART", art);
    response.GetDocumentString(raw, L"", L"", false);
  }
  data.SetValue(raw, true);
}

}  // namespace lumetra
