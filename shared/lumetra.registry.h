// lumetra::win32::CRegistry: the one wrapper over the registry. Holds at most one open key and
// reads, writes and deletes typed values; failures are thrown as lumetra::err::CException.
#pragma once

#include <win/base.h>
#include <win/registry.h>

#include <string>
#include <vector>

namespace lumetra::win32 {

class CRegistry {
public:
  CRegistry();
  // Closes the open key, if any.
  virtual ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // The open key (null when none), for handing to system functions.
  operator HKEY() const { return m_hKey; }

  void Open(HKEY root, const wchar_t* subkey, REGSAM access = KEY_READ, bool create = false);
  void OpenHKCR(const wchar_t* subkey, REGSAM access = KEY_READ, bool create = false);
  void OpenHKCU(const wchar_t* subkey, REGSAM access = KEY_READ, bool create = false);
  void OpenHKLM(const wchar_t* subkey, REGSAM access = KEY_READ, bool create = false);
  // Opens root\subkey for reading and reads one string value, falling back to the local machine.
  void OpenKeyForReading(HKEY root, const wchar_t* subkey, std::wstring& out, const wchar_t* valueName);
  // Opens (or creates) root\subkey for writing; falls back to the current user when the root
  // cannot be written.
  void OpenKeyForWriting(HKEY root, const wchar_t* subkey, bool create = true);
  void Create(HKEY root, const wchar_t* subkey);
  void Create(const wchar_t* fullPath);

  // A null or empty name is the key's default value. The find forms report a missing value
  // through found and leave the out value as it was; the get forms throw for it.
  BYTE* FindBinary(const wchar_t* name, BYTE* buffer, DWORD& size, bool& found);
  DWORD& FindDword(const wchar_t* name, DWORD& value, bool& found);
  ULONGLONG& FindQword(const wchar_t* name, ULONGLONG& value, bool& found);
  std::wstring& FindString(const wchar_t* name, std::wstring& value, bool& found);
  BYTE* GetBinary(const wchar_t* name, BYTE* buffer, DWORD& size);
  DWORD& GetDword(const wchar_t* name, DWORD& value);
  ULONGLONG& GetQword(const wchar_t* name, ULONGLONG& value);
  std::wstring& GetString(const wchar_t* name, std::wstring& value);

  void SetBinary(const wchar_t* name, const BYTE* bytes, DWORD size);
  void SetDword(const wchar_t* name, DWORD value);
  void SetQword(const wchar_t* name, ULONGLONG value);
  void SetString(const wchar_t* name, const std::wstring& value);

  // Appends the names of the open key's values (not its subkeys), in enumeration order.
  void GetAllSubkeys(std::vector<std::wstring>& names);

  void DeleteKey(const wchar_t* subkey, bool recursive = false);
  void DeleteKeyPath(const wchar_t* path, bool recursive = false);
  void DeleteValue(const wchar_t* name);
  void DeleteValuePath(const wchar_t* path);

  // "HKCU\software\x" gives HKEY_CURRENT_USER and "\software\x" (the backslash kept); a path
  // without a known root gives the open key and the whole path; a path without a backslash
  // leaves root as it was.
  void SplitKey(const std::wstring& path, HKEY& root, std::wstring& subkey);

  // Reads a string value as FindString does; true when it exists.
  bool GetStringValue(const wchar_t* name, std::wstring& value);
  void Flush();
  void Close();

private:
  HKEY m_hKey;  // owned; used by one thread, as the object is
};

}  // namespace lumetra::win32
