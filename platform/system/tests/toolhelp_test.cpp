// Process snapshots and the loader of the layer's system libraries.
#include <win/libloader.h>
#include <win/thread.h>
#include <win/tlhelp32.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// Walks a process snapshot and compares the entry of the test process with what /proc, getpid and
// getppid say, then provokes the errors of a short record, a closed handle and an unsupported
// flag. The loader tests resolve functions by library and balance loads against frees. Last error
// checks come straight after the call they concern, since a later call may overwrite the value.
TEST(Toolhelp, SnapshotListsThisProcessByItsFileName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 entry{};
  // Must be set before the first call, which rejects a smaller size; each filled record keeps it,
  // so once is enough for the walk.
  entry.dwSize = sizeof entry;
  std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  bool found = false;
  // Id 0 is left out of snapshots, so the first comparison against 0 holds too.
  DWORD previous = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    EXPECT_GT(entry.th32ProcessID, previous) << "ascending ids";
    previous = entry.th32ProcessID;
    if (entry.th32ProcessID == static_cast<DWORD>(getpid())) {
      found = true;
      EXPECT_EQ(std::string(entry.szExeFile), own);
      EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getppid()));
      EXPECT_GE(entry.cntThreads, 1u);
    }
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(found);
  // First starts the walk again
  EXPECT_TRUE(Process32First(snapshot, &entry));
  entry.dwSize = 4;
  EXPECT_FALSE(Process32Next(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  EXPECT_TRUE(CloseHandle(snapshot));
  // The full size is put back so that only the closed handle can explain the failure.
  entry.dwSize = sizeof entry;
  EXPECT_FALSE(Process32First(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateToolhelp32Snapshot(0x8, 0), INVALID_HANDLE_VALUE) << "modules are not listed";
}

TEST(Toolhelp, NoSixteenBitTasks) { EXPECT_EQ(VDMEnumTaskWOWEx(static_cast<DWORD>(getpid()), nullptr, 0), 0); }

TEST(LibraryLoader, SystemLibrariesOfTheLayerOnly) {
  HMODULE kernel = LoadLibraryA("Kernel32.DLL");
  ASSERT_NE(kernel, nullptr);
  // Case and the missing suffix make no difference: the same handle comes back, but the load
  // counts again, hence the two frees of kernel below.
  EXPECT_EQ(LoadLibraryW(L"KERNEL32"), kernel);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(kernel, "Process32Next")), reinterpret_cast<void*>(&Process32Next));
  EXPECT_EQ(GetProcAddress(kernel, "VDMEnumTaskWOWEx"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  HMODULE vdm = LoadLibraryA("vdmdbg.dll");
  ASSERT_NE(vdm, nullptr);
  EXPECT_NE(GetProcAddress(vdm, "VDMEnumTaskWOWEx"), nullptr);
  EXPECT_EQ(LoadLibraryA("PSAPI.DLL"), nullptr) << "not provided here";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(vdm));
  EXPECT_FALSE(FreeLibrary(vdm)) << "loaded once, freed once";
  EXPECT_TRUE(FreeLibrary(kernel));
  EXPECT_TRUE(FreeLibrary(kernel));
  EXPECT_EQ(GetProcAddress(kernel, "Process32Next"), nullptr) << "no longer loaded";
  EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace
