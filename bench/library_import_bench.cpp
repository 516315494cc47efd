// lumetra.bench.library.import: tracks per second written by the library's import (attribute
// maps, and addresses through the row writer) against a plain prepared-insert loop on the same
// SQLite, schema and file system, which bounds what any import can reach.
// Usage: lumetra.bench.library.import [tracks] (default 20000)
#include "bench/library_bench_app.h"
#include "library/MediaKeys.h"
#include "shared/ILibrary.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using lumetra::bench::BenchApp;
using lumetra::bench::Seconds;

// Tracks handed to the library in one call; the batches of a run share one transaction, so 20000
// tracks make 20 calls but a single outer transaction.
const int kBatch = 1000;

std::wstring Url(const char* prefix, int i) {
  return lumetra::str::ConvertUTF82W(prefix) + std::to_wstring(i) + L".mp3";
}

// A library file with the shipped schema, made by opening a library on it once.
void MakeSchema(BenchApp& app, const std::string& name) {
  lumetra::ILibrary* library = lumetra::factory::CreateLibrary(&app, nullptr);
  library->Open(app.WFile(name));
  library->Close();
  lumetra::factory::DestroyLibrary(library);
}

// Returns tracks per second. The clock covers begin, prepare, the inserts and commit; making the
// schema, opening the file and building the SQL text stay outside it.
double PlainInsertLoop(BenchApp& app, int tracks) {
  MakeSchema(app, "plain.db3");
  sqlite3* db = nullptr;
  sqlite3_open(app.File("plain.db3").c_str(), &db);
  // The triggers on MEDIA give every insert a statement journal: in memory, as the library's own
  // connections keep it.
  sqlite3_exec(db, "pragma temp_store = memory;", nullptr, nullptr, nullptr);
  // Names and marks grow together, one of each per attribute column, so the statement takes the
  // URL plus as many parameters as the list has entries.
  std::string columns = "URL", marks = "?";
  for (const wchar_t* column : lumetra::keys::kMediaAttributeColumns) {
    columns += ", " + lumetra::str::ConvertW2UTF8(column);
    marks += ", ?";
  }
  const std::string sql = "insert into MEDIA ( " + columns + " ) values ( " + marks + " )";
  const auto start = std::chrono::steady_clock::now();
  // Without an explicit transaction SQLite would commit after each insert, and the loop would
  // measure commits instead of row writing.
  sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
  for (int i = 0; i < tracks; ++i) {
    const std::string url = "/music/plain/" + std::to_string(i) + ".mp3", title = "Title " + std::to_string(i);
    sqlite3_bind_text(insert, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    // Parameter 1 is the URL, so parameter c belongs to entry c - 2 of the column list: 18 is
    // entry 16, which gets the title text, and the others get empty text.
    for (int c = 2; c <= static_cast<int>(lumetra::keys::kMediaAttributeColumns.size()) + 1; ++c)
      sqlite3_bind_text(insert, c, c == 18 ? title.c_str() : "", -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
    // A stepped statement has to be reset before new values can be bound to it for the next row.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  const double seconds = Seconds(start);
  sqlite3_close(db);
  return tracks / seconds;
}

// Both kinds of input are built whichever one maps selects. Each kind has its own database file,
// so the second import does not meet the rows of the first.
double LibraryImport(BenchApp& app, int tracks, bool maps) {
  lumetra::ILibrary* library = lumetra::factory::CreateLibrary(&app, nullptr);
  library->Open(app.WFile(maps ? "maps.db3" : "urls.db3"));
  std::vector<std::vector<std::map<std::wstring, std::wstring>>> itemBatches;
  std::vector<std::vector<std::wstring>> urlBatches;
  for (int start = 0; start < tracks; start += kBatch) {
    itemBatches.emplace_back();
    urlBatches.emplace_back();
    // The minimum cuts the last batch short: 2500 tracks give batches of 1000, 1000 and 500.
    for (int i = start; i < std::min(tracks, start + kBatch); ++i) {
      // Artists repeat every 1000 tracks and albums every 10000, so an album name stays with one
      // artist: track 12345 gets Artist 345, Album 2345 and 192345 ms.
      itemBatches.back().push_back({{L"URL", Url("/music/maps/", i)},
                                    {L"TITLE", L"Title " + std::to_wstring(i)},
                                    {L"ARTIST_NAME", L"Artist " + std::to_wstring(i % 1000)},
                                    {L"ALBUM_NAME", L"Album " + std::to_wstring(i % 10000)},
                                    {L"DURATION_MSECS", std::to_wstring(180000 + i % 60000)}});
      urlBatches.back().push_back(Url("/music/urls/", i));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  library->GetTransaction(L"Add Job");
  for (size_t b = 0; b < itemBatches.size(); ++b) {
    if (maps)
      library->AddMetadata(lumetra::kLibraryView, itemBatches[b]);
    else
      library->Add(lumetra::kLibraryView, urlBatches[b], 0);
  }
  // Released before the clock is read, so ending the transaction counts here as the commit does in
  // the plain loop.
  library->ReleaseTransaction();
  const double seconds = Seconds(start);
  // Each track has a URL of its own, so the table should hold exactly one row per track; a
  // difference is printed and the rate is still returned.
  if (library->GetTableCount(lumetra::kLibraryView, L"MEDIA") != tracks) std::fprintf(stderr, "row count differs\n");
  library->Close();
  lumetra::factory::DestroyLibrary(library);
  return tracks / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 20000;
  // Text that is not a number comes out of atoi as 0 and ends here too.
  if (tracks <= 0) {
    std::fprintf(stderr, "usage: %s [tracks]\n", argv[0]);
    return 2;
  }
  BenchApp app;
  const double bound = PlainInsertLoop(app, tracks);
  const double maps = LibraryImport(app, tracks, true);
  const double urls = LibraryImport(app, tracks, false);
  std::printf("tracks                          %d (batches of %d, one transaction)\n", tracks, kBatch);
  std::printf("plain prepared-insert loop      %10.0f tracks/s\n", bound);
  std::printf("library, attribute maps         %10.0f tracks/s  (%.0f%% of the loop)\n", maps, 100 * maps / bound);
  std::printf("library, addresses (row writer) %10.0f tracks/s  (%.0f%% of the loop)\n", urls, 100 * urls / bound);
  return 0;
}
