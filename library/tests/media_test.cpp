// Media items: display names, lazy reads through the process-wide editor (a saved radio track
// read from the library), values by index, events, flags, states, reference counts across
// threads, and the cached album art that goes with an item.
#include "library/tests/LibraryFixture.h"
#include "shared/IMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using lumetra::IMedia;
using lumetra::kLibraryView;
using lumetra::testing::W;

// Items are reference counted: DestroyMedia gives up one reference and the item goes with the
// last, so the smart pointer must not use a plain delete.
struct ItemDeleter {
  void operator()(IMedia* media) const { lumetra::factory::DestroyMedia(media); }
};
typedef std::unique_ptr<IMedia, ItemDeleter> ItemPtr;
// The pointer owns the reference CreateMedia hands out. Used as a temporary, the item lives until
// the end of the full expression, long enough for the one-line checks below.
ItemPtr Item(const std::wstring& url) { return ItemPtr(lumetra::factory::CreateMedia(url)); }

const std::wstring kRadio = L"radio:track/7";

class MediaTest : public lumetra::testing::LibraryTest {
public:
  void SetUp() override {
    LibraryTest::SetUp();
    library = MakeLocal();
    // The row has no ALBUM_NAME on purpose; several tests need a key the library answers with
    // nothing.
    library->AddRadioTracks(kLibraryView, kRadio,
                            {{L"TITLE", L"Song"}, {L"ARTIST_NAME", L"Band"}, {L"DURATION_MSECS", L"1234"}});
    // Ends the write before a test starts. LazyReadsAskOncePerKey updates the same file over a
    // second connection, which an open write transaction would hold up.
    library->ReleaseTransaction();
  }
  void TearDown() override {
    // The library goes before the base class cleans up. One test has reset it already; resetting
    // an empty pointer does nothing.
    library.reset();
    LibraryTest::TearDown();
  }
  lumetra::testing::LibraryPtr library;
};

TEST_F(MediaTest, DisplayNames) {
  // A file's name is the last part of its path without the extension; the radio track below takes
  // its title and artist from the library instead.
  EXPECT_EQ(Item(L"/m/a b.mp3")->GetName(), L"a b");
  auto radio = Item(kRadio);
  EXPECT_EQ(radio->GetName(), L"\"Song\" by Band");
  radio->SetName(L"Mine");
  EXPECT_EQ(radio->GetName(), L"Mine");
}

TEST_F(MediaTest, LazyReadsAskOncePerKey) {
  auto radio = Item(kRadio);
  // Counting does not ask the library. Only GetAttribute does, and it keeps what it gets, even an
  // empty answer: that is why ALBUM_NAME counts one value below.
  EXPECT_EQ(radio->GetAttributeValueCount(L"TITLE"), 0);
  EXPECT_EQ(radio->GetAttribute(L"TITLE", 0), L"Song");
  EXPECT_EQ(radio->GetAttribute(L"ALBUM_NAME", 0), L"") << "the stored row has no album";
  EXPECT_EQ(radio->GetAttributeValueCount(L"ALBUM_NAME"), 1);
  // Changes the row behind the items' backs. A new item reads "Later", while the first one goes on
  // giving the empty value it kept.
  lumetra::testing::RawDb(dbPath).Exec("update MEDIA set ALBUM_NAME = 'Later' where URL = 'radio:track/7'");
  EXPECT_EQ(Item(kRadio)->GetAttribute(L"ALBUM_NAME", 0), L"Later");
  EXPECT_EQ(radio->GetAttribute(L"ALBUM_NAME", 0), L"") << "the value kept is not read again";
  EXPECT_DOUBLE_EQ(radio->GetDuration(), 1234.0);
  EXPECT_DOUBLE_EQ(Item(L"/m/a.mp3")->GetDuration(), 0.0);
  auto file = Item(L"/m/a.mp3");
  EXPECT_EQ(file->GetAttribute(L"TYPE", 0), L"audio");
  EXPECT_EQ(file->GetAttribute(L"URL", 5), L"/m/a.mp3");
  file->SetAttribute(L"URL", L"/m/other.mp3", 0);
  EXPECT_EQ(file->GetAttribute(L"USERTRACK.PATH", 5), L"/m/a.mp3") << "the address answers, whatever the map holds";
}

