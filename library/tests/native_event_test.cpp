// The native events: order of handlers, handlers that unhook or throw, and Unhook against a raise
// on another thread (a handler never runs, nor is still running, once its Unhook returned).
#include "library/NativeEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

// A one-shot signal between threads; the wait's watchdog only turns a hang into a failure.
class Signal {
public:
  void Set() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_set = true;
    m_changed.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(120), [this] { return m_set; });
  }

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_set = false;
};

TEST(NativeEvent, HandlersRunLastHookedFirstAndMayUnhookWhileRunning) {
  CNativeEvent<int> event;
  std::vector<int> order;
  CNativeEvent<int>::Cookie first = 0, self = 0;
  first = event.Hook([&](int v) { order.push_back(10 + v); });
  self = event.Hook([&](int v) {
    order.push_back(20 + v);
    event.Unhook(self);   // itself: no wait on its own call
    event.Unhook(first);  // another, still to come in this raise: it no longer runs
  });
  event.Raise(1);
  EXPECT_EQ(order, (std::vector<int>{21}));
  event.Raise(2);
  EXPECT_EQ(order, (std::vector<int>{21}));

  // A handler that raises the event again and unhooks itself in the inner call.
  CNativeEvent<int>::Cookie nested = 0;
  nested = event.Hook([&](int depth) {
    order.push_back(30 + depth);
    if (depth == 0)
      event.Raise(1);
    else
      event.Unhook(nested);
  });
  event.Raise(0);
  event.Raise(0);
  EXPECT_EQ(order, (std::vector<int>{21, 30, 31}));
}

TEST(NativeEvent, AThrowingHandlerLeavesTheRaiseAndCanBeUnhooked) {
  CNativeEvent<> event;
  int later = 0;
  event.Hook([&] { ++later; });
  auto thrower = event.Hook([] { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(event.Raise(), std::runtime_error);
  EXPECT_EQ(later, 0);
  event.Unhook(thrower);  // the failed call left the handler: nothing to wait for
  event.Raise();
  EXPECT_EQ(later, 1);
  event.Unhook(12345);  // an unknown cookie is no error
}

// The handler is held inside on the raising thread while another thread unhooks it: Unhook may
// return only after the handler has left, and what the handler used is freed right after.
TEST(NativeEvent, UnhookWaitsForTheHandlerRunningOnAnotherThread) {
  CNativeEvent<int> event;
  Signal entered, release;
  std::atomic<bool> unhookReturned{false};
  std::atomic<bool> returnedWhileInside{false};
  auto state = std::make_unique<int>(0);
  auto cookie = event.Hook([&, used = state.get()](int v) {
    entered.Set();
    ASSERT_TRUE(release.Wait());
    returnedWhileInside = unhookReturned.load();
    *used = v;  // a use after free should Unhook not have waited
  });
  std::thread raiser([&] { event.Raise(7); });
  ASSERT_TRUE(entered.Wait());
  std::thread unhooker([&] {
    event.Unhook(cookie);
    unhookReturned = true;
    state.reset();
  });
  // Give an unhook that does not wait the chance to return before the handler goes on; the
  // handler is released either way.
  for (int i = 0; i < 10000 && !unhookReturned; ++i) std::this_thread::yield();
  release.Set();
  unhooker.join();
  raiser.join();
  EXPECT_FALSE(returnedWhileInside);
  EXPECT_EQ(state, nullptr);
  event.Raise(8);  // unhooked: nothing runs
}

// Hooks and unhooks in a loop while another thread raises without pause: no handler runs after
// its Unhook returned (its state is freed then).
TEST(NativeEvent, HookAndUnhookAgainstAContinuousRaise) {
  CNativeEvent<> event;
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    while (!stop) event.Raise();
  });
  std::atomic<int> lateRuns{0};
  for (int round = 0; round < 300; ++round) {
    auto state = std::make_unique<std::atomic<int>>(0);
    std::atomic<bool> unhooked{false};
    Signal ran;
    auto cookie = event.Hook([&lateRuns, &unhooked, &ran, counter = state.get()] {
      if (unhooked) ++lateRuns;
      if (++*counter == 1) ran.Set();
    });
    ASSERT_TRUE(ran.Wait());
    event.Unhook(cookie);
    unhooked = true;
    state.reset();
  }
  stop = true;
  raiser.join();
  EXPECT_EQ(lateRuns, 0);
}

}  // namespace
}  // namespace lumetra
