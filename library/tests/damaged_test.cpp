// Library files damaged or emptied behind the library's back, as a user's disk leaves them (no
// bytes at all, a database of no tables, cut to a third, pages overwritten with zeros, a wrong
// header), for the local and the portable library, with a backup and without: what the user is
// told, that the backup keeps its rows, where the damaged file went; and the opens that fail,
// which name the file and the engine's own words.
#include "library/tests/LibraryFixture.h"
#include "shared/lumetra.error.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using lumetra::kLibraryView;
using lumetra::kPortableView;
using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::W;
namespace fs = std::filesystem;

const int kFilledTracks = 400;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void StoreBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct DamageKind {
  const char* label;
  std::function<std::string(std::string)> make;  // the file's bytes, damaged
  const char* told;                              // what the box says the file is
};

// A database file holding no table at all.
std::string NoSchema(std::string) {
  const std::string path = (fs::temp_directory_path() / ("no-schema-" + std::to_string(::getpid()) + ".db3")).string();
  { RawDb(path).Exec("pragma user_version = 3"); }
  std::string bytes = FileBytes(path);
  fs::remove(path);
  return bytes;
}

const char kFoundEmpty[] = "was found empty, though its backup holds tracks";

const DamageKind kDamageKinds[] = {
    {"no bytes", [](std::string) { return std::string(); }, kFoundEmpty},
    {"no schema", NoSchema, kFoundEmpty},
    {"cut to a third", [](std::string b) { return b.substr(0, b.size() / 3); }, "is damaged ("},
    {"pages zeroed", [](std::string b) { return b.replace(4096, 8 * 4096, 8 * 4096, '\0'); }, "is damaged ("},
    {"a wrong header", [](std::string b) { return b.replace(0, 16, "not a database!!"); },
     "is damaged (file is not a database)"},
};

class DamagedLibraryTest : public lumetra::testing::LibraryTest {
public:
  lumetra::testing::LibraryPtr Make(bool portable, bool open = true) {
    return portable ? MakePortable(open) : MakeLocal(open);
  }
  std::map<std::wstring, std::wstring> Track(int i) {
    return {{L"URL", L"/m/" + std::to_wstring(i) + L".mp3"},
            {L"TITLE", L"Track title number " + std::to_wstring(i)},
            {L"ARTIST_NAME", L"Artist " + std::to_wstring(i % 9)}};
  }
  // A library of kFilledTracks tracks, and (when asked) a sound backup of it.
  void Fill(bool portable, bool backup) {
    auto library = Make(portable);
    std::vector<std::map<std::wstring, std::wstring>> items;
    for (int i = 0; i < kFilledTracks; ++i) items.push_back(Track(i));
    AddRows(library.get(), portable ? kPortableView : kLibraryView, items);
    library.reset();  // the local library backs itself up here
    const std::string path = portable ? deviceDbPath : dbPath;
    fs::remove(Backup(portable));
    if (backup) library = Make(portable, false), library->Backup(W(path), W(Backup(portable)));
  }
  std::string Backup(bool portable) { return backupDir + (portable ? "/device_jukebox.db3" : "/jukebox.db3"); }
  int Tracks(const std::string& path) { return RawDb(path).Count("select count(*) from MEDIA"); }
};

TEST_F(DamagedLibraryTest, ADamagedFileIsKeptAsideTheUserToldAndTheBackupKept) {
  for (bool portable : {false, true}) {
    for (bool backup : {true, false}) {
      for (const DamageKind& damage : kDamageKinds) {
        SCOPED_TRACE(std::string(portable ? "portable, " : "local, ") + (backup ? "a backup, " : "no backup, ") +
                     damage.label);
        const std::string path = portable ? deviceDbPath : dbPath;
        for (const auto& entry : fs::directory_iterator(dataDir))
          if (entry.path().string().find(".damaged") != std::string::npos) fs::remove(entry.path());
        Fill(portable, backup);
        const std::string damaged = damage.make(FileBytes(path));
        StoreBytes(path, damaged);
        LumetraMessageBoxTakeRecords();

        auto library = Make(portable);
        const auto boxes = LumetraMessageBoxTakeRecords();
        const bool emptied = damage.told == kFoundEmpty;
        if (emptied && !backup) {
          // Nothing says that the file held anything: a new library is made in it, silently.
          EXPECT_TRUE(boxes.empty());
          EXPECT_FALSE(fs::exists(path + ".damaged"));
          EXPECT_EQ(Tracks(path), 0);
          continue;
        }
        ASSERT_EQ(boxes.size(), 1u) << "the user is told";
        const std::wstring& text = boxes[0].text;
        EXPECT_EQ(boxes[0].caption, L"Lumetra Test");
        EXPECT_NE(text.find(L"The library file " + W(path) + L" " + W(damage.told)), std::wstring::npos) << N(text);
        EXPECT_NE(text.find(L"It was kept as " + W(path) + L".damaged."), std::wstring::npos) << N(text);
        EXPECT_NE(text.find(backup ? L"The library was restored from its backup " + W(Backup(portable))
                                   : std::wstring(L"A new, empty library was made: there was no backup")),
                  std::wstring::npos)
            << N(text);
        EXPECT_TRUE(FileBytes(path + ".damaged") == damaged) << "the damaged file, as it was";
        EXPECT_EQ(Tracks(path), backup ? kFilledTracks : 0);
        library.reset();
        if (backup) {
          EXPECT_EQ(Tracks(Backup(portable)), kFilledTracks) << "the backup keeps its rows";
        }
      }
    }
  }
}

