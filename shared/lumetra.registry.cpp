// lumetra::win32::CRegistry: opening, reading, writing and deleting registry keys and values,
// with every failure of the registry interface thrown as lumetra::err::CException.
#include "shared/lumetra.registry.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

#include <cwchar>

namespace lumetra::win32 {

namespace {

// Wraps one registry handle: the open and create calls put a key into m_hKey, and the find, get,
// set and delete calls then work on that key, so an open has to succeed first. A new handle is
// adopted after its system call has succeeded, and adopting it closes the one held before. The get
// forms are built on the find forms, which do the reading. A path given as one string is first
// split into a root and a subkey. Error codes are turned into their system message and thrown; the
// find forms report a missing value through a flag instead.
#define REGISTRY_THROW(rc) LUMETRA_THROW_MSG(::lumetra::win32::FormatLastError(static_cast<DWORD>(rc)))

// KEY_READ is part of the writing access because ProbeWrite has to query the default value before
// it can put it back.
const REGSAM kWritingAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;

struct RootName {
  const wchar_t* longName;
  const wchar_t* shortName;
  HKEY root;
};

// SplitKey accepts either spelling of a root. The names are matched whole, so HKEY_USERS answers
// to HKUS and not to HKU.
const RootName kRoots[] = {
    {L"HKEY_CLASSES_ROOT", L"HKCR", HKEY_CLASSES_ROOT},
    {L"HKEY_CURRENT_CONFIG", L"HKCC", HKEY_CURRENT_CONFIG},
    {L"HKEY_CURRENT_USER", L"HKCU", HKEY_CURRENT_USER},
    {L"HKEY_LOCAL_MACHINE", L"HKLM", HKEY_LOCAL_MACHINE},
    {L"HKEY_PERFORMANCE_DATA", L"HKPD", HKEY_PERFORMANCE_DATA},
    {L"HKEY_PERFORMANCE_NLSTEXT", L"HKPN", HKEY_PERFORMANCE_NLSTEXT},
    {L"HKEY_PERFORMANCE_TEXT", L"HKPT", HKEY_PERFORMANCE_TEXT},
    {L"HKEY_USERS", L"HKUS", HKEY_USERS},
};

// Folds only a to z, so the result does not depend on the locale; the root names need no more.
// Lengths are compared first: "hkcu" matches "HKCU", while "HKCU2" is rejected before any
// character is looked at.
bool SameIgnoringCase(const std::wstring& a, const wchar_t* b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
    if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
    if (x != y) return false;
  }
  return true;
}

// The key that a machine-wide or classes key lands on when its root cannot be written:
// per-user classes live under HKCU\Software\Classes, everything else at the same path.
std::wstring FallbackSubkey(HKEY root, const wchar_t* subkey) {
  std::wstring sub = subkey ? subkey : L"";
  if (root != HKEY_CLASSES_ROOT) return sub;
  // The prefix already ends in a backslash, so leading ones are dropped: "\.abc" becomes
  // "Software\Classes\.abc". A null subkey, or one of backslashes alone, gives
  // "Software\Classes\".
  size_t start = sub.find_first_not_of(L'\\');
  return L"Software\\Classes\\" + (start == std::wstring::npos ? std::wstring() : sub.substr(start));
}

// Writes the key's default value and takes the write back, leaving what was there: an existing
// default is rewritten with its own type and content, a missing one is written empty and deleted.
LSTATUS ProbeWrite(HKEY key) {
  DWORD type = 0, size = 0;
  // The first query fetches only type and size. ERROR_FILE_NOT_FOUND here means that the key has
  // no default value, not that the key is missing.
  LSTATUS rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) {
    const wchar_t empty[1] = {L'\0'};
    rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof(empty));
    if (rc != ERROR_SUCCESS) return rc;
    return RegDeleteValueW(key, nullptr);
  }
  if (rc != ERROR_SUCCESS) return rc;
  // Strings come back as wchar_t: room for size / 2 characters always holds them.
  std::vector<BYTE> data(static_cast<size_t>(size / 2 + 1) * sizeof(wchar_t) + size);
  DWORD room = static_cast<DWORD>(data.size());
  rc = RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &room);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD bytes = room;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // room counts UTF-16 bytes: take the characters that make up exactly that many.
    const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
    // The query counts two bytes per character, or four for one above 0xFFFF, but the write below
    // wants wchar_t bytes. With room 6 for two plain characters and the terminator, the loop stops
    // at count 3, and bytes becomes 3 * sizeof(wchar_t).
    DWORD utf16 = 0, count = 0;
    while (utf16 + 1 < room) utf16 += static_cast<DWORD>(text[count++]) > 0xFFFF ? 4 : 2;
    bytes = static_cast<DWORD>(count * sizeof(wchar_t));
  }
  return RegSetValueExW(key, nullptr, 0, type, data.data(), bytes);
}

}  // namespace

