// Writes through the library: how adds treat rows already present (and what re-adding keeps),
// playlists with new files and radio addresses, deletes that keep rows for playlists, removal of
// the last playlist, pending changes of the portable library, and the row statements' values.
#include "library/Library.h"
#include "library/MediaKeys.h"
#include "library/tests/LibraryFixture.h"
#include "shared/lumetra.error.h"

#include <gtest/gtest.h>

#include <memory>

namespace write_test {

using lumetra::kLibraryView;
using lumetra::kPlaylistView;
using lumetra::kPortableView;
using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::W;
typedef std::map<std::wstring, std::wstring> Item;

// Column and Rows open the database file anew on each call, beside the library's own connection.
// Rows written through the library therefore have to be committed before these helpers can see
// them.
class WriteTest : public lumetra::testing::LibraryTest {
public:
  // The arguments go into the statement as they stand, so a URL passed here must not hold a single
  // quote. An empty path means the local library's file.
  std::string Column(const std::string& url, const std::string& column, const std::string& path = "") {
    return RawDb(path.empty() ? dbPath : path).Value("select " + column + " from MEDIA where URL = '" + url + "'");
  }
  // The condition is pasted in whole, so "1" counts every row of MEDIA.
  int Rows(const std::string& where, const std::string& path = "") {
    return RawDb(path.empty() ? dbPath : path).Count("select count(*) from MEDIA where " + where);
  }
  // Counts whole lines equal to the given one; a line that merely contains it does not count.
  int CountLogged(const std::wstring& line) {
    int n = 0;
    for (const auto& l : app.DiagLines()) n += l == line;
    return n;
  }
  static void Commit(lumetra::ILibrary* library) { library->ReleaseTransaction(); }
};

// The second Add brings nothing but the URL. TITLE goes from "Old" to "a", the file name without
// its extension, while the rating, play count, date and custom field stay as first given.
TEST_F(WriteTest, ReAddingKeepsTheIdAndWhatOnlyCallersSupply) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView,
          {{{L"URL", L"/m/a.mp3"},
            {L"TITLE", L"Old"},
            {L"RATING", L"5"},
            {L"PLAY_COUNT", L"7"},
            {L"DATE_ADDED", L"2008-01-02"},
            {L"CUSTOM1", L"mine"}}});
  // Taken before the second add. Playlist entries point at MEDIA_ID, so a row replaced under a new
  // id would drop out of its playlists.
  const std::string id = Column("/m/a.mp3", "MEDIA_ID");
  library->Add(kLibraryView, {L"/m/a.mp3"}, 0);
  Commit(library.get());
  EXPECT_EQ(Column("/m/a.mp3", "MEDIA_ID"), id);
  EXPECT_EQ(Column("/m/a.mp3", "TITLE"), "a") << "the tags are read again";
  EXPECT_EQ(Column("/m/a.mp3", "RATING"), "5");
  EXPECT_EQ(Column("/m/a.mp3", "PLAY_COUNT"), "7");
  EXPECT_EQ(Column("/m/a.mp3", "DATE_ADDED"), "2008-01-02");
  EXPECT_EQ(Column("/m/a.mp3", "CUSTOM1"), "mine");
}

// One Add call meets three cases at once: a row in view 0, a radio row already in the library, and
// an address with no row yet.
TEST_F(WriteTest, AddsByWhatTheRowAlreadyIs) {
  auto library = MakeLocal();
  // A file kept only for a playlist (view 0) and a saved radio track of the library.
  library->AddPlaylist(L"Mix", {L"/m/listed.mp3"});
  library->AddRadioTracks(kLibraryView, L"radio:track/1", {{L"TITLE", L"Saved"}});
  Commit(library.get());
  // Without this starting state the later check for view 1 would pass even if nothing had been
  // moved.
  ASSERT_EQ(Column("/m/listed.mp3", "LIBRARY_VIEW"), "0");
  // Saving the track may itself have logged this line, so the test compares with the count before
  // the Add instead of expecting zero.
  const int radioLines = CountLogged(L"radio:track/1");

  library->Add(kLibraryView, {L"/m/listed.mp3", L"radio:track/1", L"/m/new.mp3"}, 0);
  Commit(library.get());
  EXPECT_EQ(Column("/m/listed.mp3", "LIBRARY_VIEW"), "1") << "moved into the current view";
  EXPECT_EQ(CountLogged(L"radio:track/1"), radioLines) << "a saved radio track present is not written again";
  EXPECT_EQ(Column("radio:track/1", "TITLE"), "Saved");
  EXPECT_EQ(Column("/m/new.mp3", "LIBRARY_VIEW"), "1");
  EXPECT_EQ(Column("/m/new.mp3", "TYPE"), "audio");
}

