// Ratings, saved tracks, account reset and album information against the fake service: the
// requests as sent (method, path, query, headers, body), what the client reads from the
// replies, the events raised, and a table of failure replies for each operation.
#include "testing/RadioFixture.h"

#include "shared/lumetra.date.h"

namespace lumetra::testing::radio {
namespace {

const std::wstring kCode401 = L"<event name=\"NextTrack\"><attribute name=\"code\" value=\"401\"/></event>";

// The tests compare events as whole strings, so the attribute layout here has to match the
// client's output character for character. The name goes in unescaped and must need no XML
// escaping.
std::wstring CodeEvent(const std::wstring& name, int code) {
  return L"<event name=\"" + name + L"\"><attribute name=\"code\" value=\"" + std::to_wstring(code) + L"\"/></event>";
}
// Code comes before message, and swapping them would break the exact comparisons. As in CodeEvent,
// neither name nor message is escaped.
std::wstring CodeMessageEvent(const std::wstring& name, int code, const std::wstring& message) {
  return L"<event name=\"" + name + L"\"><attribute name=\"code\" value=\"" + std::to_wstring(code) +
         L"\"/><attribute name=\"message\" value=\"" + message + L"\"/></event>";
}

// The request body with its ctime, which must be the time of the call, taken out.
std::string WithoutCtime(const std::string& body, int64_t before, int64_t after) {
  // The key includes the opening quote, so the value starts right at at + key.size() and the next
  // quote found from there ends it.
  const std::string key = "ctime=\"";
  size_t at = body.find(key);
  // Both failure exits return the body with a note appended. The caller's equality check then
  // fails and prints the body along with the reason, so no separate assertion is needed here.
  if (at == std::string::npos) return body + " (no ctime)";
  size_t end = body.find('"', at + key.size());
  int64_t ctime = std::stoll(body.substr(at + key.size(), end - at - key.size()));
  // Both bounds are inclusive because the clock counts whole seconds: a quick call often has
  // before equal to after, and its ctime equals both.
  if (ctime < before || ctime > after) return body + " (ctime out of the call)";
  // Skipping to end + 1 drops the old closing quote, since the replacement brings its own. A ctime
  // of 1700000000 inside the bounds becomes T, and the rest of the body stays as sent, ready for
  // comparison with a fixed text.
  return body.substr(0, at) + "ctime=\"T\"" + body.substr(end + 1);
}

// Adds to the common fixture a recorder for radio events and short builders for the failure
// replies that the tables below queue at the fake service.
class RadioLibraryTest : public RadioTest {
protected:
  // Events raised while f runs: OnSaveTrack, OnDeleteTrack as "save:<id>" "delete:<id>", and
  // the status events as their names.
  std::vector<std::string> Events(CRadio& radio, const std::function<void()>& f) {
    std::vector<std::string> events;
    // The handlers append to the local vector by reference, so the result keeps the order in which
    // the events were raised across the different hooks.
    auto save = radio.OnSaveTrack.Hook([&](int id) { events.push_back("save:" + std::to_string(id)); });
    auto remove = radio.OnDeleteTrack.Hook([&](int id) { events.push_back("delete:" + std::to_string(id)); });
    auto exhausted = radio.OnStationExhausted.Hook([&] { events.push_back("exhausted"); });
    auto reauth = radio.OnReauthNeeded.Hook([&] { events.push_back("reauth"); });
    auto skipping = radio.OnIllegalSkipping.Hook([&] { events.push_back("skipping"); });
    f();
    // The hooks must be gone before the return: the tables run Events again and again on the same
    // radio, and a handler left behind would write to a vector that no longer exists. An exception
    // from f would skip this part, so callers that expect failures wrap the call in Thrown.
    radio.OnSaveTrack.Unhook(save);
    radio.OnDeleteTrack.Unhook(remove);
    radio.OnStationExhausted.Unhook(exhausted);
    radio.OnReauthNeeded.Unhook(reauth);
    radio.OnIllegalSkipping.Unhook(skipping);
    return events;
  }
  // Status carries the same number as the HTTP status and inside the reply body, while Refused
  // names 500 in the body alone. The tables show the difference: a failed HTTP status yields an
  // event with just a code, a refusal in the body yields one with code and message.
  static HttpReply Status(int status) { return HttpReply::Xml(FakeRadioService::StatusReply(status, "fail"), status); }
  static HttpReply Refused() { return HttpReply::Xml(FakeRadioService::StatusReply(500, "fail")); }
  // The server drops the connection without answering, so the client gets no status at all; the
  // ratings table expects code 0 for it.
  static HttpReply Closed() {
    HttpReply closed;
    closed.closeWithoutReply = true;
    return closed;
  }
};

// ---- ratings ------------------------------------------------------------------------------

TEST_F(RadioLibraryTest, RatingsAreRead) {
  CRadio& radio = SignedIn();
  std::list<TrackRating> tracks(1);  // appended to, not replaced
  std::list<ArtistRating> artists;
  radio.GetRatings(tracks, artists);
  auto gets = fake_.Requests(FakeRadioService::kRatings);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].raw.method, "GET");
  EXPECT_EQ(gets[0].raw.target, std::string(FakeRadioService::kRatings) + "1234");
  ASSERT_EQ(tracks.size(), 3u);
  // Steps over the element that was in the list before the call; the three entries are that one
  // plus the two read from the reply.
  auto t = std::next(tracks.begin());
  EXPECT_EQ(t->artistid, 7);
  EXPECT_EQ(t->songid, 8);
  EXPECT_EQ(t->pid, 9);
  EXPECT_EQ(t->tid, 10);
  EXPECT_EQ(t->fid, 11);
  EXPECT_EQ(t->rating, 5);
  EXPECT_EQ(t->artist, L"A & B");
  EXPECT_EQ(t->title, L"T1");
  EXPECT_EQ(t->sid, L"s1");
  ++t;  // the unknown element between them is skipped
  EXPECT_EQ(t->songid, 18);
  EXPECT_EQ(t->pid, 0) << "a missing attribute is 0";
  EXPECT_EQ(t->rating, -1);
  ASSERT_EQ(artists.size(), 1u);
  EXPECT_EQ(artists.front().artistid, 7);
  EXPECT_EQ(artists.front().rating, 4);
  EXPECT_EQ(artists.front().artist, L"A & B");
  EXPECT_EQ(artists.front().sid, L"s1");
  EXPECT_EQ(app_.Qos().size(), 1u);  // the Bandwidth event only
}

