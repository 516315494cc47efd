// Tests of the COM facility: the support classes (_bstr_t, _variant_t, _com_ptr_t, _com_error),
// error objects and creation of the classes the facilities hand in.
#include <win/atlcom.h>
#include <win/com.h>
#include <win/comdef.h>
#include <win/lumetra_test_hooks.h>
#include <win/msxml.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds COM initialised on the test's thread for the tests that create classes by id; the plain
// tests exercise strings, variants, error objects and dispatch without it. Failures are checked in
// both forms, as a returned HRESULT and as a thrown _com_error with its code and description. Two
// small dispatch classes at the end supply name tables, one shared by the class and one held in
// each object, to show how a name becomes an id and the id reaches the class.
class ComTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

// Narrow text is UTF-8: the five wide characters become six bytes, since the accented letter takes
// two. A null string and an empty one both have length 0, and only operator! tells them apart.
TEST(BstrTest, WideNarrowAndSharing) {
  _bstr_t a(L"h\u00e9llo");
  EXPECT_EQ(a.length(), 5u);
  EXPECT_STREQ(static_cast<const char*>(a), "h\xc3\xa9llo");
  _bstr_t b("h\xc3\xa9llo");
  EXPECT_TRUE(a == b);
  _bstr_t c = a;
  EXPECT_EQ(c.GetBSTR(), a.GetBSTR()) << "copies share the string";
  // Appending must give c a string of its own; if it wrote into the shared one, a would change
  // too, which the length check on a below rules out.
  c += L"!";
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(c)), L"h\u00e9llo!");
  EXPECT_EQ(a.length(), 5u);
  _bstr_t none;
  EXPECT_TRUE(!none);
  EXPECT_EQ(none.length(), 0u);
  _bstr_t empty(L"");
  EXPECT_FALSE(!empty);
  // copy() allocates a separate string that the caller owns, hence the SysFreeString.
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
  // VT_NULL has no text form, so the conversion throws instead of giving an empty string.
  null.vt = VT_NULL;
  EXPECT_THROW((void)static_cast<_bstr_t>(null), _com_error);
}

TEST(ComErrorTest, MessageOfAnUnknownCode) {
  _com_error e(static_cast<HRESULT>(0x8BADF00D));
  EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x8BADF00D));
  // Only the start of the message is compared, so text after the code does not matter. With no
  // error object attached, the description is empty.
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
  // The false means no extra AddRef: e takes over the reference GetErrorInfo handed out and
  // releases it, so the test must not release taken itself.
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
  // A failed query for an unsupported interface leaves the pointer null and does not throw, so
  // callers have to test it before use.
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

// Each row creates the request class or an unknown one and expects the pointer to be set exactly
// when the result is a success.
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
    // Enables the class again for whatever comes next: the last row creates the same class that
    // the row before disabled.
    LumetraComDisableClass(row.clsid, FALSE);
  }
  // Not a real object, just a non-null address. It works only because creation refuses an outer
  // object without calling it.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&rows[0]);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_XMLHTTP, outer, CLSCTX_ALL, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
}

TEST(ComCreationTest, NeedsCoInitialize) {
  HRESULT hr = S_OK;
  // A new thread has not called CoInitialize, whatever the test's own thread did before.
  std::thread([&] {
    void* object = nullptr;
    hr = CoCreateInstance(CLSID_XMLHTTP, nullptr, CLSCTX_ALL, IID_IUnknown, &object);
  }).join();
  EXPECT_EQ(hr, CO_E_NOTINITIALIZED);
}

TEST_F(ComTest, WrapperThrowsWithTheObjectsDescription) {
  IXMLDOMDocumentPtr doc(__uuidof(MSXML2::DOMDocument));
  try {
    // A number is neither a path nor a stream, so load fails, and the wrapper turns the failed
    // HRESULT into an exception carrying the object's error text.
    doc->load(_variant_t(static_cast<int32_t>(5)));
    FAIL() << "a number is no source";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
    EXPECT_GT(e.Description().length(), 0u);
  }
}

