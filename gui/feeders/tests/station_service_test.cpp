// The station grids over the real radio client talking HTTP to the fake radio service on
// 127.0.0.1: the service's station tree, the player's list read from the service and written
// back; a list at capacity, a duplicate, a signed-out user, moves and a save, each checked on
// the grids and in what the service received.
#include "gui/feeders/DeviceStationFeeder.h"
#include "gui/feeders/StationFeeder.h"
#include "gui/feeders/tests/FeederRig.h"
#include "shared/IRadio.h"
#include "shared/lumetra.string.h"
#include "testing/FakeRadioService.h"
#include "testing/RealParts.h"
#include "testing/StandInSettings.h"

#include <win/com.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::testing {
namespace {

struct Preset {
  std::string sid, name;
};

// A presets document as the service sends it, numbered from 1.
std::string PresetsReply(const std::vector<Preset>& presets) {
  std::string xml = FakeRadioService::Declaration() + "<Presets>";
  int id = 1;
  for (const Preset& p : presets) {
    std::string name;
    for (char ch : p.name) name += ch == '&' ? std::string("&amp;") : std::string(1, ch);
    xml += "<Preset id=\"" + std::to_string(id++) + "\" sid=\"" + p.sid + "\" name=\"" + name +
           "\" lmtime=\"1\" sync=\"true\"/>";
  }
  return xml + "</Presets>";
}

std::vector<Preset> Numbered(int count) {
  std::vector<Preset> presets;
  for (int i = 1; i <= count; ++i) presets.push_back({"p" + std::to_string(i), "Preset " + std::to_string(i)});
  return presets;
}

size_t Count(const std::vector<FakeRadioRequest>& requests, const std::string& method) {
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(),
                                           [&](const FakeRadioRequest& r) { return r.raw.method == method; }));
}

class StationServiceTest : public FeederTest {
protected:
  void SetUp() override {
    FeederTest::SetUp();
    CoInitialize(nullptr);
    lumetra::testing::PointRadioAddressesAt(fake.Host());  // the fake service speaks plain HTTP
    radio = MakeRadio(&app);
    jukebox.radio = radio.get();
  }
  void TearDown() override {
    FeederTest::TearDown();
    radio.reset();
    CoUninitialize();
  }
  void SignIn() {
    radio->Login(L"alice", L"s3cret!");
    userLevel = 2;
  }
  void Start() {
    BuildFeeders();
    feeders->InitStations();
    feeders->Stations()->PostRefresh(true);
    feeders->DeviceStations()->PostRefresh(true);
    Settle();
  }
  // The grid row of a category's station (offset from 1), opening the category first; -1 when
  // the grid has no such category.
  int32_t StationRow(const std::wstring& category, int offset) {
    std::vector<std::wstring> shown = Shown(L"StationGrid");
    auto it = std::find(shown.begin(), shown.end(), category);
    if (it == shown.end()) return -1;
    int32_t row = static_cast<int32_t>(it - shown.begin());
    feeders->Stations()->Expand(row, row);
    Settle();
    return row + offset;
  }
  size_t Dialogs(const std::wstring& name) {
    size_t n = 0;
    for (const HostCall& c : Calls(L"dialog"))
      if (c.name == name) ++n;
    return n;
  }

  FakeRadioService fake;
  std::unique_ptr<IRadio> radio;
};

