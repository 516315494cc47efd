// Inside the platform layer: the Win32 error code for a C library errno value, one table for
// every facility that calls the system; and what the system text of a hive failure adds.
#pragma once

#include <win/base.h>

#include <string>

namespace lumetra::platform {

DWORD ErrorFromErrno(int error);

// The calling thread's last hive failure (ERROR_REGISTRY_CORRUPT or ERROR_REGISTRY_IO_FAILED),
// naming the hive file: the registry sets it with each such failure, and the system text of the
// two codes carries it, so whoever shows the error shows which file is at fault.
void SetHiveFailureText(const std::wstring& text);
const std::wstring& HiveFailureText();

}  // namespace lumetra::platform
