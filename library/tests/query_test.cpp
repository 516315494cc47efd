// Queries and browse views over a small library built here: views, ownership of saved radio
// tracks, rows pending deletion, search, grouping, sorting, paging, joins, the query state the
// operations keep or put back, metrics, and names from skins that are not of the vocabulary.
#include "library/tests/LibraryFixture.h"
#include "shared/lumetra.error.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using lumetra::kLibraryView;
using lumetra::kPlaylistView;
using lumetra::kPortableView;
using lumetra::QueryParams;
using lumetra::QueryResult;
using lumetra::testing::N;
using lumetra::testing::RawDb;
typedef std::vector<std::vector<std::wstring>> Rows;

class QueryTest : public lumetra::testing::LibraryTest {
public:
  // Leaves 8 rows in MEDIA: five tracks in the library view, one in the portable view and two
  // saved radio tracks. The counts in the tests below rest on these, so a row added here changes
  // many of them.
  void SetUp() override {
    LibraryTest::SetUp();
    library = MakeLocal();
    // The duration is ten times the size, so a sum shows which column it was taken from: 1000
    // bytes go with 10000 milliseconds.
    auto track = [](const std::wstring& url, const std::wstring& title, const std::wstring& artist,
                    const std::wstring& album, const std::wstring& genre, int size) {
      return std::map<std::wstring, std::wstring>{{L"URL", url},
                                                  {L"TITLE", title},
                                                  {L"ARTIST_NAME", artist},
                                                  {L"ALBUM_NAME", album},
                                                  {L"GENRE_NAME", genre},
                                                  {L"SIZE_BYTES", std::to_wstring(size)},
                                                  {L"DURATION_MSECS", std::to_wstring(size * 10)}};
    };
    AddRows(library.get(), kLibraryView,
            {track(L"/m/1.mp3", L"Alpha", L"Band", L"First", L"Rock", 100),
             track(L"/m/2.mp3", L"beta", L"Band", L"First", L"Rock", 200),
             track(L"/m/3.mp3", L"Gamma", L"Band", L"Second", L"Pop", 300),
             track(L"/m/4.mp3", L"Delta", L"Other", L"", L"Pop", 400),
             track(L"/m/8.mp3", L"Pending", L"Band", L"First", L"Rock", 800)});
    AddRows(library.get(), kPortableView, {track(L"/m/5.mp3", L"Eps", L"Other", L"Third", L"Jazz", 500)});
    // Size 0 lets a radio track count as a track without changing a sum of sizes or durations.
    auto radio = [&](const std::wstring& url, const std::wstring& title, const std::wstring& user) {
      auto t = track(url, title, L"Band", L"First", L"Rock", 0);
      t[L"MEDIA_USER"] = user;
      return t;
    };
    AddRows(library.get(), kLibraryView,
            {radio(L"radio:track/a", L"R-alice", L"alice"), radio(L"radio:track/b", L"R-bob", L"bob")});
    library->AddPlaylist(L"Mix", {L"/m/1.mp3", L"/m/3.mp3"});
    library->AddPlaylist(L"Chill", {L"/m/4.mp3"});
    // Committed here because the next statement looks up an id through a connection of its own.
    library->ReleaseTransaction();
    // With 2 as the last argument the row is marked and not removed: it stays among the 8 rows in
    // the file but is hidden from the views.
    library->DeleteMediaIDs(kLibraryView, {RawDb(dbPath).Count("select MEDIA_ID from MEDIA where URL = '/m/8.mp3'")},
                            2);
    library->ReleaseTransaction();
    library->SetUser(L"alice");
  }
  void TearDown() override {
    // The library goes before the base fixture is torn down, so it is not left open on a file the
    // fixture may be finished with.
    library.reset();
    LibraryTest::TearDown();
  }
  // Hands the parameters and the search text to the call itself and leaves the view's stored state
  // alone. A limit of 0 returns all rows, as -1 does in the tests below.
  Rows Query(const QueryParams& params, const lumetra::ConditionList& conditions = {}, const std::wstring& search = L"",
             int view = kLibraryView, int level = 0) {
    QueryResult result;
    const int paging[2] = {0, 0};
    library->Query(result, level, paging, conditions, view, params, search);
    return result.rows;
  }
  // For queries without a sort at their level, whose row order is not part of the check.
  static Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  lumetra::testing::LibraryPtr library;
};

