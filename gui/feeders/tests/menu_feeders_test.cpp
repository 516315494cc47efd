// The feeder supplier and its two menu feeders, through the interfaces a skin's menu list would
// use: the supplier hands out no feeder; the effects feeder lists and picks the player's
// visualisation effects; the playlists feeder lists the real library's saved playlists and
// plays the one picked from a real playlist.
#include "gui/feeders/FeederSupplier.h"
#include "gui/feeders/tests/FeederRig.h"
#include "shared/IEffects.h"
#include "shared/IMedia.h"
#include "shared/IPlaylist.h"
#include "shared/lumetra.error.h"
#include "testing/NullPlayer.h"

#include <gtest/gtest.h>

#include <set>

namespace lumetra::testing {
namespace {

// The player's effects as a visualiser would give them: five names, the last pick kept.
class EffectsVisualizer : public IVisualizer {
public:
  int GetEffectCount() override { return 5; }
  int GetPresetCount() override { return 1; }
  void SetEffectByName(const std::wstring&, int) override {}
  // The pick is recorded as an (effect, preset) pair and nothing is switched, so a test can
  // compare the exact sequence that reached the player.
  void SetEffect(int effect, int preset) override { picks.emplace_back(effect, preset); }
  int GetCurrentEffect() override { return picks.empty() ? 0 : picks.back().first; }
  int GetCurrentPreset() override { return 0; }
  std::wstring GetEffectName(int effect) override { return L"Effect " + std::to_wstring(effect); }
  std::wstring GetPresetName(int, int) override { return L""; }
  void NextEffect() override {}
  void NextPreset() override {}
  void PreviousEffect() override {}
  void PreviousPreset() override {}
  std::vector<std::pair<int, int>> picks;
};

// A player whose effects can be taken away: the null default stands for a player without any, and
// a test points it at the EffectsVisualizer when it needs five. PlayAt notes the index instead of
// playing.
class MenuPlayer : public NullPlayer {
public:
  IVisualizer* GetVisualizer() override { return visualizer; }
  void PlayAt(int index) override { playedAt.push_back(index); }
  IVisualizer* visualizer = nullptr;
  std::vector<int> playedAt;
};

// SetUp puts a real playlist and the recording player into the rig's jukebox but leaves the
// supplier without it. Each test calls SetJukebox itself, so the state before that call can be
// tested too.
class MenuFeederTest : public FeederTest {
protected:
  void SetUp() override {
    FeederTest::SetUp();
    playlist = lumetra::factory::CreatePlaylist(L"");
    jukebox.playlist = playlist;
    jukebox.player = &player;
  }
  void TearDown() override {
    // The base teardown runs while the playlist still exists, because the jukebox keeps pointing
    // at it until then. CreatePlaylist in SetUp is paired with the DestroyPlaylist that follows.
    FeederTest::TearDown();
    lumetra::factory::DestroyPlaylist(playlist);
  }
  std::vector<std::wstring> Urls() {
    std::vector<std::wstring> urls;
    for (int i = 0; i < playlist->GetCount(false); ++i) urls.push_back(playlist->GetMedia(i)->GetUrl());
    return urls;
  }
  // The function a throw names, or "" when the call did not throw.
  static std::wstring Thrower(const std::function<void()>& call) {
    // Any other exception type leaves the helper and fails the test.
    try {
      call();
    } catch (const lumetra::err::CException& e) {
      return e.GetFunction();
    }
    return L"";
  }

