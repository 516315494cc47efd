// What the radio client puts into addresses and whom it tells its token: user text stays inside
// its parameter, the token goes to the service only; spots, takeovers and on-deck items.
#include "testing/DebugOutput.h"
#include "testing/RadioFixture.h"

#include <list>
#include <set>

namespace lumetra::testing::radio {
namespace {

TEST_F(RadioTest, PlaceholderValuesCannotChangeTheRequest) {
  struct Row {
    const char* label;
    const wchar_t* value;
  };
  // Each value holds characters that mean something in an address: an ampersand starts a new
  // parameter, a hash sign ends the query, a percent sign starts an escape, and a plus can be read
  // as a blank. The last row needs UTF-8 before the escaping.
  const Row rows[] = {
      {"ampersand and parameter", L"st1&sid=evil&format=x"},
      {"path and query", L"../../admin?x=1#frag"},
      {"percent and blanks", L"100% jazz + blues"},
      {"non-ASCII", L"Caf\u00e9 \u266b"},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    radio.SetStation(row.value, L"name");
    TrackAttributeMap map;
    radio.NextTrack(map, false, false, 0, 0);
    // Requests without a path returns those to all endpoints, so back() is the next-track request
    // just made.
    FakeRadioRequest r = fake_.Requests().back();
    EXPECT_EQ(r.raw.path, FakeRadioService::kNext);
    // Put in raw, the first row's value would make sid and format appear twice. A count of 1
    // together with the equal decoded value below shows that the text was escaped and arrived
    // complete.
    EXPECT_EQ(r.ArgCount("sid"), 1u);
    EXPECT_EQ(r.ArgCount("format"), 1u);
    EXPECT_EQ(W(r.Arg("sid")), row.value);
    EXPECT_EQ(r.Arg("format"), "MP3_128");
  }
}

TEST_F(RadioTest, SignInCredentialsStayInTheirParameters) {
  // The user name contains what looks like a second al parameter. The request must still have one
  // al with the value 0, and the whole name must arrive in un.
  Radio().Login(L"x&al=1", L"p&w d%#?");
  auto logins = fake_.Requests(FakeRadioService::kLogin);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Arg("un"), "x&al=1");
  EXPECT_EQ(logins[0].Arg("pw"), "p&w d%#?");
  EXPECT_EQ(logins[0].ArgCount("al"), 1u);
  EXPECT_EQ(logins[0].Arg("al"), "0");
  EXPECT_FALSE(app_.AnyLogContains(L"p&w d%#?"));
  // Requests to the service carry the request password, never the user's own.
  auto tokens = fake_.Requests(FakeRadioService::kToken);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].BasicCredentials(), "x&al=1:vexkomtu");
  // The user's password goes to the sign-in alone (its query and its own credentials).
  EXPECT_EQ(logins[0].BasicCredentials(), "x&al=1:p&w d%#?");
  // Goes through every request made during the sign-in apart from the login itself, so a request
  // added to the sequence later is covered without a change here.
  for (const FakeRadioRequest& r : fake_.Requests()) {
    if (r.raw.path == FakeRadioService::kLogin) continue;
    EXPECT_EQ(r.BasicCredentials().find("p&w d%#?"), std::string::npos) << r.raw.target;
  }
}

