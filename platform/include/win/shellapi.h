// The platform layer's command-line splitting, as the shell gives it: a command line text to
// an array of words.
#pragma once

#include <win/base.h>

// Splits commandLine into words. The first word is the program: it runs to the first blank, or
// between double quotes with no escapes. In the other words blanks (spaces, tabs) separate
// outside double quotes; a quote starts or ends quoting; 2n backslashes before a quote give n
// backslashes and the quote acts, 2n+1 give n backslashes and a literal quote; other
// backslashes are literal; "" inside quotes gives one literal quote and quoting goes on. An
// empty text gives one word, the running program's file. *count receives the number of words.
// The result is one block (the word pointers, a null, then the words) to free with LocalFree;
// null on failure (ERROR_INVALID_PARAMETER for a null count, ERROR_NOT_ENOUGH_MEMORY).
WINAPI_EXPORT LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);
