// CAPICOM's certificate store and certificate (com facility), built-in classes of the layer.
// A store is a folder of the machine data folder, "certstores/<location>/<name>", one file per
// certificate (its DER bytes): never the system's trust store. Certificates load from DER or
// PEM files.
#pragma once

#include <win/unknwn.h>

typedef enum CAPICOM_STORE_LOCATION {
  CAPICOM_MEMORY_STORE = 0,
  CAPICOM_LOCAL_MACHINE_STORE = 1,
  CAPICOM_CURRENT_USER_STORE = 2,
} CAPICOM_STORE_LOCATION;
typedef enum CAPICOM_STORE_OPEN_MODE {
  CAPICOM_STORE_OPEN_READ_ONLY = 0,
  CAPICOM_STORE_OPEN_READ_WRITE = 1,
  CAPICOM_STORE_OPEN_MAXIMUM_ALLOWED = 2,
} CAPICOM_STORE_OPEN_MODE;
typedef enum CAPICOM_KEY_STORAGE_FLAG { CAPICOM_KEY_STORAGE_DEFAULT = 0 } CAPICOM_KEY_STORAGE_FLAG;
typedef enum CAPICOM_KEY_LOCATION { CAPICOM_CURRENT_USER_KEY = 0, CAPICOM_LOCAL_MACHINE_KEY = 1 } CAPICOM_KEY_LOCATION;

#define CRYPT_E_NOT_FOUND (static_cast<HRESULT>(0x80092004L))
#define CRYPT_E_ASN1_BADTAG (static_cast<HRESULT>(0x8009310BL))
#define CAPICOM_E_STORE_NOT_OPENED (static_cast<HRESULT>(0x80880502L))

struct ICertificate2 : IDispatch {
  LUMETRA_UUID("6FE450DC-AD32-48D4-A366-01EE7E0B1374");
  // The file's certificate; password and key arguments are taken for nothing (no private
  // keys). HRESULT_FROM_WIN32 of the read error, or CRYPT_E_ASN1_BADTAG for no certificate.
  virtual HRESULT Load(BSTR fileName, BSTR password, CAPICOM_KEY_STORAGE_FLAG flags, CAPICOM_KEY_LOCATION location) = 0;
  // Upper-case hexadecimal of a digest of the DER bytes; E_UNEXPECTED before a load.
  virtual HRESULT get_Thumbprint(BSTR* thumbprint) = 0;

protected:
  ~ICertificate2() = default;
};

struct IStore3 : IDispatch {
  LUMETRA_UUID("F701F8EC-31C7-48FB-B621-5DE417C3A607");
  // E_INVALIDARG for a name that is no plain folder name or another location than the local
  // machine's and the current user's.
  virtual HRESULT Open(CAPICOM_STORE_LOCATION location, BSTR name, CAPICOM_STORE_OPEN_MODE mode) = 0;
  // Adding one already there succeeds; E_ACCESSDENIED in a store opened read-only.
  virtual HRESULT Add(ICertificate2* certificate) = 0;
  // CRYPT_E_NOT_FOUND when the store does not hold it.
  virtual HRESULT Remove(ICertificate2* certificate) = 0;
  virtual HRESULT get_Count(LONG* count) = 0;

protected:
  ~IStore3() = default;
};

struct CapicomStore {
  LUMETRA_UUID("91D221C4-0CD4-461C-A728-01D509321556");
};
struct CapicomCertificate {
  LUMETRA_UUID("9171C115-7DD9-46BA-B1E5-0ED50AFFC1B8");
};
inline constexpr CLSID CLSID_Store = __uuidof(CapicomStore);
inline constexpr CLSID CLSID_Certificate = __uuidof(CapicomCertificate);
inline constexpr IID IID_IStore3 = __uuidof(IStore3);
inline constexpr IID IID_ICertificate2 = __uuidof(ICertificate2);
