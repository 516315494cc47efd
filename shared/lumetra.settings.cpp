// The settings stores: machine-wide and per-user values of "software\lumetra\settings", each
// kind of value in its registry form; and the lumetra::stl map and vector helpers.
#include "shared/lumetra.settings.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <cwchar>

namespace lumetra::settings {

namespace {

using lumetra::win32::CRegistry;

// Keeps named settings as registry values under one key, in a machine-wide class and a per-user
// class with the same set of calls. Both hand each call to a short-lived Store, which reads from a
// main key, then from an optional second one, and writes to the main key alone. Nothing is cached,
// so each read sees the registry as it is at that moment. Booleans and ints are stored as DWORDs,
// 64-bit integers as QWORDs, and reals as text. Find calls supply a default for a missing value,
// while get calls throw. The end of the file holds unrelated container helpers.
const wchar_t kSettingsKey[] = L"software\\lumetra\\settings";
// The registry value has no room for a content type, and the binary setters ignore the one they
// are given, so binary reads report this fixed type.
const wchar_t kUnknownType[] = L"data/unknown";

#define SETTINGS_THROW(code) LUMETRA_THROW_MSG(::lumetra::win32::FormatLastError(static_cast<DWORD>(code)))

// The stores use this to tell an empty store from an open one, since CRegistry would pass a null
// handle on to the system.
bool IsOpen(const CRegistry& key) { return static_cast<HKEY>(key) != nullptr; }

// Whether this process may write the machine hive (as an administrator may).
bool MachineWritable() {
  HKEY probe = nullptr;
  // Only asks for the right to set values on the hive's root; nothing is written.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, KEY_SET_VALUE, &probe) != ERROR_SUCCESS) return false;
  RegCloseKey(probe);
  return true;
}

// Opens the settings key for reading when it exists; a missing or unusable key leaves the
// object closed. Never throws: exceptions read settings while they are built.
void OpenForReading(CRegistry& key, HKEY root) {
  HKEY probe = nullptr;
  // Opened directly rather than through CRegistry, whose Open throws for a missing key. A missing
  // key is a normal state here and is not even logged.
  LSTATUS rc = RegOpenKeyExW(root, kSettingsKey, 0, KEY_READ, &probe);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND)
      OutputDebugStringW(
          (L"settings: cannot read the settings key: " + win32::FormatLastError(static_cast<DWORD>(rc))).c_str());
    return;
  }
  RegCloseKey(probe);
  try {
    key.Open(root, kSettingsKey, KEY_READ, false);
  } catch (const err::CException& e) {
    // Deleted between the two opens: an empty store.
    OutputDebugStringW((L"settings: " + e.GetErrorCodeString()).c_str());
  }
}

// Destructors must not throw; closing an open key does not fail, but say so if it ever does.
void CloseQuietly(CRegistry& key) noexcept {
  // Close does not check for a null handle itself, so a store that was never opened is skipped
  // here.
  if (!IsOpen(key)) return;
  try {
    key.Close();
  } catch (const err::CException& e) {
    OutputDebugStringW((L"settings: " + e.GetErrorCodeString()).c_str());
  }
}

// One store's reads and writes: the key written to, and another read when a value is missing.
class Store {
public:
  // Keeps a reference and a pointer, not copies, so both keys must outlive the object. The callers
  // below create one for a single call. A null or closed second key means that there is no
  // fallback.
  Store(CRegistry& key, CRegistry* other) : key_(key), other_(other) {}

  // The second key is asked only when the main one is closed or lacks the value; any other read
  // error throws instead of falling back. If neither has the value, value is left as it was. The
  // other read methods follow the same order.
  bool ReadDword(const wchar_t* name, DWORD& value) {
    bool found = false;
    if (IsOpen(key_)) key_.FindDword(name, value, found);
    if (!found && other_ && IsOpen(*other_)) other_->FindDword(name, value, found);
    return found;
  }
  bool ReadQword(const wchar_t* name, ULONGLONG& value) {
    bool found = false;
    if (IsOpen(key_)) key_.FindQword(name, value, found);
    if (!found && other_ && IsOpen(*other_)) other_->FindQword(name, value, found);
    return found;
  }
  bool ReadString(const wchar_t* name, std::wstring& value) {
    bool found = false;
    if (IsOpen(key_)) key_.FindString(name, value, found);
    if (!found && other_ && IsOpen(*other_)) other_->FindString(name, value, found);
    return found;
  }
  bool ReadBinary(const wchar_t* name, BYTE* buffer, int& size) {
    // A negative size counts as no room. A lookup that finds nothing leaves room alone, so the
    // second key is offered the same space as the first.
    DWORD room = size > 0 ? static_cast<DWORD>(size) : 0;
    bool found = false;
    if (IsOpen(key_)) key_.FindBinary(name, buffer, room, found);
    if (!found && other_ && IsOpen(*other_)) other_->FindBinary(name, buffer, room, found);
    if (found) size = static_cast<int>(room);
    return found;
  }

