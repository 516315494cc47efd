// Tests of lumetra::net against the loopback test server: what HttpPost sends and which answers
// it accepts, what it logs (never the credentials), the connectivity probe, ParseCookie, and
// LaunchBrowser's refusal of anything but web addresses.
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include "testing/HttpServer.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>
#include <win/com.h>
#include <win/comdef.h>
#include <win/lumetra_test_hooks.h>
#include <win/msxml.h>
#include <win/shellexec.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace net_test {

using lumetra::testing::HttpReply;
using lumetra::testing::HttpServer;
using lumetra::testing::WriteFile;

namespace {

// Paths, addresses and replies are held as UTF-8 bytes in the test server and sandbox, while the
// net functions take wide strings; every crossing goes through here.
std::wstring W(const std::string& s) { return lumetra::str::ConvertA2W(s, CP_UTF8); }

// Builds the expected header by joining user and password with a colon and encoding the bytes as
// Base64, so "a" and "b" give "Basic YTpi". The length is passed explicitly because the encoder is
// given a bare byte pointer.
std::string BasicAuth(const std::string& user, const std::string& password) {
  std::string pair = user + ":" + password;
  return "Basic " + lumetra::math::Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()),
                                                static_cast<unsigned>(pair.size()));
}

// Gives each test its own running server, a file sandbox and a recording application object. A
// test drives the net function, then reads what arrived from server_ and what was logged from
// app_.
class NetTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    // Both variables are set before a test body can call into the net code. The probe test counts
    // on the first: its host beyond loopback has to come out as not connected.
    setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
    setenv("LUMETRA_HEADLESS", "1", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    server_.Start();
    // From here on the code under test logs into app_, which is what the DiagLines, PerfLines and
    // QosEvents checks read.
    SetApp(&app_);
  }
  void TearDown() override {
    // The application pointer is withdrawn first, because app_ is a member and dies with the
    // fixture; a pointer left behind would dangle into the next test.
    SetApp(nullptr);
    server_.Stop();
    CoUninitialize();
  }
  std::wstring Url(const std::string& path) { return W(server_.Url(path)); }
  // Writes the bytes exactly as given, zero bytes included, and returns the wide path that
  // HttpPost expects.
  std::wstring MakeFile(const std::string& name, const std::string& bytes) {
    WriteFile(sandbox_.Path(name), bytes);
    return W(sandbox_.Path(name));
  }
  // The port of a server that has just stopped: nothing listens there.
  static std::wstring RefusedUrl() {
    // Starting the server gives a real port, and the address is read while it still runs. After
    // Stop a connection to that port is refused, which yields a quick failure without guessing a
    // free port number.
    HttpServer gone;
    gone.Start();
    std::string url = gone.Url("/do/gotlog");
    gone.Stop();
    return W(url);
  }

  HttpServer server_;
  lumetra::testing::RecordingApp app_;
};

// How a post ended, as seen by the caller: a normal return, a std::runtime_error because the
// answer was not a success, or a _com_error because the exchange itself failed.
enum Outcome { kAccepted, kRefused, kComError };

}  // namespace

