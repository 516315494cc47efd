// The platform layer's crash-report helpers: what a report needs once the process has crashed,
// safe inside a fatal-signal handler. None of them takes a lock, touches the heap or the C
// library's buffered streams: files are plain descriptors, modules and symbols are read from
// /proc/self/maps and the modules' ELF files with fixed buffers.
#pragma once

#include <win/base.h>

#include <cstddef>

// Creates or truncates the file (UTF-8 path) for writing; -1 on failure.
WINAPI_EXPORT int LumetraCrashOpen(const char* path);
// Writes every byte (short writes resumed); FALSE on failure.
WINAPI_EXPORT BOOL LumetraCrashWrite(int file, const char* bytes, size_t count);
WINAPI_EXPORT void LumetraCrashClose(int file);
// Seconds since 1970-01-01 UTC.
WINAPI_EXPORT LONGLONG LumetraCrashEpochSeconds();
// The mapped file that holds a code address: its path (UTF-8, cut to size), the 1-based number of
// its loadable segment that holds the address and the offset within it (as
// LumetraGetModuleSection numbers them). FALSE (empty path, 0 and 0) for an address in no file.
WINAPI_EXPORT BOOL LumetraCrashModuleOf(ULONG_PTR address, char* path, size_t size, DWORD* section,
                                        ULONG_PTR* sectionOffset);
// The function symbol (as the module's symbol table spells it, not demangled) whose range holds
// the address, and the address's distance from its start; FALSE when none is known.
WINAPI_EXPORT BOOL LumetraCrashSymbolOf(ULONG_PTR address, char* name, size_t size, ULONG_PTR* displacement);

// Gives the calling thread an alternate signal stack for the rest of its life, unless it has
// one, so that a crash report is also written for a thread that ran off its own stack. The
// stack is taken back when the thread ends.
WINAPI_EXPORT BOOL LumetraInstallThreadCrashStack();
