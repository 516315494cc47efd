// The page host on its own: scripts in document order, the page's globals, the external
// object, the page's functions, timers, runaway scripts and hostile markup.
#include "platform/browser/page_host.h"

#include <win/lumetra_test_hooks.h>
#include <win/mshtml.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::browser::PageHost;
using lumetra::browser::PageServices;

// An external object with one member, OnWebPageEvent, answering "echo:" and the text; a
// second member, Boom, throws a C++ exception out of Invoke.
class FakeExternal : public IDispatch {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = (riid == IID_IUnknown || riid == IID_IDispatch) ? this : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (std::wcscmp(names[0], L"OnWebPageEvent") == 0) return (*ids = 1), S_OK;
    if (std::wcscmp(names[0], L"Boom") == 0) return (*ids = 2), S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id == 2) throw std::runtime_error("boom");
    std::wstring text = params->cArgs > 0 && params->rgvarg[0].vt == VT_BSTR ? params->rgvarg[0].bstrVal : L"?";
    calls.push_back(text);
    if (onCall) onCall();
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString((L"echo:" + text).c_str());
    return S_OK;
  }

  ULONG refs = 1;
  std::vector<std::wstring> calls;
  std::function<void()> onCall;  // runs inside each OnWebPageEvent
};

// Runs the work on a thread of its own; false when it has not ended after a minute (a hang).
bool EndsInTime(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

class PageHostTest : public ::testing::Test {
protected:
  void TearDown() override {
    LumetraBrowserSetScriptBudget(0);
    LumetraBrowserSetScriptHeapLimit(0);
  }

  std::shared_ptr<PageHost> MakePage(const std::wstring& url = L"http://127.0.0.1:8080/web/page.html") {
    PageServices services;
    services.fetch = [this](const std::wstring& src, std::string& body) {
      auto it = files.find(src);
      if (it == files.end()) return false;
      body = it->second;
      return true;
    };
    services.external = [this]() -> IDispatch* {
      external.AddRef();
      return &external;
    };
    services.startTimer = [this](UINT_PTR id, UINT ms) { timers[id] = ms; };
    services.stopTimer = [this](UINT_PTR id) { timers.erase(id); };
    services.log = [this](const std::wstring& line) { logs.push_back(line); };
    return std::make_shared<PageHost>(url, std::move(services));
  }

  // The script's value as text (VT_BSTR, or the number or boolean written out).
  static std::wstring Eval(PageHost& page, const std::wstring& code) {
    VARIANT result;
    HRESULT hr = page.ExecScript(code, L"javascript", &result);
    if (FAILED(hr)) return L"<failed>";
    std::wstring text = result.vt == VT_BSTR ? std::wstring(result.bstrVal)
                        : result.vt == VT_I4 ? std::to_wstring(result.lVal)
                        : result.vt == VT_BOOL ? (result.boolVal ? L"true" : L"false")
                                               : L"<" + std::to_wstring(result.vt) + L">";
    VariantClear(&result);
    return text;
  }

  std::map<std::wstring, std::string> files;
  FakeExternal external;
  std::map<UINT_PTR, UINT> timers;
  std::vector<std::wstring> logs;
};

TEST_F(PageHostTest, ScriptsRunInDocumentOrderWithTheirGlobals) {
  files[L"http://127.0.0.1:8080/web/a.js"] = "order.push('a:' + document.readyState);";
  files[L"http://127.0.0.1:8080/lib/b.js"] = "order.push('b');";
  auto page = MakePage();
  page->Load(
      "<html><head><script>var order = ['inline1'];</script>"
      "<script src=\"a.js\"></script><script type=\"text/vbscript\">order.push('never')</script></head>"
      "<body><div><p><script src=\"/lib/b.js\"></script></p></div><script src=\"missing.js\"></script>"
      "<script>order.push('inline2'); var seen = window === this && self === window;</script></body></html>");
  EXPECT_EQ(Eval(*page, L"order.join(',')"), L"inline1,a:loading,b,inline2");
  EXPECT_EQ(Eval(*page, L"seen"), L"true");
  EXPECT_EQ(Eval(*page, L"document.readyState"), L"complete");
  EXPECT_EQ(page->ReadyState(), L"complete");
  ASSERT_EQ(logs.size(), 1u);  // the missing script
  EXPECT_NE(logs[0].find(L"missing.js"), std::wstring::npos);
}

TEST_F(PageHostTest, LocationDescribesThePageAddress) {
  auto page = MakePage(L"http://127.0.0.1:8080/web/page.html?x=1#top");
  page->Load("<p>no scripts</p>");
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"location.href", L"http://127.0.0.1:8080/web/page.html?x=1#top"},
      {L"String(location)", L"http://127.0.0.1:8080/web/page.html?x=1#top"},
      {L"location.protocol", L"http:"},
      {L"location.host", L"127.0.0.1:8080"},
      {L"location.hostname", L"127.0.0.1"},
      {L"location.port", L"8080"},
      {L"location.pathname", L"/web/page.html"},
      {L"location.search", L"?x=1"},
      {L"location.hash", L"#top"},
      {L"document.URL", L"http://127.0.0.1:8080/web/page.html?x=1#top"},
      {L"document.location === location", L"true"},
  };
  for (const auto& row : rows) EXPECT_EQ(Eval(*page, row.first), row.second) << row.first;
}

