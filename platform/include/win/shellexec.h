// The platform layer's ShellExecuteW (shell facility): the "open" verb hands a file or address
// to the desktop's opener (xdg-open), started without a shell and without waiting for it. In
// headless runs (LUMETRA_HEADLESS=1) nothing is started: each request is recorded for tests
// instead (win/lumetra_test_hooks.h).
#pragma once

#include <win/base.h>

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
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31

// verb null or "open" (any case); any other verb gives SE_ERR_NOASSOC. An empty file, or one
// that starts with "-" (the opener would take it for a switch), gives SE_ERR_FNF. The opener
// gets the file as its one argument; parameters and directory are not used here. Success is a
// value above 32; SE_ERR_NOASSOC when the opener cannot be started. One opener waits at a time:
// while the one started before runs on, and for no longer than 10 seconds of the tick count
// (then it is taken to have handed the file over), another request gives SE_ERR_DDEBUSY.
WINAPI_EXPORT HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                      INT show);
