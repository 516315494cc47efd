// The process-wide media editor with a real library file: the row writer stores the tags of the
// files it adds, media items read a file's attributes and a saved radio track's stored values
// and art through it, and a thread reading radio items never waits on the worker while that
// worker adds a thousand files through the same editor.
#include "library/tests/LibraryFixture.h"
#include "library/tests/MediaFiles.h"
#include "shared/IArtCacheMgr.h"
#include "shared/IMedia.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using lumetra::IMedia;
using lumetra::kLibraryView;
using lumetra::testing::MediaFileSet;
using lumetra::testing::RawDb;
using lumetra::testing::W;
namespace fs = std::filesystem;

struct ItemDeleter {
  void operator()(IMedia* media) const { lumetra::factory::DestroyMedia(media); }
};
typedef std::unique_ptr<IMedia, ItemDeleter> ItemPtr;
ItemPtr Item(const std::wstring& url) { return ItemPtr(lumetra::factory::CreateMedia(url)); }

// An art cache that holds one picture for every key triple and records what it is asked.
class FakeArtCache : public lumetra::IArtCacheMgr {
public:
  void AddArt(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) override {}
  bool HasArt(const std::wstring&, const std::wstring&, const std::wstring&) override { return true; }
  int GetArtCount() override { return 1; }
  void BeginEnum() override {}
  std::wstring NextEnum() override { return L""; }
  std::wstring GetArt(const std::wstring& first, const std::wstring& second, const std::wstring& fallback,
                      bool useDefault) override {
    std::lock_guard<std::mutex> guard(lock);
    asked.push_back(first + L"|" + second + L"|" + fallback + (useDefault ? L"|default" : L""));
    return L"/art/cached.jpg";
  }
  int GetCacheSize() override { return 0; }
  int GetMaxCacheSize() override { return 0; }
  void SetMaxCacheSize(int) override {}

  std::mutex lock;
  std::vector<std::wstring> asked;
};

const std::wstring kRadio = L"radio:track/9";

class MediaEditorTest : public lumetra::testing::LibraryTest {
public:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_TRUE(MediaFileSet::Get().ok);
    library.reset(lumetra::factory::CreateLibrary(&app, &art));
    library->Open(W(dbPath));
    library->SetUser(L"listener");  // a saved track is seen by its own user only
    library->AddRadioTracks(kLibraryView, kRadio,
                            {{L"TITLE", L"Stored Song"},
                             {L"ARTIST_NAME", L"Stored Band"},
                             {L"ALBUM_NAME", L"Stored Album"},
                             {L"DURATION_MSECS", L"181000"},
                             {L"SIZE_BYTES", L"4242"},
                             {L"MEDIA_USER", L"listener"}});
    library->ReleaseTransaction();
  }
  void TearDown() override {
    library.reset();
    LibraryTest::TearDown();
  }
  // Adds these files of the set in one go.
  void AddFiles(const std::vector<std::string>& names) {
    std::vector<std::wstring> urls;
    for (const std::string& name : names) urls.push_back(MediaFileSet::Get().Url(name));
    library->Add(kLibraryView, urls, 0);
    library->ReleaseTransaction();
  }
  // The columns of the rows stored for one file of the set.
  std::vector<std::vector<std::string>> Stored(const std::string& name, const std::string& columns) {
    return RawDb(dbPath).Rows("select " + columns + " from MEDIA where URL = '" + MediaFileSet::Get().Path(name) + "'");
  }

  FakeArtCache art;
  lumetra::testing::LibraryPtr library;
};

TEST_F(MediaEditorTest, AddedFilesStoreTheirTags) {
  const struct {
    const char* file;
    std::vector<std::string> row;  // TITLE, ARTIST_NAME, ALBUM_NAME, TRACK_NUMBER, DURATION_MSECS, BITRATE_KBPS, TYPE
  } rows[] = {
      {"v23.mp3", {"Ça va ☕", "Band", "Record", "3/12", "205600", "128", "audio"}},
      {"latin1.mp3", {"Café crème", "", "", "", "1000", "128", "audio"}},
      {"full.wma", {"Tïtle", "AlbArt", "Alb", "7", "240000", "192", "audio"}},
      {"hdr.aac", {"Song", "Café", "Album", "11", "", "", "audio"}},
      {"noext", {"noext", "", "", "", "205600", "128", "audio"}},
  };
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.file);
  AddFiles(names);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto stored =
        Stored(row.file, "TITLE, ARTIST_NAME, ALBUM_NAME, TRACK_NUMBER, DURATION_MSECS, BITRATE_KBPS, TYPE");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], row.row);
  }
}

