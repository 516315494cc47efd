// The media device manager over a simulated player: its contract as the device classes use it,
// the files its transfers make on the PC, and the bounds of its folder.
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/mswmdm.h>
#include <win/ocidl.h>
#include <win/registry.h>
#include <win/window.h>

#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::ReadFile;
using lumetra::testing::WriteFile;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A progress object whose steps answer step (and run during, once, at the first step; atEnd at
// the end; and atBegin at the beginning).
class StepProgress : public IWMDMProgress3 {
public:
  explicit StepProgress(HRESULT step = S_OK, std::function<void()> during = nullptr,
                        std::function<void()> atEnd = nullptr, std::function<void()> atBegin = nullptr)
      : m_step(step), m_during(std::move(during)), m_atEnd(std::move(atEnd)), m_atBegin(std::move(atBegin)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == __uuidof(IWMDMProgress) || riid == IID_IWMDMProgress2 ||
                      riid == IID_IWMDMProgress3
                  ? this
                  : nullptr;
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }
  HRESULT Begin(DWORD) override { return S_OK; }
  HRESULT Progress(DWORD ticks) override { return Progress3(EVENT_WMDM_CONTENT_TRANSFER, ticks, nullptr); }
  HRESULT End() override { return S_OK; }
  HRESULT End2(HRESULT) override { return S_OK; }
  HRESULT Begin3(GUID, DWORD, OPAQUECOMMAND*) override {
    if (m_atBegin) std::exchange(m_atBegin, nullptr)();
    return S_OK;
  }
  HRESULT Progress3(GUID, DWORD, OPAQUECOMMAND*) override {
    if (m_during) std::exchange(m_during, nullptr)();
    return m_step;
  }
  HRESULT End3(GUID, HRESULT, OPAQUECOMMAND*) override {
    if (m_atEnd) std::exchange(m_atEnd, nullptr)();
    return S_OK;
  }

private:
  ULONG m_refs = 1;
  HRESULT m_step;
  std::function<void()> m_during;
  std::function<void()> m_atEnd;
  std::function<void()> m_atBegin;
};

// The files below the folder, by their paths in it, sorted.
std::vector<std::string> Below(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Waits until the file system's clock is past the last change of the folder: a listing of it
// made from then on is one the player may keep, so a change after it is one behind it.
void Settle(const std::string& folder) {
  struct stat st {};
  ASSERT_EQ(0, ::stat(folder.c_str(), &st));
  auto after = [](const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
  };
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (after(now, st.st_mtim) && after(now, st.st_ctim)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Files whose names start with ".~" in the folder: transfers that were not cleaned up.
std::vector<std::string> LeftOver(const std::string& folder) {
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().rfind(".~", 0) == 0) left.push_back(it->path().string());
  return left;
}

// Runs body on a thread of its own on which renameat2 fails with error whenever it is given a
// flag, as on a file system without RENAME_NOREPLACE (error 0: runs it as it is); false when the
// thread's calls could not be filtered so.
bool WithRenameFlagsRefused(int error, const std::function<void()>& body) {
#if defined(__x86_64__)
  const __u32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  const __u32 arch = AUDIT_ARCH_AARCH64;
#else
  if (error) return false;
  const __u32 arch = 0;
#endif
  bool filtered = false;
  std::thread thread([&] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // the flags, the fifth argument (its low half, all the flags there are)
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    filtered = error == 0 || (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                              ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0);
    if (filtered) body();
  });
  thread.join();
  return filtered;
}

class DeviceTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    id_ = LumetraSimPlayerCreate(config);
    ASSERT_NE(0, id_);
    LumetraSimPlayerPlug(id_);
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MediaDevMgr, nullptr, CLSCTX_ALL, IID_IWMDeviceManager3,
                                     reinterpret_cast<void**>(&manager_)));
  }
  void TearDown() override {
    LumetraSimPlayerRemove(id_);
    if (manager_) manager_->Release();
    CoUninitialize();
  }
  IWMDMDevice* FirstDevice() {
    IWMDMEnumDevice* devices = nullptr;
    EXPECT_EQ(S_OK, manager_->EnumDevices2(&devices));
    IWMDMDevice* device = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(S_OK, devices->Next(1, &device, &fetched));
    devices->Release();
    return device;
  }
  // The player's storage and the object at a path below it (null when it cannot be had).
  IWMDMStorage* Root() {
    IWMDMDevice* device = FirstDevice();
    if (!device) return nullptr;
    IWMDMEnumStorage* storages = nullptr;
    IWMDMStorage* root = nullptr;
    ULONG fetched = 0;
    if (device->EnumStorage(&storages) == S_OK) storages->Next(1, &root, &fetched);
    if (storages) storages->Release();
    device->Release();
    return root;
  }
  static HRESULT Child(IWMDMStorage* parent, const wchar_t* path, IWMDMStorage** child) {
    *child = nullptr;
    IWMDMStorage2* parent2 = nullptr;
    if (!parent || parent->QueryInterface(IID_IWMDMStorage2, reinterpret_cast<void**>(&parent2)) != S_OK) return E_FAIL;
    HRESULT hr = parent2->GetStorage(path, child);
    parent2->Release();
    return hr;
  }
  static IWMDMStorageControl3* Control(IWMDMStorage* storage) {
    IWMDMStorageControl3* control = nullptr;
    if (storage) storage->QueryInterface(IID_IWMDMStorageControl3, reinterpret_cast<void**>(&control));
    return control;
  }
  // Copies the object at the device path to the PC path.
  HRESULT ReadTo(const wchar_t* devicePath, const std::string& pcPath, UINT mode, IWMDMProgress* progress) {
    IWMDMStorage* root = Root();
    IWMDMStorage* object = nullptr;
    HRESULT hr = Child(root, devicePath, &object);
    if (hr == S_OK) {
      IWMDMStorageControl3* control = Control(object);
      std::wstring target = Wide(pcPath);
      hr = control->Read(mode, target.data(), progress, nullptr);
      control->Release();
      object->Release();
    }
    if (root) root->Release();
    return hr;
  }
  std::string Player(const std::string& rel) { return sandbox_.Path("player/" + rel); }
  // The names a listing of the folder at the device path gives, in the player's order.
  std::vector<std::wstring> Names(const wchar_t* path) {
    std::vector<std::wstring> names;
    IWMDMStorage* root = Root();
    IWMDMStorage* folder = nullptr;
    IWMDMEnumStorage* children = nullptr;
    if (Child(root, path, &folder) == S_OK && folder->EnumStorage(&children) == S_OK) {
      for (IWMDMStorage* child = nullptr; children->Next(1, &child, nullptr) == S_OK; child->Release()) {
        wchar_t name[64];
        child->GetName(name, 64);
        names.push_back(name);
      }
      children->Release();
    }
    if (folder) folder->Release();
    if (root) root->Release();
    return names;
  }
  // Copies the PC file at the sandbox path source into the folder storage, under name (the
  // file's own when null), with the mode's flags beside a blocking file copy, the progress
  // object and a title item (none when null): the insert's answer.
  HRESULT Copy(IWMDMStorage* folder, const std::string& source, const wchar_t* name, UINT mode,
               IWMDMProgress* progress = nullptr, const wchar_t* title = nullptr) {
    IWMDMStorageControl3* control = Control(folder);
    if (!control) return E_POINTER;
    IWMDMMetaData* metadata = nullptr;
    IWMDMStorage3* folder3 = nullptr;
    if (title && folder->QueryInterface(IID_IWMDMStorage3, reinterpret_cast<void**>(&folder3)) == S_OK) {
      folder3->CreateEmptyMetadataObject(&metadata);
      metadata->AddItem(WMDM_TYPE_STRING, L"WMDM/Title", reinterpret_cast<BYTE*>(const_cast<wchar_t*>(title)),
                        static_cast<UINT>((std::wcslen(title) + 1) * sizeof(wchar_t)));
      folder3->Release();
    }
    std::wstring from = Wide(sandbox_.Path(source));
    std::wstring to = name ? name : L"";
    HRESULT hr = control->Insert3(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE | (progress ? WMDM_MODE_PROGRESS : 0) | mode,
                                  WMDM_FILE_ATTR_FILE, from.data(), name ? to.data() : nullptr, nullptr, progress,
                                  metadata, nullptr, nullptr);
    if (metadata) metadata->Release();
    control->Release();
    return hr;
  }
  // The paths the player's file holds a row for, sorted.
  std::vector<std::string> Rows() {
    std::vector<std::string> paths;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_open_v2(sandbox_.Path("player.player.db3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
      sqlite3_prepare_v2(db, "select path from objects order by path", -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW)
      paths.push_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(db);
    return paths;
  }
  // The player made again on its folder, from what its file holds.
  void MakeAgain() {
    LumetraSimPlayerRemove(id_);
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    id_ = LumetraSimPlayerCreate(config);
    ASSERT_NE(0, id_);
    LumetraSimPlayerPlug(id_);
  }

  IWMDeviceManager3* manager_ = nullptr;
  int id_ = 0;
};

TEST_F(DeviceTest, ListsThePluggedPlayerAndGrowsNoTextPastItsBuffer) {
  DWORD count = 0;
  ASSERT_EQ(S_OK, manager_->GetDeviceCount(&count));
  EXPECT_EQ(1u, count);
  IWMDMDevice* device = FirstDevice();
  ASSERT_NE(nullptr, device);
  wchar_t small[4];
  EXPECT_EQ(WMDM_E_BUFFERTOOSMALL, device->GetName(small, 4));
  wchar_t name[64];
  EXPECT_EQ(S_OK, device->GetName(name, 64));
  EXPECT_EQ(std::wstring(L"Lumetra Player"), name);
  LumetraSimPlayerUnplug(id_);
  EXPECT_EQ(WMDM_E_INTERFACEDEAD, device->GetName(name, 64));
  ASSERT_EQ(S_OK, manager_->GetDeviceCount(&count));
  EXPECT_EQ(0u, count);
  device->Release();
}

TEST_F(DeviceTest, ScriptedAnswersComeOnceEachAndAreLogged) {
  IWMDMDevice* device = FirstDevice();
  ASSERT_NE(nullptr, device);
  LumetraSimPlayerTakeCalls(id_);
  LumetraSimPlayerScript(id_, L"IWMDMDevice::GetVersion", {WMDM_E_NOTSUPPORTED});
  DWORD version = 0;
  EXPECT_EQ(WMDM_E_NOTSUPPORTED, device->GetVersion(&version));
  EXPECT_EQ(S_OK, device->GetVersion(&version));
  EXPECT_EQ(0x00010002u, version);
  std::vector<LumetraSimPlayerCall> calls = LumetraSimPlayerTakeCalls(id_);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(WMDM_E_NOTSUPPORTED, calls[0].result);
  EXPECT_EQ(S_OK, calls[1].result);
  device->Release();
}

// A folder lists every file and folder in it, however many take more than one read of the
// listing, and a player made without a call log logs nothing while it works.
TEST_F(DeviceTest, AFolderOfManyObjectsListsThemAll) {
  const std::string longName(120, 'n');
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(S_OK,
              LumetraSimPlayerPut(id_, Wide("Many/" + longName + std::to_string(i) + ".mp3"), false, "x", {}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Many/Sub/inner.mp3", false, "x", {}, {}));
  fs::create_symlink(sandbox_.Path("player/Many/Sub"), sandbox_.Path("player/Many/link"));
  IWMDMStorage* root = Root();
  IWMDMStorage* many = nullptr;
  ASSERT_EQ(S_OK, Child(root, L"Many", &many));
  IWMDMEnumStorage* children = nullptr;
  ASSERT_EQ(S_OK, many->EnumStorage(&children));
  size_t count = 0;
  for (IWMDMStorage* child = nullptr; children->Next(1, &child, nullptr) == S_OK; child->Release()) ++count;
  EXPECT_EQ(301u, count);  // the link is no object
  children->Release();
  many->Release();
  root->Release();

  LumetraSimPlayerConfig quiet;
  quiet.folder = Wide(sandbox_.Path("quiet"));
  quiet.logCalls = false;
  int id = LumetraSimPlayerCreate(quiet);
  ASSERT_NE(0, id);
  LumetraSimPlayerPlug(id);
  LumetraSimPlayerTakeCalls(id_);
  IWMDMEnumDevice* devices = nullptr;
  ASSERT_EQ(S_OK, manager_->EnumDevices2(&devices));
  size_t plugged = 0;
  for (IWMDMDevice* device = nullptr; devices->Next(1, &device, nullptr) == S_OK; device->Release()) {
    DWORD version = 0;
    EXPECT_EQ(S_OK, device->GetVersion(&version));
    ++plugged;
  }
  devices->Release();
  EXPECT_EQ(2u, plugged);
  EXPECT_EQ(1u, LumetraSimPlayerTakeCalls(id_).size());
  EXPECT_TRUE(LumetraSimPlayerTakeCalls(id).empty());
  LumetraSimPlayerRemove(id);
}

// The player keeps its objects' order, items and references in its file: a player made again
// on the same folder finds them as they were left, renames and deletes included.
TEST_F(DeviceTest, APlayerMadeAgainOnItsFolderFindsWhatItHad) {
  auto items = [](const std::vector<LumetraSimPlayerItem>& all) {
    std::vector<std::wstring> texts;
    for (const LumetraSimPlayerItem& item : all) texts.push_back(item.name + L"=" + item.text);
    return texts;
  };
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/b.mp3", false, "b", {{L"WMDM/Title", WMDM_TYPE_STRING, L"B"}}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/a.mp3", false, "a",
                                      {{L"WMDM/Title", WMDM_TYPE_STRING, L"A"},
                                       {L"WMDM/Track", WMDM_TYPE_DWORD, L"3"},
                                       {L"WMDM/Title", WMDM_TYPE_STRING, L"A2"}},
                                      {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Old/c.mp3", false, "c", {{L"WMDM/Title", WMDM_TYPE_STRING, L"C"}}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Gone/d.mp3", false, "d", {{L"WMDM/Title", WMDM_TYPE_STRING, L"D"}}, {}));
  ASSERT_EQ(S_OK,
            LumetraSimPlayerPut(id_, L"Mix.pla", false, {}, {}, {L"/Music/a.mp3", L"/Old/c.mp3", L"/Gone/d.mp3", L""}));
  IWMDMStorage* root = Root();
  IWMDMStorage* old = nullptr;
  IWMDMStorage* gone = nullptr;
  ASSERT_EQ(S_OK, Child(root, L"Old", &old));
  ASSERT_EQ(S_OK, Child(root, L"Gone", &gone));
  IWMDMStorageControl3* oldControl = Control(old);
  IWMDMStorageControl3* goneControl = Control(gone);
  std::wstring renamed = L"New";
  EXPECT_EQ(S_OK, oldControl->Rename(WMDM_MODE_BLOCK, renamed.data(), nullptr));
  EXPECT_EQ(S_OK, goneControl->Delete(WMDM_MODE_BLOCK | WMDM_MODE_RECURSIVE, nullptr));
  for (IUnknown* object : std::initializer_list<IUnknown*>{oldControl, goneControl, old, gone, root}) object->Release();

  LumetraSimPlayerRemove(id_);
  LumetraSimPlayerConfig config;
  config.folder = Wide(sandbox_.Path("player"));
  id_ = LumetraSimPlayerCreate(config);
  ASSERT_NE(0, id_);
  LumetraSimPlayerPlug(id_);
  EXPECT_EQ((std::vector<std::wstring>{L"WMDM/FormatCode=12297", L"WMDM/Track=3", L"WMDM/Title=A2"}),
            items(LumetraSimPlayerItems(id_, L"Music/a.mp3")));
  EXPECT_EQ((std::vector<std::wstring>{L"WMDM/FormatCode=12297", L"WMDM/Title=C"}),
            items(LumetraSimPlayerItems(id_, L"New/c.mp3")));
  EXPECT_EQ(std::vector<std::wstring>{}, items(LumetraSimPlayerItems(id_, L"Gone/d.mp3")));
  EXPECT_EQ((std::vector<std::wstring>{L"/Music/a.mp3", L"/New/c.mp3", L"", L""}),
            LumetraSimPlayerReferences(id_, L"Mix.pla"));
  // the order the objects were put in, not the order of their names
  root = Root();
  IWMDMStorage* music = nullptr;
  ASSERT_EQ(S_OK, Child(root, L"Music", &music));
  IWMDMEnumStorage* children = nullptr;
  ASSERT_EQ(S_OK, music->EnumStorage(&children));
  std::vector<std::wstring> names;
  for (IWMDMStorage* child = nullptr; children->Next(1, &child, nullptr) == S_OK; child->Release()) {
    wchar_t name[64];
    child->GetName(name, 64);
    names.push_back(name);
  }
  EXPECT_EQ((std::vector<std::wstring>{L"b.mp3", L"a.mp3"}), names);
  for (IUnknown* object : std::initializer_list<IUnknown*>{children, music, root}) object->Release();
}

// A listing the player keeps of a folder gives way to what the folder holds now, whoever
// changed it: files made, deleted, renamed or replaced by a link behind the player, the folder
// itself replaced, a change while the player was unplugged. References to objects gone are
// empty.
TEST_F(DeviceTest, AListingShowsWhatTheFolderHoldsAfterChangesBehindThePlayer) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/a.mp3", false, "a", {}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/b.mp3", false, "b", {}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Mix.pla", false, {}, {}, {L"/Music/a.mp3", L"/Music/b.mp3"}));
  WriteFile(sandbox_.Path("outside.mp3"), "outside");
  const struct {
    const char* label;
    std::function<void()> change;
    std::vector<std::wstring> names;
    std::vector<std::wstring> references;
  } rows[] = {
      {"a file made",
       [&] { WriteFile(Player("Music/c.mp3"), "c"); },
       {L"a.mp3", L"b.mp3", L"c.mp3"},
       {L"/Music/a.mp3", L"/Music/b.mp3"}},
      {"a file deleted", [&] { fs::remove(Player("Music/a.mp3")); }, {L"b.mp3", L"c.mp3"}, {L"", L"/Music/b.mp3"}},
      {"a file renamed",
       [&] { fs::rename(Player("Music/b.mp3"), Player("Music/d.mp3")); },
       {L"c.mp3", L"d.mp3"},
       {L"", L""}},
      {"a file replaced by a link",
       [&] {
         fs::remove(Player("Music/c.mp3"));
         fs::create_symlink(sandbox_.Path("outside.mp3"), Player("Music/c.mp3"));
       },
       {L"d.mp3"},
       {L"", L""}},
      {"the folder replaced",
       [&] {
         fs::rename(Player("Music"), Player("Before"));
         WriteFile(Player("Music/a.mp3"), "a");
       },
       {L"a.mp3"},
       {L"/Music/a.mp3", L""}},
      {"a file made while unplugged",
       [&] {
         LumetraSimPlayerUnplug(id_);
         WriteFile(Player("Music/b.mp3"), "b");
         LumetraSimPlayerPlug(id_);
       },
       {L"a.mp3", L"b.mp3"},
       {L"/Music/a.mp3", L"/Music/b.mp3"}},
  };
  for (const auto& row : rows) {
    Settle(Player("Music"));
    Names(L"Music");  // listed, and kept
    LumetraSimPlayerReferences(id_, L"Mix.pla");
    row.change();
    EXPECT_EQ(row.names, Names(L"Music")) << row.label;
    EXPECT_EQ(row.references, LumetraSimPlayerReferences(id_, L"Mix.pla")) << row.label;
  }
}

// What an object holds last is what its file holds: an object put again with the same items,
// references added, dropped or reordered, items changed or reordered, is found so by a player
// made again on the folder.
TEST_F(DeviceTest, AnObjectPutAgainIsFoundAsItWasLeft) {
  auto items = [](const std::vector<LumetraSimPlayerItem>& all) {
    std::vector<std::wstring> texts;
    for (const LumetraSimPlayerItem& item : all) texts.push_back(item.name + L"=" + item.text);
    return texts;
  };
  for (const char* name : {"a", "b", "c"})
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, Wide(std::string("Music/") + name + ".mp3"), false, name, {}, {}));
  const std::vector<LumetraSimPlayerItem> titled = {{L"WMDM/Title", WMDM_TYPE_STRING, L"Mix"},
                                                    {L"WMDM/Track", WMDM_TYPE_DWORD, L"1"}};
  const std::vector<LumetraSimPlayerItem> reordered = {{L"WMDM/Track", WMDM_TYPE_DWORD, L"1"},
                                                       {L"WMDM/Title", WMDM_TYPE_STRING, L"Mix"}};
  const std::vector<LumetraSimPlayerItem> retitled = {{L"WMDM/Title", WMDM_TYPE_STRING, L"Other"}};
  const struct {
    const char* label;
    std::vector<LumetraSimPlayerItem> items;
    std::vector<std::wstring> references;
  } rows[] = {
      {"first put", titled, {L"/Music/a.mp3"}},
      {"the same items, a reference added", titled, {L"/Music/a.mp3", L"/Music/b.mp3"}},
      {"the same again", titled, {L"/Music/a.mp3", L"/Music/b.mp3"}},
      {"references reordered", titled, {L"/Music/b.mp3", L"/Music/a.mp3"}},
      {"a reference dropped", titled, {L"/Music/b.mp3"}},
      {"items reordered", reordered, {L"/Music/b.mp3", L"/Music/c.mp3"}},
      {"items changed, no references", retitled, {}},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Mix.pla", false, {}, row.items, row.references)) << row.label;
    std::vector<std::wstring> held = items(LumetraSimPlayerItems(id_, L"Mix.pla"));
    MakeAgain();
    EXPECT_EQ(held, items(LumetraSimPlayerItems(id_, L"Mix.pla"))) << row.label;
    EXPECT_EQ(row.references, LumetraSimPlayerReferences(id_, L"Mix.pla")) << row.label;
  }
  EXPECT_EQ((std::vector<std::wstring>{L"WMDM/FormatCode=47621", L"WMDM/Title=Other"}),
            items(LumetraSimPlayerItems(id_, L"Mix.pla")));
}