// Runs one post per row and checks the request sent, the exception, the recorded event and the log
// together. The answer is compared by its first seven letters and by case: "success: stored as 12"
// passes, "Success" and "succes" do not.
TEST_F(NetTest, HttpPostAcceptsOnlyAnAnswerBeginningWithSuccess) {
  HttpReply closed;
  // The server reads the request and then drops the connection, so the request still counts as
  // received although no answer comes back.
  closed.closeWithoutReply = true;
  struct Row {
    const char* label;
    HttpReply reply;
    Outcome outcome;
  } rows[] = {
      {"success", HttpReply::Text(200, "success"), kAccepted},
      {"success and more", HttpReply::Text(200, "success: stored as 12"), kAccepted},
      {"capital S", HttpReply::Text(200, "Success"), kRefused},
      {"too short", HttpReply::Text(200, "succes"), kRefused},
      {"fail", HttpReply::Text(200, "fail"), kRefused},
      {"empty", HttpReply::Text(200, ""), kRefused},
      {"server error page", HttpReply::Text(500, "internal error"), kRefused},
      {"connection closed", closed, kComError},
  };
  // The explicit length keeps the embedded zero byte, at which a plain literal would end. It is 21
  // written bytes plus the literal's own terminating zero, 22 in all, so a body cut at a zero or
  // altered as text would show.
  const std::string content("PK\x03\x04 archive bytes \x00\xff", 22);
  const std::wstring file = MakeFile("upload.zip", content);
  const std::vector<std::pair<std::wstring, std::wstring>> headers = {
      {L"Content-Name", L"upload.zip"}, {L"Content-Type", L"application/x-zip-compressed"}, {L"X-Order", L"3"}};
  for (const Row& r : rows) {
    // Sets this row's answer and empties the recordings, so that the counts and the index 0
    // lookups below refer to this row's post alone.
    server_.Route("POST", "/do/gotlog", r.reply);
    server_.ClearRequests();
    app_.ClearEvents();
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    // Stays at kAccepted unless one of the handlers below changes it; returning without an
    // exception is the only sign of success HttpPost gives.
    Outcome got = kAccepted;
    std::string what;
    try {
      lumetra::net::HttpPost(Url("/do/gotlog"), file, headers);
    } catch (const std::runtime_error& e) {
      got = kRefused;
      what = e.what();
    } catch (const _com_error&) {
      got = kComError;
    }
    EXPECT_EQ(got, r.outcome) << r.label;
    // An ASSERT, because the next line reads the first request. The count also shows that a
    // refused or broken post is not tried a second time.
    ASSERT_EQ(server_.RequestCount(), 1u) << r.label;
    auto request = server_.Requests()[0];
    EXPECT_EQ(request.method, "POST") << r.label;
    EXPECT_EQ(request.body, content) << r.label;
    EXPECT_EQ(request.Header("Authorization"), BasicAuth("woaubknazdh", "7C3A9E5B")) << r.label;
    EXPECT_EQ(request.Header("Content-Name"), "upload.zip") << r.label;
    EXPECT_EQ(request.Header("Content-Type"), "application/x-zip-compressed") << r.label;
    // Only an answer that arrived and was refused leaves an event. It carries the body received,
    // so the "fail" row expects value="fail" and the empty row value="". The exception text stays
    // the same whatever the server said.
    if (r.outcome == kRefused) {
      EXPECT_EQ(what, "unable to upload log!") << r.label;
      ASSERT_EQ(app_.QosEvents().size(), 1u) << r.label;
      std::wstring expected = L"<event><attribute name=\"response\" value=\"" + W(r.reply.body) + L"\"/></event>";
      EXPECT_EQ(app_.QosEvents()[0], expected) << r.label;
    } else {
      EXPECT_TRUE(app_.QosEvents().empty()) << r.label;
    }
    // With a broken exchange the log begins with the address and file. In the other rows the first
    // line reports the send result, zero even for the status 500 page, since sending worked and
    // only the answer was refused.
    if (r.outcome == kComError) {
      ASSERT_GE(app_.DiagLines().size(), 2u) << r.label;
      EXPECT_EQ(app_.DiagLines()[0], L"error in HttpPost: url = " + Url("/do/gotlog") + L", file = " + file + L"\n")
          << r.label;
    } else {
      ASSERT_GE(app_.DiagLines().size(), 1u) << r.label;
      EXPECT_EQ(app_.DiagLines()[0], L"sending logfile returned: 0x00000000\n") << r.label;
    }
    // The search covers all recorded lines, so a credential in a later line or another log would
    // be found too.
    std::wstring all = app_.AllLines();
    EXPECT_EQ(all.find(L"woaubknazdh"), std::wstring::npos) << r.label;
    EXPECT_EQ(all.find(L"7C3A9E5B"), std::wstring::npos) << r.label;
  }
}