TEST_F(PageHostTest, ExternalMembersAreCalledByName) {
  auto page = MakePage();
  page->Load("<script>var answer = window.external.OnWebPageEvent('<request/>');</script>");
  EXPECT_EQ(Eval(*page, L"answer"), L"echo:<request/>");
  ASSERT_EQ(external.calls.size(), 1u);
  EXPECT_EQ(external.calls[0], L"<request/>");
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      // a member the object does not name is a script error the page can catch
      {L"try { external.SetBrowserObj(null); 'called' } catch (e) { e instanceof TypeError }", L"true"},
      // an exception of the object never crosses into the engine: the call fails
      {L"try { external.Boom(); 'called' } catch (e) { 'failed' }", L"failed"},
      {L"external.OnWebPageEvent('again')", L"echo:again"},
  };
  for (const auto& row : rows) EXPECT_EQ(Eval(*page, row.first), row.second) << row.first;
  EXPECT_EQ(external.refs, 1u);  // every reference the page took is given back
}

TEST_F(PageHostTest, ExecScriptReportsFailures) {
  auto page = MakePage();
  page->Load("<script>function f() { return 1; }</script>");
  const struct {
    const char* label;
    const wchar_t* code;
    const wchar_t* language;
    HRESULT expected;
  } rows[] = {
      {"plain", L"f()", L"javascript", S_OK},
      {"language in any case", L"f()", L"JavaScript", S_OK},
      {"no language", L"f()", L"", S_OK},
      {"syntax error", L"f(", L"javascript", SCRIPT_E_REPORTED},
      {"thrown", L"throw new Error('x')", L"javascript", SCRIPT_E_REPORTED},
      {"undefined function", L"nothere()", L"javascript", SCRIPT_E_REPORTED},
      {"another language", L"f()", L"vbscript", E_INVALIDARG},
  };
  for (const auto& row : rows) EXPECT_EQ(page->ExecScript(row.code, row.language, nullptr), row.expected) << row.label;
}

TEST_F(PageHostTest, ARunawayScriptIsStoppedAndThePageGoesOn) {
  LumetraBrowserSetScriptBudget(200);
  auto page = MakePage();
  page->Load("<script>var before = 1; while (true) {}</script><script>var after = 2;</script>");
  EXPECT_EQ(Eval(*page, L"before + after"), L"3");
  EXPECT_EQ(page->ExecScript(L"for (;;) { try { while (true) {} } catch (e) {} }", L"javascript", nullptr),
            SCRIPT_E_REPORTED);
  EXPECT_EQ(Eval(*page, L"before"), L"1");
}

