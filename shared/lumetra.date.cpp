// The current time as texts and numbers, and track-time conversions (see lumetra.date.h).
#include "shared/lumetra.date.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <win/time.h>

#include <cwchar>

namespace lumetra::date {

namespace {

// The UTC time now through a wcsftime pattern; names are English, as the C locale writes them.
std::wstring FormatUtcNow(const wchar_t* pattern) {
  __time64_t now = GetEpochSecs();
  struct tm utc;
  if (_gmtime64_s(&utc, &now) != 0) LUMETRA_THROW_FAILED();
  wchar_t buffer[1024];
  size_t n = std::wcsftime(buffer, 1024, pattern, &utc);
  if (n == 0) LUMETRA_THROW_FAILED();
  return std::wstring(buffer, n);
}

}  // namespace

std::wstring GetDateAndTime() {
  // 64-bit seconds: the 32-bit form would make every log header throw from 2038 on.
  __time64_t now = _time64(nullptr);
  struct tm local;
  int error = _localtime64_s(&local, &now);
  if (error != 0) LUMETRA_THROW_CODE(error, L"unable to get local time.");
  wchar_t buffer[1024];
  error = _wasctime_s(buffer, 1024, &local);
  if (error != 0) LUMETRA_THROW_CODE(error, L"unable to convert time.");
  return lumetra::str::Trim(buffer);
}

std::wstring GetDotDate() { return FormatUtcNow(L"%m.%d.%Y"); }

int64_t GetEpochSecs() { return _time64(nullptr); }

std::wstring GetLastModifiedTime() { return FormatUtcNow(L"%a, %d %b %Y %H:%M:%S GMT"); }

int MsecToSec(int msec) { return static_cast<int>((static_cast<double>(msec) + 0.5) / 1000.0); }

double MsecToSec(double msec) { return (msec + 0.5) / 1000.0; }

int MsecToMin(int msec) { return MsecToSec(msec) / 60; }

int SecToMsec(int sec) { return sec * 1000; }

std::wstring MsecToPrettyTime(int msec) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"%02d:%02d", MsecToMin(msec), MsecToSec(msec) % 60);
  return buffer;
}

}  // namespace lumetra::date
