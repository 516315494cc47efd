// Stations and presets against the fake service: the requests as sent (method, path, query,
// body), the trees and lists read from the replies, and a table of failure replies for each.
#include "testing/RadioFixture.h"

namespace lumetra::testing::radio {
namespace {

// Keeps list order and looks at direct children only, so one comparison with an expected vector
// checks count, order and spelling together.
std::vector<std::wstring> Names(const std::list<StationNode>& nodes) {
  std::vector<std::wstring> names;
  for (const StationNode& node : nodes) names.push_back(node.name);
  return names;
}

TEST_F(RadioTest, StationTreeHasRecentlyPlayedThenTheCategories) {
  CRadio& radio = SignedIn();
  // Signing in has already sent requests to the fake. Dropping them here lets the count of two and
  // the indexes below refer to the tree call alone.
  fake_.Server().ClearRequests();
  StationNode root;
  radio.GetStationTree(root);

  auto requests = fake_.Requests();
  // Asserted rather than expected, because requests[0] and requests[1] are read next. The order
  // matters too: the last played stations are asked for before the category tree.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw.method, "GET");
  EXPECT_EQ(requests[0].raw.path, FakeRadioService::kLastPlayed);
  EXPECT_EQ(requests[0].raw.query, "n=10");
  EXPECT_EQ(requests[1].raw.method, "GET");
  EXPECT_EQ(requests[1].raw.path, FakeRadioService::kStationTree);
  EXPECT_EQ(requests[1].raw.query, "acctId=1234&domain=" + fake_.Host());
  for (const FakeRadioRequest& r : requests) {
    EXPECT_EQ(r.raw.Header("qorv-authorization"), "tok-1");
    EXPECT_TRUE(r.raw.body.empty());
  }

  EXPECT_EQ(root.name, L"root");
  EXPECT_EQ(root.label, L"root");
  EXPECT_EQ(root.lmtime, L"555");
  EXPECT_EQ(root.id, 1);
  // Also guards the iterator: category is stepped twice below and dereferenced each time, which
  // needs all three children to be there.
  ASSERT_EQ(Names(root.children), (std::vector<std::wstring>{L"Recently Played", L"Rock & Roll", L"Jazz"}));
  auto category = root.children.begin();
  // The root, this category and its first station all carry id 1, so an id does not identify a
  // node across the whole tree.
  EXPECT_EQ(category->id, 1);
  EXPECT_EQ(Names(category->children), (std::vector<std::wstring>{L"Recent <One>", L"Recent Two"}));
  const StationNode& recent = category->children.front();
  EXPECT_EQ(recent.sid, L"lp1");
  EXPECT_EQ(recent.label, L"Recent <One>");
  EXPECT_TRUE(recent.sync);
  EXPECT_FALSE(recent.custom);
  EXPECT_EQ(recent.lmtime, L"1");
  EXPECT_EQ(recent.id, 1);
  ++category;
  EXPECT_EQ(category->label, L"Rock & Roll");
  ASSERT_EQ(Names(category->children), (std::vector<std::wstring>{L"Classic & Hard", L"Punk"}));
  const StationNode& classic = category->children.front();
  EXPECT_EQ(classic.sid, L"r1");
  EXPECT_TRUE(classic.custom);
  EXPECT_FALSE(classic.sync);
  EXPECT_EQ(classic.lmtime, L"11");
  EXPECT_TRUE(classic.children.empty());
  ++category;
  EXPECT_EQ(Names(category->children), (std::vector<std::wstring>{L"Bebop"}));
  EXPECT_EQ(app_.Qos().size(), 1u);  // the Bandwidth event only
}

// GetStationTree makes two requests in turn, and the rows fail one of them at a time. A 404 or a
// closed connection on the first throws before the tree is asked for, hence one request. An empty
// or unreadable first reply only leaves out Recently Played. A failing second request leaves that
// category in place, whether the call throws (404) or returns quietly (500, no Stations).
TEST_F(RadioTest, StationTreeFailures) {
  struct Row {
    const char* label;
    // Path and reply pairs put in the fake's queue before the call. The request a row does not
    // name gets the fake's ordinary answer.
    std::vector<std::pair<std::string, HttpReply>> queued;
    // The text Thrown() gives for the call; empty means it returned normally.
    std::string thrown;
    std::vector<std::wstring> categories;
    size_t requests;
    // How often OnStationExhausted fires during the row. Only the 404 rows expect it; a closed
    // connection throws as well but leaves it at 0.
    int exhausted;
  };
  const std::string d = FakeRadioService::Declaration();
  HttpReply refused;
  refused.closeWithoutReply = true;
  const Row rows[] = {
      {"last played: 404",
       {{FakeRadioService::kLastPlayed, HttpReply::Xml(FakeRadioService::StatusReply(404, "fail"), 404)}},
       "CException: 404: station exhausted.",
       {},
       1,
       1},
      {"last played: connection closed",
       {{FakeRadioService::kLastPlayed, refused}},
       "CException: call to get_responseXML() failed.",
       {},
       1,
       0},
      {"last played: empty Stations",
       {{FakeRadioService::kLastPlayed, HttpReply::Xml(d + "<Stations/>")}},
       "",
       {L"Rock & Roll", L"Jazz"},
       2,
       0},
      {"last played: not XML",
       {{FakeRadioService::kLastPlayed, HttpReply::Text(200, "<<<")}},
       "",
       {L"Rock & Roll", L"Jazz"},
       2,
       0},
      {"tree: 500 keeps what came before",
       {{FakeRadioService::kStationTree, HttpReply::Xml(FakeRadioService::StatusReply(500, "fail"), 500)}},
       "",
       {L"Recently Played"},
       2,
       0},
      {"tree: no Stations",
       {{FakeRadioService::kStationTree, HttpReply::Xml(d + "<Other/>")}},
       "",
       {L"Recently Played"},
       2,
       0},
      {"tree: 404 after recently played",
       {{FakeRadioService::kStationTree, HttpReply::Xml(FakeRadioService::StatusReply(404, "fail"), 404)}},
       "CException: 404: station exhausted.",
       {L"Recently Played"},
       2,
       1},
  };
  CRadio& radio = SignedIn();
  int exhausted = 0;
  radio.OnStationExhausted.Hook([&] { ++exhausted; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // One hook serves the whole table, so the count has to start from zero in each row.
    exhausted = 0;
    fake_.Server().ClearRequests();
    // Each queued reply is for a path its row really requests, so it is used up there and does not
    // spill into the next row.
    for (const auto& [path, reply] : row.queued) fake_.Queue(path, reply);
    // Declared outside the lambda so that what was filled in before an exception can still be
    // checked.
    StationNode root;
    EXPECT_EQ(Thrown([&] { radio.GetStationTree(root); }), row.thrown);
    EXPECT_EQ(Names(root.children), row.categories);
    EXPECT_EQ(fake_.Requests().size(), row.requests);
    EXPECT_EQ(exhausted, row.exhausted);
  }

  // Signed out: nothing is asked and the root stays as it was.
  radio.Logout();
  fake_.Server().ClearRequests();
  StationNode root;
  // A filled tree would have its root named "root", as the first test shows, so the surviving
  // "kept" proves the node was not touched.
  root.name = L"kept";
  radio.GetStationTree(root);
  EXPECT_EQ(root.name, L"kept");
  EXPECT_TRUE(root.children.empty());
  EXPECT_EQ(fake_.Requests().size(), 0u);
}

TEST_F(RadioTest, DevicePresetsAreReadAsTheServiceWritesThem) {
  CRadio& radio = SignedIn();
  std::list<StationNode> presets;
  radio.GetDeviceStations(presets);
  auto gets = fake_.Requests(FakeRadioService::kPresets);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].raw.method, "GET");
  // The account id is appended to the path, yet Requests(kPresets) still finds the request, so
  // that filter does not need the full path.
  EXPECT_EQ(gets[0].raw.path, std::string(FakeRadioService::kPresets) + "1234");
  ASSERT_EQ(presets.size(), 2u);
  const StationNode& first = presets.front();
  EXPECT_EQ(first.sid, L"s1");
  EXPECT_EQ(first.name, L"Rock &amp; Roll");  // presets are not unescaped
  EXPECT_EQ(first.label, first.name);
  EXPECT_EQ(first.lmtime, L"100");
  EXPECT_TRUE(first.sync);
  EXPECT_EQ(first.id, 1);
  EXPECT_FALSE(presets.back().custom);
  EXPECT_EQ(presets.back().id, 2);
  // A second call appends.
  radio.GetDeviceStations(presets);
  EXPECT_EQ(presets.size(), 4u);
}

// A round trip: the list is posted, then read back from what the fake kept.
TEST_F(RadioTest, DevicePresetsAreSentAndReadBack) {
  CRadio& radio = SignedIn();
  std::list<StationNode> presets(2);
  presets.front().id = 7;
  presets.front().sid = L"a&b";
  presets.front().lmtime = L"70";
  presets.front().name = L"not sent";
  presets.back().id = 8;
  presets.back().sid = L"s8";
  presets.back().lmtime = L"80";
  radio.SetDeviceStations(presets);
  auto posts = fake_.Requests(FakeRadioService::kPresets);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].raw.method, "POST");
  EXPECT_EQ(posts[0].raw.path, std::string(FakeRadioService::kPresets) + "1234");
  // The whole body is compared, so attribute order counts and nothing but id, lmtime and sid may
  // be sent; the name set above is absent. The ampersand in "a&b" goes out escaped as "a&amp;b".
  EXPECT_EQ(posts[0].raw.body,
            "<Presets><Preset id=\"7\" lmtime=\"70\" sid=\"a&amp;b\"/><Preset id=\"8\" lmtime=\"80\" "
            "sid=\"s8\"/></Presets>");
  EXPECT_EQ(app_.Qos().size(), 1u) << "an accepted update reports nothing";

  std::list<StationNode> back;
  radio.GetDeviceStations(back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.front().sid, L"a&b");
  // Ids 7 and 8 rather than 1 and 2 show that the id is taken from the reply, not counted from the
  // position in the list.
  EXPECT_EQ(back.front().id, 7);
  EXPECT_EQ(back.back().lmtime, L"80");

  // An empty list is still posted, as an empty Presets element, rather than skipped.
  radio.SetDeviceStations({});
  EXPECT_EQ(fake_.Requests(FakeRadioService::kPresets).back().raw.body, "<Presets/>");
}

