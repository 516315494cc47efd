// A native event of an interface: a list of handlers that the event's owner raises. The handler
// hooked last runs first; raising is synchronous, on the raising thread, and a handler's
// exception leaves the raise. Hooking and raising may happen on different threads.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <utility>

namespace lumetra {

template <typename... Args>
class CNativeEvent {
public:
  typedef std::function<void(Args...)> Handler;
  typedef int32_t Cookie;

  Cookie Hook(Handler handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    Cookie cookie = ++m_lastCookie;
    m_handlers.emplace_front(cookie, std::move(handler));
    return cookie;
  }
  void Unhook(Cookie cookie) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers.remove_if([cookie](const Entry& e) { return e.first == cookie; });
  }
  void Raise(Args... args) const {
    std::list<Entry> handlers;
    {
      // A copy, so a handler may hook or unhook while the event runs, and no lock is held then.
      std::lock_guard<std::mutex> guard(m_lock);
      handlers = m_handlers;
    }
    for (const Entry& e : handlers) e.second(args...);
  }

private:
  typedef std::pair<Cookie, Handler> Entry;
  mutable std::mutex m_lock;  // guards the two fields below
  std::list<Entry> m_handlers;
  Cookie m_lastCookie = 0;
};

}  // namespace lumetra