  // A store that could not open its key cannot be written.
  CRegistry& Writable() {
    // This catches a closed key only. One opened just for reading passes, and the write itself is
    // then refused and throws.
    if (!IsOpen(key_)) SETTINGS_THROW(ERROR_ACCESS_DENIED);
    return key_;
  }

  static void Report(bool* found, bool exists) {
    if (found) *found = exists;
  }

  // The pattern of the find methods: read, report, then use the default if nothing was found.
  // found tells whether the value existed before the call, so it is false even when writeBack has
  // just stored the default. It is set before that write, which may throw. The write goes to the
  // main key, never to the fallback.
  bool FindBool(const wchar_t* name, bool def, bool* found, bool writeBack) {
    DWORD value = 0;
    bool exists = ReadDword(name, value);
    Report(found, exists);
    if (!exists) {
      value = def ? 1 : 0;
      if (writeBack) Writable().SetDword(name, value);
    }
    // Any nonzero number counts as true, not just the 1 that SetBool stores.
    return value != 0;
  }
  int FindInt(const wchar_t* name, int def, bool* found, bool writeBack) {
    DWORD value = 0;
    bool exists = ReadDword(name, value);
    Report(found, exists);
    if (!exists) {
      // Negative numbers pass through the unsigned registry form unchanged: -1 is stored as
      // 0xFFFFFFFF and is cast back to -1.
      value = static_cast<DWORD>(def);
      if (writeBack) Writable().SetDword(name, value);
    }
    return static_cast<int>(value);
  }
  int64_t FindInt64(const wchar_t* name, int64_t def, bool* found, bool writeBack) {
    ULONGLONG value = 0;
    bool exists = ReadQword(name, value);
    Report(found, exists);
    if (!exists) {
      value = static_cast<ULONGLONG>(def);
      if (writeBack) Writable().SetQword(name, value);
    }
    return static_cast<int64_t>(value);
  }
  // Reals are kept as strings, and this method parses both a stored text and the default's text.
  // Text that does not start with a number gives 0.
  double FindReal(const wchar_t* name, double def, bool* found, bool writeBack) {
    std::wstring text;
    bool exists = ReadString(name, text);
    Report(found, exists);
    if (!exists) {
      // A default comes back through its text form, rounded as that keeps it.
      text = str::ToStr(def);
      if (writeBack) Writable().SetString(name, text);
    }
    return std::wcstod(text.c_str(), nullptr);
  }
  std::wstring FindString(const wchar_t* name, std::wstring def, bool* found, bool writeBack) {
    std::wstring value;
    bool exists = ReadString(name, value);
    Report(found, exists);
    if (exists) return value;
    if (writeBack) Writable().SetString(name, def);
    return def;
  }
  // On a miss the buffer keeps the caller's bytes, which serve as the default: with writeBack,
  // size bytes of it are stored. size is therefore the room for a read and the length of the
  // default for a write. It changes only when a value was found.
  BYTE* FindBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type, bool* found, bool writeBack) {
    type = kUnknownType;
    bool exists = ReadBinary(name, buffer, size);
    Report(found, exists);
    if (!exists && writeBack) Writable().SetBinary(name, buffer, size > 0 ? static_cast<DWORD>(size) : 0);
    return buffer;
  }

  // Unlike the find methods, the get methods have no default and treat a value missing from both
  // keys as an error.
  bool GetBool(const wchar_t* name) {
    DWORD value = 0;
    if (!ReadDword(name, value)) SETTINGS_THROW(ERROR_FILE_NOT_FOUND);
    return value != 0;
  }
  int GetInt(const wchar_t* name) {
    DWORD value = 0;
    if (!ReadDword(name, value)) SETTINGS_THROW(ERROR_FILE_NOT_FOUND);
    return static_cast<int>(value);
  }
  int64_t GetInt64(const wchar_t* name) {
    ULONGLONG value = 0;
    if (!ReadQword(name, value)) SETTINGS_THROW(ERROR_FILE_NOT_FOUND);
    return static_cast<int64_t>(value);
  }
  // Going through GetString means that a missing value throws before anything is parsed.
  double GetReal(const wchar_t* name) { return std::wcstod(GetString(name).c_str(), nullptr); }
  std::wstring GetString(const wchar_t* name) {
    std::wstring value;
    if (!ReadString(name, value)) SETTINGS_THROW(ERROR_FILE_NOT_FOUND);
    return value;
  }
  BYTE* GetBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type) {
    type = kUnknownType;
    if (!ReadBinary(name, buffer, size)) SETTINGS_THROW(ERROR_FILE_NOT_FOUND);
    return buffer;
  }

  void SetBool(const wchar_t* name, bool value) { Writable().SetDword(name, value ? 1 : 0); }
  void SetInt(const wchar_t* name, int value) { Writable().SetDword(name, static_cast<DWORD>(value)); }
  void SetInt64(const wchar_t* name, int64_t value) { Writable().SetQword(name, static_cast<ULONGLONG>(value)); }
  void SetReal(const wchar_t* name, double value) { Writable().SetString(name, str::ToStr(value)); }
  // A null pointer is stored as an empty string, so the value exists afterwards and reads find it.
  void SetString(const wchar_t* name, const wchar_t* value) { Writable().SetString(name, value ? value : L""); }
  void SetBinary(const wchar_t* name, const BYTE* bytes, int size) {
    // A negative size is stored as an empty value rather than being cast to a huge unsigned
    // length.
    Writable().SetBinary(name, bytes, size > 0 ? static_cast<DWORD>(size) : 0);
  }
  // Deletes from every hive that reads consult, so a deleted value reads as missing: one that
  // lives in the read-only fallback cannot be deleted (access denied, nothing changed).
  void Delete(const wchar_t* name) {
    // Taken first, so that a store without an open key is refused before the fallback is looked
    // at.
    CRegistry& key = Writable();
    DWORD size = 0;
    // Only existence matters, so no data is fetched. If a value is in both keys, the delete is
    // refused and the copy in the main key stays too. A value found in neither gets past this
    // test, and DeleteValue then throws for it.
    if (other_ && IsOpen(*other_) && RegQueryValueExW(*other_, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS)
      SETTINGS_THROW(ERROR_ACCESS_DENIED);
    key.DeleteValue(name);
  }

private:
  CRegistry& key_;
  CRegistry* other_;
};

}  // namespace

