// The platform layer's library loader: the system libraries that callers load at run time by
// name. Here they are parts of the layer itself; a library the layer does not provide is not
// there (ERROR_MOD_NOT_FOUND), as on a Windows system that lacks it.
#pragma once

#include <win/base.h>

typedef INT_PTR (*FARPROC)();

// "Kernel32.DLL" (CreateToolhelp32Snapshot, Process32First, Process32Next), "VDMDBG.DLL"
// (VDMEnumTaskWOWEx) and, where the machine has a mail system (win/mapi.h), "MAPI32.DLL"
// (MAPISendMail); names compared without regard to ASCII case, with or without ".dll".
// Every load counts; FreeLibrary gives one back. Other names: null and ERROR_MOD_NOT_FOUND.
WINAPI_EXPORT HMODULE LoadLibraryA(LPCSTR fileName);
WINAPI_EXPORT HMODULE LoadLibraryW(LPCWSTR fileName);
// The function of that name in a loaded library; null with ERROR_PROC_NOT_FOUND when the
// library has none, ERROR_INVALID_HANDLE for a handle that is no loaded library.
WINAPI_EXPORT FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// FALSE with ERROR_INVALID_HANDLE for a handle that is no loaded library (null included).
WINAPI_EXPORT BOOL FreeLibrary(HMODULE module);

#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif
