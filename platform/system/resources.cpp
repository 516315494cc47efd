// Module resources: each module's compiled-in table, found by the module's file, so a handle of
// the module, an address inside it or null for the program all reach the same table.
#include <win/module.h>
#include <win/resource.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// Keeps one resource table per module file and answers lookups from it. LumetraRegisterResources
// stores a pointer to the table under the file name GetModuleFileNameW gives, and FindResourceW
// turns its module argument into the same name to find it. The HRSRC it returns is the address of
// the table entry itself, so loading, locking and sizing only cast it back. A table must therefore
// be registered before a lookup and stay in place while handles into it are used.
struct Tables {
  std::mutex lock;
  std::map<std::wstring, std::pair<const LumetraResource*, size_t>> byModule;  // guarded by lock
};

Tables& TheTables() {
  static Tables* tables = new Tables;  // outlives every static destructor that may look up
  return *tables;
}

// A length of 4096 or more means the path did not fit; it gives the empty name, like a failure, so
// a cut path never becomes a key.
std::wstring ModuleFile(HMODULE module) {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(module, path, 4096);
  return length == 0 || length >= 4096 ? std::wstring() : std::wstring(path, length);
}

// An integer id travels as a pointer value and must not be read as text; an id and a text never
// match.
bool SameType(LPCWSTR a, LPCWSTR b) {
  if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b)) return a == b;
  return std::wcscmp(a, b) == 0;
}

}  // namespace

BOOL LumetraRegisterResources(const void* address, const LumetraResource* table, size_t count) {
  std::wstring file = ModuleFile(reinterpret_cast<HMODULE>(const_cast<void*>(address)));
  if (file.empty() || (!table && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> hold(tables.lock);
  // Registering the same file again replaces its earlier table.
  tables.byModule[file] = {table, count};
  return TRUE;
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  std::wstring file = ModuleFile(module);
  if (!IS_INTRESOURCE(name) || !type) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> hold(tables.lock);
  auto found = tables.byModule.find(file);
  if (file.empty() || found == tables.byModule.end()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  // Lets the error after the loop tell a missing id from a missing type.
  bool typeSeen = false;
  for (size_t i = 0; i < found->second.second; ++i) {
    const LumetraResource& entry = found->second.first[i];
    if (!SameType(entry.type, type)) continue;
    typeSeen = true;
    if (entry.id == id) return reinterpret_cast<HRSRC>(const_cast<LumetraResource*>(&entry));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(resource);
}

LPVOID LockResource(HGLOBAL data) {
  if (!data) return nullptr;
  return const_cast<void*>(reinterpret_cast<const LumetraResource*>(data)->data);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return reinterpret_cast<const LumetraResource*>(resource)->size;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), RT_STRING);
  if (!found) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const auto* entry = reinterpret_cast<const LumetraResource*>(found);
  const auto* text = static_cast<const wchar_t*>(entry->data);
  int length = static_cast<int>(entry->size);
  // With size 0, buffer receives a pointer to the table's own text, and the returned length says
  // where it ends.
  if (size == 0) {
    *reinterpret_cast<const wchar_t**>(buffer) = text;
    return length;
  }
  // One place is kept for the terminator: a text of 10 characters with size 5 copies 4 and ends at
  // buffer[4].
  int copied = length < size - 1 ? length : size - 1;
  if (copied > 0) std::wmemcpy(buffer, text, static_cast<size_t>(copied));
  buffer[copied > 0 ? copied : 0] = L'\0';
  return copied;
}
