/*
 * Opens shared libraries with dlopen and fills a table of addresses with dlsym. The first failure
 * stops the work, writes one debug line and returns false; slots filled before it keep their
 * values, so the table is usable only after true.
 */
#include "platform/core/late_library.h"

#include <win/base.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace lumetra::platform {

namespace {

bool Unavailable(const char* what, const std::string& why) {
  OutputDebugStringA((std::string(what) + " is not available: " + why + "\n").c_str());
  return false;
}

}  // namespace

bool OpenLateLibraries(const char* what, std::span<const char* const> sonames, std::span<const char* const> names,
                       std::span<void*> addresses, bool global) {
  if (addresses.size() < names.size()) return Unavailable(what, "no room for its functions");
  std::vector<void*> handles;
  for (const char* soname : sonames) {
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the open
    // rather than a later call.
    void* handle = dlopen(soname, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle) {
      const char* reason = dlerror();
      return Unavailable(what, std::string(soname) + " cannot be opened (" + (reason ? reason : "?") + ")");
    }
    handles.push_back(handle);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    addresses[i] = nullptr;
    // Searched in the order of sonames, which decides between libraries that share a name.
    for (void* handle : handles) {
      dlerror();
      addresses[i] = dlsym(handle, names[i]);
      if (addresses[i]) break;
    }
    if (!addresses[i]) return Unavailable(what, std::string("its libraries lack ") + names[i]);
  }
  return true;
}

}  // namespace lumetra::platform