// GetRatings lets no failure in this table reach its caller: Thrown has to return an empty string
// for each row, and the failure shows only in quality events, radio events and the untouched
// lists. GetSavedTracks differs here and throws on a repeated 401.
TEST_F(RadioLibraryTest, RatingsFailures) {
  struct Row {
    const char* label;
    // Replies are served in order, and one left over would reach the next row, so a row must queue
    // as many as its call uses up. The 401 row needs two because the client repeats the request
    // after the first.
    std::vector<HttpReply> replies;
    std::vector<std::wstring> qos;
    std::vector<std::string> events;
  };
  const std::string d = FakeRadioService::Declaration();
  const Row rows[] = {
      {"no Ratings", {HttpReply::Xml(d + "<Other/>")}, {}, {}},
      {"not XML",
       {HttpReply::Text(200, "nope")},
       {L"<event name=\"GetRatings\"><attribute name=\"message\" value=\"the reply is not well-formed.\"/></event>"},
       {}},
      {"HTTP 500", {Status(500)}, {CodeEvent(L"GetRatings", 500)}, {}},
      {"404",
       {Status(404)},
       {CodeEvent(L"GetRatings", 404),
        L"<event name=\"GetRatings\"><attribute name=\"message\" value=\"404: station exhausted.\"/></event>"},
       {"exhausted"}},
      {"two 401",
       {Status(401), Status(401)},
       {CodeEvent(L"GetRatings", 401),
        L"<event name=\"GetRatings\"><attribute name=\"message\" value=\"401: reauthorization needed.\"/></event>"},
       {"reauth"}},
      // the first event carries the platform's own text of the lost connection
      {"connection closed",
       {Closed()},
       {L"<event name=\"GetRatings\"><attribute name=\"message\" value=\"", CodeEvent(L"GetRatings", 0),
        L"<event name=\"GetRatings\"><attribute name=\"message\" value=\"call to get_responseXML() "
        L"failed.\"/></event>"},
       {}},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const HttpReply& reply : row.replies) fake_.Queue(FakeRadioService::kRatings, reply);
    app_.Clear();
    std::list<TrackRating> tracks;
    std::list<ArtistRating> artists;
    auto events = Events(radio, [&] { EXPECT_EQ(Thrown([&] { radio.GetRatings(tracks, artists); }), ""); });
    EXPECT_EQ(events, row.events);
    auto qos = app_.Qos();
    // This has to be an ASSERT, because the loop below uses the same index for both vectors and
    // would run past the shorter one if the sizes differed.
    ASSERT_EQ(qos.size(), row.qos.size());
    // A search with rfind from position 0 succeeds only at the start, which makes this a prefix
    // test. Rows can thus give just the beginning of an event whose remaining text depends on the
    // platform.
    for (size_t i = 0; i < qos.size(); ++i) EXPECT_EQ(qos[i].rfind(row.qos[i], 0), 0u) << N(qos[i]);
    EXPECT_TRUE(tracks.empty());
    EXPECT_TRUE(artists.empty());
  }
}