// A file of an older form, with the items and references in tables of their own (with row
// numbers, or kept by their keys), is moved over once and found as it was left.
TEST_F(DeviceTest, AFileOfAnOlderFormIsFoundAsItWasLeft) {
  struct Form {
    const char* label;
    std::vector<const char*> tables;
    const char* item;  // an item of Music/a.mp3: name, type, value and its place in the order
  };
  const Form forms[] = {
      {"with row numbers",
       {"create table objects(path text primary key, parent text not null, seq integer not null)",
        "create index objects_parent on objects(parent)",
        "create table meta(path text not null, name text not null, type integer not null, value blob, "
        "primary key(path, name))",
        "create table refs(path text not null, idx integer not null, target text, primary key(path, idx))"},
       "insert into meta values('Music/a.mp3', ?1, ?2, ?3)"},
      {"kept by their keys",
       {"create table objects(path text primary key, parent text not null, seq integer not null) without rowid",
        "create table meta(path text not null, name text not null, type integer not null, value blob, "
        "ord integer not null, primary key(path, name)) without rowid",
        "create table refs(path text not null, idx integer not null, target text, primary key(path, idx)) "
        "without rowid"},
       "insert into meta values('Music/a.mp3', ?1, ?2, ?3, ?4)"},
  };
  auto dword = [](uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
  auto texts = [&](const wchar_t* path) {
    std::vector<std::wstring> out;
    for (const LumetraSimPlayerItem& item : LumetraSimPlayerItems(id_, path))
      out.push_back(item.name + L"=" + item.text);
    return out;
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.label);
    LumetraSimPlayerRemove(id_);
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(sandbox_.Path(std::string("player.player.db3") + suffix));
    fs::remove_all(Player(""));
    fs::create_directories(Player("Music"));
    for (const char* name : {"Music/b.mp3", "Music/a.mp3", "Mix.pla"}) WriteFile(Player(name), name);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(sandbox_.Path("player.player.db3").c_str(), &db));
    std::vector<const char*> sqls = form.tables;
    sqls.push_back(
        "insert into objects values('Music', '', 1), ('Music/b.mp3', 'Music', 2), ('Music/a.mp3', 'Music', 3), "
        "('Mix.pla', '', 4)");
    sqls.push_back(
        "insert into refs values('Mix.pla', 0, 'Music/a.mp3'), ('Mix.pla', 1, null), ('Mix.pla', 2, 'Music/b.mp3')");
    for (const char* sql : sqls) ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr)) << sql;
    // items in the order they were set, which is not the order of their names
    int order = 0;
    for (auto [name, value] : {std::pair{"WMDM/Track", 3u}, std::pair{"WMDM/Bitrate", 128u}}) {
      sqlite3_stmt* insert = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, form.item, -1, &insert, nullptr));
      std::string bytes = dword(value);
      sqlite3_bind_text(insert, 1, name, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, WMDM_TYPE_DWORD);
      sqlite3_bind_blob(insert, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      if (sqlite3_bind_parameter_count(insert) == 4) sqlite3_bind_int(insert, 4, order);
      ++order;
      EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert));
      sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    auto check = [&](const char* label, std::vector<std::wstring> order) {
      EXPECT_EQ((std::vector<std::wstring>{L"WMDM/FormatCode=12297", L"WMDM/Track=3", L"WMDM/Bitrate=128"}),
                texts(L"Music/a.mp3"))
          << label;
      EXPECT_EQ((std::vector<std::wstring>{L"/Music/a.mp3", L"", L"/Music/b.mp3"}),
                LumetraSimPlayerReferences(id_, L"Mix.pla"))
          << label;
      EXPECT_EQ(order, Names(L"Music")) << label;
    };
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    id_ = LumetraSimPlayerCreate(config);
    ASSERT_NE(0, id_);
    LumetraSimPlayerPlug(id_);
    check("moved over", {L"b.mp3", L"a.mp3"});
    MakeAgain();
    check("made again", {L"b.mp3", L"a.mp3"});
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/c.mp3", false, "c", {{L"WMDM/Track", WMDM_TYPE_DWORD, L"4"}}, {}));
    MakeAgain();
    check("changed and made again", {L"b.mp3", L"a.mp3", L"c.mp3"});
    EXPECT_EQ((std::vector<std::wstring>{L"WMDM/FormatCode=12297", L"WMDM/Track=4"}), texts(L"Music/c.mp3"));
  }
}