TEST_F(NetTest, HttpPostKeepsHeaderOrderAndLogsTheSize) {
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  // An empty file is a valid upload: the post must go out with an empty body and be logged with a
  // size of 0.
  const std::wstring file = MakeFile("empty.zip", "");
  lumetra::net::HttpPost(Url("/do/gotlog"), file, {{L"X-First", L"1"}, {L"X-Second", L"2"}, {L"X-Third", L"3"}});
  auto request = server_.Requests().at(0);
  EXPECT_TRUE(request.body.empty());
  std::vector<std::string> order;
  // Only names starting with "X-" are collected, since the request also carries headers this test
  // did not set. Calling rfind with position 0 tests the beginning of the string alone.
  for (const auto& h : request.headers)
    if (h.first.rfind("X-", 0) == 0) order.push_back(h.first);
  EXPECT_EQ(order, (std::vector<std::string>{"X-First", "X-Second", "X-Third"}));
  ASSERT_EQ(app_.PerfLines().size(), 1u);
  const std::wstring perf = app_.PerfLines()[0];
  // The line is matched in pieces because it also holds the elapsed time, which differs from run
  // to run.
  EXPECT_NE(perf.find(L" secs for http post to " + Url("/do/gotlog") + L", file " + file), std::wstring::npos);
  EXPECT_NE(perf.find(L"(0 bytes)\n"), std::wstring::npos) << perf;
}

// Tells three states apart for each setting: absent, filled and present but empty. An empty value
// does not fall back to the defaults; it has replacements of its own.
TEST_F(NetTest, HttpPostCredentialsComeFromTheSettings) {
  struct Row {
    const char* label;
    const wchar_t* user;  // null: setting absent
    const wchar_t* password;
    std::string expected;
  } rows[] = {
      {"absent: the defaults", nullptr, nullptr, BasicAuth("woaubknazdh", "7C3A9E5B")},
      {"set", L"collector", L"s3cret", BasicAuth("collector", "s3cret")},
      {"empty: the fixed replacements", L"", L"", BasicAuth("username", "vexkomtu")},
  };
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "success"));
  const std::wstring file = MakeFile("f.zip", "x");
  for (const Row& r : rows) {
    {
      // The inner block ends the life of the settings object before HttpPost is called, so the
      // post does its own lookup with nothing held open here.
      lumetra::settings::CGlobalSettings settings(KEY_ALL_ACCESS);
      // Both names are removed first so that no row inherits values from the row before or from an
      // earlier test. Delete throws for a name that does not exist, which here already is the
      // wanted state.
      for (const wchar_t* name : {L"uploadlogs.username", L"uploadlogs.password"}) {
        try {
          settings.Delete(name);
        } catch (const lumetra::err::CException&) {
          // not there yet
        }
      }
      // A null pointer leaves the setting absent, while an empty string is written; testing for
      // emptiness here would merge two of the three cases.
      if (r.user) settings.SetString(L"uploadlogs.username", r.user);
      if (r.password) settings.SetString(L"uploadlogs.password", r.password);
    }
    server_.ClearRequests();
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    app_.ClearLines(lumetra::IApp::LOGGER_PERF);
    lumetra::net::HttpPost(Url("/do/gotlog"), file, {});
    ASSERT_EQ(server_.RequestCount(), 1u) << r.label;
    EXPECT_EQ(server_.Requests()[0].Header("Authorization"), r.expected) << r.label;
    // An empty password has to be skipped: a search for an empty string succeeds at position 0 and
    // the check would fail without anything having been logged.
    if (r.password && *r.password) {
      EXPECT_EQ(app_.AllLines().find(r.password), std::wstring::npos) << r.label;
    }
  }
}

// A post holds the user interface's thread: a server that takes it and never answers is given
// up once nothing moved for the post's stall limit, not the layer's minute.
TEST_F(NetTest, HttpPostToAServerThatNeverAnswersGivesUpAtItsStallLimit) {
  HttpReply held = HttpReply::Text(200, "success");
  held.held = true;
  server_.Route("POST", "/do/gotlog", held);
  // Built from kPostStallMs, so the expected text follows the constant when the limit is changed.
  const std::wstring text = L"(no data within " + std::to_wstring(lumetra::net::kPostStallMs) + L" ms)";
  try {
    lumetra::net::HttpPost(Url("/do/gotlog"), MakeFile("f.zip", "x"), {});
    // Reached only if the post returns normally. ADD_FAILURE records the failure without throwing,
    // so the handler below does not see it.
    ADD_FAILURE() << "a post without an answer must throw";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT));
    _bstr_t description = e.Description();
    // An empty _bstr_t may convert to a null pointer, and building a std::wstring from null is
    // undefined; the length is therefore tested first.
    EXPECT_NE(std::wstring(description.length() ? static_cast<const wchar_t*>(description) : L"").find(text),
              std::wstring::npos);
  }
  // Lets the server finish the answer it is still holding before TearDown stops it.
  server_.ReleaseHeld();
}

