// Inside the system facility: what its process, token and service files share.
#pragma once

#include <win/process.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumetra::platform {

// The user and groups a child is to run as.
struct ProcessIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// CreateProcessW, for identity's user when it is given and this process runs as root and as
// another user (ERROR_PRIVILEGE_NOT_HELD when it is given for another user and this process is
// not root). userEnvironment, when given and environment is null, is the child's environment.
BOOL CreateProcessAs(const ProcessIdentity* identity, const std::vector<std::string>* userEnvironment,
                     LPCWSTR applicationName, LPWSTR commandLine, DWORD creationFlags, LPVOID environment,
                     LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);

// Of the processes given, those that stand for a session's shell: in every session, the
// process of the session's user that started first.
std::vector<DWORD> SessionShellProcesses(const std::vector<DWORD>& processes);

// A whole file read with plain reads: what was read before a failure (a process of /proc that
// ended in the middle reads as far as it got), empty when it cannot be opened. Never throws, as
// a file stream's read failure may.
std::string ReadWholeFile(const std::string& path);

// The process id behind a handle OpenProcess gave (or the pseudo handle); 0 with
// ERROR_INVALID_HANDLE for any other handle.
DWORD OpenedProcessId(HANDLE process);

}  // namespace lumetra::platform