// A row of the file that ends early (a file damaged outside the player) gives what it holds
// up to the damage: the items and references before it, the object itself, the other rows.
TEST_F(DeviceTest, ARowCutShortGivesWhatItHoldsBeforeTheCut) {
  ASSERT_EQ(S_OK,
            LumetraSimPlayerPut(id_, L"Music/a.mp3", false, "a",
                                {{L"WMDM/Title", WMDM_TYPE_STRING, L"A"}, {L"WMDM/Track", WMDM_TYPE_DWORD, L"3"}}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/b.mp3", false, "b", {{L"WMDM/Title", WMDM_TYPE_STRING, L"B"}}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Mix.pla", false, {}, {}, {L"/Music/a.mp3", L"", L"/Music/b.mp3"}));
  const struct {
    const char* label;
    const char* damage;
    std::vector<std::wstring> items;  // of Music/a.mp3
    std::vector<std::wstring> references;
  } rows[] = {
      {"items cut in their last value",
       "update objects set items = substr(items, 1, length(items) - 2) "
       "where path = 'Music/a.mp3'",
       {L"WMDM/FormatCode=12297", L"WMDM/Title=A"},
       {L"/Music/a.mp3", L"", L"/Music/b.mp3"}},
      {"an item's name longer than the row",
       "update objects set items = x'ffffffff41' where path = 'Music/a.mp3'",
       {L"WMDM/FormatCode=12297"},
       {L"/Music/a.mp3", L"", L"/Music/b.mp3"}},
      {"references cut in their last target",
       "update objects set refs = substr(refs, 1, length(refs) - 3) "
       "where path = 'Mix.pla'",
       {L"WMDM/FormatCode=12297"},
       {L"/Music/a.mp3", L""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraSimPlayerRemove(id_);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(sandbox_.Path("player.player.db3").c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, row.damage, nullptr, nullptr, nullptr));
    sqlite3_close(db);
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    id_ = LumetraSimPlayerCreate(config);
    ASSERT_NE(0, id_);
    LumetraSimPlayerPlug(id_);
    std::vector<std::wstring> items;
    for (const LumetraSimPlayerItem& item : LumetraSimPlayerItems(id_, L"Music/a.mp3"))
      items.push_back(item.name + L"=" + item.text);
    EXPECT_EQ(row.items, items);
    EXPECT_EQ(row.references, LumetraSimPlayerReferences(id_, L"Mix.pla"));
    EXPECT_EQ((std::vector<std::wstring>{L"a.mp3", L"b.mp3"}), Names(L"Music"));
    EXPECT_EQ(2u, LumetraSimPlayerItems(id_, L"Music/b.mp3").size());
  }
}

// An object put again is the newest of its folder: it comes last in the listing, and still so
// in a player made again on the folder, which finds each object once.
TEST_F(DeviceTest, AnObjectPutAgainComesLastAlsoInAPlayerMadeAgain) {
  for (const char* name : {"a", "b", "c"})
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, Wide(std::string("Music/") + name + ".mp3"), false, name, {}, {}));
  const struct {
    const wchar_t* put;
    std::vector<std::wstring> order;
  } rows[] = {
      {L"Music/a.mp3", {L"b.mp3", L"c.mp3", L"a.mp3"}},
      {L"Music/b.mp3", {L"c.mp3", L"a.mp3", L"b.mp3"}},
      {L"Music/b.mp3", {L"c.mp3", L"a.mp3", L"b.mp3"}},
  };
  for (const auto& row : rows) {
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, row.put, false, "again", {}, {}));
    EXPECT_EQ(row.order, Names(L"Music"));
    MakeAgain();
    EXPECT_EQ(row.order, Names(L"Music"));
  }
}