TEST_F(RadioLibraryTest, RatingsAreSent) {
  CRadio& radio = SignedIn();
  app_.SetVerbose(true);
  // The ids are all different in the track below, so two swapped attributes would show in the
  // body. The ampersand here and the quotes in the track's title check the escaping, and the
  // rating of -1 checks that the sign survives.
  ArtistRating artist;
  artist.artistid = 7;
  artist.artist = L"A & B";
  artist.rating = 4;
  artist.sid = L"s1";
  TrackRating track;
  track.artistid = 7;
  track.songid = 8;
  track.pid = 9;
  track.tid = 10;
  track.fid = 11;
  track.rating = -1;
  track.artist = L"A";
  track.title = L"T \"1\"";
  track.sid = L"s2";
  // The two clock readings enclose both calls, and WithoutCtime accepts any ctime between them, so
  // the test does not depend on how long the calls take.
  const int64_t before = lumetra::date::GetEpochSecs();
  radio.RateArtist(artist);
  radio.RateTrack(track);
  const int64_t after = lumetra::date::GetEpochSecs();
  auto posts = fake_.Requests(FakeRadioService::kRatings);
  ASSERT_EQ(posts.size(), 2u);
  for (const FakeRadioRequest& post : posts) {
    EXPECT_EQ(post.raw.method, "POST");
    EXPECT_EQ(post.raw.target, std::string(FakeRadioService::kRatings) + "1234");
    EXPECT_EQ(post.raw.Header("qorv-authorization"), "tok-1");
  }
  // The bodies are compared as text, so the order of attributes counts: it is alphabetical, from
  // artist to sid here and from artist to title for the track. The account id appears in the body
  // as well as in the path.
  EXPECT_EQ(WithoutCtime(posts[0].raw.body, before, after),
            "<Request acct=\"1234\"><ArtistRating artist=\"A &amp; B\" artistid=\"7\" ctime=\"T\" rating=\"4\" "
            "sid=\"s1\"/></Request>");
  EXPECT_EQ(WithoutCtime(posts[1].raw.body, before, after),
            "<Request acct=\"1234\"><TrackRating artist=\"A\" artistid=\"7\" ctime=\"T\" fid=\"11\" pid=\"9\" "
            "rating=\"-1\" sid=\"s2\" songid=\"8\" tid=\"10\" title=\"T &quot;1&quot;\"/></Request>");
  EXPECT_EQ(app_.CountDiag(L"CRadio::RateArtist() <Request acct=\"1234\"><ArtistRating "), 1u);
  EXPECT_EQ(app_.CountDiag(L"CRadio::RateTrack() <Request acct=\"1234\"><TrackRating "), 1u);
  EXPECT_EQ(app_.Qos().size(), 1u) << "accepted ratings report nothing";
}

