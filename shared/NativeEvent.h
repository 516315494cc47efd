// A native event of an interface: a list of handlers that the event's owner raises. The handler
// hooked last runs first; raising is synchronous, on the raising thread, and a handler's
// exception leaves the raise. Hooking, unhooking and raising may happen on different threads at
// once (a download task raises while a receiver unhooks).
//
// Unhook returns only once no other thread is inside that handler, and the handler never starts
// after its Unhook returned, so what the handler uses may go right after. A handler may unhook
// itself or another while it runs (Unhook does not wait for the calling thread's own call).
// The rule that follows: never unhook while holding a lock a handler of that event may take on
// another thread (nor while waiting for such a thread): the unhook would wait for that handler,
// and the handler for the lock.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lumetra {

template <typename... Args>
class CNativeEvent {
public:
  typedef std::function<void(Args...)> Handler;
  typedef int32_t Cookie;

  CNativeEvent() = default;
  CNativeEvent(const CNativeEvent&) = delete;
  CNativeEvent& operator=(const CNativeEvent&) = delete;

  Cookie Hook(Handler handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto entry = std::make_shared<Entry>();
    entry->cookie = ++m_lastCookie;
    entry->handler = std::move(handler);
    m_handlers.push_front(entry);
    return entry->cookie;
  }
  // An unknown cookie is no error.
  void Unhook(Cookie cookie) {
    std::unique_lock<std::mutex> guard(m_lock);
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
      if ((*it)->cookie != cookie) continue;
      std::shared_ptr<Entry> entry = *it;
      m_handlers.erase(it);
      Retire(entry, guard);
      return;
    }
  }
  // Unhooks every handler, as Unhook does.
  void Clear() {
    std::unique_lock<std::mutex> guard(m_lock);
    std::list<std::shared_ptr<Entry>> handlers;
    handlers.swap(m_handlers);
    for (const std::shared_ptr<Entry>& entry : handlers) Retire(entry, guard);
  }
  bool Empty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handlers.empty();
  }
  // Calls each handler hooked when the raise began that is still hooked when its turn comes;
  // returns how many ran.
  int Raise(Args... args) const {
    std::list<std::shared_ptr<Entry>> handlers;
    {
      // A copy, so a handler may hook or unhook while the event runs; no lock is held in a call.
      std::lock_guard<std::mutex> guard(m_lock);
      handlers = m_handlers;
    }
    int ran = 0;
    for (const std::shared_ptr<Entry>& entry : handlers) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!entry->hooked) continue;
        entry->running.push_back(std::this_thread::get_id());
      }
      Leave leave{*this, *entry};
      entry->handler(args...);
      ++ran;
    }
    return ran;
  }

private:
  struct Entry {
    Cookie cookie = 0;
    Handler handler;
    bool hooked = true;                    // guarded by m_lock
    std::vector<std::thread::id> running;  // threads inside the handler, once per nested call; guarded by m_lock
  };
  // Leaves the handler on every way out of it, its exception included.
  struct Leave {
    const CNativeEvent& event;
    Entry& entry;
    ~Leave() {
      std::lock_guard<std::mutex> guard(event.m_lock);
      auto self = std::find(entry.running.begin(), entry.running.end(), std::this_thread::get_id());
      if (self != entry.running.end()) entry.running.erase(self);
      event.m_left.notify_all();
    }
  };
  // Waits until only this thread (a handler unhooking itself) is still inside the handler.
  void Retire(const std::shared_ptr<Entry>& entry, std::unique_lock<std::mutex>& guard) {
    entry->hooked = false;
    const std::thread::id self = std::this_thread::get_id();
    m_left.wait(guard, [&] {
      return std::all_of(entry->running.begin(), entry->running.end(), [&](std::thread::id id) { return id == self; });
    });
  }

  mutable std::mutex m_lock;  // guards the list, the cookies and every entry's state
  mutable std::condition_variable m_left;
  std::list<std::shared_ptr<Entry>> m_handlers;
  Cookie m_lastCookie = 0;
};

}  // namespace lumetra
