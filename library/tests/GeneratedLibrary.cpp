// The generated library (see GeneratedLibrary.h).
#include "library/tests/GeneratedLibrary.h"

#include <sqlite3.h>

#include <cstdio>

namespace lumetra::testing {

namespace {

// Pads with zeros to at least width digits and never shortens: Pad(7, 3) is "007", Pad(12345, 3)
// is "12345". The buffer holds any int at the widths used here.
std::string Pad(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

}  // namespace

// Everything follows from i alone, so a test can work out any track without reading the database.
GeneratedTrack GenerateTrack(int i) {
  GeneratedTrack t;
  t.id = i + 1;
  // The artist changes with every track, the artist's album only every 1000 tracks. Track 12345
  // has a = 345 and b = 2, hence "Artist 345" and "Album 3452"; track 2345 lands on the same
  // album.
  const int a = i % 1000, b = (i / 1000) % 10;
  t.artist = (a % 10 == 0 ? "artist " : "Artist ") + Pad(a, 3);
  t.album = "Album " + Pad(a * 10 + b, 4);
  t.genre = "Genre " + std::to_string(i % 7);
  t.title = "Title " + std::to_string(i);
  // Radio tracks are 37, 137, 237 and so on, alternating between "alice" and "bob". The remainders
  // picked here and for view and pending do not overlap, so no track is special in two ways.
  const bool radio = i % 100 == 37;
  t.type = radio ? "radio" : "audio";
  t.user = radio ? ((i / 100) % 2 == 0 ? "alice" : "bob") : "";
  t.url = radio ? "radio:track/" + std::to_string(i) : "/music/" + t.artist + "/" + t.album + "/" + Pad(i, 6) + ".mp3";
  t.view = i % 50 == 49 ? 2 : i % 50 == 48 ? 0 : 1;
  t.pending = i % 200 == 3 ? "2" : "";
  t.size = 10000 + i;
  // The long long factor keeps the product from overflowing an int. Values run from 1000 to
  // 300999, and 7 shares no factor with 300000, so none repeats within 300000 consecutive tracks.
  t.duration = 1000 + (i * 7LL) % 300000;
  return t;
}

std::vector<GeneratedTrack> GenerateTracks(int count) {
  std::vector<GeneratedTrack> tracks;
  tracks.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) tracks.push_back(GenerateTrack(i));
  return tracks;
}

std::string WriteTracks(const std::string& path, const std::vector<GeneratedTrack>& tracks) {
  sqlite3* db = nullptr;
  std::string error;
  // The first error is kept and turns every later call into a no-op, so the text returned names
  // the statement that failed first.
  auto exec = [&](const std::string& sql) {
    char* message = nullptr;
    if (error.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      error = sql + ": " + (message ? message : "?");
    sqlite3_free(message);
  };
  // Without the create flag a missing file is an error, since the schema must already be there.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_PRIVATECACHE, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return "cannot open " + path;
  }
  sqlite3_busy_timeout(db, 5000);
  // The triggers on MEDIA give every insert a statement journal: in memory, as the library's
  // own connections keep it.
  exec("pragma temp_store = memory;");
  // One transaction for all inserts; otherwise each row would be committed on its own, which is
  // far slower.
  exec("begin;");
  sqlite3_stmt* insert = nullptr;
  if (error.empty() &&
      sqlite3_prepare_v2(
          db,
          "insert into MEDIA ( MEDIA_ID, URL, TITLE, ARTIST_NAME, ALBUM_NAME, GENRE_NAME, TYPE, "
          "MEDIA_USER, PENDING, LIBRARY_VIEW, SIZE_BYTES, DURATION_MSECS ) values ( ?, ?, ?, ?, ?, ?, ?, "
          "?, ?, ?, ?, ? )",
          -1, &insert, nullptr) != SQLITE_OK)
    error = sqlite3_errmsg(db);
  for (size_t k = 0; error.empty() && k < tracks.size(); ++k) {
    const GeneratedTrack& t = tracks[k];
    // Parameters count from 1, and the binds below must follow the column order of the insert: the
    // id, eight texts, then view, size and duration.
    int n = 1;
    sqlite3_bind_int(insert, n++, t.id);
    // SQLITE_STATIC makes SQLite use the strings in place; they belong to tracks, which outlives
    // the step.
    for (const std::string* text : {&t.url, &t.title, &t.artist, &t.album, &t.genre, &t.type, &t.user, &t.pending})
      sqlite3_bind_text(insert, n++, text->c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, n++, t.view);
    sqlite3_bind_int64(insert, n++, t.size);
    sqlite3_bind_int64(insert, n++, t.duration);
    if (sqlite3_step(insert) != SQLITE_DONE) error = sqlite3_errmsg(db);
    // A stepped statement must be reset before it can take the next track's values.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec("insert into PLAYLIST ( PLAYLIST_NAME, PLAYLIST_MEDIA_COUNT ) values ( 'Big', '200' );");
  const int count = static_cast<int>(tracks.size());
  // For 1200 tracks the entries are ids 1200, 700 and 200 in orders 1, 2 and 3. This counts on ids
  // running from 1 to count, as GenerateTracks gives them; all 200 entries need more than 99500
  // tracks.
  for (int k = 0; k * 500 < count && k < 200; ++k)
    exec(
        "insert into PLAYLISTMEDIA ( PLAYLISTMEDIA_PLAYLIST_ID, PLAYLISTMEDIA_MEDIA_ID, PLAYLISTMEDIA_ORDER ) values ( "
        "( select PLAYLIST_ID from PLAYLIST where PLAYLIST_NAME = 'Big' ), " +
        std::to_string(count - k * 500) + ", " + std::to_string(k + 1) + " );");
  exec(error.empty() ? "commit;" : "rollback;");
  sqlite3_close(db);
  return error;
}

}  // namespace lumetra::testing