  IPlaylist* playlist = nullptr;
  MenuPlayer player;
  EffectsVisualizer visualizer;
  CFeederSupplier supplier;
};

TEST_F(MenuFeederTest, TheSupplierHandsOutNoFeederAndGivesBothItsJukebox) {
  GuiLib::IFeederSupplier* asSkin = &supplier;
  for (const wchar_t* name : {L"", L"Visualization.Menu", L"Playlists", L"anything"})
    EXPECT_EQ(asSkin->GetFeeder(name), nullptr) << N(name);
  // Before the jukebox comes, each feeder says what it misses.
  player.visualizer = &visualizer;
  // Both feeders are fetched before the jukebox arrives and used again afterwards, so SetJukebox
  // has to reach these same objects rather than build new ones.
  GuiLib::IMenuListControlFeeder* effects = &supplier.Visualizer();
  GuiLib::IMenuListControlFeeder* lists = &supplier.Playlists();
  std::vector<std::wstring> items;
  // The player already has its visualizer here, so these throws come from the missing jukebox and
  // not from missing effects.
  EXPECT_EQ(Thrower([&] { effects->GetNumItems(); }), L"CFeederVisualizer::GetNumItems");
  EXPECT_EQ(Thrower([&] { effects->GetItems(0, 1, items); }), L"CFeederVisualizer::GetItems");
  EXPECT_EQ(Thrower([&] { effects->ItemSelected(0); }), L"CFeederVisualizer::ItemSelected");
  EXPECT_EQ(Thrower([&] { lists->GetNumItems(); }), L"CFeederPlaylists::GetNumItems");
  EXPECT_EQ(Thrower([&] { lists->GetItems(0, 1, items); }), L"CFeederPlaylists::GetItems");
  EXPECT_EQ(Thrower([&] { lists->ItemSelected(0); }), L"CFeederPlaylists::ItemSelected");
  supplier.SetJukebox(&jukebox);
  EXPECT_EQ(effects->GetNumItems(), 5);
  EXPECT_EQ(lists->GetNumItems(), 0);
  // A player without effects.
  player.visualizer = nullptr;
  // The feeder had just counted five effects, so this throw shows that it asks the player again on
  // each call and keeps no earlier visualizer.
  EXPECT_EQ(Thrower([&] { effects->GetNumItems(); }), L"CFeederVisualizer::GetNumItems");
}

TEST_F(MenuFeederTest, TheEffectsMenuListsAndPicksThePlayersEffects) {
  player.visualizer = &visualizer;
  supplier.SetJukebox(&jukebox);
  GuiLib::IMenuListControlFeeder* effects = &supplier.Visualizer();
  struct Row {
    const char* label;
    int first, count;
    std::vector<std::wstring> items;
  } lists[] = {
      {"a window past the last effect stops at it", 3, 10, {L"Effect 3", L"Effect 4"}},
      {"the first two", 0, 2, {L"Effect 0", L"Effect 1"}},
      {"a window past the end is empty", 7, 2, {}},
  };
  for (const Row& r : lists) {
    SCOPED_TRACE(r.label);
    // The entry left in the vector proves that GetItems replaces its contents. With five effects,
    // a window of 10 from 3 gives only 3 and 4, and one from 7 gives an empty list yet still
    // returns true.
    std::vector<std::wstring> items = {L"left over"};
    EXPECT_TRUE(effects->GetItems(r.first, r.count, items));
    EXPECT_EQ(items, r.items);
  }
  // Valid indexes run from 0 to 4, so -1 and 5 are the nearest values outside on either side.
  struct Pick {
    int index;
    bool taken;
  } picks[] = {{-1, false}, {5, false}, {2, true}, {4, true}};
  for (const Pick& p : picks) {
    SCOPED_TRACE(p.index);
    EXPECT_EQ(effects->ItemSelected(p.index), p.taken);
  }
  // Comparing the whole vector also shows that the two refused picks never reached SetEffect.
  EXPECT_EQ(visualizer.picks, (std::vector<std::pair<int, int>>{{2, 0}, {4, 0}})) << "preset 0 each time";
}

TEST_F(MenuFeederTest, ThePlaylistsMenuListsTheSavedPlaylistsAndPlaysThePickedOne) {
  AddTracks(library.get(), kLibraryView,
            {{L"Abba", L"Gold", L"Waterloo"}, {L"Abba", L"Gold", L"Intro"}, {L"Cure", L"Disintegration", L"Lullaby"}});
  // File numbers run on across the whole AddTracks list, not per folder: Lullaby is the first
  // track of its album but the third added, so its file is 3.mp3.
  auto url = [&](const std::wstring& folder, int file) {
    return W(sandbox_.Root()) + L"/music/" + folder + L"/" + std::to_wstring(file) + L".mp3";
  };
  const std::wstring waterloo = url(L"Abba/Gold", 1), intro = url(L"Abba/Gold", 2),
                     lullaby = url(L"Cure/Disintegration", 3);
  library->GetTransaction(L"test");
  // Road's order (files 3, 1, 2) differs from the order the tracks were added, so a feeder that
  // sorted the tracks would fail the check further down.
  library->AddPlaylist(L"Road", {lullaby, waterloo, intro});
  library->AddPlaylist(L"Quiet", {intro});
  library->ReleaseTransaction();
  supplier.SetJukebox(&jukebox);
  GuiLib::IMenuListControlFeeder* lists = &supplier.Playlists();
  EXPECT_EQ(lists->GetNumItems(), 2);
  std::vector<std::wstring> names = {L"left over"};
  ASSERT_TRUE(lists->GetItems(0, 10, names));
  ASSERT_EQ(names.size(), 2u);
  // The names are compared as a set because the order of the menu is not fixed here; the index of
  // Road is then looked up from what was returned.
  EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()), (std::set<std::wstring>{L"Road", L"Quiet"}));
  const int road = names[0] == L"Road" ? 0 : 1;

  // One unrelated track goes in first, so a refused pick can be seen to leave the list alone and
  // an accepted one to replace it rather than append.
  playlist->Add(lumetra::factory::CreateMedia(L"/music/else.mp3"));
  EXPECT_FALSE(lists->ItemSelected(2)) << "outside the names handed out";
  EXPECT_FALSE(lists->ItemSelected(-1));
  EXPECT_EQ(Urls(), std::vector<std::wstring>{L"/music/else.mp3"}) << "nothing changed";
  EXPECT_TRUE(player.playedAt.empty());

  // The index counts within the names last returned by GetItems, so that call has to come before
  // any pick.
  EXPECT_TRUE(lists->ItemSelected(road));
  EXPECT_EQ(Urls(), (std::vector<std::wstring>{lullaby, waterloo, intro})) << "the list replaced, in its order";
  EXPECT_EQ(player.playedAt, std::vector<int>{0});

  // A window of one name keeps only that name to pick from.
  ASSERT_TRUE(lists->GetItems(1, 1, names));
  // This window began at the second playlist, so index 0 now means that one, and index 1, valid a
  // moment ago, is refused.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_FALSE(lists->ItemSelected(1));
  EXPECT_TRUE(lists->ItemSelected(0));
  // Either playlist may be the second one, so the expected count follows the name: three tracks
  // for Road, one for Quiet.
  EXPECT_EQ(Urls().size(), names[0] == L"Road" ? 3u : 1u);
}

}  // namespace
}  // namespace lumetra::testing