TEST_F(RadioTest, SpotOutsideTheServiceGetsNoTokenOrCredentials) {
  CRadio& radio = SignedIn();
  const std::string spot = "http://" + fake_.ForeignHost() + FakeRadioService::kSpot + "?type=ad";
  // The next-track reply names the spot's address as its item, and the client then fetches that
  // address to learn what to play. Here the address is on the foreign host, while the next-track
  // request itself goes to the service.
  fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(1, spot, "spot")));
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  // Exactly one fetch must have happened; without it, the checks for missing headers would have no
  // request to look at.
  auto spots = fake_.Requests(FakeRadioService::kSpot);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_FALSE(spots[0].raw.HasHeader("qorv-authorization"));
  EXPECT_FALSE(spots[0].raw.HasHeader("Authorization"));
  // These values come from what the spot address answered, not from the next-track reply, so they
  // show that a foreign spot is still used although it gets no token.
  EXPECT_EQ(map[L"lumetra.radio.attribute.adtype"], L"ad");
  EXPECT_EQ(map[L"tid"], L"701");
  EXPECT_EQ(map[L"lumetra.radio.attribute.richmedia"], L"spotrich1");
  EXPECT_EQ(map[L"lumetra.radio.attribute.arturl"], L"img1");
  // The spot's ad address is on the service's host, so it carries the token; the log does not.
  EXPECT_EQ(map[L"lumetra.radio.attribute.url"],
            W(fake_.Url("/media/spot.mp3?format=MP3_128")) + L"&ws=" + radio.GetWSToken());
  EXPECT_FALSE(app_.AnyLogContains(radio.GetWSToken()));
  // File and track ids come from the spot's track.
  radio.NextTrack(map, false, false, 0, 0);
  // The next request reports the file id of the item played before it, which is how the id taken
  // from the spot becomes visible here.
  EXPECT_EQ(fake_.Requests(FakeRadioService::kNext).back().Arg("fid"), "801");
}

TEST_F(RadioTest, AStatusFromASpotHostOutsideTheServiceDrivesNoAccountEvents) {
  CRadio& radio = SignedIn();
  // One counter serves all the hooks, since the test asks only whether any account event was
  // raised, not which one.
  int events = 0;
  radio.OnBump.Hook([&] { ++events; });
  radio.OnReauthNeeded.Hook([&] { ++events; });
  radio.OnForceSignUp.Hook([&] { ++events; });
  radio.OnIllegalSkipping.Hook([&] { ++events; });
  const std::string spot = "http://" + fake_.ForeignHost() + FakeRadioService::kSpot + "?type=ad";
  // These are statuses that raise account events when the service sends them. 401 appears twice in
  // a row because on a service request the second 401 is the one that leads to the reauthorization
  // event.
  for (int status : {444, 401, 401, 445, 403}) {
    // The next-track request itself succeeds, and only the fetch of the spot gets the queued
    // status, so an event could come from the foreign answer alone.
    fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(1, spot, "spot")));
    fake_.QueueStatus(FakeRadioService::kSpot, status);
    TrackAttributeMap map;
    try {
      radio.NextTrack(map, false, false, 0, 0);
    } catch (...) {
      // the spot failed; that is all it may do
    }
  }
  EXPECT_EQ(events, 0);
  // The one token request is the one made at sign-in.
  EXPECT_EQ(fake_.Requests(FakeRadioService::kToken).size(), 1u) << "no token renewal for a foreign 401";
}

