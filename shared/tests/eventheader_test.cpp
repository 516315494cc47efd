// The event source and sink: delivery order, attach and detach rules, and sinks that go away
// while a notification is being delivered.
#include "shared/EventHeader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class CountingSink;

// A source that delivers to CountingSink and records every delivery in order.
class RecordingSource : public CEventSource {
public:
  // The sink pointer is kept for comparing addresses only. It may outlive its sink, as in
  // SinkDestroyedDuringDeliveryIsSafe, and must not be followed.
  struct Delivery {
    CEventSink* sink;
    int code;
    void* data;
  };
  std::vector<Delivery> deliveries;
  std::function<void(CEventSink*)> onDeliver;  // runs inside each delivery

protected:
  // Raise calls this once for each attached sink. The delivery is recorded before onDeliver runs,
  // so a sink that detaches or destroys itself there still appears in the list.
  void RaiseCallback(CEventSink* sink, int code, void* data) override {
    deliveries.push_back({sink, code, data});
    if (onDeliver) onDeliver(sink);
  }
};

class CountingSink : public CEventSink {
public:
  using CEventSink::CEventSink;
};

// Returns the text of the exception fn throws, or an empty string when it throws none, so one
// comparison checks both that it threw and why.
std::string Message(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(EventSource, RaiseWithoutSinksDeliversNothing) {
  RecordingSource source;
  source.Raise(1, nullptr);
  EXPECT_TRUE(source.deliveries.empty());
}

TEST(EventSource, EverySinkReceivesOneDeliveryInAttachOrder) {
  RecordingSource source;
  CountingSink a, b, c;
  source.Attach(&b);
  source.Attach(&a);
  // Attaching from the sink's side joins the same list as source.Attach, so c comes third.
  c.Attach(&source);
  int payload = 7;
  source.Raise(42, &payload);
  ASSERT_EQ(source.deliveries.size(), 3u);
  const CEventSink* expected[] = {&b, &a, &c};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(source.deliveries[i].sink, expected[i]) << "delivery " << i;
    EXPECT_EQ(source.deliveries[i].code, 42);
    EXPECT_EQ(source.deliveries[i].data, &payload);
  }
}

TEST(EventSource, SinkBuiltWithSourceIsAttached) {
  RecordingSource source;
  CountingSink sink(source);
  source.Raise(3, nullptr);
  ASSERT_EQ(source.deliveries.size(), 1u);
  EXPECT_EQ(source.deliveries[0].sink, &sink);
}

TEST(EventSource, MisuseThrowsTheStandardExceptions) {
  struct Case {
    const char* label;
    std::function<void(RecordingSource&, CountingSink&)> act;
    std::string message;
  };
  const Case cases[] = {
      {"attach a null sink", [](RecordingSource& s, CountingSink&) { s.Attach(nullptr); }, "event sink is NULL."},
      {"detach a null sink", [](RecordingSource& s, CountingSink&) { s.Detach(nullptr); }, "event sink is NULL."},
      {"attach twice",
       [](RecordingSource& s, CountingSink& k) {
         s.Attach(&k);
         s.Attach(&k);
       },
       "event source already attached."},
      {"detach unattached", [](RecordingSource& s, CountingSink& k) { s.Detach(&k); }, "event source not attached."},
      {"sink detach unattached", [](RecordingSource&, CountingSink& k) { k.Detach(); }, "event source not attached."},
  };
  // A fresh source and sink for each case keep an attachment made by one row from changing the
  // outcome of the next.
  for (const Case& c : cases) {
    RecordingSource source;
    CountingSink sink;
    EXPECT_EQ(Message([&] { c.act(source, sink); }), c.message) << c.label;
  }
}

TEST(EventSource, NullSinkIsInvalidArgumentAndDoubleAttachRuntimeError) {
  RecordingSource source;
  CountingSink sink;
  EXPECT_THROW(source.Attach(nullptr), std::invalid_argument);
  source.Attach(&sink);
  // The second attach goes through the sink, while the first went through the source: both ways
  // see the same attachment.
  EXPECT_THROW(sink.Attach(&source), std::runtime_error);
  // the first attachment stays
  source.Raise(1, nullptr);
  EXPECT_EQ(source.deliveries.size(), 1u);
}

TEST(EventSource, DestroyedSinkReceivesNothingAndOthersGoOn) {
  RecordingSource source;
  CountingSink kept;
  auto gone = std::make_unique<CountingSink>(source);
  source.Attach(&kept);
  // Destroying the sink detaches it. It was attached ahead of kept, so the list must close the gap
  // at its front.
  gone.reset();
  source.Raise(5, nullptr);
  ASSERT_EQ(source.deliveries.size(), 1u);
  EXPECT_EQ(source.deliveries[0].sink, &kept);
}

TEST(EventSource, SinkDetachingItselfDuringDeliveryIsSafe) {
  RecordingSource source;
  CountingSink first, second;
  source.Attach(&first);
  source.Attach(&second);
  // The first sink leaves the list while Raise is still walking it, and the second must be neither
  // skipped nor served twice. The first Raise gives two deliveries and the second Raise one, three
  // in all.
  source.onDeliver = [&](CEventSink* sink) {
    if (sink == &first) first.Detach();
  };
  source.Raise(1, nullptr);
  source.Raise(2, nullptr);
  ASSERT_EQ(source.deliveries.size(), 3u);
  EXPECT_EQ(source.deliveries[0].sink, &first);
  EXPECT_EQ(source.deliveries[1].sink, &second);
  EXPECT_EQ(source.deliveries[2].sink, &second);
  EXPECT_EQ(source.deliveries[2].code, 2);
  // detached for good: it can be attached again
  source.Attach(&first);
  // The hook is still set, so first detaches itself again during this delivery. It was attached
  // last and is therefore the last one recorded.
  source.Raise(3, nullptr);
  EXPECT_EQ(source.deliveries.back().sink, &first);
}

TEST(EventSource, SinkDestroyedDuringDeliveryIsSafe) {
  RecordingSource source;
  auto doomed = std::make_unique<CountingSink>(source);
  CountingSink after(source);
  // The address is saved up front because doomed.get() is null once the hook has reset it, and the
  // hook runs again for later deliveries.
  CEventSink* doomedAddress = doomed.get();
  source.onDeliver = [&](CEventSink* sink) {
    if (sink == doomedAddress) doomed.reset();
  };
  source.Raise(1, nullptr);
  source.Raise(2, nullptr);
  ASSERT_EQ(source.deliveries.size(), 3u);
  EXPECT_EQ(source.deliveries[1].sink, &after);
  EXPECT_EQ(source.deliveries[2].sink, &after);
}

TEST(EventSource, SourceDestroyedFirstLeavesItsSinksDetached) {
  CountingSink sink;
  {
    RecordingSource source;
    source.Attach(&sink);
  }
  // no dangling source: the sink is free again and its destructor has nothing to undo
  EXPECT_EQ(Message([&] { sink.Detach(); }), "event source not attached.");
  RecordingSource other;
  other.Attach(&sink);
  other.Raise(9, nullptr);
  EXPECT_EQ(other.deliveries.size(), 1u);
}

}  // namespace
