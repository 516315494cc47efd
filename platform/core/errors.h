// Inside the platform layer: the Win32 error code for a C library errno value, one table for
// every facility that calls the system; the one way the layer says that something the program
// needs cannot be had; and what the system text of a hive failure adds.
#pragma once

#include <win/base.h>

#include <string>

namespace lumetra::platform {

DWORD ErrorFromErrno(int error);

// Says the line (ending in a line break) to the debugger output and on standard error (once,
// when LUMETRA_DEBUG_OUTPUT=1 puts the debugger output there already): for a failure that
// leaves the program without something it needs, which whoever reads the failure must see.
void ReportFailure(const std::string& line);

// The calling thread's last hive failure (ERROR_REGISTRY_CORRUPT or ERROR_REGISTRY_IO_FAILED),
// naming the hive file: the registry sets it with each such failure, and the system text of the
// two codes carries it, so whoever shows the error shows which file is at fault.
void SetHiveFailureText(const std::wstring& text);
const std::wstring& HiveFailureText();

}  // namespace lumetra::platform
