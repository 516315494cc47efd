// The device manager through its real worker over simulated players kept in temp folders.
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/window.h>

#include "portable/DeviceMgr.h"
#include "portable/mtpdevice.h"
#include "portable/nulldevicemgr.h"
#include "portable/tests/DeviceRecorder.h"
#include "shared/lumetra.string.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using lumetra::testing::DeviceEvent;
using lumetra::testing::DeviceRecorder;

namespace {

// Drives the device manager through its public calls against a simulated player kept in a sandbox
// folder, then checks the events raised, the files in that folder and the diagnostics lines. The
// fixture plugs the player first; Start then creates the manager and attaches a recorder, which
// has to go before the manager it watches. Copies, deletes and scans are queued to one worker
// thread, so a test either waits for a number of events or makes a blocking call such as IsBusy,
// which returns after the work queued before it. Tests that loop over cases often rebuild the
// manager or the player for each one.
std::wstring Wide(const std::string& text) { return lumetra::str::ConvertA2W(text, CP_UTF8); }

// The size is in bytes and, for a string value, has to count the terminator. A failing ASSERT
// leaves only this helper, so the calling test goes on.
void SetMachineValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
  RegCloseKey(key);
}

class DeviceMgrTest : public lumetra::testing::SandboxTest {
public:
  std::string Path(const std::string& relative) { return sandbox_.Path(relative); }

protected:
  // One test also calls this in its loop to get a fresh player, so it must not rely on running
  // once per test. The player keeps the config's default identity, which is the one ConnectPlayer
  // asks for. An id of 0 means that no player was created.
  void SetUp() override {
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    player_ = LumetraSimPlayerCreate(config);
    ASSERT_NE(0, player_);
    LumetraSimPlayerPlug(player_);
  }
  // The order matters. The recorder refers to the manager and goes first; the player goes last,
  // because destroying the manager still runs queued copies against it. mgr_ is null when a test
  // never called Start or has destroyed the manager itself, since DestroyDeviceMgr takes the
  // pointer by reference and clears it.
  void TearDown() override {
    recorder_.reset();
    if (mgr_) lumetra::factory::DestroyDeviceMgr(mgr_);
    LumetraSimPlayerRemove(player_);
  }
  // Replaces mgr_ without destroying an earlier manager, so a test that starts again first resets
  // the recorder and destroys the old manager. The recorder is attached before the test queues its
  // first command, so it sees the events of every later call.
  void Start() {
    mgr_ = lumetra::factory::CreateDeviceMgr(&app_);
    recorder_ = std::make_unique<DeviceRecorder>(*mgr_);
  }
  lumetra::CMtpDevice* ConnectPlayer() {
    Start();
    mgr_->Connect(L"", L"7D5E", L"0101", L"Lumetra");
    // Either outcome passes here. The callers tell them apart by asserting that the returned
    // handle is not null.
    EXPECT_TRUE(recorder_->WaitFor(L"Connect") || recorder_->Count(L"ConnectFailed"));
    return recorder_->Connected();
  }
  // The size is part of the byte pattern, so files whose sizes differ modulo 256 differ from the
  // first byte on: 20000 bytes start with 0x20, 20997 bytes with 0x05. Because 131 is odd, any 256
  // bytes in a row hold each value once. The name may contain folders, which are created.
  std::string WriteTrack(const std::string& name, size_t size) {
    std::string path = sandbox_.Path(name);
    fs::create_directories(fs::path(path).parent_path());
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) & 0xFF);
    lumetra::testing::WriteFile(path, bytes);
    return path;
  }
  // A 24-bit bottom-up BMP of width x height pixels.
  std::string WriteBmp(const std::string& name, int width, int height) {
    // BMP rows are padded to a multiple of four bytes. A width of 3 needs 9 bytes of pixels and
    // takes (9 + 3) & ~3 = 12, so a 3 x 2 image is 54 + 2 * 12 = 78 bytes long.
    int row = (width * 3 + 3) & ~3;
    std::string bytes(54 + row * height, '\0');
    // Stores the low bytes of a value with the least significant first, as BMP fields require,
    // whatever the byte order of the host.
    auto put = [&](size_t at, uint32_t value, int size) {
      for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, static_cast<uint32_t>(bytes.size()), 4);
    // The pixels start after a 14-byte file header and a 40-byte info header. Header fields not
    // written here stay zero, which stands for no compression and no palette.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, static_cast<uint32_t>(row * height), 4);
    for (size_t i = 54; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37);
    std::string path = sandbox_.Path(name);
    lumetra::testing::WriteFile(path, bytes);
    return path;
  }
  // Turns a path on the player into the file behind it, so a check can look at the disk without
  // asking the manager. An empty argument gives the player's root folder.
  std::string PlayerPath(const std::string& rel) { return sandbox_.Path("player/" + rel); }

public:
  // Keeps the order in which the events were recorded, so comparing the result with a list checks
  // their sequence and number as well as their paths.
  std::vector<std::wstring> Texts(const std::wstring& kind) {
    std::vector<std::wstring> out;
    for (const DeviceEvent& e : recorder_->Of(kind)) out.push_back(e.text);
    return out;
  }

  // The manager is given the address of this object, so it has to outlive the manager. TearDown
  // sees to that by destroying the manager before the members go.
  lumetra::testing::RecordingApp app_;
  int player_ = 0;
  lumetra::IDeviceMgr* mgr_ = nullptr;
  std::unique_ptr<DeviceRecorder> recorder_;
};

// Duration, track number and format are the same for every track, so tests vary only the three
// texts. Artist and album also decide the name of the album object that a copy creates.
lumetra::AttributeMap Track(const std::wstring& artist, const std::wstring& album, const std::wstring& title) {
  return {{L"ARTIST_NAME", artist},       {L"ALBUM_NAME", album},  {L"TITLE", title},
          {L"DURATION_MSECS", L"180000"}, {L"TRACK_NUMBER", L"3"}, {L"FORMAT_NAME", L"12297"},
          {L"COMMENT", L"not sent"}};
}

