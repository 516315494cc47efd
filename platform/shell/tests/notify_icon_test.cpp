// The notification area's model: icons are added, changed and deleted per window and id, a
// record of an unknown size or for a missing icon is refused, and every call is recorded.
#include <win/lumetra_test_hooks.h>
#include <win/shellapi.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <cwchar>

namespace {

NOTIFYICONDATAW Record(UINT flags, DWORD size = sizeof(NOTIFYICONDATAW)) {
  NOTIFYICONDATAW data{};
  data.cbSize = size;
  data.hWnd = GetDesktopWindow();
  data.uID = 7;
  data.uFlags = flags;
  return data;
}

TEST(NotifyIcon, BalloonsReplaceEachOtherOnAnIconThatExists) {
  LumetraNotifyIconTakeRecords();
  NOTIFYICONDATAW data = Record(NIF_INFO, NOTIFYICONDATAW_V3_SIZE);
  std::wcscpy(data.szInfo, L"first");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));  // no icon yet
  NOTIFYICONDATAW add = Record(NIF_TIP);
  std::wcscpy(add.szTip, L"Lumetra");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &add));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &add));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_EQ(LumetraNotifyIconBalloon(GetDesktopWindow(), 7), L"first");
  EXPECT_EQ(LumetraNotifyIconTip(GetDesktopWindow(), 7), L"Lumetra");
  // Texts that fill their arrays are read no further.
  NOTIFYICONDATAW full = Record(NIF_INFO);
  std::wmemset(full.szInfo, L'x', 256);
  std::wmemset(full.szInfoTitle, L'y', 64);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &full));
  EXPECT_EQ(LumetraNotifyIconBalloon(GetDesktopWindow(), 7).size(), 256u);
  NOTIFYICONDATAW odd = Record(NIF_INFO, 100);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &odd));
  NOTIFYICONDATAW remove = Record(0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &remove));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &remove));
  std::vector<LumetraNotifyIconRecord> records = LumetraNotifyIconTakeRecords();
  ASSERT_EQ(records.size(), 7u);  // the record of an unknown size is not one
  EXPECT_FALSE(records[0].result);
  EXPECT_EQ(records[2].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(records[3].info, L"first");
  EXPECT_EQ(records[3].size, static_cast<DWORD>(NOTIFYICONDATAW_V3_SIZE));
  EXPECT_EQ(records[4].infoTitle.size(), 64u);
}

}  // namespace
