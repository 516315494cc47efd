// A library for the register tool's tests: DllRegisterServer writes the marker file named by
// LUMETRA_REGSVR32_MARKER and DllUnregisterServer removes it; LUMETRA_REGSVR32_FAIL=1 makes
// both fail with E_FAIL.
#include <win/base.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Failing() {
  const char* fail = std::getenv("LUMETRA_REGSVR32_FAIL");
  return fail && std::strcmp(fail, "1") == 0;
}

const char* Marker() { return std::getenv("LUMETRA_REGSVR32_MARKER"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  if (Failing() || !Marker()) return E_FAIL;
  std::FILE* file = std::fopen(Marker(), "w");
  if (!file) return E_ACCESSDENIED;
  std::fputs("registered\n", file);
  return std::fclose(file) == 0 ? S_OK : E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  if (Failing() || !Marker()) return E_FAIL;
  return std::remove(Marker()) == 0 ? S_OK : E_FAIL;
}