// The file is opened before anything goes out, so a missing one costs no request. The log still
// names the address and file, as it does for a connection failure.
TEST_F(NetTest, HttpPostOfAMissingFileLogsAndThrowsBeforeSending) {
  const std::wstring missing = W(sandbox_.Path("nothing-here.zip"));
  EXPECT_THROW(lumetra::net::HttpPost(Url("/do/gotlog"), missing, {}), lumetra::err::CException);
  EXPECT_EQ(server_.RequestCount(), 0u);
  ASSERT_GE(app_.DiagLines().size(), 2u);
  EXPECT_EQ(app_.DiagLines()[0], L"error in HttpPost: url = " + Url("/do/gotlog") + L", file = " + missing + L"\n");
}

TEST_F(NetTest, HttpPostWithoutAnApplicationObjectRecordsNothing) {
  // Undoes the fixture's registration. The outcome for the caller must be the same without an
  // application object, only the recording falls away; app_ still exists and can be checked for
  // staying empty.
  SetApp(nullptr);
  server_.Route("POST", "/do/gotlog", HttpReply::Text(200, "no"));
  const std::wstring file = MakeFile("f.zip", "x");
  try {
    lumetra::net::HttpPost(Url("/do/gotlog"), file, {});
    ADD_FAILURE() << "a refused upload must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unable to upload log!");
  }
  EXPECT_TRUE(app_.QosEvents().empty());
  EXPECT_TRUE(app_.DiagLines().empty());
}

TEST_F(NetTest, HttpPostWithoutTheRequestClassThrowsCException) {
  // Makes creating the request object fail, the one step that must succeed before there is
  // anything to send with.
  LumetraComDisableClass(CLSID_XMLHTTP, TRUE);
  try {
    lumetra::net::HttpPost(Url("/do/gotlog"), MakeFile("f.zip", "x"), {});
    ADD_FAILURE() << "must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_NE(e.GetErrorCodeString().find(L"error: unable to create http request object (spHttpRequest)\n"),
              std::wstring::npos)
        << e.GetErrorCodeString();
  }
  // Enabled again ahead of the remaining checks, because a failing ASSERT below returns from the
  // test at once and would leave the class disabled for the tests that follow.
  LumetraComDisableClass(CLSID_XMLHTTP, FALSE);
  EXPECT_EQ(server_.RequestCount(), 0u);
  // the handler's two lines: where, then the message as one line
  ASSERT_EQ(app_.DiagLines().size(), 2u);
  EXPECT_EQ(app_.DiagLines()[0].rfind(L"error in HttpPost: url = ", 0), 0u);
  EXPECT_NE(app_.DiagLines()[1].find(L"spHttpRequest)\n"), std::wstring::npos) << app_.DiagLines()[1];
}

// Status and content do not matter: the status 500 page counts as connected just like the plain
// one. A refused port, a forbidden host and text that is no address return false and do not throw.
TEST_F(NetTest, IsConnectedToInternetAsksOnlyWhetherAnythingAnswers) {
  server_.Route("GET", "/ok", HttpReply::Text(200, "hello"));
  server_.Route("GET", "/broken", HttpReply::Text(500, "<html>error</html>", "text/html"));
  server_.Route("GET", "/xml", HttpReply::Xml("<a/>"));
  struct Row {
    const char* label;
    std::wstring url;
    bool expected;
  } rows[] = {
      {"answering page", Url("/ok"), true},
      {"error page", Url("/broken"), true},
      {"xml reply", Url("/xml"), true},
      {"refused port", RefusedUrl(), false},
      {"host beyond loopback", L"http://probe.invalid/", false},
      {"not an address", L"::::", false},
  };
  for (const Row& r : rows) EXPECT_EQ(lumetra::net::IsConnectedToInternet(r.url), r.expected) << r.label;
  // The probe is a plain GET and must not carry the upload credentials; the loop looks at each
  // request the three answering rows left behind.
  for (const auto& request : server_.Requests()) EXPECT_FALSE(request.HasHeader("Authorization")) << request.path;
}

