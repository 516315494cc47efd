// VARIANT and SAFEARRAY functions of the base facility: life cycle, deep copies, and the
// conversions that _variant_t and the layer's objects need.
#include <win/oleauto.h>
#include <win/unknwn.h>

#include "platform/core/text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

namespace {

// The array and its element type live in one block; the SAFEARRAY is its second member.
struct ArrayBlock {
  // Element type given at creation; SafeArrayGetVartype and SafeArrayCopy read it back from here.
  VARTYPE vt;
  // Callers get the address of this member, not of the block, so they must not pass it to free
  // themselves.
  SAFEARRAY array;
};

// Steps back from the member to the start of its block. This holds only for arrays made by
// SafeArrayCreateVector; a SAFEARRAY built any other way has no block around it.
ArrayBlock* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

// Bytes per element, or 0 for a type without a fixed-size plain value. Callers take 0 as a
// refusal: SafeArrayCreateVector returns null and Dereference returns DISP_E_BADVARTYPE.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_UI1:
    case VT_I1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

// Types that convert by way of Number. VT_ERROR is left out although ElementSize knows it: an
// error code can be stored and copied but not turned into a number.
bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// A number read from a variant: integers exactly, floating values as double.
struct Number {
  // Makes FitInteger round the value before its range check; integers skip that step.
  bool floating = false;
  long double value = 0;  // exact for every 64-bit integer
};

// Widens the member that v.vt selects. Other types yield 0, the same as a real zero, so callers
// check IsNumeric first.
Number NumberOf(const VARIANT& v) {
  Number n;
  switch (v.vt) {
    case VT_I1:
      n.value = v.cVal;
      break;
    case VT_UI1:
      n.value = v.bVal;
      break;
    case VT_I2:
      n.value = v.iVal;
      break;
    case VT_UI2:
      n.value = v.uiVal;
      break;
    case VT_I4:
      n.value = v.lVal;
      break;
    case VT_UI4:
      n.value = v.ulVal;
      break;
    case VT_I8:
      n.value = static_cast<long double>(v.llVal);
      break;
    case VT_UI8:
      n.value = static_cast<long double>(v.ullVal);
      break;
    case VT_INT:
      n.value = v.intVal;
      break;
    case VT_UINT:
      n.value = v.uintVal;
      break;
    case VT_BOOL:
      // Any nonzero boolVal counts as true and becomes -1, the value of VARIANT_TRUE.
      n.value = v.boolVal ? -1 : 0;
      break;
    case VT_R4:
      n.floating = true;
      n.value = v.fltVal;
      break;
    case VT_R8:
    case VT_DATE:
      n.floating = true;
      n.value = v.dblVal;
      break;
    default:
      break;
  }
  return n;
}

// Reads a text as a number in the C locale: optional blanks around it; "True"/"False" too.
HRESULT ParseNumber(BSTR text, Number& out) {
  std::string narrow;
  for (UINT i = 0, n = SysStringLen(text); i < n; ++i) {
    wchar_t c = text[i];
    // Refusing everything above 0x7e means each character kept fits in one char, so the narrowing
    // below loses nothing.
    if (c > 0x7e) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(c));
  }
  size_t b = narrow.find_first_not_of(" \t");
  size_t e = narrow.find_last_not_of(" \t");
  // Empty or all-blank text is a mismatch, unlike VT_EMPTY, which converts to 0. The check must
  // come before substr, which throws when its start is npos.
  if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
  narrow = narrow.substr(b, e - b + 1);
  std::string lower = lumetra::platform::AsciiLowered(narrow);
  if (lower == "true") {
    // Same number as a true VT_BOOL gives, so "True" converted to VT_I4 yields -1.
    out.value = -1;
    return S_OK;
  }
  if (lower == "false") {
    out.value = 0;
    return S_OK;
  }
  const char* first = narrow.data();
  const char* last = first + narrow.size();
  // from_chars accepts a leading minus but no plus, so the plus is stepped over: "+5" reads as 5.
  if (*first == '+') ++first;
  long long integer = 0;
  auto [p, ec] = std::from_chars(first, last, integer);
  // Trying an integer first keeps all digits of large values that a double would round. The whole
  // text must be used: "1.5" stops at the point and goes on to the floating parse, as does an
  // integer too big for long long.
  if (ec == std::errc() && p == last) {
    out.value = static_cast<long double>(integer);
    return S_OK;
  }
  double floating = 0;
  auto [q, ec2] = std::from_chars(first, last, floating);
  // Tested apart from the other errors so that a well-formed number outside double's range, such
  // as "1e400", reports overflow and not a type mismatch.
  if (ec2 == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  if (ec2 != std::errc() || q != last) return DISP_E_TYPEMISMATCH;
  out.floating = true;
  out.value = floating;
  return S_OK;
}

// Rounds first and checks the range afterwards, so for an unsigned byte 255.4 becomes 255 and
// fits, while 255.5 becomes 256 and overflows. On failure out is not written.
template <class T>
HRESULT FitInteger(const Number& n, T& out) {
  long double v = n.floating ? std::nearbyint(n.value) : n.value;  // round half to even
  // The check comes before the cast because casting an out-of-range floating value to an integer
  // is undefined. It is written as a negated "in range" so that NaN, for which both comparisons
  // are false, is refused too.
  if (!(v >= static_cast<long double>(std::numeric_limits<T>::min()) &&
        v <= static_cast<long double>(std::numeric_limits<T>::max())))
    return DISP_E_OVERFLOW;
  out = static_cast<T>(v);
  return S_OK;
}

HRESULT StoreNumber(const Number& n, VARTYPE vt, VARIANT& out) {
  // The type is set even when the value then fails to fit, so the caller must reset it on failure.
  out.vt = vt;
  switch (vt) {
    case VT_I1:
      return FitInteger(n, out.cVal);
    case VT_UI1:
      return FitInteger(n, out.bVal);
    case VT_I2:
      return FitInteger(n, out.iVal);
    case VT_UI2:
      return FitInteger(n, out.uiVal);
    case VT_I4:
      return FitInteger(n, out.lVal);
    case VT_UI4:
      return FitInteger(n, out.ulVal);
    case VT_I8:
      return FitInteger(n, out.llVal);
    case VT_UI8:
      return FitInteger(n, out.ullVal);
    case VT_INT:
      return FitInteger(n, out.intVal);
    case VT_UINT:
      return FitInteger(n, out.uintVal);
    case VT_BOOL:
      // No rounding here: 0.3 is nonzero and therefore true.
      out.boolVal = n.value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case VT_R4:
      // Only a finite value too large for a float is an overflow; an infinity passes through as an
      // infinity.
      if (std::fabs(n.value) > std::numeric_limits<float>::max() && std::isfinite(static_cast<double>(n.value)))
        return DISP_E_OVERFLOW;
      out.fltVal = static_cast<float>(n.value);
      return S_OK;
    case VT_R8:
    case VT_DATE:
      out.dblVal = static_cast<double>(n.value);
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

// Formats into a local ASCII buffer and widens that into a new BSTR, which the caller owns. It
// fills in the string only; the caller sets the variant's type.
HRESULT NumberToText(const VARIANT& v, USHORT flags, BSTR& out) {
  char buffer[64];
  char* end = buffer;
  if (v.vt == VT_BOOL) {
    const char* text = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? "True" : "False") : (v.boolVal ? "-1" : "0");
    end = buffer + std::strlen(text);
    std::memcpy(buffer, text, static_cast<size_t>(end - buffer));
  } else if (v.vt == VT_R4) {
    // Seven significant digits suit a float: 0.1f gives "0.1", not the longer digits of its
    // widened value.
    end = std::to_chars(buffer, buffer + sizeof buffer, v.fltVal, std::chars_format::general, 7).ptr;
  } else if (v.vt == VT_R8) {
    // Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 prints as "0.3".
    end = std::to_chars(buffer, buffer + sizeof buffer, v.dblVal, std::chars_format::general, 15).ptr;
  } else if (v.vt == VT_UI8) {
    // Handled apart because values above the long long maximum would not survive the cast in the
    // last branch.
    end = std::to_chars(buffer, buffer + sizeof buffer, v.ullVal).ptr;
  } else if (v.vt == VT_DATE) {
    return DISP_E_TYPEMISMATCH;  // dates would need the calendar formatting nobody here asks for
  } else {
    end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(NumberOf(v).value)).ptr;
  }
  std::wstring wide(buffer, end);
  out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return out ? S_OK : E_OUTOFMEMORY;
}

// Follows a by-reference variant to the value it names.
HRESULT Dereference(const VARIANT* source, VARIANT& value) {
  if (!(source->vt & VT_BYREF)) {
    // A shallow copy: value borrows the string, array or interface of the source, so it must not
    // be cleared.
    value = *source;
    return S_OK;
  }
  VARTYPE vt = source->vt & ~VT_BYREF;
  if (!source->byref) return E_INVALIDARG;
  // The variant pointed to may itself be by reference, so the same steps are applied to it.
  if (vt == VT_VARIANT) return Dereference(static_cast<const VARIANT*>(source->byref), value);
  // Clears the whole variant first, because the copy at the end fills only the bytes of the
  // element's size.
  std::memset(&value, 0, sizeof value);
  value.vt = vt;
  if (vt & VT_ARRAY) {
    value.parray = *static_cast<SAFEARRAY**>(source->byref);
    return S_OK;
  }
  switch (vt) {
    case VT_BSTR:
      value.bstrVal = *static_cast<BSTR*>(source->byref);
      return S_OK;
    case VT_DISPATCH:
      value.pdispVal = *static_cast<IDispatch**>(source->byref);
      return S_OK;
    case VT_UNKNOWN:
      value.punkVal = *static_cast<IUnknown**>(source->byref);
      return S_OK;
    default:
      break;
  }
  ULONG size = ElementSize(vt);
  if (size == 0) return DISP_E_BADVARTYPE;
  // The union's members share one address, so copying the raw bytes sets the right one: for VT_I2
  // two bytes land in iVal.
  std::memcpy(&value.llVal, source->byref, size);
  return S_OK;
}

}  // namespace

