// The browser object end to end: the library registered by the register tool on the first
// create, pages of the loopback fake service with inline and external scripts calling the
// program, the program calling the pages, and the failures that must leave the browser
// thread working. Built twice: headless, where the page host runs the pages, and with the
// windows on an Xvfb of the test's own (LUMETRA_BROWSER_TEST_X11), where WebKitGTK draws them
// in the parent window; there the drawing is probed and the page typed into as well.
#include "browser/BrowserLib.h"
#include "browser/IBrowser.h"
#include "browser/PageOrigin.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/FakeRadioService.h"
#include "testing/MessagePump.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <win/atlhost.h>
#include <win/com.h>
#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/thread.h>
#include <win/window.h>

#include <gtest/gtest.h>

#if defined(LUMETRA_BROWSER_TEST_X11)
#include "testing/XTestInput.h"
#include "testing/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <png.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <locale.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using lumetra::testing::FakeRadioService;

// This thread's queue filled to its limit: what is posted to it meanwhile fails.
void FillTheQueue() {
  while (PostMessageW(nullptr, WM_NULL, 0, 0)) {}
}

#if defined(LUMETRA_BROWSER_TEST_X11)
// Pages are drawn by WebKitGTK: scripts are not stopped by a budget but left running.
constexpr bool kDrawn = true;

// One server for the program: the layer opens its display once per process, before the first
// window, so the server and the variables come first.
lumetra::testing::Xvfb* g_server = nullptr;
class X11Server : public ::testing::Environment {
public:
  void SetUp() override {
    g_server = new lumetra::testing::Xvfb(170, "1024x768x24");
    if (!g_server->Running()) return;
    setenv("DISPLAY", g_server->Name().c_str(), 1);
    setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus here for GTK to join
  }
  void TearDown() override {
    delete g_server;
    g_server = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const g_x11 = ::testing::AddGlobalTestEnvironment(new X11Server);
bool NoServer() { return !g_server || !g_server->Running(); }
// WebKit runs on the first thread of the process that uses it, for good: the tests after the
// first of a process would meet the page host instead (ctest runs each in a process of its own).
bool WebKitTaken() {
  static int browsers = 0;
  return browsers++ > 0;
}
// The top-level windows on the screen now.
std::vector<unsigned long> ShownTopLevels() {
  std::vector<unsigned long> shown;
  Display* display = XOpenDisplay(g_server->Name().c_str());
  if (!display) return shown;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes facts{};
      if (XGetWindowAttributes(display, children[i], &facts) && facts.map_state == IsViewable)
        shown.push_back(children[i]);
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return shown;
}
// Work for the main loop of the toolkit the drawn pages run in (on this thread), as a busy page
// gives it: an idle callback for its next few hundred iterations, through the toolkit's library
// that WebKit loaded, so that no turn of the control's pump finds it done; each fills the queue
// again, so the pump's every message of its own meets a full queue.
void KeepTheToolkitBusy() {
  using Callback = int (*)(void*);
  using IdleAdd = unsigned (*)(Callback, void*);
  static int left = 0;
  left = 300;
  if (auto add = reinterpret_cast<IdleAdd>(dlsym(RTLD_DEFAULT, "g_idle_add")))
    add(
        [](void*) {
          FillTheQueue();
          return --left > 0 ? 1 : 0;
        },
        nullptr);
}
#else
bool WebKitTaken() { return false; }
void KeepTheToolkitBusy() {}
constexpr bool kDrawn = false;
bool NoServer() { return false; }
std::vector<unsigned long> ShownTopLevels() { return {}; }
#endif

std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }

const char kRequest[] =
    "<request type=\"sync\" version=\"1\"><OnWebUIReady name=\"OnWebUIReady\"><params>"
    "<param name=\"listener\" value=\"listener\"/></params></OnWebUIReady></request>";

// The test page: an external script with the page's functions, an inline one that asks the
// program on load and echoes the answer back.
const char kScript[] =
    "function listener(text) { window.external.OnWebPageEvent('<heard>' + text + '</heard>'); }\n"
    "function isTrue(x) { return true; }\n"
    "function aNumber(x) { return 7; }\n";
std::string PageWith(const std::string& inline_script) {
  return "<html><head><script src=\"page.js\"></script></head><body><p>Lumetra</p><script>" + inline_script +
         "</script></body></html>";
}
std::string TestPage() {
  return PageWith(std::string("var answer = window.external.OnWebPageEvent('") + kRequest +
                  "');\nwindow.external.OnWebPageEvent('<echo>' + answer + '</echo>');");
}

class BrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    skipped = true;
    if (NoServer()) GTEST_SKIP() << "no X server could start";
    if (WebKitTaken()) GTEST_SKIP() << "WebKit serves the first browser thread of a process: one test a process";
    skipped = false;
    ::SetApp(&app);
    lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"DOMAIN", W(fake.Host()).c_str());
    fake.SetWebPage("/webui/page.html", "text/html", TestPage());
    fake.SetWebPage("/webui/page.js", "application/javascript", kScript);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"BrowserTestParent";
    RegisterClassW(&wc);
    parent = CreateWindowExW(0, L"BrowserTestParent", L"parent", WS_OVERLAPPED, 0, 0, 800, 600, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    if (kDrawn) {
      ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
      ShowWindow(parent, SW_SHOWNORMAL);
    }
    LumetraMessageBoxTakeRecords();
    LumetraWinExecTakeRecords();
    browser = lumetra::factory::CreateBrowser(&app);
    browser->OnCallFromWebPage.Hook([this](std::wstring& text) {
      if (onCall) onCall(text);
      if (text == L"<throw/>") LUMETRA_THROW_MSG(L"the handler refuses");
      // the browser thread's queue filled to its limit: what is posted to it meanwhile fails;
      // and the drawn page's toolkit given the work of a busy page
      if (text == L"<fill-queue/>") {
        FillTheQueue();
        KeepTheToolkitBusy();
      }
      std::lock_guard<std::mutex> hold(lock);
      calls.push_back(text);
      if (text.rfind(L"<request", 0) == 0) text = L"<response>ok</response>";
      // how many times the page has asked this: a page tells its first load from the next
      if (text.rfind(L"<count ", 0) == 0) text = std::to_wstring(std::count(calls.begin(), calls.end(), text));
      handlerThreads.push_back(GetCurrentThreadId());
    });
    browser->OnNavigateComplete.Hook([this](const std::wstring& url) {
      if (onNavigate) onNavigate();
      std::lock_guard<std::mutex> hold(lock);
      navigated.push_back(url);
    });
    browser->OnCallToWebPageWithResult.Hook(
        [this](const std::wstring& arg, const std::wstring& result, const std::wstring& lang) {
          std::lock_guard<std::mutex> hold(lock);
          results.push_back(arg + L"|" + result + L"|" + lang);
        });
  }
  void TearDown() override {
    if (skipped) return;
    lumetra::factory::DestroyBrowser(browser);
    if (HasFailure()) {  // what the layer and the program said, to see why
      for (const auto& record : LumetraDebugOutputTakeRecords()) std::wcerr << L"debug: " << record.text << L"\n";
      std::wcerr << app.AllLines() << L"\n";
      for (const auto& r : fake.Requests()) std::cerr << "request: " << r.raw.method << " " << r.raw.target << "\n";
    }
    if (parent) DestroyWindow(parent);
    LumetraBrowserSetScriptBudget(0);
    LumetraBrowserSetPageProcessMemoryLimit(0);
    LumetraComDisableClass(CLSID_BrowserObj, FALSE);
    ::SetApp(nullptr);
  }

  // Waits, serving this thread's messages, until the condition holds; the bound only guards
  // against a hang.
  bool WaitFor(const std::function<bool()>& condition) {
    return lumetra::testing::PumpUntil(
        [&] {
          std::lock_guard<std::mutex> hold(lock);
          return condition();
        },
        std::chrono::minutes(3));
  }
  bool Called(const std::wstring& text) {
    return WaitFor([&] {
      for (const auto& c : calls)
        if (c == text) return true;
      return false;
    });
  }
  bool NavigatedTo(const std::wstring& url) {
    return WaitFor([&] {
      for (const auto& n : navigated)
        if (n == url) return true;
      return false;
    });
  }
  bool ResultFor(const std::wstring& arg) {
    return WaitFor([&] {
      for (const auto& r : results)
        if (r.rfind(arg + L"|", 0) == 0) return true;
      return false;
    });
  }
  std::vector<std::wstring> Calls() {
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
  // Creates the browser on the test page and waits for the page's echo.
  void ShowTestPage() {
    browser->Create(parent, PageUrl());
    ASSERT_TRUE(NavigatedTo(PageUrl()));
    ASSERT_TRUE(Called(L"<echo><response>ok</response></echo>"));
  }
  std::wstring PageUrl() { return W(fake.Url("/webui/page.html")); }

  FakeRadioService fake;
  lumetra::testing::RecordingApp app;
  HWND parent = nullptr;
  lumetra::IBrowser* browser = nullptr;
  bool skipped = false;
  std::function<void()> onNavigate;                 // runs on the browser thread
  std::function<void(const std::wstring&)> onCall;  // the same, for each call of a page

  std::mutex lock;
  std::vector<std::wstring> calls;      // guarded by lock
  std::vector<std::wstring> navigated;  // guarded by lock
  std::vector<std::wstring> results;    // guarded by lock
  std::vector<DWORD> handlerThreads;    // guarded by lock
};

