// Status handling of the radio client: each service status and a refused connection raise their
// event and end the call as defined; malformed next-track replies fail cleanly; a call on the
// user interface's thread ends at its deadline as a network failure.
#include "shared/lumetra.thread.h"
#include "testing/RadioFixture.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumetra::testing::radio {
namespace {

struct EventCounts {
  int reauth = 0, skipping = 0, exhausted = 0, bump = 0, signup = 0, missing = 0;
  void HookAll(CRadio& radio) {
    radio.OnReauthNeeded.Hook([this] { ++reauth; });
    radio.OnIllegalSkipping.Hook([this] { ++skipping; });
    radio.OnStationExhausted.Hook([this] { ++exhausted; });
    radio.OnBump.Hook([this] { ++bump; });
    radio.OnForceSignUp.Hook([this] { ++signup; });
    radio.OnMissingAccountID.Hook([this] { ++missing; });
  }
  int Total() const { return reauth + skipping + exhausted + bump + signup + missing; }
};

TEST_F(RadioTest, EachStatusRaisesItsEvent) {
  struct Row {
    const char* label;
    int status;  // 0: the service refuses the connection
    int EventCounts::*event;
    const char* thrown;
  };
  const Row rows[] = {
      {"403", 403, &EventCounts::skipping, "403: illegal skipping response."},
      {"404", 404, &EventCounts::exhausted, "404: station exhausted."},
      {"444", 444, &EventCounts::bump, "444: bounce user."},
      {"445", 445, &EventCounts::signup, "445: force signup response."},
      {"500", 500, nullptr, "error(500): Request for next radio track failed."},
      {"304", 304, nullptr, "error(304): Request for next radio track failed."},
      {"refused", 0, nullptr, "call to get_responseXML() failed."},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EventCounts counts;
    radio.OnReauthNeeded.Clear();
    radio.OnIllegalSkipping.Clear();
    radio.OnStationExhausted.Clear();
    radio.OnBump.Clear();
    radio.OnForceSignUp.Clear();
    radio.OnMissingAccountID.Clear();
    counts.HookAll(radio);
    app_.Clear();
    if (row.status == 0) {
      HttpReply refused;
      refused.closeWithoutReply = true;
      fake_.Queue(FakeRadioService::kNext, refused);
    } else {
      fake_.QueueStatus(FakeRadioService::kNext, row.status);
    }
    TrackAttributeMap map;
    std::string thrown = Thrown([&] { radio.NextTrack(map, false, false, 0, 0); });
    EXPECT_NE(thrown.find(row.thrown), std::string::npos) << thrown;
    EXPECT_EQ(counts.Total(), row.event ? 1 : 0);
    if (row.event) {
      EXPECT_EQ(counts.*(row.event), 1);
    }
    EXPECT_EQ(app_.CountDiag(L"radio status code: " + std::to_wstring(row.status)), 1u);
    std::wstring code =
        L"<event name=\"NextTrack\"><attribute name=\"code\" value=\"" + std::to_wstring(row.status) + L"\"/></event>";
    auto qos = app_.Qos();
    EXPECT_NE(std::find(qos.begin(), qos.end(), code), qos.end());
    if (row.status == 0) {
      EXPECT_EQ(app_.CountDiag(L"com exception thrown."), 1u);
    }
  }
}

TEST_F(RadioTest, RefusedServiceAddress) {
  // A port that nobody listens on: the service's own address, not a queued close.
  HttpServer closed;
  closed.Start();
  std::string host = "127.0.0.1:" + std::to_string(closed.Port());
  closed.Stop();
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"DOMAIN", W(host).c_str());
  radio_.reset();
  CRadio& fresh = Radio();
  fresh.SetAccountID(L"1234");
  app_.Clear();
  TrackAttributeMap map;
  EXPECT_NE(Thrown([&] { fresh.NextTrack(map, false, false, 0, 0); }).find("call to get_responseXML() failed."),
            std::string::npos);
  TrackAttributeMap peek;
  EXPECT_NO_THROW(fresh.PeekTrack(peek));
  EXPECT_EQ(app_.CountDiag(L"Call to PeekTrack() failed: "), 1u);
  EXPECT_NO_THROW(fresh.PingTrack());
}

