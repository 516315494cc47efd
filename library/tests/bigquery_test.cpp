// Browse views over a generated library of 100,000 tracks (written straight into the file in one
// transaction): each case asks the library and compares with what a model of the same tracks,
// built here in memory, says the rows must be.
#include "library/tests/GeneratedLibrary.h"
#include "library/tests/LibraryFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace {

using lumetra::kLibraryView;
using lumetra::kPlaylistView;
using lumetra::kPortableView;
using lumetra::QueryParams;
using lumetra::QueryResult;
using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::W;
// Result rows as text. Numbers are compared as text too, so the model passes its counts and sums
// through Num.
typedef std::vector<std::vector<std::wstring>> Rows;

const int kTracks = 100000;

typedef lumetra::testing::GeneratedTrack Track;

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can give.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
// The model's sort order for names. By plain bytes "artist 420" would come after "Artist 990";
// without case it comes before.
bool NoCase(const std::string& a, const std::string& b) { return Lower(a) < Lower(b); }

// The generated tracks are static and shared by the suite as the model, while each test gets a new
// library filled from them. Both sides therefore start from the same data, and the model must not
// change s_tracks.
class BigLibraryTest : public lumetra::testing::LibraryTest {
public:
  static void SetUpTestSuite() { s_tracks = lumetra::testing::GenerateTracks(kTracks); }
  // The base fixture comes first, then the library, then the rows. The user is set to alice
  // because the model's answers are worked out for that name unless a case says otherwise.
  void SetUp() override {
    LibraryTest::SetUp();
    library = MakeLocal();
    Fill();
    library->SetUser(L"alice");
  }
  void TearDown() override {
    // The library goes before the base fixture's teardown, so it no longer uses the fixture's
    // files by then.
    library.reset();
    LibraryTest::TearDown();
  }

  void Fill() {
    // Written while the library is open: its connections see the new rows as any change made
    // by another program.
    ASSERT_EQ(lumetra::testing::WriteTracks(dbPath, s_tracks), "");
  }

  // The model's answer to the row conditions of a view for a user.
  static bool Visible(const Track& t, int view, const std::string& user) {
    // The library view takes tracks with view 1 and the portable view those with 2, while the
    // playlist view takes all from 0 up and so covers both.
    if (view == kLibraryView && t.view != 1) return false;
    if (view == kPlaylistView && t.view < 0) return false;
    if (view == kPortableView && t.view != 2) return false;
    // A radio track shows only for the user it is stored under; a track of another type shows only
    // if it has no user at all. With user "bob", a radio track is hidden from alice, and a track
    // of another type is hidden from bob as well.
    if (t.type == "radio" ? t.user != user : !t.user.empty()) return false;
    return t.pending != "2";
  }
  // Gives pointers into s_tracks, in generation order, so a case that expects sorted rows has to
  // sort them itself.
  static std::vector<const Track*> Where(int view, const std::string& user,
                                         const std::function<bool(const Track&)>& also = nullptr) {
    std::vector<const Track*> out;
    for (const Track& t : s_tracks) {
      if (Visible(t, view, user) && (!also || also(t))) out.push_back(&t);
    }
    return out;
  }
  static std::wstring Num(long long value) { return std::to_wstring(value); }

  // Asks for the top level (0) only. A limit of 0 means no limit, which the cases passing 0, 0
  // rely on to get all rows.
  Rows Query(const QueryParams& params, const lumetra::ConditionList& conditions, int offset, int limit,
             int view = kLibraryView) {
    QueryResult result;
    const int paging[2] = {offset, limit};
    library->Query(result, 0, paging, conditions, view, params, L"");
    return result.rows;
  }

  static std::vector<Track> s_tracks;
  lumetra::testing::LibraryPtr library;
};

std::vector<Track> BigLibraryTest::s_tracks;

// One question put twice: asked goes to the library and may change its parameters, search text or
// user, while expected reads only the generated tracks.
struct BigCase {
  const char* label;
  std::function<Rows(BigLibraryTest&)> asked;
  std::function<Rows()> expected;
};

