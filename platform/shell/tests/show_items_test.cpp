// Contract of SHOpenFolderAndSelectItems in headless runs: the request is recorded with the way
// it would go: the file manager's ShowItems with a file URI that no comma or blank can split
// where a session bus runs, else the opener on the item's folder.
#include <win/lumetra_test_hooks.h>
#include <win/shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(ShowItemsTest, RecordsTheFileManagerOrTheOpener) {
  setenv("LUMETRA_HEADLESS", "1", 1);
  std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  // a name whose bytes are not UTF-8: 0xFF in a folder's name, 0xFE in the file's
  const std::wstring bytesFolder = L"/music/a" + std::wstring(1, static_cast<wchar_t>(0xDCFF));
  const std::wstring bytesFile = bytesFolder + L"/x" + std::wstring(1, static_cast<wchar_t>(0xDCFE)) + L".mp3";
  struct Row {
    const char* label;
    const char* bus;  // null: no session bus
    std::wstring path;
    const wchar_t* how;
    std::wstring target;
  } rows[] = {
      {"session bus: a file URI", "unix:path=/tmp/none", L"/music/a b,c/x\"y.mp3", L"dbus",
       L"file:///music/a%20b%2Cc/x%22y.mp3"},
      {"no bus: the folder to the opener", nullptr, L"/music/a b,c/x.mp3", L"opener", L"/music/a b,c"},
      {"a file at the root", nullptr, L"/x.mp3", L"opener", L"/"},
      {"session bus: a name of bytes, each encoded", "unix:path=/tmp/none", bytesFile, L"dbus",
       L"file:///music/a%FF/x%FE.mp3"},
      {"no bus: the folder of bytes as it is", nullptr, bytesFile, L"opener", bytesFolder},
  };
  LumetraShowItemsTakeRecords();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    if (r.bus)
      setenv("DBUS_SESSION_BUS_ADDRESS", r.bus, 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(r.path.c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(SHOpenFolderAndSelectItems(item, 0, nullptr, 0), S_OK);
    ILFree(item);
    auto records = LumetraShowItemsTakeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].how, r.how);
    EXPECT_EQ(records[0].item, r.path);
    EXPECT_EQ(records[0].target, r.target);
  }
  EXPECT_EQ(ILCreateFromPathW(L"relative/x.mp3"), nullptr) << "only absolute paths name an item";
  EXPECT_EQ(SHOpenFolderAndSelectItems(nullptr, 0, nullptr, 0), E_INVALIDARG);
  if (saved.empty())
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
