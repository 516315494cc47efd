// Automation data types of the platform layer: VARIANT with the VT_ types in use, byte-sized
// SAFEARRAYs, and the dispatch records IDispatch::Invoke takes. BSTR itself lives in base.h.
#pragma once

#include <win/base.h>

struct IUnknown;
struct IDispatch;

typedef double DOUBLE;
typedef double DATE;
typedef LONG SCODE;
typedef short VARIANT_BOOL;
typedef LONG DISPID;
typedef USHORT VARTYPE;

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// Result codes of the automation calls.
#define DISP_E_UNKNOWNINTERFACE (static_cast<HRESULT>(0x80020001L))
#define DISP_E_MEMBERNOTFOUND (static_cast<HRESULT>(0x80020003L))
#define DISP_E_PARAMNOTFOUND (static_cast<HRESULT>(0x80020004L))
#define DISP_E_TYPEMISMATCH (static_cast<HRESULT>(0x80020005L))
#define DISP_E_UNKNOWNNAME (static_cast<HRESULT>(0x80020006L))
#define DISP_E_BADVARTYPE (static_cast<HRESULT>(0x80020008L))
#define DISP_E_EXCEPTION (static_cast<HRESULT>(0x80020009L))
#define DISP_E_OVERFLOW (static_cast<HRESULT>(0x8002000AL))
#define DISP_E_BADINDEX (static_cast<HRESULT>(0x8002000BL))
#define DISP_E_ARRAYISLOCKED (static_cast<HRESULT>(0x8002000DL))
#define DISP_E_BADPARAMCOUNT (static_cast<HRESULT>(0x8002000EL))

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0fff,
};

// ---- SAFEARRAY ---------------------------------------------------------------------------
typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY, *LPSAFEARRAY;

// Arrays hold fixed-size elements only (VT_UI1, VT_I1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_R4,
// VT_R8, VT_BOOL, VT_I8, VT_UI8); other element types are refused with a null result or
// E_INVALIDARG. Only one-dimensional arrays are made.
WINAPI_EXPORT SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds);
WINAPI_EXPORT SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Fails with DISP_E_ARRAYISLOCKED while an AccessData is outstanding.
WINAPI_EXPORT HRESULT SafeArrayDestroy(SAFEARRAY* array);
WINAPI_EXPORT HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
WINAPI_EXPORT HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
WINAPI_EXPORT HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
WINAPI_EXPORT HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
WINAPI_EXPORT UINT SafeArrayGetDim(SAFEARRAY* array);
WINAPI_EXPORT UINT SafeArrayGetElemsize(SAFEARRAY* array);
WINAPI_EXPORT HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
WINAPI_EXPORT HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);

// ---- VARIANT -----------------------------------------------------------------------------
typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    struct tagVARIANT* pvarVal;
    void* byref;
  };
} VARIANT, VARIANTARG, *LPVARIANT;

#define V_VT(v) ((v)->vt)
#define V_BSTR(v) ((v)->bstrVal)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ARRAY(v) ((v)->parray)
#define V_ERROR(v) ((v)->scode)

WINAPI_EXPORT void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, array, interface reference) and leaves it VT_EMPTY.
WINAPI_EXPORT HRESULT VariantClear(VARIANT* v);
// Deep copy: a new BSTR, a copied array, an added interface reference.
WINAPI_EXPORT HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// Conversions between the empty, numeric, boolean and text types. Texts are read and written in
// the C locale; a boolean becomes "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL, and both
// forms read back. VT_NULL converts to nothing (DISP_E_TYPEMISMATCH); an out-of-range number gives
// DISP_E_OVERFLOW; interfaces convert to VT_UNKNOWN/VT_DISPATCH (by QueryInterface) only.
#define VARIANT_NOVALUEPROP 0x1
#define VARIANT_ALPHABOOL 0x2
WINAPI_EXPORT HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt);

// ---- dispatch records --------------------------------------------------------------------
struct ITypeInfo;

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

#define DISPID_VALUE 0
#define DISPID_UNKNOWN (-1)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4

#include <win/unknwn.h>
