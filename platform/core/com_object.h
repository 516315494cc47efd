// Inside the platform layer: plumbing for the COM objects of every facility (reference
// counting, QueryInterface over a list of interfaces, IDispatch stubs, reporting a failure
// through the thread's error object), and the class tables through which each facility hands
// its classes to the COM facility, which thus depends on none of them.
#pragma once

#include <win/unknwn.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace lumetra::com {

// One reference count for an object whose interfaces form a single chain ending in Base.
// The object starts with one reference, which its factory hands to the caller.
template <class Base>
class CUnknownImpl : public Base {
public:
  CUnknownImpl() = default;
  CUnknownImpl(const CUnknownImpl&) = delete;
  CUnknownImpl& operator=(const CUnknownImpl&) = delete;

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;  // COM lifetime: the last Release frees the object
    return left;
  }

protected:
  virtual ~CUnknownImpl() = default;

  // Answers riid with the first of Is... whose id matches; each must be a base of this object.
  template <class... Is>
  HRESULT QueryAs(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    (void)((riid == __uuidof(Is) ? (*out = static_cast<Is*>(this), true) : false) || ...);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

private:
  std::atomic<ULONG> refs_{1};  // shared by all threads holding the object; atomic
};

// IDispatch for objects that callers reach only through their own interface methods.
template <class Base>
class CDispatchImpl : public CUnknownImpl<Base> {
public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// Sets the thread's error object to a description of hr (source optional) and returns hr, so a
// failing method can end with `return ReportError(hr, L"...")`. An empty text clears it.
HRESULT ReportError(HRESULT hr, const std::wstring& description, const wchar_t* source = nullptr);
// Clears the thread's error object; returns hr unchanged.
HRESULT ClearError(HRESULT hr = S_OK);

// A new BSTR for out-parameters; E_POINTER for a null target, E_OUTOFMEMORY when it fails.
HRESULT ReturnBstr(const std::wstring& text, BSTR* out);
// A BSTR may be null, which reads as the empty text.
inline std::wstring FromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// ---- class tables ----------------------------------------------------------------------------
// A class a facility builds into the layer: its id and the function that makes an object of it
// (the asked-for interface, with one reference).
struct ComClass {
  CLSID clsid;
  HRESULT (*create)(REFIID riid, void** object);
};

// A facility hands its classes in with one table at namespace scope in its own folder:
//   const ComClass kClasses[] = {...};
//   const ComClassTable kTable(kClasses);
// The table joins the COM facility's list when the layer is loaded; it must live as long.
class ComClassTable {
public:
  template <size_t N>
  explicit ComClassTable(const ComClass (&classes)[N]) : ComClassTable(classes, N) {}
  ComClassTable(const ComClass* classes, size_t count);
  ComClassTable(const ComClassTable&) = delete;
  ComClassTable& operator=(const ComClassTable&) = delete;

private:
  friend const ComClass* FindComClass(REFCLSID clsid);
  const ComClass* const m_classes;
  const size_t m_count;
  const ComClassTable* m_next = nullptr;  // set once, while the layer is loaded
};

// The class of that id in the tables handed in, or null.
const ComClass* FindComClass(REFCLSID clsid);

}  // namespace lumetra::com