// An insert is recorded before its end is reported, and what its end callback changes on the
// player is recorded in a commit of its own once the insert is over: a copy and the album its
// end rewrites are found by a player made again, and an insert cancelled leaves no record of
// its file, only what its end callback changed.
TEST_F(DeviceTest, AnInsertAndWhatItsEndCallbackChangesAreEachRecorded) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Albums/x.alb", false, {}, {}, {}));
  std::string source = sandbox_.Path("new.mp3");
  WriteFile(source, std::string(10000, 'n'));
  auto insert = [&](const wchar_t* name, HRESULT step, const wchar_t* title) {
    IWMDMStorage* root = Root();
    IWMDMStorage* music = nullptr;
    EXPECT_EQ(S_OK, Child(root, L"Music", &music));
    IWMDMStorageControl3* control = Control(music);
    StepProgress progress(step, nullptr, [&] {
      // as an album rewritten for the track just copied
      IWMDMStorage* album = nullptr;
      IWMDMStorage3* album3 = nullptr;
      IWMDMMetaData* metadata = nullptr;
      EXPECT_EQ(S_OK, Child(root, L"Albums/x.alb", &album));
      album->QueryInterface(IID_IWMDMStorage3, reinterpret_cast<void**>(&album3));
      EXPECT_EQ(S_OK, album3->CreateEmptyMetadataObject(&metadata));
      metadata->AddItem(WMDM_TYPE_STRING, L"WMDM/Title", reinterpret_cast<BYTE*>(const_cast<wchar_t*>(title)),
                        static_cast<UINT>((std::wcslen(title) + 1) * sizeof(wchar_t)));
      EXPECT_EQ(S_OK, album3->SetMetadata(metadata));
      for (IUnknown* object : std::initializer_list<IUnknown*>{metadata, album3, album}) object->Release();
    });
    std::wstring from = Wide(source);
    std::wstring to = name;
    HRESULT hr = control->Insert3(WMDM_MODE_BLOCK | WMDM_MODE_PROGRESS | WMDM_CONTENT_FILE, WMDM_FILE_ATTR_FILE,
                                  from.data(), to.data(), nullptr, &progress, nullptr, nullptr, nullptr);
    for (IUnknown* object : std::initializer_list<IUnknown*>{control, music, root}) object->Release();
    return hr;
  };
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/old.mp3", false, "old", {}, {}));
  EXPECT_EQ(S_OK, insert(L"new.mp3", S_OK, L"After the copy"));
  EXPECT_EQ(WMDM_E_USER_CANCELLED, insert(L"cancelled.mp3", WMDM_E_USER_CANCELLED, L"After the cancel"));
  MakeAgain();
  EXPECT_EQ((std::vector<std::wstring>{L"old.mp3", L"new.mp3"}), Names(L"Music"));
  std::vector<LumetraSimPlayerItem> album = LumetraSimPlayerItems(id_, L"Albums/x.alb");
  ASSERT_EQ(2u, album.size());
  EXPECT_EQ(L"After the cancel", album[1].text);
  EXPECT_TRUE(LeftOver(Player("")).empty());
}

// A copy's end is reported once the copy is in the player's file: a program that stops right
// then (its end callback copies the player's folder and file as they are) leaves the copy with
// its items.
TEST_F(DeviceTest, ACopyIsInThePlayersFileWhenItsEndIsReported) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/old.mp3", false, "old", {}, {}));
  std::string source = sandbox_.Path("new.mp3");
  WriteFile(source, std::string(10000, 'n'));
  std::vector<std::wstring> left;  // the copy's items in what the stop leaves
  StepProgress progress(S_OK, nullptr, [&] {
    fs::copy(Player(""), sandbox_.Path("stopped"), fs::copy_options::recursive);
    for (const char* suffix : {".player.db3", ".player.db3-wal"}) {
      std::error_code ec;  // a journal that is not there is no journal to copy
      fs::copy_file(sandbox_.Path(std::string("player") + suffix), sandbox_.Path(std::string("stopped") + suffix), ec);
    }
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("stopped"));
    int stopped = LumetraSimPlayerCreate(config);
    for (const LumetraSimPlayerItem& item : LumetraSimPlayerItems(stopped, L"Music/new.mp3"))
      left.push_back(item.name + L"=" + item.text);
    LumetraSimPlayerRemove(stopped);
  });
  IWMDMStorage* root = Root();
  IWMDMStorage* music = nullptr;
  ASSERT_EQ(S_OK, Child(root, L"Music", &music));
  IWMDMStorageControl3* control = Control(music);
  IWMDMStorage3* music3 = nullptr;
  music->QueryInterface(IID_IWMDMStorage3, reinterpret_cast<void**>(&music3));
  IWMDMMetaData* metadata = nullptr;
  ASSERT_EQ(S_OK, music3->CreateEmptyMetadataObject(&metadata));
  const wchar_t title[] = L"New";
  metadata->AddItem(WMDM_TYPE_STRING, L"WMDM/Title", reinterpret_cast<BYTE*>(const_cast<wchar_t*>(title)),
                    sizeof title);
  std::wstring from = Wide(source);
  EXPECT_EQ(S_OK, control->Insert3(WMDM_MODE_BLOCK | WMDM_MODE_PROGRESS | WMDM_CONTENT_FILE, WMDM_FILE_ATTR_FILE,
                                   from.data(), nullptr, nullptr, &progress, metadata, nullptr, nullptr));
  for (IUnknown* object : std::initializer_list<IUnknown*>{metadata, music3, control, music, root}) object->Release();
  EXPECT_EQ((std::vector<std::wstring>{L"WMDM/FormatCode=12297", L"WMDM/Title=New"}), left);
  EXPECT_EQ(std::string(10000, 'n'), ReadFile(sandbox_.Path("stopped/Music/new.mp3")));
}

// The manager's notifications, as the advising thread's queue delivers them.
class MessageSink : public IWMDMNotification {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IWMDMNotification ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT WMDMMessage(DWORD type, LPCWSTR name) override {
    messages.emplace_back(type, name ? name : L"");
    return S_OK;
  }
  // Serves this thread's queue until count messages came; false when a minute passed first.
  bool WaitFor(size_t count) {
    return lumetra::testing::PumpUntil([&] { return messages.size() >= count; }, std::chrono::minutes(1));
  }
  std::vector<std::pair<DWORD, std::wstring>> messages;
};

void SetPlayerSetting(const std::wstring& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", 0, nullptr, 0, KEY_WRITE,
                                           nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExW(key, L"PortablePlayerFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))));
  RegCloseKey(key);
}

// The setting's folder is the player while it is there: moved in while the program runs, it
// arrives (as the program's default match asks for, vid_7d5e, pid_fabf, "Lumetra Inc."); moved
// away, it goes.
TEST_F(DeviceTest, TheSettingsFolderMovedInArrivesAsAPlayerAndMovedAwayGoes) {
  fs::create_directories(sandbox_.Path("staged/Music"));
  WriteFile(sandbox_.Path("staged/Music/song.mp3"), "abc");
  SetPlayerSetting(Wide(sandbox_.Path("setting")));
  EXPECT_EQ(S_OK, manager_->Reinitialize());
  DWORD count = 0;
  EXPECT_EQ(S_OK, manager_->GetDeviceCount(&count));
  EXPECT_EQ(1u, count) << "the test's own player only: the setting's folder is not there";

  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(S_OK, manager_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
  ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IWMDMNotification, &point));
  MessageSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, point->Advise(&sink, &cookie));
  fs::rename(sandbox_.Path("staged"), sandbox_.Path("setting"));
  ASSERT_TRUE(sink.WaitFor(1));
  const std::wstring name = L"\\\\?\\usb#vid_7d5e&pid_fabf#SIM0001#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  EXPECT_EQ(std::make_pair(DWORD(WMDM_MSG_DEVICE_ARRIVAL), name), sink.messages[0]);
  IWMDMDevice* device = nullptr;
  ASSERT_EQ(S_OK, manager_->GetDeviceFromCanonicalName(name.c_str(), &device));
  wchar_t maker[64];
  EXPECT_EQ(S_OK, device->GetManufacturer(maker, 64));
  EXPECT_EQ(std::wstring(L"Lumetra Inc."), maker);
  device->Release();

  fs::rename(sandbox_.Path("setting"), sandbox_.Path("away"));
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ(std::make_pair(DWORD(WMDM_MSG_DEVICE_REMOVAL), name), sink.messages[1]);
  EXPECT_EQ(S_OK, manager_->GetDeviceCount(&count));
  EXPECT_EQ(1u, count);

  point->Unadvise(cookie);
  point->Release();
  container->Release();
  SetPlayerSetting(L"");
  manager_->Reinitialize();
}

