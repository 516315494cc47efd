// CEventSource and CEventSink: a one-to-many notification pair. A source raises (code, data)
// notifications; each attached sink receives them through the source's RaiseCallback, which a
// derived source overrides to reach its own kind of sink.
#pragma once

#include <memory>

class CEventSink;
class CEventSourceImpl;
class CEventSinkImpl;

class CEventSource {
public:
  CEventSource();
  // Sinks still attached are detached first, so none is left pointing at a dead source.
  virtual ~CEventSource();
  CEventSource(const CEventSource&) = delete;
  CEventSource& operator=(const CEventSource&) = delete;

  // Every attached sink receives the notification, in the order they were attached, on the
  // calling thread.
  virtual void Raise(int code, void* data);
  // A null sink throws std::invalid_argument "event sink is NULL.".
  virtual void Attach(CEventSink* sink);
  virtual void Detach(CEventSink* sink);

protected:
  // Delivers one notification to one sink; the base does nothing.
  virtual void RaiseCallback(CEventSink* sink, int code, void* data);

private:
  friend class CEventSinkImpl;
  std::unique_ptr<CEventSourceImpl> m_upEventSourceImpl;
};

class CEventSink {
public:
  CEventSink();
  explicit CEventSink(CEventSource& source);
  virtual ~CEventSink();
  CEventSink(const CEventSink&) = delete;
  CEventSink& operator=(const CEventSink&) = delete;

  // Attached to at most one source: a second Attach throws std::runtime_error
  // "event source already attached." and keeps the first.
  virtual void Attach(CEventSource* source);
  // Throws std::runtime_error "event source not attached." when not attached. Safe from inside
  // a notification this sink is receiving.
  virtual void Detach();

private:
  friend class CEventSourceImpl;
  std::unique_ptr<CEventSinkImpl> m_upEventSinkImpl;  // null while not attached
};
