// Tests of the album-art cache: entry names, adding, looking up, enumerating and pruning by
// last access, over a real cache folder in a sandbox.
#include "jukebox/ArtCacheMgr.h"

#include "shared/IApp.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.win32.h"
#include "testing/DebugOutput.h"
#include "testing/NullApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>  // test set-up only: the last-access times pruning orders by

#include <fcntl.h>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::ReadFile;
using lumetra::testing::WriteFile;

// Drives a CArtCacheMgr over files on disk and judges it by what is left there, by its getters, by
// the captured debug output and by the logged lines. The fixture installs a CacheApp as the
// application object, through which the cache finds its folder, its default art and its log. Each
// test then builds its own manager, usually feeds it files made by Download, and finds the entries
// through GetEntryPath. The pruning tests also set access times by hand, since those decide which
// files go.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
// Copies element by element without decoding, as Narrow does the other way, so it suits ASCII text
// only; the entry-name test uses ConvertW2A for its non-ASCII keys.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Both overloads append to the same vector whatever the level, so lines holds narrow and wide
// messages in the order they were logged.
class LineLogger : public lumetra::logger::CLogger {
public:
  void Log(const std::wstring& text, eLogLevel) override { lines.push_back(text); }
  void Log(const std::string& text, eLogLevel) override { lines.push_back(Wide(text)); }
  std::vector<std::wstring> lines;
};

// The few application-object services the cache reads: its folder, the default art, the log.
class CacheApp : public lumetra::testing::NullApp {
public:
  std::wstring folder, defaultArt;
  LineLogger diag;
  std::wstring GetAppDataFile(const std::wstring& key) override {
    return key == L"albumart.default" ? defaultArt : L"";
  }
  std::wstring GetAppPath(const std::wstring& key) override {
    if (key != L"artcache") return L"";
    // Created on each request, so a test may add art without making the folder first.
    fs::create_directories(Narrow(folder));
    return folder;
  }
  lumetra::logger::CLogStream GetLogStream(int type) override {
    // Only diagnostic output reaches the recorder; a stream of another type gets a null logger, so
    // its text does not show up in diag.lines.
    return lumetra::logger::CLogStream(type == LOGGER_DIAG ? &diag : nullptr);
  }
};

using lumetra::testing::ClearDebugOutput;
using lumetra::testing::DebugOutput;

void SetAccessTime(const std::string& path, time_t seconds) {
  // The first element is the access time; UTIME_OMIT in the second leaves the modification time as
  // it is.
  struct timespec times[2] = {{seconds, 0}, {0, UTIME_OMIT}};
  // A failed assertion here returns from this helper only; the calling test is marked failed but
  // runs on.
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

class ArtCacheTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    app_.folder = Wide(sandbox_.Path("data/artcache"));
    app_.defaultArt = Wide(sandbox_.Path("data/albumart.jpg"));
    // SetApp hands back the object it replaces, which TearDown needs.
    previous_ = SetApp(&app_);
    // the machine-wide settings key exists after installation; the debugger check reads it
    lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetInt(L"NoDebugger", 1);
    // Tests count the debug lines from zero, so output from before the test has to go.
    ClearDebugOutput();
  }
  // Puts the former object back before app_ is destroyed with the fixture; otherwise the
  // application pointer would outlive what it points to.
  void TearDown() override { SetApp(previous_); }
  // A downloaded file of the given size, outside the cache folder.
  std::wstring Download(const std::string& name, size_t bytes, char fill = 'x') {
    std::string path = sandbox_.Path(name);
    WriteFile(path, std::string(bytes, fill));
    return Wide(path);
  }
  std::wstring EntryName(const std::wstring& key) {
    return app_.folder + L"/" + Wide(lumetra::math::md5(Narrow(key))) + L".tmp";
  }

  CacheApp app_;
  lumetra::IApp* previous_ = nullptr;
};

