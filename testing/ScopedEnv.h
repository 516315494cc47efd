// An environment variable set or cleared for one scope, restored afterwards; for tests that
// steer code through LUMETRA_*, XDG_* and similar variables.
#pragma once

#include <string>

namespace lumetra::testing {

class ScopedEnv {
public:
  // A null value clears the variable.
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace lumetra::testing
