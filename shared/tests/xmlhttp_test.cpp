// Tests of CXmlHttp against the loopback test server: a GET with credentials and the cookies of
// its reply, the kept reply document, failures that stay quiet, and COM set-up per object.
#include "shared/XmlHttp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.string.h"

#include "testing/DebugOutput.h"
#include "testing/HttpServer.h"
#include "testing/Sandbox.h"
#include <gtest/gtest.h>
#include <win/com.h>
#include <win/comdef.h>
#include <win/msxml.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using lumetra::testing::HttpReply;
using lumetra::testing::HttpServer;

namespace {

using lumetra::testing::ClearDebugOutput;
using lumetra::testing::DebugOutput;

class XmlHttpTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    // Must be set before a request is made: the row with a host beyond loopback relies on it to
    // fail without leaving the machine.
    setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
    server_.Start();
    // The tests check for no debug output or for exactly one line, so what earlier tests wrote has
    // to go.
    ClearDebugOutput();
  }
  void TearDown() override { server_.Stop(); }
  // Starting a server finds a port that works, and stopping it leaves an address where nothing
  // listens. The URL is taken while the server still runs, as it contains that port.
  static std::string RefusedUrl() {
    HttpServer gone;
    gone.Start();
    std::string url = gone.Url("/gone");
    gone.Stop();
    return url;
  }
  HttpServer server_;
};

// Six headers, three usable cookies. The header name counts in either case, values are Base64, and
// the name ends at the first equals sign, so the padding in B's value stays part of it. D has no
// semicolon after its value, "nothing" has no equals sign, and X-Other is another header; these
// are left out.
HttpReply CookieReply() {
  HttpReply reply = HttpReply::Xml("<login status=\"ok\"><a/><b/></login>");
  reply.Header("Set-Cookie", "A=QUJD; path=/")
      .Header("set-cookie", "B=MTIzNA==; path=/; domain=.h")
      .Header("Set-Cookie", "C=; path=/")
      .Header("Set-Cookie", "D=QUJD")
      .Header("Set-Cookie", "nothing; path=/")
      .Header("X-Other", "E=QUJD; path=/");
  return reply;
}

}  // namespace

TEST_F(XmlHttpTest, GetWithCredentialsReadsEveryUsableCookie) {
  server_.Route("GET", "/login", CookieReply());
  CXmlHttp http;
  http.SetOption(CXmlHttp::Url, server_.Url("/login?un=me"));
  http.SetOption(CXmlHttp::User, "me");
  http.SetOption(CXmlHttp::Password, "pa ss");
  http.Connect();

  ASSERT_EQ(server_.RequestCount(), 1u);
  auto request = server_.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/login?un=me");
  // Basic credentials are user, colon and password, encoded together. The space in the password
  // must arrive as it is, with no URL escaping.
  std::string pair = "me:pa ss";
  EXPECT_EQ(request.Header("Authorization"),
            "Basic " + lumetra::math::Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()),
                                                   static_cast<unsigned>(pair.size())));

  struct Expected {
    const char* name;
    // The values are the decoded ones: QUJD becomes ABC. C stays in the list with an empty value.
    const char* value;
  } expected[] = {{"A", "ABC"}, {"B", "1234"}, {"C", ""}};
  std::vector<Cookie> cookies;
  http.GetCookies(cookies);
  ASSERT_EQ(cookies.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cookies[i].name, expected[i].name) << expected[i].name;
    EXPECT_EQ(cookies[i].value, expected[i].value) << expected[i].name;
  }
  // the vector is appended to, not cleared
  http.GetCookies(cookies);
  ASSERT_EQ(cookies.size(), 6u);
  EXPECT_EQ(cookies[3].name, "A");
  EXPECT_EQ(cookies[5].name, "C");
  EXPECT_TRUE(DebugOutput().empty());
}

TEST_F(XmlHttpTest, NoCredentialsSendNoAuthorization) {
  server_.Route("GET", "/open", HttpReply::Text(200, "hi"));
  CXmlHttp http;
  http.SetOption(CXmlHttp::Url, server_.Url("/open"));
  http.Connect();
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_FALSE(server_.Requests()[0].HasHeader("Authorization"));
}