// A program stopped during a copy leaves the copy's partial file in the album's folder (what the
// folder holds at a step of the copy, copied aside): the player made on that folder finds it
// there until it is plugged, and not after, with the other objects as they were.
TEST_F(DeviceTest, ACopyCutShortLeavesNoPartialFileAfterTheNextPlug) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/Album/old.mp3", false, "old", {}, {}));
  std::string source = sandbox_.Path("new.mp3");
  WriteFile(source, std::string(10000, 'n'));
  LumetraSimPlayerSetChunk(id_, 4096);
  std::vector<std::string> stoppedDuring;
  StepProgress progress(S_OK, [&] {
    fs::copy(Player(""), sandbox_.Path("stopped"), fs::copy_options::recursive);
    for (const char* suffix : {".player.db3", ".player.db3-wal"}) {
      std::error_code ec;
      fs::copy_file(sandbox_.Path(std::string("player") + suffix), sandbox_.Path(std::string("stopped") + suffix), ec);
    }
    stoppedDuring = Below(sandbox_.Path("stopped"));
  });
  IWMDMStorage* root = Root();
  IWMDMStorage* album = nullptr;
  ASSERT_EQ(S_OK, Child(root, L"Music/Album", &album));
  EXPECT_EQ(S_OK, Copy(album, "new.mp3", nullptr, 0, &progress));
  album->Release();
  root->Release();
  ASSERT_EQ(2u, stoppedDuring.size());
  EXPECT_EQ("Music/Album/old.mp3", stoppedDuring[1]);
  EXPECT_EQ(0u, stoppedDuring[0].rfind("Music/Album/.~new.mp3", 0)) << stoppedDuring[0];

  LumetraSimPlayerConfig config;
  config.folder = Wide(sandbox_.Path("stopped"));
  config.canonicalName = L"\\\\?\\usb#vid_7d5e&pid_0101#STOPPED#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  int stopped = LumetraSimPlayerCreate(config);
  ASSERT_NE(0, stopped);
  EXPECT_EQ(stoppedDuring, Below(sandbox_.Path("stopped")));
  LumetraSimPlayerPlug(stopped);
  EXPECT_EQ((std::vector<std::string>{"Music/Album/old.mp3"}), Below(sandbox_.Path("stopped")));
  EXPECT_EQ("old", ReadFile(sandbox_.Path("stopped/Music/Album/old.mp3")));
  LumetraSimPlayerRemove(stopped);
  EXPECT_EQ((std::vector<std::string>{"Music/Album/new.mp3", "Music/Album/old.mp3"}), Below(Player("")));
}

// A folder the player keeps listed, its objects in order, gives an object put in it again (an
// album rewritten, its empty file kept) as the newest, though the folder itself did not change.
TEST_F(DeviceTest, AnObjectPutAgainInAKeptFolderComesLast) {
  for (const wchar_t* name : {L"Albums/a.alb", L"Albums/b.alb", L"Albums/c.alb"})
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, name, false, {}, {}, {}));
  Settle(Player("Albums"));
  for (int look = 0; look < 3; ++look)  // listed again and again: kept, in order
    EXPECT_EQ((std::vector<std::wstring>{L"a.alb", L"b.alb", L"c.alb"}), Names(L"Albums"));
  const struct {
    const wchar_t* name;
    std::vector<std::wstring> order;
  } rows[] = {{L"a.alb", {L"b.alb", L"c.alb", L"a.alb"}}, {L"c.alb", {L"b.alb", L"a.alb", L"c.alb"}}};
  for (const auto& row : rows) {
    IWMDMStorage* root = Root();
    IWMDMStorage* albums = nullptr;
    ASSERT_EQ(S_OK, Child(root, L"Albums", &albums));
    IWMDMStorageControl3* control = Control(albums);
    std::wstring name = row.name;
    EXPECT_EQ(S_OK, control->Insert3(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE | WMDM_FILE_CREATE_OVERWRITE, 0, nullptr,
                                     name.data(), nullptr, nullptr, nullptr, nullptr, nullptr));
    for (IUnknown* object : std::initializer_list<IUnknown*>{control, albums, root}) object->Release();
    EXPECT_EQ(row.order, Names(L"Albums"));
    EXPECT_EQ(row.order, Names(L"Albums"));
  }
}

// A player made on a folder named through a link works in the folder the link names: a copy
// into its storage lands there, and is listed.
TEST_F(DeviceTest, APlayerOnALinkedFolderCopiesIntoTheFolderItNames) {
  LumetraSimPlayerRemove(id_);
  fs::create_directories(sandbox_.Path("real"));
  fs::create_directory_symlink(sandbox_.Path("real"), sandbox_.Path("linked"));
  LumetraSimPlayerConfig config;
  config.folder = Wide(sandbox_.Path("linked"));
  id_ = LumetraSimPlayerCreate(config);
  ASSERT_NE(0, id_);
  LumetraSimPlayerPlug(id_);
  std::string source = sandbox_.Path("new.mp3");
  WriteFile(source, "new");
  IWMDMStorage* root = Root();
  ASSERT_NE(nullptr, root);
  IWMDMStorageControl3* control = Control(root);
  std::wstring from = Wide(source);
  EXPECT_EQ(S_OK, control->Insert3(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE, WMDM_FILE_ATTR_FILE, from.data(), nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
  IWMDMEnumStorage* children = nullptr;
  std::vector<std::wstring> names;
  ASSERT_EQ(S_OK, root->EnumStorage(&children));
  for (IWMDMStorage* child = nullptr; children->Next(1, &child, nullptr) == S_OK; child->Release()) {
    wchar_t name[64];
    child->GetName(name, 64);
    names.push_back(name);
  }
  for (IUnknown* object : std::initializer_list<IUnknown*>{children, control, root}) object->Release();
  EXPECT_EQ(std::vector<std::wstring>{L"new.mp3"}, names);
  EXPECT_EQ("new", ReadFile(sandbox_.Path("real/new.mp3")));
}

// An object put again without content over an object of the same name is an empty object with
// the new items, whether what was there was empty or not.
TEST_F(DeviceTest, AnObjectPutAgainWithoutContentIsEmpty) {
  const struct {
    const char* label;
    std::string before;
  } rows[] = {{"over an empty object", ""}, {"over one with content", "content"}};
  for (const auto& row : rows) {
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Albums/x.alb", false, row.before,
                                        {{L"WMDM/Author", WMDM_TYPE_STRING, L"Before"}}, {}));
    IWMDMStorage* root = Root();
    IWMDMStorage* albums = nullptr;
    ASSERT_EQ(S_OK, Child(root, L"Albums", &albums));
    IWMDMStorageControl3* control = Control(albums);
    IWMDMStorage3* albums3 = nullptr;
    albums->QueryInterface(IID_IWMDMStorage3, reinterpret_cast<void**>(&albums3));
    IWMDMMetaData* metadata = nullptr;
    ASSERT_EQ(S_OK, albums3->CreateEmptyMetadataObject(&metadata));
    const wchar_t title[] = L"After";
    metadata->AddItem(WMDM_TYPE_STRING, L"WMDM/Title", reinterpret_cast<BYTE*>(const_cast<wchar_t*>(title)),
                      sizeof title);
    std::wstring name = L"x.alb";
    EXPECT_EQ(S_OK, control->Insert3(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE | WMDM_FILE_CREATE_OVERWRITE, 0, nullptr,
                                     name.data(), nullptr, nullptr, metadata, nullptr, nullptr))
        << row.label;
    for (IUnknown* object : std::initializer_list<IUnknown*>{metadata, albums3, control, albums, root})
      object->Release();
    EXPECT_EQ("", ReadFile(Player("Albums/x.alb"))) << row.label;
    std::vector<LumetraSimPlayerItem> items = LumetraSimPlayerItems(id_, L"Albums/x.alb");
    ASSERT_EQ(2u, items.size()) << row.label;
    EXPECT_EQ(L"WMDM/Title", items[1].name) << row.label;
    EXPECT_EQ(L"After", items[1].text) << row.label;
    EXPECT_TRUE(LeftOver(Player("")).empty()) << row.label;
  }
}

// A copy to the PC is put in place only when whole: "do not overwrite" holds, also for a file
// that appears while the copy runs, and a copy that fails or is cancelled leaves what the PC
// had (and nothing else of its own).
TEST_F(DeviceTest, ACopyToThePcLeavesTheUsersFilesAsTheyWere) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/a.mp3", false, std::string(20000, 'd'), {}, {}));
  LumetraSimPlayerSetChunk(id_, 4096);
  const UINT read = WMDM_MODE_BLOCK | WMDM_CONTENT_FILE | WMDM_MODE_PROGRESS;
  const UINT overwrite = read | WMDM_FILE_CREATE_OVERWRITE;
  struct Row {
    const char* label;
    const char* existing;  // the PC file's bytes before the copy; null for none
    UINT mode;
    HRESULT step;  // what the progress steps answer
    bool appears;  // the user saves a file of that name while the copy runs
    HRESULT expected;
    std::string after;  // the PC file's bytes after it
  };
  const std::string copied(20000, 'd');
  const Row rows[] = {
      {"a new file", nullptr, read, S_OK, false, S_OK, copied},
      {"the user's file without overwrite", "mine", read, S_OK, false, WMDM_E_EXISTS, "mine"},
      {"the user's file with overwrite", "mine", overwrite, S_OK, false, S_OK, copied},
      {"a cancelled overwrite", "mine", overwrite, WMDM_E_USER_CANCELLED, false, WMDM_E_USER_CANCELLED, "mine"},
      {"a file saved meanwhile, without overwrite", nullptr, read, S_OK, true, WMDM_E_EXISTS, "saved"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string pc = sandbox_.Path(std::string("pc/") + row.label + ".mp3");
    fs::create_directories(sandbox_.Path("pc"));
    if (row.existing) WriteFile(pc, row.existing);
    // a file the user keeps beside it, named as a copy's temporary file once was
    WriteFile(pc + ".partial", "kept");
    StepProgress progress(row.step, row.appears ? std::function<void()>([&] { WriteFile(pc, "saved"); }) : nullptr);
    EXPECT_EQ(row.expected, ReadTo(L"Music/a.mp3", pc, row.mode, &progress));
    std::string after = ReadFile(pc);
    EXPECT_TRUE(after == row.after) << after.size() << " bytes: " << after.substr(0, 16);
    EXPECT_EQ("kept", ReadFile(pc + ".partial"));
    EXPECT_EQ(std::vector<std::string>{}, LeftOver(sandbox_.Path("pc")));
  }
}

