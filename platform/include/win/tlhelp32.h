// The platform layer's process snapshots (Toolhelp) and the 16-bit task listing of VDMDBG:
// every process the system lists in /proc, taken at one moment. There are no 16-bit tasks here.
#pragma once

#include <win/base.h>

#define TH32CS_SNAPPROCESS 0x00000002

// The right to read another process's memory (the process-status library's module names).
#ifndef PROCESS_VM_READ
#define PROCESS_VM_READ 0x0010
#endif

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif

typedef struct tagPROCESSENTRY32 {
  DWORD dwSize;  // set by the caller to sizeof(PROCESSENTRY32)
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  // The program's file name, "ANSI" (UTF-8), without folder: the running file's name when it
  // can be read, else the first word of the command line's last part, else the kernel's name
  // for the process. Programs have no extension here. A signed-in session's shell (the process
  // of the session's user that started first in it, see wtsapi32.h for the sessions) is
  // "explorer.exe", whatever it runs.
  CHAR szExeFile[MAX_PATH];
} PROCESSENTRY32, *PPROCESSENTRY32, *LPPROCESSENTRY32;

// TH32CS_SNAPPROCESS only (processId is ignored): a handle to close with CloseHandle.
// INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for other kinds, or the /proc error.
WINAPI_EXPORT HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first (and then the next) process of the snapshot, in ascending id order; FALSE with
// ERROR_NO_MORE_FILES after the last, ERROR_BAD_LENGTH when dwSize is too small,
// ERROR_INVALID_HANDLE for a handle that is no snapshot.
WINAPI_EXPORT BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
WINAPI_EXPORT BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);

// ---- 16-bit tasks (VDMDBG) ---------------------------------------------------------------
typedef BOOL (*TASKENUMPROCEX)(DWORD threadId, WORD module16, WORD task16, LPSTR moduleName, LPSTR fileName,
                               LPARAM userDefined);
// The number of 16-bit tasks of the process reported to the callback: always 0 here.
WINAPI_EXPORT INT VDMEnumTaskWOWEx(DWORD processId, TASKENUMPROCEX callback, LPARAM userDefined);
