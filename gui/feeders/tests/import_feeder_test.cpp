// A folder of 2,000 real audio files dropped on the default skin's library grid: the add job
// over the real library feeder and the real library file, the grid and the task list moving
// while it runs, a cancel half way that leaves a consistent library, and a second drop that
// brings in the rest; and a drop on a skin whose library grid lists its tracks flat under a
// search, whose rows grow with the import.
#include "gui/feeders/LibraryFeeder.h"
#include "gui/feeders/TaskMgrFeeder.h"
#include "gui/feeders/tests/FeederRig.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "testing/AudioFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace lumetra::testing {
namespace {

namespace fs = std::filesystem;

const int kArtists = 20;
const int kPerArtist = 100;

class ImportFeederTest : public FeederTest {
protected:
  // Twenty tagged MP3s, each copied a hundred times into its artist's folder.
  void MakeFolder() {
    for (int a = 0; a < kArtists; ++a) {
      std::string artist = "Artist " + std::to_string(10 + a);
      std::string folder = sandbox_.Path("drop/" + artist);
      fs::create_directories(folder);
      std::string first = folder + "/track 0.mp3";
      ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=frequency=" + std::to_string(300 + 10 * a) +
                         ":duration=0.2 -c:a libmp3lame -b:a 32k -metadata artist='" + artist +
                         "' -metadata album='Album' -metadata title='Song' '" + first + "'"));
      for (int t = 1; t < kPerArtist; ++t) fs::copy_file(first, folder + "/track " + std::to_string(t) + ".mp3");
    }
  }
  int TaskProgress() {
    std::vector<GuiLib::DbGridRow> rows;
    if (feeders->TaskList()->GetRowCount() < 1 || !feeders->TaskList()->SyncGetConsecutiveDbRequestRows(0, 1, rows) ||
        rows.empty() || rows[0].values.size() < 2)
      return -1;
    return std::stoi(L"0" + rows[0].values[1]);
  }
  // Drops the folder and pumps until the job ended or stop() asked for a cancel; what the grid
  // and the task list showed on the way is kept.
  void DropAndRun(const std::function<bool()>& stop) {
    feeders->Library()->DroppedDbRequestItems(0, 0, {W(sandbox_.Path("drop"))});
    bool cancelled = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
          if (Grid(L"LibraryGrid")) seenRows.insert(Grid(L"LibraryGrid")->GetRowCount());
          seenProgress.insert(TaskProgress());
          if (!cancelled && stop()) {
            jobMgr->CancelAll();
            cancelled = true;
          }
          return jobMgr->CountPendingAdds() == 0 && feeders->TaskList()->GetRowCount() == 0;
        },
        std::chrono::minutes(10)));
    Settle();
  }
  std::vector<std::string> Urls() {
    std::vector<std::string> urls;
    for (auto& row : RawDb(dbPath).Rows("select URL from MEDIA where LIBRARY_VIEW = 1")) urls.push_back(row[0]);
    return urls;
  }
  std::set<int32_t> seenRows;
  std::set<int> seenProgress;
};