TEST_F(BrowserTest, PagesAndProgramTalkBothWays) {
  ShowTestPage();
  std::vector<std::wstring> seen = Calls();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], W(kRequest));  // on load, synchronously answered, then echoed
  EXPECT_EQ(seen[1], L"<echo><response>ok</response></echo>");
  {
    std::lock_guard<std::mutex> hold(lock);
    for (DWORD thread : handlerThreads) EXPECT_NE(thread, GetCurrentThreadId());  // the browser thread
    EXPECT_EQ(navigated, std::vector<std::wstring>{PageUrl()});
  }
  EXPECT_EQ(fake.Requests("/webui/page.js").size(), 1u);
  // the control's window is a real window of its own class, in the window colour
  WNDCLASSEXW control{};
  control.cbSize = sizeof control;
  ASSERT_TRUE(GetClassInfoExW(nullptr, L"browser.wndclass", &control));
  EXPECT_EQ(control.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
  EXPECT_EQ(control.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1)));

  // A line feed reaches the page as the two characters of its escape, and the page's string
  // holds a line feed again.
  browser->CallToWebPage(L"listener('<event>a\nb</event>')", true, L"javascript");
  EXPECT_TRUE(Called(L"<heard><event>a\nb</event></heard>"));

  browser->CallToWebPageWithResult(L"isTrue", L"first", false, L"javascript");
  browser->CallToWebPageWithResult(L"aNumber", L"second", false, L"javascript");
  browser->CallToWebPageWithResult(L"notThere", L"third", false, L"javascript");
  browser->CallToWebPageWithResult(L"isTrue", L"fourth", false, L"javascript");
  ASSERT_TRUE(ResultFor(L"fourth"));
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(results,
              (std::vector<std::wstring>{L"first|<result>true</result>|javascript", L"second|<result/>|javascript",
                                         L"fourth|<result>true</result>|javascript"}));
  }
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"API: Browser Call to Web Page: listener("), 1);
  // a missing function is no failure; the last call may still be logging
  for (const wchar_t* arg : {L"first", L"second", L"third"})
    EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG,
                             std::wstring(L"API: Browser Call to Web Page Complete With Result: ") + arg),
              1)
        << arg;
  EXPECT_TRUE(app.QosEvents().empty());
}

TEST_F(BrowserTest, AScriptErrorInAPlainCallIsAQualityEventWithTheTokenMasked) {
  ShowTestPage();
  // without strip_crlf the line feed ends the script's string: a syntax error
  browser->CallToWebPage(L"listener('<event name=\"OnNewWSToken\" token=\"tok-77\">\n</event>')", false, L"javascript");
  browser->CallToWebPageWithResult(L"isTrue", L"done", false, L"javascript");
  ASSERT_TRUE(ResultFor(L"done"));
  EXPECT_EQ(app.QosEvents(),
            std::vector<std::wstring>{
                L"<event name=\"CallToWebPage\"><attribute name=\"HRESULT\" value=\"0x80020101\"/>"
                L"<attribute name=\"data\" value=\"xml\"><event name=\"OnNewWSToken\" token=\"****\">\n</event>"
                L"</attribute></event>"});
  EXPECT_EQ(app.AllLines().find(L"tok-77"), std::wstring::npos);
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"API: Browser Call to Web Page Complete: listener("), 1);
}

TEST_F(BrowserTest, FirstCreateRegistersTheLibrary) {
  // as a fresh machine has it, whatever an earlier test of this process registered
  SHDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{2F0AB4A0-AD20-4A9F-AC6F-35D5E3DAD6E0}");
  LumetraWinExecTakeRecords();
  ShowTestPage();
  std::vector<LumetraWinExecRecord> starts = LumetraWinExecTakeRecords();
  ASSERT_EQ(starts.size(), 1u);  // the sandbox's registry knew nothing of the library
  EXPECT_EQ(
      starts[0].commandLine,
      lumetra::str::ConvertW2A(L"regsvr32 -s \"" + lumetra::win32::GetExePath() + L"liblumetra.browser.so\"", CP_UTF8));
  EXPECT_GT(starts[0].result, 31u);
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
}

TEST_F(BrowserTest, CreateFailingTwiceStartsTheToolOnceAndShowsOneBox) {
  LumetraMessageBoxSetAnswers({IDOK});  // the person's answer: on a display the box waits for one
  LumetraComDisableClass(CLSID_BrowserObj, TRUE);
  browser->Create(parent, PageUrl());
  browser->CallToWebPage(L"listener('x')", false, L"javascript");  // no control: nothing
  std::vector<LumetraMessageBoxRecord> boxes;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& box : LumetraMessageBoxTakeRecords()) boxes.push_back(box);
    return !boxes.empty();
  }));
  lumetra::factory::DestroyBrowser(browser);  // runs what is left
  browser = nullptr;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Unable to create embedded IE control.\nhr = 0x80040154");
  EXPECT_EQ(boxes[0].caption, L"Lumetra Test");
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(LumetraWinExecTakeRecords().size(), 1u);
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"API: "), 0);
  EXPECT_TRUE(LumetraMessageBoxTakeRecords().empty());
}

TEST_F(BrowserTest, AFailedDocumentLeavesLaterCommandsRunning) {
  ShowTestPage();
  LumetraBrowserSetDocumentAnswers({E_FAIL});
  browser->CallToWebPageWithResult(L"isTrue", L"lost", false, L"javascript");
  fake.SetWebPage("/webui/second.html", "text/html", PageWith("window.external.OnWebPageEvent('<second/>');"));
  browser->Navigate(W(fake.Url("/webui/second.html")));
  EXPECT_TRUE(NavigatedTo(W(fake.Url("/webui/second.html"))));
  EXPECT_TRUE(Called(L"<second/>"));
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"error (cexception) in threadtask: browser, error: "), 1);
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_TRUE(results.empty());
}