// In each level the first name is the node and the others are its columns. The list of sorts is
// empty; tests that need an order copy this and fill it in.
const QueryParams kAlbums = {{{L"ALBUM", L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"}, {L"MEDIA", L"TITLE"}}, {}};

TEST_F(QueryTest, CountsFollowViewOwnershipPendingAndSearch) {
  EXPECT_EQ(library->GetTableCount(kLibraryView, L"ALBUM"), 3) << "First, Second and no album";
  EXPECT_EQ(library->GetTableCount(kLibraryView, L"MEDIA"), 5) << "bob's radio track and the pending delete hidden";
  EXPECT_EQ(library->GetTableCount(kPortableView, L"MEDIA"), 1);
  EXPECT_EQ(library->GetTableCount(kPlaylistView, L"PLAYLIST"), 2);
  // The spaces around the text are dropped and case is ignored, so this finds Gamma alone, and
  // with it the one album Second.
  library->SetQuerySearchText(kLibraryView, L"  gam ");
  EXPECT_EQ(library->GetTableCount(kLibraryView, L"ALBUM"), 1);
  library->SetQuerySearchText(kPortableView, L"zzz");
  EXPECT_EQ(library->GetTableCount(kPortableView, L"MEDIA"), 1) << "the portable view has no search";
  // The hidden radio tracks swap with the user: R-bob appears and R-alice goes.
  library->SetUser(L"bob");
  library->SetQuerySearchText(kLibraryView, L"");
  EXPECT_EQ(Query({{{L"MEDIA", L"TITLE"}}, {}}, {{L"TYPE", L"radio"}}), (Rows{{L"R-bob"}}));
}

TEST_F(QueryTest, AlbumLevelGroupsSortsAndPages) {
  // First holds Alpha, beta and alice's radio track, which makes 3; the pending track and bob's
  // are left out. Delta has no album and forms the group with the empty name.
  EXPECT_EQ(Sorted(Query(kAlbums)), (Rows{{L"", L"1"}, {L"First", L"3"}, {L"Second", L"1"}}));
  QueryParams byName = kAlbums;
  byName.sorts = {{{true, L"ALBUM_NAME"}}, {}};
  EXPECT_EQ(Query(byName), (Rows{{L"", L"1"}, {L"First", L"3"}, {L"Second", L"1"}}));
  QueryParams byCount = kAlbums;
  // False means descending. Second and the empty name tie at 1, and the second key, also
  // descending, puts Second ahead.
  byCount.sorts = {{{false, L"ALBUM_MEDIA_COUNT"}, {false, L"ALBUM_NAME"}}, {}};
  EXPECT_EQ(Query(byCount), (Rows{{L"First", L"3"}, {L"Second", L"1"}, {L"", L"1"}}));
  QueryResult page;
  // Offset 1 and limit 1: of the empty name, First and Second, the page holds First.
  const int paging[2] = {1, 1};
  library->Query(page, 0, paging, {}, kLibraryView, byName, L"");
  EXPECT_EQ(page.rows, (Rows{{L"First", L"3"}}));
  EXPECT_EQ(page.columns, (std::vector<std::wstring>{L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"}));
  QueryParams noSortForTheLevel = kAlbums;
  // Sorts are matched to levels by position. Here the album level has an empty list and the title
  // sort belongs to the level below, so it must not be applied to albums.
  noSortForTheLevel.sorts = {{}, {{true, L"TITLE"}}};
  EXPECT_EQ(Sorted(Query(noSortForTheLevel)), (Rows{{L"", L"1"}, {L"First", L"3"}, {L"Second", L"1"}}));
  QueryParams artists = {{{L"ARTIST", L"ARTIST_NAME", L"ARTIST_ALBUM_COUNT", L"ARTIST_SIZE_BYTES"}},
                         {{{true, L"ARTIST_NAME"}}}};
  // Band has 100 + 200 + 300 = 600 bytes, without the pending 800. For Other the empty album name
  // counts as one album, and the 500 bytes in the portable view stay out.
  EXPECT_EQ(Query(artists), (Rows{{L"Band", L"2", L"600"}, {L"Other", L"1", L"400"}}));
}

TEST_F(QueryTest, LevelsBelowAParentAndTheStateQueriesPutBack) {
  library->SetQueryParams(kLibraryView, {kAlbums.levels, {{{true, L"ALBUM_NAME"}}, {{true, L"TITLE"}}}});
  QueryResult tracks;
  const int all[2] = {0, -1};
  library->QueryMetadataForParent(kLibraryView, tracks, 1, all, {L"First"});
  // An order that minds case would put R-alice before beta, because capitals sort ahead of small
  // letters.
  EXPECT_EQ(tracks.rows, (Rows{{L"Alpha"}, {L"beta"}, {L"R-alice"}})) << "sorted without regard to case";
  QueryResult none;
  // The top level has no parent, so asking for it this way gives no rows and no error.
  library->QueryMetadataForParent(kLibraryView, none, 0, all, {});
  EXPECT_TRUE(none.rows.empty());
  std::vector<std::wstring> ids;
  library->QueryTableIDs(kLibraryView, ids, 1, all, {L"Second"});
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(library->GetTableNameID(kLibraryView, 0), L"ALBUM_NAME");
  // The parameters have levels 0 and 1; a level past the last gives an empty name.
  EXPECT_EQ(library->GetTableNameID(kLibraryView, 2), L"");

  library->SetQuerySearchText(kLibraryView, L"gam");
  // Runs with other parameters and another search text than those stored, so the read after it
  // shows whether the stored ones came back.
  EXPECT_EQ(Query({{{L"MEDIA", L"URL"}}, {}}, {}, L"zzz"), Rows{});
  QueryResult after;
  library->QueryMetadata(kLibraryView, after, 0, all, {});
  EXPECT_EQ(after.rows, (Rows{{L"Second", L"1"}})) << "the query's own parameters and search served it alone";

  // Setting parameters for the portable view also replaces those of the library view and clears
  // "gam". The next read therefore lists all five visible titles, not the one album.
  library->SetQueryParams(kPortableView, {{{L"MEDIA", L"TITLE"}}, {{{true, L"TITLE"}}}});
  QueryResult shared;
  library->QueryMetadata(kLibraryView, shared, 0, all, {});
  EXPECT_EQ(shared.rows.size(), 5u) << "views 1 and 3 share their state, and its search text went";
}

TEST_F(QueryTest, FiltersEmptyValuesAndPlaylistLevels) {
  // An empty filter value is a real condition: it picks the tracks without an album and is not
  // skipped.
  EXPECT_EQ(Query({{{L"MEDIA", L"TITLE"}}, {}}, {{L"ALBUM_NAME", L""}}), (Rows{{L"Delta"}}));
  EXPECT_EQ(Query({{{L"PLAYLIST", L"PLAYLIST_NAME"}}, {{{true, L"PLAYLIST_NAME"}}}}, {}, L"", kPlaylistView),
            (Rows{{L"Chill"}, {L"Mix"}}));
  // The parent of a playlist level is given by its id, not by its name as with albums.
  const std::wstring mix =
      std::to_wstring(RawDb(dbPath).Count("select PLAYLIST_ID from PLAYLIST where PLAYLIST_NAME = 'Mix'"));
  library->SetQueryParams(kPlaylistView,
                          {{{L"PLAYLIST", L"PLAYLIST_NAME"}, {L"PLAYLISTMEDIA", L"TITLE", L"PLAYLISTMEDIA_ORDER"}},
                           {{}, {{true, L"PLAYLISTMEDIA_ORDER"}}}});
  QueryResult entries;
  const int all[2] = {0, -1};
  library->QueryMetadataForParent(kPlaylistView, entries, 1, all, {mix});
  EXPECT_EQ(entries.rows, (Rows{{L"Alpha", L"1"}, {L"Gamma", L"2"}}));
  // The playlist view's search looks at playlist names: "chi" finds Chill.
  library->SetQuerySearchText(kPlaylistView, L"chi");
  EXPECT_EQ(library->GetTableCount(kPlaylistView, L"PLAYLIST"), 1);
}

TEST_F(QueryTest, MetricsCountEitherFilterValueWithinTheView) {
  library->SetQueryParams(kLibraryView, {{{L"ARTIST", L"ARTIST_NAME"}, {L"MEDIA", L"TITLE"}}, {}});
  QueryResult metrics;
  // Each metric names a node and then its columns, and yields one row. The two filter values sit
  // in one group for level 0, the artist, and either may match; if both had to, no track would.
  library->GetMetrics(kLibraryView, {{L"MEDIA", L"SIZE_BYTES", L"MEDIA_ID"}, {L"MEDIA", L"DURATION_MSECS"}},
                      {{{0, L"Band"}, {0, L"Other"}}}, metrics);
  // The sizes 100, 200, 300, 400 and the radio track's 0 make 1000. MEDIA_ID is counted and not
  // summed, giving 5 tracks.
  EXPECT_EQ(metrics.rows, (Rows{{L"1000", L"5"}, {L"10000"}}));
  library->SetQuerySearchText(kLibraryView, L"gam");
  QueryResult searched;
  library->GetMetrics(kLibraryView, {{L"MEDIA", L"SIZE_BYTES"}}, {{{0, L"Band"}, {0, L"Other"}}}, searched);
  EXPECT_EQ(searched.rows, (Rows{{L"300"}}));
}

struct NameCase {
  const char* label;
  std::function<void(lumetra::ILibrary*)> call;
};

TEST_F(QueryTest, NamesOutsideTheVocabularyNeverReachTheStatement) {
  // The cases capture this array by reference, so it has to outlive the loop that calls them.
  const int all[2] = {0, -1};
  const NameCase cases[] = {
      {"level column",
       [](lumetra::ILibrary* l) {
         l->SetQueryParams(kLibraryView, {{{L"MEDIA", L"TITLE from MEDIA; drop table MEDIA; --"}}, {}});
       }},
      {"sort column",
       [](lumetra::ILibrary* l) {
         l->SetQueryParams(kLibraryView, {{{L"MEDIA", L"TITLE"}}, {{{true, L"TITLE; drop table MEDIA"}}}});
       }},
      {"node",
       [](lumetra::ILibrary* l) {
         l->SetQueryParams(kLibraryView, {{{L"MEDIA; drop table MEDIA", L"TITLE"}}, {}});
       }},
      {"condition column",
       [&](lumetra::ILibrary* l) {
         QueryResult r;
         l->Query(r, 0, all, {{L"1=1 or URL", L"x"}}, kLibraryView, {{{L"MEDIA", L"TITLE"}}, {}}, L"");
       }},
      {"filter column",
       [&](lumetra::ILibrary* l) {
         QueryResult r;
         l->QueryMetadata(kLibraryView, r, 0, all, {{L"URL is not null or URL", L"x"}});
       }},
      {"metric column",
       [](lumetra::ILibrary* l) {
         QueryResult r;
         l->GetMetrics(kLibraryView, {{L"MEDIA", L"SIZE_BYTES) from MEDIA; drop table MEDIA; --"}}, {}, r);
       }},
  };
  // Valid parameters are stored first, so the case that filters the stored query can fail on its
  // filter name alone.
  library->SetQueryParams(kLibraryView, {{{L"MEDIA", L"TITLE"}}, {}});
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.call(library.get());
      ADD_FAILURE() << "accepted";
    } catch (const lumetra::err::CException& e) {
      // rfind with position 0 finds the text only at the very start, so this checks the prefix and
      // leaves the rest of the message open.
      EXPECT_EQ(e.GetErrorCodeString().rfind(L"Unknown ", 0), 0u) << N(e.GetErrorCodeString());
    }
    // Checked after every case, so a statement that got through is pinned to the case that sent
    // it. All 8 rows count here, hidden ones included.
    EXPECT_EQ(RawDb(dbPath).Count("select count(*) from MEDIA"), 8);
  }
  EXPECT_EQ(Query({{{L"MEDIA", L"TITLE"}}, {}}, {{L"TITLE", L"' or '1'='1"}}), Rows{}) << "values are bound";
  EXPECT_EQ(Query({{{L"MEDIA", L"title"}}, {}}, {{L"title", L"Alpha"}}), (Rows{{L"Alpha"}})) << "names ignore case";
}

TEST_F(QueryTest, CountOfATableTheFileLacks) {
  // Dropped through another connection while the library is open, so the library meets the missing
  // table at the count itself and must name it in the failure.
  RawDb(dbPath).Exec("drop table PLAYLIST;");
  try {
    library->GetTableCount(kPlaylistView, L"PLAYLIST");
    ADD_FAILURE() << "no failure";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), L"PLAYLIST does not exist.");
  }
}

}  // namespace