// Whatever script the engine would run outside the page's own entries (a finalizer when the
// heap goes, the toString of a thrown object while the error is logged) ends within the budget.
TEST_F(PageHostTest, NoScriptOutrunsTheBudget) {
  LumetraBrowserSetScriptBudget(200);
  auto page = MakePage();
  page->Load(
      "<script>var engine = typeof Duktape; var kept = {};"
      "try { Duktape.fin(kept, function () { while (true) {} }); } catch (e) {}</script>");
  EXPECT_EQ(Eval(*page, L"engine"), L"undefined");  // no finalizers for page objects
  HRESULT thrown = S_OK;
  ASSERT_TRUE(EndsInTime([&] {
    thrown = page->ExecScript(L"throw { toString: function () { while (true) {} } }", L"javascript", nullptr);
  }));
  EXPECT_EQ(thrown, SCRIPT_E_REPORTED);
  EXPECT_EQ(Eval(*page, L"1 + 1"), L"2");
  ASSERT_TRUE(EndsInTime([&] { page.reset(); }));
}

// A page's heap is capped while its script runs: an allocation past the cap is an error the
// script sees (or that ends it), and the page works again once it lets go.
TEST_F(PageHostTest, TheScriptHeapIsCapped) {
  LumetraBrowserSetScriptHeapLimit(16u << 20);
  auto page = MakePage();
  page->Load("<script>var made; try { var big = 'x'.repeat(64 << 20); made = 'made'; } catch (e) { made = e.message; }</script>");
  EXPECT_EQ(Eval(*page, L"made"), L"alloc failed");
  EXPECT_EQ(page->ExecScript(L"var a = []; for (;;) a.push('x'.repeat(1000) + a.length);", L"javascript", nullptr),
            SCRIPT_E_REPORTED);
  EXPECT_EQ(page->ExecScript(L"a = null;", L"javascript", nullptr), S_OK);
  EXPECT_EQ(Eval(*page, L"'x'.repeat(1 << 20).length"), L"1048576");
}

// Script that reaches the program, which reaches a page (another or the same) again, nests only
// so deep: the innermost call fails and every page unwinds and goes on.
TEST_F(PageHostTest, ReentrantCallsNestOnlySoDeep) {
  auto first = MakePage(L"http://127.0.0.1:8080/web/first.html");
  auto second = MakePage(L"http://127.0.0.1:8080/web/second.html");
  first->Load("<p>first</p>");
  second->Load("<p>second</p>");
  int calls = 0;
  external.onCall = [&] {
    PageHost& next = ++calls % 2 ? *second : *first;
    next.ExecScript(L"external.OnWebPageEvent('deeper')", L"javascript", nullptr);
  };
  EXPECT_EQ(first->ExecScript(L"external.OnWebPageEvent('start')", L"javascript", nullptr), S_OK);
  EXPECT_LE(calls, PageHost::kMaxNestedEntries);
  EXPECT_GE(calls, PageHost::kMaxNestedEntries - 2);
  external.onCall = nullptr;
  EXPECT_FALSE(first->Busy());
  EXPECT_EQ(Eval(*first, L"'first'"), L"first");
  EXPECT_EQ(Eval(*second, L"'second'"), L"second");
  EXPECT_EQ(external.refs, 1u);
}

