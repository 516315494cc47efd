// Backups and restores on real files: the copy with its safety copy, damaged databases and
// backups, the restore's answers, the shutdown backup by operation count, and what a backup
// holds while changes are uncommitted.
#include "library/tests/LibraryFixture.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using lumetra::kLibraryView;
using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::W;
namespace fs = std::filesystem;

// A library fixture with helpers for the two files that the tests compare. Tracks opens the file
// by its path on a connection of its own, apart from the library's, so rows still in the library's
// open transaction are not in its count.
class BackupTest : public lumetra::testing::LibraryTest {
public:
  std::string Backup() { return backupDir + "/jukebox.db3"; }
  int Tracks(const std::string& path) { return RawDb(path).Count("select count(*) from MEDIA"); }
  std::map<std::wstring, std::wstring> Track(int i) { return {{L"URL", L"/m/" + std::to_wstring(i) + L".mp3"}}; }
};

TEST_F(BackupTest, FirstBackupIsASoundCopyWithNoSafetyCopyLeft) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView, {Track(1), Track(2)});
  // Source and target are both passed in, so the damaged-database test can hand the same call a
  // source that is not the library's own file.
  library->Backup(W(dbPath), W(Backup()));
  EXPECT_EQ(RawDb(Backup()).Value("pragma integrity_check"), "ok");
  EXPECT_EQ(Tracks(Backup()), 2);
  EXPECT_FALSE(fs::exists(Backup() + "bkp"));
}

struct DamagedCase {
  const char* label;
  bool backupBefore;   // a backup file exists
  bool backupDamaged;  // ... and it is damaged
  bool backupAfter;    // a backup file is there afterwards
  int backupTracks;    // ... holding this many tracks (-1: not looked at)
};

TEST_F(BackupTest, DamagedDatabaseIsNeverCopied) {
  const DamagedCase cases[] = {
      {"a sound backup stays", true, false, true, 1},
      {"a damaged backup goes", true, true, false, -1},
      {"no backup: none is made from nothing", false, false, false, -1},
  };
  auto library = MakeLocal();
  const std::string damaged = dataDir + "/damaged.db3";
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share both paths, so each starts without them: a table MEDIA left from the case
    // before would make the "create table" below fail.
    fs::remove(Backup());
    fs::remove(damaged);
    {
      // The inner scope closes this connection before the file is damaged, so nothing is still
      // held open or written afterwards.
      RawDb raw(damaged);
      raw.Exec("create table MEDIA ( URL ); insert into MEDIA values ( 'a' ), ( 'b' );");
    }
    lumetra::testing::DamageDatabase(damaged);
    if (c.backupBefore) {
      RawDb raw(Backup());
      // One row here against two in the damaged source: a count of 1 afterwards shows the old
      // backup survived and was not replaced by rows of the source.
      raw.Exec("create table MEDIA ( URL ); insert into MEDIA values ( 'kept' );");
    }
    if (c.backupDamaged) lumetra::testing::DamageDatabase(Backup());
    library->Backup(W(damaged), W(Backup()));
    EXPECT_EQ(fs::exists(Backup()), c.backupAfter);
    if (c.backupTracks >= 0) {
      EXPECT_EQ(Tracks(Backup()), c.backupTracks);
    }
    EXPECT_FALSE(fs::exists(Backup() + "bkp"));
  }
}

TEST_F(BackupTest, RestoreAnswers) {
  {
    // The scope ends the library before its file is removed below.
    auto library = MakeLocal();
    AddRows(library.get(), kLibraryView, {Track(1)});
  }
  // A damaged backup and no database: the final check makes an empty file, which passes.
  lumetra::testing::DamageDatabase(Backup());
  fs::remove(dbPath);
  auto library = MakeLocal(false);
  // Not wrapped in a try: an exception from here fails the test, so the restore has to end quietly
  // even with a damaged backup.
  library->Restore();
  EXPECT_TRUE(fs::exists(dbPath));
  // The portable library never backs itself up: nothing to restore from.
  fs::remove(Backup());
  auto portable = MakePortable(false);
  try {
    portable->Restore();
    ADD_FAILURE() << "no failure";
  } catch (const lumetra::err::CException& e) {
    // The message names the portable library's own backup file, and its closing space is part of
    // the comparison.
    EXPECT_EQ(e.GetErrorCodeString(), L"Backup file " + W(backupDir + "/device_jukebox.db3") + L" does not exist. ");
  }
}

struct FrequencyCase {
  const char* label;
  int writes;
  bool backedUp;
  // The operation count found in the user settings after the library has shut down.
  int stored;
};

// With a frequency of 5, four writes store 4 and make no backup, and five make one but leave 5
// stored. Only the sixth write, past the frequency, brings the stored count back to 0.
TEST_F(BackupTest, ShutdownBackupByOperationCount) {
  const FrequencyCase cases[] = {
      {"fewer writes than the frequency", 4, false, 4},
      {"as many as the frequency", 5, true, 5},
      {"more than the frequency", 6, true, 0},
  };
  SetMachineInt(L"library.dbbackupfrequency", 5);
  for (const FrequencyCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(Backup());
    // The count is kept in the user settings and outlives the library object, so it is set to 0
    // before each case.
    lumetra::settings::CUserSettings().SetInt(L"library.dboperations", 0);
    {
      auto library = MakeLocal();
      // One call per track, because calls are what is counted. The release after the loop adds
      // nothing: four calls store 4.
      for (int i = 0; i < c.writes; ++i) library->AddMetadata(kLibraryView, {Track(i)});
      library->ReleaseTransaction();
    }
    EXPECT_EQ(fs::exists(Backup()), c.backedUp);
    EXPECT_EQ(GetUserInt(L"library.dboperations", -1), c.stored);
  }
}

// Leaving the scope destroys the library with track 2 still pending. Two tracks in both files mean
// that shutdown commits first and copies afterwards; the other order would leave the backup with
// one.
TEST_F(BackupTest, ShutdownBackupHoldsTheLastUncommittedChanges) {
  {
    auto library = MakeLocal();
    AddRows(library.get(), kLibraryView, {Track(1)});
    library->AddMetadata(kLibraryView, {Track(2)});  // never released by the caller
  }
  EXPECT_EQ(Tracks(dbPath), 2);
  EXPECT_EQ(RawDb(Backup()).Value("pragma integrity_check"), "ok");
  EXPECT_EQ(Tracks(Backup()), 2);
}

TEST_F(BackupTest, BackupDuringUncommittedChangesIsTheCommittedState) {
  auto library = MakeLocal();
  AddRows(library.get(), kLibraryView, {Track(1)});
  library->AddMetadata(kLibraryView, {Track(2), Track(3)});
  // The catch turns an error of the backup into a failure that carries the error's own text.
  try {
    library->Backup(W(dbPath), W(Backup()));
  } catch (const lumetra::err::CException& e) {
    FAIL() << N(e.GetErrorCodeString());
  }
  EXPECT_EQ(RawDb(Backup()).Value("pragma integrity_check"), "ok");
  EXPECT_EQ(Tracks(Backup()), 1);
  // The backup must neither commit nor drop the pending rows: the release still brings the file
  // from one track to three.
  library->ReleaseTransaction();
  EXPECT_EQ(Tracks(dbPath), 3);
}

}  // namespace