// A service that takes the connection and never answers is no answer once the deadline has
// passed: the probe holds the start no longer.
TEST_F(NetTest, IsConnectedToInternetGivesUpAtItsDeadline) {
  HttpReply held = HttpReply::Text(200, "hello");
  held.held = true;
  server_.Route("GET", "/held", held);
  // The second argument replaces the default deadline, keeping the test short. The request count
  // that follows shows that the wait was for an answer and not for a connection.
  EXPECT_FALSE(lumetra::net::IsConnectedToInternet(Url("/held"), 300));
  EXPECT_EQ(server_.RequestCount(), 1u);
  ASSERT_EQ(app_.DiagLines().size(), 2u);
  EXPECT_EQ(app_.DiagLines()[1], L"the connection request had no answer within 300 ms.\n");
}

TEST_F(NetTest, IsConnectedToInternetLogsNoSecretsOfTheAddress) {
  server_.Route("GET", "/ok", HttpReply::Text(200, "hello"));
  std::string url = server_.Url("/ok?un=me&pw=hidden1&token=hidden2");
  url.insert(url.find("://") + 3, "me:hidden3@");
  EXPECT_TRUE(lumetra::net::IsConnectedToInternet(W(url)));
  ASSERT_EQ(app_.DiagLines().size(), 2u);
  // User and password are masked together as one "***". In the query only the values of pw and
  // token are masked, while un=me stays readable.
  EXPECT_EQ(app_.DiagLines()[0].rfind(L"sending connection request to: http://***@127.0.0.1:", 0), 0u)
      << app_.DiagLines()[0];
  EXPECT_NE(app_.DiagLines()[0].find(L"?un=me&pw=***&token=***\n"), std::wstring::npos) << app_.DiagLines()[0];
  EXPECT_EQ(app_.DiagLines()[1], L"returned from sending connection request.\n");
  // The three secrets share the beginning "hidden", so one search covers them all.
  EXPECT_EQ(app_.AllLines().find(L"hidden"), std::wstring::npos);
}

// Each row gives a header and every field expected from it. The first piece that is no attribute
// becomes the cookie, so "path=/; B=1; C=2" yields B and ignores C. Attribute names match in any
// case, but secure keeps the spelling received.
TEST(ParseCookie, SplitsOneSetCookieValue) {
  typedef std::vector<std::pair<std::string, std::string>> Pairs;
  struct Row {
    const char* label;
    std::wstring header;
    std::string name, value, domain, path, secure;
    // True in the rows whose value contains "#". The pieces are then paired in order: "t#2#x"
    // gives t with 2 and x with an empty value, while value itself stays unsplit.
    bool hasSubvalues;
    Pairs subvalues;
  } rows[] = {
      {"padding lost, attributes",
       L"A=MTIzNA==; path=/; domain=.h; Secure",
       "A",
       "MTIzNA",
       ".h",
       "/",
       "Secure",
       false,
       {}},
      {"subvalues", L"L=t#2#x#y; path=/", "L", "t#2#x#y", "", "/", "", true, {{"t", "2"}, {"x", "y"}}},
      {"first name wins", L"path=/; B=1; C=2", "B", "1", "", "/", "", false, {}},
      {"name alone", L"B", "B", "", "", "", "", false, {}},
      {"empty value", L"A=; path=/", "A", "", "", "/", "", false, {}},
      {"attribute case", L"DOMAIN=.x; PATH=/p; secure; K=v", "K", "v", ".x", "/p", "secure", false, {}},
      {"odd subvalue count", L"L=t#2#x", "L", "t#2#x", "", "", "", true, {{"t", "2"}, {"x", ""}}},
      {"empty pieces and bare signs", L" ; == ; A=1", "A", "1", "", "", "", false, {}},
      {"attribute without value", L"domain; path; A=1", "A", "1", "", "", "", false, {}},
      {"empty", L"", "", "", "", "", "", false, {}},
  };
  for (const Row& r : rows) {
    // A new object for each row, because ParseCookie leaves fields that are already filled alone
    // and would carry one row's results into the next.
    lumetra::net::_Cookie cookie;
    lumetra::net::ParseCookie(cookie, r.header);
    EXPECT_EQ(cookie.name, r.name) << r.label;
    EXPECT_EQ(cookie.value, r.value) << r.label;
    EXPECT_EQ(cookie.domain, r.domain) << r.label;
    EXPECT_EQ(cookie.path, r.path) << r.label;
    EXPECT_EQ(cookie.secure, r.secure) << r.label;
    EXPECT_EQ(cookie.hasSubvalues, r.hasSubvalues) << r.label;
    EXPECT_EQ(cookie.subvalues, r.subvalues) << r.label;
  }
}

