// The notification area's rules on icons of this process: what each message needs, the texts
// kept, and the records every process of the user can list.
#include <win/lumetra_test_hooks.h>
#include <win/process.h>
#include <win/shellnotify.h>
#include <win/window.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

// Every test owns its icons through a message-only window made in SetUp. An icon is known by that
// window and its uID together, so a record from Data with the same id reaches the same icon again.
class NotifyIconTest : public lumetra::testing::SandboxTest {
protected:
  // The result of RegisterClassW goes unchecked because the class outlives the window: a later
  // test in the same process finds the name already registered, and only the window has to be
  // there.
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"NotifyIconTestWindow";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(window_);
  }
  void TearDown() override { DestroyWindow(window_); }
  // The record is zeroed and carries the full size; tests that need a shorter one overwrite cbSize
  // afterwards. The callback message is filled in whatever the flags, and counts only with
  // NIF_MESSAGE.
  NOTIFYICONDATAW Data(UINT id, UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = id;
    data.uFlags = flags;
    data.uCallbackMessage = WM_APP + 1;
    return data;
  }
  HWND window_ = nullptr;
};

TEST_F(NotifyIconTest, EachMessageHasItsPreconditions) {
  // The rows are one sequence, not separate cases: "add again" fails because "add" went before it,
  // and "delete again" because icon 7 has just gone. Moving a row changes what the later ones must
  // return.
  struct Row {
    const char* label;
    DWORD message;
    UINT id;
    DWORD size;
    bool ok;
    DWORD error;
  } rows[] = {
      {"modify before add", NIM_MODIFY, 7, sizeof(NOTIFYICONDATAW), false, ERROR_NOT_FOUND},
      {"delete before add", NIM_DELETE, 7, sizeof(NOTIFYICONDATAW), false, ERROR_NOT_FOUND},
      {"a record too small", NIM_ADD, 7, 8, false, ERROR_INVALID_PARAMETER},
      {"an unknown message", 9, 7, sizeof(NOTIFYICONDATAW), false, ERROR_INVALID_PARAMETER},
      {"add", NIM_ADD, 7, sizeof(NOTIFYICONDATAW), true, 0},
      {"add again", NIM_ADD, 7, sizeof(NOTIFYICONDATAW), false, ERROR_ALREADY_EXISTS},
      {"another id of the window", NIM_ADD, 8, static_cast<DWORD>(NOTIFYICONDATAW_TIP_SIZE), true, 0},
      {"modify", NIM_MODIFY, 7, sizeof(NOTIFYICONDATAW), true, 0},
      {"delete", NIM_DELETE, 7, sizeof(NOTIFYICONDATAW), true, 0},
      {"delete again", NIM_DELETE, 7, sizeof(NOTIFYICONDATAW), false, ERROR_NOT_FOUND},
  };
  for (const Row& row : rows) {
    NOTIFYICONDATAW data = Data(row.id, NIF_MESSAGE | NIF_TIP);
    data.cbSize = row.size;
    // Cleared so that an error left by an earlier row cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(Shell_NotifyIconW(row.message, &data) != FALSE, row.ok) << row.label;
    if (!row.ok) {
      EXPECT_EQ(GetLastError(), row.error) << row.label;
    }
  }
  NOTIFYICONDATAW stray = Data(1, NIF_TIP);
  // A made-up handle value, to reach the window check with a record that is otherwise well formed.
  stray.hWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7770));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &stray));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
}

