// The platform layer's console control handlers: SIGINT arrives as CTRL_C_EVENT, SIGTERM and
// SIGHUP (the terminal closed) as CTRL_CLOSE_EVENT, delivered to the handlers on a thread of the
// layer, never in the signal.
#pragma once

#include <win/base.h>

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrlType);

// add TRUE puts the handler first in line (the last one added is asked first); FALSE removes
// it. The handlers are asked in turn until one returns TRUE; when none does, the signal's
// default action ends the process. A null handler fails with ERROR_INVALID_PARAMETER. Removing
// a handler waits for a call of it that is under way.
WINAPI_EXPORT BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);