// A dispatch face over a fixed name table, and one whose table each object makes for itself.
class Counter : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<Counter, IDispatch> {
public:
  BEGIN_COM_MAP(Counter)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  static const DispatchName* Names() {
    // The entry with the null name ends the table. Ids need not be consecutive, and 8 is left out
    // for the test to call as an unknown member.
    static const DispatchName names[] = {{L"count", 7}, {L"reset", 9}, {nullptr, 0}};
    return names;
  }
  // Id 9 called without DISPATCH_METHOD falls through to the second check and is refused there,
  // since it is not 7. A read of the count also needs somewhere to put the result.
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS*, VARIANT* result) {
    if (id == 9 && (flags & DISPATCH_METHOD)) {
      count = 0;
      return S_OK;
    }
    if (id != 7 || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_I4;
    result->lVal = count;
    return S_OK;
  }
  // Starts away from zero so that a reset is visible.
  LONG count = 41;
};

class Named : public CComObjectRootEx<CComSingleThreadModel>, public IDispatchImpl<Named, IDispatch> {
public:
  BEGIN_COM_MAP(Named)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  const DispatchName* Names() const { return table; }
  HRESULT InvokeMember(DISPID, WORD, DISPPARAMS*, VARIANT*) { return S_OK; }
  DispatchName table[2] = {{L"width", 1}, {nullptr, 0}};
};

TEST(DispatchImplTest, NamesResolveByTheTableAndInvokeReachesTheClass) {
  CComObject<Counter>* counter = nullptr;
  ASSERT_EQ(CComObject<Counter>::CreateInstance(&counter), S_OK);
  // CreateInstance returns an object with no references yet; this pointer takes the first, and
  // counter stays valid only while face holds it.
  CComPtr<IDispatch> face(counter);
  struct Row {
    const char* label;
    std::vector<const wchar_t*> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  } rows[] = {
      {"one name", {L"count"}, S_OK, {7}},
      {"any case, as scripts write it", {L"COUNT", L"Reset"}, S_OK, {7, 9}},
      {"an unknown name among known ones", {L"reset", L"volume", L"count"}, DISP_E_UNKNOWNNAME, {9, DISPID_UNKNOWN, 7}},
      {"a null name", {nullptr}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {"a prefix is not the name", {L"coun"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}}};
  for (Row& row : rows) {
    // The filler shows that each slot is written even when a name fails: reset, volume, count must
    // give 9, DISPID_UNKNOWN, 7, so the lookup goes on past the unknown name.
    std::vector<DISPID> ids(row.names.size(), 12345);
    EXPECT_EQ(face->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(row.names.data()),
                                  static_cast<UINT>(row.names.size()), 0x800, ids.data()),
              row.hr)
        << row.label;
    EXPECT_EQ(ids, row.ids) << row.label;
  }
  DISPID none = 0;
  EXPECT_EQ(face->GetIDsOfNames(IID_NULL, nullptr, 1, 0x800, &none), E_POINTER);
  UINT infos = 5;
  EXPECT_EQ(face->GetTypeInfoCount(&infos), S_OK);
  EXPECT_EQ(infos, 0u);

  VARIANT result;
  VariantInit(&result);
  DISPPARAMS noArgs{nullptr, nullptr, 0, 0};
  ASSERT_EQ(face->Invoke(7, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &noArgs, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 41);
  EXPECT_EQ(face->Invoke(9, IID_NULL, 0x400, DISPATCH_METHOD, &noArgs, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(counter->count, 0);
  EXPECT_EQ(face->Invoke(8, IID_NULL, 0x400, DISPATCH_METHOD, &noArgs, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);

  CComObject<Named>* a = nullptr;
  CComObject<Named>* b = nullptr;
  CComObject<Named>::CreateInstance(&a);
  CComObject<Named>::CreateInstance(&b);
  CComPtr<IDispatch> fa(a), fb(b);
  // Renames the member in b alone; a must still resolve width, and b must no longer do so.
  b->table[0].name = L"height";
  LPOLESTR width[] = {const_cast<LPOLESTR>(L"width")};
  DISPID id = 0;
  EXPECT_EQ(fa->GetIDsOfNames(IID_NULL, width, 1, 0x800, &id), S_OK);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(fb->GetIDsOfNames(IID_NULL, width, 1, 0x800, &id), DISP_E_UNKNOWNNAME) << "each object its own table";
}

}  // namespace
