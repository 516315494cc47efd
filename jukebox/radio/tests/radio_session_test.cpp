// Station sessions and sign-in of the radio client against the fake service: what each request
// carries, as the fake received it, and what the client makes of the replies.
#include "testing/RadioFixture.h"

#include "jukebox/radio/RadioRequest.h"

#include <filesystem>
#include <functional>

namespace lumetra::testing::radio {
namespace {

TEST_F(RadioTest, LoginReadsAccountLevelAndToken) {
  fake_.SetAccount("1234", 2);
  CRadio& radio = Radio();
  radio.Login(L"alice", L"s3cret!");
  EXPECT_EQ(radio.GetAccountID(), L"1234");
  EXPECT_EQ(radio.GetUserLevel(), 2);
  EXPECT_EQ(radio.GetWSToken(), L"tok-1");
  EXPECT_EQ(radio.ExpandUrl(L"%ACCOUNTID%/%USERLEVEL%"), L"1234/2");
  EXPECT_EQ(radio.FindCookie("L").value, "t#2#x#y");

  auto logins = fake_.Requests(FakeRadioService::kLogin);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Arg("un"), "alice");
  EXPECT_EQ(logins[0].Arg("pw"), "s3cret!");
  EXPECT_EQ(logins[0].Arg("al"), "0");
  EXPECT_FALSE(logins[0].raw.HasHeader("qorv-authorization"));
  // Neither the password nor the token reaches a log line.
  EXPECT_FALSE(app_.AnyLogContains(L"s3cret!"));
  EXPECT_FALSE(app_.AnyLogContains(L"tok-1"));
}

TEST_F(RadioTest, LoginFailureAndMissingCookie) {
  fake_.QueueStatus(FakeRadioService::kLogin, 403);
  try {
    Radio().Login(L"alice", L"wrong");
    FAIL() << "a 403 sign-in must throw";
  } catch (const CHttpStatusException& e) {
    EXPECT_EQ(e.GetStatus(), 403);
  }
  EXPECT_EQ(Radio().GetAccountID(), L"");
  EXPECT_EQ(fake_.Requests(FakeRadioService::kToken).size(), 0u);

  fake_.Queue(FakeRadioService::kLogin, HttpReply::Text(200, "ok").Header("Set-Cookie", "A=MTIzNA==; path=/"));
  try {
    Radio().Login(L"alice", L"pw");
    FAIL() << "a sign-in without cookie L must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorString().find(L"unable to find cookie.L") != std::wstring::npos ||
                  e.GetDisplayString().find(L"unable to find cookie.L") != std::wstring::npos,
              true);
  }
  EXPECT_EQ(Radio().GetAccountID(), L"1234");
}

TEST_F(RadioTest, LoginRefusesPlainHttpToARemoteHost) {
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"DOMAIN", L"radio.example.invalid");
  EXPECT_THROW(Radio().Login(L"alice", L"pw"), lumetra::err::CException);
  EXPECT_EQ(fake_.Server().RequestCount(), 1u);  // the bandwidth test only
}