// A refusal or an unusable reply is reported but not thrown, so the caller of a rating call sees
// nothing of it. A 403 does reach the caller as an exception, and its quality event then has the
// code without a message.
TEST_F(RadioLibraryTest, RatingSendFailures) {
  struct Row {
    const char* label;
    std::vector<HttpReply> replies;
    std::string thrown;
    std::vector<std::wstring> qos;  // for RateTrack; RateArtist has the same with its name
  };
  const std::string d = FakeRadioService::Declaration();
  const Row rows[] = {
      {"refused", {Refused()}, "", {CodeMessageEvent(L"Rate", 500, L"fail")}},
      {"no Response", {HttpReply::Xml(d + "<Other/>")}, "", {CodeMessageEvent(L"Rate", -1, L"bad response.")}},
      {"403", {Status(403)}, "CException: 403: illegal skipping response.", {CodeEvent(L"Rate", 403)}},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    // Both operations post to the same path and fail in the same way, so each row runs once for an
    // artist and once for a track, with its replies queued afresh each time.
    for (bool track : {false, true}) {
      SCOPED_TRACE(std::string(row.label) + (track ? " (track)" : " (artist)"));
      const std::wstring name = track ? L"RateTrack" : L"RateArtist";
      for (const HttpReply& reply : row.replies) fake_.Queue(FakeRadioService::kRatings, reply);
      app_.Clear();
      EXPECT_EQ(Thrown([&] {
                  // Default ratings are enough, because the queued reply alone decides the
                  // outcome.
                  if (track)
                    radio.RateTrack(TrackRating());
                  else
                    radio.RateArtist(ArtistRating());
                }),
                row.thrown);
      std::vector<std::wstring> expected;
      // The event is copied so that the row keeps its pattern for the second run. The first "Rate"
      // is the event's name, and its 4 characters are replaced: for a track, Rate becomes
      // RateTrack.
      for (std::wstring e : row.qos) {
        e.replace(e.find(L"Rate"), 4, name);
        expected.push_back(e);
      }
      EXPECT_EQ(app_.Qos(), expected);
    }
  }
}

// ---- saved tracks ---------------------------------------------------------------------------