// Pages that misbehave, and one the program must not answer: each leaves the process and the
// browser thread working, which the next page shows.
TEST_F(BrowserTest, MisbehavingPagesLeaveTheBrowserWorking) {
  ShowTestPage();
  const struct {
    const char* label;
    bool foreign;
    std::string script;
    const wchar_t* reaches;  // what the handler then gets from the page; null: nothing
    bool goesOn;             // the page's next script runs
    bool endless;            // the script never ends
  } rows[] = {
      {"a page of another host", true, "window.external.OnWebPageEvent('<foreign/>');", nullptr, true, false},
      {"a script calling SetBrowserObj", false,
       "try { window.external.SetBrowserObj(null); } catch (e) { window.external.OnWebPageEvent('<caught/>'); }",
       L"<caught/>", true, false},
      {"a throwing handler", false,
       "try { window.external.OnWebPageEvent('<throw/>'); } catch (e) { "
       "window.external.OnWebPageEvent('<after-throw/>'); }",
       L"<after-throw/>", true, false},
      // the page host stops it; WebKit leaves it running, and the next page starts afresh
      {"a script that never ends", false, "window.external.OnWebPageEvent('<looping/>'); while (true) {}",
       L"<looping/>", !kDrawn, true},
  };
  // Only the script that never ends has a short budget, from its start: the page's other scripts
  // (and the other rows, whose handlers take their time on a loaded machine) have the default.
  onCall = [](const std::wstring& text) {
    if (text == L"<looping/>") LumetraBrowserSetScriptBudget(0);
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.endless) LumetraBrowserSetScriptBudget(300);
    std::string path = "/webui/bad" + std::to_string(++n) + ".html";
    fake.SetWebPage(path, "text/html",
                    PageWith(row.script) + "<script>window.external.OnWebPageEvent('<next " + path + "/>');</script>");
    std::wstring url = W(row.foreign ? "http://" + fake.ForeignHost() + path : fake.Url(path));
    size_t before = Calls().size();
    browser->Navigate(url);
    ASSERT_TRUE(NavigatedTo(url));
    // the page's scripts have run (a drawn page runs them after its arrival): its last call
    // arrived or was refused
    if (row.foreign) {
      ASSERT_TRUE(WaitFor(
          [&] { return app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: a call from the page " + url) == 2; }));
    } else if (row.goesOn) {
      ASSERT_TRUE(Called(W("<next " + path + "/>")));
    } else {
      ASSERT_TRUE(Called(row.reaches));  // the script runs when the next page is asked for
    }
    // the next page shows the thread still runs pages and calls
    std::string check = "/webui/check" + std::to_string(n) + ".html";
    fake.SetWebPage(check, "text/html", PageWith("window.external.OnWebPageEvent('<alive " + check + "/>');"));
    browser->Navigate(W(fake.Url(check)));
    ASSERT_TRUE(Called(W("<alive " + check + "/>")));
    std::vector<std::wstring> seen = Calls();
    std::vector<std::wstring> fromRow(seen.begin() + static_cast<long>(before), seen.end() - 1);
    std::vector<std::wstring> expected;
    if (row.reaches) expected.push_back(row.reaches);
    if (!row.foreign && row.goesOn) expected.push_back(W("<next " + path + "/>"));  // the page's next script ran
    EXPECT_EQ(fromRow, expected);
  }
  EXPECT_EQ(
      app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: a call from the page http://" + W(fake.ForeignHost())), 2);
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: the handler of a page call failed: "), 1);
}

// A page may change what script's own objects and functions do (the toJSON of arrays, objects
// and strings, the JSON serialiser, String): its calls still come from where it was loaded from,
// so a page of another host that claims the service's page's address is judged as what it is,
// each call at once, and nothing of it reaches the program.
TEST_F(BrowserTest, APageCannotClaimAnotherAddressForItsCalls) {
  ShowTestPage();
  const std::string claim = "['" + fake.Url("/webui/page.html") + "', 'OnWebPageEvent', ['<claimed/>']]";
  const struct {
    const char* label;
    std::string script;
  } rows[] = {
      {"arrays", "Array.prototype.toJSON = function () { return " + claim + "; };"},
      {"objects", "Object.prototype.toJSON = function () { return " + claim + "; };"},
      {"strings", "String.prototype.toJSON = function () { return '" + fake.Url("/webui/page.html") + "'; };"},
      {"the serialiser", "var real = JSON.stringify; JSON.stringify = function () { return real(" + claim + "); };"},
      {"String", "String = function () { return '" + fake.Url("/webui/page.html") + "'; };"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string path = "/webui/claim" + std::to_string(++n) + ".html";
    std::string calls;
    for (int i = 0; i < 3; ++i)
      calls += "try { window.external.OnWebPageEvent('<foreign " + std::to_string(i) + "/>'); } catch (e) {}\n";
    fake.SetWebPage(path, "text/html", "<html><body><script>" + row.script + "\n" + calls + "</script></body></html>");
    const std::wstring url = W("http://" + fake.ForeignHost() + path);
    size_t before = Calls().size();
    browser->Navigate(url);
    ASSERT_TRUE(NavigatedTo(url));
    ASSERT_TRUE(WaitFor(
        [&] { return app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: a call from the page " + url) == 3; }));
    std::string check = "/webui/claim-check" + std::to_string(n) + ".html";
    fake.SetWebPage(check, "text/html", PageWith("window.external.OnWebPageEvent('<alive " + check + "/>');"));
    browser->Navigate(W(fake.Url(check)));
    ASSERT_TRUE(Called(W("<alive " + check + "/>")));
    std::vector<std::wstring> seen = Calls();
    EXPECT_EQ(std::vector<std::wstring>(seen.begin() + static_cast<long>(before), seen.end()),
              std::vector<std::wstring>{W("<alive " + check + "/>")});
  }
}

// A Navigate that is refused, or whose page cannot be had, leaves the page shown as it was: the
// program's calls still reach it and its calls are answered, and the next page shows as usual.
TEST_F(BrowserTest, ANavigationRefusedOrFailedLeavesThePageShown) {
  ShowTestPage();
  // a port bound and not listening: a connection to it is refused
  int closed = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const struct {
    const char* label;
    std::wstring url;
  } rows[] = {
      {"a scheme no page comes from", L"gopher://127.0.0.1/page"},
      {"a path that is no address", L"nowhere/page.html"},
      {"a server that is not there", L"http://127.0.0.1:" + std::to_wstring(ntohs(address.sin_port)) + L"/none.html"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraDebugOutputTakeRecords();
    browser->Navigate(row.url);
    std::wstring marker = L"after-" + std::to_wstring(++n);
    bool said = false;  // the control has given up on it
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& record : LumetraDebugOutputTakeRecords())
        said = said || (record.text.find(L"the page " + row.url) != std::wstring::npos &&
                        (record.text.find(L"could not be loaded") != std::wstring::npos ||
                         record.text.find(L"may not be shown") != std::wstring::npos));
      return said;
    }));
    browser->CallToWebPage(L"listener('" + marker + L"')", false, L"javascript");
    EXPECT_TRUE(Called(L"<heard>" + marker + L"</heard>"));
  }
  close(closed);
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(navigated, std::vector<std::wstring>{PageUrl()});
  EXPECT_TRUE(app.QosEvents().empty());
}

// The program's calls to a page whose script never ends: the page host ends the script and
// the calls are answered; WebKit leaves it running, the first call waits its budget for it and
// those after it, which could only wait behind it, are not made. Either way the next page shows.
TEST_F(BrowserTest, CallsToAPageWhoseScriptNeverEndsWaitForItOnce) {
  LumetraBrowserSetScriptBudget(1000);
  ShowTestPage();
  fake.SetWebPage("/webui/endless.html", "text/html",
                  PageWith("window.external.OnWebPageEvent('<endless/>'); while (true) {}"));
  browser->Navigate(W(fake.Url("/webui/endless.html")));
  ASSERT_TRUE(Called(L"<endless/>"));
  LumetraDebugOutputTakeRecords();
  for (const wchar_t* arg : {L"one", L"two", L"three"})
    browser->CallToWebPageWithResult(L"isTrue", arg, false, L"javascript");
  fake.SetWebPage("/webui/after-endless.html", "text/html",
                  PageWith("window.external.OnWebPageEvent('<after-endless/>');"));
  browser->Navigate(W(fake.Url("/webui/after-endless.html")));
  ASSERT_TRUE(Called(L"<after-endless/>"));
  int waited = 0, notMade = 0;
  for (const auto& record : LumetraDebugOutputTakeRecords()) {
    if (record.text.find(L"endless.html: a script ran too long and was left") != std::wstring::npos) ++waited;
    if (record.text.find(L"endless.html: its script still runs: the call was not made") != std::wstring::npos)
      ++notMade;
  }
  std::lock_guard<std::mutex> hold(lock);
  if (kDrawn) {
    EXPECT_EQ(waited, 1);
    EXPECT_EQ(notMade, 2);
    EXPECT_TRUE(results.empty());
  } else {
    EXPECT_EQ(results, (std::vector<std::wstring>{L"one|<result>true</result>|javascript",
                                                  L"two|<result>true</result>|javascript",
                                                  L"three|<result>true</result>|javascript"}));
  }
}

// Messages the browser thread takes go to the control's keyboard hook first: key-down, key-up
// and character messages of Backspace and the left and right arrows stay away from the web
// browser control, everything else reaches it; every one is dispatched.
TEST_F(BrowserTest, KeyboardMessagesAreFilteredThenDispatched) {
  static std::mutex seenLock;
  static std::vector<std::tuple<UINT, WPARAM, LPARAM>> dispatched;  // guarded by seenLock
  HWND target = nullptr;
  onNavigate = [&] {
    if (target) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message >= WM_USER || (message >= 0x100 && message <= 0x102) || message == 0x200) {
        std::lock_guard<std::mutex> hold(seenLock);
        dispatched.emplace_back(message, wParam, lParam);
      }
      return DefWindowProcW(window, message, wParam, lParam);
    };
    wc.lpszClassName = L"BrowserTestKeys";
    RegisterClassW(&wc);
    target = CreateWindowExW(0, L"BrowserTestKeys", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  };
  ShowTestPage();
  ASSERT_NE(target, nullptr);
  LumetraBrowserAcceleratorTakeRecords();
  struct Row {
    UINT message;
    WPARAM key;
    bool translated;
  };
  std::vector<Row> rows;
  for (UINT message : {0x100u, 0x101u, 0x102u}) {
    for (WPARAM key : {8u, 37u, 39u}) rows.push_back({message, key, false});
    for (WPARAM key : {13u, 38u, 40u, 65u}) rows.push_back({message, key, true});
  }
  rows.push_back({0x200, 8, true});  // not a key message
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_TRUE(PostMessageW(target, rows[i].message, rows[i].key, static_cast<LPARAM>(1000 + i)));
  ASSERT_TRUE(PostMessageW(target, WM_USER + 7, 0, 0));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> hold(seenLock);
    for (const auto& d : dispatched)
      if (std::get<0>(d) == WM_USER + 7) return true;
    return false;
  }));
  std::vector<LumetraBrowserAcceleratorRecord> translated = LumetraBrowserAcceleratorTakeRecords();
  std::lock_guard<std::mutex> hold(seenLock);
  for (size_t i = 0; i < rows.size(); ++i) {
    const LPARAM marker = static_cast<LPARAM>(1000 + i);
    bool wasTranslated = false, wasDispatched = false;
    for (const auto& t : translated)
      wasTranslated = wasTranslated || (t.message == rows[i].message && t.wParam == rows[i].key && t.lParam == marker);
    for (const auto& d : dispatched)
      wasDispatched = wasDispatched || d == std::make_tuple(rows[i].message, rows[i].key, marker);
    EXPECT_EQ(wasTranslated, rows[i].translated) << "message " << rows[i].message << " key " << rows[i].key;
    EXPECT_TRUE(wasDispatched) << "message " << rows[i].message << " key " << rows[i].key;
  }
  dispatched.clear();
  onNavigate = nullptr;
}

TEST_F(BrowserTest, DestroyingRunsTheQueuedCommands) {
  ShowTestPage();
  for (int i = 1; i <= 5; ++i)
    browser->CallToWebPage(L"listener('q" + std::to_wstring(i) + L"')", false, L"javascript");
  lumetra::factory::DestroyBrowser(browser);
  browser = nullptr;
  std::vector<std::wstring> seen = Calls();
  std::vector<std::wstring> queued(seen.end() - 5, seen.end());
  EXPECT_EQ(queued, (std::vector<std::wstring>{L"<heard>q1</heard>", L"<heard>q2</heard>", L"<heard>q3</heard>",
                                               L"<heard>q4</heard>", L"<heard>q5</heard>"}));
}

// The skin's window that holds the control is destroyed on the program's thread while the page
// shows (a skin's window closed): the control lets go of its page on the browser thread, which
// goes on running commands, and the browser ends as usual.
TEST_F(BrowserTest, TheParentDestroyedOnAnotherThreadLeavesTheBrowserThreadWorking) {
  ShowTestPage();
  DestroyWindow(parent);
  parent = nullptr;
  browser->CallToWebPage(L"listener('gone')", false, L"javascript");
  EXPECT_TRUE(WaitFor([&] {
    return app.CountLines(lumetra::IApp::LOGGER_DIAG, L"API: Browser Call to Web Page Complete: listener('gone')") == 1;
  }));
  EXPECT_EQ(app.QosEvents().size(), 1u);  // there is no page to call any more
  std::vector<std::wstring> seen = Calls();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), L"<heard>gone</heard>"), 0);
}

