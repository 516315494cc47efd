// The write operations on the worker: adding files, attribute maps and saved radio tracks,
// creating and removing playlists, deleting media by URL, id, browse-level value or all at once;
// and the pending changes of the portable library. Each works in the shared transaction it is
// handed; the row writer and the row removal of RowStatements.cpp write the MEDIA rows.
#include "library/LibraryBase.h"

#include "library/MediaKeys.h"
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <win/file.h>

#include <cerrno>

namespace lumetra {

namespace {

bool IsRadio(const std::wstring& url) { return lumetra::str::GetProtocol(url) == keys::TYPE_RADIO; }

// The range constructor converts each string to a CSql::Value in the order given, so an empty list
// gives an empty value list.
std::vector<CSql::Value> TextValues(const std::vector<std::wstring>& texts) {
  return std::vector<CSql::Value>(texts.begin(), texts.end());
}

// Why a path on this computer cannot become a track: it names a folder or another thing that
// is no file, or a file that cannot be read; "" when it can. A file that is not there keeps
// its row as before (a drive that comes back brings it back); addresses are not looked at.
std::wstring RefusalOf(const std::wstring& url) {
  // Only a text that starts with "/" is examined. An empty text, a radio address or a relative
  // path leaves here with "", which callers read as "no objection".
  if (url.empty() || url.front() != L'/') return std::wstring();
  struct _stat64 info {};
  // ENOENT and ENOTDIR mean that nothing is at the path now, which is accepted. Another failure,
  // such as EACCES on a folder along the way, is a refusal.
  if (_wstat64(url.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? std::wstring() : L"it cannot be read";
  if ((info.st_mode & _S_IFMT) == _S_IFDIR) return L"it is a folder, not a file";
  if ((info.st_mode & _S_IFMT) != _S_IFREG) return L"it is not a file";
  // _wstat64 can succeed on a file whose content the user may not read, so the file is opened for
  // reading once and closed again at once.
  HANDLE file =
      CreateFileW(url.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return L"it cannot be read";
  CloseHandle(file);
  return std::wstring();
}

}  // namespace

// Maps each URL that has a MEDIA row to its LIBRARY_VIEW. The keys are the URLs as the table
// returns them, which is why callers look them up through normalizeValue. A URL without a row is
// absent from the map, which is different from being present with view 0.
std::map<std::wstring, int> CLibraryBase::selectViews(CDbStatement* statement, const std::vector<std::wstring>& urls) {
  DbRows rows;
  runAll(statement, makeSelectIn(keys::MEDIA, {keys::URL, keys::LIBRARY_VIEW}, keys::URL, TextValues(urls)), &rows);
  std::map<std::wstring, int> views;
  for (const auto& row : rows) {
    if (row.size() > 1) views[row[0]] = lumetra::str::ToInt(row[1]);
  }
  return views;
}

// Turns the reason from RefusalOf into a yes or no. A refusal is written to the diagnostic log and
// not thrown, so a caller working through a list can pass over one bad path and go on.
bool CLibraryBase::Refused(const std::wstring& url) {
  const std::wstring why = RefusalOf(url);
  if (why.empty()) return false;
  m_app->Log(L"Not added to the library: \"" + url + L"\": " + why + L".", IApp::LOGGER_DIAG);
  return true;
}

// Adds plain URLs without attributes. The existing rows are looked up in one go before the loop,
// and that answer picks the mode for addMediaRow: 3 for a row whose LIBRARY_VIEW is 0, else 0. The
// pending value is handed through unchanged, while the other add operations here pass 0.
void CLibraryBase::InternalAdd(CDbTransaction* transaction, int view, const std::vector<std::wstring>& urls,
                               int pending) {
  lumetra::thread::CLock lock(m_operationMutex);
  // m_view belongs to the object and is overwritten by the other operations too, so it is set only
  // once the lock is held.
  m_view = view;
  std::map<std::wstring, int> present = selectViews(transaction->GetStatement(), urls);
  for (const std::wstring& url : urls) {
    int mode = 0;
    auto it = present.find(normalizeValue(url));
    if (it != present.end() && it->second == 0) mode = 3;
    // A radio address that already has a row is left alone whatever its view, so the mode 3 worked
    // out above never applies to it.
    if (IsRadio(url) && it != present.end()) continue;
    if (Refused(url)) continue;
    addMediaRow(url, transaction, {}, mode, pending);
  }
}

// Like InternalAdd, but each item brings its own attributes. An item whose URL has a row with
// LIBRARY_VIEW 1 is skipped, so its attributes are not written over that row. View 0 gives mode 3;
// another view, or no row, gives mode 0.
void CLibraryBase::InternalAddMetadata(CDbTransaction* transaction, int view,
                                       const std::vector<std::map<std::wstring, std::wstring>>& items) {
  lumetra::thread::CLock lock(m_operationMutex);
  m_view = view;
  std::vector<std::wstring> urls;
  for (const auto& item : items) {
    auto url = item.find(keys::URL);
    if (url != item.end()) urls.push_back(url->second);
  }
  std::map<std::wstring, int> present = selectViews(transaction->GetStatement(), urls);
  for (const auto& item : items) {
    auto given = item.find(keys::URL);
    const std::wstring url = given == item.end() ? std::wstring() : given->second;
    auto it = present.find(normalizeValue(url));
    if (it == present.end())
      addMediaRow(url, transaction, item, 0, 0);
    else if (it->second == 1)
      continue;
    else
      addMediaRow(url, transaction, item, it->second == 0 ? 3 : 0, 0);
  }
}

void CLibraryBase::InternalAddRadioTracks(CDbTransaction* transaction, int view, const std::wstring& url,
                                          const std::map<std::wstring, std::wstring>& attributes) {
  lumetra::thread::CLock lock(m_operationMutex);
  m_view = view;
  if (Refused(url)) return;
  DbRows rows;
  runAll(transaction->GetStatement(), makeSelectIn(keys::MEDIA, {keys::MEDIA_ID, keys::LIBRARY_VIEW}, keys::URL, {url}),
         &rows);
  // The test for no rows comes first below, so -1 matters only for a row that came back without
  // its second column. Such a row takes the last branch with mode 0.
  const int libraryView = rows.empty() || rows[0].size() < 2 ? -1 : lumetra::str::ToInt(rows[0][1]);
  if (rows.empty())
    addMediaRow(url, transaction, attributes, 0, 0);
  else if (libraryView == 1)
    return;
  else
    addMediaRow(url, transaction, attributes, libraryView == 0 ? 3 : 0, 0);
}

// Creates a playlist and enters the URLs in their given order, adding MEDIA rows where needed. An
// empty list returns before anything is written. The error is set to 1 when the name is taken and
// is not touched otherwise, so the caller must initialise it.
void CLibraryBase::InternalAddPlaylist(CDbTransaction* transaction, const std::wstring& name,
                                       const std::vector<std::wstring>& urls, int& error) {
  if (urls.empty()) return;
  lumetra::thread::CLock lock(m_operationMutex);
  setupView(kPlaylistView);
  const RowMap playlist = {{keys::PLAYLIST_NAME, name}, {keys::PLAYLIST_MEDIA_COUNT, std::to_wstring(urls.size())}};
  // This test has to come before selectOrInsertRow; it returns while nothing has been written yet.
  if (!lookupValue(keys::PLAYLIST, keys::PLAYLIST_ID, keys::PLAYLIST_NAME, name).empty()) {
    error = 1;
    return;
  }
  const int playlistId = selectOrInsertRow(transaction, keys::PLAYLIST_ID, keys::PLAYLIST, playlist, playlist);

  CDbStatement* statement = transaction->GetStatement();
  DbRows rows;
  runAll(statement,
         makeSelectIn(keys::MEDIA, {keys::MEDIA_ID, keys::LIBRARY_VIEW, keys::URL}, keys::URL, TextValues(urls)),
         &rows);
  // Keyed by the URL as stored, so the lookup below goes through normalizeValue, as with
  // selectViews.
  std::map<std::wstring, std::pair<int, int>> present;  // URL -> (MEDIA_ID, LIBRARY_VIEW)
  for (const auto& row : rows) {
    if (row.size() > 2) present[row[2]] = {lumetra::str::ToInt(row[0]), lumetra::str::ToInt(row[1])};
  }
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::wstring& url = urls[i];
    int mediaId = 0;
    auto it = present.find(normalizeValue(url));
    // a track of the library's own, or of the player's in the portable library: entered as it is
    if (it != present.end() && it->second.first != 0 && (it->second.second == 1 || it->second.second == 2)) {
      mediaId = it->second.first;
    } else {
      if (!IsRadio(url)) addMediaRow(url, transaction, {}, 1, 0);
      DbRows ids;
      // The id is read back by URL, which serves a row just added as well as one that existed with
      // another view, such as 0.
      runAll(statement, makeSelectIn(keys::MEDIA, {keys::MEDIA_ID}, keys::URL, {url}), &ids);
      mediaId = ids.empty() || ids[0].empty() ? 0 : lumetra::str::ToInt(ids[0][0]);
    }
    // The order counts from 1: three URLs get the orders 1, 2 and 3, matching a
    // PLAYLIST_MEDIA_COUNT of 3.
    const RowMap entry = {{keys::PLAYLISTMEDIA_PLAYLIST_ID, std::to_wstring(playlistId)},
                          {keys::PLAYLISTMEDIA_MEDIA_ID, std::to_wstring(mediaId)},
                          {keys::PLAYLISTMEDIA_ORDER, std::to_wstring(i + 1)}};
    insertRow(transaction, keys::PLAYLISTMEDIA, entry, entry);
  }
}

// Resolves the URLs to rows and leaves the rest to deleteSelectedRows with kind 0. A URL without a
// row selects nothing, so it is passed over and raises no event.
void CLibraryBase::InternalDeleteUrls(CDbTransaction* transaction, int view, const std::vector<std::wstring>& urls) {
  lumetra::thread::CLock lock(m_operationMutex);
  m_view = view;
  DbRows rows;
  runAll(transaction->GetStatement(),
         makeSelectIn(keys::MEDIA, {keys::MEDIA_ID, keys::URL}, keys::URL, TextValues(urls)), &rows);
  deleteSelectedRows(transaction, rows, 0);
}

void CLibraryBase::InternalDeleteMediaIDs(CDbTransaction* transaction, int view, const std::set<int>& mediaIds,
                                          int kind) {
  if (mediaIds.empty()) return;
  // InternalDeleteAll calls this while it already holds m_operationMutex, so the mutex must let
  // the same thread lock it again.
  lumetra::thread::CLock lock(m_operationMutex);
  setupView(view);
  DbRows rows;
  runAll(transaction->GetStatement(),
         makeSelectIn(keys::MEDIA, {keys::MEDIA_ID, keys::URL}, keys::MEDIA_ID,
                      std::vector<CSql::Value>(mediaIds.begin(), mediaIds.end())),
         &rows);
  deleteSelectedRows(transaction, rows, kind);
}

// Removes each selected (MEDIA_ID, URL) row, or keeps it for the playlists that refer to it.
void CLibraryBase::deleteSelectedRows(CDbTransaction* transaction, const DbRows& rows, int kind) {
  std::vector<CSql::Value> ids;
  // The alternative is named outright, so the id is held in the CSql::Value as an int.
  for (const auto& row : rows) ids.emplace_back(std::in_place_type<int>, lumetra::str::ToInt(row[0]));
  DbRows referred;
  runAll(transaction->GetStatement(),
         makeSelectIn(keys::PLAYLISTMEDIA, {keys::PLAYLISTMEDIA_MEDIA_ID}, keys::PLAYLISTMEDIA_MEDIA_ID, ids),
         &referred);
  // Playlist membership is gathered for the whole selection first, so the loop below needs no
  // query per row to choose its flag.
  std::set<int> inPlaylists;
  for (const auto& row : referred) inPlaylists.insert(lumetra::str::ToInt(row[0]));
  for (const auto& row : rows) {
    const int id = lumetra::str::ToInt(row[0]);
    const std::wstring url = row.size() > 1 ? row[1] : std::wstring();
    // Flag 2 goes with a row that a playlist refers to, 0 with one that none does. With ids 5 and
    // 9 selected and only 9 in a playlist, 5 gets 0 and 9 gets 2.
    if (id > 0) deleteMediaRow(transaction, id, inPlaylists.count(id) ? 2 : 0, kind);
    // Raised for rows kept for a playlist as well. Handlers run while the lock is held and before
    // this code's caller has its transaction ended here.
    OnDelete.Raise(url, id);
  }
}

// Deletes by column value in two passes of plain SQL, without fetching the rows, so OnDelete is
// not raised. The order matters: the first pass sets playlist rows to LIBRARY_VIEW 0, and the
// second deletes only rows with view 1. The other way round, rows that playlists need would
// already be gone.
void CLibraryBase::InternalDeleteNodeIds(CDbTransaction* transaction, int view, const int& level,
                                         const std::vector<std::wstring>& values) {
  lumetra::thread::CLock lock(m_operationMutex);
  setupView(view);
  const std::wstring column = InternalGetTableNameID(view, level);
  if (column.empty() || values.empty()) return;
  CDbStatement* statement = transaction->GetStatement();
  // Rows a playlist still refers to stay, for the playlist only.
  for (CSql sql : makeSelectIn(keys::MEDIA, {keys::MEDIA_ID}, column, TextValues(values))) {
    // The generated select is nested inside the update's parentheses, so makeSelectIn must return
    // text without a closing semicolon.
    sql.text = std::wstring(L"update ") + keys::MEDIA + L" set " + keys::LIBRARY_VIEW + L" = ? where " +
               keys::MEDIA_ID + L" in ( " + sql.text + L" ) and " + keys::MEDIA_ID + L" in ( select " +
               keys::PLAYLISTMEDIA_MEDIA_ID + L" from " + keys::PLAYLISTMEDIA + L" )";
    // The new "?" stands before those of the nested select, so its value must come first: values A
    // and B become 0, A, B.
    sql.values.insert(sql.values.begin(), std::wstring(L"0"));
    statement->Run(sql);
  }
  for (CSql sql : makeDeleteIn(keys::MEDIA, column, TextValues(values))) {
    // The condition is appended to the generated text, which therefore has to end inside its where
    // clause.
    sql.text += std::wstring(L" and ") + keys::LIBRARY_VIEW + L" = 1";
    statement->Run(sql);
  }
}

// Empties one view, by a different route for each. The library and portable views collect ids and
// go through InternalDeleteMediaIDs, so playlist references are respected and events raised. The
// playlist view removes its playlists one by one. View 4 clears whole tables, and another value
// throws.
void CLibraryBase::InternalDeleteAll(CDbTransaction* transaction, int view, int kind) {
  lumetra::thread::CLock lock(m_operationMutex);
  if (view == kLibraryView || view == kPortableView) {
    // getViewValue takes no view argument, so the view has to be set up before the query condition
    // is built.
    setupView(view);
    QueryParams params;
    params.levels = {{keys::MEDIA, keys::MEDIA_ID}};
    DbRows rows;
    QueryRequest request(transaction->GetStatement(), &params, &rows);
    buildQuery({{keys::LIBRARY_VIEW, getViewValue()}}, request);
    std::set<int> ids;
    for (const auto& row : rows) ids.insert(lumetra::str::ToInt(row[0]));
    InternalDeleteMediaIDs(transaction, view, ids, kind);
  } else if (view == kPlaylistView) {
    setupView(view);
    QueryParams params;
    params.levels = {{keys::PLAYLIST, keys::PLAYLIST_ID}};
    DbRows rows;
    QueryRequest request(transaction->GetStatement(), &params, &rows);
    buildQuery({}, request);
    // The ids were all read into rows beforehand, so removing playlists does not disturb a running
    // query.
    for (const auto& row : rows) InternalRemovePlaylist(transaction, lumetra::str::ToInt(row[0]));
  } else if (view == 4) {
    m_view = view;
    CDbStatement* statement = transaction->GetStatement();
    // The tables that hold rows; not the search index (a virtual table) nor the tables it keeps
    // itself, whose rows are its own structure: emptied, the index could no longer be opened.
    // The triggers on MEDIA take the deleted rows out of it.
    DbRows tables;
    // The name filter leaves out the tables whose names start with "sqlite", which SQLite reserves
    // for itself.
    statement->Run(
        {L"select name from pragma_table_list where schema = 'main' and type = 'table' and name not like 'sqlite%' ;",
         {}},
        &tables);
    for (const auto& row : tables) {
      // The names come from the file; quoted, they are only ever names.
      std::wstring name = row[0];
      // Inside a quoted SQL name a quote is written twice, so a table called a"b is addressed as
      // "a""b".
      lumetra::str::ReplaceSubstring(name, L"\"", L"\"\"");
      statement->Run(makeDeleteWhere(L"\"" + name + L"\"", {}));
    }
  } else {
    m_view = view;
    LUMETRA_THROW_MSG_IN("CLibraryBase::InternalDeleteAll", L"Database View not set for DeleteAll() ");
  }
}

void CLibraryBase::InternalRemovePlaylist(CDbTransaction* transaction, const int& playlistId) {
  lumetra::thread::CLock lock(m_operationMutex);  // it changes the query state (see SetView)
  setupView(kPlaylistView);
  CDbStatement* statement = transaction->GetStatement();
  DbRows members;
  // The members must be read before their entries are deleted; afterwards nothing tells which
  // tracks belonged to the playlist.
  runAll(
      statement,
      makeSelectIn(keys::PLAYLISTMEDIA, {keys::PLAYLISTMEDIA_MEDIA_ID}, keys::PLAYLISTMEDIA_PLAYLIST_ID, {playlistId}),
      &members);
  statement->Run(
      makeDeleteWhere(keys::PLAYLISTMEDIA, {{keys::PLAYLISTMEDIA_PLAYLIST_ID, std::to_wstring(playlistId)}}));
  for (const auto& member : members) {
    const int mediaId = lumetra::str::ToInt(member[0]);
    DbRows count;
    statement->Run({std::wstring(L"select count(*) from ") + keys::PLAYLISTMEDIA + L" where " +
                        keys::PLAYLISTMEDIA_MEDIA_ID + L" = ?",
                    {mediaId}},
                   &count);
    // This playlist's entries are already deleted, so the count covers other playlists only. If
    // track 7 was in playlists 1 and 2, removing 1 leaves a count of 1 and the track is not
    // touched.
    if (!count.empty() && lumetra::str::ToInt(count[0][0]) != 0) continue;  // still in another playlist
    DbRows view;
    runAll(statement, makeSelectIn(keys::MEDIA, {keys::LIBRARY_VIEW}, keys::MEDIA_ID, {mediaId}), &view);
    // Flag 1 goes with a track whose view is 0, or whose row is not found; 3 with one that has
    // another view.
    const int flag = view.empty() || view[0][0] == L"0" ? 1 : 3;
    if (mediaId > 0) deleteMediaRow(transaction, mediaId, flag, 0);
    OnDelete.Raise(std::wstring(), mediaId);
  }
  statement->Run(makeDeleteWhere(keys::PLAYLIST, {{keys::PLAYLIST_ID, std::to_wstring(playlistId)}}));
}

// Takes no lock itself; InternalRemovePlaylist does. If several rows match, the last one is used.
// An unknown name goes on as id 0.
void CLibraryBase::InternalRemovePlaylistByName(CDbTransaction* transaction, const std::wstring& name) {
  DbRows rows;
  runAll(transaction->GetStatement(), makeSelectIn(keys::PLAYLIST, {keys::PLAYLIST_ID}, keys::PLAYLIST_NAME, {name}),
         &rows);
  const int playlistId = rows.empty() ? 0 : lumetra::str::ToInt(rows.back()[0]);
  InternalRemovePlaylist(transaction, playlistId);
}

// ---- pending changes of the portable library --------------------------------------------------

void CLibraryBase::InternalGetPendingDeletes(std::set<int>& mediaIds) {
  // Without a query connection the caller's set stays as it was. Otherwise the ids are added to
  // what it already holds, since it is not cleared first.
  if (!m_query) return;
  CDbStatement statement(m_query.get());
  DbRows rows;
  runAll(&statement, makeSelectIn(keys::MEDIA, {keys::MEDIA_ID}, keys::PENDING, {std::wstring(keys::PENDING_DELETE)}),
         &rows);
  for (const auto& row : rows) mediaIds.insert(lumetra::str::ToInt(row[0]));
}

void CLibraryBase::InternalGetPendingAdds(std::map<int, std::wstring>& urlsById) {
  if (!m_query) return;
  CDbStatement statement(m_query.get());
  DbRows rows;
  runAll(&statement,
         makeSelectIn(keys::MEDIA, {keys::MEDIA_ID, keys::URL}, keys::PENDING, {std::wstring(keys::PENDING_ADD)}),
         &rows);
  // emplace keeps an entry the caller's map already has for an id, and does not replace its URL.
  for (const auto& row : rows) urlsById.emplace(lumetra::str::ToInt(row[0]), row[1]);
}

// Undoes both kinds of pending change within the caller's transaction: rows waiting to be added
// are deleted, and rows waiting to be deleted stay and have their mark emptied. The two statements
// select different PENDING values, so neither touches the other's rows.
void CLibraryBase::InternalCancelPendingChanges(CDbTransaction* transaction) {
  CDbStatement* statement = transaction->GetStatement();
  statement->Run(makeDeleteWhere(keys::MEDIA, {{keys::PENDING, keys::PENDING_ADD}}));
  statement->Run(makeUpdateByKey(keys::PENDING, keys::MEDIA, keys::PENDING, L"", keys::PENDING_DELETE));
}

}  // namespace lumetra
