// Modules on Linux: the running program's file is /proc/self/exe; a library's file and its
// handle (the start of its first loaded segment) are found with dladdr and dl_iterate_phdr;
// other memory regions are read from /proc/self/maps.
#include <win/module.h>

#include "platform/core/places.h"
#include "platform/core/text.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool ProgramFile(std::string& file) {
  char path[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return false;
  file.assign(path, static_cast<size_t>(n));
  return true;
}

// The start of a module's first loaded segment, page aligned: what dladdr reports as dli_fbase.
uintptr_t LoadStart(const dl_phdr_info* info) {
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
  }
  if (lowest == UINTPTR_MAX) return 0;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return (info->dlpi_addr + lowest) & ~(page - 1);
}

struct ModuleSearch {
  std::string name;    // empty: the running program, which dl_iterate_phdr lists first
  bool whole = false;  // name is a path, not only a file name
  uintptr_t start = 0;
};

int MatchModule(dl_phdr_info* info, size_t, void* data) {
  ModuleSearch* search = static_cast<ModuleSearch*>(data);
  if (search->name.empty()) {
    search->start = LoadStart(info);
    return 1;
  }
  const char* path = info->dlpi_name ? info->dlpi_name : "";
  if (!*path) return 0;
  const char* last = std::strrchr(path, '/');
  const char* fileName = last ? last + 1 : path;
  if ((search->whole && search->name == path) || (!search->whole && search->name == fileName)) {
    search->start = LoadStart(info);
    return 1;
  }
  return 0;
}

// The text into the caller's buffer by GetModuleFileNameW's rules.
DWORD CopyOut(const std::wstring& wide, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() >= size) {
    wide.copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = L'\0';
  return static_cast<DWORD>(wide.size());
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string file;
  if (!module) {
    if (!ProgramFile(file)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
  } else {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(module), &info) || !info.dli_fname) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    file = info.dli_fname;
    // for the main program dladdr gives argv[0] (perhaps relative) or nothing at all
    ModuleSearch program;
    dl_iterate_phdr(MatchModule, &program);
    if (reinterpret_cast<uintptr_t>(info.dli_fbase) == program.start || file.find('/') == std::string::npos)
      ProgramFile(file);
  }
  return CopyOut(lumetra::platform::Wide(file), buffer, size);
}

DWORD LumetraGetProgramDataFolderW(LPWSTR buffer, DWORD size) {
  std::string folder = lumetra::platform::ProgramDataFolder();
  if (folder.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOut(lumetra::platform::Wide(folder), buffer, size);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  ModuleSearch search;
  if (moduleName) {
    search.name = lumetra::platform::Utf8(moduleName);
    if (search.name.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    search.whole = search.name.find('/') != std::string::npos;
  }
  dl_iterate_phdr(MatchModule, &search);
  if (search.start == 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(search.start);
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length < sizeof(MEMORY_BASIC_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return 0;
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  MEMORY_BASIC_INFORMATION out{};
  out.BaseAddress = reinterpret_cast<LPVOID>(at & ~(page - 1));
  out.RegionSize = page;
  out.State = MEM_FREE;
  out.Protect = PAGE_NOACCESS;

  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps) {
    char line[PATH_MAX + 128];
    while (std::fgets(line, sizeof line, maps)) {
      unsigned long start = 0, end = 0, inode = 0;
      char perms[8] = {};
      if (std::sscanf(line, "%lx-%lx %7s %*s %*s %lu", &start, &end, perms, &inode) != 4) continue;
      if (at < start || at >= end) continue;
      bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
      DWORD protect = PAGE_NOACCESS;
      if (x)
        protect = w ? PAGE_EXECUTE_READWRITE : (r ? PAGE_EXECUTE_READ : PAGE_EXECUTE);
      else if (r)
        protect = w ? PAGE_READWRITE : PAGE_READONLY;
      out.RegionSize = end - reinterpret_cast<uintptr_t>(out.BaseAddress);
      out.State = MEM_COMMIT;
      out.Protect = out.AllocationProtect = protect;
      out.AllocationBase = reinterpret_cast<LPVOID>(start);
      out.Type = inode != 0 ? MEM_MAPPED : MEM_PRIVATE;
      break;
    }
    std::fclose(maps);
  }
  // Memory of a loaded module belongs to the module as one allocation, as an image does on
  // Windows: its base is the module handle whatever segment the address is in.
  Dl_info module{};
  if (out.State == MEM_COMMIT && dladdr(address, &module) && module.dli_fbase) {
    out.AllocationBase = module.dli_fbase;
    out.Type = MEM_IMAGE;
  }
  *info = out;
  return sizeof(MEMORY_BASIC_INFORMATION);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  wchar_t wide[4096];
  DWORD n = GetModuleFileNameW(module, wide, sizeof wide / sizeof wide[0]);
  if (n == 0) return 0;
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string narrow = lumetra::platform::ToUtf8(std::wstring_view(wide, n));
  if (narrow.size() >= size) {
    narrow.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  narrow.copy(buffer, narrow.size());
  buffer[narrow.size()] = 0;
  return static_cast<DWORD>(narrow.size());
}
