// The headless open-file dialog without a hook, and the dialog support it stands on: controls by
// identifier, window properties that go with their window, the buffer-too-small answer.
#include <win/commdlg.h>
#include <win/dialog.h>
#include <win/lumetra_test_hooks.h>
#include <win/shlobj.h>

#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Leaves each message to DefWindowProcW, so what the dialog support test sees is the window
// system's own handling.
LRESULT CALLBACK Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(DialogSupport, ControlsByIdAndPropertiesThatGoWithTheirWindow) {
  WNDCLASSW info{};
  info.lpfnWndProc = Plain;
  info.lpszClassName = L"DialogSupportTest";
  ASSERT_NE(RegisterClassW(&info), 0);
  HWND parent =
      CreateWindowExW(0, L"DialogSupportTest", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // For a WS_CHILD window the menu argument carries the control identifier, so 42 is widened
  // through INT_PTR to pointer size. GetDlgItem on the parent then finds the child by that number.
  HWND child = CreateWindowExW(0, L"DialogSupportTest", L"", WS_CHILD, 0, 0, 1, 1, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(42)), nullptr, nullptr);
  EXPECT_EQ(GetDlgItem(parent, 42), child);
  EXPECT_EQ(GetDlgCtrlID(child), 42);
  EXPECT_EQ(GetDlgItem(parent, 43), nullptr);
  int value = 0;
  EXPECT_TRUE(SetPropW(parent, L"Object", &value));
  EXPECT_EQ(GetPropW(parent, L"OBJECT"), &value) << "names without case";
  // SWP_NOSIZE makes the two zeros for width and height count for nothing: the window moves to
  // 100, 50 and stays 10 wide, so its rectangle runs from 100 to 110.
  EXPECT_TRUE(SetWindowPos(parent, nullptr, 100, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  RECT rect{};
  GetWindowRect(parent, &rect);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.right - rect.left, 10);
  // Destroying the parent takes its child and its properties along. The handle is dead afterwards,
  // so reading the property gives null and setting it fails; the class can go only once its
  // windows are gone.
  DestroyWindow(parent);
  EXPECT_EQ(GetPropW(parent, L"Object"), nullptr);
  EXPECT_FALSE(SetPropW(parent, L"Object", &value));
  UnregisterClassW(L"DialogSupportTest", nullptr);
}

class FileDialog : public lumetra::testing::SandboxTest {};

TEST_F(FileDialog, AnswersFromItsScriptIntoTheCallersBuffer) {
  std::string folder = sandbox_.Path("m");
  for (const char* name : {"a.mp3", "b.mp3", "c.txt"}) lumetra::testing::WriteFile(folder + "/" + name, "x");
  std::wstring wide(folder.begin(), folder.end());
  // The filter is a pair of label and pattern, each ended by a null, with an empty string closing
  // the list.
  const wchar_t filter[] = L"Music\0*.mp3\0\0";
  struct Row {
    const char* label;
    std::vector<LumetraDialogStep> steps;
    // Counted in wchar_t, not bytes; it sizes the buffer and is also handed over as nMaxFile.
    DWORD room;
    BOOL result;
    DWORD error;
    // With several files the folder comes first, then each bare name after a null. The length 12
    // in the two-file row is 1 + 5 + 1 + 5; without it the literal would end at its leading null.
    std::wstring file;  // the names with their nulls
  } rows[] = {
      {"one file", {{L"folder", wide}, {L"select", L"b.mp3"}, {L"enter", L""}}, 260, TRUE, 0, wide + L"/b.mp3"},
      {"two files",
       {{L"folder", wide}, {L"select", L"a.mp3\nb.mp3"}, {L"enter", L""}},
       260,
       TRUE,
       0,
       wide + std::wstring(L"\0a.mp3\0b.mp3", 12)},
      {"a filtered-out name is not in the list",
       {{L"folder", wide}, {L"select", L"c.txt"}, {L"enter", L""}},
       260,
       FALSE,
       0,
       L""},
      {"too small",
       {{L"folder", wide}, {L"select", L"a.mp3\nb.mp3"}, {L"enter", L""}},
       8,
       FALSE,
       FNERR_BUFFERTOOSMALL,
       L""},
      {"cancel", {{L"folder", wide}, {L"select", L"a.mp3"}, {L"click", L"2"}}, 260, FALSE, 0, L""},
  };
  for (const Row& row : rows) {
    // A new zeroed buffer for each row, so no answer of an earlier row can pass for this one's.
    std::vector<wchar_t> buffer(row.room, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = row.room;
    ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT;
    LumetraFileDialogSetAnswers({row.steps});
    EXPECT_EQ(GetOpenFileNameW(&ofn), row.result) << row.label;
    // A cancelled dialog and a name that isn't listed both give FALSE with error 0; only the
    // extended error tells them from a real failure such as the buffer of 8.
    EXPECT_EQ(CommDlgExtendedError(), row.error) << row.label;
    if (row.result) {
      EXPECT_EQ(std::wstring(buffer.data(), row.file.size()), row.file) << row.label;
    }
  }
  // lStructSize stays 0 here, and the call has to refuse the structure for that.
  OPENFILENAMEW wrong{};
  EXPECT_FALSE(GetOpenFileNameW(&wrong));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

// A name whose bytes are not UTF-8 is listed, chosen and answered as it is on the disk (each such
// byte U+DC80..U+DCFF), in a folder named so too; the folder dialog's item keeps it the same.
TEST_F(FileDialog, NamesWhoseBytesAreNotUtf8AreAnsweredAsTheyAre) {
  // 0xFE and 0xFF never occur in valid UTF-8. The escape \xFF ends before the y because y is no
  // hex digit.
  const std::string folder = sandbox_.Path("m\xFE");
  lumetra::testing::WriteFile(folder + "/x\xFFy.mp3", "x");
  // The first call only measures. As the source length is given, no terminator is counted, and the
  // string gets exactly the folder's characters.
  const int length =
      MultiByteToWideChar(CP_LUMETRA_FILENAME, 0, folder.data(), static_cast<int>(folder.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_LUMETRA_FILENAME, 0, folder.data(), static_cast<int>(folder.size()), wide.data(), length);
  // The byte 0xFF becomes 0xDC00 + 0xFF = 0xDCFF, just as the folder's last byte 0xFE becomes
  // 0xDCFE.
  const std::wstring name = L"x" + std::wstring(1, static_cast<wchar_t>(0xDCFF)) + L"y.mp3";
  ASSERT_EQ(wide.back(), static_cast<wchar_t>(0xDCFE));
  const wchar_t filter[] = L"Music\0*.mp3\0\0";
  std::vector<wchar_t> buffer(260, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT;
  LumetraFileDialogSetAnswers({{{L"folder", wide}, {L"select", name}, {L"enter", L""}}});
  ASSERT_TRUE(GetOpenFileNameW(&ofn)) << "the name is in the folder's list";
  EXPECT_EQ(std::wstring(buffer.data()), wide + L"/" + name);

  LumetraFolderDialogSetAnswers({wide});
  BROWSEINFOW info{};
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  ASSERT_NE(item, nullptr);
  wchar_t path[MAX_PATH] = {0};
  EXPECT_TRUE(SHGetPathFromIDListW(item, path));
  EXPECT_EQ(std::wstring(path), wide);
  // The item list belongs to the caller, who frees it after the path has been read from it.
  ILFree(item);
}

}  // namespace
