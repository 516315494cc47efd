// Page messages to the service page in the main browser: held back until the page is ready,
// ordinary ones dropped while nobody is signed in, each wrapped in a request for the page's
// listener. The page's own requests are the page bridge's.
#include "gui/controller/Gui.h"

#include "browser/IBrowser.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/IMedia.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.string.h"

namespace lumetra {
namespace {

// The message as the raw text of a request element of the given type.
std::wstring WrapRequest(IApp* app, const std::wstring& text, bool sync) {
  std::wstring escaped = text;
  lumetra::str::CanonicalizeJavascript(escaped);
  CXmlNode request;
  request.SetName(L"request");
  request.SetAttribute(L"type", sync ? L"sync" : L"async");
  request.SetAttribute(L"version", app ? app->GetVersion(true, true, true, true) : L"");
  request.SetValue(escaped, true);
  std::wstring out;
  request.GetDocumentString(out, L"", L"", false);
  return out;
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

void CGui::SendPageCommand(const std::wstring& text, bool sync, bool strip, bool force) {
  std::wstring listener;
  {
    std::lock_guard<std::mutex> hold(m_pageLock);
    if (!m_pageReady) {
      m_pendingPageCommands.emplace_back(text, sync);
      return;
    }
    listener = m_pageListener;
  }
  if (!force && GetUserLevel() < 1) return;
  if (!m_browser) return;
  std::wstring script = listener + L"('" + WrapRequest(m_app, text, sync) + L"')";
  Log(L"sending browser request: " + WithoutToken(script));
  m_browser->CallToWebPage(script, strip, L"javascript");
  Log(L"returned from sending browser request.");
}

void CGui::SendPageCommandWithResult(const std::wstring& text) {
  std::wstring listener;
  {
    std::lock_guard<std::mutex> hold(m_pageLock);
    if (!m_pageReady) {
      m_pendingPageCommands.emplace_back(text, true);
      return;
    }
    listener = m_pageListener;
  }
  if (!m_browser) return;
  std::wstring request = WrapRequest(m_app, text, true);
  Log(L"sending browser request (with result): " + request);
  m_browser->CallToWebPageWithResult(listener, request, true, L"javascript");
  Log(L"returned from sending browser request (with result).");
}

void CGui::SetPageReady(const std::wstring& listener) {
  std::vector<std::pair<std::wstring, bool>> pending;
  {
    std::lock_guard<std::mutex> hold(m_pageLock);
    if (!listener.empty()) m_pageListener = listener;
    m_pageReady = true;
    pending.swap(m_pendingPageCommands);
  }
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
