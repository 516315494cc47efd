// What the tests of a program started as a child share: its copy in a folder of the sandbox,
// stand-ins for the programs it starts in turn, and the wait for what it brings about (a window
// it opens, a file it writes).
#pragma once

#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace lumetra::testing {

// Copies the build's program NAME into FOLDER, made as needed; returns the copy's path.
inline std::string CopyProgram(const std::string& name, const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::string copy = folder + "/" + name;
  std::filesystem::copy_file(ProgramFolder() + "/" + name, copy);
  return copy;
}

// A shell script anyone may run at PATH: the stand-in of a program the tested one starts.
inline void WriteScript(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  chmod(path.c_str(), 0755);
}

// Asks the condition again until it holds; false when it still fails after the bound (a minute
// unless the caller gives one; the bound only catches a hang).
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::minutes(1)) {
  auto giveUp = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace lumetra::testing
