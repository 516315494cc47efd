// lumetra.bsu: the diagnostics library the foundation library calls for assertion reports,
// stack-trace text, thread names for a debugger and dump files. Plain C interface.
#pragma once

#include <stdint.h>

#if defined(LUMETRA_BSU_BUILD)
#define BSU_EXPORT __attribute__((visibility("default")))
#else
#define BSU_EXPORT
#endif

struct _EXCEPTION_POINTERS;

#ifdef __cplusplus
extern "C" {
#endif

// Reports a failed inline assertion. Non-zero asks the caller to break into the debugger: only
// when a tracer is attached and LUMETRA_BSU_BREAK=1.
BSU_EXPORT int DiagAssertW(uint32_t options, const wchar_t* condition, const wchar_t* file, unsigned line,
                           uint64_t stackPointer, uint64_t framePointer);

// Reports a failed verification. 1 asks for a break (same rule as DiagAssertW). The counters
// count the reports of this process (first: every report, second: reports that asked to break).
BSU_EXPORT int SuperAssertionW(const wchar_t* type, const wchar_t* expression, const wchar_t* function,
                               const wchar_t* file, unsigned line, const char* supportAddress, uint64_t stackPointer,
                               uint64_t framePointer, int* counter1, int* counter2);

// Writes the calling thread's stack as text (one frame a line) into buffer; the thread handle
// is taken to name the calling thread, the only one that can be walked here. Returns 0 when it
// fits (zero-terminated); N > 0 when it does not, N + 1 characters being needed; a negative
// number on failure (null buffer or size <= 0).
BSU_EXPORT int BSUGetStackTraceW(wchar_t* buffer, int size, uint32_t options, void* thread);

// Names the calling thread for a debugger (cut to 15 bytes of UTF-8).
BSU_EXPORT void BSUSetCurrentThreadNameW(const wchar_t* name);

// Writes a text dump of the process (thread stack, registers, memory map) to path. Meant to be
// called from a crash handler: it allocates nothing on the heap. Returns 1 on success, 0 on failure.
BSU_EXPORT int CreateCurrentProcessCrashDumpW(uint32_t dumpType, const wchar_t* path, uint32_t threadId,
                                              struct _EXCEPTION_POINTERS* exceptionPointers);
BSU_EXPORT int x86SnapCurrentProcessMiniDumpW(uint32_t dumpType, const wchar_t* path, uint32_t* flags);

// Test hook: when set, every assertion report is also handed to it.
typedef void (*BSUAssertHookW)(const wchar_t* type, const wchar_t* expression, const wchar_t* file, unsigned line);
BSU_EXPORT void BSUSetAssertHookW(BSUAssertHookW hook);

#ifdef __cplusplus
}
#endif
