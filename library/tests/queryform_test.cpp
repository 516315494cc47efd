// The quicker forms of the browse reads (the tally of MEDIA rows, the pages of shown tracks, the
// stored artist and album tallies, the search index) against the plain statements they stand in
// for: over a generated library with ties of every kind added (titles, artists and albums equal
// but for case or beyond ASCII, empty names, albums of equal size, saved radio tracks of several
// users, hidden and pending rows, the portable view), each read asked with the quicker forms,
// then again by the plain statements on the file without what the quicker forms read, must give
// the same rows in the same order.
#include "library/Library.h"
#include "library/tests/GeneratedLibrary.h"
#include "library/tests/LibraryFixture.h"
#include "shared/lumetra.error.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using lumetra::kLibraryView;
using lumetra::kPlaylistView;
using lumetra::kPortableView;
using lumetra::QueryParams;
using lumetra::QueryResult;
using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::W;
typedef std::vector<std::vector<std::wstring>> Rows;

const int kTracks = 3000;

// The library with a switch for the quicker forms; set between calls, which the worker serves
// one at a time.
class ProbeLibrary : public lumetra::CLibrary {
public:
  using CLibrary::CLibrary;
  bool QuickFormsFound() const {
    return m_tallyReady && m_shownReady && m_searchReady && m_browseReady && m_albumReady;
  }
  void UseQuickForms(bool on) { m_tallyReady = m_shownReady = m_searchReady = m_browseReady = m_albumReady = on; }
  int PagesByKey() const { return m_pagesByKey; }
  int AlbumPagesStored() const { return m_albumPagesStored; }
};

// The tree the browse views store: artists, their albums, their tracks.
const QueryParams kTree = {{{L"ARTIST", L"ARTIST_NAME", L"ARTIST_ALBUM_COUNT", L"ARTIST_MEDIA_COUNT"},
                            {L"ALBUM", L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"},
                            {L"MEDIA", L"TITLE", L"ARTIST_NAME", L"URL"}},
                           {{{true, L"ARTIST_NAME"}}, {{true, L"ALBUM_NAME"}}, {{true, L"TITLE"}}}};

class QueryFormTest : public lumetra::testing::LibraryTest {
public:
  void SetUp() override {
    LibraryTest::SetUp();
    library.reset(std::make_unique<ProbeLibrary>(&app, nullptr).release());
    library->Open(W(dbPath));
    ASSERT_EQ(lumetra::testing::WriteTracks(dbPath, lumetra::testing::GenerateTracks(kTracks)), "");
    AddTies();
    library->SetUser(L"alice");
    library->SetQueryParams(kLibraryView, kTree);
  }
  void TearDown() override {
    library.reset();
    LibraryTest::TearDown();
  }

  // Rows whose sort keys tie with each other and with the generated ones, across every
  // condition that decides who sees a row.
  void AddTies() {
    const char* titles[] = {"Same", "same", "SAME", "Title 1", "aaa", "zzz"};
    const char* artists[] = {"ABBA", "abba", "Abba", ""};
    const char* albums[] = {"Gold", "gold", ""};
    // then names that tie but for the case of letters beyond ASCII, which the sort does not fold
    // and "like" does, and names holding the search's wildcards
    const char* moreTitles[] = {"Été 50%", "été 50_", "ÉTÉ a_b", "Same", "été 50%"};
    const char* moreArtists[] = {"Émile", "émile", "100% Pure", "abba", "ÉMILE"};
    const char* moreAlbums[] = {"Ça_va", "ça%va", "Gold", "ÇA_VA"};
    RawDb raw(dbPath);
    for (int k = 0; k < 180; ++k) {
      const bool more = k >= 90;
      const bool radio = k % 5 < 2;
      const std::string user = k % 5 == 0 ? "alice" : k % 5 == 1 ? "bob" : k % 5 == 2 ? "carol" : "";
      raw.Exec(
          "insert into MEDIA ( URL, TITLE, ARTIST_NAME, ALBUM_NAME, TYPE, MEDIA_USER, LIBRARY_VIEW, PENDING ) "
          "values ( '" +
          std::string(radio ? "radio:extra/" : "/extra/") + std::to_string(k) + "', '" +
          (more ? moreTitles[k % 5] : titles[k % 6]) + "', '" + (more ? moreArtists[k % 5] : artists[k % 4]) + "', '" +
          (more ? moreAlbums[k % 4] : albums[k % 3]) + "', '" + (radio ? "radio" : "audio") + "', '" + user + "', " +
          (k % 7 == 0 ? "2" : "1") + ", '" +
          (k % 11 == 0   ? "2"
           : k % 11 == 1 ? "1"
                         : "") +
          "' );");
    }
  }

  Rows Query(const QueryParams& params, int offset, int limit, int view = kLibraryView,
             const lumetra::ConditionList& conditions = {}) {
    QueryResult result;
    const int paging[2] = {offset, limit};
    library->Query(result, 0, paging, conditions, view, params, L"");
    return result.rows;
  }
  Rows Ids(int view, const lumetra::SortTable& sorts, int offset, int limit) {
    library->SetQueryParams(view, {{{L"MEDIA", L"MEDIA_ID"}}, sorts});
    std::vector<std::wstring> ids;
    const int paging[2] = {offset, limit};
    library->QueryTableIDs(view, ids, 0, paging, {});
    library->SetQueryParams(kLibraryView, kTree);
    Rows rows;
    for (const auto& id : ids) rows.push_back({id});
    return rows;
  }
  Rows Count(int view, const wchar_t* node) { return {{std::to_wstring(library->GetTableCount(view, node))}}; }
  ProbeLibrary* Probe() { return static_cast<ProbeLibrary*>(library.get()); }

  lumetra::testing::LibraryPtr library;
};

struct FormCase {
  std::string label;
  std::function<Rows(QueryFormTest&)> read;
  bool none = false;  // no rows: a page past the end
};

const lumetra::SortTable kByTitle = {{{true, L"TITLE"}}};

std::vector<FormCase> Cases() {
  const std::vector<std::wstring> artist = {L"ARTIST", L"ARTIST_NAME", L"ARTIST_ALBUM_COUNT", L"ARTIST_MEDIA_COUNT"};
  const std::vector<std::wstring> album = {L"ALBUM", L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"};
  const std::vector<std::wstring> tracks = {L"MEDIA", L"TITLE", L"ARTIST_NAME", L"DURATION_MSECS", L"URL"};
  std::vector<FormCase> cases = {
      {"artists with album and track counts, by name",
       [](QueryFormTest& t) {
         QueryResult r;
         const int all[2] = {0, 0};
         t.library->QueryMetadata(kLibraryView, r, 0, all, {});
         return r.rows;
       }},
      {"artists by track count, most first",
       [=](QueryFormTest& t) {
         return t.Query({{artist}, {{{false, L"ARTIST_MEDIA_COUNT"}}}}, 0, 0);
       }},
      {"artists by album count, then by name, a page",
       [=](QueryFormTest& t) {
         return t.Query({{artist}, {{{true, L"ARTIST_ALBUM_COUNT"}, {false, L"ARTIST_NAME"}}}}, 40, 30);
       }},
      {"albums by track count, a page of 50",
       [=](QueryFormTest& t) {
         return t.Query({{album}, {{{false, L"ALBUM_MEDIA_COUNT"}}}}, 0, 50);
       }},
      {"albums by track count, the second page",
       [=](QueryFormTest& t) {
         return t.Query({{album}, {{{false, L"ALBUM_MEDIA_COUNT"}}}}, 50, 50);
       }},
      {"albums by track count under a filter, a search, and then by name (not in the album tally)",
       [=](QueryFormTest& t) {
         const lumetra::SortTable most = {{{false, L"ALBUM_MEDIA_COUNT"}}};
         Rows rows = t.Query({{album}, most}, 0, 30, kLibraryView, {{L"ARTIST_NAME", L"abba"}});
         QueryResult r;
         const int paging[2] = {0, 30};
         t.library->Query(r, 0, paging, {}, kLibraryView, {{album}, most}, L"gold");
         rows.insert(rows.end(), r.rows.begin(), r.rows.end());
         for (auto& row : t.Query({{album}, {{{false, L"ALBUM_MEDIA_COUNT"}, {true, L"ALBUM_NAME"}}}}, 0, 30))
           rows.push_back(row);
         for (auto& row : t.Query({{album}, most}, 0, 0)) rows.push_back(row);
         return rows;
       }},
      {"albums by name, a page from the middle",
       [=](QueryFormTest& t) {
         return t.Query({{album}, {{{true, L"ALBUM_NAME"}}}}, 100, 40);
       }},
      {"albums unsorted",
       [=](QueryFormTest& t) {
         return t.Query({{album}, {}}, 0, 0);
       }},
      {"albums of one artist",
       [](QueryFormTest& t) {
         QueryResult r;
         const int all[2] = {0, 0};
         t.library->QueryMetadataForParent(kLibraryView, r, 1, all, {L"abba"});
         return r.rows;
       }},
      {"albums of an artist with an empty name, in the portable view",
       [=](QueryFormTest& t) {
         return t.Query({{album}, {{{true, L"ALBUM_NAME"}}}}, 0, 0, kPortableView, {{L"ARTIST_NAME", L""}});
       }},
      {"albums with their artists, by name",
       [](QueryFormTest& t) {
         return t.Query({{{L"ALBUMARTIST", L"ALBUM_NAME", L"ALBUMARTIST_MEDIA_COUNT"}}, {{{true, L"ALBUM_NAME"}}}}, 0,
                        0);
       }},
      {"album keys below an artist",
       [](QueryFormTest& t) {
         std::vector<std::wstring> ids;
         const int all[2] = {0, 0};
         t.library->QueryTableIDs(kLibraryView, ids, 1, all, {L"ABBA"});
         Rows rows;
         for (const auto& id : ids) rows.push_back({id});
         return rows;
       }},
      {"artists with durations (not in the tally)",
       [](QueryFormTest& t) {
         return t.Query({{{L"ARTIST", L"ARTIST_NAME", L"ARTIST_MEDIA_COUNT", L"ARTIST_DURATION_MSECS"}},
                         {{{true, L"ARTIST_NAME"}}}},
                        0, 0);
       }},
      {"genres with counts (not in the tally)",
       [](QueryFormTest& t) {
         return t.Query({{{L"GENRE", L"GENRE_NAME", L"GENRE_MEDIA_COUNT"}}, {{{true, L"GENRE_NAME"}}}}, 0, 0);
       }},
      {"counts of the library view",
       [](QueryFormTest& t) {
         Rows rows = t.Count(kLibraryView, L"ALBUM");
         for (const wchar_t* node : {L"ARTIST", L"MEDIA", L"GENRE"}) rows.push_back(t.Count(kLibraryView, node)[0]);
         return rows;
       }},
      {"counts of the portable and playlist views",
       [](QueryFormTest& t) {
         Rows rows = t.Count(kPortableView, L"ALBUM");
         rows.push_back(t.Count(kPortableView, L"MEDIA")[0]);
         rows.push_back(t.Count(kPlaylistView, L"MEDIA")[0]);
         return rows;
       }},
      {"counts under a search text",
       [](QueryFormTest& t) {
         t.library->SetQuerySearchText(kLibraryView, L"same");
         Rows rows = t.Count(kLibraryView, L"MEDIA");
         rows.push_back(t.Count(kLibraryView, L"ALBUM")[0]);
         t.library->SetQuerySearchText(kLibraryView, L"");
         return rows;
       }},
      {"distinct titles by title (the level lists each once)",
       [](QueryFormTest& t) {
         return t.Query({{{L"MEDIA", L"TITLE"}}, {kByTitle}}, 0, 40);
       }},
      {"tracks by title, descending",
       [=](QueryFormTest& t) {
         return t.Query({{tracks}, {{{false, L"TITLE"}}}}, 30, 40);
       }},
      {"tracks by title under a search text",
       [=](QueryFormTest& t) {
         QueryResult r;
         const int paging[2] = {0, 20};
         t.library->Query(r, 0, paging, {}, kLibraryView, {{tracks}, {kByTitle}}, L"same");
         return r.rows;
       }},
      {"searches: wildcards, case, non-ASCII letters, short and common runs",
       [=](QueryFormTest& t) {
         Rows rows;
         for (const wchar_t* text :
              {L"title 12", L"TITLE 1_3", L"itle 2%9",  L"été",  L"ÉTÉ",   L"50%",        L"50_",
               L"a_b",      L"%",         L"_",         L"ti",   L"Ça_va", L"ça%va",      L"100%",
               L"e 4",      L"Title",     L"artist 05", L"mile", L"\"",    L"Album 0012", L"nothing like this"}) {
           QueryResult r;
           const int paging[2] = {0, 60};
           t.library->Query(r, 0, paging, {}, kLibraryView, {{tracks}, {kByTitle}}, text);
           rows.push_back({text, std::to_wstring(r.rows.size())});
           rows.insert(rows.end(), r.rows.begin(), r.rows.end());
           QueryResult unsorted;
           t.library->Query(unsorted, 0, paging, {}, kLibraryView, {{tracks}, {}}, text);
           rows.insert(rows.end(), unsorted.rows.begin(), unsorted.rows.end());
         }
         return rows;
       }},
      {"a search that also filters, and a search of artists (the plain statement's own order)",
       [=](QueryFormTest& t) {
         QueryResult r;
         const int paging[2] = {0, 0};
         t.library->Query(r, 0, paging, {{L"ARTIST_NAME", L"abba"}}, kLibraryView, {{tracks}, {kByTitle}}, L"same");
         t.library->Query(r, 0, paging, {}, kLibraryView, {{artist}, {{{true, L"ARTIST_NAME"}}}}, L"Title 2");
         t.library->Query(r, 0, paging, {}, kLibraryView, {{{L"ARTIST", L"ARTIST_NAME"}}, {}}, L"title 33");
         return r.rows;
       }},
      {"albums and artists of the portable view, unsorted, and by count of the user with no radio tracks",
       [=](QueryFormTest& t) {
         Rows rows = t.Query({{album}, {}}, 0, 0, kPortableView);
         t.library->SetUser(L"dave");
         for (auto& row : t.Query({{artist}, {{{false, L"ARTIST_MEDIA_COUNT"}}}}, 0, 0)) rows.push_back(row);
         for (auto& row : t.Query({{album}, {{{true, L"ALBUM_MEDIA_COUNT"}}}}, 5, 20)) rows.push_back(row);
         t.library->SetUser(L"alice");
         for (auto& row : t.Query({{{L"ARTIST", L"ARTIST_MEDIA_COUNT", L"ARTIST_NAME"}}, {}}, 0, 0))
           rows.push_back(row);
         return rows;
       }},
      {"tracks of the playlist view by title",
       [=](QueryFormTest& t) {
         return t.Query({{tracks}, {kByTitle}}, 10, 20, kPlaylistView);
       }},
  };
  // Pages of albums by track count, most first, at the start, among the ties of one track, deep
  // and past the end, in both views, for users with saved radio tracks (in albums of their own
  // and in albums of tracks every user sees) and without; the columns in another order or the
  // count only sorted by.
  const std::vector<std::pair<int, std::vector<int>>> albumPages = {{kLibraryView, {0, 3, 50, 1400, 2790, 3000}},
                                                                    {kPortableView, {0, 7, 40, 100}}};
  for (const char* user : {"alice", "bob", "", "dave"}) {
    for (const auto& [view, offsets] : albumPages) {
      for (int offset : offsets) {
        const std::wstring who = W(user);
        const int shown = view;
        cases.push_back(
            {"albums by track count, " + std::string(view == kLibraryView ? "library" : "portable") + " view, user \"" +
                 user + "\", offset " + std::to_string(offset),
             [=](QueryFormTest& t) {
               t.library->SetUser(who);
               const lumetra::SortTable most = {{{false, L"ALBUM_MEDIA_COUNT"}}};
               Rows rows = t.Query({{album}, most}, offset, 25, shown);
               for (auto& row : t.Query({{{L"ALBUM", L"ALBUM_MEDIA_COUNT", L"ALBUM_NAME"}}, most}, offset, 1, shown))
                 rows.push_back(row);
               for (auto& row : t.Query({{{L"ALBUMARTIST", L"ALBUM_NAME"}}, most}, offset, 10, shown))
                 rows.push_back(row);
               rows.push_back({L"end"});
               t.library->SetUser(L"alice");
               return rows;
             }});
      }
    }
  }
  // Pages of tracks by title and in track order, at the start, among the ties, deep, at the end
  // and past it, in both views with tracks of their own (about 2,800 and 60), for users with and
  // without saved radio tracks.
  const std::vector<std::pair<int, std::vector<int>>> views = {{kLibraryView, {0, 1, 37, 1200, 2750, 2790, 3000}},
                                                               {kPortableView, {0, 1, 37, 55, 100}}};
  for (const char* user : {"alice", "bob", ""}) {
    for (const auto& [view, offsets] : views) {
      for (int offset : offsets) {
        const bool past = offset >= (view == kLibraryView ? 3000 : 100);
        const std::string where = std::string(view == kLibraryView ? "library" : "portable") + " view, user \"" + user +
                                  "\", offset " + std::to_string(offset) + (past ? ", past the end" : "");
        const std::wstring who = W(user);
        const int shown = view;
        cases.push_back({"tracks by title, " + where,
                         [=](QueryFormTest& t) {
                           t.library->SetUser(who);
                           Rows rows = t.Query({{tracks}, {kByTitle}}, offset, 50, shown);
                           t.library->SetUser(L"alice");
                           return rows;
                         },
                         past});
        cases.push_back({"track ids unsorted, by title and by id, " + where,
                         [=](QueryFormTest& t) {
                           t.library->SetUser(who);
                           Rows rows = t.Ids(shown, {}, offset, 26);
                           for (auto& row : t.Ids(shown, kByTitle, offset, 26)) rows.push_back(row);
                           for (auto& row : t.Ids(shown, {{}}, offset, 1)) rows.push_back(row);
                           for (auto& row : t.Ids(shown, {{{true, L"MEDIA_ID"}}}, offset, 26)) rows.push_back(row);
                           t.library->SetUser(L"alice");
                           return rows;
                         },
                         past});
      }
    }
  }
  // The grid's moves: a row and a page down and up, from the top and from the middle, each page
  // found from the one before by key; the offsets a grid asks for after a jump, too.
  struct Walk {
    const char* label;
    int start;
    std::vector<int> steps;
  };
  const Walk walks[] = {{"from the top", 0, {1, 1, 1, 25, 25, 1, -1, -25, -1, -25}},
                        {"from the middle", 1450, {1, 1, 25, 25, 25, -1, -1, -25, -25, 300, 1, -300, 25}},
                        {"to the end and past it", 2840, {1, 25, 25, 25, 25, -25, -1}}};
  for (const char* user : {"alice", "bob"}) {
    for (const Walk& walk : walks) {
      for (int view : {kLibraryView, kPortableView}) {
        const std::wstring who = W(user);
        const int offset = view == kLibraryView ? walk.start : walk.start / 30;
        const std::vector<int> steps = walk.steps;
        const std::string where =
            std::string(view == kLibraryView ? "library" : "portable") + " view, user \"" + user + "\", " + walk.label;
        for (const lumetra::SortTable& sorts : {lumetra::SortTable{}, kByTitle}) {
          cases.push_back({std::string("grid moves, ") + (sorts.empty() ? "track order, " : "by title, ") + where,
                           [=](QueryFormTest& t) {
                             t.library->SetUser(who);
                             Rows rows;
                             int at = offset;
                             for (size_t i = 0; i <= steps.size(); ++i) {
                               for (auto& row : t.Ids(view, sorts, at, 25)) rows.push_back(row);
                               rows.push_back({L"at " + std::to_wstring(at)});
                               if (i < steps.size()) at = std::max(0, at + steps[i]);
                             }
                             t.library->SetUser(L"alice");
                             return rows;
                           }});
        }
      }
    }
  }
  return cases;
}

TEST_F(QueryFormTest, QuickFormsGiveTheRowsOfThePlainStatementsOnTheSchemaBeforeThem) {
  ASSERT_TRUE(Probe()->QuickFormsFound()) << "the shipped schema offers the tally and the shown rows";
  // Writes through the library, which the triggers count: new tracks that tie, a track moved to
  // another album and made pending, a saved radio track, deletions.
  AddRows(library.get(), kLibraryView,
          {{{L"URL", L"/new/1.mp3"}, {L"TITLE", L"same"}, {L"ARTIST_NAME", L"abba"}, {L"ALBUM_NAME", L"Gold"}},
           {{L"URL", L"/new/2.mp3"}, {L"TITLE", L"Title 2"}, {L"ARTIST_NAME", L"Artist 001"}}});
  AddRows(library.get(), kLibraryView,
          {{{L"URL", L"/extra/3"}, {L"ALBUM_NAME", L"Album 0001"}, {L"PENDING", L"2"}},
           {{L"URL", L"radio:new/1"}, {L"TITLE", L"aaa"}, {L"MEDIA_USER", L"alice"}}});
  library->DeleteUrls(kLibraryView, {L"/extra/8", L"/extra/9", L"/new/2.mp3"});
  library->ReleaseTransaction();

  const std::vector<FormCase> cases = Cases();
  std::vector<Rows> quick;
  for (const FormCase& c : cases) quick.push_back(c.read(*this));
  EXPECT_GT(Probe()->PagesByKey(), 100) << "the grid's moves found their pages by key";
  EXPECT_GT(Probe()->AlbumPagesStored(), 100) << "the album pages by track count read the album tally";
  // The file as the schema before the quicker forms left it, read by the plain statements.
  RawDb(dbPath).Exec(
      "drop trigger MEDIA_TALLY_INSERT; drop trigger MEDIA_TALLY_DELETE; drop trigger MEDIA_TALLY_UPDATE; "
      "drop table MEDIA_TALLY; drop index MEDIA_SHOWN; drop index MEDIA_SHOWN_TITLE; drop index MEDIA_RADIO; "
      "drop trigger MEDIA_SEARCH_INSERT; drop trigger MEDIA_SEARCH_DELETE; drop trigger MEDIA_SEARCH_UPDATE; "
      "drop table MEDIA_SEARCH; drop trigger BROWSE_TALLY_INSERT; drop trigger BROWSE_TALLY_DELETE; "
      "drop trigger BROWSE_TALLY_UPDATE; drop table ARTIST_ALBUM_TALLY; drop table ARTIST_TALLY; "
      "drop table ALBUM_TALLY;");
  Probe()->UseQuickForms(false);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    const Rows plain = cases[i].read(*this);
    EXPECT_EQ(plain.empty(), cases[i].none);
    EXPECT_EQ(quick[i].size(), plain.size());
    EXPECT_TRUE(quick[i] == plain) << "first row: "
                                   << (quick[i].empty() || quick[i][0].empty() ? "" : N(quick[i][0][0]))
                                   << ", plain: " << (plain.empty() || plain[0].empty() ? "" : N(plain[0][0]));
  }
}

}  // namespace

