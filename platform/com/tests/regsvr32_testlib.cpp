// A library for the register tool's tests: DllRegisterServer writes the marker file named by
// LUMETRA_REGSVR32_MARKER and DllUnregisterServer removes it; LUMETRA_REGSVR32_FAIL=1 makes
// both fail with E_FAIL (and DllInstall too). Each entry point adds a line naming its call to
// the file named by LUMETRA_REGSVR32_CALLS, when that is set.
#include <win/base.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Failing() {
  const char* fail = std::getenv("LUMETRA_REGSVR32_FAIL");
  return fail && std::strcmp(fail, "1") == 0;
}

const char* Marker() { return std::getenv("LUMETRA_REGSVR32_MARKER"); }

void Called(const std::string& call) {
  const char* calls = std::getenv("LUMETRA_REGSVR32_CALLS");
  if (!calls) return;
  if (std::FILE* file = std::fopen(calls, "a")) {
    std::fputs((call + "\n").c_str(), file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  Called("DllRegisterServer");
  if (Failing() || !Marker()) return E_FAIL;
  std::FILE* file = std::fopen(Marker(), "w");
  if (!file) return E_ACCESSDENIED;
  std::fputs("registered\n", file);
  return std::fclose(file) == 0 ? S_OK : E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  Called("DllUnregisterServer");
  if (Failing() || !Marker()) return E_FAIL;
  return std::remove(Marker()) == 0 ? S_OK : E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  std::string text;
  for (const wchar_t* c = commandLine; c && *c; ++c) text += static_cast<char>(*c);
  Called(std::string(install ? "DllInstall(TRUE, " : "DllInstall(FALSE, ") + text + ")");
  return Failing() ? E_FAIL : S_OK;
}
