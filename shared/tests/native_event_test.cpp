// The native events: order of handlers, handlers that unhook or throw, and Unhook against a raise
// on another thread (a handler never runs, nor is still running, once its Unhook returned).
#include "shared/NativeEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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

TEST(NativeEvent, HandlersRunLastHookedFirstAndRaiseCountsThem) {
  CNativeEvent<int, const std::wstring&> event;
  EXPECT_TRUE(event.Empty());
  EXPECT_EQ(event.Raise(0, L""), 0);
  std::vector<int> order;
  std::vector<CNativeEvent<int, const std::wstring&>::Cookie> cookies;
  for (int i = 0; i < 5; ++i) {
    cookies.push_back(event.Hook([&order, i](int v, const std::wstring& text) {
      EXPECT_EQ(text, L"x");
      order.push_back(i * 10 + v);
    }));
  }
  EXPECT_FALSE(event.Empty());
  EXPECT_EQ(event.Raise(1, L"x"), 5);
  EXPECT_EQ(order, (std::vector<int>{41, 31, 21, 11, 1}));
  // Cookies are distinct, and unhooking one from the middle keeps the others' order.
  for (size_t i = 1; i < cookies.size(); ++i) EXPECT_NE(cookies[i], cookies[i - 1]);
  event.Unhook(cookies[2]);
  order.clear();
  EXPECT_EQ(event.Raise(2, L"x"), 4);
  EXPECT_EQ(order, (std::vector<int>{42, 32, 12, 2}));
  event.Clear();
  EXPECT_TRUE(event.Empty());
  EXPECT_EQ(event.Raise(3, L"x"), 0);
}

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
  EXPECT_EQ(event.Raise(1), 1);
  EXPECT_EQ(order, (std::vector<int>{21}));
  EXPECT_EQ(event.Raise(2), 0);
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
  // A handler that clears the event while it runs: the rest of the raise runs nothing more.
  event.Hook([&] { event.Clear(); });
  EXPECT_EQ(event.Raise(), 1);
  EXPECT_EQ(later, 1);
  EXPECT_TRUE(event.Empty());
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

// Clear, like Unhook, returns only once the handler running on another thread has left.
TEST(NativeEvent, ClearWaitsForTheHandlerRunningOnAnotherThread) {
  CNativeEvent<> event;
  Signal entered, release;
  std::atomic<bool> cleared{false};
  std::atomic<bool> clearedWhileInside{false};
  event.Hook([&] {
    entered.Set();
    ASSERT_TRUE(release.Wait());
    clearedWhileInside = cleared.load();
  });
  std::thread raiser([&] { event.Raise(); });
  ASSERT_TRUE(entered.Wait());
  std::thread clearer([&] {
    event.Clear();
    cleared = true;
  });
  for (int i = 0; i < 10000 && !cleared; ++i) std::this_thread::yield();
  release.Set();
  clearer.join();
  raiser.join();
  EXPECT_FALSE(clearedWhileInside);
  EXPECT_TRUE(event.Empty());
}

// Several raisers and several hookers at once: each hooker hooks a handler over state of its
// own, waits for it to run, unhooks it and frees the state. No handler runs after its Unhook
// returned, none is lost while hooked, and the event ends empty.
TEST(NativeEvent, SeveralThreadsHookUnhookAndRaiseAtOnce) {
  CNativeEvent<int> event;
  std::atomic<bool> stop{false};
  std::atomic<int> lateRuns{0};
  std::vector<std::thread> raisers;
  for (int r = 0; r < 3; ++r) {
    raisers.emplace_back([&, r] {
      while (!stop) event.Raise(r);
    });
  }
  std::vector<std::thread> hookers;
  std::atomic<int> rounds{0};
  for (int h = 0; h < 4; ++h) {
    hookers.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        auto state = std::make_unique<std::atomic<int>>(0);
        auto unhooked = std::make_shared<std::atomic<bool>>(false);
        Signal ran;
        auto cookie = event.Hook([&lateRuns, &ran, unhooked, counter = state.get()](int) {
          if (*unhooked) ++lateRuns;
          if (++*counter == 1) ran.Set();
        });
        ASSERT_TRUE(ran.Wait());
        event.Unhook(cookie);
        *unhooked = true;
        state.reset();  // a late run is a use after free
        ++rounds;
      }
    });
  }
  for (auto& t : hookers) t.join();
  stop = true;
  for (auto& t : raisers) t.join();
  EXPECT_EQ(rounds, 400);
  EXPECT_EQ(lateRuns, 0);
  EXPECT_TRUE(event.Empty());
}

}  // namespace
}  // namespace lumetra
