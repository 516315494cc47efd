// Tests of the media-type helper: support and type codes by scheme, extension and player mode,
// and M3U expansion with and without resolution, over playlist files in a sandbox.
#include "shared/MediaHelper.h"

#include "testing/NullPlayer.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mediahelper_test {

using lumetra::CMediaHelper;
using lumetra::kMaxPlaylistEntries;

// Only the radio mode can be varied; the player otherwise reports no current entry and no
// playlist.
class FakePlayer : public lumetra::testing::NullPlayer {
public:
  bool radio = false;
  bool IsRadio() override { return radio; }
  int GetCurrentIndex() override { return -1; }
  lumetra::IPlaylist* GetPlaylist() override { return nullptr; }
};

// The player is the one service a test can reach through this jukebox. It is a member held by
// value, so a test sets its mode directly and the pointer from GetPlayer stays valid as long as
// the jukebox.
class FakeJukebox : public lumetra::IJukebox {
public:
  FakePlayer player;
  lumetra::IPlayer* GetPlayer() override { return &player; }
  lumetra::IArtCacheMgr* GetArtCacheMgr() override { return nullptr; }
  lumetra::IPlaylist* GetPlaylist() override { return nullptr; }
  lumetra::ILibrary* GetLibrary() override { return nullptr; }
  lumetra::ILibrary* GetDeviceLibrary() override { return nullptr; }
  lumetra::IMedia* GetMedia() override { return nullptr; }
  lumetra::IMediaHelper* GetMediaHelper() override { return nullptr; }
  lumetra::IRadio* GetRadio() override { return nullptr; }
  lumetra::IDeviceMgr* GetDeviceMgr() override { return nullptr; }
  lumetra::IApp* GetApp() override { return nullptr; }
};

// Each char is widened on its own, which is right for ASCII only; a UTF-8 sequence would become
// several wrong characters. That suits the sandbox paths, and expected names beyond ASCII are
// therefore written as wide literals.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Support and type are separate answers: an https address without an extension and a playlist are
// supported, yet have type 0. The player mode matters only for http, where the code is 8 with
// radio off and 16 with it on; https goes by the extension, and the lumetra, lumetras and radio
// schemes give 16 in both modes.
TEST(MediaHelperTest, SupportAndTypeBySchemeExtensionAndMode) {
  struct Row {
    const char* label;
    std::wstring text;
    bool supported;
    int localType, radioType;
  } rows[] = {
      {"mp3 upper case", L"/music/Song.MP3", true, 1, 1},
      {"wma", L"/music/a.wma", true, 1, 1},
      {"MPEG-4 audio", L"/music/a.m4a", true, 1, 1},
      {"video", L"/video/clip.mp4", true, 2, 2},
      {"unknown extension", L"/music/a.ogg", false, 0, 0},
      {"no extension", L"/music/README", false, 0, 0},
      {"empty", L"", false, 0, 0},
      {"http mp3", L"http://127.0.0.1/a.mp3", true, 8, 16},
      {"HTTP upper case", L"HTTP://127.0.0.1/a.mp3", true, 8, 16},
      {"https mp3", L"https://127.0.0.1/a.mp3", true, 1, 1},
      {"https without extension", L"https://127.0.0.1/stream", true, 0, 0},
      {"lumetra", L"lumetra://station/42", true, 16, 16},
      {"lumetras (TLS)", L"lumetras://127.0.0.1/x.mp4", true, 16, 16},
      {"LUMETRAS upper case", L"LUMETRAS://127.0.0.1/x.mp4", true, 16, 16},
      {"radio", L"radio:12345", true, 16, 16},
      {"file address", L"file:///music/a.wav", true, 1, 1},
      {"playlist", L"/lists/mix.m3u", true, 0, 0},
      {"device path", L"device:/Music/a.mp3", true, 1, 1},
  };
  // The helper is given this object's address, so the jukebox is declared first and destroyed
  // last.
  FakeJukebox jukebox;
  CMediaHelper helper(&jukebox);
  for (const Row& row : rows) {
    EXPECT_EQ(row.supported, helper.IsSupportedMedia(row.text, false)) << row.label;
    jukebox.player.radio = false;
    EXPECT_EQ(row.localType, helper.GetMediaType(row.text)) << row.label << " (local)";
    // The mode is switched on the same helper between two calls, so the helper has to ask the
    // player each time and may not remember the mode.
    jukebox.player.radio = true;
    EXPECT_EQ(row.radioType, helper.GetMediaType(row.text)) << row.label << " (radio)";
  }
}