// The browser thread's queue is full while the drawn page's toolkit has more work than one turn
// of the control's pump does (the page's own call filled the queue and gave the work): the pump
// comes back once the queue has room, and the page goes on, its timer calling the program; so
// do the program's calls to the page.
TEST_F(BrowserTest, APageGoesOnAfterItsThreadsQueueWasFull) {
  fake.SetWebPage("/webui/full.html", "text/html",
                  PageWith("window.external.OnWebPageEvent('<fill-queue/>');\n"
                           "setTimeout(function () { window.external.OnWebPageEvent('<after-full/>'); }, 0);"));
  browser->Create(parent, W(fake.Url("/webui/full.html")));
  EXPECT_TRUE(Called(L"<after-full/>"));
  browser->CallToWebPage(L"window.external.OnWebPageEvent('<still/>')", false, L"javascript");
  EXPECT_TRUE(Called(L"<still/>"));
}

// A handler of OnNavigateComplete that throws is logged; the page still runs and so do the
// commands after it.
TEST_F(BrowserTest, AThrowingNavigationHandlerLeavesTheThreadRunning) {
  int navigations = 0;
  onNavigate = [&] {
    if (navigations++ == 0) LUMETRA_THROW_MSG(L"the navigation handler refuses");
  };
  browser->Create(parent, PageUrl());
  ASSERT_TRUE(Called(L"<echo><response>ok</response></echo>"));
  browser->CallToWebPage(L"listener('after')", false, L"javascript");
  EXPECT_TRUE(Called(L"<heard>after</heard>"));
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: the handler of a completed navigation failed: "), 1);
  onNavigate = nullptr;
}

// Whether a page may call the program is decided by where its document came from after
// redirects: a service address that leads elsewhere is not the service's, and a foreign one
// that leads to the service's page is.
TEST_F(BrowserTest, PageCallsAreJudgedByTheAddressAfterRedirects) {
  ShowTestPage();
  fake.SetWebPage("/webui/landing.html", "text/html", PageWith("window.external.OnWebPageEvent('<landed/>');"));
  const std::string foreignPage = "http://" + fake.ForeignHost() + "/webui/landing.html";
  const std::string servicePage = fake.Url("/webui/landing.html");
  const struct {
    const char* label;
    std::string asked, arrives;
    bool answered;
  } rows[] = {
      {"service address to a foreign page", fake.Url("/redirect?to=" + foreignPage), foreignPage, false},
      {"foreign address to the service's page", "http://" + fake.ForeignHost() + "/redirect?to=" + servicePage,
       servicePage, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    size_t before = Calls().size();
    browser->Navigate(W(row.asked));
    ASSERT_TRUE(NavigatedTo(W(row.arrives)));
    // the page's script has run (a drawn page runs it after its arrival), and the next page
    // shows that nothing else came of it
    if (row.answered) {
      ASSERT_TRUE(Called(L"<landed/>"));
    } else {
      ASSERT_TRUE(WaitFor([&] {
        return app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: a call from the page " + W(row.arrives)) == 1;
      }));
    }
    std::string check = std::string("/webui/after-") + (row.answered ? "a" : "b") + ".html";
    fake.SetWebPage(check, "text/html", PageWith("window.external.OnWebPageEvent('<alive " + check + "/>');"));
    browser->Navigate(W(fake.Url(check)));
    ASSERT_TRUE(Called(W("<alive " + check + "/>")));
    std::vector<std::wstring> seen = Calls();
    std::vector<std::wstring> fromRow(seen.begin() + static_cast<long>(before), seen.end() - 1);
    EXPECT_EQ(fromRow, row.answered ? std::vector<std::wstring>{L"<landed/>"} : std::vector<std::wstring>{});
  }
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: a call from the page " + W(foreignPage)), 1);
}

// A page may call when it comes from the service's web host on a scheme of the service's own
// addresses: by default plain http (the web player page) and https (sign-in); the host must be
// the same to the port, with no user in it, and a loopback host is no exception.
TEST(PageOriginTest, OnlyTheServicesHostOnTheServicesSchemesMayCall) {
  const std::vector<std::wstring> defaults = {L"http", L"https"};
  const std::vector<std::wstring> secure = {L"https", L"https"};
  const struct {
    const wchar_t* url;
    const wchar_t* service;
    const std::vector<std::wstring>& schemes;
    bool allowed;
  } rows[] = {
      {L"http://www.svc.example/webplayer/webui.vm", L"www.svc.example", defaults, true},  // the web player page
      {L"https://www.svc.example/webui/p.html", L"www.svc.example", defaults, true},
      {L"https://WWW.Svc.Example/webui/p.html", L"www.svc.example", defaults, true},
      {L"HTTPS://www.svc.example", L"www.svc.example", defaults, true},
      {L"http://www.svc.example/webui/p.html", L"www.svc.example", secure, false},  // the service is https only
      {L"https://www.svc.example/webui/p.html", L"www.svc.example", {L"HTTPS", L""}, true},
      {L"http://127.0.0.1:8080/webui/p.html", L"127.0.0.1:8080", defaults, true},
      {L"http://127.0.0.1:8080/webui/p.html", L"127.0.0.1:8080", secure, false},  // loopback is no exception
      {L"http://localhost:8080/p.html", L"localhost:8080", defaults, true},
      {L"http://[::1]:8080/p.html", L"[::1]:8080", defaults, true},
      {L"http://localhost:8080/p.html", L"127.0.0.1:8080", defaults, false},  // another host
      {L"https://www.svc.example.evil.test/p.html", L"www.svc.example", defaults, false},
      {L"https://www.svc.example:444/p.html", L"www.svc.example", defaults, false},
      {L"https://user@www.svc.example/p.html", L"www.svc.example", defaults, false},
      {L"file:///www.svc.example/p.html", L"www.svc.example", defaults, false},
      {L"res://www.svc.example/103", L"www.svc.example", defaults, false},
      {L"ftp://www.svc.example/p.html", L"www.svc.example", defaults, false},
      {L"ftp://www.svc.example/p.html", L"www.svc.example", {L"", L""}, false},
      {L"", L"www.svc.example", defaults, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(lumetra::page_origin::IsServicePage(row.url, row.service, row.schemes), row.allowed)
        << row.url << L" " << row.service;
}

// The control judges each page by the service's settings as they are when it arrives: the
// service's pages on its plain scheme are answered, and none are once both of the service's
// schemes are https (the test service is plain http).
TEST_F(BrowserTest, PageCallsFollowTheSchemesOfTheServicesAddresses) {
  const struct {
    const char* label;
    const wchar_t* protocol;
    const wchar_t* protosec;
    bool answered;
  } rows[] = {
      {"the defaults", L"http", L"https", true},
      {"a secure service", L"https", L"https", false},
      {"plain names in capitals", L"HTTP", L"https", true},
  };
  ShowTestPage();
  int refused = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    {
      lumetra::settings::CGlobalSettings settings(KEY_WRITE);
      settings.SetString(L"PROTOCOL", row.protocol);
      settings.SetString(L"PROTOSEC", row.protosec);
    }
    std::string path = std::string("/webui/scheme-") + std::to_string(&row - rows) + ".html";
    fake.SetWebPage(path, "text/html", PageWith("window.external.OnWebPageEvent('<asked " + path + "/>');"));
    browser->Navigate(W(fake.Url(path)));
    ASSERT_TRUE(NavigatedTo(W(fake.Url(path))));
    if (row.answered) {
      EXPECT_TRUE(Called(W("<asked " + path + "/>")));
    } else {
      ++refused;
      EXPECT_TRUE(WaitFor([&] {
        return app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: a call from the page " + W(fake.Url(path))) == 1;
      }));
    }
  }
  lumetra::settings::CGlobalSettings settings(KEY_WRITE);
  settings.SetString(L"PROTOCOL", L"http");
  settings.SetString(L"PROTOSEC", L"https");
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"browser: a call from the page "), refused);
}

// A create whose control cannot run leaves no control behind: a later create starts over.
TEST_F(BrowserTest, AControlThatFailsToRunIsRolledBack) {
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetBool(L"DEBUGBROWSER", false);
  browser->Create(parent, L"");  // no address: the control cannot navigate
  browser->CallToWebPage(L"listener('none')", false, L"javascript");
  browser->Create(parent, PageUrl());
  EXPECT_TRUE(NavigatedTo(PageUrl()));
  EXPECT_TRUE(Called(L"<echo><response>ok</response></echo>"));
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"error (cexception) in threadtask: browser, error: "), 1);
  EXPECT_EQ(app.CountLines(lumetra::IApp::LOGGER_DIAG, L"API: Browser Call to Web Page: listener('none')"), 0);
}