TEST_F(ImportFeederTest, TwoThousandDroppedFilesComeInACancelHalfWayLeavesTheLibraryConsistent) {
  MakeFolder();
  BuildFeeders();
  // The cancel comes once the job is half way.
  DropAndRun([&] { return TaskProgress() >= 50; });
  EXPECT_GT(seenRows.size(), 2u) << "the grid grew while the job ran";
  EXPECT_GT(seenProgress.size(), 2u) << "the task list moved";
  auto urls = Urls();
  EXPECT_GT(urls.size(), 0u);
  EXPECT_LT(urls.size(), static_cast<size_t>(kArtists * kPerArtist)) << "the cancel stopped the job";
  EXPECT_EQ(RawDb(dbPath).Value("pragma integrity_check"), "ok");
  for (const auto& url : urls) EXPECT_TRUE(fs::is_regular_file(url)) << url;
  // The grid lists the artists the library holds, no more (its page shows the first ten).
  std::set<std::string> artists;
  for (auto& row : RawDb(dbPath).Rows("select distinct ARTIST_NAME from MEDIA where LIBRARY_VIEW = 1"))
    artists.insert(row[0]);
  EXPECT_EQ(Grid(L"LibraryGrid")->GetRowCount(), static_cast<int32_t>(artists.size()));
  for (const auto& name : Shown(L"LibraryGrid")) EXPECT_EQ(artists.count(N(name)), 1u) << N(name);

  // The same drop again adds the rest, each file once.
  seenRows.clear();
  DropAndRun([] { return false; });
  urls = Urls();
  EXPECT_EQ(urls.size(), static_cast<size_t>(kArtists * kPerArtist));
  EXPECT_EQ(std::set<std::string>(urls.begin(), urls.end()).size(), urls.size());
  EXPECT_EQ(RawDb(dbPath).Value("pragma integrity_check"), "ok");
  EXPECT_EQ(Grid(L"LibraryGrid")->GetRowCount(), kArtists) << "every artist, collapsed";
}

// A library grid that lists tracks flat, under a search: while the add job's rows wait in its
// open transaction the grid shows those that match, more as the job goes, and at the end all
// of them and no others.
TEST_F(ImportFeederTest, AFlatTrackGridUnderASearchGrowsWithTheImport) {
  const int kEach = 75;
  const std::string folder = sandbox_.Path("drop/Artist");
  fs::create_directories(folder);
  for (const char* title : {"Song", "Other"}) {
    const std::string first = folder + "/" + title + " 0.mp3";
    ASSERT_TRUE(
        Ffmpeg("-f lavfi -i sine=frequency=440:duration=0.2 -c:a libmp3lame -b:a 32k -metadata artist='Artist' "
               "-metadata title='" +
               std::string(title) + "' '" + first + "'"));
    for (int t = 1; t < kEach; ++t) fs::copy_file(first, folder + "/" + title + " " + std::to_string(t) + ".mp3");
  }
  const std::string skin = sandbox_.Path("skin");
  fs::copy(DefaultSkinFolder(), skin, fs::copy_options::recursive);
  std::string grids = ReadFile(skin + "/grids.xml");
  const size_t from = grids.find("<DBGRID_VIEW name=\"library\">");
  const size_t to = grids.find("</DBGRID_VIEW>", from);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  grids.replace(from, to - from,
                "<DBGRID_VIEW name=\"library\"><DB_SCHEMA><DB_LEVEL name=\"MEDIA\"><DB_METADATA name=\"TITLE\"/>"
                "<DB_METADATA name=\"URL\"/></DB_LEVEL></DB_SCHEMA><GRID_LAYOUT><COLUMN name=\"Library.Name\" "
                "header_label=\"Library\"><DB_METADATA table=\"MEDIA\" name=\"TITLE\"/></COLUMN></GRID_LAYOUT>");
  WriteFile(skin + "/grids.xml", grids);
  BuildFeeders(skin + "/playertest.xml");
  feeders->Library()->SetSearchText(L"SONG");
  Settle();
  ASSERT_EQ(Grid(L"LibraryGrid")->GetRowCount(), 0);

  DropAndRun([] { return false; });
  EXPECT_EQ(RawDb(dbPath).Count("select count(*) from MEDIA where LIBRARY_VIEW = 1"), 2 * kEach);
  std::set<int32_t> during(seenRows.begin(), seenRows.end());
  during.erase(0);
  during.erase(kEach);
  EXPECT_GE(during.size(), 2u) << "rows came while the job ran";
  for (int32_t rows : seenRows) EXPECT_LE(rows, kEach) << "only tracks that match";
  EXPECT_EQ(Grid(L"LibraryGrid")->GetRowCount(), kEach);
  for (const auto& title : Shown(L"LibraryGrid")) EXPECT_EQ(title, L"Song");
}

}  // namespace
}  // namespace lumetra::testing
