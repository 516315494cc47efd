// lumetra.bench.library.browse: latency of the browse queries over a generated library of
// 100,000 tracks or as many as asked (the median and the slowest of repeated runs, in
// milliseconds), each asked through the library's interface as the user interface asks it, the
// searches among them, with each one's target on a library of 1,000,000 tracks beside it (under
// 5 ms a browse query, under 50 ms the search the index narrows, under 1 s one that reads every
// row, as it does while a transaction is open; "!" marks a median that misses it). Four of them
// carry the median measured before the schema's tally and partial indexes served them, on a
// 100,000-track library; their line shows the median now as a share of it.
// Usage: lumetra.bench.library.browse [tracks] [runs] (defaults 100000 and 20)
#include "bench/library_bench_app.h"
#include "library/tests/GeneratedLibrary.h"
#include "shared/ILibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using lumetra::kLibraryView;
using lumetra::kPlaylistView;
using lumetra::QueryParams;
using lumetra::QueryResult;

const int kAll[2] = {0, 0};

}  // namespace

int main(int argc, char** argv) {
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  if (tracks < 1000 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [tracks >= 1000] [runs]\n", argv[0]);
    return 2;
  }
  lumetra::bench::BenchApp app;
  lumetra::ILibrary* library = lumetra::factory::CreateLibrary(&app, nullptr);
  library->Open(app.WFile("jukebox.db3"));
  const auto made = std::chrono::steady_clock::now();
  const std::string error =
      lumetra::testing::WriteTracks(app.File("jukebox.db3"), lumetra::testing::GenerateTracks(tracks));
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%d tracks generated and written in %.2f s\n", tracks, lumetra::bench::Seconds(made));
  library->SetUser(L"alice");
  const QueryParams tree = {{{L"ARTIST", L"ARTIST_NAME", L"ARTIST_ALBUM_COUNT", L"ARTIST_MEDIA_COUNT"},
                             {L"ALBUM", L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"},
                             {L"MEDIA", L"TITLE", L"ARTIST_NAME", L"ALBUM_NAME", L"DURATION_MSECS", L"URL"}},
                            {{{true, L"ARTIST_NAME"}}, {{true, L"ALBUM_NAME"}}, {{true, L"TITLE"}}}};
  library->SetQueryParams(kLibraryView, tree);
  library->SetQueryParams(kPlaylistView,
                          {{{L"PLAYLIST", L"PLAYLIST_NAME"}, {L"PLAYLISTMEDIA", L"TITLE", L"PLAYLISTMEDIA_ORDER"}},
                           {{{true, L"PLAYLIST_NAME"}}, {{true, L"PLAYLISTMEDIA_ORDER"}}}});

  struct Case {
    const char* label;
    std::function<size_t()> run;
    double before = 0;  // ms, the median before; 0: none
    double target = 5;  // ms, the median's target on a library of 1,000,000 tracks
  };
  const Case cases[] = {
      {"artists, all, with album and track counts",
       [&] {
         QueryResult r;
         library->QueryMetadata(kLibraryView, r, 0, kAll, {});
         return r.rows.size();
       },
       205},
      {"albums of one artist",
       [&] {
         QueryResult r;
         library->QueryMetadataForParent(kLibraryView, r, 1, kAll, {L"Artist 138"});
         return r.rows.size();
       }},
      {"tracks of one album",
       [&] {
         QueryResult r;
         library->QueryMetadataForParent(kLibraryView, r, 2, kAll, {L"Artist 138", L"Album 1385"});
         return r.rows.size();
       }},
      {"track grid, page of 50 at row 40000, by title",
       [&] {
         QueryResult r;
         const int page[2] = {40000, 50};
         library->Query(r, 0, page, {}, kLibraryView, {{tree.levels[2]}, {{{true, L"TITLE"}}}}, L"");
         return r.rows.size();
       },
       136},
      {"albums, page of 50, by track count",
       [&] {
         QueryResult r;
         const int page[2] = {0, 50};
         library->Query(r, 0, page, {}, kLibraryView,
                        {{{L"ALBUM", L"ALBUM_NAME", L"ALBUM_MEDIA_COUNT"}}, {{{false, L"ALBUM_MEDIA_COUNT"}}}}, L"");
         return r.rows.size();
       },
       102},
      {"search \"title 4242\", tracks",
       [&] {
         QueryResult r;
         const int page[2] = {0, 50};
         library->Query(r, 0, page, {}, kLibraryView, {{tree.levels[2]}, {{{true, L"TITLE"}}}}, L"title 4242");
         return r.rows.size();
       },
       0, 50},
      {"search \"title 4242\", tracks, a transaction open",
       [&] {
         // while a transaction is open (an import's) the search reads the plain statement
         library->GetTransaction(L"bench");
         QueryResult r;
         const int page[2] = {0, 50};
         library->Query(r, 0, page, {}, kLibraryView, {{tree.levels[2]}, {{{true, L"TITLE"}}}}, L"title 4242");
         library->ReleaseTransaction();
         return r.rows.size();
       },
       0, 1000},
      {"search \"42\", tracks (too short for the index)",
       [&] {
         QueryResult r;
         const int page[2] = {0, 50};
         library->Query(r, 0, page, {}, kLibraryView, {{tree.levels[2]}, {{{true, L"TITLE"}}}}, L"42");
         return r.rows.size();
       },
       0, 1000},
      {"count of albums", [&] { return static_cast<size_t>(library->GetTableCount(kLibraryView, L"ALBUM")); }, 60},
      {"metrics of two artists (size, duration, tracks)",
       [&] {
         QueryResult r;
         library->GetMetrics(kLibraryView, {{L"MEDIA", L"SIZE_BYTES", L"DURATION_MSECS", L"MEDIA_ID"}},
                             {{{0, L"Artist 001"}, {0, L"artist 990"}}}, r);
         return r.rows.size();
       }},
      {"playlist entries in order",
       [&] {
         QueryResult r;
         library->QueryMetadataForParent(kPlaylistView, r, 1, kAll, {L"1"});
         return r.rows.size();
       }},
  };
  std::printf("%-50s %8s %8s %8s %8s %8s %8s\n", "query", "rows", "median", "max", "target", "before", "share");
  for (const Case& c : cases) {
    std::vector<double> times;
    size_t rows = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      rows = c.run();
      times.push_back(1000 * lumetra::bench::Seconds(start));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-50s %8zu %8.2f %8.2f %6.0f%s", c.label, rows, median, times.back(), c.target,
                median < c.target ? "  " : " !");
    if (c.before > 0) std::printf(" %8.0f %8.3f", c.before, median / c.before);
    std::printf("\n");
  }
  library->Close();
  lumetra::factory::DestroyLibrary(library);
  return 0;
}
