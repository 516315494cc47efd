// Tests of the module facility: file names and handles of the running program and of a
// library, memory regions, the process's debugger state and its environment.
#include <win/module.h>
#include <win/process.h>

#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/ptrace.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using lumetra::testing::ScopedEnv;

namespace {

// The buffer starts zeroed and the length is dropped, so a lookup that writes nothing comes back
// as an empty string instead of stray stack contents. Tests that need the length or the error call
// GetModuleFileNameW themselves.
std::wstring FileOf(HMODULE module) {
  wchar_t buffer[4096] = {};
  GetModuleFileNameW(module, buffer, 4096);
  return buffer;
}

// VirtualQuery reports success by returning the size of the structure, so any other answer becomes
// null here. The allocation base of an address inside a loaded image serves as that image's module
// handle; ByNameAndByAddressAgree holds it against GetModuleHandleW.
HMODULE BaseOf(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(address, &info, sizeof info) != sizeof info) return nullptr;
  return static_cast<HMODULE>(info.AllocationBase);
}

// Static storage puts this variable into the program's own writable data, which gives the region
// test an address that is in the image but is not code.
int g_data = 0;

}  // namespace

TEST(ModuleFileName, ProgramLibraryAndTruncation) {
  // The proc entry is a symbolic link; canonical follows it to the real path, which is the name
  // expected for the null handle.
  const std::wstring exe = std::filesystem::canonical("/proc/self/exe").wstring();
  wchar_t buffer[4096] = {};
  DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
  EXPECT_EQ(std::wstring(buffer), exe);
  EXPECT_EQ(n, exe.size());

  // any address inside the platform library names that library
  n = GetModuleFileNameW(reinterpret_cast<HMODULE>(reinterpret_cast<void*>(&GetModuleFileNameW)), buffer, 4096);
  // The folder of the library depends on where it was built or installed, so the check looks for
  // the file name anywhere in the path.
  ASSERT_GT(n, 0u);
  EXPECT_NE(std::wstring(buffer).find(L"liblumetra.platform.so"), std::wstring::npos) << buffer;

  // Five places hold four characters and the terminator: a path starting "/usr/bin" would be cut
  // to "/usr". The call then returns the buffer size, 5, not the 4 characters kept, and the last
  // error tells a cut name from one that fits. The fill of x means that the terminator found below
  // was written by the call.
  wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), exe.substr(0, 4)) << "cut and terminated";

  // Address 16 lies in the lowest page, where no image is loaded, so the lookup has to fail with 0
  // and must not fall back to the program's name.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(16)), buffer, 4096), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleHandle, ByNameAndByAddressAgree) {
  const std::wstring exe = std::filesystem::canonical("/proc/self/exe").wstring();
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(FileOf(program), exe) << "the program's handle names the program";
  // BaseOf is compiled into the test program, so the address of its code must lead to the same
  // base that the null name gives.
  EXPECT_EQ(BaseOf(reinterpret_cast<const void*>(&BaseOf)), program) << "code of the program lies in its image";

  // The address of an imported function has to lead to the library that defines it; the check
  // against the program's handle below would fail if it led back to the executable.
  HMODULE platform = BaseOf(reinterpret_cast<const void*>(&GetModuleHandleW));
  ASSERT_NE(platform, nullptr);
  EXPECT_NE(platform, program);
  const std::wstring platformFile = FileOf(platform);
  EXPECT_EQ(std::filesystem::path(platformFile).filename().wstring(), L"liblumetra.platform.so");

  struct Row {
    const char* label;
    std::wstring name;
    // A null here means the name must not be found, and it also switches on the check of the last
    // error in the loop.
    HMODULE expected;
  } rows[] = {
      {"file name", L"liblumetra.platform.so", platform},
      {"full path", platformFile, platform},
      {"names are compared exactly", L"LIBLUMETRA.PLATFORM.SO", nullptr},
      {"a part of the name is no match", L"liblumetra.platform", nullptr},
      {"not loaded", L"libnot-there.so", nullptr},
      {"empty name", L"", nullptr},
  };
  for (const Row& row : rows) {
    // Cleared for each row, so that the code left by one failed lookup cannot pass for the answer
    // of the next.
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(row.name.c_str()), row.expected) << row.label;
    if (!row.expected) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << row.label;
    }
  }
}