// Nothing the player does reaches outside its folder: links in it are no objects (not listed,
// reached, read, written or removed through, whether they were there from the start or took
// the place of an object later), and no path leads up and out of it.
TEST_F(DeviceTest, NothingThePlayerDoesReachesOutsideItsFolder) {
  const std::string outside = sandbox_.Path("outside");
  fs::create_directories(outside + "/dir");
  WriteFile(outside + "/file.mp3", "outside");
  WriteFile(outside + "/dir/inner.mp3", "outside");
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/own.mp3", false, "own", {}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/Swapped/inner.mp3", false, "own", {}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/swapped.mp3", false, "own", {}, {}));
  fs::create_symlink(outside + "/file.mp3", Player("Music/link.mp3"));
  fs::create_symlink(outside + "/dir", Player("Music/linkdir"));
  fs::create_symlink(outside + "/file.mp3", Player("Music/.~new.mp3"));  // where a copy once wrote
  std::string source = sandbox_.Path("new.mp3");
  WriteFile(source, "new");

  IWMDMStorage* root = Root();
  ASSERT_NE(nullptr, root);
  IWMDMStorage* music = nullptr;
  ASSERT_EQ(S_OK, Child(root, L"Music", &music));
  // objects made before their place was taken by a link to the outside
  IWMDMStorage* swappedFolder = nullptr;
  IWMDMStorage* swappedFile = nullptr;
  IWMDMStorage* swappedInner = nullptr;  // a file of the folder whose place a link takes
  ASSERT_EQ(S_OK, Child(music, L"Swapped", &swappedFolder));
  ASSERT_EQ(S_OK, Child(music, L"swapped.mp3", &swappedFile));
  ASSERT_EQ(S_OK, Child(music, L"Swapped/inner.mp3", &swappedInner));
  fs::remove_all(Player("Music/Swapped"));
  fs::create_symlink(outside + "/dir", Player("Music/Swapped"));
  fs::remove(Player("Music/swapped.mp3"));
  fs::create_symlink(outside + "/file.mp3", Player("Music/swapped.mp3"));
  IWMDMStorageControl3* musicControl = Control(music);
  IWMDMStorageControl3* swappedFolderControl = Control(swappedFolder);
  IWMDMStorageControl3* swappedFileControl = Control(swappedFile);
  IWMDMStorageControl3* swappedInnerControl = Control(swappedInner);

  IWMDMStorage* reached = nullptr;
  const struct {
    const char* label;
    std::function<HRESULT()> call;
    HRESULT expected;
  } rows[] = {
      {"a link by name", [&] { return Child(music, L"link.mp3", &reached); }, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"through a linked folder", [&] { return Child(music, L"linkdir/inner.mp3", &reached); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"up and out", [&] { return Child(root, L"../outside/file.mp3", &reached); }, E_INVALIDARG},
      {"up and out below a folder", [&] { return Child(music, L"Swapped/../../../outside/file.mp3", &reached); },
       E_INVALIDARG},
      {"a put up and out",
       [&] { return LumetraSimPlayerPut(id_, L"Music/../../outside/put.mp3", false, "put", {}, {}); }, E_INVALIDARG},
      {"a put through a linked folder",
       [&] { return LumetraSimPlayerPut(id_, L"Music/linkdir/put.mp3", false, "put", {}, {}); }, E_INVALIDARG},
      {"a read of a file that became a link",
       [&] {
         std::wstring to = Wide(sandbox_.Path("read.mp3"));
         return swappedFileControl->Read(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE, to.data(), nullptr, nullptr);
       },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a delete of a file that became a link", [&] { return swappedFileControl->Delete(WMDM_MODE_BLOCK, nullptr); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a delete in a folder that became a link", [&] { return swappedInnerControl->Delete(WMDM_MODE_BLOCK, nullptr); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a rename in a folder that became a link",
       [&] {
         std::wstring name = L"renamed.mp3";
         return swappedInnerControl->Rename(WMDM_MODE_BLOCK, name.data(), nullptr);
       },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a read in a folder that became a link",
       [&] {
         std::wstring to = Wide(sandbox_.Path("read.mp3"));
         return swappedInnerControl->Read(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE, to.data(), nullptr, nullptr);
       },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a delete of a folder that became a link",
       [&] { return swappedFolderControl->Delete(WMDM_MODE_BLOCK | WMDM_MODE_RECURSIVE, nullptr); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"an insert into a folder that became a link",
       [&] {
         std::wstring from = Wide(source);
         return swappedFolderControl->Insert3(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE, WMDM_FILE_ATTR_FILE, from.data(),
                                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       E_INVALIDARG},
      {"an insert over a link",
       [&] {
         std::wstring from = Wide(source);
         std::wstring name = L"link.mp3";
         return musicControl->Insert3(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE | WMDM_FILE_CREATE_OVERWRITE,
                                      WMDM_FILE_ATTR_FILE, from.data(), name.data(), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
       },
       HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {"an insert beside a link named as its temporary file",
       [&] {
         std::wstring from = Wide(source);
         return musicControl->Insert3(WMDM_MODE_BLOCK | WMDM_CONTENT_FILE, WMDM_FILE_ATTR_FILE, from.data(), nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       S_OK},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.expected, row.call()) << row.label;
    EXPECT_EQ(nullptr, reached) << row.label;
    if (reached) reached->Release();
    reached = nullptr;
    EXPECT_EQ("outside", ReadFile(outside + "/file.mp3")) << row.label;
    EXPECT_EQ("outside", ReadFile(outside + "/dir/inner.mp3")) << row.label;
    EXPECT_EQ((std::vector<std::string>{"dir/inner.mp3", "file.mp3"}), Below(outside)) << row.label;
  }
  EXPECT_EQ("new", ReadFile(Player("Music/new.mp3")));
  EXPECT_FALSE(fs::exists(sandbox_.Path("read.mp3")));

  // The listing holds the player's own objects only, and a copy of the folder to the PC holds
  // nothing from outside.
  IWMDMEnumStorage* children = nullptr;
  ASSERT_EQ(S_OK, music->EnumStorage(&children));
  std::vector<std::wstring> names;
  for (IWMDMStorage* child = nullptr; children->Next(1, &child, nullptr) == S_OK; child->Release()) {
    wchar_t name[64];
    child->GetName(name, 64);
    names.push_back(name);
  }
  children->Release();
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::wstring>{L"new.mp3", L"own.mp3"}), names);
  std::wstring copy = Wide(sandbox_.Path("copy"));
  EXPECT_EQ(S_OK, musicControl->Read(WMDM_MODE_BLOCK | WMDM_CONTENT_FOLDER, copy.data(), nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"new.mp3", "own.mp3"}), Below(sandbox_.Path("copy")));

  for (IUnknown* object :
       std::initializer_list<IUnknown*>{musicControl, swappedFolderControl, swappedFileControl, swappedInnerControl,
                                        swappedInner, swappedFile, swappedFolder, music, root})
    object->Release();
}

// An object and then its folder deleted in one change (the end callback of a copy) leave no
// record of either: an object put back at the path later has none of their items.
TEST_F(DeviceTest, AnObjectAndItsFolderDeletedInOneChangeLeaveNoRecord) {
  ASSERT_EQ(S_OK,
            LumetraSimPlayerPut(id_, L"Music/old.mp3", false, "old", {{L"WMDM/Title", WMDM_TYPE_STRING, L"Old"}}, {}));
  WriteFile(sandbox_.Path("new.mp3"), "new");
  IWMDMStorage* root = Root();
  ASSERT_NE(nullptr, root);
  StepProgress progress(S_OK, nullptr, [&] {
    for (const wchar_t* path : {L"Music/old.mp3", L"Music"}) {
      IWMDMStorage* object = nullptr;
      ASSERT_EQ(S_OK, Child(root, path, &object));
      IWMDMStorageControl3* control = Control(object);
      EXPECT_EQ(S_OK, control->Delete(WMDM_MODE_BLOCK | WMDM_MODE_RECURSIVE, nullptr));
      control->Release();
      object->Release();
    }
  });
  EXPECT_EQ(S_OK, Copy(root, "new.mp3", nullptr, 0, &progress));
  root->Release();
  EXPECT_EQ(std::vector<std::string>{"new.mp3"}, Rows());
  MakeAgain();
  WriteFile(Player("Music/old.mp3"), "put back");
  std::vector<LumetraSimPlayerItem> items = LumetraSimPlayerItems(id_, L"Music/old.mp3");
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(L"WMDM/FormatCode", items[0].name);
}

// A copy whose record the player's file cannot take (another connection holds the file's
// write lock) fails and leaves the player as it was: a new object is not placed, an object it
// would have replaced keeps its bytes and items, and a later change is recorded on its own.
TEST_F(DeviceTest, ACopyTheFileCannotRecordFailsAndLeavesThePlayerAsItWas) {
  ASSERT_EQ(S_OK,
            LumetraSimPlayerPut(id_, L"Music/old.mp3", false, "old", {{L"WMDM/Title", WMDM_TYPE_STRING, L"Old"}}, {}));
  WriteFile(sandbox_.Path("new.mp3"), "new");
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(sandbox_.Path("player.player.db3").c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr));
  IWMDMStorage* root = Root();
  IWMDMStorage* music = nullptr;
  ASSERT_EQ(S_OK, Child(root, L"Music", &music));
  const struct {
    const char* label;
    const wchar_t* name;
    UINT mode;
  } rows[] = {{"a new object", L"new.mp3", 0}, {"over an object", L"old.mp3", WMDM_FILE_CREATE_OVERWRITE}};
  for (const auto& row : rows) {
    EXPECT_EQ(E_FAIL, Copy(music, "new.mp3", row.name, row.mode, nullptr, L"New")) << row.label;
    EXPECT_FALSE(fs::exists(Player("Music/new.mp3"))) << row.label;
    EXPECT_EQ("old", ReadFile(Player("Music/old.mp3"))) << row.label;
    std::vector<LumetraSimPlayerItem> items = LumetraSimPlayerItems(id_, L"Music/old.mp3");
    ASSERT_EQ(2u, items.size()) << row.label;
    EXPECT_EQ(L"Old", items[1].text) << row.label;
    EXPECT_EQ((std::vector<std::wstring>{L"old.mp3"}), Names(L"Music")) << row.label;
    EXPECT_EQ(std::vector<std::string>{}, LeftOver(Player(""))) << row.label;
  }
  music->Release();
  root->Release();
  sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/later.mp3", false, "later",
                                      {{L"WMDM/Title", WMDM_TYPE_STRING, L"Later"}}, {}));
  MakeAgain();
  EXPECT_EQ((std::vector<std::wstring>{L"old.mp3", L"later.mp3"}), Names(L"Music"));
  EXPECT_EQ((std::vector<std::string>{"Music", "Music/later.mp3", "Music/old.mp3"}), Rows());
  std::vector<LumetraSimPlayerItem> later = LumetraSimPlayerItems(id_, L"Music/later.mp3");
  ASSERT_EQ(2u, later.size());
  EXPECT_EQ(L"Later", later[1].text);
}

// Every change whose rows the player's file refuses (triggers of another program abort them)
// answers E_FAIL and changes nothing: the objects stay where and as they were, on the disk, in
// the player and in its file.
TEST_F(DeviceTest, AChangeTheFileRefusesFailsAndChangesNothing) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/a.mp3", false, "a", {{L"WMDM/Title", WMDM_TYPE_STRING, L"A"}}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/Sub/b.mp3", false, "b", {}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Mix.pla", false, {}, {}, {L"/Music/a.mp3"}));
  WriteFile(sandbox_.Path("new.mp3"), "new");
  auto refuse = [&](bool on) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(sandbox_.Path("player.player.db3").c_str(), &db));
    for (const char* change : {"insert", "update", "delete"}) {
      std::string sql = on ? std::string("create trigger refuse_") + change + " before " + change +
                                 " on objects begin select raise(abort, 'refused'); end"
                           : std::string("drop trigger refuse_") + change;
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sql;
    }
    sqlite3_close(db);
  };
  auto unchanged = [&](const char* label) {
    EXPECT_EQ((std::vector<std::string>{"Mix.pla", "Music/Sub/b.mp3", "Music/a.mp3"}), Below(Player(""))) << label;
    EXPECT_EQ((std::vector<std::wstring>{L"a.mp3", L"Sub"}), Names(L"Music")) << label;
    std::vector<LumetraSimPlayerItem> items = LumetraSimPlayerItems(id_, L"Music/a.mp3");
    ASSERT_EQ(2u, items.size()) << label;
    EXPECT_EQ(L"A", items[1].text) << label;
    EXPECT_EQ(std::vector<std::wstring>{L"/Music/a.mp3"}, LumetraSimPlayerReferences(id_, L"Mix.pla")) << label;
    EXPECT_EQ((std::vector<std::string>{"Mix.pla", "Music", "Music/Sub", "Music/Sub/b.mp3", "Music/a.mp3"}), Rows())
        << label;
    EXPECT_FALSE(fs::exists(Player("Music/New"))) << label;
    EXPECT_EQ(std::vector<std::string>{}, LeftOver(Player(""))) << label;
  };
  refuse(true);
  IWMDMStorage* root = Root();
  ASSERT_NE(nullptr, root);
  const struct {
    const char* label;
    const wchar_t* path;
    std::function<HRESULT(IWMDMStorage*)> change;
  } rows[] = {
      {"items set", L"Music/a.mp3",
       [&](IWMDMStorage* object) {
         IWMDMStorage3* object3 = nullptr;
         IWMDMMetaData* metadata = nullptr;
         object->QueryInterface(IID_IWMDMStorage3, reinterpret_cast<void**>(&object3));
         object3->CreateEmptyMetadataObject(&metadata);
         const wchar_t title[] = L"B";
         metadata->AddItem(WMDM_TYPE_STRING, L"WMDM/Title", reinterpret_cast<BYTE*>(const_cast<wchar_t*>(title)),
                           sizeof title);
         HRESULT hr = object3->SetMetadata(metadata);
         metadata->Release();
         object3->Release();
         return hr;
       }},
      {"references set", L"Mix.pla",
       [&](IWMDMStorage* object) {
         IWMDMStorage4* object4 = nullptr;
         object->QueryInterface(IID_IWMDMStorage4, reinterpret_cast<void**>(&object4));
         HRESULT hr = object4->SetReferences(0, nullptr);
         object4->Release();
         return hr;
       }},
      {"a folder made", L"Music",
       [&](IWMDMStorage* object) {
         IWMDMStorageControl3* control = Control(object);
         std::wstring name = L"New";
         HRESULT hr = control->Insert(WMDM_MODE_BLOCK | WMDM_CONTENT_FOLDER, name.data(), nullptr, nullptr, nullptr);
         control->Release();
         return hr;
       }},
      {"a copy", L"Music", [&](IWMDMStorage* object) { return Copy(object, "new.mp3", nullptr, 0, nullptr, L"New"); }},
      {"a file deleted", L"Music/a.mp3",
       [&](IWMDMStorage* object) {
         IWMDMStorageControl3* control = Control(object);
         HRESULT hr = control->Delete(WMDM_MODE_BLOCK, nullptr);
         control->Release();
         return hr;
       }},
      {"a folder deleted", L"Music/Sub",
       [&](IWMDMStorage* object) {
         IWMDMStorageControl3* control = Control(object);
         HRESULT hr = control->Delete(WMDM_MODE_BLOCK | WMDM_MODE_RECURSIVE, nullptr);
         control->Release();
         return hr;
       }},
      {"a folder renamed", L"Music",
       [&](IWMDMStorage* object) {
         IWMDMStorageControl3* control = Control(object);
         std::wstring name = L"Songs";
         HRESULT hr = control->Rename(WMDM_MODE_BLOCK, name.data(), nullptr);
         control->Release();
         return hr;
       }},
  };
  for (const auto& row : rows) {
    IWMDMStorage* object = nullptr;
    ASSERT_EQ(S_OK, Child(root, row.path, &object)) << row.label;
    EXPECT_EQ(E_FAIL, row.change(object)) << row.label;
    object->Release();
    unchanged(row.label);
  }
  root->Release();
  refuse(false);
  MakeAgain();
  unchanged("made again");
}