// Given values do not overwrite a row already in the library view, so "Library" stays. A row of
// another view takes the new values and moves to view 1. Contrast Add with a bare URL, which does
// refresh the title of a library row.
TEST_F(WriteTest, MetadataSkipsLibraryRowsAndRewritesOthers) {
  auto local = MakeLocal();
  AddRows(local.get(), kLibraryView, {{{L"URL", L"/m/lib.mp3"}, {L"TITLE", L"Library"}}});
  // This portable-view row goes into the local library's file, so both kinds of row share one
  // MEDIA table.
  AddRows(local.get(), kPortableView, {{{L"URL", L"/m/dev.mp3"}, {L"TITLE", L"Device"}}});
  AddRows(local.get(), kLibraryView,
          {{{L"URL", L"/m/lib.mp3"}, {L"TITLE", L"Changed"}}, {{L"URL", L"/m/dev.mp3"}, {L"TITLE", L"Changed"}}});
  EXPECT_EQ(Column("/m/lib.mp3", "TITLE"), "Library");
  EXPECT_EQ(Column("/m/dev.mp3", "TITLE"), "Changed");
  EXPECT_EQ(Column("/m/dev.mp3", "LIBRARY_VIEW"), "1");
}

TEST_F(WriteTest, PlaylistEntriesFollowTheListWithNewFilesAndRadioAddresses) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView, {{{L"URL", L"/m/one.mp3"}}, {{L"URL", L"/m/two.mp3"}}});
  library->AddPlaylist(L"Mix", {L"/m/two.mp3", L"/m/new.mp3", L"/m/one.mp3", L"radio:track/unsaved"});
  Commit(library.get());
  RawDb raw(dbPath);
  // The outer join keeps the entry for the unsaved radio address, which has no MEDIA row and so
  // reads as an empty URL. An inner join would return three rows and hide position 4.
  EXPECT_EQ(raw.Rows("select URL, PLAYLISTMEDIA_ORDER from PLAYLISTMEDIA left outer join MEDIA on MEDIA_ID = "
                     "PLAYLISTMEDIA_MEDIA_ID order by PLAYLISTMEDIA_ORDER"),
            (std::vector<std::vector<std::string>>{
                {"/m/two.mp3", "1"}, {"/m/new.mp3", "2"}, {"/m/one.mp3", "3"}, {"", "4"}}));
  // Id 0 marks an entry without a MEDIA row; it still takes a place in the order and counts
  // towards the 4 in PLAYLIST_MEDIA_COUNT.
  EXPECT_EQ(raw.Value("select PLAYLISTMEDIA_MEDIA_ID from PLAYLISTMEDIA where PLAYLISTMEDIA_ORDER = 4"), "0");
  EXPECT_EQ(Rows("URL = 'radio:track/unsaved'"), 0);
  // Listing an unknown file creates its row in view 0, while a file already in the library keeps
  // view 1.
  EXPECT_EQ(Column("/m/new.mp3", "LIBRARY_VIEW"), "0");
  EXPECT_EQ(Column("/m/one.mp3", "LIBRARY_VIEW"), "1");
  EXPECT_EQ(raw.Rows("select PLAYLIST_NAME, PLAYLIST_MEDIA_COUNT from PLAYLIST"),
            (std::vector<std::vector<std::string>>{{"Mix", "4"}}));
}

