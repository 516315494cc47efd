// Internet connection sharing: the sharing manager (class NetSharingManager), its collections
// of connections, each connection's properties and its sharing configuration. Always simulated:
// the connections are a model the tests set (lumetra_test_hooks.h) and every change is recorded
// instead of made; nothing of the machine's network changes.
#pragma once

#include <win/base.h>
#include <win/oleauto.h>
#include <win/unknwn.h>

typedef enum tagSHARINGCONNECTIONTYPE { ICSSHARINGTYPE_PUBLIC = 0, ICSSHARINGTYPE_PRIVATE = 1 } SHARINGCONNECTIONTYPE;
typedef enum tagSHARINGCONNECTION_ENUM_FLAGS { ICSSC_DEFAULT = 0, ICSSC_ENABLED = 1 } SHARINGCONNECTION_ENUM_FLAGS;

// One network connection; the manager answers for it.
struct INetConnection : IUnknown {
  LUMETRA_UUID("C08956A1-1CD3-11D1-B1C5-00805FC1270E");

protected:
  ~INetConnection() = default;
};

struct INetConnectionProps : IDispatch {
  LUMETRA_UUID("F4277C95-CE5B-463D-8167-5662D9BCAA72");
  virtual HRESULT get_Guid(BSTR* guid) = 0;  // "{...}"
  virtual HRESULT get_Name(BSTR* name) = 0;  // the name the user sees

protected:
  ~INetConnectionProps() = default;
};

struct INetSharingConfiguration : IDispatch {
  LUMETRA_UUID("C08956B6-1CD3-11D1-B1C5-00805FC1270E");
  virtual HRESULT get_SharingEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT get_SharingConnectionType(SHARINGCONNECTIONTYPE* type) = 0;
  virtual HRESULT DisableSharing() = 0;
  virtual HRESULT EnableSharing(SHARINGCONNECTIONTYPE type) = 0;

protected:
  ~INetSharingConfiguration() = default;
};

// The collections enumerate VT_UNKNOWN elements that answer for INetConnection.
struct INetSharingEveryConnectionCollection : IDispatch {
  LUMETRA_UUID("33C4643C-7811-46FA-A89A-768597BD7223");
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;
  virtual HRESULT get_Count(long* count) = 0;

protected:
  ~INetSharingEveryConnectionCollection() = default;
};

struct INetSharingPublicConnectionCollection : IDispatch {
  LUMETRA_UUID("7D7A6355-F372-4971-A149-BFC927BE762A");
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;
  virtual HRESULT get_Count(long* count) = 0;

protected:
  ~INetSharingPublicConnectionCollection() = default;
};

struct INetSharingManager : IDispatch {
  LUMETRA_UUID("C08956B7-1CD3-11D1-B1C5-00805FC1270E");
  virtual HRESULT get_SharingInstalled(VARIANT_BOOL* installed) = 0;
  // The connections shared as the public side.
  virtual HRESULT get_EnumPublicConnections(SHARINGCONNECTION_ENUM_FLAGS flags,
                                            INetSharingPublicConnectionCollection** collection) = 0;
  virtual HRESULT get_INetSharingConfigurationForINetConnection(INetConnection* connection,
                                                                INetSharingConfiguration** configuration) = 0;
  virtual HRESULT get_EnumEveryConnection(INetSharingEveryConnectionCollection** collection) = 0;
  virtual HRESULT get_NetConnectionProps(INetConnection* connection, INetConnectionProps** props) = 0;

protected:
  ~INetSharingManager() = default;
};

struct NetSharingManager {
  LUMETRA_UUID("5C63C1AD-3956-4FF8-8486-40034758315B");
};
inline constexpr CLSID CLSID_NetSharingManager = __uuidof(NetSharingManager);
inline constexpr IID IID_INetSharingManager = __uuidof(INetSharingManager);
inline constexpr IID IID_INetConnection = __uuidof(INetConnection);