TEST_F(RadioLibraryTest, SavedTracksAndTheDeletedOnes) {
  CRadio& radio = SignedIn();
  std::list<SavedRadioTrack> saved, deleted;
  // Both calls fill the same two lists, so the sizes checked below are totals over the two
  // replies. The empty date in this call must leave out the If-Modified-Since header altogether,
  // not send an empty one.
  radio.GetSavedTracks(saved, deleted, L"", false);
  radio.GetSavedTracks(saved, deleted, L"Mon, 14 Nov 1994 08:00:00 GMT", true);
  auto gets = fake_.Requests(FakeRadioService::kLibrary);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].raw.method, "GET");
  EXPECT_EQ(gets[0].raw.target, std::string(FakeRadioService::kLibrary) + "1234?includedeletes=true");
  EXPECT_FALSE(gets[0].raw.HasHeader("If-Modified-Since"));
  // The portable filter is a further parameter, sent only when asked for; deleted tracks are
  // requested in both cases, which is how the second list gets its entries.
  EXPECT_EQ(gets[1].raw.target, std::string(FakeRadioService::kLibrary) + "1234?includedeletes=true&onlyportable=true");
  EXPECT_EQ(gets[1].raw.Header("If-Modified-Since"), "Mon, 14 Nov 1994 08:00:00 GMT");

  ASSERT_EQ(saved.size(), 4u);
  ASSERT_EQ(deleted.size(), 2u);
  const SavedRadioTrack& first = saved.front();
  EXPECT_EQ(first.title, L"Saved One");
  EXPECT_EQ(first.tid, 301);
  EXPECT_EQ(first.album, L"Al");
  EXPECT_EQ(first.albumid, 401);
  EXPECT_EQ(first.artist, L"Ar");
  EXPECT_EQ(first.artistid, 501);
  EXPECT_EQ(first.genre, L"Rock");
  EXPECT_EQ(first.track, 3);
  EXPECT_EQ(first.length, 200);
  EXPECT_EQ(first.year, 1999);
  EXPECT_EQ(first.ctime, 1000);
  EXPECT_TRUE(first.portable);
  // any element is a track; "deleted" other than true keeps it in the saved list
  EXPECT_EQ(std::next(saved.begin())->tid, 303);
  EXPECT_EQ(std::next(saved.begin())->title, L"Any name");
  EXPECT_EQ(std::next(saved.begin())->genre, L"") << "missing attributes keep their defaults";
  EXPECT_EQ(deleted.front().tid, 302);
  EXPECT_EQ(deleted.front().title, L"Gone");
  EXPECT_FALSE(deleted.front().portable);
}

// The table separates two kinds of failure. A bad or refusing reply is reported in a quality event
// and the call returns normally, while a repeated 401 is thrown to the caller. In both cases the
// lists must stay as they were.
TEST_F(RadioLibraryTest, SavedTracksFailures) {
  struct Row {
    const char* label;
    // The first row queues nothing: its date is the fake's own modification date, so the fake
    // answers 304 by itself. The client reports the code and then, having no library to read, a
    // bad response.
    std::vector<HttpReply> replies;
    std::wstring lastModified;
    std::string thrown;
    std::vector<std::wstring> qos;
  };
  const std::string d = FakeRadioService::Declaration();
  const Row rows[] = {
      {"not modified since",
       {},
       W(FakeRadioService::kLibraryModified),
       "",
       {CodeEvent(L"GetSavedTracks", 304), CodeMessageEvent(L"GetSavedTracks", -1, L"bad response.")}},
      {"Response fail",
       {HttpReply::Xml(FakeRadioService::StatusReply(500, "fail"))},
       L"",
       "",
       {CodeMessageEvent(L"GetSavedTracks", 500, L"fail")}},
      {"neither Library nor Response",
       {HttpReply::Xml(d + "<Other/>")},
       L"",
       "",
       {CodeMessageEvent(L"GetSavedTracks", -1, L"bad response.")}},
      {"not XML", {HttpReply::Text(200, "nope")}, L"", "", {CodeMessageEvent(L"GetSavedTracks", -1, L"bad response.")}},
      {"two 401",
       {Status(401), Status(401)},
       L"",
       "CException: 401: reauthorization needed.",
       {CodeEvent(L"GetSavedTracks", 401)}},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const HttpReply& reply : row.replies) fake_.Queue(FakeRadioService::kLibrary, reply);
    app_.Clear();
    // One list starts with an element and the other starts empty, so the checks below would notice
    // clearing as well as appending.
    std::list<SavedRadioTrack> saved(1), deleted;
    EXPECT_EQ(Thrown([&] { radio.GetSavedTracks(saved, deleted, row.lastModified, false); }), row.thrown);
    EXPECT_EQ(app_.Qos(), row.qos);
    EXPECT_EQ(saved.size(), 1u) << "the lists stay as they were";
    EXPECT_TRUE(deleted.empty());
  }
}

