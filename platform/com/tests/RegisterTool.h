// What the tests of the register tool and of in-process servers share: the folder of the test
// programs (where the tool and the test libraries are built) and a run of the tool.
#pragma once

#include <win/module.h>
#include <win/process.h>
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

}  // namespace lumetra::testing
