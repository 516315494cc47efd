// The platform layer's terminal sessions (system facility): the session at the console is
// logind's active session of seat0 ("/run/systemd/seats/seat0", ACTIVE=; under
// $LUMETRA_SYSROOT when that is set). Session ids are logind's numeric session names.
#pragma once

#include <win/base.h>

// The console's session id; 0xFFFFFFFF when nobody is signed in at the console (no seat0, no
// ACTIVE= line, a session whose file is missing, or a name that is not a number).
WINAPI_EXPORT DWORD WTSGetActiveConsoleSessionId();

// The session of a process: its cgroup's "session-<id>.scope" on the real system; under a
// sysroot (and where the cgroup names no session) the session whose LEADER= (in
// "/run/systemd/sessions/<id>") is the process or one of its ancestors. FALSE with
// ERROR_INVALID_PARAMETER for a process that is gone or in no session.
WINAPI_EXPORT BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);