TEST_F(StationServiceTest, AStationOpenedFromTheTreeGoesOnThePlayersListUnlessFullTakenOrSignedOut) {
  enum Access { kOut, kIn, kInThenOut };
  struct Case {
    const char* label;
    Access signIn;
    std::string model;               // the registered player's model: its list's capacity
    std::vector<Preset> held;        // the player's list the service holds
    int offset;                      // which of "Rock & Roll"'s stations to open
    std::vector<std::wstring> list;  // the player's list after, as its grid shows it
    const wchar_t* icon;             // the opened station's add icon after
    size_t fullDialogs;
    size_t presetReads;  // GETs of the player's list the service received
  } cases[] = {
      {"room on the list", kIn, "X-8", Numbered(1), 2, {L"1. Preset 1", L"2. Punk"}, L"  AddDisabledIcon", 0, 1},
      {"the last place on the list", kIn, "X-1", Numbered(14), 2, {}, L"  AddDisabledIcon", 0, 1},
      {"the list at capacity", kIn, "X-1", Numbered(15), 2, {}, L"  AddIcon", 1, 1},
      {"a duplicate of a station on the list",
       kIn,
       "X-8",
       {{"p1", "Preset 1"}, {"r1", "Classic & Hard"}},
       1,
       {L"1. Preset 1", L"2. Classic & Hard"},
       L"  AddDisabledIcon",
       0,
       1},
      {"signed out", kOut, "X-8", Numbered(1), 2, {}, nullptr, 0, 0},
      {"signed in, then out", kInThenOut, "X-8", Numbered(1), 2, {}, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake.Server().ClearRequests();
    feeders.reset();
    ClearCalls();
    radio->Logout();
    userLevel = -1;
    fake.SetPlayer("SN-0001", c.model);
    // signed out, the list is never asked for: a queued reply would wait for the next case
    if (c.signIn == kIn) fake.Queue(FakeRadioService::kPresets, HttpReply::Xml(PresetsReply(c.held)));
    if (c.signIn != kOut) SignIn();
    if (c.signIn == kInThenOut) {
      radio->Logout();
      userLevel = -1;
    }
    Start();
    std::vector<std::wstring> before = Shown(L"DeviceStationGrid");
    int32_t row = StationRow(L"Rock & Roll", c.offset);
    if (c.signIn == kIn) {
      ASSERT_GE(row, 0);
      feeders->Stations()->Expand(row, row);
      Settle();
      std::vector<std::wstring> list = c.list;
      if (list.empty()) {  // the lists of numbered presets: the held ones, then Punk when it fits
        for (size_t i = 0; i < c.held.size(); ++i)
          list.push_back(std::to_wstring(i + 1) + L". Preset " + std::to_wstring(i + 1));
        if (c.fullDialogs == 0) list.push_back(std::to_wstring(c.held.size() + 1) + L". Punk");
      }
      std::vector<std::wstring> onList;
      for (const auto& [name, id] : feeders->DeviceStations()->Stations())
        onList.push_back(std::to_wstring(onList.size() + 1) + L". " + name);
      EXPECT_EQ(onList, list);
      // The grid shows the list's first rows, as many as it has room for.
      std::vector<std::wstring> shown = Shown(L"DeviceStationGrid");
      ASSERT_FALSE(shown.empty());
      EXPECT_TRUE(
          std::equal(shown.begin(), shown.end(), list.begin(), list.begin() + std::min(list.size(), shown.size())))
          << "grid rows " << shown.size();
      EXPECT_EQ(before.size(), std::min(shown.size(), c.held.size()));
      EXPECT_EQ(Shown(L"StationGrid")[static_cast<size_t>(row)], c.icon);
    } else {
      EXPECT_EQ(row, -1) << "no station tree without a sign-in";
      EXPECT_TRUE(Shown(L"StationGrid").empty());
      EXPECT_TRUE(Shown(L"DeviceStationGrid").empty());
      EXPECT_TRUE(feeders->DeviceStations()->Stations().empty());
      EXPECT_TRUE(fake.Requests(FakeRadioService::kStationTree).empty());
    }
    EXPECT_EQ(Dialogs(L"DeviceStationManagerFullDiag"), c.fullDialogs);
    std::vector<FakeRadioRequest> presets = fake.Requests(FakeRadioService::kPresets);
    EXPECT_EQ(Count(presets, "GET"), c.presetReads);
    EXPECT_EQ(Count(presets, "POST"), 0u) << "nothing is written before a save";
    for (const FakeRadioRequest& r : presets) EXPECT_EQ(r.raw.path, "/wsv1/presets2/1234");
  }
}

TEST_F(StationServiceTest, MovesAndASaveSendTheListInItsNewOrder) {
  fake.Queue(FakeRadioService::kPresets, HttpReply::Xml(PresetsReply(Numbered(2))));
  SignIn();
  Start();
  CDeviceStationFeeder* device = feeders->DeviceStations();
  int32_t classic = StationRow(L"Rock & Roll", 1);
  ASSERT_GE(classic, 0);
  feeders->Stations()->Expand(classic, classic);
  Settle();
  feeders->Stations()->Expand(classic + 1, classic + 1);
  Settle();
  EXPECT_EQ(Shown(L"DeviceStationGrid"),
            (std::vector<std::wstring>{L"1. Preset 1", L"2. Preset 2", L"3. Classic & Hard", L"4. Punk"}));
  struct Step {
    const char* label;
    std::vector<int> rows;
    int target;
    std::vector<std::wstring> list;
  } steps[] = {
      {"a block to the front", {2, 3}, 0, {L"1. Classic & Hard", L"2. Punk", L"3. Preset 1", L"4. Preset 2"}},
      {"one past the end", {0}, 99, {L"1. Punk", L"2. Preset 1", L"3. Preset 2", L"4. Classic & Hard"}},
      {"one into the middle", {0}, 2, {L"1. Preset 1", L"2. Punk", L"3. Preset 2", L"4. Classic & Hard"}},
      {"rows that are not there", {7, 8}, 0, {L"1. Preset 1", L"2. Punk", L"3. Preset 2", L"4. Classic & Hard"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    device->MoveRows(s.rows, s.target);
    Settle();
    EXPECT_EQ(Shown(L"DeviceStationGrid"), s.list);
  }
  EXPECT_EQ(Count(fake.Requests(FakeRadioService::kPresets), "POST"), 0u) << "moves stay on this side until a save";
  // Closing a row takes its station off the list; the tree shows it can go on again.
  device->Collapse(1, 1);
  Settle();
  EXPECT_EQ(Shown(L"DeviceStationGrid"),
            (std::vector<std::wstring>{L"1. Preset 1", L"2. Preset 2", L"3. Classic & Hard"}));
  EXPECT_EQ(Shown(L"StationGrid")[static_cast<size_t>(classic + 1)], L"  AddIcon");
  bool metrics = false;
  for (const auto& e : Calls(L"event"))
    if (e.name == L"OnDeviceStationMetrics" && e.bag.at(L"parameter_label") == L"3 of 40 stations") metrics = true;
  EXPECT_TRUE(metrics);

  size_t before = fake.Requests().size();
  device->Save();
  Settle();
  EXPECT_EQ(Dialogs(L"DeviceStationManagerSaveDiag"), 1u);
  std::vector<FakeRadioRequest> after = fake.Requests();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
  std::vector<FakeRadioRequest> posts;
  for (const FakeRadioRequest& r : after)
    if (r.raw.method == "POST") posts.push_back(r);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].raw.path, "/wsv1/presets2/1234");
  std::vector<std::map<std::string, std::string>> sent = ElementsNamed(posts[0].raw.body, "Preset");
  ASSERT_EQ(sent.size(), 3u);
  const char* sids[] = {"p1", "p2", "r1"};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i]["id"], std::to_string(i + 1)) << "numbered from 1 in the list's order";
    EXPECT_EQ(sent[i]["sid"], sids[i]);
    EXPECT_FALSE(sent[i]["lmtime"].empty());
  }
  // The save reads the list back from the fake.
  bool reread = false;
  for (const FakeRadioRequest& r : after)
    if (r.raw.method == "GET" && r.raw.path == "/wsv1/presets2/1234") reread = true;
  EXPECT_TRUE(reread);
}

}  // namespace
}  // namespace lumetra::testing
