// WMI as the network bridge uses it: the locator, one namespace ("ROOT\Microsoft\HomeNet") with
// its class HNet_ConnectionProperties, WQL queries of the form
// "SELECT * FROM HNet_ConnectionProperties WHERE <property> = TRUE", and objects whose boolean
// properties are read, changed and written back. Always simulated: the store is a model the
// tests set (lumetra_test_hooks.h) and every write is recorded.
#pragma once

#include <win/base.h>
#include <win/oleauto.h>
#include <win/unknwn.h>

typedef long CIMTYPE;
#define CIM_BOOLEAN 11
#define CIM_STRING 8
#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_FLAG_CREATE_OR_UPDATE 0
#define WBEM_FLAG_UPDATE_ONLY 1
#define WBEM_FLAG_CREATE_ONLY 2
#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_E_FAILED (static_cast<HRESULT>(0x80041001L))
#define WBEM_E_NOT_FOUND (static_cast<HRESULT>(0x80041002L))
#define WBEM_E_INVALID_PARAMETER (static_cast<HRESULT>(0x80041008L))
#define WBEM_E_INVALID_NAMESPACE (static_cast<HRESULT>(0x8004100EL))
#define WBEM_E_INVALID_QUERY (static_cast<HRESULT>(0x80041017L))
#define WBEM_E_TYPE_MISMATCH (static_cast<HRESULT>(0x80041005L))

struct IWbemContext;
struct IWbemCallResult;

struct IWbemClassObject : IUnknown {
  LUMETRA_UUID("DC12A681-737F-11CF-884D-00AA004B2E24");
  // A copy of the property's value; WBEM_E_NOT_FOUND for a property the class has not.
  virtual HRESULT Get(LPCWSTR name, long flags, VARIANT* value, CIMTYPE* type, long* flavor) = 0;
  // Changes this object only; PutInstance writes it back.
  virtual HRESULT Put(LPCWSTR name, long flags, VARIANT* value, CIMTYPE type) = 0;

protected:
  ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
  LUMETRA_UUID("027947E1-D731-11CE-A357-000000000001");
  virtual HRESULT Reset() = 0;
  // WBEM_S_FALSE when fewer than count objects were left.
  virtual HRESULT Next(long timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

protected:
  ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
  LUMETRA_UUID("9556DC99-828C-11CF-A37E-00AA003240C7");
  virtual HRESULT ExecQuery(BSTR language, BSTR query, long flags, IWbemContext* context,
                            IEnumWbemClassObject** enumerator) = 0;
  virtual HRESULT PutInstance(IWbemClassObject* instance, long flags, IWbemContext* context,
                              IWbemCallResult** result) = 0;

protected:
  ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
  LUMETRA_UUID("DC12A687-737F-11CF-884D-00AA004B2E24");
  virtual HRESULT ConnectServer(BSTR networkResource, BSTR user, BSTR password, BSTR locale, long securityFlags,
                                BSTR authority, IWbemContext* context, IWbemServices** services) = 0;

protected:
  ~IWbemLocator() = default;
};

struct WbemLocator {
  LUMETRA_UUID("4590F811-1D3A-11D0-891F-00AA004B2E24");
};
inline constexpr CLSID CLSID_WbemLocator = __uuidof(WbemLocator);
inline constexpr IID IID_IWbemLocator = __uuidof(IWbemLocator);