TEST_F(XmlHttpTest, AnUnknownOptionChangesNothing) {
  server_.Route("GET", "/first", HttpReply::Text(200, "hi"));
  CXmlHttp http;
  http.SetOption(CXmlHttp::Url, server_.Url("/first"));
  // 3 is cast to the option type without being one of the options the object handles. If it were
  // taken for the address, the request would go to /second.
  http.SetOption(static_cast<CXmlHttp::Option>(3), server_.Url("/second"));
  http.Connect();
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].path, "/first");
}

TEST_F(XmlHttpTest, AFailedConnectIsQuietAndKeepsTheEarlierDocument) {
  server_.Route("GET", "/doc", HttpReply::Xml("<root><x/></root>"));
  CXmlHttp http;
  CXmlNode node;
  // nothing fetched yet: no document to read
  EXPECT_THROW(http.GetResponse(node), _com_error);

  http.SetOption(CXmlHttp::Url, server_.Url("/doc"));
  http.Connect();
  EXPECT_NO_THROW(http.GetResponse(node));

  struct Row {
    const char* label;
    std::string url;
  } rows[] = {{"refused port", RefusedUrl()}, {"host beyond loopback", "http://xmlhttp.invalid/"}, {"no address", ""}};
  for (const Row& r : rows) {
    // Cleared for each row, so the single line checked below belongs to this attempt.
    ClearDebugOutput();
    http.SetOption(CXmlHttp::Url, r.url);
    // Connect reports a failure through one debug line and throws nothing, so a caller cannot
    // learn of it from the call. GetResponse then still yields the document fetched before, not an
    // error.
    EXPECT_NO_THROW(http.Connect()) << r.label;
    ASSERT_EQ(DebugOutput().size(), 1u) << r.label;
    EXPECT_EQ(DebugOutput()[0], L"Connect()\n") << r.label;
    EXPECT_NO_THROW(http.GetResponse(node)) << r.label;
  }
  EXPECT_EQ(node.GetChildCount(), 0);
}

TEST_F(XmlHttpTest, PlaceholdersDeliverNothing) {
  server_.Route("GET", "/doc", HttpReply::Xml("<root/>"));
  CXmlHttp http;
  http.SetOption(CXmlHttp::Url, server_.Url("/doc"));
  http.Connect();
  EXPECT_EQ(http.GetStatusCode(), 0);
  // Filled beforehand, because an empty vector could not show whether the call had cleared it. The
  // string below serves the same purpose.
  std::vector<char> bytes = {'k'};
  http.GetResponse(bytes);
  EXPECT_EQ(bytes, std::vector<char>{'k'});
  std::string text = "kept";
  http.GetResponse(text);
  EXPECT_EQ(text, "kept");
}

TEST_F(XmlHttpTest, ComIsSetUpAndTakenDownPerObject) {
  int before = LumetraComInitCount();
  {
    CXmlHttp http;
    EXPECT_EQ(LumetraComInitCount(), before + 1);
  }
  EXPECT_EQ(LumetraComInitCount(), before);
}

TEST_F(XmlHttpTest, ConstructionFailuresThrowAndLeaveComAsItWas) {
  int before = LumetraComInitCount();
  // With the class disabled, COM itself starts but the request object cannot be created. The
  // constructor has to undo its COM set-up before throwing, since no destructor runs for an object
  // that was never finished; the count afterwards proves it.
  LumetraComDisableClass(CLSID_XMLHTTP, TRUE);
  try {
    CXmlHttp http;
    ADD_FAILURE() << "must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CreateInstance() failed!");
  }
  // The switch reaches beyond this object, so it is turned back for the tests that follow.
  LumetraComDisableClass(CLSID_XMLHTTP, FALSE);
  EXPECT_EQ(LumetraComInitCount(), before);

  // a thread already in the other apartment model cannot take the object's CoInitialize
  std::string what;
  // The apartment model is fixed per thread, so this needs a thread of its own. It enters the
  // multithreaded model first, and the object's CoInitialize, which asks for the single-threaded
  // one, is refused.
  std::thread other([&what] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
      CXmlHttp http;
    } catch (const std::runtime_error& e) {
      what = e.what();
    }
    // Balances the thread's own CoInitializeEx; the refused call inside the constructor needs no
    // counterpart.
    CoUninitialize();
  });
  // The join comes before what is read, as the other thread writes it.
  other.join();
  EXPECT_EQ(what, "CoInitialize() failed!");
}