CRegistry::CRegistry() : m_hKey(nullptr) {}

// The result of the close is ignored, since a destructor must not throw; call Close to learn of a
// failure.
CRegistry::~CRegistry() {
  if (m_hKey) RegCloseKey(m_hKey);
}

// Takes over a newly opened key; a key still open is closed rather than leaked.
#define ADOPT_KEY(h)                 \
  do {                               \
    if (m_hKey) RegCloseKey(m_hKey); \
    m_hKey = (h);                    \
  } while (0)

// Tries a plain open first and creates the key only when it is missing and create is set. Any
// other failure, such as denied access, throws even with create, and the key held before stays
// open.
void CRegistry::Open(HKEY root, const wchar_t* subkey, REGSAM access, bool create) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(root, subkey, 0, access, &key);
  if (rc == ERROR_SUCCESS) {
    ADOPT_KEY(key);
    return;
  }
  if (rc != ERROR_FILE_NOT_FOUND || !create) REGISTRY_THROW(rc);
  rc = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access | KEY_CREATE_SUB_KEY, nullptr, &key,
                       nullptr);
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  ADOPT_KEY(key);
}

void CRegistry::OpenHKCR(const wchar_t* subkey, REGSAM access, bool create) {
  Open(HKEY_CLASSES_ROOT, subkey, access, create);
}

void CRegistry::OpenHKCU(const wchar_t* subkey, REGSAM access, bool create) {
  Open(HKEY_CURRENT_USER, subkey, access, create);
}

void CRegistry::OpenHKLM(const wchar_t* subkey, REGSAM access, bool create) {
  Open(HKEY_LOCAL_MACHINE, subkey, access, create);
}

// Looks in the given root first and in the local machine second, once for the key and once more
// for the value. Denied access throws, while other unexpected open errors are only written to the
// debug output and leave both out and the held key as they were.
void CRegistry::OpenKeyForReading(HKEY root, const wchar_t* subkey, std::wstring& out, const wchar_t* valueName) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(root, subkey, 0, KEY_READ, &key);
  if (rc == ERROR_ACCESS_DENIED) REGISTRY_THROW(rc);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    OutputDebugStringW((L"CRegistry::OpenKeyForReading: " + FormatLastError(static_cast<DWORD>(rc))).c_str());
    return;
  }
  if (rc == ERROR_FILE_NOT_FOUND) {
    if (root == HKEY_LOCAL_MACHINE) REGISTRY_THROW(rc);
    rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
    // Recorded so that the value lookup below does not search the local machine a second time.
    root = HKEY_LOCAL_MACHINE;
  }
  ADOPT_KEY(key);
  DWORD size = 0;
  rc = RegQueryValueExW(m_hKey, valueName, nullptr, nullptr, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // The value exists nowhere: out keeps its content, and the key opened above stays open for
    // further calls.
    if (root == HKEY_LOCAL_MACHINE) return;
    HKEY machine = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &machine) != ERROR_SUCCESS) return;
    rc = RegQueryValueExW(machine, valueName, nullptr, nullptr, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
      RegCloseKey(machine);
      return;
    }
    // FindString reads from m_hKey, so the machine key has to be adopted before the value is read.
    ADOPT_KEY(machine);
  }
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  // Fewer than two bytes cannot hold even one UTF-16 character, so out keeps what the caller put
  // there.
  if (size >= 2) {
    bool found = false;
    FindString(valueName, out, found);
  }
}