TEST_F(BigLibraryTest, BrowseViewsGiveTheModelsRows) {
  const BigCase cases[] = {
      {"albums of the library view, by name, third page of 50",
       [](BigLibraryTest& t) {
         // Each level lists its table first and then the columns wanted, so the rows hold name and
         // count but not the ALBUM key. In the sort list, true means ascending. Offset 100 with
         // limit 50 covers positions 100 to 149.
         return t.Query({{{L"ALBUM", L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"}}, {{{true, L"ALBUM_NAME"}}}}, {}, 100, 50);
       },
       [] {
         std::map<std::string, int> counts;
         for (const Track* t : Where(kLibraryView, "alice")) ++counts[t->album];
         std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
         std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return NoCase(a.first, b.first); });
         Rows rows;
         for (size_t i = 100; i < 150; ++i) rows.push_back({W(sorted[i].first), Num(sorted[i].second)});
         return rows;
       }},
      {"albums by track count, most first, then by name",
       [](BigLibraryTest& t) {
         return t.Query({{{L"ALBUM", L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"}},
                         {{{false, L"ALBUM_MEDIA_COUNT"}, {true, L"ALBUM_NAME"}}}},
                        {}, 0, 20);
       },
       [] {
         std::map<std::string, int> counts;
         for (const Track* t : Where(kLibraryView, "alice")) ++counts[t->album];
         std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
         // Many albums can share a count, so the name decides between them; without it the order
         // within a count, and which albums make the first 20, would be open.
         std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) {
           return a.second != b.second ? a.second > b.second : NoCase(a.first, b.first);
         });
         Rows rows;
         for (size_t i = 0; i < 20; ++i) rows.push_back({W(sorted[i].first), Num(sorted[i].second)});
         return rows;
       }},
      {"every artist with albums, tracks and duration, by name without regard to case",
       [](BigLibraryTest& t) {
         return t.Query(
             {{{L"ARTIST", L"ARTIST_NAME", L"ARTIST_ALBUM_COUNT", L"ARTIST_MEDIA_COUNT", L"ARTIST_DURATION_MSECS"}},
              {{{true, L"ARTIST_NAME"}}}},
             {}, 0, 0);
       },
       [] {
         // Albums are collected in a set, so an artist with five tracks on one album counts one
         // album and five tracks.
         struct Sum {
           std::set<std::string> albums;
           int tracks = 0;
           long long duration = 0;
         };
         std::map<std::string, Sum> sums;
         for (const Track* t : Where(kLibraryView, "alice")) {
           Sum& s = sums[t->artist];
           s.albums.insert(t->album);
           ++s.tracks;
           s.duration += t->duration;
         }
         std::vector<std::string> names;
         for (auto& entry : sums) names.push_back(entry.first);
         std::sort(names.begin(), names.end(), NoCase);
         Rows rows;
         for (const auto& name : names)
           rows.push_back({W(name), Num(sums[name].albums.size()), Num(sums[name].tracks), Num(sums[name].duration)});
         return rows;
       }},
      {"tracks of one album below its artist, by title",
       [](BigLibraryTest& t) {
         t.library->SetQueryParams(
             kLibraryView, {{{L"ARTIST", L"ARTIST_NAME"}, {L"ALBUM", L"ALBUM_NAME"}, {L"MEDIA", L"TITLE", L"URL"}},
                            {{{true, L"ARTIST_NAME"}}, {{true, L"ALBUM_NAME"}}, {{true, L"TITLE"}}}});
         QueryResult result;
         const int all[2] = {0, 0};
         // Level 2 is the track level, and the two keys pick the artist and the album above it.
         t.library->QueryMetadataForParent(kLibraryView, result, 2, all, {L"Artist 138", L"Album 1385"});
         return result.rows;
       },
       [] {
         // The model filters by album alone, which gives the same rows only while "Album 1385"
         // belongs to no artist but "Artist 138".
         auto tracks = Where(kLibraryView, "alice", [](const Track& t) { return t.album == "Album 1385"; });
         // std::sort leaves equal elements in no set order, so this comparison needs titles that
         // differ within the album.
         std::sort(tracks.begin(), tracks.end(), [](auto* a, auto* b) { return NoCase(a->title, b->title); });
         Rows rows;
         for (const Track* t : tracks) rows.push_back({W(t->title), W(t->url)});
         return rows;
       }},
      {"album keys below an artist",
       [](BigLibraryTest& t) {
         t.library->SetQueryParams(kLibraryView, {{{L"ARTIST", L"ARTIST_NAME"}, {L"ALBUM", L"ALBUM_NAME"}},
                                                  {{{true, L"ARTIST_NAME"}}, {{true, L"ALBUM_NAME"}}}});
         std::vector<std::wstring> ids;
         const int all[2] = {0, 0};
         t.library->QueryTableIDs(kLibraryView, ids, 1, all, {L"artist 420"});
         Rows rows;
         // Each key becomes a row of one cell, so that the list fits the common Rows comparison.
         for (const auto& id : ids) rows.push_back({id});
         return rows;
       },
       [] {
         // The set removes repeated albums and yields them in byte order, which agrees with the
         // library's order as long as the names do not differ in case.
         std::set<std::string> albums;
         for (const Track* t : Where(kLibraryView, "alice", [](const Track& t) { return t.artist == "artist 420"; }))
           albums.insert(t->album);
         Rows rows;
         for (const auto& album : albums) rows.push_back({W(album)});
         return rows;
       }},
      {"counts of albums and tracks, all and searched",
       [](BigLibraryTest& t) {
         // Parameters stay in the library from case to case, so the two levels set by the case
         // before are replaced here.
         t.library->SetQueryParams(kLibraryView, {{{L"MEDIA", L"TITLE"}}, {}});
         Rows rows = {{Num(t.library->GetTableCount(kLibraryView, L"ALBUM")),
                       Num(t.library->GetTableCount(kLibraryView, L"MEDIA"))}};
         // Written in capitals on purpose of the comparison: the model lowers each text and looks
         // for "title 4242" anywhere inside it, so "Title 42421" would match as well.
         t.library->SetQuerySearchText(kLibraryView, L"TITLE 4242");
         rows.push_back({Num(t.library->GetTableCount(kLibraryView, L"MEDIA"))});
         // Cleared again, or the search would still apply to this view in the cases that follow.
         t.library->SetQuerySearchText(kLibraryView, L"");
         return rows;
       },
       [] {
         std::set<std::string> albums;
         auto all = Where(kLibraryView, "alice");
         for (const Track* t : all) albums.insert(t->album);
         auto searched = Where(kLibraryView, "alice", [](const Track& t) {
           // One matching field is enough, and a track matching in several is still counted once.
           for (const std::string* text : {&t.title, &t.artist, &t.album, &t.genre}) {
             if (Lower(*text).find("title 4242") != std::string::npos) return true;
           }
           return false;
         });
         return Rows{{Num(albums.size()), Num(all.size())}, {Num(searched.size())}};
       }},
      {"the portable view and bob's saved radio tracks",
       [](BigLibraryTest& t) {
         Rows rows = {{Num(t.library->GetTableCount(kPortableView, L"MEDIA"))}};
         t.library->SetUser(L"bob");
         rows.push_back({Num(t.Query({{{L"MEDIA", L"URL"}}, {}}, {{L"TYPE", L"radio"}}, 0, 0).size())});
         // Back to alice, since the later cases share this library and their models assume her.
         t.library->SetUser(L"alice");
         return rows;
       },
       [] {
         return Rows{{Num(Where(kPortableView, "alice").size())},
                     {Num(Where(kLibraryView, "bob", [](const Track& t) { return t.type == "radio"; }).size())}};
       }},
      {"metrics of two artists",
       [](BigLibraryTest& t) {
         t.library->SetQueryParams(kLibraryView, {{{L"ARTIST", L"ARTIST_NAME"}, {L"MEDIA", L"TITLE"}}, {}});
         QueryResult result;
         // The expected row shows what each column yields: the sums of size and duration, then the
         // number of tracks for MEDIA_ID and of different albums for ALBUM_NAME. Each pair names a
         // level and a key, here two artists at level 0.
         t.library->GetMetrics(kLibraryView, {{L"MEDIA", L"SIZE_BYTES", L"DURATION_MSECS", L"MEDIA_ID", L"ALBUM_NAME"}},
                               {{{0, L"Artist 001"}, {0, L"artist 990"}}}, result);
         return result.rows;
       },
       [] {
         auto tracks = Where(kLibraryView, "alice",
                             [](const Track& t) { return t.artist == "Artist 001" || t.artist == "artist 990"; });
         long long size = 0, duration = 0;
         std::set<std::string> albums;
         for (const Track* t : tracks) {
           size += t->size;
           duration += t->duration;
           albums.insert(t->album);
         }
         return Rows{{Num(size), Num(duration), Num(tracks.size()), Num(albums.size())}};
       }},
      {"one genre, by address, a page from the middle",
       [](BigLibraryTest& t) {
         return t.Query({{{L"MEDIA", L"URL", L"GENRE_NAME"}}, {{{false, L"URL"}}}}, {{L"GENRE_NAME", L"Genre 3"}}, 500,
                        25);
       },
       [] {
         auto tracks = Where(kLibraryView, "alice", [](const Track& t) { return t.genre == "Genre 3"; });
         // The arguments are swapped to sort descending, matching the false in the query's sort
         // list.
         std::sort(tracks.begin(), tracks.end(), [](auto* a, auto* b) { return NoCase(b->url, a->url); });
         Rows rows;
         // Reads positions 500 to 524, so the genre needs at least 525 visible tracks.
         for (size_t i = 500; i < 525; ++i) rows.push_back({W(tracks[i]->url), W(tracks[i]->genre)});
         return rows;
       }},
      {"a playlist's entries in their order",
       [](BigLibraryTest& t) {
         t.library->SetQueryParams(
             kPlaylistView, {{{L"PLAYLIST", L"PLAYLIST_NAME"}, {L"PLAYLISTMEDIA", L"TITLE", L"PLAYLISTMEDIA_ORDER"}},
                             {{}, {{true, L"PLAYLISTMEDIA_ORDER"}}}});
         QueryResult result;
         const int page[2] = {0, 10};
         // The key "1" picks the playlist, and level 1 its entries, of which the first ten are
         // asked for.
         t.library->QueryMetadataForParent(kPlaylistView, result, 1, page, {L"1"});
         return result.rows;
       },
       [] {
         Rows rows;
         // Entry k is the track at index 99999 - 500k: 99999, 99499, 98999 and so on. A hidden
         // track is skipped but keeps its number, so if the second were hidden the orders would
         // run 1, 3. Ten visible ones must turn up by k = 199, as k = 200 gives index -1.
         for (int k = 0; rows.size() < 10; ++k) {
           const Track& t = s_tracks[kTracks - k * 500 - 1];
           if (Visible(t, kPlaylistView, "alice")) rows.push_back({W(t.title), Num(k + 1)});
         }
         return rows;
       }},
  };
  // The cases run in this order on one library, so what one sets stays for the next unless it is
  // set again.
  for (const BigCase& c : cases) {
    SCOPED_TRACE(c.label);
    const Rows expected = c.expected();
    // An empty model answer would match an empty result and prove nothing, and the failure message
    // below reads its first cell.
    ASSERT_FALSE(expected.empty());
    const Rows asked = c.asked(*this);
    EXPECT_EQ(asked.size(), expected.size());
    // Compared as a bool so that a mismatch prints only the first cell of each side and not
    // thousands of rows.
    EXPECT_TRUE(asked == expected) << "first row asked: " << (asked.empty() ? "" : N(asked[0][0]))
                                   << ", expected: " << N(expected[0][0]);
  }
}

}  // namespace