// The containers a library holds besides MP3 and WMA, each as ffmpeg writes it and as another
// encoder or tagger does (HE-AAC and HE-AAC v2 from the decoder's payload writer among them):
// the tags arrive under their columns, the track number as the tag holds it, and the length
// from the stream (a plain .aac file's from its frames). The lengths are those of 2 s tones:
// exactly where the file states what plays, else with the frames a codec pads them with (an
// HE-AAC frame is 2,048 samples at the full rate, of which the core holds half).
TEST_F(MediaEditorTest, FilesOfEveryContainerStoreTheirTagsAndLength) {
  const MediaFileSet& files = MediaFileSet::Get();
  const std::string tokyo = "東京の夜";
  struct Row {
    const char* file;
    std::vector<std::string> row;  // TITLE, ARTIST_NAME, ALBUM_NAME, TRACK_NUMBER
    int least, most;               // the length in ms
  };
  std::vector<Row> rows = {
      {"ff.m4a", {tokyo, "The Hours", "Late Drive", "4/9"}, 2000, 2000},  // its edit, not its padded track
      {"ff.wav", {tokyo, "The Hours", "Late Drive", "4/9"}, 2000, 2000},
      {"ff.aac", {tokyo, "The Hours", "Late Drive", "4/9"}, 1990, 2050},  // its frames, padding and all
      {"ff.flac", {tokyo, "The Hours", "Late Drive", "4/9"}, 2000, 2000},
      {"ff.ogg", {tokyo, "The Hours", "Late Drive", "4/9"}, 1990, 2050},
      {"ff.opus", {tokyo, "The Hours", "Late Drive", "4/9"}, 1990, 2050},
      {"tagger.m4a", {"Mañana", "Nord", "Vier Jahre", "7/10"}, 2000, 2000},
      {"sox.wav", {"Sine Wave", "Sox Band", "Generated", "5"}, 2000, 2000},
      {"ape.aac", {"Apé", "Monkey", "Audio", "2/3"}, 1990, 2050},
  };
  if (files.streamToolMissing.empty()) {
    const std::vector<Row> heAac = {
        {"he.aac", {"Höhenluft", "Spektral", "Band Replication", "3/8"}, 2000, 2100},
        {"he.m4a", {"Hochband", "Spektral", "Band Replication", "1/8"}, 2000, 2100},
        {"ps.m4a", {"Stéréo paramétrique", "Mono Zwei", "Parametric", "12/12"}, 2000, 2100},
    };
    rows.insert(rows.end(), heAac.begin(), heAac.end());
  }
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.file);
  AddFiles(names);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto stored = Stored(
        row.file, "TITLE, ARTIST_NAME, ALBUM_NAME, TRACK_NUMBER, DURATION_MSECS, BITRATE_KBPS, SIZE_BYTES, TYPE");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(stored[0].begin(), stored[0].begin() + 4), row.row);
    const int duration = std::atoi(stored[0][4].c_str());
    EXPECT_GE(duration, row.least);
    EXPECT_LE(duration, row.most);
    EXPECT_GT(std::atoi(stored[0][5].c_str()), 0) << "the bit rate";
    EXPECT_EQ(stored[0][6], std::to_string(fs::file_size(files.Path(row.file))));
    EXPECT_EQ(stored[0][7], "audio");
  }
  // the covers of the MP4 atoms and of the APE tag, as the files hold them
  for (const char* name : {"tagger.m4a", "ape.aac"}) {
    SCOPED_TRACE(name);
    auto item = Item(files.Url(name));
    const std::wstring art = item->GetAttribute(L"ALBUMART", 0);
    ASSERT_FALSE(art.empty());
    EXPECT_EQ(lumetra::testing::ReadFile(lumetra::str::ConvertW2UTF8(art)), files.m4aCover);
    fs::remove(lumetra::str::ConvertW2UTF8(art));
  }
  if (!files.streamToolMissing.empty()) GTEST_SKIP() << "no HE-AAC rows: " << files.streamToolMissing;
}

// A comment stored as a description reaches the COMMENT column in every container that holds
// one; where a file holds a comment besides, the comment is it.
TEST_F(MediaEditorTest, ACommentStoredAsADescriptionReachesTheCommentColumn) {
  const struct {
    const char* file;
    const char* comment;
  } rows[] = {
      {"desc.flac", "Told in flac"}, {"desc.ogg", "Told in ogg"},    {"desc.opus", "Told in opus"},
      {"desc.oga", "Told in oga"},   {"desc.spx", "Told in spx"},    {"desc.m4a", "Told in m4a"},
      {"desc.aac", "Told in aac"},   {"apedesc.aac", "Told in aac"}, {"both.flac", "Commented"},
      {"both.m4a", "Commented"},     {"full.wma", "Desc"},
  };
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.file);
  AddFiles(names);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const auto stored = Stored(row.file, "COMMENT");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], row.comment);
  }
}

