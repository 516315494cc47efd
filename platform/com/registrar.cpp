// The registrar of in-process servers: the keys a COM library's DllRegisterServer writes for
// one class and its DllUnregisterServer removes, and the per-user registration's view of the
// registry.
#include <win/module.h>
#include <win/ocidl.h>
#include <win/registry.h>

#include <string>

namespace {

// Writes and removes the CLSID branch of one class under HKEY_CLASSES_ROOT, with the server's path
// taken from the module that the given address stands for. Registration stops at the first key
// that fails and leaves earlier ones written. The per-user switch redirects the predefined roots
// for the process, so it has to be called before the registration it should affect.
std::wstring ClassKey(REFCLSID clsid) {
  wchar_t id[40] = {};
  StringFromGUID2(clsid, id, 40);
  return L"CLSID\\" + std::wstring(id);
}

LSTATUS SetText(HKEY key, LPCWSTR name, const std::wstring& text) {
  // The size is in bytes and includes the terminator: "Both" is stored as 5 * sizeof(wchar_t)
  // bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The key, created when missing, with one value set; a Win32 error code.
LSTATUS WriteKey(const std::wstring& path, LPCWSTR name, const std::wstring& text) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = SetText(key, name, text);
  RegCloseKey(key);
  return status;
}

}  // namespace

HRESULT LumetraRegisterInprocServer(REFCLSID clsid, LPCWSTR name, LPCWSTR threadingModel, const void* address) {
  if (!address) return E_POINTER;
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(const_cast<void*>(address)), path, 4096);
  // A length equal to the buffer size means the path was cut off, and a cut path must not be
  // registered.
  if (length == 0 || length >= 4096)
    return HRESULT_FROM_WIN32(length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
  std::wstring key = ClassKey(clsid);
  LSTATUS status = WriteKey(key, nullptr, name ? name : L"");
  if (status == ERROR_SUCCESS) status = WriteKey(key + L"\\InprocServer32", nullptr, path);
  if (status == ERROR_SUCCESS && threadingModel)
    status = WriteKey(key + L"\\InprocServer32", L"ThreadingModel", threadingModel);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT LumetraUnregisterInprocServer(REFCLSID clsid) {
  LSTATUS status = SHDeleteKeyW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  // A class that is not registered counts as removed, so unregistering twice succeeds.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT LumetraSetPerUserRegistration(bool perUser) {
  if (!perUser) {
    // A null key ends the redirection and gives the predefined root its usual meaning back.
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    return S_OK;
  }
  HKEY classes = nullptr, user = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   &classes, nullptr);
  if (status == ERROR_SUCCESS) status = RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_ALL_ACCESS, &user);
  if (status == ERROR_SUCCESS) status = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
  // The whole user hive stands in for the machine's: a write to HKEY_LOCAL_MACHINE\Software\X
  // lands in HKEY_CURRENT_USER\Software\X.
  if (status == ERROR_SUCCESS) status = RegOverridePredefKey(HKEY_LOCAL_MACHINE, user);
  if (classes) RegCloseKey(classes);
  if (user) RegCloseKey(user);
  if (status != ERROR_SUCCESS) {
    // The machine root is mapped last, so on failure the classes root is the only one this call
    // can have redirected.
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }
  return S_OK;
}