TEST_F(RadioLibraryTest, SaveAndDeleteATrack) {
  CRadio& radio = SignedIn();
  const int64_t before = lumetra::date::GetEpochSecs();
  // The three calls run under one recorder, which checks that each success raises one event with
  // the right id and that the events follow the order of the calls.
  auto events = Events(radio, [&] {
    radio.SaveTrack(42, true);
    radio.SaveTrack(43, false);
    radio.DeleteTrack(42);
  });
  const int64_t after = lumetra::date::GetEpochSecs();
  EXPECT_EQ(events, (std::vector<std::string>{"save:42", "save:43", "delete:42"}));
  auto saves = fake_.Requests(FakeRadioService::kSave);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].raw.method, "POST");
  EXPECT_EQ(saves[0].raw.target, std::string(FakeRadioService::kSave) + "1234");
  EXPECT_EQ(WithoutCtime(saves[0].raw.body, before, after),
            "<Request><Track ctime=\"T\" machineid=\"0\" portable=\"1\" tid=\"42\"/></Request>");
  EXPECT_EQ(WithoutCtime(saves[1].raw.body, before, after),
            "<Request><Track ctime=\"T\" machineid=\"0\" portable=\"0\" tid=\"43\"/></Request>");
  auto deletes = fake_.Requests(FakeRadioService::kDelete);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].raw.method, "POST");
  EXPECT_EQ(deletes[0].raw.target, std::string(FakeRadioService::kDelete) + "1234");
  // A delete names the track by tid alone and has no portable attribute, unlike the two saves
  // above, where the flag is written as 1 or 0.
  EXPECT_EQ(WithoutCtime(deletes[0].raw.body, before, after),
            "<Request><Track ctime=\"T\" machineid=\"0\" tid=\"42\"/></Request>");
  // The log has not been cleared since sign-in, so a size of 1 means that the three successful
  // calls added no quality event.
  EXPECT_EQ(app_.Qos().size(), 1u);
}

// Save, delete and reset catch every failure of the client's own kind: a quality event with
// code and message, and no radio event; a refusal in the reply counts as such a failure.
TEST_F(RadioLibraryTest, SaveDeleteAndResetFailures) {
  struct Row {
    const char* label;
    std::vector<HttpReply> replies;
    std::vector<std::wstring> qos;  // with "Op" for the operation's name
    std::vector<std::string> events;
  };
  const std::string d = FakeRadioService::Declaration();
  // The rows with a failed HTTP status expect two quality events: first the code alone, then code
  // and message once the operation has caught the exception. The first two rows fail on the
  // content of the reply and yield just the second kind.
  const Row rows[] = {
      {"refused", {Refused()}, {CodeMessageEvent(L"Op", 500, L"fail")}, {}},
      {"no Response", {HttpReply::Xml(d + "<Other/>")}, {CodeMessageEvent(L"Op", -1, L"bad response.")}, {}},
      {"403",
       {Status(403)},
       {CodeEvent(L"Op", 403), CodeMessageEvent(L"Op", 403, L"403: illegal skipping response.")},
       {"skipping"}},
      {"two 401",
       {Status(401), Status(401)},
       {CodeEvent(L"Op", 401), CodeMessageEvent(L"Op", 401, L"401: reauthorization needed.")},
       {"reauth"}},
  };
  // Lets the three operations share the table: the name goes into the expected events, the path
  // says where the replies are queued, and the call runs the operation with fixed arguments.
  struct Op {
    const wchar_t* name;
    const char* path;
    std::function<void(CRadio&)> call;
  };
  const Op ops[] = {
      {L"SaveTrack", FakeRadioService::kSave, [](CRadio& r) { r.SaveTrack(5, false); }},
      {L"DeleteTrack", FakeRadioService::kDelete, [](CRadio& r) { r.DeleteTrack(5); }},
      {L"ResetAccount", FakeRadioService::kReset, [](CRadio& r) { r.ResetAccount(); }},
  };
  CRadio& radio = SignedIn();
  for (const Op& op : ops) {
    for (const Row& row : rows) {
      SCOPED_TRACE(N(op.name) + ": " + row.label);
      for (const HttpReply& reply : row.replies) fake_.Queue(op.path, reply);
      // Cleared for each combination, so the exact comparison below sees the events of this one
      // call and none from sign-in or an earlier row.
      app_.Clear();
      auto events = Events(radio, [&] { EXPECT_EQ(Thrown([&] { op.call(radio); }), ""); });
      EXPECT_EQ(events, row.events);
      std::vector<std::wstring> expected;
      for (std::wstring e : row.qos) {
        // "Op" is found first in the event's name and replaced there, so the refused row for
        // SaveTrack expects an event named SaveTrack with code 500 and message fail.
        e.replace(e.find(L"Op"), 2, op.name);
        expected.push_back(e);
      }
      EXPECT_EQ(app_.Qos(), expected);
    }
  }
}

