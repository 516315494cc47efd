// CoCreateInstance and OleRun. A class id is looked up in the class tables the layer's
// facilities hand in (core/com_object.h); the COM facility knows none of their classes itself.
// In-process servers registered under HKCR\CLSID\{id}\InprocServer32 (loaded with dlopen, asked
// through DllGetClassObject) are the next place to look, after these tables.
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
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

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (LumetraComInitCount() == 0) return CO_E_NOTINITIALIZED;  // as on Windows: COM first
  if (outer) return CLASS_E_NOAGGREGATION;
  if (IsDisabled(clsid)) return REGDB_E_CLASSNOTREG;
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