TEST_F(RadioTest, DevicePresetFailures) {
  const std::string d = FakeRadioService::Declaration();
  struct Row {
    const char* label;
    HttpReply reply;
    bool set;  // SetDeviceStations, else GetDeviceStations
    std::string thrown;
    // Compared as a complete list, so an extra, missing or reordered event fails the row.
    std::vector<std::wstring> qos;  // events after the call
    size_t presets;
  };
  // The set rows never throw: a failure shows only in the events. A status of 500 inside the body
  // gives one event with code and message; with HTTP 500 as well, an event for the HTTP code comes
  // before it. A reply without a Response is reported as code -1. On the get side, 445 both throws
  // and reports, while an unusable body gives neither and leaves the list empty.
  const Row rows[] = {
      {"get: no Presets", HttpReply::Xml(d + "<Other/>"), false, "", {}, 0},
      {"get: not XML", HttpReply::Text(200, "nope"), false, "", {}, 0},
      {"get: 445",
       HttpReply::Xml(FakeRadioService::StatusReply(445, "fail"), 445),
       false,
       "CException: 445: force signup response.",
       {L"<event name=\"GetDeviceStations\"><attribute name=\"code\" value=\"445\"/></event>"},
       0},
      {"set: refused",
       HttpReply::Xml(FakeRadioService::StatusReply(500, "fail")),
       true,
       "",
       {L"<event name=\"SetDeviceStations\"><attribute name=\"code\" value=\"500\"/><attribute name=\"message\" "
        L"value=\"fail\"/></event>"},
       0},
      {"set: HTTP 500",
       HttpReply::Xml(FakeRadioService::StatusReply(500, "fail"), 500),
       true,
       "",
       {L"<event name=\"SetDeviceStation\"><attribute name=\"code\" value=\"500\"/></event>",
        L"<event name=\"SetDeviceStations\"><attribute name=\"code\" value=\"500\"/><attribute name=\"message\" "
        L"value=\"fail\"/></event>"},
       0},
      {"set: no Response",
       HttpReply::Xml(d + "<Other/>"),
       true,
       "",
       {L"<event name=\"SetDeviceStations\"><attribute name=\"code\" value=\"-1\"/><attribute name=\"message\" "
        L"value=\"bad response.\"/></event>"},
       0},
  };
  CRadio& radio = SignedIn();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Removes the Bandwidth event of the sign-in and whatever the previous row reported, so
    // row.qos can list just this call's events.
    app_.Clear();
    fake_.Queue(FakeRadioService::kPresets, row.reply);
    // The set rows do not pass this list to the call, so their expected size is 0 whatever
    // happens.
    std::list<StationNode> presets;
    EXPECT_EQ(Thrown([&] {
                if (row.set)
                  radio.SetDeviceStations(std::list<StationNode>(1));
                else
                  radio.GetDeviceStations(presets);
              }),
              row.thrown);
    EXPECT_EQ(app_.Qos(), row.qos);
    EXPECT_EQ(presets.size(), row.presets);
  }
}

// Uses Radio() instead of SignedIn(): both addresses are built from the host alone, with no
// account or token needed.
TEST_F(RadioTest, ServicePageAddresses) {
  CRadio& radio = Radio();
  EXPECT_EQ(radio.GetWebPlayerUrl(), L"http://" + W(fake_.Host()) + L"/webplayer/webui.vm");
  EXPECT_EQ(radio.GetHelloWorldUrl(), L"http://" + W(fake_.Host()) + L"/wsv1/helloworld");
  EXPECT_EQ(fake_.Requests().size(), 1u) << "the bandwidth test only: no request for an address";
}

}  // namespace
}  // namespace lumetra::testing::radio
