// The platform layer's ShellExecuteW: the "open" verb hands a file or address to the desktop's
// opener (xdg-open), started without a shell and without waiting for it. In headless runs
// (LUMETRA_HEADLESS=1) nothing is started: each request is recorded for tests instead.
#pragma once

#include <win/base.h>

#include <string>
#include <vector>

#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

// Results of 32 or less are failures, as on Windows.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// verb null or "open" (any case); any other verb gives SE_ERR_NOASSOC. An empty file, or one
// that starts with "-" (the opener would take it for a switch), gives SE_ERR_FNF. The opener
// gets the file as its one argument; parameters and directory are not used here. Success is a
// value above 32; SE_ERR_NOASSOC when the opener cannot be started.
WINAPI_EXPORT HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                      INT show);

// ---- test hooks (headless mode) ------------------------------------------------------------
struct LumetraShellExecuteRecord {
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  INT show = 0;
  INT_PTR result = 0;  // what the call returned
};
// Hands over the requests recorded since the last call, oldest first, and forgets them.
WINAPI_EXPORT std::vector<LumetraShellExecuteRecord> LumetraShellExecuteTakeRecords();
// The result that headless requests which pass the checks above return; 0 restores the default
// success value (42). A value of 32 or less stands for an opener that refuses the file.
WINAPI_EXPORT void LumetraShellExecuteSetResult(INT_PTR result);