TEST_F(RadioLibraryTest, AccountReset) {
  CRadio& radio = SignedIn();
  radio.ResetAccount();
  auto resets = fake_.Requests(FakeRadioService::kReset);
  ASSERT_EQ(resets.size(), 1u);
  // The reset is a GET without a body although it changes the account; the account id in the path
  // is its sole argument.
  EXPECT_EQ(resets[0].raw.method, "GET");
  EXPECT_EQ(resets[0].raw.target, std::string(FakeRadioService::kReset) + "1234");
  EXPECT_TRUE(resets[0].raw.body.empty());
  EXPECT_EQ(app_.Qos().size(), 1u);
}

// ---- album information and the domain -------------------------------------------------------

TEST_F(RadioLibraryTest, AlbumInformation) {
  const std::string d = FakeRadioService::Declaration();
  struct Row {
    const char* label;
    HttpReply reply;  // status 0: the fake's own answer
    std::wstring review;
  };
  // The review is taken from a root with at least three children. The second row does have an
  // albumReview, but as the second of two children, and gives an empty text, as do a missing
  // review and a reply that is not well-formed. The last row checks UTF-8 decoding: the bytes C3
  // A9 must become U+00E9, and the four bytes after the blank U+1F3B5, which takes two wchar_t
  // units on Windows.
  const Row rows[] = {
      {"the fake's album", HttpReply(), L"Great &amp; loud"},
      {"two children", HttpReply::Xml(d + "<A><b/><albumReview>x</albumReview></A>"), L""},
      {"childless", HttpReply::Xml(d + "<albumReview>x</albumReview>"), L""},
      {"three children, no review", HttpReply::Xml(d + "<A><b/><c/><d/></A>"), L""},
      {"not XML", HttpReply::Text(200, "<albumReview>x</albumReview"), L""},
      {"non-ASCII review", HttpReply::Xml(d + "<A><b/><c/><albumReview>Caf\xC3\xA9 \xF0\x9F\x8E\xB5</albumReview></A>"),
       L"Caf\u00e9 \U0001F3B5"},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A row whose reply has status 200 and no body is not queued, which leaves the answer to the
    // fake itself.
    if (row.reply.status != 200 || !row.reply.body.empty()) fake_.Queue(FakeRadioService::kAlbumInfo, row.reply);
    EXPECT_EQ(radio.GetAlbumInfo(77), row.review);
    // The fake keeps the requests of earlier rows, so the latest one is this row's.
    auto request = fake_.Requests(FakeRadioService::kAlbumInfo).back();
    EXPECT_EQ(request.raw.method, "GET");
    EXPECT_EQ(request.raw.query, "albumId=77");
  }
  // A failed HTTP status is thrown, whereas the unusable replies in the table just gave an empty
  // review.
  fake_.Queue(FakeRadioService::kAlbumInfo, Status(404));
  EXPECT_EQ(Thrown([&] { radio.GetAlbumInfo(1); }), "CException: 404: station exhausted.");
  EXPECT_EQ(radio.GetDomain(), W(fake_.Host()));
}

}  // namespace
}  // namespace lumetra::testing::radio