// An entry is named by the MD5 of both keys joined with no separator, plus ".tmp". The fallback is
// hashed only when both keys are empty. Hashing also keeps path parts out of the name: "../../etc"
// and "/passwd" end up as a plain file in the cache folder.
TEST_F(ArtCacheTest, EntryNamesComeFromTheJoinedKeysOrTheFallback) {
  CArtCacheMgr cache;
  struct Row {
    const char* label;
    std::wstring first, second, fallback, key;
  } rows[] = {
      {"artist and album", L"Artist", L"Album", L"fb", L"ArtistAlbum"},
      {"artist only", L"ArtistAlbum", L"", L"fb", L"ArtistAlbum"},
      {"album only", L"", L"Album", L"fb", L"Album"},
      {"both empty: fallback", L"", L"", L"http://x/a.jpg", L"http://x/a.jpg"},
      {"keys with path parts stay inside", L"../../etc", L"/passwd", L"", L"../../etc/passwd"},
      {"non-ASCII keys", L"Bj\u00f6rk", L"Vespertine", L"", L"Bj\u00f6rkVespertine"},
  };
  for (const Row& row : rows) {
    std::wstring key = row.key;
    // ConvertW2A rather than Narrow, because the hash is taken over the converted bytes and the
    // two differ for a key such as "Björk".
    std::wstring expected = app_.folder + L"/" + Wide(lumetra::math::md5(lumetra::str::ConvertW2A(key, 0))) + L".tmp";
    EXPECT_EQ(expected, cache.GetEntryPath(row.first, row.second, row.fallback)) << row.label;
  }
  // With no separator, "A" and "B" give the same key as "AB" alone, and the fallback "other" plays
  // no part while a key is set.
  EXPECT_EQ(cache.GetEntryPath(L"A", L"B", L""), cache.GetEntryPath(L"AB", L"", L"other"));
  EXPECT_NE(cache.GetEntryPath(L"", L"", L"one"), cache.GetEntryPath(L"", L"", L"two"));
  // Two names that differ in one non-ASCII letter need entries of their own; a conversion that
  // turned both letters into the same substitute would make them share one.
  EXPECT_NE(cache.GetEntryPath(L"Bj\u00f6rk", L"", L""), cache.GetEntryPath(L"Bj\u00e4rk", L"", L""));
}

TEST_F(ArtCacheTest, AddMovesTheDownloadInAndLooksItUp) {
  CArtCacheMgr cache;
  std::wstring download = Download("download1", 100);
  EXPECT_FALSE(cache.HasArt(L"Artist", L"Album", L""));
  EXPECT_EQ(L"", cache.GetArt(L"Artist", L"Album", L"", false));
  // The last argument chooses what a miss returns: the default art when true, an empty path when
  // false.
  EXPECT_EQ(app_.defaultArt, cache.GetArt(L"Artist", L"Album", L"", true));
  EXPECT_TRUE(DebugOutput().empty());

  cache.AddArt(download, L"Artist", L"Album", L"");
  std::wstring entry = cache.GetEntryPath(L"Artist", L"Album", L"");
  // The download is moved, not copied, so its old path is gone.
  EXPECT_FALSE(fs::exists(Narrow(download)));
  EXPECT_EQ(std::string(100, 'x'), ReadFile(Narrow(entry)));
  EXPECT_TRUE(cache.HasArt(L"ArtistAlbum", L"", L""));
  EXPECT_EQ(entry, cache.GetArt(L"Artist", L"Album", L"", true));
  EXPECT_EQ(entry, cache.GetArt(L"Artist", L"Album", L"", false));
  // One line for each of the two GetArt hits; HasArt and the earlier misses write none.
  ASSERT_EQ(2u, DebugOutput().size());
  EXPECT_EQ(L"album art from cache: " + entry + L"\n", DebugOutput()[0]);
  EXPECT_EQ(100, cache.GetCacheSize());
  EXPECT_EQ(1, cache.GetArtCount());
  EXPECT_TRUE(app_.diag.lines.empty());
}

// The first file for a key wins: the entry keeps its 10 bytes of 'a', and the second download
// stays at its own path with its 20 bytes, still the caller's to deal with.
TEST_F(ArtCacheTest, AnExistingEntryIsKeptAndTheDownloadLeftAlone) {
  CArtCacheMgr cache;
  cache.AddArt(Download("first", 10, 'a'), L"Artist", L"Album", L"");
  std::wstring second = Download("second", 20, 'b');
  cache.AddArt(second, L"Artist", L"Album", L"");
  EXPECT_EQ(std::string(10, 'a'), ReadFile(Narrow(cache.GetEntryPath(L"Artist", L"Album", L""))));
  EXPECT_EQ(std::string(20, 'b'), ReadFile(Narrow(second)));
  EXPECT_EQ(10, cache.GetCacheSize());
}