// A page that opens windows, one that asks for the print dialog, one that goes to a file:
// address, one whose script loops for ever: nothing outside the allowed places opens, no
// window shows, and the browser goes on with the next page.
TEST_F(BrowserTest, PagesThatOpenWindowsGoToFilesOrLoopOpenNothing) {
  LumetraBrowserSetScriptBudget(1000);
  ShowTestPage();
  const std::vector<unsigned long> windows = ShownTopLevels();
  const char* root = std::getenv("LUMETRA_SYSROOT");
  ASSERT_NE(root, nullptr);
  const std::string local = std::string(root) + "/local.html";
  std::ofstream(local) << PageWith("window.external.OnWebPageEvent('<local/>');");
  fake.SetWebPage("/webui/opened.html", "text/html", PageWith("window.external.OnWebPageEvent('<opened/>');"));
  const std::string opened = fake.Url("/webui/opened.html");
  const struct {
    const char* label;
    std::string script;
  } rows[] = {
      {"new windows", "try { window.open('" + opened +
                          "', '_blank'); } catch (e) {}\n"
                          "try { var a = document.createElement('a'); a.href = '" +
                          opened +
                          "'; a.target = '_blank';"
                          " document.body.appendChild(a); a.click(); } catch (e) {}"},
      {"a print dialog", "try { window.print(); } catch (e) {}"},
      {"a file: link", "try { var a = document.createElement('a'); a.href = 'file://" + local +
                           "'; document.body.appendChild(a); a.click(); } catch (e) {}\n"
                           "try { location.href = 'file://" +
                           local + "'; } catch (e) {}"},
      {"a script that loops for ever", "setTimeout(function () { while (true) {} }, 0);"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string path = "/webui/open" + std::to_string(++n) + ".html";
    fake.SetWebPage(path, "text/html",
                    PageWith(row.script + "\nwindow.external.OnWebPageEvent('<ran " + path + "/>');"));
    browser->Navigate(W(fake.Url(path)));
    ASSERT_TRUE(Called(W("<ran " + path + "/>")));
    // the program asks the page meanwhile: the call ends (within the budget) and so does the wait
    browser->CallToWebPageWithResult(L"isTrue", W("asked " + path), false, L"javascript");
    std::string check = "/webui/open-check" + std::to_string(n) + ".html";
    fake.SetWebPage(check, "text/html", PageWith("window.external.OnWebPageEvent('<alive " + check + "/>');"));
    browser->Navigate(W(fake.Url(check)));
    ASSERT_TRUE(Called(W("<alive " + check + "/>")));
  }
  EXPECT_TRUE(fake.Requests("/webui/opened.html").empty());
  EXPECT_EQ(ShownTopLevels(), windows);
  std::lock_guard<std::mutex> hold(lock);
  for (const auto& url : navigated) EXPECT_EQ(url.find(L"file:"), std::wstring::npos) << url;
  for (const auto& call : calls) {
    EXPECT_NE(call, L"<opened/>");
    EXPECT_NE(call, L"<local/>");
  }
  EXPECT_EQ(app.AllLines().find(W(local)), std::wstring::npos);
}

// The program may show its own files: those in its folder. WebKit shows no other file; the
// page host, which draws nothing, reads any file it is sent to.
TEST_F(BrowserTest, TheProgramsOwnFilesAreShownAndOthersOnlyByThePageHost) {
  ShowTestPage();
  const std::wstring own = L"file://" + lumetra::win32::GetExePath() + L"blank.html";
  browser->Navigate(own);
  EXPECT_TRUE(NavigatedTo(own));
  const char* root = std::getenv("LUMETRA_SYSROOT");
  ASSERT_NE(root, nullptr);
  const std::string path = std::string(root) + "/elsewhere.html";
  std::ofstream(path) << "<html><body>elsewhere</body></html>";
  const std::wstring elsewhere = W("file://" + path);
  LumetraDebugOutputTakeRecords();
  browser->Navigate(elsewhere);
  bool refused = false;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& record : LumetraDebugOutputTakeRecords())
      refused = refused || record.text.find(L"the page " + elsewhere + L" may not be shown") != std::wstring::npos;
    return refused || std::count(navigated.begin(), navigated.end(), elsewhere) > 0;
  }));
  EXPECT_EQ(refused, kDrawn);
  // nothing of it arrives later
  fake.SetWebPage("/webui/after-files.html", "text/html",
                  PageWith("window.external.OnWebPageEvent('<after-files/>');"));
  browser->Navigate(W(fake.Url("/webui/after-files.html")));
  ASSERT_TRUE(Called(L"<after-files/>"));
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(std::count(navigated.begin(), navigated.end(), elsewhere), kDrawn ? 0 : 1);
}

// A file's address as the control must show it.
std::wstring FileAddress(const std::wstring& path) {
  return W(lumetra::testing::FileAddress(lumetra::str::ConvertW2A(path, CP_UTF8)));
}

// The program hands its own pages as paths (the offline page): such a path is shown as the
// address of the file it resolves to, also when it goes there through a link, so the page
// allowed is the page shown; a path of a file elsewhere is not shown.
TEST_F(BrowserTest, APathOfTheProgramsOwnPageIsShownAsItsFileAddress) {
  ShowTestPage();
  const std::wstring own = lumetra::win32::GetExePath() + L"blank.html";
  const std::wstring address = FileAddress(own);
  browser->Navigate(own);
  EXPECT_TRUE(NavigatedTo(address));
  const char* root = std::getenv("LUMETRA_SYSROOT");
  ASSERT_NE(root, nullptr);
  // the same page through a link of another name in another folder
  const std::string link = std::string(root) + "/linked page.html";
  ASSERT_EQ(symlink(lumetra::str::ConvertW2A(own, CP_UTF8).c_str(), link.c_str()), 0);
  browser->Navigate(W(link));
  EXPECT_TRUE(WaitFor([&] { return std::count(navigated.begin(), navigated.end(), address) == 2; }));
  const std::string path = std::string(root) + "/elsewhere.html";
  std::ofstream(path) << "<html><body>elsewhere</body></html>";
  LumetraDebugOutputTakeRecords();
  browser->Navigate(W(path));
  bool said = false;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& record : LumetraDebugOutputTakeRecords())
      said = said || record.text.find(L"the page " + W(path)) != std::wstring::npos;
    return said;
  }));
  fake.SetWebPage("/webui/after-path.html", "text/html", PageWith("window.external.OnWebPageEvent('<after-path/>');"));
  browser->Navigate(W(fake.Url("/webui/after-path.html")));
  ASSERT_TRUE(Called(L"<after-path/>"));
  std::lock_guard<std::mutex> hold(lock);
  for (const auto& url : navigated) {
    EXPECT_EQ(url.find(W(path)), std::wstring::npos) << url;
    EXPECT_EQ(url.find(L"linked"), std::wstring::npos) << url;
  }
}