// A thousand tracks through the real worker: connect, scan, copy fifty in, one back, delete with
// the clean-up, and the storage totals.
TEST_F(DeviceMgrTest, FolderPlayerWithAThousandTracks) {
  // The player is filled before the manager connects. The returned paths are compared unchanged
  // with those of the scan, so both are in the "device:/" form.
  std::vector<std::wstring> tracks = lumetra::testing::FillPlayer(player_, 1000);
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  EXPECT_EQ(L"SIM000001", recorder_->Of(L"Connect")[0].attributes[L"PortableId"]);

  mgr_->Scan(device);
  ASSERT_TRUE(recorder_->WaitFor(L"ScanEnd"));
  std::vector<DeviceEvent> events = recorder_->Events();
  std::vector<std::wstring> order;
  // Runs of the same kind are folded into one entry. A thousand progress events count once, while
  // a second begin or a progress event after the end would add an entry and fail the comparison.
  for (const DeviceEvent& e : events)
    if (e.kind.rfind(L"Scan", 0) == 0 && (order.empty() || order.back() != e.kind)) order.push_back(e.kind);
  EXPECT_EQ((std::vector<std::wstring>{L"ScanBegin", L"ScanProgress", L"ScanEnd"}), order);
  std::vector<DeviceEvent> found = recorder_->Of(L"ScanProgress");
  size_t playlists = 0;
  std::set<std::wstring> seen;
  for (const DeviceEvent& e : found) {
    // The flag tells a playlist from a track. A playlist carries its name and the paths of its
    // members; a track carries its own path and no references.
    if (e.flag) {
      ++playlists;
      EXPECT_EQ(std::wstring::npos, e.text.find(L'/')) << "a playlist is reported by its name";
      ASSERT_FALSE(e.references.empty());
      EXPECT_EQ(0u, e.references[0].rfind(L"device:/Music/", 0)) << e.references[0];
      for (const std::wstring& ref : e.references) EXPECT_TRUE(std::count(tracks.begin(), tracks.end(), ref)) << ref;
    } else {
      seen.insert(e.text);
      EXPECT_TRUE(e.references.empty());
    }
  }
  EXPECT_EQ(10u, playlists);
  // Compared as sets, because the order in which the scan finds the tracks is not part of the
  // check.
  EXPECT_EQ(std::set<std::wstring>(tracks.begin(), tracks.end()), seen);
  const DeviceEvent* first = nullptr;
  for (const DeviceEvent& e : found)
    if (e.text == tracks[0]) first = &e;
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(L"Artist 0", first->attributes.at(L"ARTIST_NAME"));
  EXPECT_EQ(L"Album 0", first->attributes.at(L"ALBUM_NAME"));
  EXPECT_EQ(L"12297", first->attributes.at(L"FORMAT_NAME"));
  EXPECT_EQ(L"64", first->attributes.at(L"SIZE_BYTES"));

  // Fifty real files into five album folders, one album object each.
  std::string cover = WriteBmp("cover.bmp", 3, 2);
  std::vector<std::string> sources;
  for (int i = 0; i < 50; ++i) {
    // Integer division puts ten files in an album and twenty-five under an artist. Files 20 to 29
    // all belong to album 2, but 20 to 24 go to artist 0 and 25 to 29 to artist 1. That makes five
    // album names and six pairs of artist and album.
    std::wstring artist = L"New Artist " + std::to_wstring(i / 25), album = L"New Album " + std::to_wstring(i / 10);
    std::string source = WriteTrack("in/" + std::to_string(i) + ".mp3", 20000 + 997 * i);
    sources.push_back(source);
    lumetra::AttributeMap attributes = Track(artist, album, L"Song " + std::to_wstring(i));
    attributes[L"ALBUMART"] = Wide(cover);
    mgr_->CopyToDevice(device, Wide(source), L"device:/Music/" + artist + L"/" + album, attributes, false);
  }
  // The fiftieth end event belongs to the last copy, so from here on the player's files can be
  // read without racing the worker.
  ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd", 50));
  for (const DeviceEvent& e : recorder_->Of(L"TransferEnd")) EXPECT_EQ(S_OK, e.result) << e.text;
  std::vector<LumetraSimPlayerItem> items = LumetraSimPlayerItems(player_, L"Music/New Artist 0/New Album 0/0.mp3");
  std::map<std::wstring, std::wstring> byName;
  for (const auto& item : items) byName[item.name] = item.text;
  EXPECT_EQ(L"Song 0", byName[L"WMDM/Title"]);
  EXPECT_EQ(L"New Artist 0", byName[L"WMDM/AlbumArtist"]);
  EXPECT_EQ(L"3", byName[L"WMDM/Track"]);
  // Milliseconds become units of 100 nanoseconds on the player: 180000 * 10000 = 1800000000.
  EXPECT_EQ(L"1800000000", byName[L"WMDM/Duration"]);
  EXPECT_EQ(0u, byName.count(L"COMMENT"));
  std::vector<std::string> albums;
  for (const auto& entry : fs::directory_iterator(PlayerPath("Albums")))
    albums.push_back(entry.path().filename().string());
  EXPECT_EQ(6u, albums.size());  // album 2 has tracks of two artists: two folders
  // An album object is named by the album text followed directly by the artist text. Its
  // references leave out the "device:" prefix that the manager's calls use. Files 0 to 9 are its
  // ten members, in the order they were copied.
  std::vector<std::wstring> members = LumetraSimPlayerReferences(player_, L"Albums/New Album 0New Artist 0.alb");
  ASSERT_EQ(10u, members.size());
  EXPECT_EQ(L"/Music/New Artist 0/New Album 0/0.mp3", members[0]);
  std::map<std::wstring, LumetraSimPlayerItem> album;
  for (const auto& item : LumetraSimPlayerItems(player_, L"Albums/New Album 0New Artist 0.alb"))
    album[item.name] = item;
  EXPECT_EQ(L"47619", album[L"WMDM/FormatCode"].text);
  EXPECT_EQ(L"New Album 0", album[L"WMDM/Title"].text);
  EXPECT_EQ(L"New Artist 0", album[L"WMDM/Author"].text);
  // The cover: the image written again as JPEG, at its own size.
  ASSERT_GE(album[L"WMDM/AlbumCoverData"].bytes.size(), 4u);
  // These two bytes open every JPEG stream, so the BMP was converted and not stored as it was.
  EXPECT_EQ("\xFF\xD8", album[L"WMDM/AlbumCoverData"].bytes.substr(0, 2));
  EXPECT_EQ(WMDM_TYPE_BINARY, album[L"WMDM/AlbumCoverData"].type);
  EXPECT_EQ(L"14337", album[L"WMDM/AlbumCoverFormat"].text);
  EXPECT_EQ(L"0", album[L"WMDM/AlbumCoverSize"].text);
  EXPECT_EQ(L"3", album[L"WMDM/AlbumCoverWidth"].text);
  EXPECT_EQ(L"2", album[L"WMDM/AlbumCoverHeight"].text);

  // One back, byte for byte.
  std::string back = sandbox_.Path("back.mp3");
  // File 33 lies under artist 33 / 25 = 1 and album 33 / 10 = 3. CopyToPC returns only when the
  // copy has ended, so the file can be read back without waiting for an event.
  mgr_->CopyToPC(device, L"device:/Music/New Artist 1/New Album 3/33.mp3", Wide(back), true);
  EXPECT_EQ(lumetra::testing::ReadFile(sources[33]), lumetra::testing::ReadFile(back));
  EXPECT_TRUE(mgr_->Exist(device, L"device:/Music/New Artist 1/New Album 3/33.mp3"));

  // Size statistics: the capacity, less what the files take.
  mgr_->GetSizeStatistics(device);
  ASSERT_TRUE(recorder_->WaitFor(L"SizeStatistics"));
  uint64_t used = 0;
  // The album objects are files in this folder too and count as used space. The numbers of the
  // event are the capacity, then the free space, then a value expected to be zero.
  for (const auto& entry : fs::recursive_directory_iterator(PlayerPath("")))
    if (entry.is_regular_file()) used += entry.file_size();
  DeviceEvent sizes = recorder_->Of(L"SizeStatistics")[0];
  EXPECT_EQ(8ull << 30, sizes.numbers[0]);
  EXPECT_EQ((8ull << 30) - used, sizes.numbers[1]);
  EXPECT_EQ(0u, sizes.numbers[2]);
  mgr_->Disconnect(device);
  EXPECT_EQ(1u, recorder_->Count(L"Disconnect"));
}

// Deleting the only track of a player's music removes its folders up to the root, and its album
// object with the emptied album folder; every one but the album object is reported.
TEST_F(DeviceMgrTest, DeleteCascade) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string source = WriteTrack("t.mp3", 5000);
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music/A/B", Track(L"A", L"B", L"T"), false);
  mgr_->CopyToDevice(device, Wide(source), L"device:/Other", {}, false);
  ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd", 2));
  ASSERT_TRUE(fs::exists(PlayerPath("Albums/BA.alb")));
  mgr_->Delete(device, L"device:/Music/A/B/t.mp3", true);
  mgr_->Delete(device, L"device:/Other/t.mp3", true);
  // Five events come from the first delete and two from the second. After the track itself comes
  // the album folder, then the music folders from the innermost outwards. The second delete starts
  // only when the whole clean-up of the first is done, so the order of the list is fixed.
  ASSERT_TRUE(recorder_->WaitFor(L"Delete", 7));
  EXPECT_EQ((std::vector<std::wstring>{L"device:/Music/A/B/t.mp3", L"device:/Albums", L"device:/Music/A/B",
                                       L"device:/Music/A", L"device:/Music", L"device:/Other/t.mp3", L"device:/Other"}),
            Texts(L"Delete"));
  for (const DeviceEvent& e : recorder_->Of(L"Delete")) EXPECT_EQ(S_OK, e.result);
  EXPECT_TRUE(fs::is_empty(PlayerPath("")));
}

