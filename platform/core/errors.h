// Inside the platform layer: the Win32 error code for a C library errno value, one table for
// every facility that calls the system; and the one way the layer says that something the
// program needs cannot be had.
#pragma once

#include <win/base.h>

#include <string>

namespace lumetra::platform {

DWORD ErrorFromErrno(int error);

// Says the line (ending in a line break) to the debugger output and on standard error (once,
// when LUMETRA_DEBUG_OUTPUT=1 puts the debugger output there already): for a failure that
// leaves the program without something it needs, which whoever reads the failure must see.
void ReportFailure(const std::string& line);

}  // namespace lumetra::platform