// A path that names a folder, or another thing that is no file, never becomes a track, by any
// way of adding: the refusal is logged with the path and why. A file that is not there (yet)
// is added as before.
TEST_F(MediaEditorTest, PathsThatAreNoFilesNeverBecomeTracks) {
  const MediaFileSet& files = MediaFileSet::Get();
  const std::string folder = sandbox_.Path("Album.mp3"), pipe = sandbox_.Path("pipe.mp3"),
                    missing = sandbox_.Path("later.mp3");
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  library->Add(kLibraryView, {W(folder), W(pipe), W(missing), files.Url("v24.mp3")}, 0);
  library->ReleaseTransaction();
  library->AddRadioTracks(kLibraryView, W(folder), {});
  library->ReleaseTransaction();
  RawDb db(dbPath);
  for (const std::string& refused : {folder, pipe})
    EXPECT_TRUE(db.Rows("select URL from MEDIA where URL = '" + refused + "'").empty()) << refused;
  EXPECT_EQ(db.Rows("select URL from MEDIA where URL = '" + missing + "'").size(), 1u);
  EXPECT_EQ(db.Rows("select URL from MEDIA where URL = '" + files.Path("v24.mp3") + "'").size(), 1u);
  const std::vector<std::wstring> lines = app.Lines(lumetra::IApp::LOGGER_DIAG);
  auto logged = [&](const std::wstring& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::wstring& line) { return line.find(text) != std::wstring::npos; });
  };
  EXPECT_EQ(logged(L"Not added to the library: \"" + W(folder) + L"\": it is a folder, not a file."), 2);
  EXPECT_EQ(logged(L"Not added to the library: \"" + W(pipe) + L"\": it is not a file."), 1);
}

TEST_F(MediaEditorTest, ItemsReadFilesAndStoredRadioTracksThroughTheProcessWideEditor) {
  const MediaFileSet& files = MediaFileSet::Get();
  auto file = Item(files.Url("v23.mp3"));
  EXPECT_EQ(file->GetName(), L"\"\u00c7a va \u2615\" by Band");
  EXPECT_EQ(file->GetAttribute(L"COMPOSER_NAME", 0), L"Writer");
  EXPECT_DOUBLE_EQ(file->GetDuration(), 205600.0);

  auto radio = Item(kRadio);
  radio->LoadAttributes(
      {L"TITLE", L"ARTIST_NAME", L"ALBUM_NAME", L"DURATION_MSECS", L"SIZE_BYTES", L"MEDIA_USER", L"ALBUMART", L"TYPE"},
      false);
  EXPECT_EQ(radio->GetState(), 2);
  const std::pair<const wchar_t*, const wchar_t*> expected[] = {
      {L"TITLE", L"Stored Song"},        {L"ARTIST_NAME", L"Stored Band"},
      {L"ALBUM_NAME", L"Stored Album"},  {L"DURATION_MSECS", L"181000"},
      {L"SIZE_BYTES", L"4242"},          {L"MEDIA_USER", L"listener"},
      {L"ALBUMART", L"/art/cached.jpg"}, {L"TYPE", L"radio"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(radio->GetAttribute(key, 0), value) << lumetra::testing::N(key);
  std::lock_guard<std::mutex> guard(art.lock);
  EXPECT_EQ(art.asked, (std::vector<std::wstring>{L"Stored Band|Stored Album|" + kRadio + L"|default"}));
}

TEST_F(MediaEditorTest, RadioReadersNeverWaitOnTheWorkerAddingFiles) {
  const MediaFileSet& files = MediaFileSet::Get();
  const int kFiles = 1000;
  const std::string folder = sandbox_.Path("many");
  fs::create_directories(folder);
  std::vector<std::wstring> urls;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".mp3";
    fs::copy_file(files.Path("v24.mp3"), path);
    urls.push_back(W(path));
  }
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};
  lumetra::testing::RunWithWatchdog(300, [&] {
    std::thread reader([&] {
      // A fresh item each time, so every read goes through the editor to the library.
      while (!done.load()) {
        auto radio = Item(kRadio);
        if (radio->GetAttribute(L"TITLE", 0) != L"Stored Song") ++wrong;
        ++reads;
      }
    });
    library->Add(kLibraryView, urls, 0);
    library->ReleaseTransaction();
    done = true;
    reader.join();
  });
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  RawDb db(dbPath);
  EXPECT_EQ(db.Count("select count(*) from MEDIA where TITLE = 'Ünï 日本' and DURATION_MSECS = '1000'"), kFiles);
}

}  // namespace