// A session of 20 tracks: next (finished, skipped, unplayable), peek, ping, then stop.
TEST_F(RadioTest, SessionOfTwentyTracks) {
  CRadio& radio = SignedIn();
  struct Step {
    bool skip;
    bool unplayable;
    int elapsedMs;
    int lengthMs;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 20; ++i) steps.push_back({i % 5 == 3, i % 7 == 6, 1999 + i * 1000, i == 4 ? -1 : 200000});

  std::vector<TrackAttributeMap> maps;
  for (int i = 0; i < 20; ++i) {
    TrackAttributeMap map;
    radio.NextTrack(map, steps[i].skip, steps[i].unplayable, steps[i].elapsedMs, steps[i].lengthMs);
    maps.push_back(map);
    if (i % 4 == 0) {
      TrackAttributeMap peek;
      radio.PeekTrack(peek);
      EXPECT_EQ(peek[L"tid"], L"77");
      radio.PingTrack();
    }
  }
  radio.Stop(L"ChangeStation", 61000, 200000);

  auto nexts = fake_.Requests(FakeRadioService::kNext);
  ASSERT_EQ(nexts.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("track " + std::to_string(i + 1));
    const FakeRadioRequest& r = nexts[i];
    EXPECT_EQ(r.Arg("aid"), "1234");
    EXPECT_EQ(r.Arg("sid"), "st1");
    EXPECT_EQ(r.Arg("ul"), "2");
    EXPECT_EQ(r.Arg("format"), "MP3_128");
    EXPECT_EQ(r.Arg("fid"), i == 0 ? "-1" : std::to_string(500 + i));
    EXPECT_EQ(r.Arg("last"), i == 0 ? "-1" : std::to_string(100 + i));
    std::string end = steps[i].unplayable ? "track_unplayable" : steps[i].skip ? "skip" : i == 0 ? "start" : "end";
    EXPECT_EQ(r.Arg("end"), end);
    if (steps[i].lengthMs < 0) {
      EXPECT_EQ(r.Arg("len"), "-1");
      EXPECT_EQ(r.Arg("elapsed"), "-1");
    } else {
      EXPECT_EQ(r.Arg("len"), "200");
      EXPECT_EQ(r.Arg("elapsed"), std::to_string((1999 + i * 1000) / 1000));
    }
    EXPECT_EQ(r.raw.Header("qorv-authorization"), "tok-1");
    EXPECT_EQ(r.raw.Header("User-Agent"), "jukebox_en_2.1.2370_lumetra");

    const TrackAttributeMap& map = maps[i];
    EXPECT_EQ(map.at(L"tid"), std::to_wstring(101 + i));
    EXPECT_EQ(map.at(L"fid"), std::to_wstring(501 + i));
    EXPECT_EQ(map.at(L"lumetra.radio.attribute.url"),
              W(fake_.Url("/media/" + std::to_string(i + 1) + ".mp3?format=MP3_128")));
    EXPECT_EQ(map.at(L"lumetra.radio.attribute.arturl"),
              L"http://" + W(fake_.Host()) + L"/covers/700/" + std::to_wstring(901 + i));
    EXPECT_EQ(map.at(L"skips"), std::to_wstring((i + 1) % 6));
    EXPECT_EQ(map.at(L"lumetra.radio.attribute.action"), L"act" + std::to_wstring(i + 1));
    EXPECT_EQ(map.at(L"pause"), L"true");
    EXPECT_EQ(map.at(L"seek"), L"false");
    const std::wstring& xml = map.at(L"lumetra.radio.attribute.trackxml");
    EXPECT_EQ(xml.find_first_of(L"\r\n"), std::wstring::npos);
    EXPECT_NE(xml.find(L"<NextTrack"), std::wstring::npos);
  }

  TrackAttributeMap onDeck;
  radio.GetOnDeckAttributes(onDeck);
  EXPECT_EQ(onDeck[L"tid"], L"121");
  EXPECT_EQ(onDeck[L"lumetra.radio.attribute.url"], W(fake_.Url("/media/21.mp3")));

  auto peeks = fake_.Requests(FakeRadioService::kPeek);
  ASSERT_EQ(peeks.size(), 5u);
  EXPECT_EQ(peeks[0].Arg("aid"), "1234");
  EXPECT_EQ(peeks[0].Arg("sid"), "st1");
  EXPECT_EQ(peeks[0].Arg("format"), "MP3_128");
  EXPECT_EQ(fake_.Requests(FakeRadioService::kHello).size(), 5u);

  auto stops = fake_.Requests(FakeRadioService::kStop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Arg("end"), "ChangeStation");
  EXPECT_EQ(stops[0].Arg("fid"), "520");
  EXPECT_EQ(stops[0].Arg("last"), "120");
  EXPECT_EQ(stops[0].Arg("len"), "200");
  EXPECT_EQ(stops[0].Arg("elapsed"), "61");

  // After a stop the next request starts afresh.
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  auto after = fake_.Requests(FakeRadioService::kNext).back();
  EXPECT_EQ(after.Arg("end"), "start");
  EXPECT_EQ(after.Arg("fid"), "-1");
  EXPECT_EQ(app_.Qos().size(), 1u);  // the Bandwidth event only

  // Each peek started the cover download of its album.
  radio_.reset();  // waits for the last download
  auto covers = fake_.Requests(FakeRadioService::kCovers);
  ASSERT_FALSE(covers.empty());
  EXPECT_EQ(covers.back().raw.target, "/covers/700/4242");
}