// A copy lands in the folder it names, whether that folder is new, partly there, there, or was
// there and went away before the copy.
TEST_F(DeviceMgrTest, CopyLandsInItsFolderWhateverWasThereBefore) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string source = WriteTrack("t.mp3", 3000);
  struct Step {
    const wchar_t* deleteFirst;  // a device path deleted before the copy, or null
    const wchar_t* folder;
    const char* lands;
  };
  // Each row builds on the ones before it. The first makes the whole path, the second adds a
  // folder beside an existing one, and the third repeats the name B under another parent. The
  // fourth deletes the only track in C, which removes C, and then needs it again. In the fifth the
  // delete removes both B and D, and the copy goes one level deeper than before.
  const Step steps[] = {
      {nullptr, L"device:/Music/A/B", "Music/A/B/t.mp3"},
      {nullptr, L"device:/Music/A/C", "Music/A/C/t.mp3"},
      {nullptr, L"device:/Music/D/B", "Music/D/B/t.mp3"},
      {L"device:/Music/A/C/t.mp3", L"device:/Music/A/C", "Music/A/C/t.mp3"},
      {L"device:/Music/D/B/t.mp3", L"device:/Music/D/B/E", "Music/D/B/E/t.mp3"},
  };
  size_t ended = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lands);
    // The worker takes calls in order: the delete, with its empty folders, goes before the copy.
    if (step.deleteFirst) mgr_->Delete(device, step.deleteFirst, true);
    mgr_->CopyToDevice(device, Wide(source), step.folder, Track(L"A", L"B", L"T"), false);
    // The recorder keeps the events of earlier steps, so the number waited for grows with each
    // step. Waiting for a single event would return at once from the second step on.
    ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd", ++ended));
    EXPECT_EQ(S_OK, recorder_->Of(L"TransferEnd").back().result);
    EXPECT_TRUE(fs::is_regular_file(PlayerPath(step.lands)));
  }
}

// One of two tracks goes: the album object stays, and references the one left.
TEST_F(DeviceMgrTest, DeletingOneOfTwoTracksKeepsTheAlbum) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string one = WriteTrack("one.mp3", 3000), two = WriteTrack("two.mp3", 4000);
  mgr_->CopyToDevice(device, Wide(one), L"device:/Music/A/B", Track(L"A", L"B", L"1"), false);
  mgr_->CopyToDevice(device, Wide(two), L"device:/Music/A/B", Track(L"A", L"B", L"2"), false);
  ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd", 2));
  // Both tracks have the same artist, album and folder, so they share one album object.
  EXPECT_EQ(2u, LumetraSimPlayerReferences(player_, L"Albums/BA.alb").size());
  mgr_->Delete(device, L"device:/Music/A/B/one.mp3", true);
  ASSERT_TRUE(recorder_->WaitFor(L"Delete"));
  EXPECT_TRUE(mgr_->Exist(device, L"device:/Albums/BA.alb"));
  // The folder still holds two.mp3, so no folder is cleaned up and the track's own event is the
  // only one.
  EXPECT_EQ((std::vector<std::wstring>{L"device:/Music/A/B/one.mp3"}), Texts(L"Delete"));
}

// An album or artist text with "/" still names one album object, in the folder the track went to.
TEST_F(DeviceMgrTest, AlbumObjectNameHoldsNoSlash) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string one = WriteTrack("one.mp3", 3000);
  mgr_->CopyToDevice(device, Wide(one), L"device:/Music/AC_DC/Back", Track(L"AC/DC", L"Back", L"1"), false);
  ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd"));
  // The slash of the artist text becomes an underscore, so "Back" and "AC/DC" give BackAC_DC.alb.
  // Kept as it was, the slash would split the name into a folder and a file.
  EXPECT_TRUE(fs::exists(PlayerPath("Albums/BackAC_DC.alb")));
  EXPECT_EQ((std::vector<std::wstring>{L"/Music/AC_DC/Back/one.mp3"}),
            LumetraSimPlayerReferences(player_, L"Albums/BackAC_DC.alb"));
}

