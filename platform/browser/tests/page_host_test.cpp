// The page host on its own: scripts in document order, the page's globals, the external
// object, the page's functions, timers, runaway scripts and hostile markup.
#include "platform/browser/page_host.h"

#include "platform/browser/nesting.h"

#include <win/lumetra_test_hooks.h>
#include <win/mshtml.h>

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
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
    std::wstring text = params->cArgs > 0 && params->rgvarg[0].vt == VT_BSTR ? params->rgvarg[0].bstrVal : L"?";
    if (id == 1) calls.push_back(text);
    if (onCall) onCall();
    if (id == 2) throw std::runtime_error("boom");
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString((L"echo:" + text).c_str());
    return S_OK;
  }

  ULONG refs = 1;
  std::vector<std::wstring> calls;
  std::function<void()> onCall;  // runs inside each call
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
    std::wstring text = result.vt == VT_BSTR   ? std::wstring(result.bstrVal)
                        : result.vt == VT_I4   ? std::to_wstring(result.lVal)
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

// A script the budget stopped says so in the log, however the engine ended it: at an instruction
// of its own, or in the error of a call to the program that failed once the budget was spent
// (the program's time counts: the page waited for it). The page goes on.
TEST_F(PageHostTest, AScriptStoppedByItsBudgetSaysSo) {
  const struct {
    const char* label;
    const wchar_t* code;
  } rows[] = {
      {"its own loop", L"while (true) {}"},
      {"a call that fails past the budget", L"try { external.Boom(); } catch (e) {} while (true) {}"},
  };
  auto page = MakePage();
  page->Load("<p>page</p>");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraBrowserSetScriptBudget(200);
    external.onCall = [] {
      while (!PageHost::TimedOut()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    logs.clear();
    HRESULT hr = S_OK;
    ASSERT_TRUE(EndsInTime([&] { hr = page->ExecScript(row.code, L"javascript", nullptr); }));
    external.onCall = nullptr;
    EXPECT_EQ(hr, SCRIPT_E_REPORTED);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              L"page http://127.0.0.1:8080/web/page.html: script error in execScript: it ran past its time "
              L"budget");
    LumetraBrowserSetScriptBudget(600000);  // the checks below take what they take, on a loaded machine too
    EXPECT_EQ(Eval(*page, L"1 + 1"), L"2");
  }
  // a script's own error is still told as the engine tells it
  logs.clear();
  EXPECT_EQ(page->ExecScript(L"throw new Error('mine')", L"javascript", nullptr), SCRIPT_E_REPORTED);
  EXPECT_EQ(logs, std::vector<std::wstring>{L"page http://127.0.0.1:8080/web/page.html: script error in execScript: "
                                            L"Error: mine"});
}

// A page's heap is capped while its script runs: an allocation past the cap is an error the
// script sees (or that ends it), and the page works again once it lets go.
TEST_F(PageHostTest, TheScriptHeapIsCapped) {
  LumetraBrowserSetScriptHeapLimit(16u << 20);
  auto page = MakePage();
  page->Load(
      "<script>var made; try { var big = 'x'.repeat(64 << 20); made = 'made'; } catch (e) { made = e.message; "
      "}</script>");
  EXPECT_EQ(Eval(*page, L"made"), L"alloc failed");
  EXPECT_EQ(page->ExecScript(L"var a = []; for (;;) a.push('x'.repeat(1000) + a.length);", L"javascript", nullptr),
            SCRIPT_E_REPORTED);
  EXPECT_EQ(page->ExecScript(L"a = null;", L"javascript", nullptr), S_OK);
  EXPECT_EQ(Eval(*page, L"'x'.repeat(1 << 20).length"), L"1048576");
}

