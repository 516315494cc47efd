// The default-programs object over this system's registry and the desktop's associations: an
// application's file associations are its capabilities' "FileAssociations"; it is the default
// where HKEY_CLASSES_ROOT says so and, for each type of the extension the desktop has an entry
// of the application's program for, where the desktop's default is that entry. Making it the
// default makes the entry the user's desktop default too, keeping the earlier one to give back.

#include "platform/core/com_object.h"
#include "platform/core/text.h"
#include "platform/shell/desktop_defaults.h"
#include "win/registry.h"
#include "win/shobjidl.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace desktop = lumetra::platform::desktop;

using Associations = std::vector<std::pair<std::wstring, std::wstring>>;  // extension, ProgID

bool ReadString(HKEY root, const std::wstring& subkey, const wchar_t* name, std::wstring& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool ok = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  if (ok) {
    std::vector<wchar_t> text(size / 2 + 1, L'\0');
    DWORD room = static_cast<DWORD>((size / 2) * sizeof(wchar_t));
    ok = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text.data()), &room) == ERROR_SUCCESS;
    if (ok) out = text.data();
  }
  RegCloseKey(key);
  return ok;
}

// The application's file associations, from the side that registered it (the user's first).
bool FileAssociations(LPCWSTR appName, Associations& out) {
  if (!appName) return false;
  std::wstring capabilities;
  HKEY root = HKEY_CURRENT_USER;
  if (!ReadString(root, L"Software\\RegisteredApplications", appName, capabilities)) {
    root = HKEY_LOCAL_MACHINE;
    if (!ReadString(root, L"Software\\RegisteredApplications", appName, capabilities)) return false;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, (capabilities + L"\\FileAssociations").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD cch = 256;
    if (RegEnumValueW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::wstring progId;
    if (ReadString(root, capabilities + L"\\FileAssociations", name, progId)) out.emplace_back(name, progId);
  }
  RegCloseKey(key);
  return !out.empty();
}

bool SameText(const std::wstring& a, const std::wstring& b) { return lumetra::platform::AsciiEqualNoCase(a, b); }

// Whether the registry gives the extension the program identifier at the level.
bool RegistryDefault(ASSOCIATIONLEVEL level, const std::wstring& extension, const std::wstring& progId) {
  HKEY root = level == AL_MACHINE ? HKEY_LOCAL_MACHINE : level == AL_USER ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
  std::wstring prefix = root == HKEY_CLASSES_ROOT ? L"" : L"Software\\Classes\\";
  std::wstring current;
  return ReadString(root, prefix + extension, nullptr, current) && current == progId;
}

// The program the program identifier's open command starts; empty when it names none.
std::string ProgramOf(const std::wstring& progId) {
  std::wstring command;
  if (!ReadString(HKEY_CLASSES_ROOT, progId + L"\\shell\\open\\command", nullptr, command)) return "";
  return desktop::CommandProgram(command);
}

// False when, for a type of the extension, the desktop has an entry of the program and its
// default is another; true otherwise (the desktop knows nothing of the program for the type).
bool DesktopDefault(const std::wstring& extension, const std::wstring& progId) {
  const std::string program = ProgramOf(progId);
  if (program.empty()) return true;
  for (const std::string& type : desktop::TypesOf(extension)) {
    std::vector<std::string> entries = desktop::EntriesOf(program, type);
    if (entries.empty()) continue;
    if (std::find(entries.begin(), entries.end(), desktop::DefaultEntry(type)) == entries.end()) return false;
  }
  return true;
}

// The earlier desktop defaults, one key per type, in the user's hive.
const wchar_t kKept[] = L"Software\\LumetraPlatform\\DesktopDefaults";
std::mutex g_kept;  // one change of the user's mimeapps.list and of the kept defaults at a time

void WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Makes the program's entry the user's desktop default for each type of the extension the
// desktop has one for; the line it replaces is kept (once: a line already the entry's keeps what
// was kept before).
void MakeDesktopDefault(const std::wstring& extension, const std::wstring& progId) {
  const std::string program = ProgramOf(progId);
  if (program.empty()) return;
  std::lock_guard<std::mutex> hold(g_kept);
  for (const std::string& type : desktop::TypesOf(extension)) {
    std::vector<std::string> entries = desktop::EntriesOf(program, type);
    if (entries.empty()) continue;
    std::string earlier;
    bool had = desktop::UserDefault(type, earlier);
    if (had && earlier.substr(0, earlier.find(';')) == entries[0]) continue;
    HKEY key = nullptr;
    std::wstring subkey = std::wstring(kKept) + L"\\" + lumetra::platform::Wide(type);
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      continue;
    WriteString(key, L"Extension", extension);
    WriteString(key, L"ProgId", progId);
    WriteString(key, L"Entry", lumetra::platform::Wide(entries[0]));
    WriteString(key, L"Earlier", lumetra::platform::Wide(earlier));
    DWORD hadEarlier = had ? 1 : 0;
    RegSetValueExW(key, L"HadEarlier", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&hadEarlier), sizeof hadEarlier);
    RegCloseKey(key);
    desktop::SetUserDefault(type, entries[0]);
  }
}