// Faults during copies and deletes: each request ends with exactly one end event carrying its
// failure, and leaves no partial object.
TEST_F(DeviceMgrTest, FaultsEndWithOneEventEach) {
  // A row's run queues one copy and brings about its failure; the loop then makes the checks that
  // hold for every row. It gets a connected handle and a 100000-byte source. A run that holds the
  // transfers has to release them again, or the end event would not come.
  struct Row {
    const char* label;
    std::function<void(DeviceMgrTest&, lumetra::CMtpDevice*, const std::wstring& source)> run;
    HRESULT expected;
  };
  const Row rows[] = {
      {"full storage",
       [](DeviceMgrTest& t, lumetra::CMtpDevice* d, const std::wstring& s) {
         // Far less than the 100000 bytes of the source, so the copy cannot fit.
         LumetraSimPlayerSetCapacity(t.player_, 1000);
         t.mgr_->CopyToDevice(d, s, L"device:/Music/A/B", {}, false);
       },
       WMDM_E_STORAGEFULL},
      {"cancel at the gate",
       [](DeviceMgrTest& t, lumetra::CMtpDevice* d, const std::wstring& s) {
         LumetraSimPlayerHoldTransfers(t.player_, true);
         t.mgr_->CopyToDevice(d, s, L"device:/Music/A/B", {}, false);
         ASSERT_TRUE(LumetraSimPlayerWaitHeld(t.player_, 120000));
         // Cancelled while the copy is known to be held, and released only afterwards. Released
         // first, the copy could finish before the cancel reached it; cancelled without the wait,
         // it might not have started yet.
         t.mgr_->CancelTransfer(d);
         LumetraSimPlayerHoldTransfers(t.player_, false);
       },
       WMDM_E_USER_CANCELLED},
      {"busy player",
       [](DeviceMgrTest& t, lumetra::CMtpDevice* d, const std::wstring& s) {
         LumetraSimPlayerSetStatus(t.player_, WMDM_STATUS_BUSY, WMDM_STATUS_BUSY);
         t.mgr_->CopyToDevice(d, s, L"device:/Music/A/B", {}, false);
         // IsBusy waits behind the queued copy, so the player stays busy until that copy has been
         // refused. Without this call the status could be set back to ready before the worker got
         // to the copy.
         EXPECT_TRUE(t.mgr_->IsBusy(d));
         LumetraSimPlayerSetStatus(t.player_, WMDM_STATUS_READY, WMDM_STATUS_READY);
       },
       WMDM_E_BUSY},
      {"missing source file",
       [](DeviceMgrTest& t, lumetra::CMtpDevice* d, const std::wstring&) {
         t.mgr_->CopyToDevice(d, Wide(t.Path("nothing.mp3")), L"device:/Music/A/B", {}, false);
       },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"folder that cannot be made",
       [](DeviceMgrTest& t, lumetra::CMtpDevice* d, const std::wstring& s) {
         // The folder does not exist yet, so the first Insert of this copy is the one that makes
         // it. Refusing that call ends the copy before any data is sent.
         LumetraSimPlayerScript(t.player_, L"IWMDMStorageControl::Insert", {E_ACCESSDENIED});
         t.mgr_->CopyToDevice(d, s, L"device:/Podcasts", {}, false);
       },
       E_ACCESSDENIED},
      {"unplug mid-copy",
       [](DeviceMgrTest& t, lumetra::CMtpDevice* d, const std::wstring& s) {
         LumetraSimPlayerHoldTransfers(t.player_, true);
         t.mgr_->CopyToDevice(d, s, L"device:/Music/A/B", {}, false);
         ASSERT_TRUE(LumetraSimPlayerWaitHeld(t.player_, 120000));
         // As with the cancel, the player goes away while the copy is held, so the copy meets the
         // dead interface when it resumes.
         LumetraSimPlayerUnplug(t.player_);
         LumetraSimPlayerHoldTransfers(t.player_, false);
       },
       WMDM_E_INTERFACEDEAD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::CMtpDevice* device = ConnectPlayer();
    ASSERT_NE(nullptr, device);
    // With pieces of 4096 bytes the 100000-byte source needs 25 of them, so a copy can be stopped
    // partway.
    LumetraSimPlayerSetChunk(player_, 4096);
    std::string source = WriteTrack("big.mp3", 100000);
    row.run(*this, device, Wide(source));
    ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd"));
    EXPECT_FALSE(mgr_->IsBusy(device));  // a call after the copy: every event of it has come
    std::vector<DeviceEvent> ends = recorder_->Of(L"TransferEnd");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(row.expected, ends[0].result);
    EXPECT_FALSE(fs::exists(PlayerPath("Music/A/B/big.mp3")));
    // Names starting with ".~" mark objects still being written, so one found after the end event
    // would be a partial left behind.
    for (const auto& entry : fs::recursive_directory_iterator(PlayerPath("")))
      EXPECT_NE(0u, entry.path().filename().string().rfind(".~", 0)) << entry.path();
    // A failed copy must not have announced completion, whatever progress it made.
    for (const DeviceEvent& e : recorder_->Of(L"TransferProgress")) EXPECT_LT(e.percent, 100.0);
    // The next test's player: a fresh one in place of this one.
    mgr_->Disconnect(device);
    recorder_.reset();
    lumetra::factory::DestroyDeviceMgr(mgr_);
    LumetraSimPlayerRemove(player_);
    // The folder is emptied only after the manager and the player are gone, since both work on it.
    // The file player.player.db3 beside it goes as well, so the next player starts without
    // anything kept there. SetUp then plugs a new player, and the one made after the last row is
    // left for TearDown.
    fs::remove_all(PlayerPath(""));
    fs::remove(sandbox_.Path("player.player.db3"));
    SetUp();
  }
}

// A copy to the PC ends with exactly one end event under its PC path, also when it fails
// before the read starts; the call returns after it.
TEST_F(DeviceMgrTest, CopyToPCEndsOnceAlsoWhenItNeverStarts) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(player_, L"Music/a.mp3", false, std::string(5000, 'a'), {}, {}));
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string existing = WriteTrack("existing.mp3", 10);
  struct Row {
    const char* label;
    std::wstring devicePath;
    std::string pcPath;
    std::function<void(DeviceMgrTest&)> before;
    HRESULT expected;
  };
  // The rows share one handle and their order matters. The refusal scripted for the third row is
  // used up there, so the fourth can read the same object. The fifth unplugs the player, and the
  // last depends on that to try a handle that has already been found dead.
  const Row rows[] = {
      {"missing object", L"device:/Music/none.mp3", "none.mp3", nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"existing destination", L"device:/Music/a.mp3", "existing.mp3", nullptr, WMDM_E_EXISTS},
      {"refused read", L"device:/Music/a.mp3", "refused.mp3",
       [](DeviceMgrTest& t) { LumetraSimPlayerScript(t.player_, L"IWMDMStorageControl::Read", {E_ACCESSDENIED}); },
       E_ACCESSDENIED},
      {"read", L"device:/Music/a.mp3", "read.mp3", nullptr, S_OK},
      {"unplugged", L"device:/Music/a.mp3", "unplugged.mp3",
       [](DeviceMgrTest& t) { LumetraSimPlayerUnplug(t.player_); }, WMDM_E_INTERFACEDEAD},
      {"unplugged handle", L"device:/Music/a.mp3", "late.mp3", nullptr, WMDM_E_INTERFACEDEAD},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    recorder_->Clear();
    // An empty std::function tests false, so a row given nullptr goes straight to the copy.
    if (row.before) row.before(*this);
    std::string pcPath = sandbox_.Path(row.pcPath);
    mgr_->CopyToPC(device, row.devicePath, Wide(pcPath), false);
    std::vector<DeviceEvent> ends = recorder_->Of(L"TransferEnd");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(row.expected, ends[0].result);
    EXPECT_EQ(Wide(pcPath), ends[0].text);
    // A copy to the PC is built under the final name with ".partial" added, so that is where a
    // remnant would lie.
    EXPECT_FALSE(fs::exists(pcPath + ".partial"));
  }
  EXPECT_EQ(5000u, fs::file_size(sandbox_.Path("read.mp3")));
  // Still the ten bytes written before the loop: the copy refused with WMDM_E_EXISTS left the file
  // alone.
  EXPECT_EQ(10u, fs::file_size(existing));
}

// A listener of the progress that throws fails the transfer: one end event with a failure, no
// object and no partial file, and the worker goes on.
TEST_F(DeviceMgrTest, ThrowingProgressListenerFailsTheTransfer) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(player_, L"Music/a.mp3", false, std::string(100000, 'a'), {}, {}));
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  LumetraSimPlayerSetChunk(player_, 4096);
  std::string source = WriteTrack("big.mp3", 100000);
  for (bool toDevice : {true, false}) {
    SCOPED_TRACE(toDevice ? "to the device" : "to the PC");
    recorder_->Clear();
    // The exception leaves the listener on the worker thread, in the middle of a transfer. The
    // recorder's own hooks stay in place beside this one, so the end event is still seen.
    auto cookie = mgr_->OnMediaTransferProgress.Hook([](lumetra::CMtpDevice*, const std::wstring&, bool,
                                                        const double&) { throw std::runtime_error("listener fault"); });
    std::string back = sandbox_.Path("back.mp3");
    if (toDevice)
      mgr_->CopyToDevice(device, Wide(source), L"device:/Music/A/B", Track(L"A", L"B", L"T"), false);
    else
      mgr_->CopyToPC(device, L"device:/Music/a.mp3", Wide(back), false);
    EXPECT_FALSE(mgr_->IsBusy(device));  // runs after the copy: the worker is still there
    // Unhooked only after IsBusy has returned, so the listener was in place for the whole copy and
    // can no longer be running.
    mgr_->OnMediaTransferProgress.Unhook(cookie);
    std::vector<DeviceEvent> ends = recorder_->Of(L"TransferEnd");
    ASSERT_EQ(1u, ends.size());
    EXPECT_TRUE(FAILED(ends[0].result));
    EXPECT_FALSE(fs::exists(PlayerPath("Music/A/B/big.mp3")));
    // The album folder appears with its first album object, so its absence shows that the failed
    // copy of the track created none.
    EXPECT_FALSE(fs::exists(PlayerPath("Albums")));
    EXPECT_FALSE(fs::exists(back));
    EXPECT_FALSE(fs::exists(back + ".partial"));
    for (const auto& entry : fs::recursive_directory_iterator(PlayerPath("")))
      EXPECT_NE(0u, entry.path().filename().string().rfind(".~", 0)) << entry.path();
  }
  // The same copy with quiet listeners goes through.
  recorder_->Clear();
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music/A/B", Track(L"A", L"B", L"T"), false);
  EXPECT_FALSE(mgr_->IsBusy(device));
  ASSERT_EQ(1u, recorder_->Count(L"TransferEnd"));
  EXPECT_EQ(S_OK, recorder_->Of(L"TransferEnd")[0].result);
}

namespace {

// An application whose diagnostics lines also go to a callback, on the thread that logs them.
class LineWatchingApp : public lumetra::testing::RecordingApp {
public:
  // Runs inside the logging call, on whatever thread made it, and holds up that thread until it
  // returns. When it is empty the lines are only recorded.
  std::function<void(const std::wstring&)> onLine;
  lumetra::logger::CLogStream GetLogStream(int type) override {
    if (type != LOGGER_DIAG) return RecordingApp::GetLogStream(type);
    return lumetra::logger::CLogStream(&m_watcher);
  }

private:
  // The using declaration keeps the base's other Log overloads visible, which the override would
  // hide. A line is recorded first and handed to the callback afterwards.
  struct Watcher : lumetra::testing::RecordingLogger {
    explicit Watcher(LineWatchingApp* app) : app(app) {}
    using RecordingLogger::Log;
    void Log(const std::wstring& text, eLogLevel level) override {
      RecordingLogger::Log(text, level);
      if (app->onLine) app->onLine(text);
    }
    LineWatchingApp* app;
  } m_watcher{this};
};

}  // namespace