// ---- CGlobalSettings ---------------------------------------------------------------------

CGlobalSettings::CGlobalSettings(REGSAM access) : m_index(0) {
  // Writes go to the machine when it can be written. Only without that right are they
  // redirected to the current user's same key, and only then do reads fall back to the
  // machine's values: an administrator reads and deletes in the one hive it writes, so a
  // deleted machine value never comes back from a user's copy.
  bool machine = MachineWritable();
  HKEY writeRoot = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  // Any right beyond KEY_READ counts as writing. KEY_READ alone leaves 0 and takes the first
  // branch, which neither creates the key nor throws when it is missing. KEY_READ | KEY_SET_VALUE
  // leaves KEY_SET_VALUE, so the key is created if needed and a failure throws out of the
  // constructor.
  if ((access & ~static_cast<REGSAM>(KEY_READ)) == 0)
    OpenForReading(m_key, writeRoot);
  else
    m_key.Open(writeRoot, kSettingsKey, access, true);
  // When the machine can be written, m_other stays closed, and Store skips it although its address
  // is still passed.
  if (!machine) OpenForReading(m_other, HKEY_LOCAL_MACHINE);
}

CGlobalSettings::~CGlobalSettings() {
  CloseQuietly(m_key);
  CloseQuietly(m_other);
}

void CGlobalSettings::EnumStart(int) {}
void CGlobalSettings::EnumNext(std::wstring&, int, int) {}
int CGlobalSettings::GetIndex() { return m_index; }
void CGlobalSettings::SetIndex(int) {}