// A row that a playlist still uses is moved to view 0 instead of being removed, and the delete
// event is raised for it all the same.
TEST_F(WriteTest, DeletesKeepRowsForPlaylistsAndReportEachRow) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView, {{{L"URL", L"/m/listed.mp3"}}, {{L"URL", L"/m/alone.mp3"}}});
  library->AddPlaylist(L"Mix", {L"/m/listed.mp3"});
  Commit(library.get());
  const int listed = std::stoi(Column("/m/listed.mp3", "MEDIA_ID"));
  std::vector<std::pair<std::wstring, int>> events;
  library->OnDelete.Hook([&](const std::wstring& url, int id) { events.emplace_back(url, id); });
  library->DeleteUrls(kLibraryView, {L"/m/listed.mp3", L"/m/alone.mp3", L"/m/never.mp3"});
  Commit(library.get());
  EXPECT_EQ(Column("/m/listed.mp3", "LIBRARY_VIEW"), "0");
  EXPECT_EQ(Rows("URL = '/m/alone.mp3'"), 0);
  // Three URLs but two events: /m/never.mp3 has no row and raises none. The search below does not
  // depend on the order of the events.
  EXPECT_EQ(events.size(), 2u);
  EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(std::wstring(L"/m/listed.mp3"), listed)),
            events.end());

  events.clear();
  // An empty id list must delete nothing, and not be taken as no restriction.
  library->DeleteMediaIDs(kLibraryView, {}, 0);
  Commit(library.get());
  EXPECT_TRUE(events.empty());
}

// First holds all three tracks and Second holds only the shared one. Removing First deletes the
// view 0 track that no list uses any more, and keeps the library track and the one Second still
// lists.
TEST_F(WriteTest, RemovingTheLastPlaylistOfATrackRemovesOrKeepsItByItsView) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView, {{{L"URL", L"/m/library.mp3"}}});
  library->AddPlaylist(L"First", {L"/m/only.mp3", L"/m/library.mp3", L"/m/shared.mp3"});
  library->AddPlaylist(L"Second", {L"/m/shared.mp3"});
  Commit(library.get());
  // Read now because the row is gone after the removal, and the event can be matched only by this
  // id.
  const int only = std::stoi(Column("/m/only.mp3", "MEDIA_ID"));
  std::vector<std::pair<std::wstring, int>> events;
  library->OnDelete.Hook([&](const std::wstring& url, int id) { events.emplace_back(url, id); });
  library->RemovePlaylistByName(L"First");
  Commit(library.get());
  EXPECT_EQ(Rows("URL = '/m/only.mp3'"), 0) << "kept only for that playlist";
  EXPECT_EQ(Column("/m/library.mp3", "LIBRARY_VIEW"), "1");
  EXPECT_EQ(Column("/m/shared.mp3", "LIBRARY_VIEW"), "0") << "still in another playlist";
  EXPECT_EQ(events.size(), 2u);
  // The event for the removed track carries an empty URL, so a handler has to go by the id here.
  EXPECT_EQ(events[0], std::make_pair(std::wstring(), only));
  RawDb raw(dbPath);
  EXPECT_EQ(raw.Count("select count(*) from PLAYLIST"), 1);
  // Four entries were stored, three for First and one for Second; only Second's is left.
  EXPECT_EQ(raw.Count("select count(*) from PLAYLISTMEDIA"), 1);
  library->RemovePlaylistByName(L"No such list");
  Commit(library.get());
  EXPECT_EQ(raw.Count("select count(*) from PLAYLIST"), 1);
}