// AddArt reports a move that fails through the diagnostic log and not by an exception, so the test
// can go on to check that no entry and no size were recorded.
TEST_F(ArtCacheTest, AFailedMoveIsLoggedAndTheEntryStaysMissing) {
  CArtCacheMgr cache;
  std::wstring missing = Wide(sandbox_.Path("no-such-download"));
  cache.AddArt(missing, L"Artist", L"Album", L"");
  EXPECT_FALSE(cache.HasArt(L"Artist", L"Album", L""));
  ASSERT_EQ(1u, app_.diag.lines.size());
  // Compared as a whole, so the log text must keep its exact form, with no blank between the
  // closing bracket and the first path.
  EXPECT_EQ(L"MoveFile() call failed (existing, new)" + missing + L", " + cache.GetEntryPath(L"Artist", L"Album", L"") +
                L"\n",
            app_.diag.lines[0]);
  EXPECT_EQ(0, cache.GetCacheSize());
}

// The order of the rows matters: the default, 0xA00000 or 10485760 bytes, can be seen only before
// the second row stores 4096, which stays in the settings from then on.
TEST_F(ArtCacheTest, SizesComeFromSettingsAndMemory) {
  struct Row {
    const char* label;
    bool set;
    int stored;
    int expected;
  } rows[] = {{"default", false, 0, 0xA00000}, {"machine setting", true, 4096, 4096}};
  for (const Row& row : rows) {
    if (row.set) lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetInt(L"settings.cachesize.bytes", row.stored);
    // A new manager for each row, made after the setting is written, since SetMaxCacheSize(77)
    // changes the limit of the one object only.
    CArtCacheMgr cache;
    EXPECT_EQ(row.expected, cache.GetMaxCacheSize()) << row.label;
    cache.SetMaxCacheSize(77);
    EXPECT_EQ(77, cache.GetMaxCacheSize()) << row.label;
  }
  // nothing is written back
  EXPECT_EQ(4096, lumetra::settings::CGlobalSettings(KEY_READ).FindInt(L"settings.cachesize.bytes", 0));
}

// The files are written past the manager, so the 500 bytes (300 + 200) can come only from
// measuring the folder. The 999 bytes in the subfolder count neither in the size nor in the number
// of entries.
TEST_F(ArtCacheTest, TheCacheSizeIsMeasuredOnFirstAsk) {
  fs::create_directories(Narrow(app_.folder));
  WriteFile(Narrow(app_.folder) + "/a.tmp", std::string(300, 'a'));
  WriteFile(Narrow(app_.folder) + "/b.tmp", std::string(200, 'b'));
  fs::create_directories(Narrow(app_.folder) + "/sub");
  WriteFile(Narrow(app_.folder) + "/sub/c.tmp", std::string(999, 'c'));
  CArtCacheMgr cache;
  EXPECT_EQ(500, cache.GetCacheSize());
  EXPECT_EQ(2, cache.GetArtCount());
}

TEST_F(ArtCacheTest, EnumerationWalksTheFilesAndEndsOnce) {
  CArtCacheMgr cache;
  EXPECT_EQ(L"", cache.NextEnum());  // none running
  cache.AddArt(Download("d1", 5), L"One", L"", L"");
  cache.AddArt(Download("d2", 5), L"Two", L"", L"");
  cache.BeginEnum();
  // A set, because the test does not rely on the order in which the folder's files are returned.
  std::set<std::wstring> seen;
  for (int i = 0; i < 2; ++i) seen.insert(cache.NextEnum());
  EXPECT_EQ((std::set<std::wstring>{cache.GetEntryPath(L"One", L"", L""), cache.GetEntryPath(L"Two", L"", L"")}), seen);
  // After the last file the walk yields an empty path, and asking again still does, without
  // starting over.
  EXPECT_EQ(L"", cache.NextEnum());
  EXPECT_EQ(L"", cache.NextEnum());
  cache.BeginEnum();  // a new walk starts over
  EXPECT_NE(L"", cache.NextEnum());
  // Started while the previous walk has read just one of the two files: an unfinished walk must
  // not block a new one.
  cache.BeginEnum();
  EXPECT_NE(L"", cache.NextEnum());
}