// A service request that a redirect takes to another host: what that host answers is no word
// of the service on the account (no event, no token renewal), only a failed call. The same
// status after a redirect within the service still speaks for it.
TEST_F(RadioTest, ARedirectsFinalHostDecidesWhetherAStatusSpeaksForTheAccount) {
  CRadio& radio = SignedIn();
  int events = 0;
  radio.OnBump.Hook([&] { ++events; });
  radio.OnReauthNeeded.Hook([&] { ++events; });
  radio.OnForceSignUp.Hook([&] { ++events; });
  radio.OnIllegalSkipping.Hook([&] { ++events; });
  radio.OnStationExhausted.Hook([&] { ++events; });
  struct Row {
    const char* label;
    int status;
    bool foreign;
    std::string thrown;
  };
  // From another host, each status ends in the same general error with its number and raises no
  // event. The last row is the counterpart: 444 after a redirect within the service has its own
  // message and raises one event.
  const Row rows[] = {
      {"444 elsewhere", 444, true, "error(444): Request for next radio track failed."},
      {"401 elsewhere", 401, true, "error(401): Request for next radio track failed."},
      {"403 elsewhere", 403, true, "error(403): Request for next radio track failed."},
      {"404 elsewhere", 404, true, "error(404): Request for next radio track failed."},
      {"445 elsewhere", 445, true, "error(445): Request for next radio track failed."},
      {"444 within the service", 444, false, "444: bounce user."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    events = 0;
    const std::string path = "/moved/" + std::to_string(row.status);
    // The address redirected to answers with the status both as HTTP status and in the body, so
    // neither place gives the client a reason to treat the reply as a success.
    fake_.Server().Route("GET", path, HttpReply::Xml(FakeRadioService::StatusReply(row.status, "fail"), row.status));
    const std::string to = "http://" + (row.foreign ? fake_.ForeignHost() : fake_.Host()) + path;
    fake_.Queue(FakeRadioService::kNext, HttpReply::Redirect(302, to));
    // Counted before the call, since the fake keeps its requests over all rows; an equal count
    // afterwards means that this row asked for no token.
    const size_t tokens = fake_.Requests(FakeRadioService::kToken).size();
    TrackAttributeMap map;
    // The expected text is a part of the exception's message, so the check searches for it and
    // does not compare the whole.
    EXPECT_NE(Thrown([&] { radio.NextTrack(map, false, false, 0, 0); }).find(row.thrown), std::string::npos);
    EXPECT_EQ(events, row.foreign ? 0 : 1);
    EXPECT_EQ(fake_.Requests(FakeRadioService::kToken).size(), tokens) << "no renewal";
    // The token went to the service's address only; the platform kept it from the other host.
    auto moved = fake_.Requests(path).back();
    // The request that followed the redirect must have the token header exactly when it went to
    // the service's host.
    EXPECT_EQ(moved.raw.HasHeader("qorv-authorization"), !row.foreign);
  }
}

// Sign-in replies count only from the service's own host, redirects followed: a host that a
// redirect leads to can neither name the account nor hand over a token. A redirect within the
// service still signs in.
TEST_F(RadioTest, SignInAndTokenRepliesCountOnlyFromTheServicesOwnHost) {
  // what another server would answer: account 6666 at level 9, and a token of its own
  const HttpReply otherSignIn =
      HttpReply::Text(200, "welcome").Header("Set-Cookie", "A=NjY2Ng==; path=/").Header("Set-Cookie", "L=t#9; path=/");
  // The routes are tied to a path and not to a host, so the same answer is given under the
  // service's name and under the foreign one. A row changes just the host in the redirect, which
  // leaves the host as the one difference the client can act on.
  fake_.Server().Route("GET", "/elsewhere/login", otherSignIn);
  fake_.Server().Route("GET", "/elsewhere/token",
                       HttpReply::Xml(FakeRadioService::Declaration() + "<Auth><WSToken>evil-9</WSToken></Auth>"));
  struct Row {
    const char* label;
    const char* redirected;  // the endpoint that answers with a redirect
    const char* to;          // where it leads
    bool foreign;
    std::string thrown;  // "" when the sign-in succeeds
    std::wstring account;
    const wchar_t* token;  // null: the service's own latest
  };
  // When the sign-in reply is refused, the client has neither account nor token. When just the
  // token is refused, the account 1234 from the sign-in reply stays known but the token is empty.
  // The two redirects within the service take over whatever the new address hands out.
  const Row rows[] = {
      {"the sign-in to another host", FakeRadioService::kLogin, "/elsewhere/login", true,
       "sign-in refused: the reply came from another host.", L"", L""},
      {"the token to another host", FakeRadioService::kToken, "/elsewhere/token", true,
       "sign-in refused: the token came from another host.", L"1234", L""},
      {"the sign-in within the service", FakeRadioService::kLogin, "/elsewhere/login", false, "", L"6666", nullptr},
      {"the token within the service", FakeRadioService::kToken, "/elsewhere/token", false, "", L"1234", L"evil-9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row needs a new client, because an account or token from the row before would hide a
    // sign-in that set nothing. Radio() creates the next one on demand.
    radio_.reset();
    // Only the endpoint under test redirects; the other one gives its usual answer.
    fake_.Queue(row.redirected,
                HttpReply::Redirect(302, "http://" + (row.foreign ? fake_.ForeignHost() : fake_.Host()) + row.to));
    std::string thrown = Thrown([&] { Radio().Login(L"alice", L"s3cret!"); });
    if (row.thrown.empty())
      EXPECT_EQ(thrown, "");
    else
      EXPECT_NE(thrown.find(row.thrown), std::string::npos) << thrown;
    EXPECT_EQ(Radio().GetAccountID(), row.account);
    // A null token stands for the fake's current one, which is looked up at this point because
    // sign-ins in earlier rows may have moved its number on.
    EXPECT_EQ(Radio().GetWSToken(), row.token ? std::wstring(row.token) : W(fake_.CurrentToken()));
  }
}

// A token renewal that a redirect takes to another host keeps the token: no new token, no event.
TEST_F(RadioTest, ARenewalAnsweredByAnotherHostKeepsTheToken) {
  CRadio& radio = SignedIn();
  std::vector<std::wstring> events;
  // Records each announced token, so the test can tell a renewal that was refused from one that
  // silently replaced the token.
  radio.OnNewWSToken.Hook([&](const std::wstring& token) { events.push_back(token); });
  fake_.Server().Route("GET", "/elsewhere/token",
                       HttpReply::Xml(FakeRadioService::Declaration() + "<Auth><WSToken>evil-9</WSToken></Auth>"));
  fake_.Queue(FakeRadioService::kToken, HttpReply::Redirect(302, "http://" + fake_.ForeignHost() + "/elsewhere/token"));
  // A refused renewal is reported by an empty return value, while GetWSToken goes on returning the
  // old token for later requests.
  EXPECT_EQ(radio.RefreshWSToken(), L"");
  EXPECT_EQ(radio.GetWSToken(), L"tok-1");
  EXPECT_TRUE(events.empty());
  // the service's own renewal still counts
  EXPECT_EQ(radio.RefreshWSToken(), L"tok-2");
  EXPECT_EQ(events, std::vector<std::wstring>{L"tok-2"});
}

// With no settings at all, every address the client sends its token to is https: the token
// never crosses the network in the clear. The calls are refused before they connect (tests reach
// loopback only); each request's address is read from its diag line.
TEST(RadioDefaults, NoDefaultAddressSendsTheTokenOverPlainHttp) {
  Sandbox sandbox;
  // The client's requests go through COM, which has to be initialized on this thread before the
  // radio is created.
  CoInitialize(nullptr);
  RadioTestApp app;
  SetApp(&app);
  std::vector<std::wstring> addresses;
  {
    // The radio lives in an inner block so that it is destroyed before the app is unset and COM is
    // shut down at the end of the test.
    CRadio radio(&app);
    // Account, station and token are set by hand because no sign-in can succeed here; the requests
    // then have values for their addresses.
    radio.SetAccountID(L"1234");
    radio.SetStation(L"st1", L"Station One");
    radio.SetWSToken(L"tok-default");
    TrackAttributeMap map;
    StationNode root;
    std::list<StationNode> presets;
    std::list<TrackRating> tracks;
    std::list<ArtistRating> artists;
    std::list<SavedRadioTrack> saved, deleted;
    std::wstring url;
    const std::function<void()> calls[] = {
        [&] { radio.Login(L"alice", L"s3cret!"); },
        [&] { radio.RefreshWSToken(); },
        [&] { radio.NextTrack(map, false, false, 0, 0); },
        [&] { radio.PeekTrack(map); },
        [&] { radio.PingTrack(); },
        [&] { radio.Stop(L"stop", 0, 0); },
        [&] { radio.StopTrack(0, 0); },
        [&] { radio.GetStationTree(root); },
        [&] { radio.GetDeviceStations(presets); },
        [&] { radio.SetDeviceStations(presets); },
        [&] { radio.GetRatings(tracks, artists); },
        [&] { radio.GetAlbumInfo(901); },
        [&] { radio.GetSavedTracks(saved, deleted, L"", false); },
        [&] { radio.GetTrackUrl(101, url, map); },
        [&] { radio.RateArtist(ArtistRating{}); },
        [&] { radio.RateTrack(TrackRating{}); },
        [&] { radio.SaveTrack(101, false); },
        [&] { radio.DeleteTrack(101); },
        [&] { radio.ResetAccount(); },
        [&] { radio.GetDeviceId(); },
        [&] { radio.SetDeviceId(L"SN-1"); },
        [&] { radio.GetDeviceModel(); },
        [&] { radio.GetDeviceCapacity(); },
    };
    // Every call may fail, since none gets a connection, and Thrown keeps one failure from ending
    // the loop. What matters is the diag line that a request writes with its address.
    for (const auto& call : calls) Thrown(call);
    // The firmware address is just returned and not requested here, so it has no diag line and is
    // added directly.
    addresses.push_back(radio.GetFirmwareUrl());
  }
  const std::wstring marker = L", url = ";
  std::set<std::wstring> names;
  for (const std::wstring& line : app.Diag()) {
    size_t start = line.find(L"CRadioRequest(): ");
    size_t at = line.find(marker);
    if (start != 0 || at == std::wstring::npos) continue;
    // "CRadioRequest(): " is 17 characters long, so the request's name runs from there up to the
    // marker. The set keeps each name once, however often a call repeats its request.
    names.insert(line.substr(17, at - 17));
    // The address runs from behind the marker to the last character that is not a line break;
    // without the trimming, the break would become part of the address.
    addresses.push_back(line.substr(at + marker.size(), line.find_last_not_of(L"\n") + 1 - at - marker.size()));
  }
  for (const std::wstring& address : addresses) EXPECT_EQ(address.substr(0, 8), L"https://") << N(address);
  // every kind of request was made, so none went unchecked
  EXPECT_GE(names.size(), 20u) << names.size() << " kinds of request";
  SetApp(nullptr);
  CoUninitialize();
}

// What the service answers reaches the debugger output (LUMETRA_DEBUG_OUTPUT=1, a debugger)
// masked as the logs are: the hello-world ping's reply, a reply the platform does not parse as
// XML, and the next-track reply, each carrying a token in the forms the service writes it.
TEST_F(RadioTest, ATokenInAServiceReplyIsMaskedInTheDebuggerOutput) {
  // Four different tokens, one for each written form: an XML element, a query parameter, a
  // parameter behind an escaped ampersand, and a header line. A form that slips through is thus
  // named in the failure text.
  const std::string secrets =
      "<WSToken>tok-secret-1</WSToken> next?ws=tok-secret-2&amp;token=tok-secret-3 "
      "qorv-authorization: tok-secret-4";
  const std::string track = fake_.TrackReply(1, fake_.Url("/media/1.mp3?ws=tok-secret-2"));
  // The note goes in front of the last closing Response tag, so the text is still well-formed and
  // the client can read a track from it. Served as plain text, it is not parsed by the platform,
  // which sends the client down its other reading path.
  const std::string unparsed = track.substr(0, track.rfind("</Response>")) + "<Note>" + secrets + "</Note></Response>";
  struct Row {
    const char* label;
    const char* path;
    HttpReply reply;
    std::function<void(CRadio&)> call;
  };
  const Row rows[] = {
      {"ping reply", FakeRadioService::kHello, HttpReply::Text(200, "hello " + secrets),
       [](CRadio& r) { r.PingTrack(); }},
      {"reply read as text", FakeRadioService::kNext, HttpReply::Text(200, unparsed, "text/plain"),
       [](CRadio& r) {
         TrackAttributeMap map;
         r.NextTrack(map, false, false, 0, 0);
       }},
      {"error page", FakeRadioService::kNext, HttpReply::Text(500, "<html>" + secrets + "</html>", "text/html"),
       [](CRadio& r) {
         TrackAttributeMap map;
         Thrown([&] { r.NextTrack(map, false, false, 0, 0); });
       }},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Emptied for each row, so that masked text from an earlier row cannot satisfy the check
    // below.
    lumetra::testing::ClearDebugOutput();
    fake_.Queue(row.path, row.reply);
    // One more request afterwards proves that the queued reply was fetched; otherwise the search
    // for tokens would look through output that never had them.
    const size_t heard = fake_.Requests(row.path).size();
    row.call(radio);
    ASSERT_EQ(fake_.Requests(row.path).size(), heard + 1);
    std::wstring output;
    for (const std::wstring& text : lumetra::testing::DebugOutput()) output += text + L"\n";
    // First makes sure that the reply was written out at all: the error page must show its html
    // tag, the other two the masking stars. Only then does the absence of the tokens mean
    // anything. Turning one side into a std::string compares the labels by content, not by
    // address.
    EXPECT_NE(output.find(row.label == std::string("error page") ? L"<html>" : L"****"), std::wstring::npos)
        << N(output);
    for (const char* secret : {"tok-secret-1", "tok-secret-2", "tok-secret-3", "tok-secret-4"})
      EXPECT_EQ(output.find(W(secret)), std::wstring::npos) << secret << " in:\n" << N(output);
  }
}

TEST_F(RadioTest, AdAddressOutsideTheServiceGetsNoToken) {
  CRadio& radio = SignedIn();
  const std::string ad = "http://" + fake_.ForeignHost() + "/media/ad.mp3?format=MP3_128";
  // An item of type AD has its media address in the next-track reply itself, so no spot is
  // fetched. The address must come back exactly as given, without the ws parameter that an address
  // on the service's host gets.
  fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(1, ad, "AD")));
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  EXPECT_EQ(map[L"lumetra.radio.attribute.url"], W(ad));
}