TEST(ModuleMemory, RegionsOfImagesStackHeapAndNothing) {
  MEMORY_BASIC_INFORMATION info{};
  // Success is the full structure size, not just any nonzero value. The address is code of the
  // platform library, hence the image type and the execute-read protection.
  ASSERT_EQ(VirtualQuery(reinterpret_cast<const void*>(&VirtualQuery), &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_IMAGE));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "code";
  EXPECT_EQ(info.AllocationBase, reinterpret_cast<void*>(GetModuleHandleW(L"liblumetra.platform.so")));
  // The base address is the start of the region holding the address, so it lies at or below it.
  // The allocation base checked above is the start of the whole image and may lie lower still.
  EXPECT_LE(reinterpret_cast<uintptr_t>(info.BaseAddress), reinterpret_cast<uintptr_t>(&VirtualQuery));

  ASSERT_EQ(VirtualQuery(&g_data, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_IMAGE)) << "data of the program belongs to its image";
  EXPECT_EQ(info.AllocationBase, reinterpret_cast<void*>(GetModuleHandleW(nullptr)));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));

  int onStack = 0;
  // The stack belongs to no image, so the same committed, writable state comes with the private
  // type.
  ASSERT_EQ(VirtualQuery(&onStack, &info, sizeof info), sizeof info);
  EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_PRIVATE));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
  // Base plus size is the first address past the region, so it cannot lie below an address inside
  // it.
  EXPECT_GE(reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize, reinterpret_cast<uintptr_t>(&onStack));

  // An unmapped address is still a successful query. Callers have to look at State, not at the
  // return value, to learn that nothing is there.
  ASSERT_EQ(VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(16)), &info, sizeof info), sizeof info);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
  EXPECT_EQ(info.AllocationBase, nullptr);

  SetLastError(0);
  // A length one byte short of the structure is refused as a whole. The null buffer below gives a
  // different code, so the second check cannot pass on the error left by the first.
  EXPECT_EQ(VirtualQuery(&onStack, &info, sizeof info - 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  EXPECT_EQ(VirtualQuery(&onStack, nullptr, sizeof info), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ModuleProcess, DebuggerOfTheCurrentProcessOnly) {
  // 7 is neither answer, so the comparison fails if the call returns success without writing the
  // result. Comparing with IsDebuggerPresent instead of FALSE lets the test pass under a debugger
  // too.
  BOOL present = 7;
  ASSERT_TRUE(CheckRemoteDebuggerPresent(GetCurrentProcess(), &present));
  EXPECT_EQ(present, IsDebuggerPresent());

  SetLastError(0);
  EXPECT_FALSE(CheckRemoteDebuggerPresent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234)), &present));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CheckRemoteDebuggerPresent(GetCurrentProcess(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ModuleProcess, ATracerCountsAsADebugger) {
  // The child asks its parent (this test) to trace it; it runs on untouched and reports what
  // it sees as its exit code.
  int rc = lumetra::testing::RunInChild([] {
    // 77 marks a refused trace request, 2 a failed call and 1 a tracer that one of the two
    // functions missed; 0 means both saw it. The checks run in a child because being traced is a
    // state of the whole process.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 77;
    BOOL remote = FALSE;
    if (!CheckRemoteDebuggerPresent(GetCurrentProcess(), &remote)) return 2;
    return IsDebuggerPresent() == 1 && remote == 1 ? 0 : 1;
  });
  // The system may forbid tracing, for instance in a container, which says nothing about the
  // functions under test.
  if (rc == 77) GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_EQ(rc, 0);
}

TEST(ModuleProcess, EnvironmentVariables) {
  const std::string longValue(5000, 'v');
  struct Row {
    const char* label;
    const char* value;  // null: not set
  } rows[] = {
      {"not set", nullptr},
      {"empty", ""},
      {"short", "abc"},
      {"several thousand characters", longValue.c_str()},
      {"UTF-8", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Row& row : rows) {
    ScopedEnv scoped("LUMETRA_MODULE_TEST_VAR", row.value);
    SetLastError(0);
    // A null buffer of size 0 asks for the size: 4 for "abc" and 1 for an empty value. An unset
    // variable gives 0, so this query tells empty from unset.
    DWORD needed = GetEnvironmentVariableA("LUMETRA_MODULE_TEST_VAR", nullptr, 0);
    if (!row.value) {
      EXPECT_EQ(needed, 0u) << row.label;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND)) << row.label;
      continue;
    }
    const std::string value(row.value);
    // The size counts bytes, not characters: the UTF-8 row has three characters in five bytes and
    // needs 6.
    EXPECT_EQ(needed, value.size() + 1) << row.label << ": the size with the terminator";

    // With "abc" the buffer has 3 places and the answer is again 4, with nothing written. For the
    // empty value the buffer size is 0, which makes this one more size query.
    std::string small(value.size(), '#');  // one short of the terminator
    EXPECT_EQ(GetEnvironmentVariableA("LUMETRA_MODULE_TEST_VAR", small.data(), static_cast<DWORD>(small.size())),
              value.size() + 1)
        << row.label;
    EXPECT_EQ(small, std::string(value.size(), '#')) << row.label << ": buffer left alone";

    std::string buffer(value.size() + 1, '#');
    // A successful read of an empty value returns 0, the same as a failure, so only the last error
    // can tell them apart. It is set to an unrelated code first to show that the call itself
    // resets it.
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetEnvironmentVariableA("LUMETRA_MODULE_TEST_VAR", buffer.data(), static_cast<DWORD>(buffer.size())),
              value.size())
        << row.label;
    EXPECT_EQ(std::string(buffer.c_str()), value) << row.label;
    if (value.empty()) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << row.label;
    }
  }
}