TEST_F(WriteTest, DeletingByBrowseValueKeepsPlaylistTracksAndRaisesNothing) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView,
          {{{L"URL", L"/m/a.mp3"}, {L"ARTIST_NAME", L"Band"}},
           {{L"URL", L"/m/b.mp3"}, {L"ARTIST_NAME", L"Band"}},
           {{L"URL", L"/m/c.mp3"}, {L"ARTIST_NAME", L"Other"}}});
  library->AddPlaylist(L"Mix", {L"/m/b.mp3"});
  Commit(library.get());
  // Has to come before DeleteNodeIds: level 0 there means the first pair given here, so "Band" is
  // matched against ARTIST_NAME and selects a.mp3 and b.mp3.
  library->SetQueryParams(kLibraryView, {{{L"ARTIST", L"ARTIST_NAME"}, {L"MEDIA", L"TITLE"}}, {}});
  int events = 0;
  library->OnDelete.Hook([&](const std::wstring&, int) { ++events; });
  library->DeleteNodeIds(kLibraryView, 0, {L"Band"});
  Commit(library.get());
  EXPECT_EQ(Rows("URL = '/m/a.mp3'"), 0);
  EXPECT_EQ(Column("/m/b.mp3", "LIBRARY_VIEW"), "0");
  EXPECT_EQ(Column("/m/c.mp3", "LIBRARY_VIEW"), "1");
  // Unlike DeleteUrls, this way of deleting raises no event, neither for the removed row nor for
  // the one moved to view 0.
  EXPECT_EQ(events, 0);
}

// Starts with one row in each of three views. Clearing the library view leaves 2, the device row
// and the listed one; clearing the playlist view then leaves 1 and empties PLAYLIST as well.
TEST_F(WriteTest, DeleteAllOfAViewLeavesTheOtherViews) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView, {{{L"URL", L"/m/a.mp3"}}});
  AddRows(library.get(), kPortableView, {{{L"URL", L"/m/dev.mp3"}}});
  library->AddPlaylist(L"Mix", {L"/m/listed.mp3"});
  Commit(library.get());
  library->DeleteAll(kLibraryView, 0);
  Commit(library.get());
  EXPECT_EQ(Rows("1"), 2);
  library->DeleteAll(kPlaylistView, 0);
  Commit(library.get());
  EXPECT_EQ(Rows("1"), 1);
  EXPECT_EQ(RawDb(dbPath).Count("select count(*) from PLAYLIST"), 0);
}

// PENDING is "1" for a file still to be copied and "2" for one still to be deleted. The steps
// build on each other, so each count depends on the rows left by the step before.
TEST_F(WriteTest, PendingChangesOfThePortableLibrary) {
  auto portable = MakePortable();
  portable->Add(kPortableView, {L"/m/to-copy.mp3"}, 1);
  AddRows(portable.get(), kPortableView, {{{L"URL", L"/m/on-device.mp3"}}});
  EXPECT_EQ(Column("/m/to-copy.mp3", "PENDING", deviceDbPath), "1");
  std::map<int, std::wstring> adds;
  portable->GetPendingAdds(adds);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds.begin()->second, L"/m/to-copy.mp3");

  const int copy = std::stoi(Column("/m/to-copy.mp3", "MEDIA_ID", deviceDbPath));
  const int onDevice = std::stoi(Column("/m/on-device.mp3", "MEDIA_ID", deviceDbPath));
  // The same call treats the two ids differently: the row still waiting to be copied is removed
  // outright, while the one on the device stays, marked "2", until the delete is carried out.
  portable->DeleteMediaIDs(kPortableView, {copy, onDevice}, 2);
  portable->ReleaseTransaction();
  EXPECT_EQ(Rows("URL = '/m/to-copy.mp3'", deviceDbPath), 0) << "never reached the device";
  EXPECT_EQ(Column("/m/on-device.mp3", "PENDING", deviceDbPath), "2");
  std::set<int> deletes;
  portable->GetPendingDeletes(deletes);
  EXPECT_EQ(deletes, std::set<int>{onDevice});
  // Needed because the read adds to the map: the entry from the first read would otherwise still
  // be there and fail the check.
  adds.clear();
  portable->GetPendingAdds(adds);
  EXPECT_TRUE(adds.empty());
  EXPECT_EQ(portable->GetTableCount(kPortableView, L"MEDIA"), 0) << "a pending delete never shows";

  portable->Add(kPortableView, {L"/m/again.mp3"}, 1);
  // Undoes both kinds: again.mp3, a pending add, loses its row, and on-device.mp3 loses its delete
  // mark and shows again, hence the count of 1 below.
  portable->CancelPendingChanges();
  portable->ReleaseTransaction();
  EXPECT_EQ(Rows("PENDING in ('1', '2')", deviceDbPath), 0);
  EXPECT_EQ(portable->GetTableCount(kPortableView, L"MEDIA"), 1);

  // The reads add to what their containers hold, on an empty and on a closed library alike.
  portable->DeleteAll(4, 0);
  portable->ReleaseTransaction();
  // The 77 entries stand for what a caller already holds; a read that cleared its container first
  // would lose them.
  std::set<int> kept = {77};
  std::map<int, std::wstring> keptAdds = {{77, L"x"}};
  portable->GetPendingDeletes(kept);
  portable->GetPendingAdds(keptAdds);
  // Reads after Close must return quietly and leave both containers as they were.
  portable->Close();
  portable->GetPendingDeletes(kept);
  portable->GetPendingAdds(keptAdds);
  EXPECT_EQ(kept, std::set<int>{77});
  EXPECT_EQ(keptAdds.size(), 1u);
}

