// Inside the platform layer: the one connection point of a control that raises events of one
// outgoing interface. The control derives from it, so it is both the container and its point;
// it names the interface, how many sinks it takes, and fires to the sinks connected.
#pragma once

#include <win/ocidl.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::com {

class CConnectionPointImpl : public IConnectionPointContainer, public IConnectionPoint {
public:
  // events: what a sink is asked for; fallback (may be null): asked for when it has not that
  // (a dispinterface's sink may answer IDispatch alone); limit: sinks at once, 0 for any.
  CConnectionPointImpl(const IID& events, const IID* fallback, size_t limit)
      : m_events(events), m_fallback(fallback), m_limit(limit) {}
  CConnectionPointImpl(const CConnectionPointImpl&) = delete;
  CConnectionPointImpl& operator=(const CConnectionPointImpl&) = delete;

  // ---- IConnectionPointContainer
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
  // ---- IConnectionPoint
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;  // cookies count from 1
  HRESULT Unadvise(DWORD cookie) override;

protected:
  ~CConnectionPointImpl() { DisconnectAll(); }

  // Lets go of every sink.
  void DisconnectAll();
  bool Connected() const { return !m_sinks.empty(); }

  // Calls event(I*) for each sink connected when it starts, each held by a reference of its
  // own (a sink may disconnect, or let go of the control, meanwhile). What one throws ends
  // there with a line under the name given; the other sinks are still called. I is the events
  // interface (or the fallback's) the sinks were asked for.
  template <class I, class F>
  void FireEach(const wchar_t* who, F&& event) {
    std::vector<IUnknown*> sinks;
    for (const auto& sink : m_sinks) {
      sink.second->AddRef();
      sinks.push_back(sink.second);
    }
    for (IUnknown* sink : sinks) {
      try {
        event(static_cast<I*>(static_cast<void*>(sink)));
      } catch (const std::exception& e) {
        LogDropped(who, e.what());
      } catch (...) {
        LogDropped(who, nullptr);
      }
      sink->Release();
    }
  }

private:
  static void LogDropped(const wchar_t* who, const char* what);

  const IID m_events;
  const IID* const m_fallback;
  const size_t m_limit;
  // Each the interface the sink gave for m_events (or m_fallback), one reference each.
  std::vector<std::pair<DWORD, IUnknown*>> m_sinks;
  DWORD m_lastCookie = 0;
};

}  // namespace lumetra::com
