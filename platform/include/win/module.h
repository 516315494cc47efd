// The platform layer's modules (system facility): loaded modules (the running program and its
// libraries), the memory regions they occupy, and the memory and section checks of a crash
// report. The running process's own facts are in process.h.
#pragma once

#include <win/base.h>

// ---- module file names and handles -------------------------------------------------------
// A module handle is the start of the memory the module is loaded at (its allocation base).
// A null module names the running program; any other handle is taken as an address inside a
// loaded library and names that library's file. Returns the characters written without the
// terminator; a name that does not fit is truncated to size - 1 characters, the result is size
// and the last error ERROR_INSUFFICIENT_BUFFER. 0 on failure (ERROR_MOD_NOT_FOUND).
WINAPI_EXPORT DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// The ANSI (UTF-8) path, by the same rules.
WINAPI_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// The layer's own name (on Windows a program's data files lie in its folder): the folder of the
// data files delivered with the running program, without a trailing "/": the program's folder
// when they lie beside it, as in a build tree; the shared data folder the install rules put them
// in for an installed program. The characters written, by GetModuleFileNameW's rules.
WINAPI_EXPORT DWORD LumetraGetProgramDataFolderW(LPWSTR buffer, DWORD size);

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

// ---- memory checks -------------------------------------------------------------------------
// TRUE when any byte of the range is not mapped writable. Reads /proc/self/maps without using
// the heap, so a crash handler may call it.
WINAPI_EXPORT BOOL IsBadWritePtr(LPVOID address, UINT_PTR size);

// ---- sections of code addresses ------------------------------------------------------------
// ELF images have no PE section table: the "sections" of a loaded module are its loadable
// segments, numbered from 1 in program-header order. For an offset from the module start,
// gives the first segment whose range (start up to and including start + the larger of its
// memory and file sizes) holds it, and the offset within it. FALSE (section and offset 0) when
// the handle is no loaded module or no segment holds the offset.
WINAPI_EXPORT BOOL LumetraGetModuleSection(HMODULE module, ULONG_PTR offset, DWORD* section, ULONG_PTR* sectionOffset);