// A second damaged file beside a first one kept: the first stays, the second takes the next name.
TEST_F(DamagedLibraryTest, AnEarlierDamagedFileStays) {
  Fill(false, true);
  const std::string first = "an earlier damaged file";
  StoreBytes(dbPath + ".damaged", first);
  StoreBytes(dbPath, "not a database, at all, not one byte of it");
  auto library = MakeLocal();
  EXPECT_TRUE(FileBytes(dbPath + ".damaged") == first);
  EXPECT_TRUE(FileBytes(dbPath + ".damaged-2") == "not a database, at all, not one byte of it");
  EXPECT_EQ(Tracks(dbPath), kFilledTracks);
}

// A file opened by another name than the library's own (as the command line may name one) has
// no backup here: missing, emptied or damaged, it is made anew (a damaged one kept aside), and
// the library's own file is never overwritten with the backup of it.
TEST_F(DamagedLibraryTest, AFileOfAnotherNameNeverTakesTheLibrarysBackup) {
  Fill(false, true);
  RawDb(dbPath).Exec("insert into MEDIA ( URL, LIBRARY_VIEW ) values ( '/m/newer.mp3', 1 );");
  const std::string own = FileBytes(dbPath);
  const std::string other = dataDir + "/other.db3";
  const struct {
    const char* label;
    const char* bytes;  // null: no file
    bool told;
  } rows[] = {
      {"missing", nullptr, false}, {"no bytes", "", false}, {"a wrong header", "not a database, not at all", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(other);
    fs::remove(other + ".damaged");
    if (row.bytes) StoreBytes(other, row.bytes);
    LumetraMessageBoxTakeRecords();
    auto library = MakeLocal(false);
    library->Open(W(other));
    const auto boxes = LumetraMessageBoxTakeRecords();
    EXPECT_TRUE(FileBytes(dbPath) == own) << "the library's own file is left as it was";
    EXPECT_EQ(Tracks(other), 0);
    ASSERT_EQ(boxes.size(), row.told ? 1u : 0u);
    if (row.told) {
      EXPECT_NE(boxes[0].text.find(L"there was no backup"), std::wstring::npos) << N(boxes[0].text);
      EXPECT_TRUE(FileBytes(other + ".damaged") == row.bytes);
    }
    library.reset();
    EXPECT_EQ(Tracks(dbPath), kFilledTracks + 1);
  }
}

// The shutdown backup never puts a library that holds no rows over a backup that holds some, nor
// copies a library that failed to open. A library the user emptied stays empty (its old backup
// is not played back over it), and the first track the user adds again lets the backup follow.
TEST_F(DamagedLibraryTest, TheShutdownBackupNeverEmptiesTheBackup) {
  Fill(false, true);
  {
    auto library = MakeLocal();
    library->GetTransaction(L"test");
    library->DeleteAll(kLibraryView, 0);
    library->ReleaseTransaction();
  }
  EXPECT_EQ(Tracks(dbPath), 0);
  EXPECT_EQ(Tracks(Backup(false)), kFilledTracks) << "an emptied library";
  LumetraMessageBoxTakeRecords();
  {
    auto library = MakeLocal();
    EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
    EXPECT_EQ(Tracks(dbPath), 0) << "the user's delete stays";
  }
  EXPECT_EQ(Tracks(Backup(false)), kFilledTracks);

  // One track again, then an open that fails (the file held by another program meanwhile).
  RawDb(dbPath).Exec("insert into MEDIA ( URL, LIBRARY_VIEW ) values ( '/m/again.mp3', 1 );");
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  const std::string before = FileBytes(Backup(false));
  {
    RawDb holder(dbPath);
    holder.Exec("begin exclusive;");
    auto library = MakeLocal(false);
    EXPECT_THROW(library->Open(W(dbPath)), lumetra::err::CException);
    holder.Exec("rollback;");
    library.reset();  // the file is free again here, and holds a row
  }
  EXPECT_TRUE(FileBytes(Backup(false)) == before) << "a library that failed to open";

  { auto library = MakeLocal(); }
  EXPECT_EQ(Tracks(Backup(false)), 1) << "the backup follows the library once it holds rows";
}

// An open that fails stops the start: its text names the file and gives the engine's words.
TEST_F(DamagedLibraryTest, AFailedOpenNamesTheFileAndTheEnginesText) {
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "local");
    const std::string path = portable ? deviceDbPath : dbPath;
    Fill(portable, false);
    RawDb holder(path);
    holder.Exec("begin exclusive;");
    auto library = Make(portable, false);
    try {
      library->Open(W(path));
      ADD_FAILURE() << "it opened";
    } catch (const lumetra::err::CException& e) {
      const std::wstring shown = e.GetErrorString();  // what the start's fatal box shows
      EXPECT_NE(shown.find(W(path)), std::wstring::npos) << N(shown);
      EXPECT_NE(shown.find(L"database is locked"), std::wstring::npos) << N(shown);
    }
    library.reset();
    holder.Exec("rollback;");
    EXPECT_EQ(Tracks(path), kFilledTracks) << "the file is left as it is";
  }
}

}  // namespace