// A cookie that already has a name keeps name and value although the header brings New=1. The
// domain is not in the header and stays, and the empty path is filled in.
TEST(ParseCookie, KeepsWhatTheHeaderDoesNotMention) {
  lumetra::net::_Cookie cookie;
  cookie.name = "Old";
  cookie.value = "keep";
  cookie.domain = ".kept";
  lumetra::net::ParseCookie(cookie, L"New=1; path=/x");
  EXPECT_EQ(cookie.name, "Old");
  EXPECT_EQ(cookie.value, "keep");
  EXPECT_EQ(cookie.domain, ".kept");
  EXPECT_EQ(cookie.path, "/x");
}

// Adds control over the clock and the shell to the fixture: launches are recorded for inspection,
// the shell's answers can be set, and time moves only when a test advances it.
class LaunchBrowserTest : public NetTest {
protected:
  // The tick count stands still, moved on past the launches of earlier tests.
  void SetUp() override {
    NetTest::SetUp();
    LumetraTimerClockFreeze(TRUE);
    LumetraTimerClockAdvance(1000);
    // Drops launches recorded earlier and any answers still set, so the record counts start from
    // zero.
    LumetraShellExecuteTakeRecords();
    LumetraShellExecuteSetAnswers({});
  }
  void TearDown() override {
    // Answers set by the test are cleared and the clock runs again before the base fixture is
    // taken down, in the reverse order of SetUp.
    LumetraShellExecuteSetAnswers({});
    LumetraTimerClockFreeze(FALSE);
    NetTest::TearDown();
  }
};

// The address must reach the shell unchanged, capital scheme included. The clock stands still, so
// all three launches fall into the same second and kLaunchesPerSecond has to be at least three.
TEST_F(LaunchBrowserTest, OpensWebAddressesThroughTheShell) {
  const wchar_t* urls[] = {L"http://127.0.0.1/help", L"https://127.0.0.1:1042/a?b=c#d", L"HTTPS://127.0.0.1/"};
  for (const wchar_t* url : urls) {
    lumetra::net::LaunchBrowser(url);
    // Taking the records also empties them, which is why each round expects exactly one.
    auto records = LumetraShellExecuteTakeRecords();
    ASSERT_EQ(records.size(), 1u) << lumetra::str::ConvertW2UTF8(url);
    EXPECT_EQ(records[0].file, url);
    EXPECT_EQ(lumetra::str::ToLower(records[0].verb), L"open");
    EXPECT_EQ(records[0].show, SW_SHOWNORMAL);
  }
}