// ---- SAFEARRAY ---------------------------------------------------------------------------

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
  if (cDims != 1 || !bounds) return nullptr;
  return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

// Makes two zeroed allocations, the block with the descriptor and the element data, and returns a
// pointer into the block. SafeArrayDestroy must free both. An element type of unknown size gives
// null.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  ULONG size = ElementSize(vt);
  if (size == 0) return nullptr;
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
  if (!block) return nullptr;
  // One extra byte keeps the data pointer valid (and distinct) for an empty array.
  block->array.pvData = std::calloc(static_cast<size_t>(elements) * size + 1, 1);
  if (!block->array.pvData) {
    std::free(block);
    return nullptr;
  }
  block->vt = vt;
  block->array.cDims = 1;
  block->array.fFeatures = 0x0080;  // FADF_HAVEVARTYPE
  block->array.cbElements = size;
  block->array.rgsabound[0].cElements = elements;
  block->array.rgsabound[0].lLbound = lowerBound;
  return &block->array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // While an access is open nothing is freed, so the caller still owns the array and can retry
  // after SafeArrayUnaccessData.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  // The data goes first, since its pointer is stored in the block freed next.
  std::free(array->pvData);
  std::free(BlockOf(array));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  // Each successful access adds a lock that one SafeArrayUnaccessData must take away, or the array
  // can't be destroyed.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // An unmatched call is refused, so the count can't drop below zero.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  // Dimensions are numbered from 1, and these arrays have just the one.
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: lower bound plus count minus 1, so 3 elements from 0 end at 2 and an
// empty array ends one below its lower bound. The sum is done in signed 64 bits to keep unsigned
// arithmetic out of it.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(array->rgsabound[0].lLbound + static_cast<LONGLONG>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  *vt = BlockOf(array)->vt;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  // A null array copies to null with success, so a variant of array type without an array can
  // still be copied.
  if (!source) return S_OK;
  SAFEARRAY* out =
      SafeArrayCreateVector(BlockOf(source)->vt, source->rgsabound[0].lLbound, source->rgsabound[0].cElements);
  if (!out) return E_OUTOFMEMORY;
  // The byte count is elements times element size: 3 elements of VT_I4 copy 12 bytes. The copy's
  // lock count starts at 0, whatever the source's is.
  std::memcpy(out->pvData, source->pvData, static_cast<size_t>(source->rgsabound[0].cElements) * source->cbElements);
  *copy = out;
  return S_OK;
}

