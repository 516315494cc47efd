/*
 * Keeps the sinks of one outgoing interface and is both connection point and container, so both
 * lookups hand out this same object with a reference added. Advise stores what the sink answered
 * under a new cookie; Unadvise and DisconnectAll take entries out and give back the one reference
 * each holds.
 */
#include "platform/core/connection_point.h"

#include "platform/core/text.h"

namespace lumetra::com {

HRESULT CConnectionPointImpl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  if (iid != m_events) return CONNECT_E_NOCONNECTION;
  *point = this;
  (*point)->AddRef();
  return S_OK;
}

HRESULT CConnectionPointImpl::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = m_events;
  return S_OK;
}

HRESULT CConnectionPointImpl::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = this;
  (*container)->AddRef();
  return S_OK;
}

HRESULT CConnectionPointImpl::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  // With a limit of 1, a second sink is refused until the first calls Unadvise; 0 skips the check.
  if (m_limit && m_sinks.size() >= m_limit) return CONNECT_E_ADVISELIMIT;
  void* events = nullptr;
  // The reference that QueryInterface adds is the one the list keeps, so no AddRef follows.
  if (FAILED(sink->QueryInterface(m_events, &events)) &&
      !(m_fallback && SUCCEEDED(sink->QueryInterface(*m_fallback, &events))))
    return CONNECT_E_CANNOTCONNECT;
  *cookie = ++m_lastCookie;
  m_sinks.emplace_back(*cookie, static_cast<IUnknown*>(events));
  return S_OK;
}

HRESULT CConnectionPointImpl::Unadvise(DWORD cookie) {
  for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it)
    if (it->first == cookie) {
      IUnknown* sink = it->second;
      m_sinks.erase(it);
      sink->Release();  // last: the sink may let go of the control
      return S_OK;
    }
  return CONNECT_E_NOCONNECTION;
}

void CConnectionPointImpl::DisconnectAll() {
  std::vector<std::pair<DWORD, IUnknown*>> sinks;
  // Emptied before any Release, so a sink that calls Unadvise from there finds no entry instead of
  // changing a list being walked.
  sinks.swap(m_sinks);
  for (auto& sink : sinks) sink.second->Release();
}

void CConnectionPointImpl::LogDropped(const wchar_t* who, const char* what) {
  std::wstring line = std::wstring(who) + L": an event handler failed";
  if (what) line += L" (" + lumetra::platform::FromUtf8(what) + L")";
  OutputDebugStringW((line + L"; the event was dropped\n").c_str());
}

}  // namespace lumetra::com
