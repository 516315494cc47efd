// The register tool of the com facility, in place of the Windows one for our COM libraries:
// "regsvr32 [-s] [-u] [-n] [-i[:cmdline]] <library>" loads the library, calls its
// DllRegisterServer (with -u its DllUnregisterServer) and, with -i, its DllInstall with the
// command line ("-n -i:user" registers for the current user alone), and reports the outcome in
// a message box, or silently with -s.
#include <dlfcn.h>

#include <win/com.h>
#include <win/msgbox.h>

#include "platform/core/text.h"

#include <cstdio>
#include <string>

namespace {

// Exit codes, as the Windows tool gives them.
constexpr int kSuccess = 0;
constexpr int kBadUsage = 1;
constexpr int kNoCom = 2;
constexpr int kLoadFailed = 3;
constexpr int kNoEntryPoint = 4;
constexpr int kCallFailed = 5;

const wchar_t kCaption[] = L"regsvr32";
const wchar_t kUsage[] =
    L"Usage: regsvr32 [-s] [-u] [-n] [-i[:cmdline]] <library>\n\n"
    L"-s  silent: show no message\n"
    L"-u  unregister the library (call DllUnregisterServer)\n"
    L"-i  call DllInstall, passing it the optional cmdline (\"user\": for the current user alone); with -u it\n"
    L"    calls DllInstall to uninstall\n"
    L"-n  do not call DllRegisterServer or DllUnregisterServer; needs -i";

typedef HRESULT (*EntryPoint)();
typedef HRESULT (*InstallPoint)(BOOL install, LPCWSTR commandLine);

using lumetra::platform::Wide;

std::wstring Hex(HRESULT hr) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"0x%08x", static_cast<unsigned>(hr));
  return buffer;
}

struct Options {
  bool silent = false;
  bool unregister = false;
  bool install = false;   // -i: DllInstall is called
  bool noServer = false;  // -n: DllRegisterServer and DllUnregisterServer are not
  std::wstring commandLine;
  const char* library = nullptr;
};

// False on an unknown switch, -n without -i, no library or more than one.
bool ParseArguments(int argc, char** argv, Options& options) {
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "-s" || word == "-S") {
      options.silent = true;
    } else if (word == "-u" || word == "-U") {
      options.unregister = true;
    } else if (word == "-n" || word == "-N") {
      options.noServer = true;
    } else if (word == "-i" || word == "-I" || word.rfind("-i:", 0) == 0 || word.rfind("-I:", 0) == 0) {
      options.install = true;
      options.commandLine = word.size() > 3 ? Wide(word.substr(3)) : L"";
    } else if (word.empty() || word[0] == '-' || options.library) {
      ok = false;
    } else {
      options.library = argv[i];
    }
  }
  return ok && options.library && (options.install || !options.noServer);
}

// Shows the outcome unless silent, and hands back the exit code.
int Report(const Options& options, int code, const std::wstring& text) {
  if (!options.silent)
    MessageBoxW(nullptr, text.c_str(), kCaption, code == kSuccess ? MB_ICONINFORMATION : MB_ICONERROR);
  return code;
}

// Initialises OLE for the call, as the registration code may expect it, and ends it after.
class OleScope {
public:
  OleScope() : m_hr(OleInitialize(nullptr)) {}
  ~OleScope() {
    if (SUCCEEDED(m_hr)) OleUninitialize();
  }
  OleScope(const OleScope&) = delete;
  OleScope& operator=(const OleScope&) = delete;
  HRESULT Result() const { return m_hr; }

private:
  const HRESULT m_hr;  // set once at creation
};

// The library's entry point of that name; null, with the failure reported, when it has none.
void* Entry(void* module, const Options& options, const char* name, int& code) {
  dlerror();
  void* function = dlsym(module, name);
  if (function) return function;
  std::wstring library = Wide(options.library);
  code = Report(options, kNoEntryPoint,
                L"The module \"" + library + L"\" was loaded, but the entry point " + Wide(name) +
                    L" was not found.\n\nMake sure that \"" + library + L"\" is a COM library of this system.");
  return nullptr;
}

int CallFailed(const Options& options, const char* name, HRESULT hr) {
  return Report(options, kCallFailed,
                L"The module \"" + Wide(options.library) + L"\" was loaded, but the call to " + Wide(name) +
                    L" failed with error code " + Hex(hr) + L".");
}

int Run(const Options& options) {
  std::wstring library = Wide(options.library);
  const char* entryName = options.unregister ? "DllUnregisterServer" : "DllRegisterServer";

  OleScope ole;
  if (FAILED(ole.Result())) return Report(options, kNoCom, L"OleInitialize failed: " + Hex(ole.Result()) + L".");

  // The library stays loaded until the process ends: unloading it could run its clean-up
  // while objects it made are still held.
  void* module = dlopen(options.library, RTLD_NOW | RTLD_LOCAL);
  if (!module)
    return Report(options, kLoadFailed, L"The module \"" + library + L"\" failed to load.\n\n" + Wide(dlerror()));
  int code = kSuccess;
  EntryPoint server = nullptr;
  InstallPoint install = nullptr;
  if (!options.noServer && !(server = reinterpret_cast<EntryPoint>(Entry(module, options, entryName, code))))
    return code;
  if (options.install && !(install = reinterpret_cast<InstallPoint>(Entry(module, options, "DllInstall", code))))
    return code;
  // registered before it is installed; uninstalled before it is unregistered
  if (install && options.unregister) {
    HRESULT hr = install(FALSE, options.commandLine.c_str());
    if (FAILED(hr)) return CallFailed(options, "DllInstall", hr);
  }
  if (server) {
    HRESULT hr = server();
    if (FAILED(hr)) return CallFailed(options, entryName, hr);
  }
  if (install && !options.unregister) {
    HRESULT hr = install(TRUE, options.commandLine.c_str());
    if (FAILED(hr)) return CallFailed(options, "DllInstall", hr);
  }
  std::wstring done =
      server && install ? Wide(entryName) + L" and DllInstall" : Wide(server ? entryName : "DllInstall");
  return Report(options, kSuccess, done + L" in " + library + L" succeeded.");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options)) return Report(options, kBadUsage, kUsage);
  return Run(options);
}