// ---- VARIANT -----------------------------------------------------------------------------

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Frees what the variant owns and leaves it VT_EMPTY. A by-reference variant owns nothing, so only
// its own fields are reset.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // A locked array stops the clear here, with the variant unchanged and still the owner.
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
      // IDispatch derives from IUnknown and both pointers share the union's slot, so punkVal
      // serves for either type.
      v->punkVal->Release();
    }
  }
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
  return S_OK;
}

// Builds the complete copy before touching dest, so a failure leaves dest as it was. A
// by-reference variant is copied as a reference to the same value.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  if (dest == source) return S_OK;
  VARIANT copy;
  std::memcpy(&copy, source, sizeof copy);
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR) {
      // Copying by stored length keeps embedded null characters, and a null BSTR stays null.
      copy.bstrVal = source->bstrVal ? SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal)) : nullptr;
      if (source->bstrVal && !copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) && source->punkVal) {
      // The pointer was already copied with the bytes; the copy needs a reference of its own.
      source->punkVal->AddRef();
    } else if (source->vt > VT_UINT && source->vt != VT_ERROR) {
      return DISP_E_BADVARTYPE;
    }
  }
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // The old value of dest could not be freed, so the new copy is released instead of leaking.
    VariantClear(&copy);
    return hr;
  }
  std::memcpy(dest, &copy, sizeof copy);
  return S_OK;
}

