// The DirectShow base classes, part five, in each library alone: the class factory over the
// library's g_Templates and the entry points of an in-process server.
#include <win/streams.h>

namespace {

std::atomic<LONG> g_serverLocks{0};  // IClassFactory::LockServer of any thread

class CClassFactory : public IClassFactory, public CBaseObject {
public:
  explicit CClassFactory(const CFactoryTemplate* factoryTemplate)
      : CBaseObject(L"Class factory"), m_pTemplate(factoryTemplate) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    return GetInterface(static_cast<IClassFactory*>(this), object);
  }
  ULONG AddRef() override { return ++m_cRef; }
  ULONG Release() override {
    ULONG left = --m_cRef;
    if (left == 0) delete this;  // COM lifetime: the last Release frees the object
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // an aggregating owner asks for the object's own IUnknown, nothing else
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* made = m_pTemplate->CreateInstance(outer, &hr);
    if (!made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete made;
      return hr;
    }
    made->NonDelegatingAddRef();
    hr = made->NonDelegatingQueryInterface(riid, object);
    made->NonDelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      ++g_serverLocks;
    else
      --g_serverLocks;
    return S_OK;
  }

private:
  const CFactoryTemplate* const m_pTemplate;
  std::atomic<ULONG> m_cRef{0};
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (!g_Templates[i].IsClassID(clsid)) continue;
    auto* factory = new CClassFactory(&g_Templates[i]);
    return factory->QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Class factories count among the live objects.
STDAPI DllCanUnloadNow() { return g_serverLocks > 0 || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK; }

HRESULT AMovieDllRegisterServer2(BOOL registering) {
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate& t = g_Templates[i];
    HRESULT hr = registering ? LumetraRegisterInprocServer(*t.m_ClsID, t.m_Name, L"Both", &g_cTemplates)
                             : LumetraUnregisterInprocServer(*t.m_ClsID);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
