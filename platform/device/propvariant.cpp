// Property values of device properties, and the text forms of GUIDs the device manager logs.
#include <win/mswmdm.h>

#include <cstring>
#include <cwchar>

namespace {

// Initialises, copies and frees PROPVARIANT values and renders GUIDs as text. PropVariantClear and
// PropVariantCopy both treat arrays element by element and other values by type, so a type that
// owns memory needs a matching case in ClearScalar and in the copy. BSTRs go through the SysString
// functions, other owned memory through the task allocator.
void ClearScalar(PROPVARIANT* value) {
  switch (value->vt) {
    case VT_BSTR:
      SysFreeString(value->bstrVal);
      break;
    case VT_LPSTR:
      CoTaskMemFree(value->pszVal);
      break;
    case VT_LPWSTR:
      CoTaskMemFree(value->pwszVal);
      break;
    case VT_CLSID:
      CoTaskMemFree(value->puuid);
      break;
    default:
      break;
  }
}

template <class T>
T* TaskCopy(const T* source, size_t count) {
  // There is no guard for a zero count; callers here pass at least one element, as text includes
  // its terminator.
  auto* copy = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
  if (copy) std::memcpy(copy, source, count * sizeof(T));
  return copy;
}

}  // namespace

void PropVariantInit(PROPVARIANT* value) {
  if (value) std::memset(value, 0, sizeof(*value));
}

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return S_OK;
  // Tested before the scalar types because the flag is combined with the element type: VT_ARRAY |
  // VT_LPWSTR matches no case in ClearScalar. Each element is a full PROPVARIANT with its own
  // type.
  if (value->vt & VT_ARRAY) {
    for (ULONG i = 0; i < value->parray.cElems; ++i) PropVariantClear(&value->parray.pElems[i]);
    CoTaskMemFree(value->parray.pElems);
  } else {
    ClearScalar(value);
  }
  // Zeroing resets the type to VT_EMPTY, so clearing the same value twice frees nothing twice.
  PropVariantInit(value);
  return S_OK;
}

// The old contents of destination are overwritten, not freed, so the caller must clear it first if
// it owns anything.
HRESULT PropVariantCopy(PROPVARIANT* destination, const PROPVARIANT* source) {
  if (!destination || !source) return E_POINTER;
  // Plain numbers are complete after this; owned pointers still belong to source until replaced
  // below.
  PROPVARIANT copy = *source;
  if (source->vt & VT_ARRAY) {
    copy.parray.pElems = nullptr;
    copy.parray.cElems = 0;
    if (source->parray.cElems) {
      copy.parray.pElems = static_cast<PROPVARIANT*>(CoTaskMemAlloc(source->parray.cElems * sizeof(PROPVARIANT)));
      if (!copy.parray.pElems) return E_OUTOFMEMORY;
      for (ULONG i = 0; i < source->parray.cElems; ++i) {
        PropVariantInit(&copy.parray.pElems[i]);
        PropVariantCopy(&copy.parray.pElems[i], &source->parray.pElems[i]);
        copy.parray.cElems = i + 1;
      }
    }
  } else {
    switch (source->vt) {
      case VT_BSTR:
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        break;
      case VT_LPSTR:
        copy.pszVal = source->pszVal ? TaskCopy(source->pszVal, std::strlen(source->pszVal) + 1) : nullptr;
        break;
      case VT_LPWSTR:
        copy.pwszVal = source->pwszVal ? TaskCopy(source->pwszVal, std::wcslen(source->pwszVal) + 1) : nullptr;
        break;
      case VT_CLSID:
        copy.puuid = source->puuid ? TaskCopy(source->puuid, 1) : nullptr;
        break;
      default:
        break;
    }
  }
  *destination = copy;
  return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  WCHAR buffer[40];
  if (StringFromGUID2(clsid, buffer, 40) == 0) return E_FAIL;
  *text = TaskCopy(buffer, std::wcslen(buffer) + 1);
  return *text ? S_OK : E_OUTOFMEMORY;
}

LONG UuidToStringW(const GUID* uuid, WCHAR** text) {
  if (!uuid || !text) return 87;  // RPC_S_INVALID_ARG
  // xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx in lower case, written digit by digit: a transfer's
  // every progress report names its event by this text
  WCHAR wide[37];
  size_t at = 0;
  // Emits the highest digit first and keeps leading zeros: 0x1A2 with four digits shifts by 12, 8,
  // 4 and 0, giving "01a2".
  auto hex = [&](unsigned long value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) wide[at++] = L"0123456789abcdef"[(value >> shift) & 0xF];
  };
  hex(uuid->Data1, 8);
  wide[at++] = L'-';
  hex(uuid->Data2, 4);
  wide[at++] = L'-';
  hex(uuid->Data3, 4);
  wide[at++] = L'-';
  for (int i = 0; i < 8; ++i) {
    // The first two bytes of Data4 form the fourth group, the other six the last.
    if (i == 2) wide[at++] = L'-';
    hex(uuid->Data4[i], 2);
  }
  // 32 digits, 4 dashes and this terminator fill all 37 places.
  wide[at++] = L'\0';
  *text = TaskCopy(wide, at);
  return *text ? 0 : 14;  // RPC_S_OUT_OF_MEMORY
}

LONG RpcStringFreeW(WCHAR** text) {
  if (text) {
    CoTaskMemFree(*text);
    *text = nullptr;
  }
  return 0;
}