// An address needs the scheme http or https, two slashes, a host and no blank or line break.
// Whatever falls short must throw, must not reach the shell and must leave one log line.
TEST_F(LaunchBrowserTest, RefusesEverythingElseAndLogsIt) {
  struct Row {
    const char* label;
    std::wstring url;
  } rows[] = {
      {"file", L"file:///etc/passwd"},
      {"javascript", L"javascript:alert(1)"},
      {"relative", L"help/index.html"},
      {"host without scheme", L"www.example.com"},
      {"absolute path", L"/usr/bin/xterm"},
      {"command", L"xterm -e sh"},
      {"switch", L"--help"},
      {"scheme only", L"https://"},
      {"no host", L"http:///path"},
      {"one slash", L"http:/127.0.0.1/"},
      {"blank inside", L"http://127.0.0.1/a b"},
      {"line break inside", L"http://127.0.0.1/\nrm -rf"},
      {"empty", L""},
      {"other scheme", L"ftp://127.0.0.1/"},
  };
  for (const Row& r : rows) {
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    EXPECT_THROW(lumetra::net::LaunchBrowser(r.url), lumetra::err::CException) << r.label;
    EXPECT_TRUE(LumetraShellExecuteTakeRecords().empty()) << r.label;
    ASSERT_EQ(app_.DiagLines().size(), 1u) << r.label;
    EXPECT_EQ(app_.DiagLines()[0].rfind(L"refused to launch browser", 0), 0u) << r.label;
    // The first line break has to be the last character. This matters for the row with a break
    // inside its address: it must not split the log entry in two.
    EXPECT_EQ(app_.DiagLines()[0].find(L'\n'), app_.DiagLines()[0].size() - 1) << r.label;
  }
}

TEST_F(LaunchBrowserTest, AShellRefusalCarriesItsCode) {
  // The shell reports failure by returning a small number; SE_ERR_NOASSOC is 31, the code expected
  // in the message.
  LumetraShellExecuteSetAnswers({SE_ERR_NOASSOC});
  try {
    lumetra::net::LaunchBrowser(L"http://127.0.0.1/");
    ADD_FAILURE() << "must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_NE(e.GetErrorCodeString().find(L"unable to launch browser - return code: 31\n"), std::wstring::npos)
        << e.GetErrorCodeString();
  }
}

// A caller that launches on and on (a skin's timer, a page's loop) opens a few a second: past
// kLaunchesPerSecond in the last second of the tick count a launch is refused unstarted, and
// logged; a second on, as many again.
TEST_F(LaunchBrowserTest, LaunchesOnAndOnOpenAFewASecond) {
  app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
  int refused = 0;
  // All hundred calls happen at the same frozen tick, so exactly the first kLaunchesPerSecond may
  // pass. Were the limit 5, 95 would be refused.
  for (int i = 0; i < 100; ++i) {
    try {
      lumetra::net::LaunchBrowser(L"http://127.0.0.1:9/x");
    } catch (const lumetra::err::CException& e) {
      ++refused;
      EXPECT_NE(e.GetErrorCodeString().find(L"too many launches at once"), std::wstring::npos);
    }
  }
  EXPECT_EQ(LumetraShellExecuteTakeRecords().size(), lumetra::net::kLaunchesPerSecond);
  EXPECT_EQ(refused, 100 - static_cast<int>(lumetra::net::kLaunchesPerSecond));
  // One log line for each refusal also means that the launches which went through logged nothing.
  EXPECT_EQ(app_.DiagLines().size(), static_cast<size_t>(refused));
  // At 999 ms the first launches still count and one more is refused; one millisecond later they
  // have left the window.
  LumetraTimerClockAdvance(999);
  EXPECT_THROW(lumetra::net::LaunchBrowser(L"http://127.0.0.1:9/x"), lumetra::err::CException);
  LumetraTimerClockAdvance(1);
  // A full set must pass again. The refused calls, the one at 999 ms included, therefore do not
  // count against the limit; otherwise a launch here would throw and fail the test.
  for (size_t i = 0; i < lumetra::net::kLaunchesPerSecond; ++i) lumetra::net::LaunchBrowser(L"http://127.0.0.1:9/x");
  EXPECT_EQ(LumetraShellExecuteTakeRecords().size(), lumetra::net::kLaunchesPerSecond);
}

// The shell's refusal while its opener before still runs says so.
TEST_F(LaunchBrowserTest, ABusyOpenerSaysTheBrowserIsStillStarting) {
  // This code gets a message in words, which tells the user to wait, where the refusal above is
  // reported by its number.
  LumetraShellExecuteSetAnswers({SE_ERR_DDEBUSY});
  try {
    lumetra::net::LaunchBrowser(L"http://127.0.0.1/");
    ADD_FAILURE() << "must throw";
  } catch (const lumetra::err::CException& e) {
    EXPECT_NE(e.GetErrorCodeString().find(L"the browser is still starting"), std::wstring::npos)
        << e.GetErrorCodeString();
  }
}

}  // namespace net_test