// Being granted the access is not taken as proof of being able to write: the key is opened, tested
// with a real write, closed and opened again. If either the open or the test is denied, the same
// call is repeated under the current user. That repeat has HKEY_CURRENT_USER as its root, which
// never falls back again, so the recursion is one level deep.
void CRegistry::OpenKeyForWriting(HKEY root, const wchar_t* subkey, bool create) {
  HKEY key = nullptr;
  LSTATUS first = create ? RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, kWritingAccess, nullptr,
                                           &key, nullptr)
                         : RegOpenKeyExW(root, subkey, 0, kWritingAccess, &key);
  bool probeDenied = false;
  if (first == ERROR_SUCCESS) {
    LSTATUS probe = ProbeWrite(key);
    // The test handle is closed before its result is judged, so the throw below leaks nothing.
    RegCloseKey(key);
    key = nullptr;
    if (probe == ERROR_ACCESS_DENIED)
      probeDenied = true;
    else if (probe != ERROR_SUCCESS)
      REGISTRY_THROW(probe);
  }
  // This second open decides the outcome; the error of a failed first attempt is not used.
  LSTATUS rc = RegOpenKeyExW(root, subkey, 0, kWritingAccess, &key);
  if (rc == ERROR_FILE_NOT_FOUND && create) {
    rc = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, kWritingAccess, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
      if (root == HKEY_CURRENT_USER) REGISTRY_THROW(rc);
      rc = ERROR_ACCESS_DENIED;  // the create failed: fall back like a denied one
    }
  }
  if (rc == ERROR_ACCESS_DENIED || probeDenied) {
    if (root != HKEY_CURRENT_USER) {
      // After a denied test write the reopen may still have succeeded, so a handle can be open
      // here.
      if (key) RegCloseKey(key);
      std::wstring fallback = FallbackSubkey(root, subkey);
      // The fallback key is created even when the caller passed create as false.
      OpenKeyForWriting(HKEY_CURRENT_USER, fallback.c_str(), true);
      return;
    }
    if (rc != ERROR_SUCCESS) return;  // under the current user: no open key
    RegCloseKey(key);
    REGISTRY_THROW(ERROR_ACCESS_DENIED);
  }
  if (rc == ERROR_FILE_NOT_FOUND) return;  // without create: no open key
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  ADOPT_KEY(key);
}

// The key is left open with KEY_WRITE, which does not include the right to query values; open it
// again to read from it.
void CRegistry::Create(HKEY root, const wchar_t* subkey) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  ADOPT_KEY(key);
}

// A path without a known root is created below the key now open. That parent is closed only after
// the new key exists, when the two-argument form adopts it.
void CRegistry::Create(const wchar_t* fullPath) {
  HKEY root = m_hKey;
  std::wstring subkey;
  SplitKey(fullPath ? fullPath : L"", root, subkey);
  Create(root, subkey.c_str());
}

// On entry size is the room in buffer, on return the bytes read. It changes only on success, so
// after a missing value the caller can try another key with the same room. A buffer that is too
// small throws.
BYTE* CRegistry::FindBinary(const wchar_t* name, BYTE* buffer, DWORD& size, bool& found) {
  DWORD cb = size;
  LSTATUS rc = RegQueryValueExW(m_hKey, name, nullptr, nullptr, buffer, &cb);
  found = rc == ERROR_SUCCESS;
  if (rc == ERROR_FILE_NOT_FOUND) return buffer;
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  size = cb;
  return buffer;
}

