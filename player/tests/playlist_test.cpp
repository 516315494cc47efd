// The playlists: the shown order beside all items, visibility of radio addresses by user, the
// order-changing operations, and the radio playlist's refusals.
#include "player/Playlist.h"
#include "player/RadioPlaylist.h"
#include "shared/lumetra.error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using Urls = std::vector<std::wstring>;

// Walks shown places only, so an item hidden from the current user is missing from the result even
// though the list still holds it.
Urls Shown(lumetra::IPlaylist& list) {
  Urls urls;
  for (int i = 0; i < list.GetCount(true); ++i) urls.push_back(list.GetMedia(i)->GetUrl());
  return urls;
}

// No user is set here, so radio addresses that carry a username start out hidden. The created
// items are neither kept nor released by the helper; the list is left holding them.
std::unique_ptr<lumetra::CPlaylist> Make(const Urls& urls) {
  auto list = std::make_unique<lumetra::CPlaylist>();
  for (const std::wstring& url : urls) list->Add(lumetra::factory::CreateMedia(url));
  return list;
}

TEST(PlaylistTest, RadioAddressesAreShownToTheirOwnerOnly) {
  struct Row {
    const char* label;
    std::wstring user;
    std::wstring url;
    bool visible;
  } rows[] = {{"a file", L"", L"/music/a.mp3", true},
              {"web address", L"", L"http://127.0.0.1/a.mp3", true},
              {"radio, no user", L"", L"radio://t?tid=1&username=me", false},
              {"radio, owner in another case", L"ME", L"radio://t?tid=1&username=me", true},
              {"radio, another user", L"you", L"radio://t?tid=1&username=me", false},
              {"lumetra scheme, owner", L"me", L"LUMETRA://x?username=me", true}};
  for (const Row& row : rows) {
    lumetra::CPlaylist list;
    list.SetUser(row.user);
    EXPECT_EQ(list.IsVisible(row.url), row.visible) << row.label;
  }
}

TEST(PlaylistTest, HiddenItemsStayOutOfTheShownOrder) {
  auto list = Make({L"/a", L"radio://t?username=me", L"/b"});
  EXPECT_EQ(list->GetCount(false), 3);
  EXPECT_EQ(list->GetCount(true), 2);
  // Starts at a value the test never expects, so the later -1 must have come from the signal.
  int addedAt = 99;
  boost::signals2::scoped_connection hook =
      list->OnAdded.connect([&addedAt](lumetra::IMedia*, int index) { addedAt = index; });
  list->Insert(lumetra::factory::CreateMedia(L"radio://u?username=me"), 1);
  EXPECT_EQ(Shown(*list), (Urls{L"/a", L"/b"})) << "a hidden insert keeps every shown place";
  // Two items are shown, so 5 lies past the end; the item is appended rather than refused, and the
  // signal reports -1 instead of a place.
  list->Insert(lumetra::factory::CreateMedia(L"/c"), 5);
  EXPECT_EQ(addedAt, -1);
  list->SetUser(L"Me");
  EXPECT_EQ(Shown(*list), (Urls{L"/a", L"radio://t?username=me", L"radio://u?username=me", L"/b", L"/c"}));
  list->SetUser(L"");
  EXPECT_EQ(Shown(*list), (Urls{L"/a", L"/b", L"/c"}));
}

TEST(PlaylistTest, MoveRemoveAndReplace) {
  auto list = Make({L"/0", L"/1", L"/2", L"/3", L"/4"});
  // The target counts places as they were before the move: /0 and /1 go, in that order, in front
  // of /3, the item that stood at 3.
  list->Move({0, 1}, 3);
  EXPECT_EQ(Shown(*list), (Urls{L"/2", L"/0", L"/1", L"/3", L"/4"}));
  EXPECT_THROW(list->Remove(5), lumetra::err::CException);
  EXPECT_EQ(list->GetCount(true), 5);
  list->Remove(0);
  EXPECT_EQ(Shown(*list), (Urls{L"/0", L"/1", L"/3", L"/4"}));

  // a replacement the list cannot show is refused, and its reference is released all the same
  lumetra::IMedia* hidden = lumetra::factory::CreateMedia(L"radio://t?username=other");
  // This second reference is the test's own. It keeps the object alive after Replace releases the
  // one it was handed, so the count can still be read.
  hidden->AddRef();
  list->Replace(hidden, 0);
  EXPECT_EQ(hidden->GetRefCount(), 1) << "the list let go of the reference it was handed";
  EXPECT_EQ(Shown(*list)[0], L"/0");
  hidden->Release();
  // A null item throws, whereas the hidden one above was turned away without an exception.
  EXPECT_THROW(list->Replace(nullptr, 0), lumetra::err::CException);
}

