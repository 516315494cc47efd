// COM object basics of the platform layer: IUnknown, IDispatch, error information objects,
// interface ids bound to their interfaces (__uuidof), and creation of the layer's built-in
// classes by class id (CoCreateInstance, OleRun). Initialisation lives in com.h.
#pragma once

#include <win/base.h>
#include <win/oleauto.h>

#include <type_traits>

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type

namespace lumetra::com_detail {
constexpr unsigned HexValue(char c) {
  return (c >= '0' && c <= '9')   ? static_cast<unsigned>(c - '0')
         : (c >= 'a' && c <= 'f') ? static_cast<unsigned>(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? static_cast<unsigned>(c - 'A' + 10)
                                  : throw "bad hexadecimal digit in a GUID";
}
constexpr unsigned long long HexField(const char* text, int pos, int digits) {
  unsigned long long value = 0;
  for (int i = 0; i < digits; ++i) value = (value << 4) | HexValue(text[pos + i]);
  return value;
}
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", evaluated at compile time.
constexpr GUID ParseGuid(const char* t) {
  return GUID{static_cast<DWORD>(HexField(t, 0, 8)),
              static_cast<WORD>(HexField(t, 9, 4)),
              static_cast<WORD>(HexField(t, 14, 4)),
              {static_cast<BYTE>(HexField(t, 19, 2)), static_cast<BYTE>(HexField(t, 21, 2)),
               static_cast<BYTE>(HexField(t, 24, 2)), static_cast<BYTE>(HexField(t, 26, 2)),
               static_cast<BYTE>(HexField(t, 28, 2)), static_cast<BYTE>(HexField(t, 30, 2)),
               static_cast<BYTE>(HexField(t, 32, 2)), static_cast<BYTE>(HexField(t, 34, 2))}};
}
}  // namespace lumetra::com_detail

// An interface or class names its id inside its own body: struct IFoo : IUnknown {
// LUMETRA_UUID("..."); ... }. __uuidof(IFoo) then reads it; it takes types, not expressions.
#define LUMETRA_UUID(text) static constexpr GUID lumetra_uuid = ::lumetra::com_detail::ParseGuid(text)
#define __uuidof(T) (std::remove_cv_t<std::remove_reference_t<T>>::lumetra_uuid)

struct IUnknown {
  LUMETRA_UUID("00000000-0000-0000-C000-000000000046");
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  template <class Q>
  HRESULT QueryInterface(Q** object) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(object));
  }

protected:
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// Objects of the layer answer GetTypeInfoCount with 0 and the rest with E_NOTIMPL: their
// callers bind early, through the interfaces' own methods.
struct IDispatch : IUnknown {
  LUMETRA_UUID("00020400-0000-0000-C000-000000000046");
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argError) = 0;

protected:
  ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

// A collection's enumerator of VARIANTs: Next copies up to count elements (each to be cleared
// by the caller) and gives S_FALSE when fewer were left.
struct IEnumVARIANT : IUnknown {
  LUMETRA_UUID("00020404-0000-0000-C000-000000000046");
  virtual HRESULT Next(ULONG count, VARIANT* elements, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

protected:
  ~IEnumVARIANT() = default;
};

inline constexpr IID IID_IUnknown = __uuidof(IUnknown);
inline constexpr IID IID_IDispatch = __uuidof(IDispatch);
#define IID_NULL GUID_NULL

// ---- error information -------------------------------------------------------------------
// One error object per thread: a failing call of a layer object sets it (or clears it), and
// _com_issue_errorex takes it into the _com_error it throws, which is where Description() reads.
struct IErrorInfo : IUnknown {
  LUMETRA_UUID("1CF2B120-547D-101B-8E65-08002B2BD119");
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  LUMETRA_UUID("22F03340-547D-101B-8E65-08002B2BD119");
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

protected:
  ~ICreateErrorInfo() = default;
};

// The new object answers QueryInterface for IErrorInfo too.
WINAPI_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces the thread's error object (null clears it); takes a reference.
WINAPI_EXPORT HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands over the thread's error object and clears it; S_FALSE and null when there is none.
WINAPI_EXPORT HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

// ---- creation ----------------------------------------------------------------------------
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = 0x3,
  CLSCTX_SERVER = 0x15,
  CLSCTX_ALL = 0x17,
};

// Creates an object of a class by its id: a class object this process registered
// (CoRegisterClassObject), else a class the layer's facilities build in (the MSXML request and
// DOM document classes, msxml.h; the media-player control and the DirectShow pieces, wmp.h and
// dshow.h), else the in-process server the registry names (ocidl.h, CoGetClassObject). An
// unknown class id gives REGDB_E_CLASSNOTREG, a class switched off by a test
// (win/lumetra_test_hooks.h) too; the layer's own classes refuse aggregation
// (CLASS_E_NOAGGREGATION), a library's class decides itself; a thread that has not initialised
// COM (com.h) gets CO_E_NOTINITIALIZED.
WINAPI_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
// ---- the task allocator --------------------------------------------------------------------
// Memory one object hands another (out-parameters of COM calls): whoever receives it frees it.
WINAPI_EXPORT LPVOID CoTaskMemAlloc(SIZE_T size);
WINAPI_EXPORT void CoTaskMemFree(LPVOID memory);  // null is ignored

// Objects of the layer always run; S_OK for any object, E_INVALIDARG for null.
WINAPI_EXPORT HRESULT OleRun(IUnknown* object);
