// What the tests of the register tool and of in-process servers share: the folder of the test
// programs (where the tool and the test libraries are built) and a run of the tool.
#pragma once

#include <win/module.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/thread.h>

#include <gtest/gtest.h>

#include <string>

namespace lumetra::testing {

inline std::wstring BinFolder() {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring exe(path, length);
  return exe.substr(0, exe.rfind(L'/'));
}

inline std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Runs the register tool with the arguments and gives its exit code; 0xFFFFFFFF when it did not
// start. The wait's bound only guards against a hang.
inline DWORD RunRegisterTool(const std::wstring& arguments) {
  std::wstring commandLine = L"regsvr32 " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "regsvr32 did not start: " << GetLastError();
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code;
}

// Writes a text value of HKCR, making its key.
inline void WriteText(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace lumetra::testing