// This and the calls below pass both keys, so a user without machine rights sees their own value
// first and the machine's value otherwise.
bool CGlobalSettings::FindBool(const wchar_t* name, bool def, bool* found, bool writeBack) {
  return Store(m_key, &m_other).FindBool(name, def, found, writeBack);
}
int CGlobalSettings::FindInt(const wchar_t* name, int def, bool* found, bool writeBack) {
  return Store(m_key, &m_other).FindInt(name, def, found, writeBack);
}
int64_t CGlobalSettings::FindInt64(const wchar_t* name, int64_t def, bool* found, bool writeBack) {
  return Store(m_key, &m_other).FindInt64(name, def, found, writeBack);
}
double CGlobalSettings::FindReal(const wchar_t* name, double def, bool* found, bool writeBack) {
  return Store(m_key, &m_other).FindReal(name, def, found, writeBack);
}
std::wstring CGlobalSettings::FindString(const wchar_t* name, std::wstring def, bool* found, bool writeBack) {
  return Store(m_key, &m_other).FindString(name, std::move(def), found, writeBack);
}
BYTE* CGlobalSettings::FindBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type, bool* found,
                                  bool writeBack) {
  return Store(m_key, &m_other).FindBinary(name, buffer, size, type, found, writeBack);
}
bool CGlobalSettings::GetBool(const wchar_t* name) { return Store(m_key, &m_other).GetBool(name); }
int CGlobalSettings::GetInt(const wchar_t* name) { return Store(m_key, &m_other).GetInt(name); }
int64_t CGlobalSettings::GetInt64(const wchar_t* name) { return Store(m_key, &m_other).GetInt64(name); }
double CGlobalSettings::GetReal(const wchar_t* name) { return Store(m_key, &m_other).GetReal(name); }
std::wstring CGlobalSettings::GetString(const wchar_t* name) { return Store(m_key, &m_other).GetString(name); }
BYTE* CGlobalSettings::GetBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type) {
  return Store(m_key, &m_other).GetBinary(name, buffer, size, type);
}
void CGlobalSettings::SetBool(const wchar_t* name, bool value) { Store(m_key, &m_other).SetBool(name, value); }
void CGlobalSettings::SetInt(const wchar_t* name, int value) { Store(m_key, &m_other).SetInt(name, value); }
void CGlobalSettings::SetInt64(const wchar_t* name, const int64_t& value) {
  Store(m_key, &m_other).SetInt64(name, value);
}
void CGlobalSettings::SetReal(const wchar_t* name, const double& value) { Store(m_key, &m_other).SetReal(name, value); }
void CGlobalSettings::SetString(const wchar_t* name, const wchar_t* value) {
  Store(m_key, &m_other).SetString(name, value);
}
// The content type is accepted but not stored, so a later read reports the fixed unknown type.
void CGlobalSettings::SetBinary(const wchar_t* name, const BYTE* bytes, int size, const wchar_t*) {
  Store(m_key, &m_other).SetBinary(name, bytes, size);
}
void CGlobalSettings::Delete(const wchar_t* name) { Store(m_key, &m_other).Delete(name); }
void CGlobalSettings::Flush() {}
void CGlobalSettings::OnSettingChange(const wchar_t*) {}

// ---- CUserSettings -----------------------------------------------------------------------

CUserSettings::CUserSettings() : m_global(KEY_READ), m_default(false), m_index(0) {
  // Opened with full access and created when missing, so a failure throws out of the constructor.
  // m_global, built before this with KEY_READ, creates nothing.
  m_key.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS, true);
}

CUserSettings::~CUserSettings() {
  // Its own key first; the machine-wide member closes as it is destroyed.
  CloseQuietly(m_key);
}

void CUserSettings::EnumStart(int) {}
void CUserSettings::EnumNext(std::wstring&, int, int) {}
int CUserSettings::GetIndex() { return m_index; }
void CUserSettings::SetIndex(int) {}

