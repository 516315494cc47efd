// The seam between the process facility (system/) and the programs the layer simulates in its
// system folder instead of starting them (net/: netsh).
#pragma once

#include <win/base.h>

#include <string>
#include <vector>

namespace lumetra::platform {

// The system folder, as GetSystemDirectoryW gives it: "<machine data folder>/system32".
std::string SystemFolder();

// When program names a simulated program of the system folder (letters compared without case):
// runs it on the calling thread with the command line and its arguments, sets its exit code and
// returns true; an exit code of STILL_ACTIVE means the run never ends. false: not a simulated
// program.
bool RunSimulatedProgram(const std::string& program, const std::wstring& commandLine,
                         const std::vector<std::string>& args, DWORD& exitCode);

}  // namespace lumetra::platform