TEST_F(RadioTest, StopAddressesAndStopTrack) {
  CRadio& radio = SignedIn();
  EXPECT_NE(radio.GetStopUrl(L"x", 5000, -1).find(L"&len=0&elapsed=5"), std::wstring::npos);
  EXPECT_NE(radio.GetStopTrackUrl(1999, 200000).find(L"aid=1234&&fid=-1"), std::wstring::npos);

  fake_.QueueStatus(FakeRadioService::kStop, 405);
  EXPECT_NO_THROW(radio.StopTrack(1000, 2000));
  auto stops = fake_.Requests(FakeRadioService::kStop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Arg("end"), "SavedRadioTrack");
  EXPECT_FALSE(stops[0].HasArg("sid"));

  fake_.QueueStatus(FakeRadioService::kStop, 500);
  EXPECT_THROW(radio.Stop(L"ChangeStation", 0, 0), lumetra::err::CException);
}

TEST_F(RadioTest, UnauthorizedRenewsTheTokenOnceAndResends) {
  CRadio& radio = SignedIn();
  std::vector<std::wstring> newTokens;
  radio.OnNewWSToken.Hook([&](const std::wstring& t) { newTokens.push_back(t); });
  fake_.QueueStatus(FakeRadioService::kNext, 401);
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  auto nexts = fake_.Requests(FakeRadioService::kNext);
  ASSERT_EQ(nexts.size(), 2u);
  EXPECT_EQ(nexts[0].raw.Header("qorv-authorization"), "tok-1");
  EXPECT_EQ(nexts[1].raw.Header("qorv-authorization"), "tok-2");
  EXPECT_EQ(fake_.Requests(FakeRadioService::kToken).size(), 2u);  // sign-in and one renewal
  EXPECT_EQ(newTokens, std::vector<std::wstring>{L"tok-2"});
  EXPECT_EQ(app_.Qos().size(), 1u);  // no "code" event: the resend succeeded
  EXPECT_FALSE(map[L"tid"].empty());
}

TEST_F(RadioTest, SecondUnauthorizedRaisesReauthentication) {
  CRadio& radio = SignedIn();
  int reauth = 0;
  radio.OnReauthNeeded.Hook([&] { ++reauth; });
  fake_.QueueStatus(FakeRadioService::kNext, 401);
  fake_.QueueStatus(FakeRadioService::kNext, 401);
  TrackAttributeMap map;
  try {
    radio.NextTrack(map, false, false, 0, 0);
    FAIL() << "a second 401 must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeInt(), 401);
  }
  EXPECT_EQ(reauth, 1);
  EXPECT_EQ(fake_.Requests(FakeRadioService::kNext).size(), 2u);
  EXPECT_EQ(fake_.Requests(FakeRadioService::kToken).size(), 2u);
  auto qos = app_.Qos();
  ASSERT_EQ(qos.size(), 2u);
  EXPECT_EQ(qos[1], L"<event name=\"NextTrack\"><attribute name=\"code\" value=\"401\"/></event>");

  // The skip right after the 401 is not reported, and the stop is held back once.
  radio.Stop(L"ChangeStation", 0, 0);
  EXPECT_EQ(fake_.Requests(FakeRadioService::kStop).size(), 0u);
  radio.NextTrack(map, true, false, 0, 0);
  EXPECT_EQ(fake_.Requests(FakeRadioService::kNext).back().Arg("end"), "end");
}

TEST_F(RadioTest, AResendLostOnTheNetworkIsNoSecondUnauthorized) {
  CRadio& radio = SignedIn();
  int reauth = 0;
  radio.OnReauthNeeded.Hook([&] { ++reauth; });
  fake_.QueueStatus(FakeRadioService::kNext, 401);
  HttpReply lost;
  lost.closeWithoutReply = true;
  fake_.Queue(FakeRadioService::kNext, lost);
  TrackAttributeMap map;
  try {
    radio.NextTrack(map, false, false, 0, 0);
    FAIL() << "a lost resend must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_NE(e.GetErrorCodeInt(), 401);
  } catch (const _com_error&) {
    // the network failure itself
  }
  EXPECT_EQ(reauth, 0) << "only the service's second 401 asks the user to sign in again";
}