#if defined(LUMETRA_BROWSER_TEST_X11)
// The screen as it is now: rows of 0xRRGGBB pixels.
struct Shot {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<unsigned long> pixels;
  unsigned long At(int sx, int sy) const { return pixels[size_t(sy - y) * width + size_t(sx - x)]; }
};
Shot TakeShot(Display* display, int x, int y, int width, int height) {
  Shot shot{x, y, width, height, {}};
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return shot;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) shot.pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
  XDestroyImage(image);
  return shot;
}
bool SavePng(const Shot& shot, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, shot.width, shot.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> row(size_t(shot.width) * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      unsigned long p = shot.pixels[size_t(y) * shot.width + x];
      row[size_t(x) * 3] = (p >> 16) & 0xFF;
      row[size_t(x) * 3 + 1] = (p >> 8) & 0xFF;
      row[size_t(x) * 3 + 2] = p & 0xFF;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}
bool Near(unsigned long pixel, unsigned long colour) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((pixel >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > 3) return false;
  return true;
}

// The page is drawn inside the control's window and follows its size; a person's pointer and
// keyboard (XTest) fill in its form and press its button, and its script tells the program.
TEST_F(BrowserTest, ThePageIsDrawnInItsWindowAndTakesThePointerAndKeyboard) {
  const unsigned long kGround = 0x20a040, kBlock = 0xd04010;
  fake.SetWebPage("/webui/form.html", "text/html",
                  "<html><body style=\"margin:0;background:#20a040\">"
                  "<div style=\"position:absolute;left:0;top:0;width:120px;height:80px;background:#d04010\"></div>"
                  "<input id=\"user\" style=\"position:absolute;left:150px;top:20px;width:200px;height:24px\" "
                  "onfocus=\"tell('<focus id=&quot;user&quot;/>')\" "
                  "oninput=\"tell('<typed id=&quot;user&quot; value=&quot;' + value + '&quot;/>')\">"
                  "<input id=\"pass\" type=\"password\" style=\"position:absolute;left:150px;top:60px;width:200px;"
                  "height:24px\" onfocus=\"tell('<focus id=&quot;pass&quot;/>')\" "
                  "oninput=\"tell('<typed id=&quot;pass&quot; value=&quot;' + value + '&quot;/>')\">"
                  "<button id=\"go\" style=\"position:absolute;left:150px;top:100px;width:100px;height:30px\" "
                  "onclick=\"tell('<login user=&quot;' + user.value + '&quot; password=&quot;' + pass.value + "
                  "'&quot;/>')\">Sign in</button>"
                  "<script>function tell(text) { window.external.OnWebPageEvent(text); }\n"
                  "tell('<ready/>');</script></body></html>");
  browser->Create(parent, W(fake.Url("/webui/form.html")));
  browser->SetWindowPos(nullptr, 40, 30, 500, 300);
  ASSERT_TRUE(Called(L"<ready/>"));
  POINT origin{40, 30};
  ClientToScreen(parent, &origin);

  Display* display = XOpenDisplay(g_server->Name().c_str());
  ASSERT_NE(display, nullptr);
  // The page draws in its own time: read the screen until the probes hold, within a bound far
  // beyond any loaded machine; the last shot is kept either way.
  auto shows = [&](const std::vector<std::tuple<int, int, unsigned long, bool>>& probes, Shot* kept) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (;;) {
      WaitFor([] { return true; });
      bool all = true;
      for (const auto& [x, y, colour, same] : probes) {
        Shot one = TakeShot(display, origin.x + x, origin.y + y, 1, 1);
        all = all && !one.pixels.empty() && Near(one.pixels[0], colour) == same;
      }
      if (all || std::chrono::steady_clock::now() > end) {
        if (kept) *kept = TakeShot(display, origin.x - 20, origin.y - 20, 560, 360);
        return all;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  Shot shot;
  EXPECT_TRUE(shows({{60, 40, kBlock, true},
                     {300, 250, kGround, true},
                     {480, 280, kGround, true},
                     {510, 150, kGround, false},  // beside the control: not the page
                     {250, 320, kGround, false}},
                    &shot));
  EXPECT_TRUE(SavePng(shot, "browser-x11-page.png"));

  auto click = [&](int x, int y) {
    XTestFakeMotionEvent(display, -1, origin.x + x, origin.y + y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  auto type = [&](const char* text) {
    for (const char* c = text; *c; ++c) {
      const char name[2] = {*c, 0};
      KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  };
  // each step waits for the page to show the last one took
  click(250, 32);
  ASSERT_TRUE(Called(L"<focus id=\"user\"/>"));
  type("ann");
  ASSERT_TRUE(Called(L"<typed id=\"user\" value=\"ann\"/>"));
  click(250, 72);
  ASSERT_TRUE(Called(L"<focus id=\"pass\"/>"));
  type("pw9");
  ASSERT_TRUE(Called(L"<typed id=\"pass\" value=\"pw9\"/>"));
  click(200, 115);
  EXPECT_TRUE(Called(L"<login user=\"ann\" password=\"pw9\"/>"));

  // the control's window shrinks: the page with it
  browser->SetWindowPos(nullptr, 40, 30, 300, 200);
  EXPECT_TRUE(shows({{60, 40, kBlock, true}, {290, 190, kGround, true}, {400, 250, kGround, false}}, nullptr));
  XCloseDisplay(display);
}

// The keyboard follows the pointer's presses between the page and the program's own windows: a
// field of the page pressed in takes what is typed, also once the pointer has left the page;
// an edit box of the program beside the page pressed in takes what is typed next, and the
// page's field nothing more; a press in the page brings the keyboard back there. The wheel
// over either scrolls and leaves the keyboard where it was.
TEST_F(BrowserTest, TheKeyboardGoesWhereThePointerPressed) {
  fake.SetWebPage("/webui/typed.html", "text/html",
                  "<html><body style=\"margin:0;background:#20a040\">"
                  "<input id=\"user\" style=\"position:absolute;left:20px;top:20px;width:200px;height:30px\" "
                  "onfocus=\"tell('<focus/>')\" oninput=\"tell('<typed value=&quot;' + value + '&quot;/>')\">"
                  "<script>function tell(text) { window.external.OnWebPageEvent(text); }\n"
                  "window.addEventListener('wheel', function () { tell('<wheel/>'); });\n"
                  "tell('<ready/>');</script></body></html>");
  browser->Create(parent, W(fake.Url("/webui/typed.html")));
  browser->SetWindowPos(nullptr, 0, 0, 400, 300);
  HWND edit =
      CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 500, 20, 200, 30, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(Called(L"<ready/>"));
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  Display* display = XOpenDisplay(g_server->Name().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    Shot one = TakeShot(display, origin.x + 300, origin.y + 200, 1, 1);
    return !one.pixels.empty() && Near(one.pixels[0], 0x20a040);
  }));
  // the edit box is this thread's: its characters come from the messages translated here
  auto serveUntil = [](const std::function<bool()>& done) {
    return lumetra::testing::PumpUntil(done, std::chrono::minutes(3));
  };
  auto text = [&] {
    wchar_t buffer[64] = {};
    GetWindowTextW(edit, buffer, 64);
    return std::wstring(buffer);
  };
  auto typed = [&](const std::wstring& value) {
    return [this, value] {
      std::lock_guard<std::mutex> hold(lock);
      return std::count(calls.begin(), calls.end(), L"<typed value=\"" + value + L"\"/>") > 0;
    };
  };
  // keys typed before the page has taken the press would go to the window that had the keyboard
  auto focused = [this](long times) {
    return [this, times] {
      std::lock_guard<std::mutex> hold(lock);
      return std::count(calls.begin(), calls.end(), L"<focus/>") >= times;
    };
  };
  lumetra::testing::Click(display, origin.x + 100, origin.y + 35);
  ASSERT_TRUE(serveUntil(focused(1)));
  lumetra::testing::Type(display, "ab");
  ASSERT_TRUE(serveUntil(typed(L"ab")));
  XTestFakeMotionEvent(display, -1, origin.x + 450, origin.y + 250, 0);  // out of the page, pressing nothing
  lumetra::testing::Type(display, "c");
  EXPECT_TRUE(serveUntil(typed(L"abc")));
  // the wheel's up and down, one after the other
  auto wheel = [&](int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    for (unsigned button : {4u, 5u}) {
      XTestFakeButtonEvent(display, button, True, 0);
      XTestFakeButtonEvent(display, button, False, 0);
    }
    XFlush(display);
  };
  lumetra::testing::Click(display, origin.x + 600, origin.y + 35);
  ASSERT_TRUE(serveUntil([&] { return GetFocus() == edit; }));  // the press has been taken
  lumetra::testing::Type(display, "xy");
  EXPECT_TRUE(serveUntil([&] { return text() == L"xy"; })) << lumetra::str::ConvertW2A(text(), CP_UTF8);
  // the wheel over the page scrolls it: the edit box keeps the keyboard
  wheel(origin.x + 300, origin.y + 200);
  ASSERT_TRUE(serveUntil([this] {
    std::lock_guard<std::mutex> hold(lock);
    return std::count(calls.begin(), calls.end(), L"<wheel/>") > 0;
  }));
  // keys go to the window under the pointer inside the one that has the keyboard: off the page
  XTestFakeMotionEvent(display, -1, origin.x + 450, origin.y + 250, 0);
  XFlush(display);
  ASSERT_TRUE(serveUntil([&] {
    POINT at{};
    return GetCursorPos(&at) && at.x == origin.x + 450 && at.y == origin.y + 250;
  }));
  lumetra::testing::Type(display, "z");
  EXPECT_TRUE(serveUntil([&] { return text() == L"xyz"; })) << lumetra::str::ConvertW2A(text(), CP_UTF8);
  lumetra::testing::Click(display, origin.x + 100, origin.y + 35);
  ASSERT_TRUE(serveUntil(focused(2)));  // the field has the keyboard again
  lumetra::testing::Type(display, "d");
  EXPECT_TRUE(serveUntil(typed(L"abcd")));
  // the wheel over the edit box: the page's field keeps the keyboard; once the program has the
  // move that follows, it has handled the wheel
  wheel(origin.x + 600, origin.y + 35);
  XTestFakeMotionEvent(display, -1, origin.x + 610, origin.y + 36, 0);
  XFlush(display);
  ASSERT_TRUE(serveUntil([&] {
    POINT at{};
    return GetCursorPos(&at) && at.x == origin.x + 610 && at.y == origin.y + 36;
  }));
  lumetra::testing::Type(display, "e");
  EXPECT_TRUE(serveUntil(typed(L"abcde")));
  XCloseDisplay(display);
  EXPECT_EQ(text(), L"xyz");
  std::vector<std::wstring> seen = Calls();
  for (const wchar_t* wrong : {L"abcx", L"abcxy", L"abcz", L"abcxyd", L"abcdz"})
    EXPECT_EQ(std::count(seen.begin(), seen.end(), L"<typed value=\"" + std::wstring(wrong) + L"\"/>"), 0)
        << lumetra::str::ConvertW2A(wrong, CP_UTF8);
  DestroyWindow(edit);
}

// What WebKit keeps of the pages (its cache, the sites' storage) is in the program's places,
// the web cache and the per-user application data, which a sandbox holds.
TEST_F(BrowserTest, WebKitKeepsWhatItStoresInTheProgramsPlaces) {
  fake.SetWebPage("/webui/stores.html", "text/html",
                  "<html><body><script>localStorage.setItem('kept', 'yes');\n"
                  "window.external.OnWebPageEvent('<stored/>');</script></body></html>");
  browser->Create(parent, W(fake.Url("/webui/stores.html")));
  ASSERT_TRUE(Called(L"<stored/>"));
  auto folder = [](int csidl) {
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, path);
    return std::filesystem::path(path) / "lumetra" / "webkit";
  };
  const std::filesystem::path cache = folder(CSIDL_INTERNET_CACHE), data = folder(CSIDL_LOCAL_APPDATA);
  const char* root = std::getenv("LUMETRA_SYSROOT");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(cache.string().rfind(root, 0), 0u) << cache << " " << root;
  EXPECT_EQ(data.string().rfind(root, 0), 0u) << data << " " << root;
  auto holds = [](const std::filesystem::path& place) {
    std::error_code error;
    return std::filesystem::is_directory(place, error) && !std::filesystem::is_empty(place, error);
  };
  EXPECT_TRUE(WaitFor([&] { return holds(cache) && holds(data); })) << cache << " " << data;
}

// Ends the drawn pages' processes, children of this one that WebKit started, as a crash would;
// how many there were.
int EndPageProcesses() {
  int ended = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    long parent = 0;
    if (!(stat >> pid >> name >> state >> parent) || parent != getpid() || name != "(WebKitWebProces)") continue;
    if (kill(std::stoi(pid), SIGKILL) == 0) ++ended;
  }
  return ended;
}

// The page's process ends under it (it crashed, or the system ended it): the log says so and
// the page is loaded again in a new process, and the program goes on with it.
TEST_F(BrowserTest, APageWhoseProcessEndsIsLoadedAgain) {
  if (!kDrawn) GTEST_SKIP() << "the page host runs in the program's own process";
  fake.SetWebPage("/webui/counted.html", "text/html",
                  PageWith("var n = +(localStorage.getItem('loads') || 0) + 1;\n"
                           "localStorage.setItem('loads', n);\n"
                           "window.external.OnWebPageEvent('<arrived n=\"' + n + '\"/>');"));
  LumetraDebugOutputTakeRecords();
  browser->Create(parent, W(fake.Url("/webui/counted.html")));
  ASSERT_TRUE(Called(L"<arrived n=\"1\"/>"));
  ASSERT_GE(EndPageProcesses(), 1) << "no page process found";
  EXPECT_TRUE(Called(L"<arrived n=\"2\"/>")) << "the page was not loaded again";
  std::wstring output;
  for (const auto& record : LumetraDebugOutputTakeRecords()) output += record.text;
  EXPECT_NE(output.find(L"its process ended (it crashed)"), std::wstring::npos) << lumetra::str::ConvertW2UTF8(output);
}

// A page whose process keeps ending (a crash at every load) is loaded again only a few times a
// minute: then the program's own page, which says the radio is not reachable, is shown in its
// place, and the next page the program asks for (a sign-in, a station) loads as ever.
TEST_F(BrowserTest, APageWhoseProcessKeepsEndingGivesWayToTheProgramsOwnPage) {
  if (!kDrawn) GTEST_SKIP() << "the page host runs in the program's own process";
  fake.SetWebPage("/webui/dying.html", "text/html",
                  PageWith("var n = +window.external.OnWebPageEvent('<count dying/>');\n"
                           "window.external.OnWebPageEvent('<arrived ' + n + '/>');"));
  const std::wstring own = FileAddress(lumetra::win32::GetExePath() + L"blank.html");
  LumetraDebugOutputTakeRecords();
  browser->Create(parent, W(fake.Url("/webui/dying.html")));
  // its process ended at each arrival until the control gives up on it (a loaded machine may
  // take long enough over a load for an end to fall out of the minute)
  int ends = 0;
  bool gaveWay = false;
  while (!gaveWay && ends < 10) {
    const std::wstring arrived = L"<arrived " + std::to_wstring(ends + 1) + L"/>";
    ASSERT_TRUE(WaitFor([&] {
      gaveWay = std::count(navigated.begin(), navigated.end(), own) > 0;
      return gaveWay || std::count(calls.begin(), calls.end(), arrived) > 0;
    })) << "the page was not loaded again after "
        << ends << " ends";
    if (gaveWay) break;
    ASSERT_GE(EndPageProcesses(), 1) << "no page process found";
    ++ends;
  }
  ASSERT_TRUE(gaveWay) << "the program's own page was not shown";
  EXPECT_GE(ends, 4);
  std::wstring output;
  for (const auto& record : LumetraDebugOutputTakeRecords()) output += record.text + L"\n";
  EXPECT_NE(output.find(L"not loaded again, its process ended 4 times within a minute"), std::wstring::npos)
      << lumetra::str::ConvertW2UTF8(output);
  // the program's next page loads, and the page that ended is not loaded meanwhile
  fake.SetWebPage("/webui/next.html", "text/html", PageWith("window.external.OnWebPageEvent('<next/>');"));
  browser->Navigate(W(fake.Url("/webui/next.html")));
  EXPECT_TRUE(Called(L"<next/>")) << "the next page did not load";
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), L"<arrived " + std::to_wstring(ends + 1) + L"/>"), 0);
}

