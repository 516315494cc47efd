// Tests of the COM facility: the support classes (_bstr_t, _variant_t, _com_ptr_t, _com_error),
// error objects and creation of the classes the facilities hand in.
#include <win/com.h>
#include <win/comdef.h>
#include <win/lumetra_test_hooks.h>
#include <win/msxml.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {

class ComTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

TEST(BstrTest, WideNarrowAndSharing) {
  _bstr_t a(L"h\u00e9llo");
  EXPECT_EQ(a.length(), 5u);
  EXPECT_STREQ(static_cast<const char*>(a), "h\xc3\xa9llo");
  _bstr_t b("h\xc3\xa9llo");
  EXPECT_TRUE(a == b);
  _bstr_t c = a;
  EXPECT_EQ(c.GetBSTR(), a.GetBSTR()) << "copies share the string";
  c += L"!";
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(c)), L"h\u00e9llo!");
  EXPECT_EQ(a.length(), 5u);
  _bstr_t none;
  EXPECT_TRUE(!none);
  EXPECT_EQ(none.length(), 0u);
  _bstr_t empty(L"");
  EXPECT_FALSE(!empty);
  BSTR owned = a.copy();
  EXPECT_NE(owned, a.GetBSTR());
  SysFreeString(owned);
}

TEST(VariantTTest, ConstructorsAndConversions) {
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
  EXPECT_THROW((void)static_cast<_bstr_t>(null), _com_error);
}

TEST(ComErrorTest, MessageOfAnUnknownCode) {
  _com_error e(static_cast<HRESULT>(0x8BADF00D));
  EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x8BADF00D));
  EXPECT_EQ(std::wstring(e.ErrorMessage()).rfind(L"Unknown error 0x8BADF00D", 0), 0u) << e.ErrorMessage();
  EXPECT_EQ(e.Description().length(), 0u);
}

TEST(ErrorInfoTest, GetErrorInfoHandsOverAndClears) {
  ICreateErrorInfoPtr create;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  wchar_t text[] = L"it broke";
  create->SetDescription(text);
  IErrorInfoPtr info(create);
  ASSERT_TRUE(info);
  SetErrorInfo(0, info);
  IErrorInfo* taken = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &taken), S_OK);
  ASSERT_NE(taken, nullptr);
  _com_error e(E_FAIL, taken, false);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(e.Description())), L"it broke");
  IErrorInfo* again = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
  EXPECT_EQ(again, nullptr);
}

TEST_F(ComTest, SmartPointerCreatesQueriesAndGuardsNull) {
  IXMLDOMDocumentPtr doc;
  ASSERT_EQ(doc.CreateInstance(__uuidof(MSXML2::DOMDocument)), S_OK);
  IXMLDOMNodePtr node = doc;  // QueryInterface to a base interface
  EXPECT_TRUE(node);
  IXMLHTTPRequestPtr notARequest = doc;
  EXPECT_FALSE(notARequest) << "a document is no request object";
  IXMLDOMNodePtr none;
  try {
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
    LumetraComDisableClass(row.clsid, row.disable ? TRUE : FALSE);
    IXMLHTTPRequestPtr req;
    EXPECT_EQ(req.CreateInstance(row.clsid), row.hr);
    EXPECT_EQ(static_cast<bool>(req), SUCCEEDED(row.hr));
    LumetraComDisableClass(row.clsid, FALSE);
  }
  IUnknown* outer = reinterpret_cast<IUnknown*>(&rows[0]);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_XMLHTTP, outer, CLSCTX_ALL, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
}

TEST(ComCreationTest, NeedsCoInitialize) {
  HRESULT hr = S_OK;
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
    EXPECT_GT(e.Description().length(), 0u);
  }
}

}  // namespace
