// Creation by class id (CoCreateInstance, CoGetClassObject) and OleRun. A class id is looked
// up in the class objects this process registered, then in the class tables the layer's
// facilities hand in (core/com_object.h; the COM facility knows none of their classes itself),
// then in the registry: the library named by HKCR\CLSID\{id}\InprocServer32 is loaded with
// dlopen and asked through its DllGetClassObject; CoFreeUnusedLibraries lets go of the ones
// whose DllCanUnloadNow agrees.
#include <dlfcn.h>

#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/ocidl.h>
#include <win/registry.h>
#include <win/thread.h>
#include <win/unknwn.h>

#include "platform/core/com_object.h"
#include "platform/core/text.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

std::mutex g_disabledLock;
std::vector<CLSID> g_disabled;  // guarded by g_disabledLock

bool IsDisabled(REFCLSID clsid) {
  std::lock_guard<std::mutex> hold(g_disabledLock);
  for (const CLSID& c : g_disabled)
    if (c == clsid) return true;
  return false;
}

// Class objects registered by this process (CoRegisterClassObject), each with its cookie.
struct RegisteredClass {
  DWORD cookie;
  CLSID clsid;
  IClassFactory* factory;  // one reference held
};
std::mutex g_registeredLock;
std::vector<RegisteredClass> g_registered;  // guarded by g_registeredLock
DWORD g_lastCookie = 0;                     // guarded by g_registeredLock

// The registered factory of the class with a reference added, or null.
IClassFactory* FindRegistered(REFCLSID clsid) {
  std::lock_guard<std::mutex> hold(g_registeredLock);
  for (const RegisteredClass& r : g_registered)
    if (r.clsid == clsid) {
      r.factory->AddRef();
      return r.factory;
    }
  return nullptr;
}

// ---- in-process servers ----------------------------------------------------------------------

typedef HRESULT (*GetClassObjectEntry)(REFCLSID clsid, REFIID iid, void** object);
typedef HRESULT (*CanUnloadNowEntry)();

struct LoadedServer {
  std::string path;
  void* handle;
  GetClassObjectEntry getClassObject;
  CanUnloadNowEntry canUnloadNow;  // null: the library stays loaded
  // When the library was first found unused since it was last asked for a class object: a
  // thread that just released its last object may still be running the library's code.
  std::optional<std::chrono::steady_clock::time_point> idleSince;
};
// Held while a library is asked for a class object, so that CoFreeUnusedLibraries cannot unload
// it before the object it hands out holds the library's lock; recursive, as a library may
// create objects of other classes while it answers.
std::recursive_mutex g_serversLock;
std::vector<LoadedServer> g_servers;  // guarded by g_serversLock

std::wstring ClassKey(REFCLSID clsid) {
  wchar_t id[40] = {};
  StringFromGUID2(clsid, id, 40);
  return L"CLSID\\" + std::wstring(id);
}

// The library the class's InprocServer32 key names. Only an absolute path is loaded: a bare
// name or a relative one would be looked for in folders that depend on who starts the program.
HRESULT ServerPath(REFCLSID clsid, std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (ClassKey(clsid) + L"\\InprocServer32").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  std::wstring text;
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::vector<wchar_t> buffer(size / 2 + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (status == ERROR_SUCCESS) text = buffer.data();
  }
  RegCloseKey(key);
  if (text.empty()) return REGDB_E_CLASSNOTREG;
  if (text[0] != L'/') return CO_E_DLLNOTFOUND;
  path = lumetra::platform::ToUtf8(text);
  return S_OK;
}

// The loaded server of that path, loading it first; null with the reason in hr.
LoadedServer* LoadServer(const std::string& path, HRESULT& hr) {
  for (LoadedServer& server : g_servers)
    if (server.path == path) return &server;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    hr = CO_E_DLLNOTFOUND;
    return nullptr;
  }
  auto getClassObject = reinterpret_cast<GetClassObjectEntry>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    dlclose(handle);
    hr = CO_E_ERRORINDLL;
    return nullptr;
  }
  auto canUnloadNow = reinterpret_cast<CanUnloadNowEntry>(dlsym(handle, "DllCanUnloadNow"));
  g_servers.push_back(LoadedServer{path, handle, getClassObject, canUnloadNow, std::nullopt});
  return &g_servers.back();
}