// Repeated indices move their item once (the list never holds an item twice, so it is freed
// once); an index or target outside the shown order is refused and the order is kept.
TEST(PlaylistTest, MoveTakesEachItemOnceAndRefusesBadIndices) {
  const Urls start{L"/0", L"/1", L"/2", L"/3"};
  struct Row {
    const char* label;
    std::vector<int> indices;
    // Valid targets run from 0 to the item count, 4 here, which means the end. For {3, 0, 3} with
    // target 2, /3 and then /0 are taken once each and set before /2, giving /1, /3, /0, /2.
    int target;
    bool refused;
    Urls after;
  } rows[] = {
      {"a repeated index", {1, 1}, 0, false, {L"/1", L"/0", L"/2", L"/3"}},
      {"repeats among others", {3, 0, 3}, 2, false, {L"/1", L"/3", L"/0", L"/2"}},
      {"to the end", {0}, 4, false, {L"/1", L"/2", L"/3", L"/0"}},
      {"a negative index", {-1}, 0, true, start},
      {"an index past the end", {4}, 0, true, start},
      {"a target past the end", {0}, 5, true, start},
      {"a negative target", {0}, -1, true, start},
  };
  for (const Row& row : rows) {
    auto list = Make(start);
    if (row.refused)
      EXPECT_THROW(list->Move(row.indices, row.target), lumetra::err::CException) << row.label;
    else
      list->Move(row.indices, row.target);
    EXPECT_EQ(Shown(*list), row.after) << row.label;
    // Counts all items, not just shown ones, so an item lost or doubled behind the shown order
    // would be noticed.
    EXPECT_EQ(list->GetCount(false), 4) << row.label;
  }
}

TEST(PlaylistTest, ShuffleIsAPermutationItReports) {
  auto list = Make({L"/0", L"/1", L"/2", L"/3", L"/4", L"/5"});
  Urls before = Shown(*list);
  std::vector<int> order;
  boost::signals2::scoped_connection hook = list->OnShuffle.connect([&order](const std::vector<int>& o) { order = o; });
  list->Shuffle();
  // Stops the test on a wrong size, because the loop below uses the reported values as indices.
  ASSERT_EQ(order.size(), 6u);
  Urls after = Shown(*list);
  // order[p] is the former place of the item now at p. A shuffle that happens to change nothing
  // passes too.
  for (size_t p = 0; p < order.size(); ++p) EXPECT_EQ(after[p], before[order[p]]);
  // The names were added in ascending order, so sorting must give back the starting list if
  // nothing was lost or repeated.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  lumetra::CPlaylist empty;
  empty.Shuffle();
}

TEST(PlaylistTest, RadioPlaylistIsFilledByThePlayerOnly) {
  lumetra::CRadioPlaylist list;
  int errorCode = 0;
  std::wstring errorUrl;
  boost::signals2::scoped_connection hook = list.OnError.connect([&](int code, const std::wstring& url) {
    errorCode = code;
    errorUrl = url;
  });
  lumetra::IMedia* refused = lumetra::factory::CreateMedia(L"/a");
  list.Add(refused);
  EXPECT_EQ(errorCode, 1);
  EXPECT_EQ(errorUrl, L"/a");
  EXPECT_EQ(list.GetCount(true), 0);
  // The refused item never entered the list, so the test still owns it and must destroy it.
  lumetra::factory::DestroyMedia(refused);
  list.RadioAdd(lumetra::factory::CreateMedia(L"/t"));
  EXPECT_EQ(list.GetCount(true), list.GetCount(false));
  lumetra::IMedia* spare = lumetra::factory::CreateMedia(L"/u");
  // With one item only index 0 is valid. The throw leaves the spare with the caller, which hands
  // it over successfully further down.
  EXPECT_THROW(list.RadioReplace(1, spare), lumetra::err::CException);
  EXPECT_THROW(list.RadioReplace(0, nullptr), lumetra::err::CException);
  EXPECT_EQ(list.GetMedia(0)->GetUrl(), L"/t");
  list.RadioReplace(0, spare);
  EXPECT_EQ(list.GetMedia(0)->GetUrl(), L"/u");
  lumetra::factory::DestroyPlaylist(&list);  // not a CPlaylist: left alone
  EXPECT_EQ(list.GetCount(true), 1);
  // another holder keeps its item when the list goes
  lumetra::IMedia* held = list.GetMedia(0);
  held->AddRef();
  {
    lumetra::CRadioPlaylist other;
    other.RadioAdd(held);
    // The reference added before went to the inner list and this one is the test's. Together with
    // the outer list's that makes three, and two once the inner list is gone.
    held->AddRef();
  }
  EXPECT_EQ(held->GetRefCount(), 2);
  held->Release();  // the outer list's reference remains
}

}  // namespace