// Reads into a local copy, so value stays untouched when the value is missing or the query fails.
// Data longer than four bytes does not fit and throws.
DWORD& CRegistry::FindDword(const wchar_t* name, DWORD& value, bool& found) {
  DWORD read = value, cb = sizeof(read);
  LSTATUS rc = RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &cb);
  found = rc == ERROR_SUCCESS;
  if (rc == ERROR_FILE_NOT_FOUND) return value;
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  value = read;
  return value;
}

ULONGLONG& CRegistry::FindQword(const wchar_t* name, ULONGLONG& value, bool& found) {
  ULONGLONG read = value;
  DWORD cb = sizeof(read);
  LSTATUS rc = RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &cb);
  found = rc == ERROR_SUCCESS;
  if (rc == ERROR_FILE_NOT_FOUND) return value;
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  value = read;
  return value;
}

// Asks for the size, then reads the text. The result ends at the first zero character, so of a
// multi-string only the first string is returned. A value that disappears between the two queries
// throws, although found is already true.
std::wstring& CRegistry::FindString(const wchar_t* name, std::wstring& value, bool& found) {
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(m_hKey, name, nullptr, nullptr, nullptr, &size);
  found = rc == ERROR_SUCCESS;
  if (rc == ERROR_FILE_NOT_FOUND) return value;
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  // size counts UTF-16 bytes, so size / 2 wide characters hold the text; one more stays zero
  // for data stored without a terminator.
  std::vector<wchar_t> text(size / 2 + 1, L'\0');
  // One element fewer than allocated is offered to the query. "abc" with its terminator has size
  // 8: five elements are allocated and four offered, so the fifth stays zero.
  DWORD room = static_cast<DWORD>((size / 2) * sizeof(wchar_t));
  rc = RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &room);
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
  value = text.data();
  return value;
}

// Only a missing value has to be turned into an exception here, as FindBinary has already thrown
// for other failures. The other get forms work the same way.
BYTE* CRegistry::GetBinary(const wchar_t* name, BYTE* buffer, DWORD& size) {
  bool found = false;
  FindBinary(name, buffer, size, found);
  if (!found) REGISTRY_THROW(ERROR_FILE_NOT_FOUND);
  return buffer;
}

DWORD& CRegistry::GetDword(const wchar_t* name, DWORD& value) {
  bool found = false;
  FindDword(name, value, found);
  if (!found) REGISTRY_THROW(ERROR_FILE_NOT_FOUND);
  return value;
}

ULONGLONG& CRegistry::GetQword(const wchar_t* name, ULONGLONG& value) {
  bool found = false;
  FindQword(name, value, found);
  if (!found) REGISTRY_THROW(ERROR_FILE_NOT_FOUND);
  return value;
}

std::wstring& CRegistry::GetString(const wchar_t* name, std::wstring& value) {
  bool found = false;
  FindString(name, value, found);
  if (!found) REGISTRY_THROW(ERROR_FILE_NOT_FOUND);
  return value;
}

void CRegistry::SetBinary(const wchar_t* name, const BYTE* bytes, DWORD size) {
  LSTATUS rc = RegSetValueExW(m_hKey, name, 0, REG_BINARY, bytes, size);
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
}

void CRegistry::SetDword(const wchar_t* name, DWORD value) {
  LSTATUS rc = RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
}

