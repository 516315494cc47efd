// An in-process server for the tests: the counter class, a class object per request, the four
// entry points of a COM library. Its class objects and objects lock it while they live.
#include "platform/com/tests/inproc_server.h"

#include <win/ocidl.h>

#include <atomic>

namespace {

// Counts whatever must keep the library loaded, and DllCanUnloadNow agrees to unloading only at
// zero. Counted raises and lowers it with each object's life, and LockServer adds to the same
// number. A request enters at DllGetClassObject, which makes a Factory, whose CreateInstance makes
// a Counter.
std::atomic<LONG> g_live{0};  // objects and class objects alive; any thread creates and frees them

template <class I>
class Counted : public I {
public:
  Counted() { ++g_live; }
  virtual ~Counted() { --g_live; }
  ULONG AddRef() override { return ++m_refs; }
  // The new count is kept in a local because m_refs is gone after the delete. The virtual
  // destructor lets the delete destroy the whole derived object.
  ULONG Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

private:
  // Starts at 1: whoever creates the object owns that reference and must release it.
  std::atomic<ULONG> m_refs{1};
};

class Counter : public Counted<ITestCounter> {
public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != __uuidof(ITestCounter)) return E_NOINTERFACE;
    *out = static_cast<ITestCounter*>(this);
    AddRef();
    return S_OK;
  }
  LONG Next() override { return ++m_next; }
  LONG LiveObjects() override { return g_live; }

private:
  LONG m_next = 0;
};

class Factory : public Counted<IClassFactory> {
public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* counter = new Counter;
    HRESULT hr = counter->QueryInterface(iid, object);
    // Drops the creator's reference. After a successful query the count goes from 2 to 1, the
    // caller's; after a refused interface it goes from 1 to 0 and the counter is deleted.
    counter->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++g_live;
    else
      --g_live;
    return S_OK;
  }
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory;
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

STDAPI DllCanUnloadNow() { return g_live == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  HRESULT hr = LumetraRegisterInprocServer(CLSID_TestCounter, L"Lumetra test counter", L"Both", &g_live);
  // Registered although DllGetClassObject refuses it, so a test can get as far as
  // CLASS_E_CLASSNOTAVAILABLE.
  if (SUCCEEDED(hr)) hr = LumetraRegisterInprocServer(CLSID_TestUnserved, L"Lumetra test, unserved", L"Both", &g_live);
  return hr;
}

STDAPI DllUnregisterServer() {
  HRESULT hr = LumetraUnregisterInprocServer(CLSID_TestCounter);
  if (SUCCEEDED(hr)) hr = LumetraUnregisterInprocServer(CLSID_TestUnserved);
  return hr;
}