TEST_F(WriteTest, RowValues) {
  auto library = MakeLocal();
  library->SetUser(L"u");
  // Each row tries one rule: a title taken from the file name, a view and spaces that get
  // corrected, text with an embedded NUL and a quote, and a key that is no column of MEDIA.
  AddRows(library.get(), kLibraryView,
          {{{L"URL", L"/m/Plain Name.mp3"}},
           {{L"URL", L"/m/b.mp3"}, {L"LIBRARY_VIEW", L"2"}, {L"ALBUM_NAME", L"  Spaced  "}},
           {{L"URL", L"/m/c.mp3"}, {L"TITLE", std::wstring(L"Cut\0rest", 8)}, {L"ALBUM_NAME", L"Rock 'n' Roll"}},
           {{L"URL", L"/m/d.mp3"}, {L"NOT_A_COLUMN", L"x"}}});
  EXPECT_EQ(Column("/m/Plain Name.mp3", "TITLE"), "Plain Name");
  EXPECT_EQ(Column("/m/Plain Name.mp3", "TYPE"), "audio");
  EXPECT_EQ(Column("/m/Plain Name.mp3", "GENRE_NAME"), "") << "empty text, never NULL";
  EXPECT_EQ(Rows("GENRE_NAME is null"), 0);
  EXPECT_EQ(Column("/m/b.mp3", "LIBRARY_VIEW"), "1") << "the current view's value wins";
  EXPECT_EQ(Column("/m/b.mp3", "ALBUM_NAME"), "Spaced");
  // The length 8 is given so that the string really holds the NUL and "rest"; what gets stored
  // ends at the NUL.
  EXPECT_EQ(Column("/m/c.mp3", "TITLE"), "Cut");
  EXPECT_EQ(RawDb(dbPath).Value("select URL from MEDIA where ALBUM_NAME = 'Rock ''n'' Roll'"), "/m/c.mp3");
  lumetra::QueryResult result;
  const int paging[2] = {0, 10};
  // The filter value is passed with its plain quotes, so the row is found only if the query
  // escapes them itself.
  library->Query(result, 0, paging, {{L"ALBUM_NAME", L"Rock 'n' Roll"}}, kLibraryView, {{{L"MEDIA", L"URL"}}, {}}, L"");
  EXPECT_EQ(result.rows, (std::vector<std::vector<std::wstring>>{{L"/m/c.mp3"}}));

  // A saved radio track given values takes those alone, whatever is stored.
  library->AddRadioTracks(kPlaylistView, L"radio:track/9", {{L"TITLE", L"Stored"}, {L"ARTIST_NAME", L"Band"}});
  // The stored "Band" is not carried over: ARTIST_NAME was not given this time and ends up empty.
  library->AddRadioTracks(kLibraryView, L"radio:track/9", {{L"TITLE", L"Given"}, {L"MEDIA_USER", L"u"}});
  library->ReleaseTransaction();
  EXPECT_EQ(Column("radio:track/9", "TITLE"), "Given");
  EXPECT_EQ(Column("radio:track/9", "ARTIST_NAME"), "");
  EXPECT_EQ(Column("radio:track/9", "TYPE"), "radio");

  // A row present is rewritten, keeping its id.
  AddRows(library.get(), kPortableView, {{{L"URL", L"/m/dev.mp3"}, {L"TITLE", L"A"}}});
  const std::string id = Column("/m/dev.mp3", "MEDIA_ID");
  AddRows(library.get(), kPortableView, {{{L"URL", L"/m/dev.mp3"}, {L"TITLE", L"B"}}});
  EXPECT_EQ(Column("/m/dev.mp3", "TITLE"), "B");
  EXPECT_EQ(Column("/m/dev.mp3", "MEDIA_ID"), id);
}

