// Tests of the COM object basics: variant conversions, byte arrays, the support classes
// (_bstr_t, _variant_t, _com_ptr_t, _com_error) and creation of the built-in classes.
#include "win/com.h"
#include "win/comdef.h"
#include "win/msxml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Exercises the COM basics from plain VARIANT calls up to the wrapper classes and the creation of
// built-in objects. Tests that create objects use this fixture, which pairs CoInitialize with
// CoUninitialize around each test; the others need no COM start and are plain tests. The Make
// helpers return VARIANTs that belong to the caller, who must clear those holding text. Disabling
// a class changes state shared by the whole process, so a test that does it has to undo it.
class ComTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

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
  // VARIANT_TRUE is -1 and not 1, which is why true converts to the text "-1".
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
VARIANT MakeText(const wchar_t* v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  // The string is allocated here and freed by the caller's VariantClear, or by a conversion in
  // place.
  x.bstrVal = SysAllocString(v);
  return x;
}
// Meant for types without a value, such as VT_EMPTY and VT_NULL; nothing but the type is set.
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
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The overflow rows lie outside
  // their target's range: 70000 is above the 32767 of a VT_I2, and 1e400 is above the largest
  // double, about 1.8e308.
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
  // The row is not const because its source is cleared at the end of the loop.
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    VARIANT out;
    // The destination has to be a valid VARIANT before the call, since a conversion releases what
    // it held.
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &row.source, row.flags, row.to);
    EXPECT_EQ(hr, row.hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, row.to);
      if (row.text) {
        EXPECT_EQ(std::wstring(out.bstrVal, SysStringLen(out.bstrVal)), row.text);
      } else if (row.to == VT_I4) {
        EXPECT_EQ(out.lVal, row.number);
      } else if (row.to == VT_BOOL) {
        EXPECT_EQ(out.boolVal, row.number);
      }
    } else {
      // A failed conversion must leave the destination as it was initialised, with no half-made
      // value.
      EXPECT_EQ(out.vt, VT_EMPTY);
    }
    VariantClear(&out);
    VariantClear(&row.source);
  }
}

TEST(VariantTest, ChangeTypeInPlaceFreesTheOldValue) {
  VARIANT v = MakeText(L"123");
  // Source and destination are the same, so the number has to be read from the text before the
  // string is freed. The result owns no memory and needs no VariantClear.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 123);
}

TEST(SafeArrayTest, ByteVectorLifeCycle) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(a, nullptr);
  // Neither bound is expected to be -1, so a call that wrote nothing would be noticed.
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
  // Locks the array until SafeArrayUnaccessData.
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  std::memcpy(data, "abc", 3);
  // Refused because of the lock; the array stays intact and is used further below.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);

  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  // The variant now owns the array, and VariantClear(&v) destroys it, so there is no
  // SafeArrayDestroy here.
  v.parray = a;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  // The copy has an array of its own, so clearing both variants frees each array once.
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
  // The upper bound is the lower bound plus the count less one: 0 + 0 - 1 = -1.
  EXPECT_EQ(hi, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr) << "only fixed-size elements";
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr) << "one dimension only";
}

TEST(BstrTest, WideNarrowAndSharing) {
  _bstr_t a(L"h\u00e9llo");
  // Five characters, though the narrow form has six bytes, as the accented letter takes two in
  // UTF-8.
  EXPECT_EQ(a.length(), 5u);
  EXPECT_STREQ(static_cast<const char*>(a), "h\xc3\xa9llo");
  _bstr_t b("h\xc3\xa9llo");
  EXPECT_TRUE(a == b);
  _bstr_t c = a;
  EXPECT_EQ(c.GetBSTR(), a.GetBSTR()) << "copies share the string";
  // Appending must give c a string of its own; a shared it until now and keeps its five
  // characters.
  c += L"!";
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(c)), L"h\u00e9llo!");
  EXPECT_EQ(a.length(), 5u);
  // A _bstr_t without a string and one holding an empty string both have length 0; only operator!
  // tells them apart.
  _bstr_t none;
  EXPECT_TRUE(!none);
  EXPECT_EQ(none.length(), 0u);
  _bstr_t empty(L"");
  EXPECT_FALSE(!empty);
  // copy() allocates a new string that the caller has to free.
  BSTR owned = a.copy();
  EXPECT_NE(owned, a.GetBSTR());
  SysFreeString(owned);
}

TEST(VariantTTest, ConstructorsAndConversions) {
  // The casts pick the constructor, and with it the type: short gives VT_I2, int32_t gives VT_I4.
  EXPECT_EQ(_variant_t(static_cast<short>(0)).vt, VT_I2) << "the async argument form";
  EXPECT_EQ(_variant_t(true).vt, VT_BOOL);
  EXPECT_EQ(_variant_t(static_cast<int32_t>(5)).vt, VT_I4);
  EXPECT_EQ(_variant_t(L"x").vt, VT_BSTR);
  EXPECT_EQ(vtMissing.vt, VT_ERROR);
  EXPECT_EQ(vtMissing.scode, DISP_E_PARAMNOTFOUND);
  _variant_t text(L"12");
  EXPECT_EQ(static_cast<int32_t>(text), 12);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(static_cast<_bstr_t>(_variant_t(static_cast<int32_t>(9))))), L"9");
  _variant_t null;
  null.vt = VT_NULL;
  // VT_NULL has no text form, as in the conversion table, and the wrapper reports that by
  // throwing.
  EXPECT_THROW((void)static_cast<_bstr_t>(null), _com_error);
}

