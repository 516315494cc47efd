// The ATL subset of the platform layer, part two: COM objects made from a class through
// CComObject (reference count, interface map, module lock) and IDispatchImpl, a dispatch face
// that answers from a table of member names.
#pragma once

#include <win/atlbase.h>
#include <win/ocidl.h>

#include <cwchar>

namespace ATL {

class CComSingleThreadModel {
public:
  static ULONG Increment(std::atomic<ULONG>& value) { return ++value; }
  static ULONG Decrement(std::atomic<ULONG>& value) { return --value; }
};
typedef CComSingleThreadModel CComMultiThreadModel;

// One row of an interface map: the id and how far the face lies from the object's start.
struct _ATL_INTMAP_ENTRY {
  const IID* piid;
  ptrdiff_t offset;
};

// The reference count and the map lookup of an object; the class lists its faces with the
// COM_MAP macros below.
template <class ThreadModel>
class CComObjectRootEx {
public:
  ULONG InternalAddRef() { return ThreadModel::Increment(m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(m_dwRef); }
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  static HRESULT InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown && entries->piid) {
      // IUnknown is the first face of the map
      *out = static_cast<char*>(object) + entries->offset;
    } else {
      for (const _ATL_INTMAP_ENTRY* e = entries; e->piid; ++e)
        if (*e->piid == iid) {
          *out = static_cast<char*>(object) + e->offset;
          break;
        }
    }
    if (!*out) return E_NOINTERFACE;
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
  }

protected:
  std::atomic<ULONG> m_dwRef{0};
};

// The object itself: made with count 0 by CreateInstance, it locks the module while alive.
template <class Base>
class CComObject : public Base {
public:
  CComObject() { _pAtlModule->Lock(); }
  virtual ~CComObject() {
    this->FinalRelease();
    _pAtlModule->Unlock();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return this->_InternalQueryInterface(iid, out); }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    ULONG count = this->InternalRelease();
    if (count == 0) delete this;  // COM lifetime: the last Release frees the object
    return count;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }

  static HRESULT CreateInstance(CComObject<Base>** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* object = new CComObject<Base>();  // handed out with count 0, as ATL does
    HRESULT hr = object->FinalConstruct();
    if (FAILED(hr)) {
      object->InternalAddRef();
      object->Release();
      return hr;
    }
    *out = object;
    return S_OK;
  }
};

#define BEGIN_COM_MAP(cls)                                              \
public:                                                                 \
  typedef cls _ComMapClass;                                             \
  HRESULT _InternalQueryInterface(REFIID iid, void** out) {             \
    return this->InternalQueryInterface(this, _GetEntries(), iid, out); \
  }                                                                     \
  static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() {                \
    static const ::ATL::_ATL_INTMAP_ENTRY entries[] = {
#define COM_INTERFACE_ENTRY(I) \
  {&__uuidof(I), reinterpret_cast<ptrdiff_t>(static_cast<I*>(reinterpret_cast<_ComMapClass*>(8))) - 8},
#define COM_INTERFACE_ENTRY_IID(iid, I) \
  {&(iid), reinterpret_cast<ptrdiff_t>(static_cast<I*>(reinterpret_cast<_ComMapClass*>(8))) - 8},
#define COM_INTERFACE_ENTRY2(I, Via) \
  {&__uuidof(I),                     \
   reinterpret_cast<ptrdiff_t>(static_cast<I*>(static_cast<Via*>(reinterpret_cast<_ComMapClass*>(8)))) - 8},
#define END_COM_MAP()         \
  { nullptr, 0 }              \
  }                           \
  ;                           \
  return entries;             \
  }                           \
  virtual ULONG AddRef() = 0; \
  virtual ULONG Release() = 0;

// One member of a dispatch face: its name (matched without regard to case, as scripts do) and id.
struct DispatchName {
  const wchar_t* name;
  DISPID id;
};

// The IDispatch methods of an interface I whose members are named by T's Names() (an array
// ending in a null name; static, or a member when each object has its own table); Invoke goes to
// the class's own InvokeMember(id, flags, params, result).
template <class T, class I>
class IDispatchImpl : public I {
public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (const DispatchName* n = static_cast<T*>(this)->Names(); n->name; ++n)
        if (names[i] && wcscasecmp(n->name, names[i]) == 0) ids[i] = n->id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    return static_cast<T*>(this)->InvokeMember(id, flags, params, result);
  }
};

// The class object of one class of an in-process server, made as a static of the library: it
// lives as long as the library and is not counted; the objects it makes lock the module.
template <class T>
class CComStaticClassFactory : public IClassFactory {
public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CComObject<T>* made = nullptr;
    HRESULT hr = CComObject<T>::CreateInstance(&made);
    if (FAILED(hr)) return hr;
    made->AddRef();
    hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      _pAtlModule->Lock();
    else
      _pAtlModule->Unlock();
    return S_OK;
  }
};

}  // namespace ATL
