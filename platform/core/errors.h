// Inside the platform layer: the Win32 error code for a C library errno value, one table for
// every facility that calls the system.
#pragma once

#include <win/base.h>

namespace lumetra::platform {

DWORD ErrorFromErrno(int error);

}  // namespace lumetra::platform
