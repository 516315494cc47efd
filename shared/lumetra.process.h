// lumetra::win32::CProcess: lists the running processes of the machine and answers whether a
// program of a given name runs. The system functions it needs are loaded at run time.
#pragma once

#include <win/base.h>
#include <win/libloader.h>

#include <string>

namespace lumetra::win32 {

class CProcess {
public:
  // One call per process: (process id, 16-bit task number or 0, executable name, user value);
  // zero stops the enumeration.
  typedef BOOL(__stdcall* EnumCallback)(DWORD processId, WORD task, LPCSTR exeName, LPARAM user);

  CProcess();
  ~CProcess();
  CProcess(const CProcess&) = delete;
  CProcess& operator=(const CProcess&) = delete;

  // Loads "PSAPI.DLL" and its three functions; false (nothing kept) when any is missing.
  bool LoadPSAPIRoutines();
  bool FreePSAPIRoutines();
  // 1 when the enumeration ran (also when the callback stopped it), 0 when it was impossible.
  int EnumProcs(EnumCallback callback, LPARAM user);
  // Whether a process of that executable name runs, case ignored.
  bool IsProcessRunning(const std::wstring& exeName);

private:
  FARPROC m_enumProcesses = nullptr;
  FARPROC m_enumProcessModules = nullptr;
  FARPROC m_getModuleBaseNameA = nullptr;
  HMODULE m_psapi = nullptr;
};

}  // namespace lumetra::win32

extern "C" {
// Whether the program of that name runs. Programs have no extension here, so the name is looked
// for as it is given (an installer passes it without its extension).
bool _IsProcessRunning(const char* exeName);
}