TEST_F(MediaTest, ValuesByIndexAndTheirEvents) {
  auto item = Item(L"/m/a.mp3");
  std::vector<std::wstring> changes;
  item->OnAttributeChanged.connect([&](const std::wstring& key, const std::wstring& value, int index) {
    changes.push_back(key + L"=" + value + L"@" + std::to_wstring(index));
  });
  std::vector<std::wstring> removals;
  item->OnAttributeRemoved.connect(
      [&](const std::wstring& key, int index) { removals.push_back(key + L"@" + std::to_wstring(index)); });
  item->SetAttribute(L"K", L"a", 0);
  // An index past the end appends: b lands at 1 and the next value, c, at 2. The event still
  // reports the 7 that was asked for, so a listener cannot take it as the place of the value.
  item->SetAttribute(L"K", L"b", 7);
  item->SetAttribute(L"K", L"c", 7);
  EXPECT_EQ(item->GetAttributeValueCount(L"K"), 3);
  // An index in range replaces the value, so the count stays at 3.
  item->SetAttribute(L"K", L"A", 0);
  EXPECT_EQ(item->GetAttribute(L"K", 0), L"A");
  EXPECT_EQ(item->GetAttribute(L"K", 9), L"A") << "an index out of range gives the first value";
  EXPECT_EQ(item->GetAttribute(L"K", 2), L"c");
  // Removing a key that is not there still sends the event. The next call takes out b, and c moves
  // down to index 1.
  item->RemoveAttribute(L"Absent", 0);
  item->RemoveAttribute(L"K", 1);
  EXPECT_EQ(item->GetAttributeValueCount(L"K"), 2);
  EXPECT_EQ(changes, (std::vector<std::wstring>{L"K=a@0", L"K=b@7", L"K=c@7", L"K=A@0"}));
  EXPECT_EQ(removals, (std::vector<std::wstring>{L"Absent@0", L"K@1"}));

  auto three = Item(L"/m/b.mp3");
  // Set out of order so that the order of names shows: index 2 gives C, the last by sorting, not
  // A, the last one set.
  for (const wchar_t* key : {L"B", L"C", L"A"}) three->SetAttribute(key, L"v", 0);
  EXPECT_EQ(three->GetAttributeCount(), 3);
  EXPECT_EQ(three->GetAttributeName(2), L"C");
  EXPECT_EQ(three->GetAttributeName(3), L"");
  EXPECT_EQ(three->GetAttributeName(-1), L"");
}