// Other parties raise the manager's transfer events too: an end event of theirs during a copy
// that fails early does not stand in for the copy's own.
TEST_F(DeviceMgrTest, ForeignEndEventDoesNotStandInForACopysOwn) {
  // This test needs a manager built on the watching application, so it does not call Start. mgr_
  // stays null, and TearDown has only the player to remove.
  LineWatchingApp app;
  lumetra::IDeviceMgr* mgr = lumetra::factory::CreateDeviceMgr(&app);
  // Destroys the manager also when an ASSERT returns early. Its place matters: it is declared
  // after app, so app outlives the manager, and outside the block of the recorder, so the recorder
  // is gone before the manager.
  struct Destroy {
    lumetra::IDeviceMgr*& mgr;
    ~Destroy() { lumetra::factory::DestroyDeviceMgr(mgr); }
  } destroy{mgr};
  {
    DeviceRecorder recorder(*mgr);
    mgr->Connect(L"", L"", L"", L"");
    ASSERT_TRUE(recorder.WaitFor(L"Connect"));
    lumetra::CMtpDevice* device = recorder.Connected();
    bool raised = false;
    app.onLine = [&](const std::wstring& line) {
      // Acts on the first line the copy logs, which puts the foreign event before the copy's own
      // end event. The flag is set before the raise, so a line logged by a listener during it does
      // not lead back in here.
      if (raised || line.rfind(L"CDeviceMgr::InternalCopyToDevice(): ", 0) != 0) return;
      raised = true;
      mgr->OnMediaTransferEnd.Raise(device, L"feeder.mp3", false, S_OK);
    };
    std::string source = WriteTrack("t.mp3", 1000);
    LumetraSimPlayerScript(player_, L"IWMDMStorageControl::Insert", {E_ACCESSDENIED});
    mgr->CopyToDevice(device, Wide(source), L"device:/Podcasts", {}, false);
    EXPECT_FALSE(mgr->IsBusy(device));
    // IsBusy has returned, so the copy and its lines are done. The callback refers to locals of
    // this block and runs on the worker, so it must not be cleared while a copy is running, nor
    // stay set after the block.
    app.onLine = nullptr;
    EXPECT_TRUE(raised);
    std::vector<DeviceEvent> ends = recorder.Of(L"TransferEnd");
    ASSERT_EQ(2u, ends.size());
    EXPECT_EQ(L"feeder.mp3", ends[0].text);
    EXPECT_EQ(Wide(source), ends[1].text);
    EXPECT_EQ(E_ACCESSDENIED, ends[1].result);
    mgr->Disconnect(device);
  }
}

// Only "device:/..." names an object on the player: a PC path (also one that starts with "/")
// handed to a delete or a copy as the device's side, or a device path as the PC's side, is
// refused with that operation's one failed event, and nothing on the player or the PC changes.
TEST_F(DeviceMgrTest, PcPathsAreRefused) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string source = WriteTrack("t.mp3", 2000);
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music/A/B", Track(L"A", L"B", L"T"), false);
  ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd"));
  ASSERT_TRUE(fs::exists(PlayerPath("Music/A/B/t.mp3")));
  const std::wstring back = Wide(Path("back.mp3"));
  // kind is the event the call has to answer with, and text the path that event carries: the path
  // asked for with a delete, the source with a copy to the device, and the PC path with a copy to
  // the PC.
  struct Row {
    const char* label;
    std::function<void(lumetra::IDeviceMgr&)> call;
    std::wstring kind;
    std::wstring text;
  };
  const Row rows[] = {
      {"delete by a rooted path", [&](lumetra::IDeviceMgr& m) { m.Delete(device, L"/Music/A/B/t.mp3", true); },
       L"Delete", L"/Music/A/B/t.mp3"},
      {"delete by a relative path", [&](lumetra::IDeviceMgr& m) { m.Delete(device, L"Music/A/B/t.mp3", true); },
       L"Delete", L"Music/A/B/t.mp3"},
      {"delete of nothing", [&](lumetra::IDeviceMgr& m) { m.Delete(device, L"", true); }, L"Delete", L""},
      {"copy into a rooted folder",
       [&](lumetra::IDeviceMgr& m) { m.CopyToDevice(device, Wide(source), L"/Music/X", {}, false); }, L"TransferEnd",
       Wide(source)},
      {"copy from a rooted path", [&](lumetra::IDeviceMgr& m) { m.CopyToPC(device, L"/Music/A/B/t.mp3", back, true); },
       L"TransferEnd", back},
      {"copy of a device path to the device",
       [&](lumetra::IDeviceMgr& m) {
         m.CopyToDevice(device, L"device:/Music/A/B/t.mp3", L"device:/Music/X", {}, false);
       },
       L"TransferEnd", L"device:/Music/A/B/t.mp3"},
      {"copy to a device path on the PC",
       [&](lumetra::IDeviceMgr& m) { m.CopyToPC(device, L"device:/Music/A/B/t.mp3", L"device:/Music/X/t.mp3", true); },
       L"TransferEnd", L"device:/Music/X/t.mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    recorder_->Clear();
    row.call(*mgr_);
    EXPECT_FALSE(mgr_->IsBusy(device));  // a waiting call: every event of the one before has been raised
    std::vector<DeviceEvent> events = recorder_->Of(row.kind);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(E_INVALIDARG, events[0].result);
    EXPECT_EQ(row.text, events[0].text);
    // The refusal must not show up as an event of the other operation.
    EXPECT_EQ(0u, recorder_->Count(row.kind == L"Delete" ? L"TransferEnd" : L"Delete"));
  }
  // Exist raises no event for a PC path; it just answers no. The same object under its device path
  // is still there, so none of the refused deletes reached it.
  EXPECT_FALSE(mgr_->Exist(device, L"/Music/A/B/t.mp3"));
  EXPECT_TRUE(mgr_->Exist(device, L"device:/Music/A/B/t.mp3"));
  EXPECT_EQ(lumetra::testing::ReadFile(source), lumetra::testing::ReadFile(PlayerPath("Music/A/B/t.mp3")));
  EXPECT_FALSE(fs::exists(PlayerPath("Music/X")));
  EXPECT_FALSE(fs::exists(Path("back.mp3")));
}