TEST_F(RadioTest, TakeoversAreAnnouncedAndSteppedOver) {
  CRadio& radio = SignedIn();
  std::vector<std::wstring> takeovers;
  radio.OnTakeover.Hook(
      [&](const std::wstring& rich, const std::wstring& click) { takeovers.push_back(rich + L"|" + click); });
  // A spot of type Takeover is announced with its two texts but never handed out as a track: the
  // client asks for the next item at once, which makes two next-track requests for one call.
  const std::string takeover = fake_.Url(std::string(FakeRadioService::kSpot) + "?type=Takeover");
  fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(1, takeover, "spot")));
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  EXPECT_EQ(takeovers, std::vector<std::wstring>{L"spotrich1|spotclick1"});
  EXPECT_EQ(fake_.Requests(FakeRadioService::kNext).size(), 2u);
  // Indexing a missing key creates an empty entry, so this holds whether the attribute is absent
  // or empty. Either way, the map describes the ordinary track that followed.
  EXPECT_EQ(map[L"lumetra.radio.attribute.adtype"], L"");
  EXPECT_FALSE(map[L"tid"].empty());

  // An audio takeover is announced too but is also the item to play, so the client stops there.
  // The call adds a single request, 2 + 1 = 3.
  const std::string audio = fake_.Url(std::string(FakeRadioService::kSpot) + "?type=audio_takeover");
  fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(2, audio, "spot")));
  radio.NextTrack(map, false, false, 0, 0);
  EXPECT_EQ(takeovers.size(), 2u);
  EXPECT_EQ(map[L"lumetra.radio.attribute.adtype"], L"audio_takeover");
  EXPECT_EQ(fake_.Requests(FakeRadioService::kNext).size(), 3u);

  // A service that answers with takeovers only: bounded, then a failure.
  for (int i = 0; i < 20; ++i)
    fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(3, takeover, "spot")));
  // Twenty takeovers are queued, more than the client is willing to step over, so the failure
  // comes from its own limit and not from the queue running dry. The call makes 8 requests, which
  // brings the total to 3 + 8 = 11.
  EXPECT_NE(Thrown([&] { radio.NextTrack(map, false, false, 0, 0); }).find("too many takeover items."),
            std::string::npos);
  EXPECT_EQ(fake_.Requests(FakeRadioService::kNext).size(), 3u + 8u);
}

