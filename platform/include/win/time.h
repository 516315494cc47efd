// The platform layer's time facility: the C runtime's 64-bit time calls and their "secure"
// conversions to broken-down and asctime forms, as Windows' C library gives them.
#pragma once

#include <win/base.h>

#include <ctime>

typedef int64_t __time64_t;

// Seconds since 1970-01-01 00:00:00 UTC; also stored through the pointer when it is not null.
WINAPI_EXPORT __time64_t _time64(__time64_t* out);
// 0, or EINVAL (the record is then filled with -1) for a null argument or a time before 1970 or
// after the year 3000, as Windows' library refuses them.
WINAPI_EXPORT int _localtime64_s(struct tm* out, const __time64_t* time);
WINAPI_EXPORT int _gmtime64_s(struct tm* out, const __time64_t* time);
// "Tue Mar 09 14:05:07 2010\n": English three-letter names, the day in two digits (Windows pads
// it with a zero where glibc pads with a blank). 0; EINVAL for null arguments or fields out of
// range (the buffer then holds an empty text); ERANGE when the buffer holds fewer than 26.
WINAPI_EXPORT int _wasctime_s(wchar_t* buffer, size_t size, const struct tm* time);