// Deleting an album object answers with its own result: the device reports no album deletion
// of its own, so the manager does, once, for the path asked.
TEST_F(DeviceMgrTest, DeletingAnAlbumObjectReportsItsResult) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string source = WriteTrack("t.mp3", 2000);
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music/A/B", Track(L"A", L"B", L"1"), false);
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music/C/D", Track(L"C", L"D", L"2"), false);
  ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd", 2));
  ASSERT_TRUE(fs::exists(PlayerPath("Albums/BA.alb")));
  struct Row {
    const char* label;
    std::wstring path;
    std::vector<std::wstring> reported;
    std::vector<HRESULT> results;
  };
  // The rows run in this order on one player. The first leaves DC.alb alone in Albums, the second
  // therefore empties the folder as well, and the third asks for an object already gone. In the
  // second row the folder is reported before the album, because the manager adds the album's event
  // after the device's deletion is over.
  const Row rows[] = {
      {"one of two albums", L"device:/Albums/BA.alb", {L"device:/Albums/BA.alb"}, {S_OK}},
      {"the last album, its folder with it",
       L"device:/Albums/DC.alb",
       {L"device:/Albums", L"device:/Albums/DC.alb"},
       {S_OK, S_OK}},
      {"nothing there",
       L"device:/Albums/DC.alb",
       {L"device:/Albums/DC.alb"},
       {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    recorder_->Clear();
    mgr_->Delete(device, row.path, true);
    EXPECT_FALSE(mgr_->IsBusy(device));
    EXPECT_EQ(row.reported, Texts(L"Delete"));
    std::vector<HRESULT> results;
    for (const DeviceEvent& e : recorder_->Of(L"Delete")) results.push_back(e.result);
    EXPECT_EQ(row.results, results);
  }
  EXPECT_FALSE(fs::exists(PlayerPath("Albums")));
  // The track outlives its album object: deleting an album object takes none of the music with it.
  EXPECT_TRUE(fs::exists(PlayerPath("Music/A/B/t.mp3")));
}

// Album objects are kept for the track folders of an artist's album below "Music" only.
TEST_F(DeviceMgrTest, AlbumsOnlyForTrackFolders) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string source = WriteTrack("t.mp3", 2000);
  // Each folder just misses the pattern of Music, artist, album: another top folder, one level too
  // few, one too many, the root itself, and a name that merely begins with "Music".
  const std::wstring elsewhere[] = {L"device:/Podcasts/Show", L"device:/Music/A", L"device:/Music/X/Y/Z", L"device:/",
                                    L"device:/Musical/A/B"};
  for (const std::wstring& folder : elsewhere)
    mgr_->CopyToDevice(device, Wide(source), folder, Track(L"A", L"B", L"T"), false);
  EXPECT_FALSE(mgr_->IsBusy(device));
  ASSERT_EQ(5u, recorder_->Count(L"TransferEnd"));
  for (const DeviceEvent& e : recorder_->Of(L"TransferEnd")) EXPECT_EQ(S_OK, e.result) << e.text;
  EXPECT_FALSE(fs::exists(PlayerPath("Albums")));
  // The trailing slash adds no level, so this is still an artist's album folder, and it is not
  // doubled in the stored reference.
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music/A/B/", Track(L"A", L"B", L"T"), false);
  EXPECT_FALSE(mgr_->IsBusy(device));
  EXPECT_EQ((std::vector<std::wstring>{L"/Music/A/B/t.mp3"}), LumetraSimPlayerReferences(player_, L"Albums/BA.alb"));
}

// Copies still queued when the manager goes are run first, with the image codec their covers
// need still up.
TEST_F(DeviceMgrTest, CopiesQueuedAtDestructionStillGetTheirCovers) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string cover = WriteBmp("cover.bmp", 4, 3);
  std::string source = WriteTrack("t.mp3", 30000);
  for (int i = 0; i < 3; ++i) {
    lumetra::AttributeMap attributes = Track(L"A", L"B" + std::to_wstring(i), L"T");
    attributes[L"ALBUMART"] = Wide(cover);
    mgr_->CopyToDevice(device, Wide(source), L"device:/Music/A/B" + std::to_wstring(i), attributes, false);
  }
  // Nothing waits for the copies first, so some may still be queued. DestroyDeviceMgr returns
  // after the worker has run them, which is why the player can be read straight away. The recorder
  // has to go before that and so sees no reliable count of end events.
  recorder_.reset();
  lumetra::factory::DestroyDeviceMgr(mgr_);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::map<std::wstring, LumetraSimPlayerItem> album;
    // Album B0 by artist A gives B0A.alb, and so on, so each copy has an album object and a cover
    // of its own.
    for (const auto& item : LumetraSimPlayerItems(player_, L"Albums/B" + std::to_wstring(i) + L"A.alb"))
      album[item.name] = item;
    ASSERT_GE(album[L"WMDM/AlbumCoverData"].bytes.size(), 2u);
    EXPECT_EQ("\xFF\xD8", album[L"WMDM/AlbumCoverData"].bytes.substr(0, 2));
    EXPECT_EQ(L"4", album[L"WMDM/AlbumCoverWidth"].text);
    EXPECT_EQ(L"3", album[L"WMDM/AlbumCoverHeight"].text);
  }
}

// After the device went away, the handle answers as unplugged: nothing waits, every event with
// a completion still comes.
TEST_F(DeviceMgrTest, UnpluggedHandleAnswers) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  LumetraSimPlayerUnplug(player_);
  ASSERT_TRUE(recorder_->WaitFor(L"Removal"));
  EXPECT_FALSE(mgr_->IsBusy(device));  // fails with a dead interface: the handle is unplugged now
  EXPECT_FALSE(mgr_->Exist(device, L"device:/Music"));
  mgr_->GetSizeStatistics(device);
  mgr_->GetDeviceProperties(device);
  mgr_->SendCommand(device, {1, 512}, nullptr, 512);
  mgr_->Scan(device);
  mgr_->Delete(device, L"device:/Music/x.mp3", true);
  // The source does not exist either, but the expected result is the dead interface: the state of
  // the handle is found out before the file is looked for.
  mgr_->CopyToDevice(device, L"/nowhere.mp3", L"device:/Music", {}, false);
  // This copy was queued last, so its end event shows that every earlier call has been answered.
  ASSERT_TRUE(recorder_->WaitFor(L"TransferEnd"));
  // at() turns a missing event into a test failure, where indexing an empty vector would be
  // undefined.
  DeviceEvent sizes = recorder_->Of(L"SizeStatistics").at(0);
  EXPECT_EQ(0u, sizes.numbers[0] + sizes.numbers[1] + sizes.numbers[2]);
  EXPECT_TRUE(recorder_->Of(L"Properties").at(0).attributes.empty());
  DeviceEvent command = recorder_->Of(L"CommandResult").at(0);
  EXPECT_FALSE(command.flag);
  EXPECT_EQ(0u, command.numbers[0]);
  // A scan of a dead handle still comes as a pair of begin and end, so a listener that opened
  // something at the begin can close it.
  EXPECT_EQ(1u, recorder_->Count(L"ScanBegin"));
  EXPECT_EQ(1u, recorder_->Count(L"ScanEnd"));
  EXPECT_EQ(0u, recorder_->Count(L"ScanProgress"));
  EXPECT_EQ(WMDM_E_INTERFACEDEAD, recorder_->Of(L"Delete").at(0).result);
  EXPECT_EQ(WMDM_E_INTERFACEDEAD, recorder_->Of(L"TransferEnd").at(0).result);
  EXPECT_EQ(1, app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"CDeviceMgr::InternalScan() called with unplugged device"));
  EXPECT_EQ(L"Removal", recorder_->Of(L"Removal").at(0).kind);
  mgr_->Disconnect(device);
  // Disconnecting the same handle again is allowed and raises no second event.
  mgr_->Disconnect(device);
  EXPECT_EQ(1u, recorder_->Count(L"Disconnect"));
}

// A waiting call made while a copy is held returns only after the copy has ended.
TEST_F(DeviceMgrTest, SynchronousCallDuringAHeldCopyReturnsAfterIt) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  std::string source = WriteTrack("held.mp3", 50000);
  LumetraSimPlayerHoldTransfers(player_, true);
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music", {}, false);
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player_, 120000));
  // No count in this test can reach 99, so that value left in place would show that the thread
  // never stored its own.
  std::atomic<size_t> endsAtReturn{99};
  std::thread caller([&] {
    mgr_->Exist(device, L"device:/Music/held.mp3");
    endsAtReturn = recorder_->Count(L"TransferEnd");
  });
  // Exist may be called before or after this release. In both cases the copy is ahead of it in the
  // worker's queue, so one end event has to be there when it returns.
  LumetraSimPlayerHoldTransfers(player_, false);
  caller.join();
  EXPECT_EQ(1u, endsAtReturn.load());
}

