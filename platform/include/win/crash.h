// The platform layer's crash facility: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGABRT) handed to the process's unhandled-exception filter as exception records, the module
// and section of a code address, and the process calls of the hang check's working-set trim.
#pragma once

#include <win/base.h>

// ---- exception records ---------------------------------------------------------------------
#define EXCEPTION_MAXIMUM_PARAMETERS 15

#define EXCEPTION_GUARD_PAGE 0x80000001u
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002u
#define EXCEPTION_BREAKPOINT 0x80000003u
#define EXCEPTION_SINGLE_STEP 0x80000004u
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_INVALID_HANDLE 0xC0000008u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025u
#define EXCEPTION_INVALID_DISPOSITION 0xC0000026u
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008Fu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
// What abort() raises; here SIGABRT (an uncaught C++ exception ends in it too).
#define STATUS_FATAL_APP_EXIT 0x40000015u

#define EXCEPTION_NONCONTINUABLE 0x1

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;  // the chained record, or null
  void* ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The processor state at the fault, under the x86 names. Registers are pointer-sized: on x86-64
// Eax holds RAX, Eip RIP, Esp RSP, Ebp RBP and so on; segment registers as the kernel reports.
typedef struct _CONTEXT {
  DWORD ContextFlags;
  ULONG_PTR Eax, Ebx, Ecx, Edx, Esi, Edi;
  ULONG_PTR Eip, Esp, Ebp;
  DWORD SegCs, SegSs, SegDs, SegEs, SegFs, SegGs;
  DWORD EFlags;
} CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS, *LPEXCEPTION_POINTERS;

typedef LONG (*PTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS exceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;

// Makes filter the process's top-level filter and returns the one before it (null at first).
// The first call installs the signal handlers (on an alternate signal stack for the calling
// thread). A fatal signal calls the filter once on the faulting thread; whatever it returns,
// the default action of the signal follows, so the process still dies of that signal. A second
// fault inside the filter goes straight to the default action.
WINAPI_EXPORT LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Gives the calling thread an alternate signal stack, so that the filter also runs when the
// thread has overflowed its own stack. Threads without one run the filter on their own stack.
WINAPI_EXPORT BOOL LumetraInstallCrashStack();

// ---- memory checks -------------------------------------------------------------------------
// TRUE when any byte of the range is not mapped writable. Reads /proc/self/maps without using
// the heap, so a crash handler may call it.
WINAPI_EXPORT BOOL IsBadWritePtr(LPVOID address, UINT_PTR size);

// ---- modules of code addresses -------------------------------------------------------------
// The ANSI (UTF-8) path of the module a handle names, as GetModuleFileNameW does.
WINAPI_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// ELF images have no PE section table: the "sections" of a loaded module are its loadable
// segments, numbered from 1 in program-header order. For an offset from the module start,
// gives the first segment whose range (start up to and including start + the larger of its
// memory and file sizes) holds it, and the offset within it. FALSE (section and offset 0) when
// the handle is no loaded module or no segment holds the offset.
WINAPI_EXPORT BOOL LumetraGetModuleSection(HMODULE module, ULONG_PTR offset, DWORD* section, ULONG_PTR* sectionOffset);

// ---- processes (the hang check's working-set trim) ------------------------------------------
#define PROCESS_TERMINATE 0x0001
#define PROCESS_SET_QUOTA 0x0100
#define PROCESS_QUERY_INFORMATION 0x0400
// Only the own process can be opened here: any other id fails with ERROR_ACCESS_DENIED.
WINAPI_EXPORT HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// Linux keeps no per-process working-set limits: for a handle opened with PROCESS_SET_QUOTA (or
// the pseudo handle) this succeeds and changes nothing; any other handle gives
// ERROR_INVALID_HANDLE (or ERROR_ACCESS_DENIED without the right).
WINAPI_EXPORT BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum);