// Works in three steps: Dereference finds the source's value, a separate result is built from it,
// and only a successful result replaces dest. On failure dest keeps its old value.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt) {
  if (!dest || !source) return E_INVALIDARG;
  VARIANT value;
  HRESULT hr = Dereference(source, value);
  if (FAILED(hr)) return hr;

  VARIANT result;
  VariantInit(&result);
  if (value.vt == vt) {
    // Equal types are handled before the refusals below, so VT_NULL to VT_NULL and an array to its
    // own type succeed as copies.
    hr = VariantCopy(&result, &value);
  } else if (vt == VT_EMPTY || vt == VT_NULL || value.vt == VT_NULL || value.vt == VT_ERROR || (vt & VT_ARRAY) ||
             (value.vt & VT_ARRAY)) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_BSTR) {
    if (value.vt == VT_EMPTY) {
      // Allocates a real zero-length string, so a null pointer here can only mean that memory ran
      // out.
      result.bstrVal = SysAllocString(L"");
      hr = result.bstrVal ? S_OK : E_OUTOFMEMORY;
    } else if (IsNumeric(value.vt)) {
      hr = NumberToText(value, flags, result.bstrVal);
    } else {
      hr = DISP_E_TYPEMISMATCH;
    }
    // Set only on success; until then result is VT_EMPTY and the clear on the failure path has
    // nothing to free.
    if (SUCCEEDED(hr)) result.vt = VT_BSTR;
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if ((value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) && value.punkVal) {
      void* object = nullptr;
      // On success the object comes back with a reference already added, which result then owns.
      hr = value.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object);
      if (SUCCEEDED(hr)) {
        result.vt = vt;
        result.punkVal = static_cast<IUnknown*>(object);
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
    } else if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
      result.vt = vt;  // a null interface stays null
      hr = S_OK;
    } else {
      hr = DISP_E_TYPEMISMATCH;
    }
  } else if (IsNumeric(vt)) {
    // Starts as integer 0, which is what VT_EMPTY converts to without any further step.
    Number n;
    if (value.vt == VT_EMPTY) {
      hr = S_OK;
    } else if (IsNumeric(value.vt)) {
      n = NumberOf(value);
      hr = S_OK;
    } else if (value.vt == VT_BSTR) {
      hr = ParseNumber(value.bstrVal, n);
    } else {
      hr = DISP_E_TYPEMISMATCH;
    }
    if (SUCCEEDED(hr)) hr = StoreNumber(n, vt, result);
    // StoreNumber has already set the type by the time a value fails to fit, so it is put back
    // here.
    if (FAILED(hr)) result.vt = VT_EMPTY;
  } else {
    hr = DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  VariantClear(dest);  // dest may be source; value was read out of it already
  // Ownership moves with the bytes, so result must not be cleared afterwards.
  std::memcpy(dest, &result, sizeof result);
  return S_OK;
}