TEST_F(RadioTest, StationChangeClearsTheOnDeckTrack) {
  CRadio& radio = SignedIn();
  TrackAttributeMap map;
  radio.NextTrack(map, false, false, 0, 0);
  TrackAttributeMap onDeck;
  radio.GetOnDeckAttributes(onDeck);
  EXPECT_EQ(onDeck[L"tid"], L"102");
  // A reply without an on-deck item keeps the earlier one.
  fake_.Queue(FakeRadioService::kNext, HttpReply::Xml(fake_.TrackReply(5, "http://h/x.mp3", "song", true, false)));
  radio.NextTrack(map, false, false, 0, 0);
  // Cleared so that the 102 checked next must have been written by the second call and is not left
  // from the first.
  onDeck.clear();
  radio.GetOnDeckAttributes(onDeck);
  EXPECT_EQ(onDeck[L"tid"], L"102");

  radio.SetStation(L"st2", L"Station Two");
  // The map starts with an entry of its own. With no on-deck item the call must leave the map as
  // it is, neither clearing it nor adding keys.
  TrackAttributeMap after{{L"keep", L"1"}};
  radio.GetOnDeckAttributes(after);
  EXPECT_EQ(after, (TrackAttributeMap{{L"keep", L"1"}}));
}

TEST_F(RadioTest, SavedTrackMediaAddress) {
  struct Row {
    const char* label;
    const wchar_t* subformat;
    std::string reply;
    const wchar_t* url;
    int invalid;
  };
  const std::string host = fake_.Host();
  // For an AAC format the scheme is replaced and keeps its security: https becomes lumetras, http
  // becomes lumetra. MP3 addresses keep theirs. A reply that fails by its text or its code still
  // delivers the address but also raises the invalid-track event.
  const Row rows[] = {
      {"AAC https", L"AACv2_30", FakeRadioService::MediaReply(200, "ok", "https://" + host + "/x.mp4"), L"lumetras://",
       0},
      {"AAC http", L"AACv2_40", FakeRadioService::MediaReply(200, "ok", "http://" + host + "/x.mp4"), L"lumetra://", 0},
      {"MP3", L"MP3_128", FakeRadioService::MediaReply(200, "ok", "https://" + host + "/x.mp4"), L"https://", 0},
      {"fail", L"MP3_128", FakeRadioService::MediaReply(200, "FAIL", "http://" + host + "/x.mp4"), L"http://", 1},
      {"code 500", L"MP3_128", FakeRadioService::MediaReply(500, "ok", "http://" + host + "/x.mp4"), L"http://", 1},
      {"not XML", L"MP3_128", "garbage", L"", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"SUBFORMAT", row.subformat);
    // The client is created anew after the setting is written, so that it starts out with this
    // row's format.
    radio_.reset();
    CRadio& radio = SignedIn();
    int invalid = 0;
    radio.OnInvalidRadioTrack.Hook([&](int id) {
      EXPECT_EQ(id, 42);
      ++invalid;
    });
    fake_.Queue(FakeRadioService::kMedia, HttpReply::Xml(row.reply));
    std::wstring url;
    TrackAttributeMap map;
    // An invalid reply is not thrown: the caller learns of it through the event, which carries the
    // requested track id.
    EXPECT_EQ(Thrown([&] { radio.GetTrackUrl(42, url, map); }), "");
    EXPECT_EQ(url.rfind(row.url, 0), 0u) << N(url);
    EXPECT_EQ(invalid, row.invalid);
    auto media = fake_.Requests(FakeRadioService::kMedia).back();
    EXPECT_EQ(media.Arg("tid"), "42");
    EXPECT_EQ(W(media.Arg("format")), row.subformat);
  }
}

