// A native event of the skin engine's classes: a list of handlers. Hooking puts the handler at
// the head, so the one hooked last runs first; raising is synchronous on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <utility>

namespace GuiLib {

template <typename... Args>
class CGuiEvent {
public:
  typedef std::function<void(Args...)> Handler;
  typedef int32_t Cookie;

  Cookie Hook(Handler handler) {
    m_handlers.emplace_front(++m_lastCookie, std::move(handler));
    return m_lastCookie;
  }
  void Unhook(Cookie cookie) {
    m_handlers.remove_if([cookie](const Entry& e) { return e.first == cookie; });
  }
  void Raise(Args... args) const {
    // A copy, so a handler may unhook itself while the event runs.
    std::list<Entry> handlers = m_handlers;
    for (const Entry& e : handlers) e.second(args...);
  }
  bool Empty() const { return m_handlers.empty(); }

private:
  typedef std::pair<Cookie, Handler> Entry;
  std::list<Entry> m_handlers;
  Cookie m_lastCookie = 0;
};

}  // namespace GuiLib
