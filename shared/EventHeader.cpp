// The event source and sink over a Boost.Signals2 signal (int code, void* data): the source owns
// the signal, each attached sink owns one connection to it.
#include "shared/EventHeader.h"

#include "shared/lumetra.error.h"

#include <bsu.h>

#include <boost/signals2/signal.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

void ReportAssertion(const wchar_t* condition, int line) {
  if (DiagAssertW(0, condition, LUMETRA_WIDEN(__FILE__), static_cast<unsigned>(line), 0, 0) != 0) DebugBreak();
}

}  // namespace

class CEventSourceImpl {
public:
  virtual ~CEventSourceImpl() = default;
  virtual void Fire(int code, void* data) { m_signal(code, data); }

  boost::signals2::signal<void(int, void*)> m_signal;
  // The sinks attached now, so that a source going away can detach them. Same thread as the
  // signal: attaching, detaching and raising are not made safe across threads.
  std::vector<CEventSink*> m_sinks;

  void DetachAll() {
    while (!m_sinks.empty()) {
      CEventSink* sink = m_sinks.back();
      sink->m_upEventSinkImpl.reset();  // its destructor takes it off m_sinks
    }
  }
};

class CEventSinkImpl {
public:
  CEventSinkImpl(CEventSource& source, CEventSink& sink) : m_source(source), m_sink(sink) {
    if (!m_source.m_upEventSourceImpl) {
      ReportAssertion(L"m_source.m_upEventSourceImpl", __LINE__);
      return;
    }
    m_connection =
        m_source.m_upEventSourceImpl->m_signal.connect([this](int code, void* data) { Receive(code, data); });
    m_source.m_upEventSourceImpl->m_sinks.push_back(&m_sink);
  }
  virtual ~CEventSinkImpl() {
    if (!m_source.m_upEventSourceImpl) {
      ReportAssertion(L"m_source.m_upEventSourceImpl", __LINE__);
    } else {
      auto& sinks = m_source.m_upEventSourceImpl->m_sinks;
      sinks.erase(std::remove(sinks.begin(), sinks.end(), &m_sink), sinks.end());
    }
    // The signal keeps a slot that is being called alive until the call returns.
    m_connection.disconnect();
  }

  virtual void Receive(int code, void* data) {
    // The handler may detach this sink, which destroys this object: nothing of it is read after.
    CEventSource& source = m_source;
    CEventSink* sink = &m_sink;
    source.RaiseCallback(sink, code, data);
  }

private:
  CEventSource& m_source;
  CEventSink& m_sink;
  boost::signals2::connection m_connection;
};

// ---- CEventSource --------------------------------------------------------------------------

CEventSource::CEventSource() : m_upEventSourceImpl(std::make_unique<CEventSourceImpl>()) {}

CEventSource::~CEventSource() {
  m_upEventSourceImpl->DetachAll();
  m_upEventSourceImpl.reset();
}

void CEventSource::Raise(int code, void* data) { m_upEventSourceImpl->Fire(code, data); }

void CEventSource::Attach(CEventSink* sink) {
  if (!sink) throw std::invalid_argument("event sink is NULL.");
  sink->Attach(this);
}

void CEventSource::Detach(CEventSink* sink) {
  if (!sink) throw std::invalid_argument("event sink is NULL.");
  sink->Detach();
}

void CEventSource::RaiseCallback(CEventSink*, int, void*) {}

// ---- CEventSink ----------------------------------------------------------------------------

CEventSink::CEventSink() = default;

CEventSink::CEventSink(CEventSource& source) { Attach(&source); }

CEventSink::~CEventSink() { m_upEventSinkImpl.reset(); }

void CEventSink::Attach(CEventSource* source) {
  if (m_upEventSinkImpl) {
    ReportAssertion(L"0 == m_upEventSinkImpl", __LINE__);
    throw std::runtime_error("event source already attached.");
  }
  if (!source) throw std::invalid_argument("event source is NULL.");
  m_upEventSinkImpl = std::make_unique<CEventSinkImpl>(*source, *this);
}

void CEventSink::Detach() {
  if (!m_upEventSinkImpl) {
    ReportAssertion(L"0 != m_upEventSinkImpl", __LINE__);
    throw std::runtime_error("event source not attached.");
  }
  m_upEventSinkImpl.reset();
}