TEST(ComErrorTest, MessageOfAnUnknownCode) {
  _com_error e(static_cast<HRESULT>(0x8BADF00D));
  EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x8BADF00D));
  // rfind with position 0 matches only at the start, so this is a prefix check that allows more
  // text after the code.
  EXPECT_EQ(std::wstring(e.ErrorMessage()).rfind(L"Unknown error 0x8BADF00D", 0), 0u) << e.ErrorMessage();
  // No error object was given, so there is no description to show.
  EXPECT_EQ(e.Description().length(), 0u);
}

TEST(ErrorInfoTest, GetErrorInfoHandsOverAndClears) {
  ICreateErrorInfoPtr create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  wchar_t text[] = L"it broke";
  // SetDescription takes a pointer to non-const text, hence the local array and not a literal.
  create->SetDescription(text);
  IErrorInfoPtr info(create);
  ASSERT_TRUE(info);
  SetErrorInfo(0, info);
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_OK);
  ASSERT_NE(taken, nullptr);
  // The false means no extra AddRef: the error object takes over the reference that GetErrorInfo
  // returned, so taken is not released here.
  _com_error e(E_FAIL, taken, false);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(e.Description())), L"it broke");
  IErrorInfo* again = nullptr;
  // The first call took the error object away, so the second finds none and sets the pointer to
  // null.
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
}

TEST_F(ComTest, SmartPointerCreatesQueriesAndGuardsNull) {
  IXMLDOMDocumentPtr doc;
  ASSERT_EQ(doc.CreateInstance(__uuidof(MSXML2::DOMDocument)), S_OK);
  IXMLDOMNodePtr node = doc;  // QueryInterface to a base interface
  EXPECT_TRUE(node);
  // The assignment asks for an interface the document lacks; the pointer ends up null and nothing
  // is thrown.
  IXMLHTTPRequestPtr notARequest = doc;
  EXPECT_FALSE(notARequest) << "a document is no request object";
  IXMLDOMNodePtr none;
  try {
    // The throw comes from operator->, before any method is reached.
    none->GetnodeName();
    FAIL() << "a null pointer must throw";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  none.Release();  // no throw on null
  EXPECT_TRUE(none == nullptr);
}

TEST_F(ComTest, CreationFailures) {
  struct Row {
    const char* label;
    CLSID clsid;
    bool disable;
    HRESULT hr;
  };
  const CLSID unknown = lumetra::com_detail::ParseGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
  Row rows[] = {
      {"unknown class", unknown, false, REGDB_E_CLASSNOTREG},
      {"disabled request class", CLSID_XMLHTTP, true, REGDB_E_CLASSNOTREG},
      {"request class", CLSID_XMLHTTP, false, S_OK},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // CoCreateInstance looks at the disabled list before the table of built-in classes, so a
    // disabled class looks unregistered. FALSE in the third row takes it off the list.
    LumetraComDisableClass(row.clsid, row.disable ? TRUE : FALSE);
    IXMLHTTPRequestPtr req;
    EXPECT_EQ(req.CreateInstance(row.clsid), row.hr);
    EXPECT_EQ(static_cast<bool>(req), SUCCEEDED(row.hr));
    // The list outlives the test; an entry left in it would make later creations of this class
    // fail.
    LumetraComDisableClass(row.clsid, FALSE);
  }
  // Any address that is not null will do, because CoCreateInstance refuses aggregation without
  // using the outer object.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&rows[0]);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_XMLHTTP, outer, CLSCTX_ALL, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
}

TEST(ComCreationTest, NeedsCoInitialize) {
  HRESULT hr = S_OK;
  // A new thread has not called CoInitialize, whatever earlier tests did on the main thread. The
  // join makes hr safe to read afterwards.
  std::thread([&] {
    void* object = nullptr;
    hr = CoCreateInstance(CLSID_XMLHTTP, nullptr, CLSCTX_ALL, IID_IUnknown, &object);
  }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
}

TEST_F(ComTest, WrapperThrowsWithTheObjectsDescription) {
  IXMLDOMDocumentPtr doc(__uuidof(MSXML2::DOMDocument));
  try {
    doc->load(_variant_t(static_cast<int32_t>(5)));
    FAIL() << "a number is no source";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    // Checks that the failing call left a description which the wrapper attached to the exception,
    // not its wording.
    EXPECT_GT(e.Description().length(), 0u);
  }
}

}  // namespace
