// The plug-in's connection to the media player's core and its play-state machine:
//   3 -> playing, start time = now (again on a resume)      [PlayStateChange]
//   2 -> pause = true
//   1, 8 while playing -> record, not playing; 9 while playing -> skip, record, not playing
//   1, 8, 9 while not playing -> nothing recorded
// Recording reads the current item, queues one "wmpplay" event and clears the flags; a failed
// read queues nothing and keeps them.
#include "scrobbler/Scrobbler.h"

#include "shared/XmlNode.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <win/comdef.h>

#include <new>
#include <string>

namespace {

// The item's texts come as BSTRs the caller owns.
std::wstring Take(BSTR text) {
  std::wstring out = lumetra::str::ConvertBSTR2W(text, CP_ACP);
  SysFreeString(text);
  return out;
}

}  // namespace

HRESULT CScrobbler::FinalConstruct() {
  try {
    m_app.Initialize();
    return S_OK;
  } catch (const lumetra::err::CException& e) {
    HRESULT hr = e.GetErrorCodeHresult();
    return FAILED(hr) ? hr : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

void CScrobbler::FinalRelease() {
  m_app.Uninitialize();
  ReleaseCore();
}

void CScrobbler::ReleaseCore() {
  if (m_point) {
    if (m_cookie) m_point->Unadvise(m_cookie);
    m_cookie = 0;
    m_point->Release();
    m_point = nullptr;
  }
  if (m_core) {
    m_core->Release();
    m_core = nullptr;
  }
}

HRESULT CScrobbler::SetCore(IWMPCore* core) {
  ReleaseCore();
  if (!core) return S_OK;  // the player is about to let the plug-in go
  m_core = core;
  m_core->AddRef();
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = m_core->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  hr = container->FindConnectionPoint(IID_IWMPEvents, &m_point);
  container->Release();
  if (FAILED(hr)) {
    m_point = nullptr;
    return hr;
  }
  hr = m_point->Advise(static_cast<IWMPEvents*>(this), &m_cookie);
  if (FAILED(hr) || m_cookie == 0) {
    m_cookie = 0;
    m_point->Release();
    m_point = nullptr;
  }
  return hr;
}

void CScrobbler::PlayStateChange(LONG newState) {
  switch (newState) {
    case wmppsPlaying:
      m_playing = true;
      m_startTime = lumetra::date::GetEpochSecs();
      break;
    case wmppsPaused:
      m_pause = true;
      break;
    case wmppsStopped:
    case wmppsMediaEnded:
    case wmppsTransitioning:
      if (m_playing) {
        if (newState == wmppsTransitioning) m_skip = true;
        RecordPlayEvent();
      }
      m_playing = false;
      break;
    default:
      break;
  }
}

// Every failure ends in the diagnostic log: the player never sees an error from an event.
void CScrobbler::RecordPlayEvent() {
  try {
    Record();
  } catch (const _com_error& e) {
    _bstr_t description = e.Description();
    const wchar_t* text = description;
    m_app.GetLogStream(1) << L"error (com) recording scrobbler play event: " << std::wstring(text ? text : L"");
  } catch (const lumetra::err::CException& e) {
    m_app.GetLogStream(1) << L"error (com) recording scrobbler play event: " << e.GetDisplayString();
  } catch (...) {
    m_app.GetLogStream(1) << L"error (...) recording scrobbler play event.";
  }
}

void CScrobbler::Record() {
  if (!m_core) throw lumetra::err::CException(L"no media player core.", "scrobbler", "CScrobbler::RecordPlayEvent", 0);
  IWMPMedia* media = nullptr;
  HRESULT hr = m_core->get_currentMedia(&media);
  if (FAILED(hr) || !media)
    throw lumetra::err::CException(lumetra::err::HResult(FAILED(hr) ? hr : E_POINTER), L"get current media failed.",
                                   "scrobbler", "CScrobbler::RecordPlayEvent", __LINE__);
  // the item goes back to the player however the reads end
  struct Release {
    IWMPMedia* media;
    ~Release() { media->Release(); }
  } release{media};

  auto fail = [](HRESULT code, const wchar_t* message) {
    throw lumetra::err::CException(lumetra::err::HResult(code), message, "scrobbler", "CScrobbler::RecordPlayEvent",
                                   __LINE__);
  };
  BSTR text = nullptr;
  hr = media->get_sourceURL(&text);
  if (FAILED(hr)) fail(hr, L"get source url failed.");
  const std::wstring url = Take(text);
  const wchar_t* const kInfos[] = {L"Title", L"Artist", L"WM/AlbumTitle", L"WM/Genre", L"WM/Composer"};
  std::wstring infos[5];
  for (int i = 0; i < 5; ++i) {
    BSTR name = SysAllocString(kInfos[i]);
    text = nullptr;
    hr = media->getItemInfo(name, &text);
    SysFreeString(name);
    if (FAILED(hr)) fail(hr, L"get item info failed.");
    infos[i] = Take(text);
  }
  double duration = 0;
  hr = media->get_duration(&duration);
  if (FAILED(hr)) fail(hr, L"get duration failed.");
  const int64_t endTime = lumetra::date::GetEpochSecs();

  CXmlNode event(L"event", L"", false, nullptr);
  event.SetAttribute(L"name", L"wmpplay");
  auto add = [&event](const wchar_t* name, const std::wstring& value) {
    event.AddChild(L"attribute", L"").SetAttribute(L"name", name).SetAttribute(L"value", value);
  };
  add(L"url", url);
  add(L"title", infos[0]);
  add(L"artist", infos[1]);
  add(L"album", infos[2]);
  add(L"genre", infos[3]);
  add(L"composer", infos[4]);
  add(L"start_time", std::to_wstring(m_startTime));
  add(L"end_time", std::to_wstring(endTime));
  add(L"elapsed_time", std::to_wstring(m_elapsed));
  add(L"length", lumetra::str::ToStr(duration));
  add(L"skip", m_skip ? L"true" : L"false");
  add(L"seek", m_seek ? L"true" : L"false");
  add(L"pause", m_pause ? L"true" : L"false");
  std::wstring document;
  event.GetDocumentString(document, L"", L"", false);
  m_app.AddPlayEvent(document);
  m_elapsed = 0;
  m_skip = m_seek = m_pause = false;
}