TEST_F(RadioTest, RadioItemAddressKeepsTheUserNameAsItIs) {
  struct Row {
    const char* label;
    const wchar_t* user;
    const wchar_t* expected;  // before ",<domain>"
  };
  // The name is inserted without escaping, so the at sign, the blank and the plus stay as they
  // are, unlike the values put into service requests. While no name is set, the word username
  // takes its place.
  const Row rows[] = {
      {"none yet", L"", L"radio://radiotrack?tid=5&username=username"},
      {"mail address", L"a@b.c", L"radio://radiotrack?tid=5&username=a@b.c"},
      {"blank and plus", L"Ann Lee+1", L"radio://radiotrack?tid=5&username=Ann Lee+1"},
  };
  CRadio& radio = Radio();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    radio.SetUserName(row.user);
    EXPECT_EQ(radio.GetRadioTrackUrl(5), std::wstring(row.expected) + L"," + W(fake_.Host()));
  }
}

TEST_F(RadioTest, ExpandAndReplacePlaceholders) {
  CRadio& radio = Radio();
  struct Row {
    const char* label;
    const wchar_t* in;
    std::wstring out;
  };
  // A known name between two percent signs is replaced, and an unknown one is removed with its
  // signs, so a%NOSUCH%b becomes ab. A single percent sign has no partner and stays.
  const Row rows[] = {
      {"service address", L"%PROTOCOL%://%DOMAIN%/wsv1/helloworld", L"http://" + W(fake_.Host()) + L"/wsv1/helloworld"},
      {"unknown name", L"a%NOSUCH%b", L"ab"},
      {"single percent", L"50% off", L"50% off"},
      {"two names", L"%ALBUMARTRES%-%FORMAT%", L"700-MP3_128"},
      {"account before SetAccountID", L"[%ACCOUNTID%]", L"[]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(radio.ExpandUrl(row.in), row.out);
  }
  // Unlike ExpandUrl, this replaces the named placeholder alone and leaves the others for a later
  // pass, even unknown ones. The value is escaped on the way in, which the next line shows with
  // the ampersand turning into %26.
  EXPECT_EQ(radio.ReplacePlaceholder(L"ALBUMID", L"%IMAGES%/%ALBUMID%/%X%", L"7"), L"%IMAGES%/7/%X%");
  EXPECT_EQ(radio.ReplacePlaceholder(L"X", L"%X%", L"a&b"), L"a%26b");
  radio.SetAccountID(L"99");
  EXPECT_EQ(radio.ExpandUrl(L"%ACCOUNTID%"), L"99");
  // Setting an empty account id has to take effect too, and must not leave 99 behind in the
  // placeholder.
  radio.SetAccountID(L"");
  EXPECT_EQ(radio.ExpandUrl(L"%ACCOUNTID%"), L"");
  radio.SetStation(L"a", L"A");
  // UpdateStation changes what GetStationID returns but not the placeholder, so addresses are
  // still built with the id given to SetStation, here a.
  radio.UpdateStation(L"b", L"B");
  EXPECT_EQ(radio.GetStationID(), L"b");
  EXPECT_EQ(radio.ExpandUrl(L"%STATIONID%"), L"a");
  // The scheme is recognized in upper case too, while the word radio elsewhere in an http address
  // does not count.
  EXPECT_TRUE(radio.IsRadioUrl(L"RADIO://radiotrack?tid=1"));
  EXPECT_FALSE(radio.IsRadioUrl(L"http://h/radio"));
  EXPECT_EQ(radio.GetRadioTrackUrl(5), L"radio://radiotrack?tid=5&username=username," + W(fake_.Host()));
  // The two times are passed in milliseconds and sent in whole seconds, rounded down: 1999 becomes
  // elapsed=1 and 200000 becomes len=200. In the address the length comes first, although the call
  // takes the elapsed time first.
  EXPECT_NE(radio.GetNextTrackUrl(false, false, 1999, 200000).find(L"&len=200&elapsed=1"), std::wstring::npos);
}

}  // namespace
}  // namespace lumetra::testing::radio