// A token reply sent as plain text is still read, and its text never reaches the debugger.
TEST_F(RadioTest, TheTokenReplyStaysOutOfTheDebuggerOutput) {
  CRadio& radio = SignedIn();
  LumetraDebugOutputTakeRecords();
  fake_.Queue(FakeRadioService::kToken,
              HttpReply::Text(200, "<Auth><WSToken>plain-secret-77</WSToken></Auth>", "text/plain"));
  EXPECT_EQ(radio.RefreshWSToken(), L"plain-secret-77");
  fake_.QueueStatus(FakeRadioService::kNext, 401);  // the renewal of a request
  fake_.Queue(FakeRadioService::kToken,
              HttpReply::Text(200, "<Auth><WSToken>plain-secret-78</WSToken></Auth>", "text/plain"));
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  EXPECT_EQ(radio.GetWSToken(), L"plain-secret-78");
  auto output = LumetraDebugOutputTakeRecords();
  EXPECT_FALSE(output.empty());
  for (const auto& line : output) EXPECT_EQ(line.text.find(L"plain-secret-7"), std::wstring::npos) << N(line.text);
  EXPECT_FALSE(app_.AnyLogContains(L"plain-secret-7"));
}

// With verbose logs the session's replies are kept beside the logs, masked as the logs are;
// without them nothing is written, and never to the folder the program was started in.
TEST_F(RadioTest, ReplyDumpsAreMaskedAndKeptBesideTheLogs) {
  CRadio& radio = SignedIn();
  const std::string logs = sandbox_.Path("logging");
  std::filesystem::create_directories(logs);
  const std::string started = sandbox_.Path("started-here");
  std::filesystem::create_directories(started);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(started);
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{before};
  app_.SetLogFolder(W(logs));
  fake_.SetTrackAddress(1, "http://" + fake_.Host() + "/media/1.mp3?ws=tok-1&x=1");
  fake_.SetTrackAddress(2, "http://" + fake_.Host() + "/media/2.mp3?ws=tok-1&x=2");

  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  EXPECT_FALSE(std::filesystem::exists(logs + "/NextTrack.xml")) << "written without verbose logs";

  app_.SetVerbose(true);
  radio.NextTrack(map, false, false, 0, 0);
  const std::string dump = ReadFile(logs + "/NextTrack.xml");
  EXPECT_NE(dump.find("2.mp3"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("tok-1"), std::string::npos) << "the session token reached the dump: " << dump;
  EXPECT_TRUE(std::filesystem::is_empty(started)) << "a dump landed where the program was started";
}

TEST_F(RadioTest, TokenRequestIsNeverRenewed) {
  CRadio& radio = SignedIn();
  fake_.QueueStatus(FakeRadioService::kToken, 401);
  EXPECT_THROW(radio.RefreshWSToken(), lumetra::err::CException);
  EXPECT_EQ(fake_.Requests(FakeRadioService::kToken).size(), 2u);
}

// Whatever the service answers, the client asks it at most kRequestsPerMinute times in any
// minute of the tick clock: a caller that asks on and on (a station whose tracks fail at once)
// is refused unsent past that, and the turns come back as the minute moves on. The clock stands
// still while a row asks, so every request of a row falls in one minute.
TEST_F(RadioTest, WhateverTheServiceAnswersItIsAskedAtMostOnceASecondOverAMinute) {
  struct Row {
    const char* label;
    std::function<HttpReply(FakeRadioService&)> reply;  // null: the service's own track replies
  };
  const Row rows[] = {
      {"empty 200", [](FakeRadioService&) { return HttpReply::Text(200, "", "text/xml"); }},
      {"HTML body",
       [](FakeRadioService&) {
         return HttpReply::Text(200, "<html><body>Down for maintenance</body></html>", "text/html");
       }},
      {"404", [](FakeRadioService&) { return HttpReply::Text(404, "not here"); }},
      {"500", [](FakeRadioService&) { return HttpReply::Text(500, "oops"); }},
      {"time-out",
       [](FakeRadioService&) {
         HttpReply late = HttpReply::Text(200, "");
         late.delayMs = 200;  // past the time-out, then the server's thread is free again
         return late;
       }},
      {"zero-length track",
       [](FakeRadioService& s) { return HttpReply::Xml(s.TrackReply(1, s.Url("/media/empty.mp3"))); }},
      {"a track that plays", nullptr},
  };
  constexpr int kAsks = 150;
  LumetraTimerClockFreeze(TRUE);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    radio_.reset();
    FakeRadioService service;
    PointRadioAddressesAt(service.Host());
    // the time-out row's replies come past the time-out
    LumetraNetSetTimeouts(0, std::string(row.label) == "time-out" ? 20 : 0);
    if (row.reply)
      for (int i = 0; i < kAsks * 2; ++i) service.Queue(FakeRadioService::kNext, row.reply(service));
    CRadio& radio = SignedIn();
    int refused = 0, answered = 0;
    auto ask = [&] {
      TrackAttributeMap map;
      try {
        radio.NextTrack(map, false, false, 0, 0);
        ++answered;
      } catch (const lumetra::err::CException& e) {
        if (e.GetErrorCodeInt() == CRadio::kRefusedTooOften) ++refused;
      } catch (...) {}
    };
    for (int i = 0; i < kAsks; ++i) ask();
    EXPECT_LE(service.Requests().size(), static_cast<size_t>(CRadio::kRequestsPerMinute)) << "in one minute";
    EXPECT_GE(refused, kAsks - CRadio::kRequestsPerMinute) << "refused unsent";
    if (!row.reply) {
      EXPECT_GE(answered, CRadio::kRequestsPerMinute / 2) << "a working service is still used";
    }

    // the first minute's turns stay taken until a minute after they were: none at 59.999 s
    LumetraTimerClockAdvance(CRadio::kRequestsPerMinute * 1000 - 1);
    const size_t heard = service.Requests().size();
    ask();
    EXPECT_EQ(service.Requests().size(), heard);
    // and a minute on the turns come back, as many again
    LumetraTimerClockAdvance(1);
    for (int i = 0; i < kAsks; ++i) ask();
    EXPECT_GT(service.Requests().size(), heard);
    EXPECT_LE(service.Requests().size() - heard, static_cast<size_t>(CRadio::kRequestsPerMinute));
    radio_.reset();
  }
  LumetraTimerClockFreeze(FALSE);
  LumetraNetSetTimeouts(0, 0);
}

