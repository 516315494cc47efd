// The device and storage classes on their own: property texts, the vendor operation's block and
// identity reply, text buffers that grow, the metadata mapping both ways, transfer percentages
// and the progress dialects, over a simulated player.
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/mswmdm.h>

#include "portable/mtpdevice.h"
#include "portable/mtpmedia.h"
#include "portable/mtpnotificationhandler.h"
#include "shared/IDeviceMgr.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace mtp_test {

namespace {

std::wstring Wide(const std::string& text) { return lumetra::str::ConvertA2W(text, CP_UTF8); }

// Streams the value through the production formatter into a wide stream, so the table compares
// exactly the characters that a log or property text would get.
std::wstring Text(const PROPVARIANT& value) {
  std::wostringstream out;
  lumetra::PropVariantToString(out, value);
  return out.str();
}

TEST(PropVariantToStringTest, EveryType) {
  // The PROPVARIANT rows hold bare pointers to these objects and nothing clears the variants, so
  // the storage has to outlast the table. Being static also lets the lambdas without a capture
  // list name them.
  static CLSID clsid = CLSID_MediaDevMgr;
  static wchar_t wide[] = L"wide";
  static char narrow[] = "narrow";
  PROPVARIANT elements[2];
  PropVariantInit(&elements[0]);
  PropVariantInit(&elements[1]);
  elements[0].vt = VT_UI4;
  elements[0].ulVal = 7;
  elements[1].vt = VT_UI4;
  elements[1].ulVal = 12297;
  struct Row {
    const char* label;
    PROPVARIANT value;
    std::wstring text;
  };
  // Sets the type tag first and then lets the callback fill the matching union member, so a row
  // whose type has no payload passes an empty callback. The variant is returned by plain copy,
  // which shares its pointers and frees nothing.
  auto make = [](VARTYPE vt, auto set) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  // Some texts are less obvious than their types. E_FAIL prints as a signed number, VT_I1 prints
  // as a character, and a double keeps the stream's six significant digits. Only -1, the
  // platform's VARIANT_TRUE, counts as true, so a boolVal of 1 prints 0. Types without a text
  // print their number: VT_ARRAY on its own is 0x2000, hence 8192.
  const Row rows[] = {
      {"empty", make(VT_EMPTY, [](PROPVARIANT&) {}), L"VT_EMPTY"},
      {"null", make(VT_NULL, [](PROPVARIANT&) {}), L"VT_NULL"},
      {"i2", make(VT_I2, [](PROPVARIANT& v) { v.iVal = -5; }), L"-5"},
      {"i4", make(VT_I4, [](PROPVARIANT& v) { v.lVal = -70000; }), L"-70000"},
      {"error", make(VT_ERROR, [](PROPVARIANT& v) { v.scode = E_FAIL; }), L"-2147467259"},
      {"ui1", make(VT_UI1, [](PROPVARIANT& v) { v.bVal = 200; }), L"200"},
      {"ui2", make(VT_UI2, [](PROPVARIANT& v) { v.uiVal = 65535; }), L"65535"},
      {"ui4", make(VT_UI4, [](PROPVARIANT& v) { v.ulVal = 4000000000u; }), L"4000000000"},
      {"i1", make(VT_I1, [](PROPVARIANT& v) { v.cVal = 'A'; }), L"A"},
      {"r8", make(VT_R8, [](PROPVARIANT& v) { v.dblVal = 3.14159265; }), L"3.14159"},
      {"bool true", make(VT_BOOL, [](PROPVARIANT& v) { v.boolVal = -1; }), L"1"},
      {"bool other", make(VT_BOOL, [](PROPVARIANT& v) { v.boolVal = 1; }), L"0"},
      {"lpwstr", make(VT_LPWSTR, [](PROPVARIANT& v) { v.pwszVal = wide; }), L"wide"},
      {"lpstr", make(VT_LPSTR, [](PROPVARIANT& v) { v.pszVal = narrow; }), L"narrow"},
      {"clsid", make(VT_CLSID, [](PROPVARIANT& v) { v.puuid = &clsid; }), L"{25BAAD81-3560-11D3-8471-00C04F79DBC0}"},
      {"array",
       make(VT_ARRAY | VT_UI4,
            [&](PROPVARIANT& v) {
              // The array is a count followed by a pointer to the elements. Each element is a
              // variant of its own, and their texts are joined with a comma and a blank, which
              // gives 7, 12297.
              v.parray = {2, elements};
            }),
       L"7, 12297"},
      {"array of empty", make(VT_ARRAY | VT_EMPTY, [](PROPVARIANT&) {}), L"Unhandled V_VT -- 8192"},
      {"other", make(VT_DATE, [](PROPVARIANT&) {}), L"Unhandled V_VT -- 7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.text, Text(row.value));
  }
}

// Fixture for one simulated player. A test changes config_ first and then calls Open, because the
// player is created from the configuration as it stands at that moment. The pointers manager_ and
// wmdm_ each own one COM reference, which TearDown gives back.
class MtpTest : public lumetra::testing::SandboxTest {
protected:
  // COM has to be initialised before Open can create the device manager. Only the folder is set
  // here, so other config_ fields keep their values when a test calls SetUp a second time.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    config_.folder = Wide(sandbox_.Path("player"));
  }
  // Takes things down in the reverse order of Open: the wrapper that uses the device, the device
  // and manager references, the player, and COM last. The pointers are set to null because a test
  // may call this itself before the framework does, and a second pass must not release them twice.
  void TearDown() override {
    device_.reset();
    if (wmdm_) wmdm_->Release();
    if (manager_) manager_->Release();
    wmdm_ = nullptr;
    manager_ = nullptr;
    LumetraSimPlayerRemove(player_);
    CoUninitialize();
  }
  // The player is plugged in before the manager is created and asked, so that the enumeration
  // finds it. Tests that need a special player must have finished with config_ by now.
  void Open() {
    player_ = LumetraSimPlayerCreate(config_);
    LumetraSimPlayerPlug(player_);
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MediaDevMgr, nullptr, CLSCTX_ALL, IID_IWMDeviceManager3,
                                     reinterpret_cast<void**>(&manager_)));
    IWMDMEnumDevice* devices = nullptr;
    ASSERT_EQ(S_OK, manager_->EnumDevices2(&devices));
    ULONG fetched = 0;
    // Asks for a single device, the one player this fixture plugs in. The result code is not
    // looked at; the check for a null wmdm_ below covers an empty enumeration.
    devices->Next(1, &wmdm_, &fetched);
    devices->Release();
    ASSERT_NE(nullptr, wmdm_);
    device_ = std::make_unique<lumetra::CMtpDevice>(&app_, wmdm_);
  }
  LumetraSimPlayerConfig config_;
  lumetra::testing::RecordingApp app_;
  int player_ = 0;
  IWMDeviceManager3* manager_ = nullptr;
  IWMDMDevice* wmdm_ = nullptr;
  std::unique_ptr<lumetra::CMtpDevice> device_;
};