// A service that never answers holds a call on the user interface's thread only until the
// call's deadline (a setting), after which it fails as a failed connection does and the client
// is free again. The same late reply on another thread is waited for: the deadline is the GUI
// thread's alone. The platform's own limits are set far beyond the test's watchdog, which lets
// the held replies go if a call outlives it.
TEST_F(RadioTest, ACallOnTheGuiThreadEndsAtItsDeadlineAsANetworkFailure) {
  LumetraNetSetTimeouts(600000, 600000);
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetInt(L"settings.radio.guicallmsecs", 300);
  CRadio& radio = SignedIn();
  struct Row {
    const char* label;
    const char* path;
    std::function<void()> call;
    std::string thrown;  // as when nothing answers at the service's address
  };
  const Row rows[] = {
      {"a next track", FakeRadioService::kNext,
       [&] {
         TrackAttributeMap map;
         radio.NextTrack(map, false, false, 0, 0);
       },
       "call to get_responseXML() failed."},
      {"a sign-in", FakeRadioService::kLogin, [&] { radio.Login(L"alice", L"s3cret!"); }, "_com_error: 0x80072ee2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HttpReply held = HttpReply::Xml(fake_.TrackReply(1, "http://x/1.mp3"));
    held.held = true;
    fake_.Queue(row.path, held);
    app_.Clear();
    std::mutex lock;
    std::condition_variable ended;
    bool done = false, released = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> hold(lock);
      if (ended.wait_for(hold, std::chrono::seconds(120), [&] { return done; })) return;
      released = true;
      fake_.Server().ReleaseHeld();
    });
    lumetra::thread::SetGuiThread(GetCurrentThreadId());
    std::string thrown = Thrown(row.call);
    lumetra::thread::SetGuiThread(0);
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    ended.notify_all();
    watchdog.join();
    EXPECT_FALSE(released) << "the call waited for the service";
    EXPECT_NE(thrown.find(row.thrown), std::string::npos) << thrown;
    if (row.path == FakeRadioService::kNext) {
      EXPECT_EQ(app_.CountDiag(L"com exception thrown."), 1u);
    }
    fake_.Server().ReleaseHeld();
  }

  // the client is free again, and off the GUI thread a reply later than the deadline is read
  HttpReply late = HttpReply::Xml(fake_.TrackReply(2, "http://x/2.mp3"));
  late.delayMs = 1500;
  fake_.Queue(FakeRadioService::kNext, late);
  std::string thrown = "not run";
  TrackAttributeMap map;
  std::thread background([&] {
    CoInitialize(nullptr);
    thrown = Thrown([&] { radio.NextTrack(map, false, false, 0, 0); });
    CoUninitialize();
  });
  background.join();
  EXPECT_EQ(thrown, "");
  EXPECT_EQ(map[L"tid"], L"102");
  LumetraNetSetTimeouts(0, 0);
}

TEST_F(RadioTest, FailReplyKeepsTheServiceMessage) {
  CRadio& radio = SignedIn();
  int skipping = 0;
  radio.OnIllegalSkipping.Hook([&] { ++skipping; });
  fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(FakeRadioService::FailReply("403: too many skips")));
  TrackAttributeMap map;
  EXPECT_NE(Thrown([&] { radio.NextTrack(map, true, false, 0, 0); }).find("403: too many skips"), std::string::npos);
  EXPECT_EQ(skipping, 1);
  auto qos = app_.Qos();
  EXPECT_EQ(qos.back(),
            L"<event name=\"NextTrack\"><attribute name=\"message\" value=\"403: too many skips\"/></event>");
}

