// The default-programs object over this system's registry: an application's file associations
// are its capabilities' "FileAssociations"; it is the default where HKEY_CLASSES_ROOT says so.

#include "platform/core/com_object.h"
#include "win/registry.h"
#include "win/shobjidl.h"

#include <string>
#include <utility>
#include <vector>

namespace {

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

class CAssociationRegistration : public lumetra::com::CUnknownImpl<IApplicationAssociationRegistration> {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IApplicationAssociationRegistration, IUnknown>(riid, object);
  }
  HRESULT QueryCurrentDefault(LPCWSTR, ASSOCIATIONTYPE, ASSOCIATIONLEVEL, LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAppIsDefault(LPCWSTR, ASSOCIATIONTYPE, ASSOCIATIONLEVEL, LPCWSTR, BOOL*) override { return E_NOTIMPL; }
  HRESULT QueryAppIsDefaultAll(ASSOCIATIONLEVEL level, LPCWSTR appName, BOOL* isDefault) override {
    if (!isDefault) return E_POINTER;
    *isDefault = FALSE;
    Associations associations;
    if (!FileAssociations(appName, associations)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    HKEY root = level == AL_MACHINE ? HKEY_LOCAL_MACHINE : level == AL_USER ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
    std::wstring prefix = root == HKEY_CLASSES_ROOT ? L"" : L"Software\\Classes\\";
    for (const auto& association : associations) {
      std::wstring current;
      if (!ReadString(root, prefix + association.first, nullptr, current)) return S_OK;
      if (current != association.second) return S_OK;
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
    }
    return S_OK;
  }
  HRESULT ClearUserAssociations() override { return E_NOTIMPL; }
};

}  // namespace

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