TEST_F(MtpTest, VendorCommandBlockAndReplySize) {
  config_.identityReply = std::string(16, 'x');
  Open();
  // Empties the record of command blocks, so that anything sent while opening is not counted in
  // the first row, which expects exactly one block.
  LumetraSimPlayerTakeCommandBlocks(player_);
  // The reply is 16 bytes long, so a capacity of 16 is just enough and 15 is one too few. The
  // short case must end in an exception that carries E_OUTOFMEMORY, not in a truncated reply.
  struct Row {
    const char* label;
    std::vector<unsigned int> parameters;
    uint32_t capacity;
    bool fails;
  } rows[] = {
      {"identity, reply fits exactly", {1, 512}, 16, false},
      {"identity, one byte short", {1, 512}, 15, true},
      {"no parameters", {}, 16, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<char> buffer(row.capacity + 1, 0);
    // The length works both ways: it goes in as the capacity of the buffer and comes back as the
    // size of the reply. The buffer has one byte more than the call is told about.
    uint32_t length = row.capacity;
    bool failed = false;
    try {
      device_->SendCommand(length, row.parameters, buffer.data());
    } catch (const lumetra::err::CException& e) {
      failed = true;
      EXPECT_EQ(E_OUTOFMEMORY, e.GetErrorCodeHresult());
    }
    EXPECT_EQ(row.fails, failed);
    // Read after failed rows as well, because a reply that does not fit is noticed only once the
    // command has gone to the player. Taking the blocks also clears them for the next row.
    std::vector<std::string> blocks = LumetraSimPlayerTakeCommandBlocks(player_);
    ASSERT_EQ(1u, blocks.size());
    // The expected block is 34 bytes, zero where nothing is set. Byte 2 holds the number of
    // parameters, and the parameters follow from byte 6, four bytes each with the low byte first.
    // For {1, 512} bytes 6 to 9 are 1, 0, 0, 0 and bytes 10 to 13 are 0, 2, 0, 0.
    std::string expected(34, '\0');
    expected[0] = '\x01';
    expected[1] = '\x97';
    expected[2] = static_cast<char>(row.parameters.size());
    for (size_t i = 0; i < row.parameters.size(); ++i) std::memcpy(&expected[6 + 4 * i], &row.parameters[i], 4);
    expected[26] = 1;  // next phase: no data
    EXPECT_EQ(expected, blocks[0]);
    if (!row.fails && !row.parameters.empty()) {
      EXPECT_EQ(16u, length);
    }
  }
  // Five parameters fill bytes 6 to 25, right up to the phase field at byte 26, so a sixth has no
  // room. Such a call returns without sending anything and leaves the length as it was.
  uint32_t length = 4;
  device_->SendCommand(length, {1, 2, 3, 4, 5, 6}, nullptr);
  EXPECT_EQ(4u, length);
  EXPECT_TRUE(LumetraSimPlayerTakeCommandBlocks(player_).empty());
  device_->SwitchToICS();
  EXPECT_TRUE(LumetraSimPlayerNetworkMode(player_));
}

// The id is the text behind the colon, ended by a NUL, trimmed of blanks and cut to nine
// characters. From X:123456789012 that leaves 123456789. A reply without a colon gives an empty
// id.
TEST_F(MtpTest, PortableIdFromTheIdentityReply) {
  struct Row {
    const char* label;
    std::string reply;
    std::wstring id;
  } rows[] = {
      {"long id is cut", "X:123456789012", L"123456789"},
      {"no colon", "nocolon", L""},
      {"blanks trimmed", " a : b ", L"b"},
      {"text after NUL ignored", std::string("P:ab\0cd", 7), L"ab"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    config_.identityReply = row.reply;
    Open();
    EXPECT_EQ(row.id, device_->PortableId());
    // Every row needs a player created with its own reply, so the fixture is taken down and set up
    // by hand. Ending on SetUp leaves COM initialised for the framework's own TearDown after the
    // last row.
    TearDown();
    SetUp();
  }
}

TEST_F(MtpTest, FailedIdentityIsAskedAgain) {
  Open();
  // The first wrapper goes away before the failure is scripted, so the failing call is met by the
  // new one. The script holds a single E_FAIL, so asking again succeeds and the id is still found.
  device_.reset();
  LumetraSimPlayerScript(player_, L"IWMDMDevice3::DeviceIoControl", {E_FAIL});
  device_ = std::make_unique<lumetra::CMtpDevice>(&app_, wmdm_);
  EXPECT_EQ(L"SIM000001", device_->PortableId());
}

TEST_F(MtpTest, NamesGrowVersionAskedAgainAndTheProperties) {
  config_.name = std::wstring(300, L'n');
  config_.hasDevice3 = true;
  Open();
  EXPECT_EQ(config_.name, device_->Name());
  // Two scripted refusals make the first two calls return 0, and the third reaches the real
  // version. This holds only while a failed query is not remembered as the answer.
  LumetraSimPlayerScript(player_, L"IWMDMDevice::GetVersion", {WMDM_E_NOTSUPPORTED, WMDM_E_NOTSUPPORTED});
  EXPECT_EQ(0u, device_->Version());
  EXPECT_EQ(0u, device_->Version());
  EXPECT_EQ(0x00010002u, device_->Version());
  // Numeric properties come out as eight hexadecimal digits, so a battery text of 00000050 means
  // 80 percent. The supported formats are an array and print as decimal numbers instead, and in
  // the list of property names a blank follows each name, the last one included.
  std::map<std::wstring, std::wstring> properties;
  device_->GetProperties(properties);
  EXPECT_EQ(L"SIM000001", properties[L"PortableId"]);
  EXPECT_EQ(L"true", properties[L"OnBatteryPower"]);
  EXPECT_EQ(L"00000050", properties[L"BatteryRemaining"]);
  EXPECT_EQ(L"SIM0001", properties[L"SerialNumber"]);
  EXPECT_EQ(L"00007d5e", properties[L"VendorID"]);
  EXPECT_EQ(L"00010203", properties[L"DeviceFirmwareVersion"]);
  EXPECT_EQ(L"My Player", properties[L"WMDM/DeviceFriendlyName"]);
  EXPECT_EQ(L"12297, 47363, 47619, 47621", properties[L"WMDM/FormatsSupported"]);
  EXPECT_EQ(L"WMDM/DeviceFriendlyName WMDM/DeviceModelName WMDM/DeviceFirmwareVersion WMDM/FormatsSupported ",
            properties[L"SupportedDeviceProperties"]);
}

// The vendor operation goes through IWMDMDevice3, so without that interface there is no portable
// id. GetProperties still has to complete: the firmware version reads as zero, and the unknown
// battery percentage as ffffffff.
TEST_F(MtpTest, WithoutDevice3PropertiesAreEmpty) {
  config_.hasDevice3 = false;
  config_.powerSource = 0x1;  // percentage unknown
  Open();
  EXPECT_EQ(L"", device_->PortableId());
  std::map<std::wstring, std::wstring> properties;
  device_->GetProperties(properties);
  EXPECT_EQ(L"00000000", properties[L"DeviceFirmwareVersion"]);
  EXPECT_EQ(L"", properties[L"FriendlyName"]);
  EXPECT_EQ(L"ffffffff", properties[L"BatteryRemaining"]);
  EXPECT_EQ(L"", device_->GetPropertyText(L"WMDM/DeviceFriendlyName"));
}

// A device that reports busy and ready together is judged by its storage: a ready storage makes it
// not busy, a busy one makes it busy. Busy alone, with a storage status of 0, counts as busy.
TEST_F(MtpTest, BusyTable) {
  Open();
  struct Row {
    DWORD device, storage;
    bool busy;
  } rows[] = {{WMDM_STATUS_BUSY, 0, true},
              {WMDM_STATUS_BUSY | WMDM_STATUS_READY, WMDM_STATUS_READY, false},
              {WMDM_STATUS_BUSY | WMDM_STATUS_READY, WMDM_STATUS_BUSY, true},
              {WMDM_STATUS_READY, WMDM_STATUS_READY, false}};
  for (const Row& row : rows) {
    LumetraSimPlayerSetStatus(player_, row.device, row.storage);
    EXPECT_EQ(row.busy, device_->IsBusy()) << row.device << " " << row.storage;
  }
}

// An unreadable free size gives the total and zeros; bad space that cannot be read is 0.
TEST_F(MtpTest, TotalsAbsorbBadSpace) {
  Open();
  LumetraSimPlayerScript(player_, L"IWMDMStorageGlobals::GetTotalBad", {E_FAIL});
  EXPECT_EQ(0u, device_->GetTotalBad());
  EXPECT_EQ(8ull << 30, device_->GetTotalSize());
}

TEST_F(MtpTest, PathsAndFolders) {
  Open();
  // The folder A has to exist before the table runs. It is the short name that must not be taken
  // for Albums, and it is why A/B/C needs two inserts and not three.
  LumetraSimPlayerPut(player_, L"A", true, {}, {}, {});
  LumetraSimPlayerTakeCalls(player_);
  // Taking the calls empties the record, so each use counts only the inserts since the last one.
  // It must therefore run exactly once per row, after GetMedia.
  auto inserts = [&] {
    int n = 0;
    for (const LumetraSimPlayerCall& call : LumetraSimPlayerTakeCalls(player_))
      n += call.call == L"IWMDMStorageControl::Insert";
    return n;
  };
  // The rows build on each other and must stay in this order. Albums is created by one row and
  // found by the next with a trailing slash, and A/B/C is created with two inserts and then found
  // with none.
  struct Row {
    const char* label;
    std::wstring path;
    bool create;
    int inserts;
    std::wstring full;
  } rows[] = {
      {"root", L"device:/", false, 0, L"device:/"},
      {"device: alone", L"device:", false, 0, L"device:/"},
      {"empty: no device path", L"", true, 0, L""},
      {"rooted PC path", L"/Albums", true, 0, L""},
      {"albums beside a short name", L"device:/Albums", true, 1, L"device:/Albums"},
      {"trailing slash", L"device:/Albums/", false, 0, L"device:/Albums"},
      {"three levels under one that exists", L"device:/A/B/C", true, 2, L"device:/A/B/C"},
      {"again", L"device:/A/B/C", true, 0, L"device:/A/B/C"},
      {"missing", L"device:/A/X", false, 0, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::CMtpMedia media = device_->GetMedia(row.path, row.create);
    EXPECT_EQ(row.inserts, inserts());
    // FullPath is skipped only when no object was expected and none was found. In any other case
    // it is called, so a wrongly found or wrongly missing object shows up as a difference in
    // paths.
    EXPECT_EQ(row.full, media.Name().empty() && row.full.empty() ? L"" : media.FullPath());
  }
  lumetra::CMtpMedia a = device_->GetMedia(L"device:/A", false);
  // The doubled slash must not produce a level without a name: D and E are the two inserts, and
  // the path with single slashes finds E afterwards.
  a.CreateFolder(L"D//E");
  EXPECT_EQ(2, inserts());
  EXPECT_FALSE(device_->GetMedia(L"device:/A/D/E", false).Name().empty());
  EXPECT_TRUE(device_->GetMedia(L"device:/A", false).GetAttributes().count(L"FORMAT_NAME"));
}

TEST(MetaDataTest, ToTheDevice) {
  struct Item {
    WMDM_TAG_DATATYPE type;
    std::string value;
  };
  // Keeps what is added to it, by name, so the test can read the result back. Release only counts
  // and never deletes, which lets the object live on the stack and lets the test read refs
  // afterwards.
  struct Recorder : IWMDMMetaData {
    std::map<std::wstring, Item> items;
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT AddItem(WMDM_TAG_DATATYPE type, LPCWSTR name, BYTE* value, UINT length) override {
      // Copies the bytes at once, by the given length and not up to a NUL, so embedded zeros
      // survive and nothing depends on the caller's buffer after the call.
      items[name] = {type, std::string(reinterpret_cast<char*>(value), length)};
      return S_OK;
    }
    HRESULT QueryByName(LPCWSTR, WMDM_TAG_DATATYPE*, BYTE**, UINT*) override { return E_NOTIMPL; }
    HRESULT QueryByIndex(UINT, WCHAR**, WMDM_TAG_DATATYPE*, BYTE**, UINT*) override { return E_NOTIMPL; }
    HRESULT GetItemCount(UINT*) override { return E_NOTIMPL; }
  };
  auto dword = [](DWORD v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  auto qword = [](uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); };
  // Duration and comment are not sent to the device at all. A track text that is no number is sent
  // as 0, and an empty title is left out while its neighbour still goes. The size of 5368709120 is
  // 5 times 2 to the 30th, too large for 32 bits, so eight bytes are expected.
  struct Row {
    const char* label;
    lumetra::AttributeMap attributes;
    std::map<std::wstring, std::string> expected;
  } rows[] = {
      {"duration and comment only", {{L"DURATION_MSECS", L"1000"}, {L"COMMENT", L"c"}}, {}},
      {"track that is no number", {{L"TRACK_NUMBER", L"x"}}, {{L"WMDM/Track", dword(0)}}},
      {"size above 4 GiB", {{L"SIZE_BYTES", L"5368709120"}}, {{L"WMDM/FileSize", qword(5368709120ull)}}},
      {"empty value skipped", {{L"TITLE", L""}, {L"BITRATE_KBPS", L"128"}}, {{L"WMDM/Bitrate", dword(128)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Recorder recorder;
    // Raises the count to 2, so the 1 checked below shows that TranslateToMetaData gives up one
    // reference. A caller that wants to keep the object must add its own reference first.
    recorder.AddRef();
    lumetra::CMtpMedia::TranslateToMetaData(row.attributes, &recorder);
    EXPECT_EQ(1u, recorder.refs);
    std::map<std::wstring, std::string> got;
    for (const auto& [name, item] : recorder.items) got[name] = item.value;
    EXPECT_EQ(row.expected, got);
  }
  Recorder title;
  title.AddRef();
  lumetra::CMtpMedia::TranslateToMetaData({{L"TITLE", L"Ab"}}, &title);
  EXPECT_EQ(WMDM_TYPE_STRING, title.items[L"WMDM/Title"].type);
  // Two letters and the closing NUL: the terminator is part of the length handed to the device.
  EXPECT_EQ(3 * sizeof(wchar_t), title.items[L"WMDM/Title"].value.size());
}

TEST_F(MtpTest, FromTheDevice) {
  Open();
  std::string dword(4, '\0');
  dword[0] = 7;
  // Title, duration and genre arrive here with types that yield no attribute, and they must be
  // absent rather than empty. The track number is above 2147483647, so it would turn negative if
  // it were read as signed.
  LumetraSimPlayerPut(player_, L"t.mp3", false, "x",
                      {{L"WMDM/Title", WMDM_TYPE_DWORD, L"", dword},
                       {L"WMDM/Duration", WMDM_TYPE_QWORD, L"99"},
                       {L"WMDM/AlbumTitle", WMDM_TYPE_STRING, L"Album"},
                       {L"WMDM/Genre", WMDM_TYPE_BINARY, L"", "zz"},
                       {L"WMDM/Track", WMDM_TYPE_DWORD, L"4000000000"}},
                      {});
  std::map<std::wstring, std::wstring> attributes = device_->GetMedia(L"device:/t.mp3", false).GetAttributes();
  EXPECT_EQ(0u, attributes.count(L"TITLE"));
  EXPECT_EQ(0u, attributes.count(L"DURATION_MSECS"));
  EXPECT_EQ(0u, attributes.count(L"GENRE_NAME"));
  EXPECT_EQ(L"Album", attributes[L"ALBUM_NAME"]);
  EXPECT_EQ(L"4000000000", attributes[L"TRACK_NUMBER"]);
}

// The per-item trace goes to the debugger output only while verbose logging is on.
TEST_F(MtpTest, MetadataTraceOnlyWhileVerbose) {
  Open();
  LumetraSimPlayerPut(player_, L"t.mp3", false, "x",
                      {{L"WMDM/AlbumTitle", WMDM_TYPE_STRING, L"Album"}, {L"WMDM/Genre", WMDM_TYPE_BINARY, L"", "zz"}},
                      {});
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    app_.SetVerboseLogging(verbose);
    // Throws away debugger output from earlier work, so the trace gathered below belongs to this
    // pass alone. The attribute itself must read the same whether or not verbose logging is on.
    LumetraDebugOutputTakeRecords();
    EXPECT_EQ(L"Album", device_->GetMedia(L"device:/t.mp3", false).GetAttributes()[L"ALBUM_NAME"]);
    std::wstring trace;
    for (const LumetraDebugOutputRecord& record : LumetraDebugOutputTakeRecords())
      if (record.text.find(L" METADATA ") != std::wstring::npos) trace += record.text;
    if (!verbose) {
      EXPECT_EQ(L"", trace);
      continue;
    }
    EXPECT_NE(std::wstring::npos, trace.find(L"device:/t.mp3 METADATA WMDM/AlbumTitle(WMDM_TYPE_STRING) = Album\n"));
    EXPECT_NE(std::wstring::npos, trace.find(L"device:/t.mp3 METADATA WMDM/Genre(WMDM_TYPE_BINARY) =  {UNPARSEABLE}"));
  }
}

TEST_F(MtpTest, PercentagesAndCancelling) {
  Open();
  // The reports of 50 and 100 out of 200 give 25.0 and 50.0. The 0.0 comes earlier, around the
  // transfer with a total of 0, which must not be divided by, and the 100.0 comes after the last
  // report, from the ends. The cancelled report still delivers its percentage.
  std::vector<double> percents;
  std::vector<HRESULT> ends;
  device_->OnMediaTransferProgress.Hook(
      [&](lumetra::CMtpDevice*, const std::wstring&, bool, const double& p) { percents.push_back(p); });
  device_->OnMediaTransferEnd.Hook(
      [&](lumetra::CMtpDevice*, const std::wstring&, bool, HRESULT hr) { ends.push_back(hr); });
  device_->TransferBegin(0, L"f");
  EXPECT_EQ(S_OK, device_->TransferProgress(L"f", 5));
  device_->TransferBegin(200, L"f");
  device_->CancelTransfer();  // pending: the next report ends it
  EXPECT_EQ(WMDM_E_USER_CANCELLED, device_->TransferProgress(L"f", 50));
  // The cancel request is used up by the one report that returned it, so the next report is
  // accepted again.
  EXPECT_EQ(S_OK, device_->TransferProgress(L"f", 100));
  device_->TransferEnd(L"f", WMDM_E_USER_CANCELLED);
  device_->TransferEnd(L"g", S_OK);
  EXPECT_EQ((std::vector<double>{0.0, 25.0, 50.0, 100.0}), percents);
  EXPECT_EQ((std::vector<HRESULT>{WMDM_E_USER_CANCELLED, S_OK}), ends);
  EXPECT_EQ(1, app_.CountLines(lumetra::IApp::LOGGER_DIAG, L"Cancelling action (probably copy) for f"));
}

TEST_F(MtpTest, ProgressObject) {
  Open();
  lumetra::CMtpProgress* progress = device_->Progress();
  // The device owns this object and the reference count does not govern its life: Release returns
  // 0 each time, and the object is used again below.
  EXPECT_EQ(0u, progress->Release());
  EXPECT_EQ(0u, progress->Release());
  std::vector<std::wstring> seen;
  device_->OnMediaTransferBegin.Hook([&](lumetra::CMtpDevice*, const std::wstring& n, bool p) {
    seen.push_back(L"begin " + n + (p ? L" playlist" : L""));
  });
  device_->OnMediaTransferEnd.Hook(
      [&](lumetra::CMtpDevice*, const std::wstring& n, bool, HRESULT) { seen.push_back(L"end " + n); });
  // An event id that is none of the transfer kinds. Such callbacks must answer S_OK and be logged,
  // but raise no transfer event, so the list stays empty.
  GUID other = CLSID_MediaDevMgr;
  progress->SetTransfer(L"x", {});
  EXPECT_EQ(S_OK, progress->Begin3(other, 10, nullptr));
  EXPECT_EQ(S_OK, progress->Progress3(other, 4, reinterpret_cast<OPAQUECOMMAND*>(0x1a2b)));
  EXPECT_EQ(S_OK, progress->End3(other, S_OK, nullptr));
  EXPECT_TRUE(seen.empty());
  // each callback's line names the event and the context as the platform's texts have them
  for (const wchar_t* line :
       {L"IWMDMProgress3::Begin3( 25baad81-3560-11d3-8471-00c04f79dbc0, 10, 0 ): m_strCopyFile = x",
        L"IWMDMProgress3::Progress3( 25baad81-3560-11d3-8471-00c04f79dbc0, 4, 0x1a2b ): m_strCopyFile = x",
        L"IWMDMProgress3::End3( 25baad81-3560-11d3-8471-00c04f79dbc0, 0, 0 ): m_strCopyFile = x"})
    EXPECT_EQ(1, app_.CountLines(lumetra::IApp::LOGGER_DIAG, line)) << line;
  lumetra::CMtpMedia music = device_->GetMedia(L"device:/Music", true);
  // The track does not exist, yet the playlist is made and its transfer begins and ends as usual.
  // The missing track leaves a single empty reference.
  music.CreatePlaylist(L"Mix", {L"device:/Music/missing.mp3"}, false);
  EXPECT_EQ((std::vector<std::wstring>{L"begin Mix playlist", L"end Mix"}), seen);
  EXPECT_EQ((std::vector<std::wstring>{L""}), LumetraSimPlayerReferences(player_, L"Music/Mix"));
  EXPECT_TRUE(device_->GetMedia(L"device:/Music/Mix", false).IsPlaylist());
}

}  // namespace

namespace {

// A storage object of a device that names its objects at any length: only names, parents and
// references, answered with the platform's buffer protocol.
class NamedStorage : public IWMDMStorage4 {
public:
  // Adds its own reference to the parent and to each referenced object, so the creator keeps the
  // reference it holds and still has to release it.
  NamedStorage(std::wstring name, IWMDMStorage* parent, std::vector<IWMDMStorage*> references = {})
      : m_name(std::move(name)), m_parent(parent), m_references(std::move(references)) {
    if (m_parent) m_parent->AddRef();
    for (IWMDMStorage* reference : m_references) reference->AddRef();
  }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IWMDMStorage && riid != IID_IWMDMStorage2 && riid != IID_IWMDMStorage3 &&
        riid != IID_IWMDMStorage4)
      return E_NOINTERFACE;
    *object = static_cast<IWMDMStorage4*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  // The count is copied first because the member is gone once the object has deleted itself.
  ULONG Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  // The buffer must hold the name and its NUL, so a name of 300 characters needs 301. A smaller
  // buffer is left untouched and nothing tells the needed size, so the caller has to retry with a
  // larger one.
  HRESULT GetName(LPWSTR name, UINT maxChars) override {
    if (!name) return E_INVALIDARG;
    if (m_name.size() + 1 > maxChars) return WMDM_E_BUFFERTOOSMALL;
    std::copy(m_name.begin(), m_name.end(), name);
    name[m_name.size()] = L'\0';
    return S_OK;
  }
  // The topmost object answers S_FALSE with a null parent. That is a success code, so a caller
  // walking upwards cannot rely on SUCCEEDED alone to know when to stop.
  HRESULT GetParent(IWMDMStorage** parent) override {
    *parent = m_parent;
    if (!m_parent) return S_FALSE;
    m_parent->AddRef();
    return S_OK;
  }
  // The array comes from the COM task allocator and every entry carries a reference, so the caller
  // releases the entries and frees the array. Without references the count is 0 and the array
  // null.
  HRESULT GetReferences(DWORD* count, IWMDMStorage*** references) override {
    *count = static_cast<DWORD>(m_references.size());
    *references = nullptr;
    if (m_references.empty()) return S_OK;
    *references = static_cast<IWMDMStorage**>(CoTaskMemAlloc(m_references.size() * sizeof(IWMDMStorage*)));
    for (size_t i = 0; i < m_references.size(); ++i) {
      (*references)[i] = m_references[i];
      m_references[i]->AddRef();
    }
    return S_OK;
  }
  HRESULT SetAttributes(DWORD, _WAVEFORMATEX*) override { return E_NOTIMPL; }
  HRESULT GetStorageGlobals(IWMDMStorageGlobals**) override { return E_NOTIMPL; }
  HRESULT GetAttributes(DWORD*, _WAVEFORMATEX*) override { return E_NOTIMPL; }
  HRESULT GetDate(PWMDMDATETIME) override { return E_NOTIMPL; }
  HRESULT GetSize(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT EnumStorage(IWMDMEnumStorage**) override { return E_NOTIMPL; }
  HRESULT GetStorage(LPCWSTR, IWMDMStorage**) override { return E_NOTIMPL; }
  HRESULT GetMetadata(IWMDMMetaData**) override { return E_NOTIMPL; }
  HRESULT SetMetadata(IWMDMMetaData*) override { return E_NOTIMPL; }
  HRESULT CreateEmptyMetadataObject(IWMDMMetaData**) override { return E_NOTIMPL; }
  HRESULT SetEnumPreference(DWORD*, DWORD, void*) override { return E_NOTIMPL; }
  HRESULT SetReferences(DWORD, IWMDMStorage**) override { return E_NOTIMPL; }

private:
  // Private, so the object can be destroyed only through Release and has to be created with new.
  virtual ~NamedStorage() {
    for (IWMDMStorage* reference : m_references) reference->Release();
    if (m_parent) m_parent->Release();
  }
  std::wstring m_name;
  IWMDMStorage* m_parent;
  std::vector<IWMDMStorage*> m_references;
  std::atomic<ULONG> m_refs{1};
};

}  // namespace

// Reference paths are read whole, however long their names.
TEST_F(MtpTest, ReferencePathsOfLongNames) {
  // Lengths of 300 and 704 characters, each well beyond a typical fixed path buffer.
  std::wstring longFolder(300, L'f'), longTrack = std::wstring(700, L'\u00e9') + L".mp3";
  // The object without a parent is the storage itself. Its own name does not appear in the paths,
  // which begin with device: in its place.
  auto* storage = new NamedStorage(L"NAND Flash", nullptr);
  auto* music = new NamedStorage(L"Music", storage);
  auto* folder = new NamedStorage(longFolder, music);
  auto* track = new NamedStorage(longTrack, folder);
  auto* shortTrack = new NamedStorage(L"short.mp3", music);
  auto* playlist = new NamedStorage(L"Mix.pla", storage, {track, shortTrack});
  lumetra::CMtpMedia object = lumetra::CMtpMedia::Root(&app_, nullptr, playlist);
  EXPECT_EQ((std::vector<std::wstring>{L"device:/Music/" + longFolder + L"/" + longTrack, L"device:/Music/short.mp3"}),
            object.GetReferencePaths());
  // Gives back the creator's reference of each object. The order does not matter, since children
  // hold their parents and the playlist holds its tracks until they go themselves.
  for (IWMDMStorage* made : std::initializer_list<IWMDMStorage*>{storage, music, folder, track, shortTrack, playlist})
    made->Release();
}

// Names with characters beyond ASCII: deleting a folder forgets what was below it, renaming one
// takes its objects' properties and the references to them along, and a neighbour whose name
// only begins the same keeps its own.
TEST_F(MtpTest, NonAsciiFoldersForgetAndMoveWhatIsBelow) {
  Open();
  // An empty result means that no title is stored under this path, which is how the checks below
  // recognise forgotten or moved properties.
  auto title = [&](const std::wstring& rel) {
    for (const LumetraSimPlayerItem& item : LumetraSimPlayerItems(player_, rel))
      if (item.name == L"WMDM/Title") return item.text;
    return std::wstring();
  };
  auto put = [&](const std::wstring& rel, const std::wstring& text) {
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(player_, rel, false, "bytes", {{L"WMDM/Title", WMDM_TYPE_STRING, text}}, {}));
  };
  // Each folder has a neighbour whose name merely starts the same: Ärger and Ärgerlich, Música and
  // Músicas. Matching by bare text prefix, without the slash after the name, would touch the
  // neighbour too.
  put(L"Música/Ärger/gone.mp3", L"Gone");
  put(L"Música/Ärgerlich/kept.mp3", L"Kept");
  put(L"Música/moved.mp3", L"Moved");
  put(L"Músicas/other.mp3", L"Other");
  ASSERT_EQ(S_OK,
            LumetraSimPlayerPut(player_, L"Mix.pla", false, {}, {}, {L"/Música/moved.mp3", L"/Músicas/other.mp3"}));

  lumetra::CMtpMedia folder = device_->GetMedia(L"device:/Música/Ärger", false);
  ASSERT_FALSE(folder.Name().empty());
  folder.Delete();
  EXPECT_EQ(L"", title(L"Música/Ärger/gone.mp3"));
  EXPECT_EQ(L"Kept", title(L"Música/Ärgerlich/kept.mp3"));

  lumetra::CMtpMedia music = device_->GetMedia(L"device:/Música", false);
  ASSERT_FALSE(music.Name().empty());
  // The properties move at every depth, the track directly inside and the one a folder further
  // down, and nothing stays under the old path. In the playlist, which lies outside the folder,
  // only the first reference changes.
  music.Rename(L"Müsik");
  EXPECT_EQ(L"Moved", title(L"Müsik/moved.mp3"));
  EXPECT_EQ(L"Kept", title(L"Müsik/Ärgerlich/kept.mp3"));
  EXPECT_EQ(L"", title(L"Música/moved.mp3"));
  EXPECT_EQ(L"Other", title(L"Músicas/other.mp3"));
  EXPECT_EQ((std::vector<std::wstring>{L"/Müsik/moved.mp3", L"/Músicas/other.mp3"}),
            LumetraSimPlayerReferences(player_, L"Mix.pla"));
  EXPECT_EQ((std::vector<std::wstring>{L"device:/Müsik/moved.mp3", L"device:/Músicas/other.mp3"}),
            device_->GetMedia(L"device:/Mix.pla", false).GetReferencePaths());
}

}  // namespace mtp_test