TEST_F(RadioTest, StatusWhileSignedOutAsksForTheAccount) {
  CRadio& radio = Radio();
  EventCounts counts;
  counts.HookAll(radio);
  fake_.QueueStatus(FakeRadioService::kNext, 404);
  TrackAttributeMap map;
  EXPECT_NE(Thrown([&] { radio.NextTrack(map, false, false, 0, 0); }).find("Missing Account ID"), std::string::npos);
  EXPECT_EQ(counts.missing, 1);
  EXPECT_EQ(counts.exhausted, 0);
}

TEST_F(RadioTest, CheckResponseTable) {
  struct Row {
    const char* label;
    const wchar_t* reply;
    const wchar_t* event;  // nullptr: good
  };
  const Row rows[] = {
      {"ok in capitals", L"<Response code=\"200\" status=\"OK\"/>", nullptr},
      {"fail", L"<Response code=\"200\" status=\"fail\"/>",
       L"<event name=\"SaveTrack\"><attribute name=\"code\" value=\"200\"/><attribute name=\"message\" "
       L"value=\"fail\"/></event>"},
      {"no Response", L"<Other/>",
       L"<event name=\"SaveTrack\"><attribute name=\"code\" value=\"-1\"/><attribute name=\"message\" value=\"bad "
       L"response.\"/></event>"},
      {"not XML", L"<<<",
       L"<event name=\"SaveTrack\"><attribute name=\"code\" value=\"-1\"/><attribute name=\"message\" value=\"bad "
       L"response.\"/></event>"},
  };
  CRadio& radio = Radio();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    app_.Clear();
    EXPECT_NO_THROW(radio.CheckResponse(row.reply, L"SaveTrack"));
    auto qos = app_.Qos();
    if (!row.event) {
      EXPECT_TRUE(qos.empty());
    } else {
      ASSERT_EQ(qos.size(), 1u);
      EXPECT_EQ(qos[0], row.event);
    }
  }
}

TEST_F(RadioTest, HandlersHookedLastRunFirst) {
  CRadio& radio = Radio();
  std::vector<int> order;
  radio.OnSetStation.Hook([&](const std::wstring&, const std::wstring&) { order.push_back(1); });
  auto second = radio.OnSetStation.Hook([&](const std::wstring& name, const std::wstring& id) {
    EXPECT_EQ(name, L"Jazz");
    EXPECT_EQ(id, L"s9");
    order.push_back(2);
  });
  radio.SetStation(L"s9", L"Jazz");
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  radio.OnSetStation.Unhook(second);
  radio.SetStation(L"s9", L"Jazz");
  EXPECT_EQ(order, (std::vector<int>{2, 1, 1}));
}