// A pumping wait serves the calling thread's window messages: the message that lets the held copy
// go reaches this thread while it waits in GetNumDevices.
TEST_F(DeviceMgrTest, PumpingWaitServesTheCallersMessages) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  // A window procedure is a plain function pointer, so the lambda cannot capture anything and
  // reaches the player through this static.
  static int player = 0;
  player = player_;
  WNDCLASSW windowClass = {};
  windowClass.lpszClassName = L"DeviceMgrTestWindow";
  windowClass.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_APP + 1) {
      LumetraSimPlayerHoldTransfers(player, false);
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  };
  RegisterClassW(&windowClass);
  // A message-only window belongs to the thread that creates it, and its posted messages are
  // dispatched by that thread alone. The handler can therefore run only while this thread pumps
  // messages.
  HWND window = CreateWindowExW(0, L"DeviceMgrTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  std::string source = WriteTrack("held.mp3", 50000);
  LumetraSimPlayerHoldTransfers(player_, true);
  mgr_->CopyToDevice(device, Wide(source), L"device:/Music", {}, false);
  ASSERT_TRUE(LumetraSimPlayerWaitHeld(player_, 120000));
  // The message may be posted before or during the wait; it stays in this thread's queue until it
  // is dispatched. GetNumDevices waits behind the held copy, its pump runs the handler, the
  // handler releases the copy, and the worker can then get to the count.
  std::thread poster([&] { PostMessageW(window, WM_APP + 1, 0, 0); });
  EXPECT_EQ(1, mgr_->GetNumDevices());  // would never return without the message
  poster.join();
  EXPECT_EQ(1u, recorder_->Count(L"TransferEnd"));
  DestroyWindow(window);
}

// With the setting on, the calls answer at once with zero, false or an empty result, and Connect
// raises no event, not even a failed one. The setting has to be in the registry before Start
// creates the manager. The null handles passed here are never looked at.
TEST_F(DeviceMgrTest, DisabledManagerDoesNothing) {
  DWORD one = 1;
  SetMachineValue(L"DisableDeviceManager", REG_DWORD, &one, sizeof(one));
  Start();
  EXPECT_EQ(0, mgr_->GetNumDevices());
  EXPECT_EQ(0, mgr_->GetDeviceMgrVersion());
  mgr_->Connect(L"", L"", L"", L"");
  EXPECT_FALSE(mgr_->IsBusy(nullptr));
  EXPECT_TRUE(mgr_->ReservedB(nullptr, L"x").empty());
  EXPECT_TRUE(mgr_->ReservedD(nullptr, L"x").empty());
  EXPECT_TRUE(recorder_->Events().empty());
  recorder_.reset();
  lumetra::factory::DestroyDeviceMgr(mgr_);
  EXPECT_EQ(nullptr, mgr_);
}

// A set-up that fails leaves a manager that answers as disabled; no call waits for ever.
TEST_F(DeviceMgrTest, FailedSetUpAnswersAsDisabled) {
  // Disabled before Start, because the manager's set-up needs this class as soon as its worker
  // runs.
  LumetraComDisableClass(CLSID_MediaDevMgr, TRUE);
  Start();
  EXPECT_EQ(0, mgr_->GetDeviceMgrVersion());  // queued behind the set-up: runs after it failed
  EXPECT_EQ(0, mgr_->GetNumDevices());
  mgr_->Connect(L"", L"", L"", L"");
  EXPECT_FALSE(mgr_->Exist(nullptr, L"device:/"));
  // The calls above have returned, so the set-up is over and enabling the class cannot change its
  // outcome. The switch is not tied to this manager and would otherwise stay on for later tests.
  LumetraComDisableClass(CLSID_MediaDevMgr, FALSE);
  EXPECT_EQ(0u, recorder_->Count(L"ConnectFailed") + recorder_->Count(L"Connect"));
  recorder_.reset();
  lumetra::factory::DestroyDeviceMgr(mgr_);
}

// A handler that throws ends neither the command nor the worker.
TEST_F(DeviceMgrTest, ThrowingHandlerLeavesTheWorkerRunning) {
  lumetra::CMtpDevice* device = ConnectPlayer();
  ASSERT_NE(nullptr, device);
  auto cookie = mgr_->OnScanBegin.Hook([](lumetra::CMtpDevice*) { throw std::runtime_error("handler fault"); });
  mgr_->Scan(device);
  // The exception is thrown on the worker while it scans. Both calls need the worker to answer, so
  // their results show that it went on to the next commands.
  EXPECT_EQ(1, mgr_->GetNumDevices());
  EXPECT_FALSE(mgr_->IsBusy(device));
  mgr_->OnScanBegin.Unhook(cookie);
}

// Indexes start at 0 and count only the devices that meet the other criteria. Vendor 7d5e and
// maker lumetra fit the fixture's player and the third one, so index 1 is the second match and
// index 2 lies past the end. If every plugged device counted, index 2 would have found a player.
TEST_F(DeviceMgrTest, ConnectByIndexCountsMatchingDevicesOnly) {
  LumetraSimPlayerConfig other;
  other.folder = Wide(sandbox_.Path("other"));
  other.manufacturer = L"Someone Else";
  other.canonicalName = L"\\\\?\\usb#vid_1234&pid_0001#X#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  int second = LumetraSimPlayerCreate(other);
  LumetraSimPlayerPlug(second);
  LumetraSimPlayerConfig third;
  third.folder = Wide(sandbox_.Path("third"));
  third.canonicalName = L"\\\\?\\usb#vid_7d5e&pid_0101#THIRD#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  int thirdId = LumetraSimPlayerCreate(third);
  LumetraSimPlayerPlug(thirdId);
  Start();
  mgr_->ConnectByIndex(1, L"", L"7d5e", L"", L"lumetra");
  mgr_->ConnectByIndex(2, L"", L"7d5e", L"", L"lumetra");
  mgr_->Connect(third.canonicalName, L"", L"", L"LUMETRA");
  mgr_->Connect(L"", L"", L"", L"nobody");
  // This is the answer to the last of the four requests, so the other three have been answered by
  // now.
  ASSERT_TRUE(recorder_->WaitFor(L"ConnectFailed"));
  // A request by index is answered with Connect2 or ConnectFailed2 and carries the index as text.
  // A request by criteria carries the canonical name that was asked for, which is empty when none
  // was given.
  EXPECT_EQ(L"1", recorder_->Of(L"Connect2").at(0).text);
  EXPECT_EQ(L"2", recorder_->Of(L"ConnectFailed2").at(0).text);
  EXPECT_EQ(third.canonicalName, recorder_->Of(L"Connect").at(0).text);
  EXPECT_EQ(L"", recorder_->Of(L"ConnectFailed").at(0).text);
  // TearDown knows only player_, so the two extra players are removed here.
  LumetraSimPlayerRemove(second);
  LumetraSimPlayerRemove(thirdId);
}

