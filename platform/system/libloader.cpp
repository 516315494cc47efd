// The library loader over the system libraries the layer provides itself: a loaded library is
// one of the layer's tables of functions, counted per load.
#include <win/libloader.h>
#include <win/mapi.h>
#include <win/tlhelp32.h>

#include "platform/core/mail_seam.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Function {
  const char* name;
  FARPROC address;
};

struct SystemLibrary {
  const char* name;  // without ".dll"
  const Function* functions;
  size_t count;
  int loads;          // guarded by g_lock
  bool (*present)();  // null: always there
};

// through void (*)(), the one function type every other converts to without a warning
template <typename F>
FARPROC As(F function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const Function kKernel32[] = {
    {"CreateToolhelp32Snapshot", As(&CreateToolhelp32Snapshot)},
    {"Process32First", As(&Process32First)},
    {"Process32Next", As(&Process32Next)},
};
const Function kVdmDbg[] = {
    {"VDMEnumTaskWOWEx", As(&VDMEnumTaskWOWEx)},
};
const Function kMapi32[] = {
    {"MAPISendMail", As(&MAPISendMail)},
};

std::mutex g_lock;
SystemLibrary g_libraries[] = {
    {"kernel32", kKernel32, sizeof kKernel32 / sizeof kKernel32[0], 0, nullptr},
    {"vdmdbg", kVdmDbg, sizeof kVdmDbg / sizeof kVdmDbg[0], 0, nullptr},
    // only on a machine with a mail system, as on Windows
    {"mapi32", kMapi32, sizeof kMapi32 / sizeof kMapi32[0], 0, &lumetra::platform::MailSystemPresent},
};

std::string Folded(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The handle of a library is its entry in the table (an address inside this library).
SystemLibrary* Loaded(HMODULE module) {
  for (SystemLibrary& library : g_libraries)
    if (reinterpret_cast<HMODULE>(&library) == module && library.loads > 0) return &library;
  return nullptr;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = Folded(fileName);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
  std::lock_guard<std::mutex> hold(g_lock);
  for (SystemLibrary& library : g_libraries) {
    if (name != library.name || (library.present && !library.present())) continue;
    ++library.loads;
    return reinterpret_cast<HMODULE>(&library);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, fileName, -1, narrow.data(), n, nullptr, nullptr);
  return LoadLibraryA(narrow.c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  std::lock_guard<std::mutex> hold(g_lock);
  SystemLibrary* library = Loaded(module);
  if (!library) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  for (size_t i = 0; procName && i < library->count; ++i)
    if (std::strcmp(library->functions[i].name, procName) == 0) return library->functions[i].address;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> hold(g_lock);
  SystemLibrary* library = Loaded(module);
  if (!library) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --library->loads;
  return TRUE;
}
