// The platform layer's processes (system facility): the running process's own facts (its
// pseudo handle and id, its environment, whether a debugger follows it), opening it, starting a
// program as a child process (CreateProcessW), and the process and thread handles it gives,
// which can be waited on and asked for the exit code. Names are global, as callers expect them.
#pragma once

#include <win/base.h>
#include <win/shellexec.h>  // SW_HIDE, SW_SHOWNORMAL
#include <win/thread.h>     // STILL_ACTIVE, CloseHandle and the waits

// ---- the running process -----------------------------------------------------------------
// A pseudo handle that stands for the calling process; it needs no closing.
WINAPI_EXPORT HANDLE GetCurrentProcess();
WINAPI_EXPORT DWORD GetCurrentProcessId();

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

// The process's current folder, as a file name (see CP_LUMETRA_FILENAME), without a trailing
// "/" (but "/" itself). When it fits with its terminator, returns the characters written
// without it; otherwise the size needed with it, and the buffer is left alone. 0 with the
// system's error when the folder cannot be had (it was removed, say).
WINAPI_EXPORT DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

// ---- opening processes (the hang check's working-set trim) ----------------------------------
#define PROCESS_TERMINATE 0x0001
#define PROCESS_SET_QUOTA 0x0100
#define PROCESS_QUERY_INFORMATION 0x0400
// The own process can be opened with any rights. Another process only with MAXIMUM_ALLOWED,
// for its token (OpenProcessToken of security.h): such a handle cannot be waited on. Other
// rights on another id fail with ERROR_ACCESS_DENIED, a process that is gone with
// ERROR_INVALID_PARAMETER.
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000L
#endif
WINAPI_EXPORT HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// Linux keeps no per-process working-set limits: for a handle opened with PROCESS_SET_QUOTA (or
// the pseudo handle) this succeeds and changes nothing; any other handle gives
// ERROR_INVALID_HANDLE (or ERROR_ACCESS_DENIED without the right).
WINAPI_EXPORT BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum);

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

// ---- start-up information ----------------------------------------------------------------
// There are no windows or consoles for a child here: the window fields are taken and kept for
// nothing, and the child always has the caller's standard input, output and error.
#define STARTF_USESHOWWINDOW 0x00000001

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// ---- creation flags ----------------------------------------------------------------------
// Accepted and without effect here (no consoles, one priority class). Any other flag fails
// with ERROR_INVALID_PARAMETER rather than being silently dropped.
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NO_WINDOW 0x08000000
// Says the environment block is wide text; without it the block is "ANSI" (UTF-8).
#define CREATE_UNICODE_ENVIRONMENT 0x00000400

// Starts a program and returns without waiting for it.
// The program is applicationName when given, else the first word of commandLine. A name with a
// '/' is a path: a relative one is taken from currentDirectory when that is given, else from
// the caller's current directory. A name without '/' is looked for in the running program's
// folder, then the caller's current directory, then each folder of the caller's PATH; the first
// executable file found is used (programs have no extension to add).
// The child's arguments are commandLine split as CommandLineToArgvW splits it (its first word
// becomes argv[0]); a null commandLine gives the one argument applicationName. commandLine is
// not changed. environment null inherits the caller's; otherwise a block of "name=value" texts,
// each ended by a null, with one more null at the end (wide text with
// CREATE_UNICODE_ENVIRONMENT, UTF-8 without). currentDirectory null keeps the caller's.
// Security attributes and inheritHandles are taken for nothing: only standard input, output and
// error reach the child.
// On success both handles of processInformation are open and must be closed with CloseHandle;
// the child is collected when it ends whether or not they are closed or waited on. The thread
// id is the child's process id (its first thread's id on Linux).
// Failures: FALSE with ERROR_INVALID_PARAMETER (null startupInfo or processInformation, no
// program named, an unknown flag), ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED
// (found but not executable, or a folder), ERROR_BAD_EXE_FORMAT (not a program the system can
// run), ERROR_DIRECTORY (currentDirectory is no folder).
// The layer's system folder, "<machine data folder>/system32" (in characters, without the
// terminating zero; the size needed when size is too small; 0 on failure). Its netsh.exe is a
// simulated program: CreateProcessW runs it in the process without starting anything, and it
// changes only its own model of the connections (LumetraNetshTakeRecords).
WINAPI_EXPORT UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
WINAPI_EXPORT BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                  LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                                  LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                  LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE while the child runs; then its exit status, or 128 + N when signal N ended it
// (as a shell reports it). The current process's pseudo handle gives STILL_ACTIVE.
// ERROR_INVALID_HANDLE for a handle that is no child process; ERROR_INVALID_PARAMETER for a
// null exitCode.
WINAPI_EXPORT BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// The process id of a child's handle (or of the current process's pseudo handle); 0 with
// ERROR_INVALID_HANDLE otherwise.
WINAPI_EXPORT DWORD GetProcessId(HANDLE process);

// ---- WinExec -------------------------------------------------------------------------------
// Starts a program from a command line ("ANSI", UTF-8), found as CreateProcessW finds it, and
// returns once it has ended: there is no "idle" for a program without windows, and the callers
// (the register tool's starts) want its work done. The show command is taken for nothing.
// Returns more than 31 on success; 0 (ERROR_INVALID_PARAMETER), 2 (ERROR_FILE_NOT_FOUND) or
// another error code when the program could not be started. Headless runs record each start.
WINAPI_EXPORT UINT WinExec(LPCSTR commandLine, UINT show);
