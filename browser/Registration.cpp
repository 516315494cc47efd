// The library as an in-process server: its class objects, its registration (the two classes,
// their program ids, the type library and its interfaces under HKEY_CLASSES_ROOT, for the
// machine or for the current user alone) and its unloading.
#include "browser/BrowserObj.h"

#include "shared/lumetra.string.h"

#include <win/module.h>
#include <win/registry.h>

#include <string>

namespace {

// Serves the library's two COM classes and writes or deletes the registry rows that let COM find
// them. The class table drives both directions: registering walks it, writes each class's rows and
// then the type library's, and unregistering walks it again to delete them. Writes stop at the
// first failure and turn into a self-registration error code, while deletions ignore their
// results. The install entry point wraps the same two calls, switching the registry target around
// them for a single user.
const wchar_t kBrowserProgId[] = L"Browser.BrowserObj.1";
const wchar_t kBrowserIndependentId[] = L"Browser.BrowserObj";
const wchar_t kGuiProgId[] = L"Browser.BrowserGuiObj.1";
const wchar_t kGuiIndependentId[] = L"Browser.BrowserGuiObj";

// Never called: its address, which lies inside this library, stands for the module when the path
// is looked up and when a class's server is registered.
void ModuleMarker() {}

std::wstring GuidText(REFGUID guid) {
  // A GUID's text is 38 characters with braces and hyphens, so 39 with the terminator fit in 40.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring LibraryPath() {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&ModuleMarker), path, 4096);
  // A length of 0 is a failure and one of 4096 means the path filled the buffer and may be cut
  // short; both give an empty path, which makes DllRegisterServer return E_FAIL before it writes
  // anything.
  return length > 0 && length < 4096 ? std::wstring(path, length) : std::wstring();
}

// Writes a text value (null name: the key's default), making the key.
bool Write(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The size is in bytes and counts the terminator: "1.0" is stored as 4 characters, not 3.
  LSTATUS status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

// SHDeleteKeyW takes the subkeys too, so naming the top key is enough. The result is dropped, so a
// key that is already gone does not stop the rest.
void Remove(const std::wstring& key) { SHDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str()); }

struct ClassRows {
  const CLSID* clsid;
  const wchar_t* name;
  const wchar_t* progId;
  const wchar_t* independentId;
  bool control;  // the ActiveX control's extra rows
};
const ClassRows kClasses[] = {
    {&CLSID_BrowserObj, L"Browser", kBrowserProgId, kBrowserIndependentId, true},
    {&CLSID_BrowserGuiObj, L"BrowserGuiObj Class", kGuiProgId, kGuiIndependentId, false},
};

bool RegisterClassRows(const ClassRows& c, const std::wstring& path) {
  const std::wstring clsid = GuidText(*c.clsid);
  const std::wstring key = L"CLSID\\" + clsid;
  const std::wstring library = GuidText(LIBID_BROWSERLib);
  // "Apartment" matches the classes' single-thread model, whose reference counts are not
  // interlocked: COM must keep calls on the thread that created the object.
  if (FAILED(LumetraRegisterInprocServer(*c.clsid, c.name, L"Apartment", reinterpret_cast<const void*>(&ModuleMarker))))
    return false;
  // The rows link both ways: program id to CLSID, and CLSID back to both ids. CurVer leads from
  // the unversioned id to the versioned one.
  bool ok = Write(std::wstring(c.progId), nullptr, c.name) &&
            Write(std::wstring(c.progId) + L"\\CLSID", nullptr, clsid) &&
            Write(std::wstring(c.independentId), nullptr, c.name) &&
            Write(std::wstring(c.independentId) + L"\\CLSID", nullptr, clsid) &&
            Write(std::wstring(c.independentId) + L"\\CurVer", nullptr, c.progId) &&
            Write(key + L"\\ProgID", nullptr, c.progId) &&
            Write(key + L"\\VersionIndependentProgID", nullptr, c.independentId) &&
            Write(key + L"\\Programmable", nullptr, L"") && Write(key + L"\\TypeLib", nullptr, library);
  if (ok && c.control)
    ok = Write(key + L"\\Control", nullptr, L"") && Write(key + L"\\Insertable", nullptr, L"") &&
         Write(key + L"\\ToolboxBitmap32", nullptr, path + L", 102") && Write(key + L"\\MiscStatus", nullptr, L"0") &&
         Write(key + L"\\MiscStatus\\1", nullptr, L"131473") && Write(key + L"\\Version", nullptr, L"1.0");
  return ok;
}

bool RegisterTypeLibrary(const std::wstring& path) {
  const std::wstring library = GuidText(LIBID_BROWSERLib);
  // The version in this key must agree with the Version value written under each interface below,
  // or the interfaces would point to a library version that is not registered.
  const std::wstring key = L"TypeLib\\" + library + L"\\1.0";
  bool ok = Write(key, nullptr, L"BROWSERLib") && Write(key + L"\\0\\linux64", nullptr, path) &&
            Write(key + L"\\FLAGS", nullptr, L"0");
  const std::pair<const IID*, const wchar_t*> interfaces[] = {{&IID_IBrowserObj, L"IBrowserObj"},
                                                              {&IID_IBrowserGuiObj, L"IBrowserGuiObj"}};
  for (const auto& i : interfaces) {
    const std::wstring iid = L"Interface\\" + GuidText(*i.first);
    // After a failed write, ok stays false and the remaining interfaces are passed over without
    // touching the registry.
    ok = ok && Write(iid, nullptr, i.second) && Write(iid + L"\\TypeLib", nullptr, library) &&
         Write(iid + L"\\TypeLib", L"Version", L"1.0");
  }
  return ok;
}

ATL::CComStaticClassFactory<lumetra::CBrowserObj> g_browserFactory;
ATL::CComStaticClassFactory<lumetra::CBrowserGuiObj> g_guiFactory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The factory answers for the requested interface itself; if it lacks it, its error goes back to
  // the caller.
  if (clsid == CLSID_BrowserObj) return g_browserFactory.QueryInterface(iid, object);
  if (clsid == CLSID_BrowserGuiObj) return g_guiFactory.QueryInterface(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE keeps the library loaded while the module's lock count is above zero.
STDAPI DllCanUnloadNow() { return ATL::_pAtlModule->GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  const std::wstring path = LibraryPath();
  if (path.empty()) return E_FAIL;
  for (const ClassRows& c : kClasses)
    if (!RegisterClassRows(c, path)) return SELFREG_E_CLASS;
  return RegisterTypeLibrary(path) ? S_OK : SELFREG_E_TYPELIB;
}

// Returns S_OK whatever was found, so it can also clear a registration that stopped halfway or run
// twice.
STDAPI DllUnregisterServer() {
  for (const ClassRows& c : kClasses) {
    LumetraUnregisterInprocServer(*c.clsid);
    Remove(c.progId);
    Remove(c.independentId);
  }
  Remove(L"TypeLib\\" + GuidText(LIBID_BROWSERLib));
  Remove(L"Interface\\" + GuidText(IID_IBrowserObj));
  Remove(L"Interface\\" + GuidText(IID_IBrowserGuiObj));
  return S_OK;
}

// For "user" (regsvr32 -n -i:user) the registration or its undoing is the current user's alone,
// in the user's classes, for a user who may not write the machine's; any other command line is
// the machine's registration.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  // The null test must come first, since the text is converted to a string for comparing. "USER"
  // also selects the user's registration.
  if (!commandLine || lumetra::str::ToLower(commandLine) != L"user")
    return install ? DllRegisterServer() : DllUnregisterServer();
  HRESULT hr = LumetraSetPerUserRegistration(true);
  if (FAILED(hr)) return hr;
  hr = install ? DllRegisterServer() : DllUnregisterServer();
  // Switched back on success and failure alike, so that later registry work is not left in
  // per-user mode; hr keeps the result of the registration itself.
  LumetraSetPerUserRegistration(false);
  return hr;
}