// The budget holds for script whose time goes to the engine's own work: long built-in calls that
// allocate as they go, and allocations that fail near the heap's cap, caught and tried again.
// Each call returns (well within the watchdog) as a script error, and the page works on: its
// collections run again (cyclic garbage past the cap is freed).
TEST_F(PageHostTest, TheBudgetHoldsForScriptsThatAllocate) {
  LumetraBrowserSetScriptHeapLimit(16u << 20);
  const struct {
    const char* label;
    const wchar_t* code;
  } rows[] = {
      {"joins that fill the heap", L"var a = []; for (;;) a.push(new Array(100000).join('x'));"},
      {"joins caught and tried again", L"for (;;) { try { new Array(1e9).join('x'); } catch (e) {} }"},
      {"a full heap caught and tried again",
       L"var keep = []; for (;;) { try { keep.push({n: keep.length, s: 's' + keep.length}); } catch (e) {} }"},
      {"catches nested deep",
       L"function f(n) { try { if (n) f(n - 1); else for (;;) new Array(1e9).join(); }"
       L" catch (e) { for (;;) { try { new Array(1e9).join(); } catch (g) {} } } } f(50);"},
  };
  auto page = MakePage();
  page->Load("<p>page</p>");
  for (const auto& row : rows) {
    LumetraBrowserSetScriptBudget(200);
    HRESULT hr = S_OK;
    ASSERT_TRUE(EndsInTime([&] { hr = page->ExecScript(row.code, L"javascript", nullptr); })) << row.label;
    EXPECT_EQ(hr, SCRIPT_E_REPORTED) << row.label;
    LumetraBrowserSetScriptBudget(600000);  // the checks below take what they take, on a loaded machine too
    EXPECT_EQ(page->ExecScript(L"a = null; keep = null;", L"javascript", nullptr), S_OK) << row.label;
    EXPECT_EQ(Eval(*page, L"1 + 1"), L"2") << row.label;
    EXPECT_EQ(
        Eval(*page,
             L"for (var i = 0; i < 20000; i++) { var x = {}; var y = {x: x}; x.y = y; x.pad = 'p'.repeat(1000) + i; }"
             L" 'freed'"),
        L"freed")
        << row.label;
  }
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
      {L"yes", S_OK, VT_BOOL},
      {L"num", S_OK, VT_I4},
      {L"half", S_OK, VT_R8},
      {L"text", S_OK, VT_BSTR},
      {L"nothing", S_OK, VT_EMPTY},
      {L"fails", DISP_E_EXCEPTION, VT_EMPTY},
      {L"notAFunction", DISP_E_UNKNOWNNAME, VT_EMPTY},
      {L"undefinedName", DISP_E_UNKNOWNNAME, VT_EMPTY},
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
// take in reasonable time is shown without scripts (and a line says so), however its markup
// hides the nesting (self-closing tags, end tags that close nothing or stand in comments and
// scripts, foreign content); a deep but sane one, and long flat ones of every common kind, run
// theirs. Every page is done with well within the watchdog.
TEST_F(PageHostTest, MarkupNestedBeyondReasonIsNotParsed) {
  const struct {
    const char* label;
    const char* before;
    const char* repeated;
    int times;
    bool runs;
  } rows[] = {
      {"500 nested", "", "<div>", 500, true},
      {"100000 nested", "", "<div>", 100000, false},
      {"100000 closed", "", "<div></div>", 100000, true},
      {"100000 paragraphs", "", "<p>x", 100000, true},
      {"20000 self-closing", "", "<div/>", 20000, false},
      {"stray end tags between", "", "<div></span>", 20000, false},
      {"end tags a table keeps from closing", "", "<div><table></div></table>", 10000, false},
      {"end tags a block keeps from closing", "", "<span><div></span></div>", 10000, false},
      {"end tags in comments", "", "<div><!--</div>-->", 20000, false},
      {"end tags in scripts", "", "<div><script></div></script>", 20000, false},
      {"markup after foreign content ends", "", "<svg><p><path/>", 10000, false},
      {"markup below a foreign object", "", "<svg><foreignObject><div/>", 10000, false},
      {"markup below a MathML text", "", "<math><mi><div/>", 10000, false},
      {"10000 drawings", "", "<svg viewBox='0 0 8 8'><path d='M0 0'/><circle r='1'/></svg>", 10000, true},
      {"20000 open cells", "<table>", "<tr><td>a<td>b", 20000, true},
      {"20000 open list items", "<ul>", "<li>x", 20000, true},
      {"20000 options", "<select>", "<option>x", 20000, true},
      {"20000 comments of markup", "", "<!-- <div><span> -->", 20000, true},
      {"5000 scripts that compare", "", "<script>for (var i = 0, n = 2; i<n; i++) {}</script>", 5000, true},
  };
  for (const auto& row : rows) {
    std::string html = row.before;
    for (int i = 0; i < row.times; ++i) html += row.repeated;
    html += "<script>var ran = 'yes';</script>";
    logs.clear();
    auto page = MakePage();
    ASSERT_TRUE(EndsInTime([&] { page->Load(html); })) << row.label;
    EXPECT_EQ(Eval(*page, L"typeof ran === 'string'"), row.runs ? L"true" : L"false") << row.label;
    EXPECT_EQ(logs.size(), row.runs ? 0u : 1u) << row.label;
  }
}

// Markup on which the parser gives up with an assertion (which ends a process) costs the page its
// scripts, and a line says so; the program, and the next page, go on.
TEST_F(PageHostTest, MarkupThatKillsTheParserCostsOnlyThatPagesScripts) {
  const struct {
    const char* label;
    std::string html;
    bool runs;
  } rows[] = {
      {"a select in MathML in a table", "<table><math><select><mi><select></table>", false},
      {"the same between scripts",
       "<script>var ran = 'before';</script><table><math><select><mi><select></table><script>var ran = "
       "'after';</script>",
       false},
      {"a sane page after them", "<table><tr><td><math><mi>x</mi></math></td></tr></table>", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    logs.clear();
    auto page = MakePage();
    ASSERT_TRUE(EndsInTime([&] { page->Load(row.html + "<script>var ran = 'yes';</script>"); }));
    EXPECT_EQ(Eval(*page, L"typeof ran === 'string' ? ran : 'none'"), row.runs ? L"yes" : L"none");
    EXPECT_EQ(page->ReadyState(), L"complete");
    ASSERT_EQ(logs.size(), row.runs ? 0u : 1u);
    if (!row.runs) {
      EXPECT_NE(logs[0].find(L"could not be parsed"), std::wstring::npos) << logs[0];
    }
  }
}

// What the parse sends back keeps every script element's text whole and in document order, the
// ones nested deep and in templates, the ones that are not JavaScript left out.
TEST_F(PageHostTest, ScriptsComeBackWholeFromTheParse) {
  files[L"http://127.0.0.1:8080/web/e.js"] = "order.push('external');";
  std::string big(200000, ' ');
  std::string html = "<script>var order = ['first'];</script>";
  for (int i = 0; i < 200; ++i) html += "<div><span>";
  html += "<script>order.push('deep');" + big + "</script>";
  for (int i = 0; i < 200; ++i) html += "</span></div>";
  html += "<template><script>order.push('template');</script></template>";
  html += "<script type='text/plain'>order.push('plain');</script>";
  html += "<script src='e.js' type='text/javascript'></script>";
  html += "<svg><script>order.push('svg');</script></svg><script>order.push('last');</script>";
  auto page = MakePage();
  page->Load(html);
  EXPECT_EQ(Eval(*page, L"order.join(',')"), L"first,deep,template,external,svg,last");
  EXPECT_TRUE(logs.empty());
}

// The depth at which a page is refused is told before the parse; it is never below what the
// parser then builds (a third of it, for the table parts the parser adds without tags), also for
// markup whose nesting is hidden from a count of its tags.
TEST(NestingBoundTest, NeverFarBelowTheDepthTheParserBuilds) {
  auto parsedDepth = [](const std::string& html) {
    GumboOutput* output = gumbo_parse(html.c_str());
    int deepest = 0;
    std::vector<std::pair<const GumboNode*, int>> pending{{output->document, 0}};
    while (!pending.empty()) {
      auto [node, depth] = pending.back();
      pending.pop_back();
      const GumboVector* children = node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
                                    : node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE
                                        ? &node->v.element.children
                                        : nullptr;
      if (!children) continue;
      deepest = std::max(deepest, depth);
      for (unsigned i = 0; i < children->length; ++i)
        pending.push_back({static_cast<const GumboNode*>(children->data[i]), depth + 1});
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return deepest;
  };
  const std::pair<const char*, const char*> rows[] = {
      {"self-closing", "<div/>"},
      {"stray end tags", "<div></span>"},
      {"a table between", "<div><table></div></table>"},
      {"a block between", "<span><div></span></div>"},
      {"misnested formatting", "<b><div></b>"},
      {"formatting opened again", "<p><b><i><u></p>x"},
      {"tables in cells", "<table><td><table><td>"},
      {"end tags in comments", "<div><!--</div>-->"},
      {"end tags in a comment cut short", "<div><!--></div>"},
      {"end tags in scripts", "<div><script></div></script>"},
      {"end tags in escaped scripts", "<div><script><!--<script></script></div>--></script>"},
      {"end tags in a title", "<div><title></div></title>"},
      {"foreign content broken out of", "<svg><p><path/>"},
      {"foreign content closed by a block's end", "<div><svg><g></div><x/>"},
      {"a foreign object", "<svg><foreignObject><div/>"},
      {"a MathML element named as SVG's", "<math><desc><plaintext><b>"},
      {"MathML glyphs below text", "<math><mi><mglyph><plaintext><b>"},
      {"CDATA where SVG is ignored", "<frameset><svg><![CDATA[<frameset>"},
      {"a font that ends MathML", "<math><font color=1><![CDATA[<font color=1>"},
      {"scripts a column group ignores", "<template><col><script><template><col>"},
      {"a select ignoring end tags", "<div><select></div>"},
      {"text a select ignores", "<select><xmp><div></xmp>"},
      {"attributes that look like ends", "<div title='/>' class=a>"},
  };
  for (const auto& row : rows) {
    std::string html;
    for (int i = 0; i < 300; ++i) html += row.second;
    int depth = parsedDepth(html);
    int bound = lumetra::browser::NestingBound(html, 1 << 30);
    EXPECT_LE(depth, 3 * bound + 8) << row.first << ": the parser built " << depth << ", the bound was " << bound;
  }
}

TEST(ResolveUrlTest, AddressesResolveAgainstThePage) {
  const wchar_t* base = L"http://127.0.0.1:8080/web/dir/page.html?q=1";
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L"a.js", L"http://127.0.0.1:8080/web/dir/a.js"}, {L"../b.js", L"http://127.0.0.1:8080/web/dir/../b.js"},
      {L"/root.js", L"http://127.0.0.1:8080/root.js"},  {L"//other:1/x.js", L"http://other:1/x.js"},
      {L"https://host/y.js", L"https://host/y.js"},     {L"?z=2", L"http://127.0.0.1:8080/web/dir/page.html?z=2"},
  };
  for (const auto& row : rows) EXPECT_EQ(lumetra::browser::ResolveUrl(base, row.first), row.second) << row.first;
}

}  // namespace
