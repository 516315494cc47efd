// CoCreateInstance and OleRun over the table of classes built into the layer. Classes that
// in-process servers register later are looked up after this table.
#include "../net/NetClasses.h"
#include "win/com.h"
#include "win/msxml.h"
#include "win/unknwn.h"

#include <mutex>
#include <vector>

namespace {

struct BuiltinClass {
  CLSID clsid;
  HRESULT (*create)(REFIID riid, void** object);
};

const BuiltinClass kBuiltinClasses[] = {
    {__uuidof(MSXML2::XMLHTTP), lumetra::net::CreateXmlHttpRequest},
    {__uuidof(MSXML2::DOMDocument), lumetra::net::CreateDomDocument},
};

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
  for (const BuiltinClass& c : kBuiltinClasses)
    if (c.clsid == clsid) return c.create(riid, object);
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