// Malformed and hostile next-track replies: each ends in its own defined failure, an exception
// of the client's own (or is read as far as it goes), never in a crash, a hang or a track the
// service refused.
TEST_F(RadioTest, MalformedNextTrackReplies) {
  std::string deep = FakeRadioService::Declaration();
  for (int i = 0; i < 20000; ++i) deep += "<a>";
  std::string huge(2 * 1024 * 1024, 'x');
  const std::string d = FakeRadioService::Declaration();
  // A whole track under a refusal: the reply must not be played.
  auto refusedTrack = [&](const std::string& msg) {
    std::string reply = fake_.TrackReply(9, "http://h/refused.mp3");
    const std::string ok = "status=\"ok\" msg=\"\"";
    reply.replace(reply.find(ok), ok.size(), "status=\"fail\" msg=\"" + msg + "\"");
    return reply;
  };
  // a node the reading needs is missing: failed as the service's other failures are
  const std::string kNoElement = "CException: the service's reply held no next track.";
  struct Row {
    const char* label;
    HttpReply reply;
    std::string thrown;  // "" : read as a track
  };
  HttpReply truncated = HttpReply::Xml(fake_.TrackReply(1, "http://h/x.mp3"));
  truncated.truncateAfter = truncated.body.size() / 2;
  const Row rows[] = {
      {"not XML", HttpReply::Text(200, "this is not xml"), kNoElement},
      {"not XML as text/xml", HttpReply::Xml("<Response status=\"ok\"><NextTrack>"), kNoElement},
      {"truncated", truncated, "CException: call to get_responseXML() failed."},
      {"empty body", HttpReply::Xml(""), kNoElement},
      {"Response without children", HttpReply::Xml(d + "<Response status=\"ok\"/>"), kNoElement},
      {"no NextTrack", HttpReply::Xml(d + "<Response status=\"ok\"><Other/></Response>"), kNoElement},
      {"no Next", HttpReply::Xml(d + "<Response status=\"ok\"><NextTrack><OnDeck/></NextTrack></Response>"),
       kNoElement},
      {"empty Next", HttpReply::Xml(d + "<Response status=\"ok\"><NextTrack><Next/></NextTrack></Response>"),
       kNoElement},
      {"fail without a code", HttpReply::Xml(FakeRadioService::FailReply("no code here")), "CException: no code here"},
      {"fail, unknown code, with a track", HttpReply::Xml(refusedTrack("500: try later")),
       "CException: 500: try later"},
      {"fail, no message, with a track", HttpReply::Xml(refusedTrack("")),
       "CException: Request for next radio track failed."},
      {"deep nesting", HttpReply::Xml(deep), kNoElement},
      {"wrong types",
       HttpReply::Xml(d + "<Response status=\"ok\"><NextTrack skips=\"many\"><Next><Track tid=\"x\" "
                          "fid=\"\" albumid=\"abc\"><URL>http://h/a.mp3</URL></Track></Next>"
                          "</NextTrack></Response>"),
       ""},
      {"huge attribute",
       HttpReply::Xml(d + "<Response status=\"ok\"><NextTrack><Next><Track tid=\"1\" title=\"" + huge +
                      "\"><URL>http://h/a.mp3</URL></Track></Next></NextTrack></Response>"),
       ""},
      {"no declaration", HttpReply::Xml(fake_.TrackReply(3, "http://h/c.mp3", "song", false)), ""},
      {"XML sent as text/plain", HttpReply::Text(200, fake_.TrackReply(4, "http://h/d.mp3"), "text/plain"), ""},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fake_.Queue(FakeRadioService::kNext, row.reply);
    TrackAttributeMap map;
    EXPECT_EQ(Thrown([&] { radio.NextTrack(map, false, false, 0, 0); }), row.thrown);
    if (row.thrown.empty()) {
      EXPECT_FALSE(map[L"lumetra.radio.attribute.url"].empty());
    } else {
      EXPECT_EQ(map.count(L"lumetra.radio.attribute.url"), 0u) << "no address of a failed reply";
    }
  }
  // The client still works after all of them.
  TrackAttributeMap map;
  EXPECT_EQ(Thrown([&] { radio.NextTrack(map, false, false, 0, 0); }), "");
  EXPECT_FALSE(map[L"tid"].empty());
}

// A peek answered "fail" with a code the status handling does not know reads no track and
// starts no cover download; the DIAG line carries the service's message.
TEST_F(RadioTest, RefusedPeekReadsNoTrack) {
  CRadio& radio = SignedIn();
  struct Row {
    const char* label;
    std::string reply;
    const wchar_t* diag;
  };
  const std::string track = "<NextTrack><Next><Track tid=\"77\" albumid=\"4242\"/></Next></NextTrack>";
  const Row rows[] = {
      {"no code", FakeRadioService::Declaration() + "<Response status=\"fail\" msg=\"busy\">" + track + "</Response>",
       L"Call to PeekTrack() failed: busy"},
      {"code 500",
       FakeRadioService::Declaration() + "<Response status=\"fail\" msg=\"later\" code=\"500\">" + track +
           "</Response>",
       L"Call to PeekTrack() failed: later"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    app_.Clear();
    fake_.Queue(FakeRadioService::kPeek, HttpReply::Xml(row.reply));
    TrackAttributeMap map;
    EXPECT_NO_THROW(radio.PeekTrack(map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(app_.CountDiag(row.diag), 1u);
  }
  EXPECT_EQ(fake_.Requests(FakeRadioService::kCovers).size(), 0u);
}

}  // namespace
}  // namespace lumetra::testing::radio