namespace {

// Pages found by key from the page before stay those of the plain statement when rows come and
// go between two moves: through the library (the held transaction, not yet committed, which the
// query connection reads) and through another connection to the file.
TEST_F(QueryFormTest, GridPagesFoundByKeyFollowWritesBetweenMoves) {
  ASSERT_TRUE(Probe()->QuickFormsFound());
  int at = 1400;
  auto step = [&](int by, const char* after) {
    SCOPED_TRACE(after);
    at += by;
    for (const lumetra::SortTable& sorts : {lumetra::SortTable{}, kByTitle}) {
      const Rows quick = Ids(kLibraryView, sorts, at, 25);
      Probe()->UseQuickForms(false);
      const Rows plain = Ids(kLibraryView, sorts, at, 25);
      Probe()->UseQuickForms(true);
      ASSERT_EQ(quick.size(), 25u);
      EXPECT_TRUE(quick == plain) << "at " << at << ": " << N(quick[0][0]) << ", plain " << N(plain[0][0]);
    }
  };
  const int byKey = Probe()->PagesByKey();
  step(0, "the first page");
  step(1, "a row down");
  AddRows(library.get(), kLibraryView,
          {{{L"URL", L"/new/early.mp3"}, {L"TITLE", L"Title 1"}}, {{L"URL", L"/new/late.mp3"}, {L"TITLE", L"zzz"}}});
  step(1, "two tracks added, not yet committed");
  library->DeleteUrls(kLibraryView, {L"/music/Artist 001/Album 0010/000001.mp3", L"/extra/4"});
  step(25, "two tracks deleted");
  library->ReleaseTransaction();
  step(1, "the changes committed");
  RawDb(dbPath).Exec(
      "insert into MEDIA ( URL, TITLE, TYPE, LIBRARY_VIEW ) values ( '/other/1', 'Title 10', 'audio', 1 );"
      "delete from MEDIA where URL = '/music/Artist 002/Album 0020/000002.mp3';");
  step(1, "rows written by another connection");
  step(-25, "a page up after them");
  EXPECT_GE(Probe()->PagesByKey() - byKey, 4) << "the moves without a write between them went by key";
}

// A search ignores the case of every letter, in the plain statement and through the index alike:
// the same tracks for each spelling of the text, and only those.
TEST_F(QueryFormTest, ASearchIgnoresTheCaseOfEveryLetterInBothForms) {
  AddRows(library.get(), kLibraryView,
          {{{L"URL", L"/case/1.mp3"}, {L"TITLE", L"\u00dcber Alles"}},
           {{L"URL", L"/case/2.mp3"}, {L"TITLE", L"\u00fcBER ALLES"}},
           {{L"URL", L"/case/3.mp3"}, {L"ARTIST_NAME", L"Die \u00dcBERS"}},
           {{L"URL", L"/case/4.mp3"}, {L"TITLE", L"uber alles"}},
           {{L"URL", L"/case/5.mp3"}, {L"ALBUM_NAME", L"\u039f\u0394\u03a5\u03a3\u03a3\u0395\u0399\u0391"}},
           {{L"URL", L"/case/6.mp3"}, {L"GENRE_NAME", L"\u043c\u0443\u0437\u044b\u043a\u0430"}}});
  struct Row {
    const wchar_t* text;
    std::vector<std::wstring> urls;
  } rows[] = {
      {L"\u00fcber", {L"/case/1.mp3", L"/case/2.mp3", L"/case/3.mp3"}},
      {L"\u00dcBER a", {L"/case/1.mp3", L"/case/2.mp3"}},
      {L"odysseia", {}},
      {L"\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03b9\u03b1", {L"/case/5.mp3"}},
      {L"\u041c\u0423\u0417\u042b\u041a", {L"/case/6.mp3"}},
  };
  auto urls = [&](const wchar_t* text) {
    QueryResult r;
    const int paging[2] = {0, 0};
    library->Query(r, 0, paging, {}, kLibraryView, {{{L"MEDIA", L"URL"}}, {{{true, L"URL"}}}}, text);
    std::vector<std::wstring> found;
    for (const auto& row : r.rows) found.push_back(row[0]);
    return found;
  };
  for (bool quick : {true, false}) {
    Probe()->UseQuickForms(quick);
    for (const Row& row : rows) EXPECT_EQ(urls(row.text), row.urls) << N(row.text) << (quick ? " quick" : " plain");
  }
  Probe()->UseQuickForms(true);
}

// A search while an import's rows wait in the open shared transaction, and after its commit or
// its rollback: the rows, counts, metrics and ids of the plain statements, and every row the
// import has added so far.
TEST_F(QueryFormTest, SearchesDuringAnOpenTransactionGiveThePlainStatementsRows) {
  const QueryParams tracks = {{{L"MEDIA", L"URL", L"TITLE"}}, {{{true, L"URL"}}}};
  auto read = [&](const wchar_t* text) {
    Rows rows;
    QueryResult r;
    const int all[2] = {0, 0};
    library->Query(r, 0, all, {}, kLibraryView, tracks, text);
    rows.push_back({std::to_wstring(r.rows.size())});
    rows.insert(rows.end(), r.rows.begin(), r.rows.end());
    library->SetQuerySearchText(kLibraryView, text);
    rows.push_back(Count(kLibraryView, L"MEDIA").front());
    rows.push_back(Count(kLibraryView, L"ARTIST").front());
    QueryResult metrics;
    library->GetMetrics(kLibraryView, {{L"MEDIA", L"MEDIA_ID", L"SIZE_BYTES"}}, {}, metrics);
    rows.insert(rows.end(), metrics.rows.begin(), metrics.rows.end());
    library->SetQueryParams(kLibraryView, {{{L"MEDIA", L"MEDIA_ID"}}, {{{true, L"MEDIA_ID"}}}});
    library->SetQuerySearchText(kLibraryView, text);
    std::vector<std::wstring> ids;
    const int page[2] = {0, 50};
    library->QueryTableIDs(kLibraryView, ids, 0, page, {});
    for (const auto& id : ids) rows.push_back({id});
    library->SetQueryParams(kLibraryView, kTree);
    return rows;
  };
  // Each form's rows, the plain ones first, with how many rows the import's search found.
  auto both = [&](const char* when, int imported) {
    SCOPED_TRACE(when);
    for (const wchar_t* text : {L"imported", L"title 1", L"IMPORTED 7"}) {
      SCOPED_TRACE(N(text));
      Probe()->UseQuickForms(false);
      const Rows plain = read(text);
      Probe()->UseQuickForms(true);
      Rows quick;
      try {
        quick = read(text);
      } catch (const lumetra::err::CException& e) {
        ADD_FAILURE() << N(e.GetErrorCodeString());
      }
      EXPECT_TRUE(quick == plain) << "quick " << quick.size() << " rows, plain " << plain.size();
      if (std::wstring(text) == L"imported") {
        EXPECT_EQ(plain.at(0).at(0), std::to_wstring(imported));
      }
    }
  };
  auto chunk = [](int n) {
    std::vector<std::map<std::wstring, std::wstring>> items;
    for (int i = 0; i < 10; ++i) {
      const std::wstring id = std::to_wstring(n) + L"-" + std::to_wstring(i);
      items.push_back({{L"URL", L"/import/" + id + L".mp3"},
                       {L"TITLE", L"Imported " + id},
                       {L"ARTIST_NAME", L"Importer " + std::to_wstring(n % 7)},
                       {L"SIZE_BYTES", L"1000"}});
    }
    return items;
  };
  for (int n = 0; n < 100; ++n) {
    library->AddMetadata(kLibraryView, chunk(n));  // the shared transaction stays open
    both(("chunk " + std::to_string(n) + " pending").c_str(), 10 * (n + 1));
    if (HasFailure()) return;
  }
  library->ReleaseTransaction();
  both("committed", 1000);

  // A commit the engine refuses (a reader holds the file) is rolled back: the rows go again.
  library->AddMetadata(kLibraryView, chunk(100));
  both("one more chunk pending", 1010);
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  {
    RawDb reader(dbPath);
    reader.Exec("begin; select count(*) from MEDIA;");
    reader.Rows("select count(*) from MEDIA");
    EXPECT_THROW(library->ReleaseTransaction(), lumetra::err::CException);
    reader.Exec("commit;");
  }
  both("rolled back", 1000);
}

}  // namespace
