// What tests read back from the sandbox's registry: whether a key is there, and a value as
// text. Header only: lumetra.testing links no copy of the layer.
#pragma once

#include <win/registry.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace lumetra::testing {

// Whether the key opens for reading.
inline bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value as text: a string as it is, a DWORD as "#n"; "<no key>" when the key is missing and
// "<none>" when the value is.
inline std::wstring RegistryValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
  alignas(wchar_t) BYTE data[4096] = {};
  DWORD size = sizeof data - sizeof(wchar_t), type = 0;  // room for a terminator the value lacks
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<none>";
  if (type == REG_DWORD) {
    DWORD number = 0;
    std::memcpy(&number, data, sizeof number);
    return L"#" + std::to_wstring(number);
  }
  return reinterpret_cast<const wchar_t*>(data);
}

}  // namespace lumetra::testing