class CAssociationRegistration : public lumetra::com::CUnknownImpl<IApplicationAssociationRegistration> {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IApplicationAssociationRegistration, IUnknown>(riid, object);
  }
  HRESULT QueryCurrentDefault(LPCWSTR, ASSOCIATIONTYPE, ASSOCIATIONLEVEL, LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAppIsDefault(LPCWSTR query, ASSOCIATIONTYPE type, ASSOCIATIONLEVEL level, LPCWSTR appName,
                            BOOL* isDefault) override {
    if (!isDefault) return E_POINTER;
    *isDefault = FALSE;
    if (type != AT_FILEEXTENSION) return E_NOTIMPL;
    if (!query) return E_INVALIDARG;
    Associations associations;
    if (!FileAssociations(appName, associations)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (const auto& [extension, progId] : associations) {
      if (!SameText(extension, query)) continue;
      *isDefault =
          RegistryDefault(level, extension, progId) && (level != AL_EFFECTIVE || DesktopDefault(extension, progId));
      break;
    }
    return S_OK;
  }
  HRESULT QueryAppIsDefaultAll(ASSOCIATIONLEVEL level, LPCWSTR appName, BOOL* isDefault) override {
    if (!isDefault) return E_POINTER;
    *isDefault = FALSE;
    Associations associations;
    if (!FileAssociations(appName, associations)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (const auto& [extension, progId] : associations) {
      if (!RegistryDefault(level, extension, progId)) return S_OK;
      if (level == AL_EFFECTIVE && !DesktopDefault(extension, progId)) return S_OK;
    }
    *isDefault = TRUE;
    return S_OK;
  }
  HRESULT SetAppAsDefault(LPCWSTR, LPCWSTR, ASSOCIATIONTYPE) override { return E_NOTIMPL; }
  HRESULT SetAppAsDefaultAll(LPCWSTR appName) override {
    Associations associations;
    if (!FileAssociations(appName, associations)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    for (const auto& association : associations) {
      HKEY key = nullptr;
      std::wstring subkey = L"Software\\Classes\\" + association.first;
      LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
      if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
      const std::wstring& progId = association.second;
      rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId.c_str()),
                          static_cast<DWORD>((progId.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
      if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
      MakeDesktopDefault(association.first, progId);
    }
    return S_OK;
  }
  HRESULT ClearUserAssociations() override { return E_NOTIMPL; }
};

}  // namespace

void lumetra::platform::desktop::GiveBackReleasedDefaults() {
  std::lock_guard<std::mutex> hold(g_kept);
  HKEY kept = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKept, 0, KEY_READ, &kept) != ERROR_SUCCESS) return;
  std::vector<std::wstring> types;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(kept, index, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    types.emplace_back(name, cch);
  }
  RegCloseKey(kept);
  for (const std::wstring& type : types) {
    const std::wstring subkey = std::wstring(kKept) + L"\\" + type;
    std::wstring extension, progId, entry, earlier, current;
    if (!ReadString(HKEY_CURRENT_USER, subkey, L"Extension", extension) ||
        !ReadString(HKEY_CURRENT_USER, subkey, L"ProgId", progId) ||
        !ReadString(HKEY_CURRENT_USER, subkey, L"Entry", entry))
      continue;
    if (ReadString(HKEY_CLASSES_ROOT, extension, nullptr, current) && SameText(current, progId)) continue;
    ReadString(HKEY_CURRENT_USER, subkey, L"Earlier", earlier);
    DWORD had = 0, size = sizeof had;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      if (RegQueryValueExW(key, L"HadEarlier", nullptr, nullptr, reinterpret_cast<BYTE*>(&had), &size) != ERROR_SUCCESS)
        had = 0;
      RegCloseKey(key);
    }
    const std::string name = lumetra::platform::Utf8(type);
    std::string line;
    // a line another program has set since is the user's choice and stays
    if (desktop::UserDefault(name, line) && line.substr(0, line.find(';')) == lumetra::platform::Utf8(entry)) {
      if (had)
        desktop::SetUserDefault(name, lumetra::platform::Utf8(earlier));
      else
        desktop::RemoveUserDefault(name);
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, subkey.c_str());
  }
  // nothing kept, no key of it left in the user's settings
  for (const wchar_t* key : {kKept, L"Software\\LumetraPlatform"}) {
    HKEY open = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &open) != ERROR_SUCCESS) break;
    DWORD subkeys = 0, values = 0;
    LSTATUS rc = RegQueryInfoKeyW(open, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
    RegCloseKey(open);
    if (rc != ERROR_SUCCESS || subkeys || values || RegDeleteKeyW(HKEY_CURRENT_USER, key) != ERROR_SUCCESS) break;
  }
}

namespace {

HRESULT CreateApplicationAssociationRegistration(REFIID riid, void** object) {
  auto* registration = new CAssociationRegistration();
  HRESULT hr = registration->QueryInterface(riid, object);
  registration->Release();
  return hr;
}

// The shell facility's class, handed to the COM facility.
const lumetra::com::ComClass kShellClasses[] = {
    {CLSID_ApplicationAssociationRegistration, CreateApplicationAssociationRegistration},
};
const lumetra::com::ComClassTable kShellClassTable(kShellClasses);

}  // namespace