// Five files of 1000 bytes make 5000. A limit of 4500 costs one file (4000 left), and 3000 costs
// two, since a total equal to the limit is allowed. With a limit of 10 even one file is too much,
// yet the most recently accessed stays.
TEST_F(ArtCacheTest, PruningDeletesTheLeastRecentlyAccessedButNeverTheNewest) {
  struct Row {
    const char* label;
    int maximum;
    std::vector<int> survivors;  // indexes of files 0..4, file 0 accessed most recently
  } rows[] = {
      {"one over the limit", 4500, {0, 1, 2, 3}},
      {"exactly at the limit after two", 3000, {0, 1, 2}},
      {"limit below the newest file", 10, {0}},
      {"under the limit", 100000, {0, 1, 2, 3, 4}},
  };
  for (const Row& row : rows) {
    // Each row starts from an empty folder, so survivors of the row before do not add to the
    // total.
    lumetra::testing::RemoveTree(Narrow(app_.folder));
    fs::create_directories(Narrow(app_.folder));
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
      files.push_back(Narrow(app_.folder) + "/old" + std::to_string(i) + ".tmp");
      WriteFile(files.back(), std::string(1000, 'o'));
    }
    CArtCacheMgr cache;
    cache.AddArt(Download("new", 1000), L"New", L"", L"");
    // Lowered only after the first add, which would otherwise prune before the access times are
    // set.
    cache.SetMaxCacheSize(row.maximum);
    // Put in front so that an index is also a rank of recency: file 0 gets the latest time, and
    // each following one an hour earlier.
    files.insert(files.begin(), Narrow(cache.GetEntryPath(L"New", L"", L"")));
    // times are set after the add, then a second add of an existing entry prunes by them
    for (size_t i = 0; i < files.size(); ++i) SetAccessTime(files[i], 2000000000 - static_cast<time_t>(i) * 3600);
    std::wstring untouched = Download("again", 1);
    cache.AddArt(untouched, L"New", L"", L"");
    std::vector<int> survivors;
    for (size_t i = 0; i < files.size(); ++i)
      if (fs::exists(files[i])) survivors.push_back(static_cast<int>(i));
    EXPECT_EQ(row.survivors, survivors) << row.label;
    // Still 5 x 1000 in the rows where files were deleted, so after a prune this number does not
    // tell what is left on disk.
    EXPECT_EQ(5000, cache.GetCacheSize()) << row.label << ": the measured size stays";
    EXPECT_TRUE(fs::exists(Narrow(untouched))) << row.label;
  }
}

TEST_F(ArtCacheTest, DefaultLimitPrunesAFullFolderToTenMebibytes) {
  fs::create_directories(Narrow(app_.folder));
  const int kFiles = 10;
  // 10485760 / 10 = 1048576 with no remainder, so the folder sits at the limit and not above it.
  const size_t kSize = 0xA00000 / kFiles;  // ten files fill the default limit exactly
  for (int i = 0; i < kFiles; ++i) {
    std::string path = Narrow(app_.folder) + "/f" + std::to_string(i) + ".tmp";
    WriteFile(path, std::string(kSize, 'f'));
    SetAccessTime(path, 1500000000 + i * 60);  // f9 most recent
  }
  CArtCacheMgr cache;
  EXPECT_EQ(0xA00000, cache.GetMaxCacheSize());
  // Brings the total to 10490760, 5000 bytes over. Deleting f0, the oldest access, leaves 9442184,
  // so f1 to f9 must survive.
  cache.AddArt(Download("extra", 5000), L"Extra", L"", L"");  // the newest access
  EXPECT_TRUE(cache.HasArt(L"Extra", L"", L""));
  EXPECT_FALSE(fs::exists(Narrow(app_.folder) + "/f0.tmp"));  // one file frees enough
  for (int i = 1; i < kFiles; ++i)
    EXPECT_TRUE(fs::exists(Narrow(app_.folder) + "/f" + std::to_string(i) + ".tmp")) << i;
  // The full sum, although f0 has been deleted by now.
  EXPECT_EQ(0xA00000 + 5000, cache.GetCacheSize());
}

}  // namespace
