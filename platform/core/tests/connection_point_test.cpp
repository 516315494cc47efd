// The connection point a control derives from: sinks by the events interface (or the fallback
// asked for after it), the limit, cookies, and firing that outlives a sink's failure or its
// going away while it is called.
#include "platform/core/connection_point.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

struct ITestEvents : IUnknown {
  LUMETRA_UUID("6B1E3A10-4C52-4D6E-9F01-2A7C5B9D0E11");
  virtual void Happened(int what) = 0;

protected:
  ~ITestEvents() = default;
};

// The control: counts its references so the test sees the point hand them out and back.
class Source : public lumetra::com::CConnectionPointImpl {
public:
  Source(const IID* fallback, size_t limit) : CConnectionPointImpl(__uuidof(ITestEvents), fallback, limit) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  void Fire(int what) {
    FireEach<ITestEvents>(L"test source", [what](ITestEvents* sink) { sink->Happened(what); });
  }
  void Drop() { DisconnectAll(); }
  ULONG refs = 1;
};

class Sink : public ITestEvents {
public:
  explicit Sink(bool events = true) : m_events(events) {}
  virtual ~Sink() = default;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    *out =
        (iid == IID_IUnknown || (m_events && iid == __uuidof(ITestEvents))) ? static_cast<ITestEvents*>(this) : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  void Happened(int what) override {
    seen.push_back(what);
    if (onEvent) onEvent();
  }
  ULONG refs = 1;
  std::vector<int> seen;
  std::function<void()> onEvent;

private:
  const bool m_events;
};

TEST(ConnectionPointTest, SinksConnectByTheEventsInterfaceWithinTheLimit) {
  Source one(nullptr, 1);
  IConnectionPoint* point = nullptr;
  IConnectionPointContainer* container = &one;
  EXPECT_EQ(container->FindConnectionPoint(IID_IUnknown, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(__uuidof(ITestEvents), &point), S_OK);
  EXPECT_EQ(one.refs, 2u);
  point->Release();
  Sink first, second, deaf(false);
  DWORD cookie = 0, other = 0;
  EXPECT_EQ(one.Advise(&deaf, &cookie), CONNECT_E_CANNOTCONNECT);
  ASSERT_EQ(one.Advise(&first, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  EXPECT_EQ(one.Advise(&second, &other), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(first.refs, 2u);
  EXPECT_EQ(one.Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(one.Unadvise(cookie), S_OK);
  EXPECT_EQ(first.refs, 1u);
  ASSERT_EQ(one.Advise(&second, &other), S_OK);
  EXPECT_NE(other, cookie);  // cookies are not used twice
  one.Drop();
  EXPECT_EQ(second.refs, 1u);

  // a sink without the events interface may connect by the fallback
  Source any(&IID_IUnknown, 0);
  ASSERT_EQ(any.Advise(&deaf, &cookie), S_OK);
  ASSERT_EQ(any.Advise(&first, &other), S_OK);
  any.Drop();
  EXPECT_EQ(deaf.refs, 1u);
  EXPECT_EQ(first.refs, 1u);
}

TEST(ConnectionPointTest, FiringReachesEverySinkWhateverOneDoes) {
  Source source(nullptr, 0);
  Sink thrower, leaver, last;
  DWORD throwerCookie = 0, leaverCookie = 0, lastCookie = 0;
  ASSERT_EQ(source.Advise(&thrower, &throwerCookie), S_OK);
  ASSERT_EQ(source.Advise(&leaver, &leaverCookie), S_OK);
  ASSERT_EQ(source.Advise(&last, &lastCookie), S_OK);
  thrower.onEvent = [] { throw std::runtime_error("refused"); };
  leaver.onEvent = [&] {
    EXPECT_EQ(source.Unadvise(leaverCookie), S_OK);
    EXPECT_EQ(leaver.refs, 2u);  // still held for the call
  };
  source.Fire(1);
  source.Fire(2);
  EXPECT_EQ(thrower.seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(leaver.seen, std::vector<int>{1});
  EXPECT_EQ(last.seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(leaver.refs, 1u);
  source.Drop();
  EXPECT_EQ(thrower.refs, 1u);
  EXPECT_EQ(last.refs, 1u);
}

}  // namespace