// A connect reads each device's identity the same way on both of its roads: by the requested
// name (the fast path logs the name's reading in full and gives up on a read that fails) and in
// the enumeration (a value that cannot be read is empty).
TEST_F(DeviceMgrTest, ConnectReadsTheDeviceIdentityTheSameWayOnBothRoads) {
  LumetraSimPlayerConfig defaults;
  const std::wstring name = defaults.canonicalName;
  const std::wstring lower = lumetra::str::ToLower(name);
  const std::wstring p = L"CDeviceMgr::InternalConnect(): ";
  const std::vector<std::wstring> enumerated = {p + L"Getting canonical name.", p + L"Vendor ID: 7d5e",
                                                p + L"Product ID: 0101",        p + L"Manufacturer: lumetra",
                                                p + L"Device Match.",           p + L"Device Match Found: 1"};
  std::vector<std::wstring> byName = {p + L"Getting canonical name: " + name,
                                      p + L"Before call to spDevice2->GetCanonicalName().",
                                      p + L"After call to spDevice2->GetCanonicalName().",
                                      L"hr = 0, canon name = " + name, p + L"Canonical name: " + lower};
  // The fast path has lines of its own for reading the name. From the vendor on, its lines are
  // those of the enumeration, so the first enumerated line is left out.
  byName.insert(byName.end(), enumerated.begin() + 1, enumerated.end());
  // The log prints a result as a signed decimal, so E_NOINTERFACE appears as -2147467262.
  const std::wstring noInterface = std::to_wstring(static_cast<HRESULT>(E_NOINTERFACE));
  // In the last row the fast path fails and the enumeration is tried next. Vendor and product come
  // out empty together with the name, while the maker can still be read. The requested name then
  // matches nothing, so the search ends with 0 devices found.
  const struct {
    const char* label;
    bool hasDevice3;  // without it the canonical name cannot be read
    std::wstring canonicalName, vendor;
    std::vector<std::wstring> lines;
    bool connects;
  } rows[] = {
      {"by name", true, name, L"", byName, true},
      {"by vendor", true, L"", L"7D5E", enumerated, true},
      {"unreadable name",
       false,
       name,
       L"",
       {p + L"Getting canonical name: " + name, p + L"Before call to spDevice2->GetCanonicalName().",
        p + L"After call to spDevice2->GetCanonicalName().", L"hr = " + noInterface + L", canon name = ",
        L"CDeviceMgr::InternalConnect by canonical name failed: " + name, p + L"Getting canonical name.",
        p + L"Vendor ID: ", p + L"Product ID: ", p + L"Manufacturer: lumetra", p + L"Device Match.",
        p + L"Device Match Found: 0"},
       false},
  };
  // hasDevice3 is fixed when a player is created, so each row makes its own in place of the
  // fixture's.
  LumetraSimPlayerRemove(player_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    config.hasDevice3 = row.hasDevice3;
    player_ = LumetraSimPlayerCreate(config);
    LumetraSimPlayerPlug(player_);
    // Cleared before Start, so the comparison sees only lines of this row's manager.
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    Start();
    mgr_->Connect(row.canonicalName, row.vendor, L"", L"");
    ASSERT_TRUE(recorder_->WaitFor(row.connects ? L"Connect" : L"ConnectFailed"));
    // Collects the lines about reading and matching the identity and drops the rest. The function
    // prefix is cut off only to compare the start of a line; the line is stored whole, so the
    // expected lists check the prefix too.
    std::vector<std::wstring> identity;
    for (std::wstring line : app_.DiagLines()) {
      while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
      const std::wstring rest = line.rfind(p, 0) == 0 ? line.substr(p.size()) : line;
      for (const wchar_t* start : {L"Getting canonical name", L"Before call", L"After call", L"hr = ",
                                   L"Canonical name: ", L"Vendor ID: ", L"Product ID: ", L"Manufacturer: ",
                                   L"Device Match", L"CDeviceMgr::InternalConnect by canonical name failed"}) {
        if (rest.rfind(start, 0) == 0) {
          identity.push_back(line);
          break;
        }
      }
    }
    EXPECT_EQ(identity, row.lines);
    recorder_.reset();
    lumetra::factory::DestroyDeviceMgr(mgr_);
    LumetraSimPlayerRemove(player_);
  }
  LumetraSimPlayerConfig again;  // the fixture's player, which TearDown removes
  again.folder = Wide(sandbox_.Path("player"));
  player_ = LumetraSimPlayerCreate(again);
}

// 0x80000 is the lowest revision with which a connect goes through. One below it, 0x7FFFF, the
// version is still reported but the connect brings no Connect event.
TEST_F(DeviceMgrTest, RevisionGate) {
  struct Row {
    DWORD revision;
    bool connects;
  } rows[] = {{0x7FFFF, false}, {0x80000, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.revision);
    LumetraDeviceSetRevision(row.revision);
    Start();
    mgr_->Connect(L"", L"", L"", L"");
    // This call waits behind the connect, so the count on the next line is final.
    EXPECT_EQ(static_cast<int>(row.revision), mgr_->GetDeviceMgrVersion());
    EXPECT_EQ(row.connects ? 1u : 0u, recorder_->Count(L"Connect"));
    recorder_.reset();
    lumetra::factory::DestroyDeviceMgr(mgr_);
  }
  // The revision outlives the managers made here, so it is left at a value above the gate for the
  // tests that follow.
  LumetraDeviceSetRevision(0x000A0000);
}

TEST_F(DeviceMgrTest, ArrivalAndRemovalComeThroughTheWorker) {
  Start();
  EXPECT_EQ(1, mgr_->GetNumDevices());  // the set-up has run: the handler is registered
  LumetraSimPlayerUnplug(player_);
  LumetraSimPlayerPlug(player_);
  // The arrival is the second of the two events, so waiting for it covers the removal as well.
  ASSERT_TRUE(recorder_->WaitFor(L"Arrival"));
  std::vector<DeviceEvent> events = recorder_->Events();
  // Exactly two: the player that was plugged before the manager started is not announced as an
  // arrival.
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(L"Removal", events[0].kind);
  EXPECT_EQ(L"Arrival", events[1].kind);
  EXPECT_EQ(0u, events[1].text.find(L"\\\\?\\usb#vid_7d5e&pid_0101#"));
}

// The machine setting names a folder the program sees as a plugged player.
TEST_F(DeviceMgrTest, SettingFolderIsAPluggedPlayer) {
  // With the fixture's player gone, the folder named by the setting is the only device, so a
  // connect without criteria must find that one.
  LumetraSimPlayerRemove(player_);
  fs::create_directories(sandbox_.Path("setting/Music"));
  lumetra::testing::WriteFile(sandbox_.Path("setting/Music/song.mp3"), "abc");
  std::wstring folder = Wide(sandbox_.Path("setting"));
  SetMachineValue(L"PortablePlayerFolder", REG_SZ, folder.c_str(),
                  static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  Start();
  mgr_->Connect(L"", L"", L"", L"");
  ASSERT_TRUE(recorder_->WaitFor(L"Connect"));
  lumetra::CMtpDevice* device = recorder_->Connected();
  EXPECT_TRUE(mgr_->Exist(device, L"device:/Music/song.mp3"));
  // Only objects below the root are found: the root itself and an empty path both answer no.
  EXPECT_FALSE(mgr_->Exist(device, L"device:/"));
  EXPECT_FALSE(mgr_->Exist(device, L""));
  EXPECT_FALSE(mgr_->Exist(device, L"device:/Music/missing.mp3"));
  mgr_->Disconnect(device);
  SetMachineValue(L"PortablePlayerFolder", REG_SZ, L"", sizeof(wchar_t));
  recorder_.reset();
  lumetra::factory::DestroyDeviceMgr(mgr_);
  Start();  // the next listing forgets the setting's player
  EXPECT_EQ(0, mgr_->GetNumDevices());
}

// Checks the matching rule by itself, without player or worker. The first four arguments are the
// criteria, the last four the device's own values in lower case. An empty criterion fits every
// device, and all given ones have to hold: the right product does not make up for another maker.
// Vendor and maker may be given in part, as with "7d5" and "umet", while a canonical name has to
// be complete.
TEST(DeviceMatchTest, Criteria) {
  const std::wstring name = L"\\\\?\\usb#vid_7d5e&pid_0101#sim#{x}";
  struct Row {
    const char* label;
    std::wstring canonical, vendor, product, maker;
    bool match;
  } rows[] = {
      {"all empty", L"", L"", L"", L"", true},
      {"vendor in upper case", L"", L"7D5E", L"", L"", true},
      {"vendor prefix", L"", L"7d5", L"", L"", true},
      {"other vendor", L"", L"1234", L"", L"", false},
      {"manufacturer part", L"", L"", L"", L"umet", true},
      {"canonical whole", name, L"", L"", L"", true},
      {"canonical part", L"\\\\?\\usb#vid_7d5e", L"", L"", L"", false},
      {"product and other maker", L"", L"", L"0101", L"acme", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.match, lumetra::CDeviceMgr::DeviceMatch(row.canonical, row.vendor, row.product, row.maker, name,
                                                          L"7d5e", L"0101", L"lumetra"));
  }
}

// The object lives on the stack and did not come from the factory, so DestroyDeviceMgr may clear
// the pointer but must not delete what it points to.
TEST(DeviceMgrFactoryTest, DestroyClearsAForeignPointer) {
  struct Foreign : lumetra::CNullDeviceMgr {
  } foreign;
  lumetra::IDeviceMgr* pointer = &foreign;
  lumetra::factory::DestroyDeviceMgr(pointer);
  EXPECT_EQ(nullptr, pointer);
}

}  // namespace
