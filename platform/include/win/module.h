// The platform layer's module facility: loaded modules (the running program and its libraries),
// the memory regions they occupy, and the facts of the running process that go with them
// (its environment, whether a debugger follows it).
#pragma once

#include <win/base.h>

// ---- module file names and handles -------------------------------------------------------
// A module handle is the start of the memory the module is loaded at (its allocation base).
// A null module names the running program; any other handle is taken as an address inside a
// loaded library and names that library's file. Returns the characters written without the
// terminator; a name that does not fit is truncated to size - 1 characters, the result is size
// and the last error ERROR_INSUFFICIENT_BUFFER. 0 on failure (ERROR_MOD_NOT_FOUND).
WINAPI_EXPORT DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// A null name gives the running program's handle. Otherwise the loaded module whose file is
// that path, or whose file name (the last part of its path) is that name, compared exactly as
// Linux file names are; the module is not loaded if it is not there: null and
// ERROR_MOD_NOT_FOUND.
WINAPI_EXPORT HMODULE GetModuleHandleW(LPCWSTR moduleName);

// ---- memory regions ----------------------------------------------------------------------
#define MEM_COMMIT 0x00001000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define MEM_MAPPED 0x00040000
#define MEM_IMAGE 0x01000000

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40

typedef struct _MEMORY_BASIC_INFORMATION {
  LPVOID BaseAddress;
  LPVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

// Describes the region that holds address. Inside a loaded module the allocation base is that
// module's handle (Type MEM_IMAGE); other mapped memory is its own allocation (MEM_PRIVATE or
// MEM_MAPPED); an address in no mapping gives State MEM_FREE and a null allocation base.
// Returns the bytes written (sizeof the structure), 0 when length is too small
// (ERROR_BAD_LENGTH) or info is null (ERROR_INVALID_PARAMETER).
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
WINAPI_EXPORT SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);

// ---- the running process -----------------------------------------------------------------
// A pseudo handle that stands for the calling process; it needs no closing.
WINAPI_EXPORT HANDLE GetCurrentProcess();

// Whether the process is followed by a debugger (a tracer). Only the current process can be
// asked here: any other handle fails with ERROR_INVALID_HANDLE. A null out pointer fails with
// ERROR_INVALID_PARAMETER.
typedef BOOL* PBOOL;
WINAPI_EXPORT BOOL CheckRemoteDebuggerPresent(HANDLE process, PBOOL debuggerPresent);

// The process environment, with the "ANSI" (UTF-8) names and values. When the value with its
// terminator fits, returns the characters written without the terminator (0 for an empty
// value); otherwise the size needed with the terminator, and the buffer is left alone. A
// variable that is not set gives 0 and ERROR_ENVVAR_NOT_FOUND.
WINAPI_EXPORT DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