TEST_F(PageHostTest, PageFunctionsAreReachedByName) {
  auto page = MakePage();
  page->Load(
      "<script>function yes(a) { return a === 'arg'; } function num() { return 42; } function half() { return 0.5; }"
      "function text(a) { return 'got ' + a; } function nothing() {} function fails() { throw 1; }"
      "var notAFunction = 3;</script>");
  const struct {
    const wchar_t* name;
    HRESULT expected;
    VARTYPE type;
  } rows[] = {
      {L"yes", S_OK, VT_BOOL},          {L"num", S_OK, VT_I4},
      {L"half", S_OK, VT_R8},           {L"text", S_OK, VT_BSTR},
      {L"nothing", S_OK, VT_EMPTY},     {L"fails", DISP_E_EXCEPTION, VT_EMPTY},
      {L"notAFunction", DISP_E_UNKNOWNNAME, VT_EMPTY}, {L"undefinedName", DISP_E_UNKNOWNNAME, VT_EMPTY},
  };
  for (const auto& row : rows) {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = page->FindFunction(row.name, &id);
    if (FAILED(hr)) {
      EXPECT_EQ(hr, row.expected) << row.name;
      continue;
    }
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(L"arg");
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result;
    EXCEPINFO info{};
    EXPECT_EQ(page->CallFunction(id, &params, &result, &info), row.expected) << row.name;
    EXPECT_EQ(result.vt, row.type) << row.name;
    if (row.type == VT_BOOL) {
      EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    }
    if (row.type == VT_BSTR) {
      EXPECT_EQ(std::wstring(result.bstrVal), L"got arg");
    }
    VariantClear(&result);
    VariantClear(&arg);
    SysFreeString(info.bstrDescription);
  }
}

TEST_F(PageHostTest, TimersRunOnceWhenDueAndCanBeCleared) {
  auto page = MakePage();
  page->Load(
      "<script>var fired = []; var a = setTimeout(function (x) { fired.push(x); }, 50, 'a');"
      "var b = setTimeout(\"fired.push('b')\", 10); var c = setTimeout(function () { fired.push('c'); }); "
      "clearTimeout(c);</script>");
  ASSERT_EQ(timers.size(), 2u);  // c was cleared
  std::vector<UINT_PTR> due;
  for (const auto& timer : timers) due.push_back(timer.first);
  EXPECT_EQ(timers[due[0]], 50u);
  EXPECT_EQ(timers[due[1]], 10u);
  for (UINT_PTR id : due) page->RunTimer(id);
  page->RunTimer(due[0]);  // a timer runs once
  EXPECT_EQ(Eval(*page, L"fired.join(',')"), L"a,b");
}

// Parsing time grows with the square of the nesting: a page nesting deeper than the parser can
// take in reasonable time is shown without scripts (and a line says so); a deep but sane one
// and a long flat one run theirs.
TEST_F(PageHostTest, MarkupNestedBeyondReasonIsNotParsed) {
  const struct {
    const char* label;
    const char* repeated;
    int times;
    bool runs;
  } rows[] = {
      {"500 nested", "<div>", 500, true},
      {"100000 nested", "<div>", 100000, false},
      {"100000 closed", "<div></div>", 100000, true},
      {"100000 paragraphs", "<p>x", 100000, true},
  };
  for (const auto& row : rows) {
    std::string html;
    for (int i = 0; i < row.times; ++i) html += row.repeated;
    html += "<script>var ran = 'yes';</script>";
    logs.clear();
    auto page = MakePage();
    page->Load(html);
    EXPECT_EQ(Eval(*page, L"typeof ran === 'string'"), row.runs ? L"true" : L"false") << row.label;
    EXPECT_EQ(logs.size(), row.runs ? 0u : 1u) << row.label;
  }
}

TEST(ResolveUrlTest, AddressesResolveAgainstThePage) {
  const wchar_t* base = L"http://127.0.0.1:8080/web/dir/page.html?q=1";
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"a.js", L"http://127.0.0.1:8080/web/dir/a.js"},
      {L"../b.js", L"http://127.0.0.1:8080/web/dir/../b.js"},
      {L"/root.js", L"http://127.0.0.1:8080/root.js"},
      {L"//other:1/x.js", L"http://other:1/x.js"},
      {L"https://host/y.js", L"https://host/y.js"},
      {L"?z=2", L"http://127.0.0.1:8080/web/dir/page.html?z=2"},
  };
  for (const auto& row : rows) EXPECT_EQ(lumetra::browser::ResolveUrl(base, row.first), row.second) << row.first;
}

}  // namespace
