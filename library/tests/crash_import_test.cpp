// A 10,000-track import in a child process, killed with SIGKILL in the middle: the file that
// is left passes its integrity check, every batch whose commit returned is there whole, and no
// batch is there in part.
#include "library/tests/LibraryFixture.h"
#include "shared/lumetra.win32.h"
#include "testing/ChildProcess.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using lumetra::kLibraryView;
using lumetra::testing::RawDb;
using lumetra::testing::W;

const char kDirVariable[] = "LUMETRA_LIBRARY_IMPORT_DIR";
const int kBatches = 100, kPerBatch = 100;
// A parent slowed down by a busy machine must still find the child at work: the child goes on
// importing past the planned batches until it is killed (or gives up long after).
const int kChildGivesUpAfter = 20 * kBatches;

std::wstring BatchUrl(int batch, int i) {
  return L"/import/" + std::to_wstring(batch) + L"/" + std::to_wstring(i) + L".mp3";
}

class CrashImportTest : public lumetra::testing::LibraryTest {
public:
  int CommittedBatches(const std::string& progress) {
    std::ifstream in(progress);
    int lines = 0;
    std::string line;
    while (std::getline(in, line)) {
      if (!in.eof()) ++lines;  // a line is complete only once its line feed is there
    }
    return lines;
  }
};

// Run only as the child of the test below, which names the folder to import into; it works in
// the parent's sandbox, so a killed child leaves nothing behind.
TEST(CrashImportChild, Import) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "the child of KilledMidImportKeepsEveryCommittedTrack";
  const std::string path = std::string(dir) + "/jukebox.db3";
  lumetra::testing::RecordingApp app;
  app.SetAppDataFile(L"library.db", W(path));
  app.SetAppDataFile(L"library.dbversion", lumetra::testing::LibraryTest::ShippedScript());
  app.SetAppPath(L"library.backuppath", W(std::string(dir) + "/backup"));
  SetApp(&app);
  lumetra::testing::LibraryPtr library(lumetra::factory::CreateLibrary(&app, nullptr));
  library->Open(W(path));
  for (int batch = 0; batch < kChildGivesUpAfter; ++batch) {
    std::vector<std::map<std::wstring, std::wstring>> items;
    for (int i = 0; i < kPerBatch; ++i) {
      items.push_back({{L"URL", BatchUrl(batch, i)},
                       {L"TITLE", L"Track " + std::to_wstring(i)},
                       {L"ARTIST_NAME", L"Artist " + std::to_wstring(batch % 17)},
                       {L"ALBUM_NAME", L"Album " + std::to_wstring(batch)}});
    }
    library->GetTransaction(L"Add Job");
    library->AddMetadata(kLibraryView, items);
    library->ReleaseTransaction();
    std::ofstream(std::string(dir) + "/progress", std::ios::app) << batch << "\n" << std::flush;
  }
  library.reset();
  SetApp(nullptr);
}

TEST_F(CrashImportTest, KilledMidImportKeepsEveryCommittedTrack) {
  const std::string progress = dataDir + "/progress";
  for (int killAfter : {kBatches / 10, kBatches / 4, kBatches * 3 / 4}) {
    SCOPED_TRACE("killed after " + std::to_string(killAfter) + " committed batches");
    lumetra::testing::RemoveTree(dataDir);
    std::filesystem::create_directories(backupDir);
    const pid_t child = lumetra::testing::StartSelf("CrashImportChild.Import", kDirVariable, dataDir);
    ASSERT_GT(child, 0);
    // The child is killed at whatever point it has reached once that many commits returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (CommittedBatches(progress) < killAfter && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child, SIGKILL);
    EXPECT_EQ(lumetra::testing::WaitForExit(child, 60000), -2) << "the child ended by the signal";
    const int committed = CommittedBatches(progress);
    ASSERT_GE(committed, killAfter);
    ASSERT_LT(committed, kChildGivesUpAfter) << "the import had ended before the kill";

    {
      RawDb raw(dbPath);
      EXPECT_EQ(raw.Value("pragma integrity_check"), "ok");
      int whole = 0;
      // the batch after the last noted one may have committed before its note was written
      for (int batch = 0; batch <= committed + 1; ++batch) {
        const int rows =
            raw.Count("select count(*) from MEDIA where URL like '/import/" + std::to_string(batch) + "/%'");
        EXPECT_TRUE(rows == 0 || rows == kPerBatch) << "batch " << batch << " in part: " << rows;
        if (batch < committed) {
          EXPECT_EQ(rows, kPerBatch) << "committed batch " << batch << " missing";
        }
        whole += rows == kPerBatch;
      }
      EXPECT_LE(whole, committed + 1) << "at most the batch whose commit had not yet been noted";
    }
    // The library opens the file as it is and finds the same tracks.
    auto library = MakeLocal();
    EXPECT_GE(library->GetTableCount(kLibraryView, L"MEDIA"), committed * kPerBatch);
    library.reset();
    EXPECT_EQ(RawDb(dbPath).Value("pragma integrity_check"), "ok");
  }
}

}  // namespace