TEST(MediaHelperTest, PlaylistFilesAndReservedOperations) {
  // None of the operations in this test needs a jukebox, so the helper gets none.
  CMediaHelper helper(nullptr);
  struct Row {
    const char* label;
    std::wstring path;
    bool playlist;
  } rows[] = {{"lower", L"/a/mix.m3u", true}, {"upper", L"/a/MIX.M3U", true},  {"mixed", L"/a/mix.M3u", true},
              {"mp3", L"/a/mix.mp3", false},  {"m3u8", L"/a/mix.m3u8", false}, {"none", L"mix", false}};
  // The whole extension has to match, whatever its case: "m3u8" begins with "m3u" and is still
  // refused.
  for (const Row& row : rows) EXPECT_EQ(row.playlist, helper.IsPlaylistFile(row.path)) << row.label;
  helper.ReservedA(nullptr);
  helper.ReservedB(nullptr);
  EXPECT_TRUE(helper.ReservedC(nullptr, nullptr));
}

class ExpandPlaylistTest : public lumetra::testing::SandboxTest {
protected:
  // Writes a playlist below the sandbox and returns its wide path. The parent folders are made
  // first, since the file can't be created without them. Only playlists are written, never the
  // songs they name: expansion works on the text of the entries and lists them whether or not they
  // exist.
  std::wstring Playlist(const std::string& relative, const std::string& text) {
    std::string path = sandbox_.Path(relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    lumetra::testing::WriteFile(path, text);
    return Wide(path);
  }
  CMediaHelper helper_{nullptr};
};

// The information line ends in ".mp3" on purpose: judged by its extension alone it would pass as
// an entry, so it has to be dropped for its leading "#". The CRLF ends must not remain in the
// names either.
const char kMix[] = "#EXTM3U\r\n#EXTINF:201,Artist - Title.mp3\r\nsong.mp3\r\n..\\Other\\b.wma\r\n";

TEST_F(ExpandPlaylistTest, ResolvesBareNamesAndClimbsAgainstThePlaylistFolder) {
  std::wstring lists = Wide(sandbox_.Path("D/Lists"));
  std::wstring root = Wide(sandbox_.Path("D"));
  // The list starts with an element to show that expansion appends and leaves what is there.
  std::vector<std::wstring> out{L"kept"};
  // With resolution on, "song.mp3" is joined to D/Lists, and "..\Other\b.wma" has its backslashes
  // turned and climbs one folder to D/Other/b.wma.
  helper_.ExpandPlaylist(Playlist("D/Lists/mix.m3u", kMix), out, true);
  EXPECT_EQ((std::vector<std::wstring>{L"kept", lists + L"/song.mp3", root + L"/Other/b.wma"}), out);

  out.clear();
  // With resolution off, all four lines come back as written, "#" lines and backslashes included;
  // only the line ends are removed.
  helper_.ExpandPlaylist(Playlist("D/Lists/mix.m3u", kMix), out, false);
  EXPECT_EQ(
      (std::vector<std::wstring>{L"#EXTM3U", L"#EXTINF:201,Artist - Title.mp3", L"song.mp3", L"..\\Other\\b.wma"}),
      out);
}

TEST_F(ExpandPlaylistTest, EachLineKind) {
  std::wstring lists = Wide(sandbox_.Path("D/Lists"));
  // An empty expected list means the line is dropped. Lines that start with "/" or a scheme are
  // kept as they are, and the others are joined to D/Lists and then cleaned:
  // "sub/../other/./x.mp3" becomes D/Lists/other/x.mp3. The climb past the root has to hold more
  // ".." steps than the sandbox folder is deep, or it would end below "/".
  struct Row {
    const char* label;
    std::string line;
    std::vector<std::wstring> expected;
  } rows[] = {
      {"bare name", "a.mp3", {lists + L"/a.mp3"}},
      {"absolute path", "/music/x.mp3", {L"/music/x.mp3"}},
      {"address", "http://127.0.0.1/x.mp3", {L"http://127.0.0.1/x.mp3"}},
      {"radio address", "radio:42", {L"radio:42"}},
      {"device path", "device:/Music/x.mp3", {L"device:/Music/x.mp3"}},
      {"relative with subfolder", "sub/x.mp3", {lists + L"/sub/x.mp3"}},
      {"from this folder on", "./sub/x.mp3", {lists + L"/sub/x.mp3"}},
      {"backslashes", "sub\\deeper\\x.mp3", {lists + L"/sub/deeper/x.mp3"}},
      {"a climb in the middle", "sub/../other/./x.mp3", {lists + L"/other/x.mp3"}},
      {"slash climb", "../../up.mp3", {Wide(sandbox_.Root()) + L"/up.mp3"}},
      {"climb past the root stops there",
       std::string(60, '.').replace(0, 60, "") + "../../../../../../../../../../../../../../x.mp3",
       {L"/x.mp3"}},
      {"unsupported", "notes.txt", {}},
      {"extinf any case", "#ExtInf:1,x.mp3", {}},
  };
  for (const Row& row : rows) {
    // A new list for each row, because expansion appends and earlier results would otherwise
    // remain.
    std::vector<std::wstring> out;
    helper_.ExpandPlaylist(Playlist("D/Lists/one.m3u", row.line + "\n"), out, true);
    EXPECT_EQ(row.expected, out) << row.label;
  }
}

// Entries with names beyond ASCII: UTF-8 lines are read as UTF-8; a name that is no UTF-8 keeps
// its bytes, each ill-formed one as U+DC80..U+DCFF, to be opened as it is on the disk.
TEST_F(ExpandPlaylistTest, NonAsciiEntries) {
  std::wstring lists = Wide(sandbox_.Path("D/Lists"));
  std::wstring root = Wide(sandbox_.Path("D"));
  std::vector<std::wstring> out;
  // The literal is split after \x87 because a hex escape takes in every hex digit that follows,
  // and the "a" of the folder name is one. In the last name \xE9 is followed by ".", so it is not
  // valid UTF-8.
  helper_.ExpandPlaylist(Playlist("D/Lists/mix.m3u",
                                  "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5.mp3\n../\xC3\x87"
                                  "a/b.mp3\ncaf\xE9.mp3\n"),
                         out, true);
  EXPECT_EQ((std::vector<std::wstring>{lists + L"/\u00e9t\u00e9 \u65e5.mp3", root + L"/\u00c7a/b.mp3",
                                       lists + L"/caf" + std::wstring(1, static_cast<wchar_t>(0xDCE9)) + L".mp3"}),
            out);
}

TEST_F(ExpandPlaylistTest, AnUpperCaseExtensionIsResolvedTooAndDropsExtendedInformation) {
  std::vector<std::wstring> out;
  helper_.ExpandPlaylist(Playlist("D/Lists/MIX.M3U", kMix), out, true);
  EXPECT_EQ((std::vector<std::wstring>{Wide(sandbox_.Path("D/Lists/song.mp3")), Wide(sandbox_.Path("D/Other/b.wma"))}),
            out);
}

// A playlist named from the current folder is found there, and its entries from its own folder,
// wherever the program runs.
TEST_F(ExpandPlaylistTest, ARelativePlaylistPathIsTakenFromTheCurrentFolder) {
  // Called only to write the file; the absolute path it returns is not used, since this test names
  // the playlist relatively.
  Playlist("D/Lists/mix.m3u", kMix);
  // The current folder belongs to the whole process, so it is saved here and put back before the
  // checks; later tests would otherwise start inside this sandbox.
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(sandbox_.Path("D"));
  std::vector<std::wstring> out;
  helper_.ExpandPlaylist(L"Lists/mix.m3u", out, true);
  // The folder must exist before it can become the current one.
  std::filesystem::create_directories(sandbox_.Path("D/Elsewhere"));
  std::filesystem::current_path(sandbox_.Path("D/Elsewhere"));
  // From D/Elsewhere this leads back to the same playlist. Its entries are appended to those of
  // the first call, hence the same two paths twice below.
  helper_.ExpandPlaylist(L"../Lists/./mix.m3u", out, true);
  std::filesystem::current_path(was);
  const std::vector<std::wstring> two = {Wide(sandbox_.Path("D/Lists/song.mp3")), Wide(sandbox_.Path("D/Other/b.wma"))};
  EXPECT_EQ((std::vector<std::wstring>{two[0], two[1], two[0], two[1]}), out)
      << "the paths have no \".\" or \"..\" left";
}

// One playlist gives at most kMaxPlaylistEntries entries, and says whether it held more; lines
// that are no entries do not count.
TEST_F(ExpandPlaylistTest, APlaylistGivesEntriesUpToTheBoundAndSaysWhenItHeldMore) {
  const std::wstring lists = Wide(sandbox_.Path("D/Lists"));
  // Numbers the entries from 0 and puts the given text after each number: two entries with
  // ".mp3\n" give "0.mp3" and "1.mp3" on lines of their own.
  auto entries = [](size_t n, const std::string& each) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += std::to_string(i) + each;
    return text;
  };
  struct Row {
    const char* label;
    std::string text;
    // The expected return value: true when no entry was left out. Reaching the bound is not enough
    // for false; a further real entry must follow, so the lines after the bound still have to be
    // examined.
    bool whole;
  } rows[] = {
      {"at the bound", entries(kMaxPlaylistEntries, ".mp3\n"), true},
      {"at the bound, then lines that are no entries", entries(kMaxPlaylistEntries, ".mp3\n") + "#EXTM3U\nnotes.txt\n",
       true},
      {"each entry after its information line", entries(kMaxPlaylistEntries, ".mp3\n#EXTINF:1,x\n"), true},
      {"one more", entries(kMaxPlaylistEntries + 1, ".mp3\n"), false},
      {"many more", entries(3 * kMaxPlaylistEntries, ".mp3\n"), false},
  };
  for (const Row& row : rows) {
    std::vector<std::wstring> out{L"kept"};
    EXPECT_EQ(row.whole, helper_.ExpandPlaylist(Playlist("D/Lists/big.m3u", row.text), out, true)) << row.label;
    // One more than the bound, because "kept" was there before and does not count against it. This
    // is an ASSERT since the next checks index into the list.
    ASSERT_EQ(out.size(), kMaxPlaylistEntries + 1) << row.label;
    EXPECT_EQ(out[1], lists + L"/0.mp3") << row.label;
    // The entries kept are the first ones in file order, and as numbering starts at 0 the last of
    // them is the bound minus one.
    EXPECT_EQ(out.back(), lists + L"/" + std::to_wstring(kMaxPlaylistEntries - 1) + L".mp3") << row.label;
  }
}

TEST_F(ExpandPlaylistTest, AMissingPlaylistAddsNothing) {
  std::vector<std::wstring> out{L"kept"};
  // A playlist that can't be opened neither throws nor clears the list.
  helper_.ExpandPlaylist(Wide(sandbox_.Path("none.m3u")), out, true);
  EXPECT_EQ(std::vector<std::wstring>{L"kept"}, out);
}

}  // namespace mediahelper_test
