// CoCreateInstance and OleRun. A class id is looked up in the class tables the layer's
// facilities hand in (core/com_object.h), after the class objects this process registered; the
// COM facility knows none of their classes itself.
// In-process servers registered under HKCR\CLSID\{id}\InprocServer32 (loaded with dlopen, asked
// through DllGetClassObject) are the next place to look, after these tables.
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/ocidl.h>
#include <win/unknwn.h>

#include "platform/core/com_object.h"

#include <mutex>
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

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (LumetraComInitCount() == 0) return CO_E_NOTINITIALIZED;  // as on Windows: COM first
  if (outer) return CLASS_E_NOAGGREGATION;
  if (IsDisabled(clsid)) return REGDB_E_CLASSNOTREG;
  if (IClassFactory* factory = FindRegistered(clsid)) {
    HRESULT hr = factory->CreateInstance(nullptr, riid, object);
    factory->Release();
    return hr;
  }
  if (const lumetra::com::ComClass* c = lumetra::com::FindComClass(clsid)) return c->create(riid, object);
  return REGDB_E_CLASSNOTREG;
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