// The row statements below the interface.
class ProbeLibrary : public lumetra::CLibrary {
public:
  using CLibrary::CLibrary;
  using CLibraryBase::addRow;
  using CLibraryBase::makeDeleteIn;
  using CLibraryBase::makeSelectIn;
  using CLibraryBase::RowMap;
  using CLibraryBase::selectOrInsertRow;
};

TEST_F(WriteTest, RowStatementsBelowTheInterface) {
  // release() hands the object over to LibraryPtr; probe below is a borrowed pointer, valid only
  // while library holds it.
  lumetra::testing::LibraryPtr library(std::make_unique<ProbeLibrary>(&app, nullptr).release());
  library->Open(W(dbPath));
  auto* probe = static_cast<ProbeLibrary*>(library.get());
  library->SetView(kLibraryView);
  lumetra::CDbTransaction* transaction = library->GetTransaction(L"probe");
  try {
    // An unknown mode must throw before anything is written; the MEDIA count of 0 at the end
    // confirms it.
    probe->addRow(L"MEDIA", {{L"URL", L"/m/x.mp3"}}, transaction, {{L"URL", L"/m/x.mp3"}}, 4);
    ADD_FAILURE() << "mode 4 was written";
  } catch (const lumetra::err::CException& e) {
    EXPECT_EQ(e.GetErrorCodeString(), L"\"Unknown DB state\"");
  }
  const ProbeLibrary::RowMap playlist = {{L"PLAYLIST_NAME", L"Mix"}, {L"PLAYLIST_MEDIA_COUNT", L"2"}};
  // The first call finds no matching row and inserts one; the second, with the same values, must
  // return that id. The PLAYLIST count of 1 at the end shows there was no second insert.
  const int id = probe->selectOrInsertRow(transaction, L"PLAYLIST_ID", L"PLAYLIST", playlist, playlist);
  EXPECT_NE(id, 0);
  EXPECT_EQ(probe->selectOrInsertRow(transaction, L"PLAYLIST_ID", L"PLAYLIST", playlist, playlist), id);
  // With no values there is no statement to run at all, so an empty list can neither select nor
  // delete anything.
  EXPECT_TRUE(ProbeLibrary::makeSelectIn(L"MEDIA", {L"URL"}, L"MEDIA_ID", {}).empty());
  EXPECT_TRUE(ProbeLibrary::makeDeleteIn(L"MEDIA", L"MEDIA_ID", {}).empty());
  std::vector<lumetra::CSql::Value> many(1200, std::wstring(L"v"));
  // 1200 values in 3 statements means a piece holds at least 400 and fewer than 600 values. A
  // change of the piece size beyond that range changes this count.
  EXPECT_EQ(ProbeLibrary::makeSelectIn(L"MEDIA", {L"URL"}, L"URL", many).size(), 3u) << "in pieces";
  library->ReleaseTransaction();
  RawDb raw(dbPath);
  EXPECT_EQ(raw.Count("select count(*) from MEDIA"), 0);
  EXPECT_EQ(raw.Count("select count(*) from PLAYLIST"), 1);
}

}  // namespace write_test
