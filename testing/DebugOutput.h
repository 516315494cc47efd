// The debugger output a test reads back: the lines the platform layer recorded (headless runs,
// win/lumetra_test_hooks.h) since the last ClearDebugOutput. Header only: lumetra.testing links
// no copy of the layer.
#pragma once

#include <win/lumetra_test_hooks.h>

#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

inline std::vector<std::wstring>& DebugOutputLines() {
  static std::vector<std::wstring> lines;  // the test's own thread reads and clears it
  return lines;
}

inline const std::vector<std::wstring>& DebugOutput() {
  for (LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) DebugOutputLines().push_back(std::move(r.text));
  return DebugOutputLines();
}

inline void ClearDebugOutput() {
  LumetraDebugOutputTakeRecords();
  DebugOutputLines().clear();
}

}  // namespace lumetra::testing