// The current folder as a file name: the size rule of the other getters, a name that is no
// UTF-8 kept (as U+DC80..U+DCFF each), and the system's error once the folder is gone.
TEST(ModuleProcess, CurrentFolder) {
  lumetra::testing::Sandbox sandbox;
  // A lone E9 byte is not valid UTF-8, so the name cannot be decoded in the ordinary way and the
  // getter has to carry the byte through.
  const std::string folder = sandbox.Path("caf\xE9");
  std::filesystem::create_directories(folder);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  std::wstring expected;
  // Byte E9 becomes U+DCE9 and the other bytes are widened one to one, which is right as long as
  // the rest of the sandbox path is ASCII.
  for (unsigned char c : std::filesystem::current_path().string())
    expected += c == 0xE9 ? static_cast<wchar_t>(0xDCE9) : static_cast<wchar_t>(c);
  // The answers are kept in variables and checked after the old folder is back, because the
  // current folder belongs to the whole process and is removed along the way.
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  std::wstring small(expected.size(), L'#');
  const DWORD shortAnswer = GetCurrentDirectoryW(static_cast<DWORD>(small.size()), small.data());
  std::wstring buffer(expected.size() + 1, L'#');
  const DWORD written = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  const std::wstring got(buffer.c_str());
  std::filesystem::current_path("/");
  const DWORD rootLength = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  const std::wstring root(buffer.c_str());
  std::filesystem::current_path(folder);
  // Linux lets an empty folder be removed while it is the current one. The process then stands in
  // a folder without a path, and the getter must report that instead of an earlier answer.
  std::filesystem::remove(folder);
  SetLastError(0);
  const DWORD gone = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  const DWORD goneError = GetLastError();
  std::filesystem::current_path(was);

  EXPECT_EQ(needed, expected.size() + 1) << "the size with the terminator";
  EXPECT_EQ(shortAnswer, expected.size() + 1);
  EXPECT_EQ(small, std::wstring(expected.size(), L'#')) << "buffer left alone";
  EXPECT_EQ(written, expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rootLength, 1u);
  EXPECT_EQ(root, L"/");
  EXPECT_EQ(gone, 0u);
  EXPECT_EQ(goneError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
