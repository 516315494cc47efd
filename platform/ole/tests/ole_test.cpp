// Global memory and the reading of shell drop blocks, including blocks that lie about
// themselves.
#include <win/ole2.h>
#include <win/shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(GlobalMemory, BlocksLockInPlaceAndWrongHandlesFail) {
  HGLOBAL block = GlobalAlloc(GHND, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GlobalSize(block), 16u);
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[15], 0) << "zeroed";
  EXPECT_EQ(GlobalLock(block), bytes) << "the same place every time";
  // Two locks are held here, so the first unlock leaves a count of one and returns TRUE. The
  // second reaches zero and returns FALSE, as a failed unlock also does; only the last error tells
  // the two apart.
  EXPECT_TRUE(GlobalUnlock(block)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(block));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(GlobalUnlock(block)) << "not locked";
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalLock(block), nullptr) << "freed";
  // A failed free hands the handle back, where a successful one returns null.
  EXPECT_EQ(GlobalFree(block), block);
  // With a null pUnkForRelease the medium owns its block, so ReleaseStgMedium frees it.
  STGMEDIUM medium{TYMED_HGLOBAL, GlobalAlloc(GHND, 4), nullptr};
  ReleaseStgMedium(&medium);
  EXPECT_EQ(medium.hGlobal, nullptr);
  EXPECT_EQ(medium.tymed, DWORD(TYMED_NULL));
}

// A drop block from the header and the raw name characters given.
HDROP Block(DWORD offset, BOOL wide, const std::wstring& names, size_t extra = 0) {
  // No terminator is added: the block ends where names and extra end, so a row can leave a null
  // out.
  size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t) + extra;
  HGLOBAL block = GlobalAlloc(GHND, size);
  auto* header = static_cast<DROPFILES*>(GlobalLock(block));
  // The names always follow the header, whatever offset says, which lets a row point elsewhere.
  header->pFiles = offset;
  header->pt = POINT{3, 4};
  header->fWide = wide;
  std::memcpy(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(block);
  return block;
}

TEST(ShellDrops, NamesAreReadWithinTheBlockOnly) {
  // The explicit length keeps the embedded nulls: 3 for "/a", 5 for "/bcd" and 1 to end the list
  // make 9. Cut to 7, the text stops right after the "d".
  const std::wstring two(L"/a\0/bcd\0\0", 9);
  int notABlock = 0;
  HDROP stranger = reinterpret_cast<HDROP>(&notABlock);
  struct Row {
    const char* label;
    HDROP drop;
    UINT count;
    UINT second;  // length of the name at index 1
  } rows[] = {
      {"two names", Block(sizeof(DROPFILES), TRUE, two), 2, 4},
      {"no names", Block(sizeof(DROPFILES), TRUE, std::wstring(L"\0", 1)), 0, 0},
      {"the last name without its null", Block(sizeof(DROPFILES), TRUE, std::wstring(L"/a\0/bcd", 7)), 1, 0},
      {"offset past the block", Block(100000, TRUE, two), 0, 0},
      {"offset inside the header", Block(4, TRUE, two), 0, 0},
      {"narrow names", Block(sizeof(DROPFILES), FALSE, two), 0, 0},
      {"not a block", stranger, 0, 0},
  };
  for (const Row& r : rows) {
    // Index 0xFFFFFFFF asks for the number of names; a null buffer asks for a name's length
    // without its null.
    EXPECT_EQ(DragQueryFileW(r.drop, 0xFFFFFFFF, nullptr, 0), r.count) << r.label;
    EXPECT_EQ(DragQueryFileW(r.drop, 1, nullptr, 0), r.second) << r.label;
    EXPECT_EQ(DragQueryFileW(r.drop, 7, nullptr, 0), 0u) << r.label;
    if (r.drop != stranger) DragFinish(r.drop);
  }
  HDROP drop = Block(sizeof(DROPFILES), TRUE, two);
  wchar_t name[3];
  // Three characters hold two of "/bcd" and the null.
  EXPECT_EQ(DragQueryFileW(drop, 1, name, 3), 2u) << "cut to the buffer";
  EXPECT_EQ(std::wstring(name), L"/b");
  POINT p{};
  // TRUE means a client-area point: Block leaves fNC at the zero GHND gave it.
  EXPECT_TRUE(DragQueryPoint(drop, &p));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  DragFinish(drop);
}

}  // namespace
