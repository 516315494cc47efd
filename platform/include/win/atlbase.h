// The ATL subset of the platform layer, part one: smart interface pointers, the owned BSTR and
// the module's lock count that COM objects made through the object templates hold.
#pragma once

#include <win/unknwn.h>

#include <atomic>
#include <memory>
#include <utility>

namespace ATL {

// Counts the objects of the module that are alive; DllCanUnloadNow answers from it.
class CAtlModule {
public:
  LONG Lock() { return ++m_locks; }
  LONG Unlock() { return --m_locks; }
  LONG GetLockCount() const { return m_locks; }

private:
  std::atomic<LONG> m_locks{0};
};
inline CAtlModule _AtlModule;
inline CAtlModule* _pAtlModule = &_AtlModule;

// Holds one reference; assignment from a raw pointer adds one, Attach takes one over.
template <class T>
class CComPtr {
public:
  CComPtr() = default;
  CComPtr(T* p) : p(p) {  // NOLINT: implicit, as ATL's
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  ~CComPtr() { Release(); }
  CComPtr& operator=(T* other) {
    if (other) other->AddRef();
    Release();
    p = other;
    return *this;
  }
  CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != std::addressof(other)) {
      Release();
      p = std::exchange(other.p, nullptr);
    }
    return *this;
  }
  void Release() {
    if (T* old = std::exchange(p, nullptr)) old->Release();
  }
  void Attach(T* other) {
    Release();
    p = other;
  }
  T* Detach() { return std::exchange(p, nullptr); }
  T** operator&() { return &p; }  // for out-parameters: the pointer must be empty
  T* operator->() const { return p; }
  operator T*() const { return p; }
  bool operator!() const { return p == nullptr; }
  template <class Q>
  HRESULT QueryInterface(Q** out) const {
    return p ? p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out)) : E_POINTER;
  }
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }

  T* p = nullptr;
};

// A CComPtr filled by QueryInterface from any interface pointer.
template <class T>
class CComQIPtr : public CComPtr<T> {
public:
  CComQIPtr() = default;
  CComQIPtr(IUnknown* unknown) {  // NOLINT: implicit, as ATL's
    if (unknown) unknown->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&this->p));
  }
};

// An owned BSTR.
class CComBSTR {
public:
  CComBSTR() = default;
  CComBSTR(LPCOLESTR text) : m_str(text ? SysAllocString(text) : nullptr) {}  // NOLINT: implicit
  CComBSTR(const CComBSTR& other) : m_str(other.m_str ? SysAllocString(other.m_str) : nullptr) {}
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& other) {
    if (this != std::addressof(other)) {
      SysFreeString(m_str);
      m_str = other.m_str ? SysAllocString(other.m_str) : nullptr;
    }
    return *this;
  }
  BSTR* operator&() { return &m_str; }
  operator BSTR() const { return m_str; }
  UINT Length() const { return SysStringLen(m_str); }
  BSTR Copy() const { return m_str ? SysAllocString(m_str) : nullptr; }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    return S_OK;
  }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  BSTR m_str = nullptr;
};

}  // namespace ATL

using namespace ATL;
