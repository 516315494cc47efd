// Tests of the base facility's automation types: variant conversions and byte arrays.
#include <win/oleauto.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Exercises the conversions, copies and byte arrays by calling the public functions and checking
// their codes and results. The small builders return a variant by value, already initialized, so a
// table row can hold one as its source. The table's loop converts each source into a fresh
// variant, compares the outcome and then clears both. Ownership runs through all the tests: a
// variant that holds a string or an array must be cleared once, and an array put in a variant is
// freed through that variant.
VARIANT MakeI4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT MakeR8(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
VARIANT MakeBool(bool v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
// The returned variant owns the allocated string. Copying the struct copies just the pointer, so a
// single holder may clear it.
VARIANT MakeText(const wchar_t* v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(v);
  return x;
}
VARIANT MakeType(VARTYPE vt) {
  VARIANT x;
  VariantInit(&x);
  x.vt = vt;
  return x;
}

TEST(VariantTest, ChangeTypeTable) {
  struct Row {
    const char* label;
    VARIANT source;
    VARTYPE to;
    USHORT flags;
    HRESULT hr;
    const wchar_t* text;  // expected BSTR result, or null
    long long number;     // expected integer result otherwise
  };
  Row rows[] = {
      {"int to text", MakeI4(42), VT_BSTR, 0, S_OK, L"42", 0},
      {"negative int to text", MakeI4(-7), VT_BSTR, 0, S_OK, L"-7", 0},
      {"text with blanks to int", MakeText(L" 17 "), VT_I4, 0, S_OK, nullptr, 17},
      {"text not a number", MakeText(L"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
      {"half rounds to even (down)", MakeR8(2.5), VT_I4, 0, S_OK, nullptr, 2},
      {"half rounds to even (up)", MakeR8(3.5), VT_I4, 0, S_OK, nullptr, 4},
      {"true to text", MakeBool(true), VT_BSTR, 0, S_OK, L"-1", 0},
      {"true to text, alpha", MakeBool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, L"True", 0},
      {"text True to bool", MakeText(L"True"), VT_BOOL, 0, S_OK, nullptr, VARIANT_TRUE},
      {"empty to text", MakeType(VT_EMPTY), VT_BSTR, 0, S_OK, L"", 0},
      {"empty to int", MakeType(VT_EMPTY), VT_I4, 0, S_OK, nullptr, 0},
      {"null to text", MakeType(VT_NULL), VT_BSTR, 0, DISP_E_TYPEMISMATCH, nullptr, 0},
      {"int too big for short", MakeI4(70000), VT_I2, 0, DISP_E_OVERFLOW, nullptr, 0},
      {"text too big for double", MakeText(L"1e400"), VT_R8, 0, DISP_E_OVERFLOW, nullptr, 0},
      {"double to text", MakeR8(0.1), VT_BSTR, 0, S_OK, L"0.1", 0},
  };
  // The rows are taken by non-const reference because the end of the loop clears each source,
  // which frees the strings made by MakeText.
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &row.source, row.flags, row.to);
    EXPECT_EQ(hr, row.hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, row.to);
      if (row.text) {
        // The length comes from the BSTR itself, so the "empty to text" row expects a string of
        // length 0.
        EXPECT_EQ(std::wstring(out.bstrVal, SysStringLen(out.bstrVal)), row.text);
      } else if (row.to == VT_I4) {
        EXPECT_EQ(out.lVal, row.number);
      } else if (row.to == VT_BOOL) {
        EXPECT_EQ(out.boolVal, row.number);
      }
    } else {
      // A failed conversion leaves the destination as it was, here the VT_EMPTY set by
      // VariantInit.
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
    VariantClear(&out);
    VariantClear(&row.source);
  }
}

TEST(VariantTest, ChangeTypeInPlaceFreesTheOldValue) {
  VARIANT v = MakeText(L"123");
  // Source and destination are the same variant: the number is worked out first, and clearing the
  // destination then frees the text.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 123);
}

TEST(SafeArrayTest, ByteVectorLifeCycle) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(a, nullptr);
  LONG lo = -1, hi = -1;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  std::memcpy(data, "abc", 3);
  // The open access holds a lock, so the destroy is refused and frees nothing; the array stays
  // usable for the steps below.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  // The variant now owns the array, so clearing it replaces a call to SafeArrayDestroy.
  v.parray = a;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  EXPECT_NE(copy.parray, a);
  EXPECT_EQ(std::memcmp(copy.parray->pvData, "abc", 3), 0);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(SafeArrayTest, EmptyAndRefusedArrays) {
  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(empty, nullptr);
  LONG hi = 0;
  SafeArrayGetUBound(empty, 1, &hi);
  // Lower bound 0 plus 0 elements minus 1 gives -1, which differs from the 0 that hi starts with.
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr) << "only fixed-size elements";
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr) << "one dimension only";
}

}  // namespace