TEST_F(MediaTest, FlagsStatesAndComparisons) {
  auto item = Item(L"/m/a.mp3");
  EXPECT_TRUE(item->IsSeekable());
  // Without the attribute an item is seekable; once it is set, "True" does not count as "true".
  item->SetAttribute(L"media.seekable", L"True", 0);
  EXPECT_FALSE(item->IsSeekable()) << "case matters";
  item->SetAttribute(L"media.pausable", L"true", 0);
  EXPECT_TRUE(item->IsPausable());
  EXPECT_TRUE(item->GetEnabled());

  auto unknown = Item(L"radio:track/unknown");
  // No row has this address, so the state becomes 3, where a track that was found gets 2.
  unknown->LoadAttributes({L"TITLE", L"ARTIST_NAME"}, false);
  EXPECT_EQ(unknown->GetState(), 3);
  EXPECT_EQ(unknown->GetAttributeCount(), 0);
  auto known = Item(kRadio);
  // Three keys are asked for and two stored. Unlike GetAttribute, LoadAttributes does not keep an
  // empty answer.
  known->LoadAttributes({L"TITLE", L"ARTIST_NAME", L"ALBUM_NAME"}, false);
  EXPECT_EQ(known->GetState(), 2);
  EXPECT_EQ(known->GetAttributeCount(), 2) << "empty answers store nothing";
  auto marked = Item(kRadio);
  // With true as the second argument the state still becomes 2, but the title that was found is
  // not stored.
  marked->LoadAttributes({L"TITLE"}, true);
  EXPECT_EQ(marked->GetState(), 2);
  EXPECT_EQ(marked->GetAttributeCount(), 0);

  EXPECT_FALSE(Item(L"/m/A.mp3")->IsDifferent(Item(L"/m/A.mp3").get()));
  EXPECT_TRUE(Item(L"/m/A.mp3")->IsDifferent(Item(L"/m/a.mp3").get()));
  // Records its argument, to show that Accept hands over the item itself and returns the filter's
  // answer.
  struct Filter : lumetra::IMediaFilter {
    IMedia* seen = nullptr;
    bool Test(IMedia* media) override {
      seen = media;
      return true;
    }
  } filter;
  EXPECT_TRUE(item->Accept(&filter));
  EXPECT_EQ(filter.seen, item.get());
  item->SetMark(true);
  EXPECT_TRUE(item->GetMark());
}

TEST_F(MediaTest, WithoutALocalLibraryNothingIsKept) {
  // With no library to ask, the empty answer is not kept, so the count stays 0 where an answered
  // key would count 1. The name falls back to the last part of the address.
  library.reset();
  auto item = Item(kRadio);
  EXPECT_EQ(item->GetAttribute(L"TITLE", 0), L"");
  EXPECT_EQ(item->GetAttributeValueCount(L"TITLE"), 0);
  EXPECT_EQ(item->GetName(), L"7");
}

TEST_F(MediaTest, ReferencesAcrossThreads) {
  IMedia* item = lumetra::factory::CreateMedia(L"/m/a.mp3");
  item->AddRef();
  lumetra::factory::DestroyMedia(item);
  EXPECT_EQ(item->GetRefCount(), 1) << "one reference dropped, the item lives";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread takes its own reference before it touches the item and drops it after. The one
    // held outside keeps the count above zero, so no Release in the loop can destroy the item.
    threads.emplace_back([item] {
      for (int i = 0; i < 10000; ++i) {
        item->AddRef();
        item->SetAttribute(L"K", L"v", 0);
        item->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A counter that lost updates would hardly end at exactly 1 after 40,000 pairs. The Release
  // below drops the last reference, and the pointer must not be used after it.
  EXPECT_EQ(item->GetRefCount(), 1);
  EXPECT_EQ(item->Release(), 0);
}

// One mix of the conditions for deleting the art file: the text of the cache flag, and whether the
// same file is also the default art.
struct ArtCase {
  const char* label;
  const wchar_t* flag;
  bool isDefault;
  bool deleted;
};

TEST_F(MediaTest, CachedArtGoesWithTheItem) {
  const ArtCase cases[] = {
      {"cached art", L"true", false, true},
      {"the flag in capitals", L"True", false, false},
      {"the default art", L"true", true, false},
  };
  for (const ArtCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string art = dataDir + "/art.jpg";
    // Written anew for each case, since the first one deletes it.
    std::ofstream(art) << "jpeg";
    // The setting outlives a case, so it is cleared when the art is not the default.
    app.SetAppDataFile(L"albumart.default", c.isDefault ? W(art) : L"");
    {
      // The inner block drops the item's only reference, and the file is deleted at that moment.
      // It takes both a flag of exactly "true" and a path other than the default art.
      auto item = Item(L"/m/a.mp3");
      item->SetAttribute(L"ALBUMART", W(art), 0);
      item->SetAttribute(L"ALBUMART_FROM_CACHE", c.flag, 0);
    }
    EXPECT_EQ(std::filesystem::exists(art), !c.deleted);
  }
}

}  // namespace