// A file of the player that cannot be read whole (a value of one of its rows fails to read)
// makes no player, and is left as it was, whether it is of the current form or of an older
// one that would be moved over.
TEST_F(DeviceTest, APlayersFileThatCannotBeReadWholeMakesNoPlayer) {
  // a column, added once the rows are in, read through an expression that fails on the row of
  // Music/b.mp3
  auto failing = [](const char* table, const char* column) {
    return std::string("alter table ") + table + " add column " + column +
           " generated always as (case when path = 'Music/b.mp3' then json(path) end) virtual";
  };
  const char* oldObjects = "create table objects(path text primary key, parent text not null, seq integer not null)";
  const char* oldMeta =
      "create table meta(path text not null, name text not null, type integer not null, value blob, "
      "primary key(path, name))";
  const char* oldRefs =
      "create table refs(path text not null, idx integer not null, target text, primary key(path, idx))";
  const char* objectRows =
      "insert into objects values('Music', '', 1), ('Music/a.mp3', 'Music', 2), ('Music/b.mp3', 'Music', 3)";
  const struct {
    const char* label;
    std::vector<std::string> sqls;
  } rows[] = {
      {"the objects",
       {"create table objects(path text primary key, seq integer, items blob) without rowid",
        "insert into objects values('Music', 1, null), ('Music/a.mp3', 2, null), ('Music/b.mp3', 3, null)",
        failing("objects", "refs")}},
      {"the objects of an older form",
       {"create table objects(path text primary key, parent text not null)", oldMeta, oldRefs,
        "insert into objects values('Music', ''), ('Music/a.mp3', 'Music'), ('Music/b.mp3', 'Music')",
        failing("objects", "seq")}},
      {"the items of an older form",
       {oldObjects,
        "create table meta(path text not null, name text not null, type integer not null, primary key(path, name))",
        oldRefs, objectRows,
        "insert into meta values('Music/a.mp3', 'WMDM/Title', 8), ('Music/b.mp3', 'WMDM/Title', 8)",
        failing("meta", "value")}},
      {"the references of an older form",
       {oldObjects, oldMeta, "create table refs(path text not null, idx integer not null, primary key(path, idx))",
        objectRows, "insert into refs values('Music/a.mp3', 0), ('Music/b.mp3', 0)", failing("refs", "target")}},
  };
  // the file's tables and how many rows each holds
  auto contents = [&] {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open(sandbox_.Path("player.player.db3").c_str(), &db);
    std::vector<std::string> tables;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table' order by name", -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW)
      tables.push_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    for (const std::string& table : tables) {
      std::string sql = "select count(*) from " + table;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
      if (select && sqlite3_step(select) == SQLITE_ROW)
        out.push_back(table + " " + std::to_string(sqlite3_column_int(select, 0)));
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return out;
  };
  LumetraSimPlayerRemove(id_);
  id_ = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(sandbox_.Path(std::string("player.player.db3") + suffix));
    fs::remove_all(Player(""));
    for (const char* name : {"Music/a.mp3", "Music/b.mp3"}) WriteFile(Player(name), name);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(sandbox_.Path("player.player.db3").c_str(), &db));
    for (const std::string& sql : row.sqls)
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sql;
    sqlite3_close(db);
    std::vector<std::string> before = contents();
    LumetraSimPlayerConfig config;
    config.folder = Wide(sandbox_.Path("player"));
    int id = LumetraSimPlayerCreate(config);
    EXPECT_EQ(0, id);
    LumetraSimPlayerRemove(id);
    EXPECT_EQ(before, contents());
  }
}