// After the sign-out the station session sends nothing: the next track is refused as the
// service refuses a missing account, the peek and ping are skipped, the stops end unreported.
TEST_F(RadioTest, AfterTheSignOutTheSessionAsksTheServiceNothing) {
  CRadio& radio = SignedIn();
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  int missing = 0;
  radio.OnMissingAccountID.Hook([&] { ++missing; });
  radio.Logout();
  const size_t heard = fake_.Requests().size();
  EXPECT_NE(Thrown([&] { radio.NextTrack(map, false, false, 0, 0); }).find("Missing Account ID"), std::string::npos);
  EXPECT_NE(Thrown([&] { radio.NextTrack(map, true, true, 1000, 2000); }).find("Missing Account ID"),
            std::string::npos);
  TrackAttributeMap peek;
  EXPECT_EQ(Thrown([&] { radio.PeekTrack(peek); }), "");
  EXPECT_EQ(Thrown([&] { radio.PingTrack(); }), "");
  EXPECT_EQ(Thrown([&] { radio.StopTrack(1000, 2000); }), "");
  EXPECT_EQ(Thrown([&] { radio.Stop(L"Logout", 1000, 2000); }), "");
  EXPECT_EQ(fake_.Requests().size(), heard) << "a request went out after the sign-out";
  EXPECT_EQ(missing, 4) << "each of the session's asks tells the account is missing";
}

}  // namespace
}  // namespace lumetra::testing::radio
