// Tests of the headless cursors: system cursor handles and the process's current cursor.
#include <win/cursor.h>

#include <gtest/gtest.h>

#include <thread>

TEST(Cursor, SystemCursorsByIdAreStable) {
  struct Row {
    const char* label;
    LPCWSTR id;
  } rows[] = {{"arrow", IDC_ARROW}, {"wait", IDC_WAIT}, {"ibeam", IDC_IBEAM}, {"hand", IDC_HAND}};
  for (const Row& row : rows) {
    HCURSOR a = LoadCursorW(nullptr, row.id);
    EXPECT_NE(a, nullptr) << row.label;
    EXPECT_EQ(LoadCursorW(nullptr, row.id), a) << row.label;
  }
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), LoadCursorW(nullptr, IDC_WAIT));
}

TEST(Cursor, UnknownCursorsFail) {
  struct Row {
    const char* label;
    HINSTANCE instance;
    LPCWSTR name;
  } rows[] = {
      {"unknown id", nullptr, MAKEINTRESOURCEW(1)},
      {"named resource", nullptr, L"MYCURSOR"},
      {"module resource", reinterpret_cast<HINSTANCE>(0x400000), IDC_ARROW},
  };
  for (const Row& row : rows) {
    SetLastError(0);
    EXPECT_EQ(LoadCursorW(row.instance, row.name), nullptr) << row.label;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND)) << row.label;
  }
}

TEST(Cursor, CurrentCursorIsPerProcess) {
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  EXPECT_EQ(GetCursor(), arrow) << "the process starts with the arrow";
  EXPECT_EQ(SetCursor(wait), arrow);
  HCURSOR seenByOther = nullptr;
  std::thread([&] { seenByOther = GetCursor(); }).join();
  EXPECT_EQ(seenByOther, wait);
  EXPECT_EQ(SetCursor(nullptr), wait);
  EXPECT_EQ(GetCursor(), nullptr);
  EXPECT_EQ(SetCursor(arrow), nullptr);
}