// With no second key, the user's calls look at the current user's key alone: a value missing there
// gives the default, even if the machine-wide store has one.
bool CUserSettings::FindBool(const wchar_t* name, bool def, bool* found, bool writeBack) {
  return Store(m_key, nullptr).FindBool(name, def, found, writeBack);
}
int CUserSettings::FindInt(const wchar_t* name, int def, bool* found, bool writeBack) {
  return Store(m_key, nullptr).FindInt(name, def, found, writeBack);
}
int64_t CUserSettings::FindInt64(const wchar_t* name, int64_t def, bool* found, bool writeBack) {
  return Store(m_key, nullptr).FindInt64(name, def, found, writeBack);
}
double CUserSettings::FindReal(const wchar_t* name, double def, bool* found, bool writeBack) {
  return Store(m_key, nullptr).FindReal(name, def, found, writeBack);
}
std::wstring CUserSettings::FindString(const wchar_t* name, std::wstring def, bool* found, bool writeBack) {
  return Store(m_key, nullptr).FindString(name, std::move(def), found, writeBack);
}
BYTE* CUserSettings::FindBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type, bool* found,
                                bool writeBack) {
  return Store(m_key, nullptr).FindBinary(name, buffer, size, type, found, writeBack);
}
bool CUserSettings::GetBool(const wchar_t* name) { return Store(m_key, nullptr).GetBool(name); }
int CUserSettings::GetInt(const wchar_t* name) { return Store(m_key, nullptr).GetInt(name); }
int64_t CUserSettings::GetInt64(const wchar_t* name) { return Store(m_key, nullptr).GetInt64(name); }
double CUserSettings::GetReal(const wchar_t* name) { return Store(m_key, nullptr).GetReal(name); }
std::wstring CUserSettings::GetString(const wchar_t* name) { return Store(m_key, nullptr).GetString(name); }
BYTE* CUserSettings::GetBinary(const wchar_t* name, BYTE* buffer, int& size, std::wstring& type) {
  return Store(m_key, nullptr).GetBinary(name, buffer, size, type);
}
void CUserSettings::SetBool(const wchar_t* name, bool value) { Store(m_key, nullptr).SetBool(name, value); }
void CUserSettings::SetInt(const wchar_t* name, int value) { Store(m_key, nullptr).SetInt(name, value); }
void CUserSettings::SetInt64(const wchar_t* name, const int64_t& value) { Store(m_key, nullptr).SetInt64(name, value); }
void CUserSettings::SetReal(const wchar_t* name, const double& value) { Store(m_key, nullptr).SetReal(name, value); }
void CUserSettings::SetString(const wchar_t* name, const wchar_t* value) {
  Store(m_key, nullptr).SetString(name, value);
}
void CUserSettings::SetBinary(const wchar_t* name, const BYTE* bytes, int size, const wchar_t*) {
  Store(m_key, nullptr).SetBinary(name, bytes, size);
}
// With no fallback to check, this deletes the user's value directly and throws when it does not
// exist.
void CUserSettings::Delete(const wchar_t* name) { Store(m_key, nullptr).Delete(name); }
void CUserSettings::Flush() {}
void CUserSettings::OnSettingChange(const wchar_t*) {}

void CUserSettings::SetUser(const wchar_t*) {}
// Copies the name into the argument, but the reference returned is to the member, so it is valid
// only while this object lives.
std::wstring& CUserSettings::GetUser(std::wstring& user) {
  user = m_user;
  return m_user;
}
void CUserSettings::SetDefault(bool) {}
void CUserSettings::OnSetUser(const wchar_t*) {}

}  // namespace lumetra::settings

namespace lumetra::stl {

// A null pointer becomes an empty string, so the result has one element per argument whatever is
// passed.
std::vector<std::wstring> make_vec(const wchar_t* a) { return std::vector<std::wstring>{a ? a : L""}; }

std::vector<std::wstring> make_vec(const wchar_t* a, const wchar_t* b) {
  return std::vector<std::wstring>{a ? a : L"", b ? b : L""};
}

// Returns a reference to the stored value or to def itself, without copying. A temporary passed as
// def is gone after the full expression, so copy the result if it is needed longer. A key with an
// empty value counts as found.
const std::wstring& safe_find(const WStringMap& map, const std::wstring& key, const std::wstring& def) {
  auto it = map.find(key);
  return it != map.end() ? it->second : def;
}

// Differs from safe_find in treating an empty stored value like a missing key. The same rule on
// the lifetime of def applies.
const std::wstring& nonempty_find(const WStringMap& map, const std::wstring& key, const std::wstring& def) {
  auto it = map.find(key);
  return it != map.end() && !it->second.empty() ? it->second : def;
}

// emplace does not overwrite: in a map with unique keys, a key already present keeps its old value
// and the new one is dropped.
void safe_set(WStringMap& map, const std::wstring& key, const std::wstring& value) { map.emplace(key, value); }

}  // namespace lumetra::stl