// A page whose script takes memory without bound, in a loop that never lets go of its process's
// thread or in steps that do: its process is ended past the limit, the log says why, and the
// page is loaded again in a new process, with which the program goes on.
TEST_F(BrowserTest, APageTakingMemoryWithoutBoundIsEndedAndLoadedAgain) {
  if (!kDrawn) GTEST_SKIP() << "the page host bounds a page's heap itself";
  LumetraBrowserSetPageProcessMemoryLimit(size_t{512} << 20);
  const struct {
    const char* label;
    std::string path;
    const char* grow;  // run on the page's first load only
  } rows[] = {
      {"a loop that never lets go", "/webui/hog.html", "for (;;) hold.push(new Array(1 << 20).fill(n + 0.5));"},
      {"steps between which it lets go", "/webui/steps.html",
       "(function step() { for (var i = 0; i < 8; ++i) hold.push(new Array(1 << 20).fill(n + 0.5));\n"
       "  setTimeout(step, 0); })();"},
  };
  LumetraDebugOutputTakeRecords();
  std::wstring output;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fake.SetWebPage(row.path, "text/html",
                    PageWith("var n = +window.external.OnWebPageEvent('<count " + row.path +
                             "/>');\n"
                             "window.external.OnWebPageEvent('<arrived " +
                             row.path +
                             " n=\"' + n + '\"/>');\n"
                             "var hold = [];\nif (n == 1) " +
                             row.grow));
    const std::wstring url = W(fake.Url(row.path));
    if (row.path == rows[0].path)
      browser->Create(parent, url);
    else
      browser->Navigate(url);
    ASSERT_TRUE(Called(W("<arrived " + row.path + " n=\"1\"/>")));
    EXPECT_TRUE(Called(W("<arrived " + row.path + " n=\"2\"/>"))) << "the page was not loaded again";
    for (const auto& record : LumetraDebugOutputTakeRecords()) output += record.text + L"\n";
    EXPECT_NE(output.find(L"page " + url + L": its process ended (it went past its memory limit)"), std::wstring::npos)
        << lumetra::str::ConvertW2UTF8(output);
  }
  // the loop was ended from outside, WebKit not being let to look
  EXPECT_NE(output.find(L"past its limit of 512 MB: it is ended"), std::wstring::npos)
      << lumetra::str::ConvertW2UTF8(output);
  EXPECT_EQ(output.find(L"crashed"), std::wstring::npos) << lumetra::str::ConvertW2UTF8(output);
}

// A page a person has used may ask to be stayed on when it is left: the program's next page
// is shown all the same.
TEST_F(BrowserTest, APageThatAsksToBeStayedOnIsLeftForTheNextPage) {
  const unsigned long kGround = 0x20a040;
  fake.SetWebPage("/webui/stay.html", "text/html",
                  "<html><body style=\"margin:0;background:#20a040\"><script>\n"
                  "function tell(text) { window.external.OnWebPageEvent(text); }\n"
                  "window.addEventListener('mousedown', function () { tell('<pressed/>'); });\n"
                  "window.addEventListener('beforeunload', function (e) {\n"
                  "  e.preventDefault(); e.returnValue = 'stay'; return 'stay'; });\n"
                  "tell('<ready/>');</script></body></html>");
  browser->Create(parent, W(fake.Url("/webui/stay.html")));
  browser->SetWindowPos(nullptr, 0, 0, 400, 300);
  ASSERT_TRUE(Called(L"<ready/>"));
  POINT origin{100, 100};
  ClientToScreen(parent, &origin);
  Display* display = XOpenDisplay(g_server->Name().c_str());
  ASSERT_NE(display, nullptr);
  // the page asks only once a person has pressed in it
  ASSERT_TRUE(WaitFor([&] {
    Shot one = TakeShot(display, origin.x, origin.y, 1, 1);
    return !one.pixels.empty() && Near(one.pixels[0], kGround);
  }));
  lumetra::testing::Click(display, origin.x, origin.y);
  XCloseDisplay(display);
  ASSERT_TRUE(Called(L"<pressed/>"));

  fake.SetWebPage("/webui/left.html", "text/html", PageWith("window.external.OnWebPageEvent('<left/>');"));
  browser->Navigate(W(fake.Url("/webui/left.html")));
  EXPECT_TRUE(NavigatedTo(W(fake.Url("/webui/left.html"))));
  EXPECT_TRUE(Called(L"<left/>"));
}
// A person's click on a file input, a colour input or an element that asks for the whole screen
// opens no window of WebKit's own (a file chooser would hand the page a local file) and the
// page is not put over the screen; the browser goes on.
TEST_F(BrowserTest, FileAndColourChoosersAndFullScreenAreRefused) {
  fake.SetWebPage("/webui/choosers.html", "text/html",
                  "<html><body style=\"margin:0;background:#20a040\">"
                  "<input id=\"file\" type=\"file\" style=\"position:absolute;left:0;top:0;width:300px;"
                  "height:60px\" onclick=\"tell('<clicked file/>')\">"
                  "<input id=\"colour\" type=\"color\" style=\"position:absolute;left:0;top:100px;width:300px;"
                  "height:60px\" onclick=\"tell('<clicked colour/>')\">"
                  "<div style=\"position:absolute;left:0;top:200px;width:300px;height:60px;background:#d04010\" "
                  "onclick=\"tell('<clicked screen/>'); whole(this)\"></div>"
                  "<script>function tell(text) { window.external.OnWebPageEvent(text); }\n"
                  "function whole(element) {\n"  // with the screen refused, the function may be gone
                  "  var no = function () { tell('<no whole screen/>'); };\n"
                  "  try {\n"
                  "    var asked = element.requestFullscreen && element.requestFullscreen();\n"
                  "    if (asked && asked.then) asked.then(function () { tell('<whole screen/>'); }, no); else no();\n"
                  "  } catch (e) { no(); }\n"
                  "}\n"
                  "function isTrue(x) { return true; }\n"
                  "tell('<ready/>');</script></body></html>");
  browser->Create(parent, W(fake.Url("/webui/choosers.html")));
  browser->SetWindowPos(nullptr, 0, 0, 400, 300);
  ASSERT_TRUE(Called(L"<ready/>"));
  POINT origin{0, 0};
  ClientToScreen(parent, &origin);
  Display* display = XOpenDisplay(g_server->Name().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    Shot one = TakeShot(display, origin.x + 350, origin.y + 10, 1, 1);
    return !one.pixels.empty() && Near(one.pixels[0], 0x20a040);
  }));
  const std::vector<unsigned long> windows = ShownTopLevels();
  const struct {
    const char* label;
    int y;
    const wchar_t* clicked;
    const wchar_t* refused;  // what says so: the control's line, or the page's call
  } rows[] = {
      {"a file input", 30, L"<clicked file/>", L"a page's file chooser was refused"},
      {"a colour input", 130, L"<clicked colour/>", L"a page's colour chooser was refused"},
      {"the whole screen", 230, L"<clicked screen/>", L"<no whole screen/>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    LumetraDebugOutputTakeRecords();
    lumetra::testing::Click(display, origin.x + 150, origin.y + row.y);
    ASSERT_TRUE(Called(row.clicked));
    bool refused = false;
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& record : LumetraDebugOutputTakeRecords())
        refused = refused || record.text.find(row.refused) != std::wstring::npos;
      for (const auto& call : calls) refused = refused || call == row.refused;
      return refused;
    }));
    // the page still answers, and nothing new is on the screen
    browser->CallToWebPageWithResult(L"isTrue", W(row.label), false, L"javascript");
    ASSERT_TRUE(ResultFor(W(row.label)));
    EXPECT_EQ(ShownTopLevels(), windows);
  }
  XCloseDisplay(display);
  std::vector<std::wstring> seen = Calls();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), L"<whole screen/>"), 0);
}