void CRegistry::SetQword(const wchar_t* name, ULONGLONG value) {
  LSTATUS rc = RegSetValueExW(m_hKey, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
}

// The length includes the terminator and is counted in wchar_t bytes, unlike the sizes that
// queries return: "ab" is written as 3 * sizeof(wchar_t) bytes.
void CRegistry::SetString(const wchar_t* name, const std::wstring& value) {
  LSTATUS rc = RegSetValueExW(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
}

void CRegistry::GetAllSubkeys(std::vector<std::wstring>& names) {
  // Names only: asking for the data too would end the listing at the first value larger than
  // the data buffer.
  std::vector<wchar_t> name(16383);
  for (DWORD index = 0;; ++index) {
    // The call replaces cch with the length of the name it found, so the full room has to be set
    // again for each index.
    DWORD cch = static_cast<DWORD>(name.size());
    if (RegEnumValueW(m_hKey, index, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), cch);
  }
}

// The plain form fails and throws when the key still has subkeys; the recursive one removes the
// whole tree.
void CRegistry::DeleteKey(const wchar_t* subkey, bool recursive) {
  if (!recursive) {
    LSTATUS rc = RegDeleteKeyW(m_hKey, subkey);
    if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
    return;
  }
  // An empty subkey would make the recursive delete work on the open key itself, so null, empty
  // and one-character names such as "\" are refused.
  if (!subkey || std::wcslen(subkey) < 2)
    LUMETRA_THROW_MSG(L"fatal error: attempting to delete too large of a registry hive.");
  LSTATUS rc = SHDeleteKeyW(m_hKey, subkey);
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
}

// Splits off the last component and deletes it through its parent: "HKCU\software\x" opens
// "\software\" and deletes "x". A path without a backslash deletes nothing and reports nothing. A
// separate object holds the parent, so the key open here stays as it is.
void CRegistry::DeleteKeyPath(const wchar_t* path, bool recursive) {
  HKEY root = m_hKey;
  std::wstring subkey;
  SplitKey(path ? path : L"", root, subkey);
  size_t last = subkey.rfind(L'\\');
  if (last == std::wstring::npos) return;
  CRegistry parent;
  parent.Open(root, subkey.substr(0, last + 1).c_str(), KEY_SET_VALUE, false);
  parent.DeleteKey(subkey.substr(last + 1).c_str(), recursive);
  parent.Close();
}

void CRegistry::DeleteValue(const wchar_t* name) {
  LSTATUS rc = RegDeleteValueW(m_hKey, name);
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
}

// Works as DeleteKeyPath does, with the last component as the value's name. A path ending in a
// backslash therefore names the default value of that key.
void CRegistry::DeleteValuePath(const wchar_t* path) {
  HKEY root = m_hKey;
  std::wstring subkey;
  SplitKey(path ? path : L"", root, subkey);
  size_t last = subkey.rfind(L'\\');
  if (last == std::wstring::npos) return;
  CRegistry parent;
  parent.Open(root, subkey.substr(0, last + 1).c_str(), KEY_SET_VALUE, false);
  parent.DeleteValue(subkey.substr(last + 1).c_str());
  parent.Close();
}

void CRegistry::SplitKey(const std::wstring& path, HKEY& root, std::wstring& subkey) {
  // Filled in before the search, so that both exits without a known root hand back the whole path.
  subkey = path;
  size_t slash = path.find(L'\\');
  if (slash == std::wstring::npos) return;
  std::wstring first = path.substr(0, slash);
  for (const RootName& r : kRoots) {
    if (SameIgnoringCase(first, r.longName) || SameIgnoringCase(first, r.shortName)) {
      root = r.root;
      subkey = path.substr(slash);
      return;
    }
  }
  // Overrides whatever root the caller passed in. A path that starts with a backslash also ends
  // here, since its first component is empty.
  root = m_hKey;
}

bool CRegistry::GetStringValue(const wchar_t* name, std::wstring& value) {
  bool found = false;
  FindString(name, value, found);
  return found;
}

void CRegistry::Flush() {}

// The handle is forgotten before the result is checked, so the destructor does not close it again
// when this throws.
void CRegistry::Close() {
  LSTATUS rc = RegCloseKey(m_hKey);
  m_hKey = nullptr;
  if (rc != ERROR_SUCCESS) REGISTRY_THROW(rc);
}

}  // namespace lumetra::win32