// A folder moved while a copy into it runs (by the player or behind it, within the player's
// folder or out of it) fails the copy: nothing lands in the folder where it is now, nothing is
// recorded for it, and no temporary file is left.
TEST_F(DeviceTest, ACopyIntoAFolderMovedWhileItRunsFails) {
  WriteFile(sandbox_.Path("new.mp3"), std::string(10000, 'n'));
  const std::string outside = sandbox_.Path("outside");
  const struct {
    const char* label;
    std::function<void(IWMDMStorage* root)> move;
    std::string movedTo;
  } rows[] = {
      {"renamed by the player",
       [&](IWMDMStorage* root) {
         IWMDMStorage* music = nullptr;
         ASSERT_EQ(S_OK, Child(root, L"Music", &music));
         IWMDMStorageControl3* control = Control(music);
         std::wstring name = L"Music2";
         EXPECT_EQ(S_OK, control->Rename(WMDM_MODE_BLOCK, name.data(), nullptr));
         control->Release();
         music->Release();
       },
       Player("Music2")},
      {"renamed behind the player", [&](IWMDMStorage*) { fs::rename(Player("Music"), Player("Music2")); },
       Player("Music2")},
      {"moved out of the player's folder", [&](IWMDMStorage*) { fs::rename(Player("Music"), outside); }, outside},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove_all(Player("Music2"));
    fs::remove_all(outside);
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/old.mp3", false, "old", {}, {}));
    IWMDMStorage* root = Root();
    IWMDMStorage* music = nullptr;
    ASSERT_EQ(S_OK, Child(root, L"Music", &music));
    StepProgress progress(S_OK, [&] { row.move(root); });
    EXPECT_EQ(E_FAIL, Copy(music, "new.mp3", nullptr, 0, &progress, L"New"));
    music->Release();
    root->Release();
    EXPECT_EQ(std::vector<std::string>{"old.mp3"}, Below(row.movedTo));
    EXPECT_FALSE(fs::exists(Player("Music/new.mp3")));
    EXPECT_EQ(std::vector<std::string>{}, LeftOver(sandbox_.Path("")));
    for (const std::string& path : Rows()) EXPECT_EQ(std::string::npos, path.find("new.mp3")) << path;
  }
}

// A read to the PC copies the object that was there when it began: a file or folder of the
// player whose place (or whose folder's place) a link to the outside takes as the read begins
// gives what the player held, nothing from outside.
TEST_F(DeviceTest, AReadCopiesNothingFromALinkThatTakesItsPlaceAsItBegins) {
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/a.mp3", false, "own", {}, {}));
  ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, L"Music/Sub/inner.mp3", false, "own", {}, {}));
  const std::string outside = sandbox_.Path("outside");
  WriteFile(outside + "/a.mp3", "outside");
  WriteFile(outside + "/Sub/inner.mp3", "outside");
  // the entry at rel moved aside and a link to the outside put in its place; and back
  auto swap = [&](const std::string& rel, const std::string& target) {
    fs::rename(Player(rel), Player(rel + ".aside"));
    fs::create_directory_symlink(target, Player(rel));
  };
  auto unswap = [&](const std::string& rel) {
    fs::remove(Player(rel));
    fs::rename(Player(rel + ".aside"), Player(rel));
  };
  const struct {
    const char* label;
    const wchar_t* object;
    std::string swapped;  // what a link takes the place of
    std::string target;   // where it leads
    std::vector<std::string> copied;
  } rows[] = {
      {"a file whose folder became a link", L"Music/a.mp3", "Music", outside, {""}},
      {"a folder that became a link", L"Music/Sub", "Music/Sub", outside + "/Sub", {"inner.mp3"}},
      {"a folder whose folder became a link", L"Music/Sub", "Music", outside, {"inner.mp3"}},
  };
  fs::create_directories(sandbox_.Path("pc"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string pc = sandbox_.Path(std::string("pc/") + row.label);
    StepProgress progress(S_OK, nullptr, nullptr, [&] { swap(row.swapped, row.target); });
    EXPECT_EQ(S_OK, ReadTo(row.object, pc, WMDM_MODE_BLOCK | WMDM_MODE_PROGRESS, &progress));
    unswap(row.swapped);
    for (const std::string& file : row.copied) EXPECT_EQ("own", ReadFile(file.empty() ? pc : pc + "/" + file));
    if (fs::is_directory(pc)) {
      EXPECT_EQ(row.copied, Below(pc));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"Sub/inner.mp3", "a.mp3"}), Below(outside));
}

// A copy and a rename on a file system whose rename cannot refuse to replace (renameat2 refuses
// its flag there, or is missing) replace nothing still: a copy without overwrite keeps a file
// that took its name while it ran; a copy under a name near the length limit, and a rename of
// a file or a folder, land with their records. The same holds where the flag is taken.
TEST_F(DeviceTest, CopiesAndRenamesReplaceNothingWhereTheRenameCannotRefuseTo) {
  WriteFile(sandbox_.Path("new.mp3"), std::string(10000, 'n'));
  const struct {
    const char* label;
    int error;  // renameat2's answer to a flag; 0 for none
  } modes[] = {{"the flag taken", 0}, {"the flag refused", EINVAL}, {"no renameat2", ENOSYS}};
  const std::wstring longName = std::wstring(240, L'n') + L".mp3";
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.label);
    const std::string folder = std::string("Music/") + std::to_string(mode.error);
    const std::wstring device = Wide(folder);
    ASSERT_EQ(S_OK, LumetraSimPlayerPut(id_, device + L"/Sub/inner.mp3", false, "inner",
                                        {{L"WMDM/Title", WMDM_TYPE_STRING, L"Inner"}}, {}));
    IWMDMStorage* root = Root();
    IWMDMStorage* music = nullptr;
    ASSERT_EQ(S_OK, Child(root, device.c_str(), &music));
    auto rename = [&](const std::wstring& from, const wchar_t* to) {
      IWMDMStorage* object = nullptr;
      HRESULT hr = Child(music, from.c_str(), &object);
      if (hr != S_OK) return hr;
      IWMDMStorageControl3* control = Control(object);
      std::wstring name = to;
      hr = control->Rename(WMDM_MODE_BLOCK, name.data(), nullptr);
      control->Release();
      object->Release();
      return hr;
    };
    bool filtered = WithRenameFlagsRefused(mode.error, [&] {
      if (mode.error) {
        WriteFile(sandbox_.Path("probe"), "probe");
        std::string probe = sandbox_.Path("probe"), probed = sandbox_.Path("probed");
        EXPECT_EQ(-1, ::syscall(SYS_renameat2, AT_FDCWD, probe.c_str(), AT_FDCWD, probed.c_str(), RENAME_NOREPLACE));
        EXPECT_EQ(mode.error, errno);
      }
      EXPECT_EQ(S_OK, Copy(music, "new.mp3", nullptr, 0, nullptr, L"New"));
      EXPECT_EQ(S_OK, Copy(music, "new.mp3", longName.c_str(), 0));
      StepProgress appears(S_OK, [&] { WriteFile(Player(folder + "/taken.mp3"), "appeared"); });
      EXPECT_EQ(WMDM_E_EXISTS, Copy(music, "new.mp3", L"taken.mp3", 0, &appears));
      EXPECT_EQ(S_OK, rename(L"new.mp3", L"renamed.mp3"));
      EXPECT_EQ(S_OK, rename(L"Sub", L"Moved"));
    });
    music->Release();
    root->Release();
    if (!filtered) GTEST_SKIP() << "renameat2 cannot be made to refuse its flag here";
    EXPECT_EQ("appeared", ReadFile(Player(folder + "/taken.mp3")));
    EXPECT_EQ(std::string(10000, 'n'), ReadFile(Player(folder + "/renamed.mp3")));
    EXPECT_EQ(std::string(10000, 'n'), ReadFile(Player(folder + "/" + std::string(longName.begin(), longName.end()))));
    EXPECT_EQ("inner", ReadFile(Player(folder + "/Moved/inner.mp3")));
    EXPECT_EQ((std::vector<std::string>{"Moved/inner.mp3", std::string(longName.begin(), longName.end()), "renamed.mp3",
                                        "taken.mp3"}),
              Below(Player(folder)));
    for (const auto& [path, title] : {std::pair{L"/renamed.mp3", L"New"}, std::pair{L"/Moved/inner.mp3", L"Inner"}}) {
      std::vector<LumetraSimPlayerItem> items = LumetraSimPlayerItems(id_, device + path);
      ASSERT_EQ(2u, items.size()) << path;
      EXPECT_EQ(title, items[1].text) << path;
    }
    EXPECT_EQ(std::vector<std::string>{}, LeftOver(Player("")));
  }
}

}  // namespace