TEST_F(NotifyIconTest, RecordsKeepTipsAndBalloonsWithinTheirFields) {
  NOTIFYICONDATAW data = Data(3, NIF_MESSAGE | NIF_TIP);
  std::wstring longTip(200, L'x');
  // The source is longer than the count, so wcsncpy writes 127 characters and no terminator; the
  // next line fills the last of the 128 places. The kept tip is 127 long, the last place being
  // given up to the terminator.
  std::wcsncpy(data.szTip, longTip.c_str(), 127);
  data.szTip[127] = L'x';  // no terminator in the field at all
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
  auto records = LumetraNotifyIconRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tip, std::wstring(127, L'x'));
  EXPECT_EQ(records[0].callbackMessage, static_cast<UINT>(WM_APP + 1));
  EXPECT_EQ(records[0].processId, GetCurrentProcessId());

  // Only NIF_INFO is set, so the empty szTip of this record must not replace the tip given at the
  // add.
  NOTIFYICONDATAW balloon = Data(3, NIF_INFO);
  std::wcscpy(balloon.szInfo, L"Connected\nline two");
  std::wcscpy(balloon.szInfoTitle, L"Lumetra Portable");
  balloon.dwInfoFlags = NIIF_INFO;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &balloon));
  records = LumetraNotifyIconRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].balloonText, L"Connected\nline two");
  EXPECT_EQ(records[0].balloonTitle, L"Lumetra Portable");
  EXPECT_EQ(records[0].balloonFlags, static_cast<DWORD>(NIIF_INFO));
  EXPECT_EQ(records[0].tip, std::wstring(127, L'x')) << "a balloon leaves the tip";

  // No flags are needed to delete: the window and the id are enough.
  NOTIFYICONDATAW gone = Data(3, 0);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  EXPECT_TRUE(LumetraNotifyIconRecords().empty());
}

// Every call of the process is logged with the fields its flags carry, balloons by any record
// size that has them; a record too small for its fields is refused and not logged.
TEST_F(NotifyIconTest, CallsAreLoggedAndBalloonsReplaceEachOther) {
  // Empties the log first, since the checks below go by position and calls of an earlier test
  // would shift them.
  LumetraNotifyIconTakeCalls();
  NOTIFYICONDATAW data = Data(7, NIF_INFO);
  // The shorter V3 record still reaches as far as the balloon fields, so it is accepted once the
  // icon exists.
  data.cbSize = NOTIFYICONDATAW_V3_SIZE;
  std::wcscpy(data.szInfo, L"first");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));  // no icon yet
  NOTIFYICONDATAW add = Data(7, NIF_TIP);
  std::wcscpy(add.szTip, L"Lumetra");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &add));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &add));
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
  EXPECT_EQ(LumetraNotifyIconBalloon(window_, 7), L"first");
  EXPECT_EQ(LumetraNotifyIconTip(window_, 7), L"Lumetra");
  // texts that fill their arrays are read no further than the array allows
  NOTIFYICONDATAW full = Data(7, NIF_INFO);
  // Both arrays are filled to the end with no terminator, so the texts kept are one shorter than
  // their arrays: 255 and 63.
  std::wmemset(full.szInfo, L'x', 256);
  std::wmemset(full.szInfoTitle, L'y', 64);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &full));
  EXPECT_EQ(LumetraNotifyIconBalloon(window_, 7).size(), 255u);
  NOTIFYICONDATAW odd = Data(7, NIF_INFO);
  // 100 bytes end inside szTip, well before szInfo, so the record cannot hold the balloon that its
  // flag announces.
  odd.cbSize = 100;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &odd));
  NOTIFYICONDATAW remove = Data(7, 0);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &remove));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &remove));
  std::vector<LumetraNotifyIconCall> calls = LumetraNotifyIconTakeCalls();
  // Eight calls were made and the one of 100 bytes is missing: 0 is the early modify, 1 and 2 the
  // adds, 3 and 4 the balloons, 5 and 6 the deletes.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_FALSE(calls[0].result);
  EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[1].tip, L"Lumetra");
  EXPECT_FALSE(calls[2].result);
  EXPECT_EQ(calls[3].info, L"first");
  EXPECT_EQ(calls[3].size, static_cast<DWORD>(NOTIFYICONDATAW_V3_SIZE));
  EXPECT_EQ(calls[4].infoTitle.size(), 63u);
  EXPECT_TRUE(calls[5].result);
  EXPECT_FALSE(calls[6].result);
}

}  // namespace