// The page's external object of a host that is not the browser object: it hands the texts the
// page notes to the test.
class NoteTaker : public IDispatch {
public:
  explicit NoteTaker(std::function<void(const std::wstring&)> note) : m_note(std::move(note)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = (riid == IID_IUnknown || riid == IID_IDispatch) ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    *ids = 7;
    return std::wstring(names[0]) == L"Note" ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 7 || !params || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_MEMBERNOTFOUND;
    m_note(params->rgvarg[0].bstrVal);
    if (result) VariantInit(result);
    return S_OK;
  }

private:
  std::function<void(const std::wstring&)> m_note;
};

// A thread of its own hosts a drawn page in a child window of the test's window; the test's
// thread destroys its window, and the host's with it, while the page shows: the page is taken
// out and the control taken apart on its own thread, which then shows another page as before.
TEST_F(BrowserTest, AHostDestroyedFromAnotherThreadLeavesTheControlsThreadWorking) {
  fake.SetWebPage("/webui/hosted.html", "text/html",
                  "<html><body style=\"margin:0;background:#20a040\"><script>window.external.Note('<hosted/>');"
                  "</script></body></html>");
  fake.SetWebPage("/webui/again.html", "text/html",
                  "<html><body style=\"margin:0;background:#d04010\"><script>window.external.Note('<again/>');"
                  "</script></body></html>");
  NoteTaker notes([this](const std::wstring& text) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(text);
  });
  std::atomic<bool> destroyed{false}, stop{false};
  HWND first = nullptr, own = nullptr;
  std::thread owner([&] {
    OleInitialize(nullptr);
    AtlAxWinInit();
    auto host = [&](HWND in, const std::string& path) {
      HWND window =
          CreateWindowExW(0, L"AtlAxWin80", L"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, in, nullptr, nullptr, nullptr);
      ATL::CComPtr<IAxWinHostWindow> site;
      if (window && SUCCEEDED(ATL::CAxWindow(window).QueryHost(&site))) {
        site->SetExternalDispatch(&notes);
        site->CreateControl(W(fake.Url(path)).c_str(), window, nullptr);
      }
      return window;
    };
    // the bound only catches a hang: the test's thread gives each of its steps three minutes
    auto serve = [](const std::atomic<bool>& until) {
      lumetra::testing::PumpUntil([&] { return until.load(); }, std::chrono::minutes(10));
    };
    first = host(parent, "/webui/hosted.html");
    serve(destroyed);
    own = CreateWindowExW(0, L"BrowserTestParent", L"own", WS_OVERLAPPED, 0, 0, 500, 400, nullptr, nullptr, nullptr,
                          nullptr);
    ShowWindow(own, SW_SHOWNORMAL);
    HWND second = host(own, "/webui/again.html");
    MoveWindow(second, 10, 10, 300, 200, TRUE);  // the page follows its host: X events for the filters
    serve(stop);
    DestroyWindow(own);
    OleUninitialize();
  });
  ASSERT_TRUE(Called(L"<hosted/>"));
  EXPECT_NE(first, nullptr);
  DestroyWindow(parent);  // the host's window goes with it, here
  parent = nullptr;
  destroyed = true;
  EXPECT_TRUE(Called(L"<again/>"));
  stop = true;
  owner.join();
  std::vector<std::wstring> seen = Calls();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), L"<hosted/>"), 1);
}

// A link dragged from another program (XDND) and dropped on the page is not opened: the page
// takes no drops, as the browser object asks of the control.
TEST_F(BrowserTest, ALinkDroppedOnThePageIsNotOpened) {
  fake.SetWebPage("/webui/target.html", "text/html",
                  "<html><body style=\"margin:0;background:#20a040\"><script>"
                  "window.external.OnWebPageEvent('<target/>');</script></body></html>");
  fake.SetWebPage("/webui/dropped.html", "text/html", PageWith("window.external.OnWebPageEvent('<dropped/>');"));
  browser->Create(parent, W(fake.Url("/webui/target.html")));
  browser->SetWindowPos(nullptr, 0, 0, 400, 300);
  ASSERT_TRUE(Called(L"<target/>"));
  POINT origin{100, 100};
  ClientToScreen(parent, &origin);
  Display* display = XOpenDisplay(g_server->Name().c_str());
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    Shot one = TakeShot(display, origin.x, origin.y, 1, 1);
    return !one.pixels.empty() && Near(one.pixels[0], 0x20a040);
  }));
  auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const Atom uriList = atom("text/uri-list");
  // the drop goes to the innermost window under the point that says it takes drags
  Window target = 0, at = DefaultRootWindow(display), child = 0;
  for (int x = 0, y = 0;
       XTranslateCoordinates(display, DefaultRootWindow(display), at, origin.x, origin.y, &x, &y, &child) && child;) {
    at = child;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, at, atom("XdndAware"), 0, 1, False, AnyPropertyType, &type, &format, &count, &left,
                           &data) == Success &&
        type)
      target = at;
    if (data) XFree(data);
  }
  ASSERT_NE(target, 0u);
  Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);
  auto send = [&](const char* name, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = atom(name);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  };
  // the drag's source: its link for whoever asks, and the target's answers
  const std::string link = fake.Url("/webui/dropped.html") + "\r\n";
  int taken = -1;
  bool finished = false;
  auto serve = [&] {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == uriList) {
          XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(link.data()), static_cast<int>(link.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
      } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
        taken = static_cast<int>(event.xclient.data.l[1] & 1);
      } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
        finished = true;
      }
    }
  };
  send("XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0);
  send("XdndPosition", 0, (origin.x << 16) | origin.y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
  ASSERT_TRUE(WaitFor([&] {
    serve();
    return taken >= 0;
  }));
  EXPECT_EQ(taken, 0);
  send("XdndDrop", 0, CurrentTime, 0, 0);  // dropped all the same
  EXPECT_TRUE(WaitFor([&] {
    serve();
    return finished;
  }));
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  fake.SetWebPage("/webui/after-drop.html", "text/html", PageWith("window.external.OnWebPageEvent('<after-drop/>');"));
  browser->Navigate(W(fake.Url("/webui/after-drop.html")));
  ASSERT_TRUE(Called(L"<after-drop/>"));
  EXPECT_TRUE(fake.Requests("/webui/dropped.html").empty());
}

// What GTK says in the program (here of a module it is asked to load and cannot find) goes to
// the log, a line each, not to the terminal; WebKit's web process, a program of its own that
// reads the same variable, says it there once.
TEST_F(BrowserTest, WhatGtkSaysGoesToTheLog) {
  lumetra::testing::ScopedEnv modules("GTK_MODULES", "lumetra-no-such-module");
  LumetraDebugOutputTakeRecords();
  ::testing::internal::CaptureStderr();
  ShowTestPage();
  const std::string terminal = ::testing::internal::GetCapturedStderr();
  std::wstring said;
  for (const auto& record : LumetraDebugOutputTakeRecords()) said += record.text;
  EXPECT_NE(said.find(L"Gtk message: "), std::wstring::npos);
  EXPECT_NE(said.find(L"lumetra-no-such-module"), std::wstring::npos);
  size_t shown = 0;
  for (size_t at = terminal.find("lumetra-no-such-module"); at != std::string::npos;
       at = terminal.find("lumetra-no-such-module", at + 1))
    ++shown;
  EXPECT_LE(shown, 1u) << terminal;
}
#endif

// The process runs in the "C" locale, whatever the user's says: showing a page (which starts
// GTK for a drawn one) leaves it there, so reals are still written and read with a point.
TEST_F(BrowserTest, ShowingAPageLeavesTheProcessInTheCLocale) {
  // a locale with a decimal comma where the machine has one; another than "C" in any case
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "it_IT.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8", "C.UTF-8"}) {
    locale_t probe = newlocale(LC_ALL_MASK, name, nullptr);
    if (!probe) continue;
    freelocale(probe);
    chosen = name;
    break;
  }
  ASSERT_NE(chosen, nullptr) << "no locale but C here";
  lumetra::testing::ScopedEnv all("LC_ALL", chosen), lang("LANG", chosen);
  ShowTestPage();
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << chosen;
  char written[32];
  std::snprintf(written, sizeof written, "%f", 1.5);
  EXPECT_STREQ(written, "1.500000");
  EXPECT_EQ(std::wcstod(L"2.25", nullptr), 2.25);
}

TEST_F(BrowserTest, DebugSettingAddsItsQueryEvenAfterAnother) {
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetBool(L"DEBUGBROWSER", true);
  browser->Create(parent, PageUrl() + L"?a=1");
  EXPECT_TRUE(NavigatedTo(PageUrl() + L"?a=1?debug=true"));
}

}  // namespace