HRESULT ServerClassObject(REFCLSID clsid, REFIID iid, void** object) {
  std::string path;
  HRESULT hr = ServerPath(clsid, path);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::recursive_mutex> hold(g_serversLock);
  LoadedServer* server = LoadServer(path, hr);
  if (!server) return hr;
  server->idleSince.reset();
  return server->getClassObject(clsid, iid, object);
}

// A class object over a class of the facilities' tables, for CoGetClassObject.
class TableFactory : public lumetra::com::CUnknownImpl<IClassFactory> {
public:
  explicit TableFactory(const lumetra::com::ComClass* c) : m_class(c) {}
  HRESULT QueryInterface(REFIID riid, void** out) override { return QueryAs<IUnknown, IClassFactory>(riid, out); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_class->create(iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }  // the layer is never unloaded

private:
  const lumetra::com::ComClass* const m_class;
};

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  IClassFactory* classFactory = nullptr;
  HRESULT hr = factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&classFactory));
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> hold(g_registeredLock);
  *cookie = ++g_lastCookie;
  // the newest registration of a class wins, as a later CoRegisterClassObject would
  g_registered.insert(g_registered.begin(), RegisteredClass{*cookie, clsid, classFactory});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IClassFactory* factory = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_registeredLock);
    for (auto it = g_registered.begin(); it != g_registered.end(); ++it)
      if (it->cookie == cookie) {
        factory = it->factory;
        g_registered.erase(it);
        break;
      }
  }
  if (!factory) return E_INVALIDARG;
  factory->Release();  // outside the lock: the factory may run code of its own
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (LumetraComInitCount() == 0) return CO_E_NOTINITIALIZED;
  if (IsDisabled(clsid)) return REGDB_E_CLASSNOTREG;
  if (IClassFactory* factory = FindRegistered(clsid)) {
    HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
  }
  if (const lumetra::com::ComClass* c = lumetra::com::FindComClass(clsid)) {
    auto* factory = new TableFactory(c);
    HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
  }
  return ServerClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (LumetraComInitCount() == 0) return CO_E_NOTINITIALIZED;  // as on Windows: COM first
  if (IsDisabled(clsid)) return REGDB_E_CLASSNOTREG;
  IClassFactory* factory = FindRegistered(clsid);
  if (!factory) {
    // the layer's own classes make no aggregates; a library's may
    if (const lumetra::com::ComClass* c = lumetra::com::FindComClass(clsid))
      return outer ? CLASS_E_NOAGGREGATION : c->create(riid, object);
    HRESULT hr = ServerClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = factory->CreateInstance(outer, riid, object);
  factory->Release();  // the object, if made, holds its library's lock from now on
  return hr;
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }

void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD) {
  // as on Windows, the default delay is ten minutes
  const auto delay = std::chrono::milliseconds(unloadDelay == INFINITE ? 600000 : unloadDelay);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::recursive_mutex> hold(g_serversLock);
  for (auto it = g_servers.begin(); it != g_servers.end();) {
    if (!it->canUnloadNow || it->canUnloadNow() != S_OK) {
      it->idleSince.reset();
      ++it;
      continue;
    }
    if (!it->idleSince) it->idleSince = now;
    if (now - *it->idleSince >= delay) {
      dlclose(it->handle);
      it = g_servers.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

void LumetraComDisableClass(REFCLSID clsid, BOOL disabled) {
  std::lock_guard<std::mutex> hold(g_disabledLock);
  for (auto it = g_disabled.begin(); it != g_disabled.end();) {
    if (*it == clsid)
      it = g_disabled.erase(it);
    else
      ++it;
  }
  if (disabled) g_disabled.push_back(clsid);
}
