// Tests of the XMLHTTP request object against the loopback test server: what a caller sees for
// each kind of server behaviour, the loopback-only guard, credentials, bodies and headers.
#include "testing/HttpServer.h"
#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/msxml.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using lumetra::testing::HttpReply;
using lumetra::testing::HttpServer;

class XmlHttpTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("LUMETRA_NET_LOOPBACK_ONLY", "1", 1);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    server_.Start();
    LumetraNetSetTimeouts(5000, 5000);
  }
  void TearDown() override {
    LumetraNetSetTimeouts(0, 0);
    LumetraNetSetDeadline(0);
    server_.Stop();
    CoUninitialize();
  }
  static IXMLHTTPRequestPtr NewRequest() {
    IXMLHTTPRequestPtr req;
    EXPECT_EQ(req.CreateInstance(__uuidof(MSXML2::XMLHTTP)), S_OK);
    return req;
  }
  // open + send through the raw members; returns send's result.
  static HRESULT Get(IXMLHTTPRequestPtr& req, const std::string& url) {
    HRESULT hr =
        req->raw_open(_bstr_t(L"GET"), _bstr_t(url.c_str()), _variant_t(static_cast<short>(0)), vtMissing, vtMissing);
    if (FAILED(hr)) return hr;
    return req->raw_send(vtMissing);
  }
  static std::wstring Description() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return std::wstring();
    BSTR text = nullptr;
    info->GetDescription(&text);
    info->Release();
    return _bstr_t(text, false).Wide();
  }

  HttpServer server_;
};

// The overall deadline of the tables' sends; a send must end well within four times it.
constexpr DWORD kDeadlineMs = 3000;

TEST_F(XmlHttpTest, ServerBehaviours) {
  const std::string xmlBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response status=\"ok\"><T>x</T></Response>";
  struct Row {
    const char* label;
    std::vector<HttpReply> replies;  // for "/r"; "/final" always answers "done"
    HRESULT sendResult;
    LONG status;
    std::wstring text;
    bool xmlParsed;                         // responseXML has a document element
    std::vector<std::wstring> headerLines;  // each must appear in getAllResponseHeaders
  };
  HttpReply cookies = HttpReply::Text(200, "ok");
  cookies.Header("Set-Cookie", "A=MTIzNA==; path=/").Header("set-cookie", "L=t#2; path=/");
  HttpReply chunked = HttpReply::Text(200, "a body sent in several chunks");
  chunked.chunked = true;
  HttpReply closed;
  closed.closeWithoutReply = true;
  HttpReply truncated = HttpReply::Text(200, "0123456789abcdef");
  truncated.truncateAfter = 4;
  HttpReply silent = HttpReply::Text(200, "late");
  silent.delayMs = 3000;
  // a byte every 250 ms keeps inside the 1 s idle limit; the whole body would take minutes
  HttpReply trickled = HttpReply::Xml(std::string(600, ' ') + xmlBody);
  trickled.trickleBytes = 1;
  trickled.trickleIntervalMs = 250;
  Row rows[] = {
      {"200 with an XML content type",
       {HttpReply::Xml(xmlBody)},
       S_OK,
       200,
       std::wstring(xmlBody.begin(), xmlBody.end()),
       true,
       {L"Content-Type: text/xml; charset=UTF-8"}},
      {"200 with XML text under text/plain",
       {HttpReply::Text(200, xmlBody)},
       S_OK,
       200,
       std::wstring(xmlBody.begin(), xmlBody.end()),
       false,
       {}},
      {"302 redirect is followed", {HttpReply::Redirect(302, "/final")}, S_OK, 200, L"done", false, {}},
      {"chunked body", {chunked}, S_OK, 200, L"a body sent in several chunks", false, {}},
      {"several Set-Cookie lines",
       {cookies},
       S_OK,
       200,
       L"ok",
       false,
       {L"Set-Cookie: A=MTIzNA==; path=/\r\nset-cookie: L=t#2; path=/"}},
      {"500 page", {HttpReply::Text(500, "boom")}, S_OK, 500, L"boom", false, {}},
      {"connection closed without reply",
       {closed},
       HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED),
       0,
       L"",
       false,
       {}},
      {"body shorter than declared",
       {truncated},
       HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED),
       0,
       L"",
       false,
       {}},
      {"server silent past the time-out", {silent}, HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT), 0, L"", false, {}},
      {"body trickled below the idle limit", {trickled}, HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT), 0, L"", false, {}},
  };
  server_.Route("GET", "/final", HttpReply::Text(200, "done"));
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_.Script("GET", "/r", row.replies);
    LumetraNetSetTimeouts(5000, 1000);
    LumetraNetSetDeadline(kDeadlineMs);
    IXMLHTTPRequestPtr req = NewRequest();
    auto start = std::chrono::steady_clock::now();
    HRESULT hr = Get(req, server_.Url("/r"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4 * kDeadlineMs))
        << "every exchange ends within its deadline";
    EXPECT_EQ(hr, row.sendResult);
    if (FAILED(hr)) {
      EXPECT_FALSE(Description().empty()) << "a failure carries a text";
      LONG status = 0;
      EXPECT_EQ(req->get_status(&status), E_PENDING) << "no reply to read";
      continue;
    }
    EXPECT_EQ(req->Getstatus(), row.status);
    EXPECT_EQ(req->GetresponseText().Wide(), row.text);
    EXPECT_EQ(req->GetreadyState(), 4);
    IXMLDOMDocumentPtr doc = req->GetresponseXML();
    ASSERT_TRUE(doc);
    EXPECT_EQ(static_cast<bool>(doc->GetdocumentElement()), row.xmlParsed);
    std::wstring headers = req->getAllResponseHeaders().Wide();
    for (const std::wstring& line : row.headerLines)
      EXPECT_NE(headers.find(line), std::wstring::npos) << headers.c_str();
  }
}

// setTimeouts gives one request object limits of its own, longer or shorter than the layer's; 0
// keeps the layer's. Without an overall deadline of the layer's, the object's idle limit sets it.
TEST_F(XmlHttpTest, SetTimeoutsGivesTheObjectsSendsLimitsOfTheirOwn) {
  HttpReply held = HttpReply::Text(200, "never");
  held.held = true;
  HttpReply late = HttpReply::Text(200, "late");
  late.delayMs = 1000;
  // a byte every 100 ms keeps inside the idle limit; the whole body would take a minute
  HttpReply trickled = HttpReply::Text(200, std::string(600, 'x'));
  trickled.trickleBytes = 1;
  trickled.trickleIntervalMs = 100;
  const struct {
    const char* label;
    HttpReply reply;
    DWORD layerReceiveMs;
    long limits[4];  // resolve, connect, send, receive
    HRESULT sendResult;
    const wchar_t* text;  // in the failure's description
  } rows[] = {
      {"a server that never answers, the object's idle limit short",
       held,
       600000,
       {0, 0, 300, 300},
       HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT),
       L"(no data within 300 ms)"},
      {"the longer of send and receive",
       held,
       600000,
       {0, 0, 400, 0},
       HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT),
       L"(no data within 400 ms)"},
      {"a trickle inside the idle limit ends at three times it",
       trickled,
       600000,
       {0, 0, 500, 500},
       HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT),
       L"(the request did not end within 1500 ms)"},
      {"the object's limit longer than the layer's", late, 300, {0, 0, 5000, 5000}, S_OK, L""},
      {"0 keeps the layer's",
       late,
       300,
       {0, 0, 0, 0},
       HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT),
       L"(no data within 300 ms)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    server_.Route("GET", "/r", row.reply);
    LumetraNetSetTimeouts(5000, row.layerReceiveMs);
    IXMLHTTPRequestPtr req = NewRequest();
    IServerXMLHTTPRequestPtr server(req);
    ASSERT_TRUE(server);
    ASSERT_EQ(server->raw_setTimeouts(row.limits[0], row.limits[1], row.limits[2], row.limits[3]), S_OK);
    HRESULT hr = Get(req, server_.Url("/r"));
    EXPECT_EQ(hr, row.sendResult);
    if (FAILED(hr)) {
      std::wstring text = Description();
      EXPECT_NE(text.find(row.text), std::wstring::npos) << text.c_str();
    } else {
      EXPECT_EQ(req->GetresponseText().Wide(), L"late");
    }
    server_.ReleaseHeld();
  }
}

TEST_F(XmlHttpTest, ReplyLimits) {
  const size_t kMiB = size_t{1} << 20;
  struct Row {
    const char* label;
    HttpReply reply;
    HRESULT sendResult;
    const wchar_t* said;  // in the description of a failure
    size_t bodyBytes;     // of a reply that is read
  };
  HttpReply bigDocument = HttpReply::Xml(std::string(9 * kMiB, ' '));
  HttpReply bigUntyped = HttpReply::Text(200, std::string(9 * kMiB, 'x'), "");
  HttpReply bigChunkedDocument = HttpReply::Text(200, std::string(9 * kMiB, 'x'));
  bigChunkedDocument.chunked = true;  // no length announced: refused as the body comes
  HttpReply bigBinary = HttpReply::Text(200, std::string(9 * kMiB, 'b'), "application/octet-stream");
  HttpReply longHeader = HttpReply::Text(200, "ok").Header("X-Long", std::string(80 * 1024, 'h'));
  HttpReply hugeHeader = HttpReply::Text(200, "ok").Header("X-Huge", std::string(200 * 1024, 'h'));
  HttpReply manyHeaders = HttpReply::Text(200, "ok");
  for (int i = 0; i < 40; ++i) manyHeaders.Header("X-Many-" + std::to_string(i), std::string(8 * 1024, 'm'));
  Row rows[] = {
      {"a document reply over the document limit", bigDocument, E_OUTOFMEMORY, L"8 MiB for a document", 0},
      {"an untyped reply counts as a document", bigUntyped, E_OUTOFMEMORY, L"8 MiB for a document", 0},
      {"a chunked document over the limit", bigChunkedDocument, E_OUTOFMEMORY, L"8 MiB for a document", 0},
      {"a binary reply may be larger", bigBinary, S_OK, L"", 9 * kMiB},
      {"one header line too long", longHeader, HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_SERVER_RESPONSE),
       L"a reply header larger than", 0},
      {"one header line beyond what curl reads", hugeHeader, HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_SERVER_RESPONSE),
       L"a reply header larger than", 0},
      {"headers too large in all", manyHeaders, HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_SERVER_RESPONSE), L"in all", 0},
  };
  // Only the limits may end these exchanges: the time-outs and the deadline are watchdogs, so a
  // slow machine sends the body late, never wrongly.
  LumetraNetSetTimeouts(120000, 120000);
  LumetraNetSetDeadline(240000);
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_.Route("GET", "/big", row.reply);
    IXMLHTTPRequestPtr req = NewRequest();
    HRESULT hr = Get(req, server_.Url("/big"));
    EXPECT_EQ(hr, row.sendResult);
    if (FAILED(hr)) {
      std::wstring text = Description();
      EXPECT_NE(text.find(row.said), std::wstring::npos) << text;
      EXPECT_EQ(text.find(L"Out of memory"), std::wstring::npos) << text;
      continue;
    }
    _variant_t body = req->GetresponseBody();
    ASSERT_TRUE(body.vt & VT_ARRAY);
    EXPECT_EQ(body.parray->rgsabound[0].cElements, row.bodyBytes);
  }
}

TEST_F(XmlHttpTest, StatusTextAndHeaderLookup) {
  server_.Route("GET", "/h", HttpReply::Text(404, "gone").Header("X-One", "1").Header("x-one", "2"));
  IXMLHTTPRequestPtr req = NewRequest();
  ASSERT_EQ(Get(req, server_.Url("/h")), S_OK);
  EXPECT_EQ(req->GetstatusText().Wide(), L"Not Found");
  EXPECT_EQ(req->getResponseHeader(L"X-ONE").Wide(), L"1, 2");
  BSTR none = nullptr;
  EXPECT_EQ(req->raw_getResponseHeader(_bstr_t(L"X-Missing"), &none), S_FALSE);
  SysFreeString(none);
}

TEST_F(XmlHttpTest, NonLoopbackHostsAreRefusedBeforeConnecting) {
  // A long connect time-out: had the request really tried these hosts, the test would hang.
  LumetraNetSetTimeouts(60000, 60000);
  const char* urls[] = {"http://10.255.255.1/x", "http://example.invalid/", "https://192.0.2.1:8443/y"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    IXMLHTTPRequestPtr req = NewRequest();
    EXPECT_EQ(Get(req, url), HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT));
    std::wstring why = Description();
    EXPECT_NE(why.find(L"LUMETRA_NET_LOOPBACK_ONLY"), std::wstring::npos) << why.c_str();
  }
  // The same check on every redirect.
  server_.Route("GET", "/away", HttpReply::Redirect(302, "http://10.255.255.1/elsewhere"));
  IXMLHTTPRequestPtr req = NewRequest();
  EXPECT_EQ(Get(req, server_.Url("/away")), HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT));
  EXPECT_NE(Description().find(L"10.255.255.1"), std::wstring::npos);
}

TEST_F(XmlHttpTest, RedirectLimits) {
  server_.Route("GET", "/loop", HttpReply::Redirect(302, "/loop"));
  IXMLHTTPRequestPtr req = NewRequest();
  EXPECT_EQ(Get(req, server_.Url("/loop")), HRESULT_FROM_WIN32(ERROR_HTTP_REDIRECT_FAILED));
  EXPECT_EQ(server_.RequestCount(), 6u) << "the first request and five redirects";
}

TEST_F(XmlHttpTest, TheReplyAddressFollowsTheRedirects) {
  HttpServer other;
  other.Start();
  other.Route("GET", "/there", HttpReply::Text(200, "there"));
  server_.Route("GET", "/here", HttpReply::Text(200, "here"));
  server_.Route("GET", "/hop", HttpReply::Redirect(302, other.Url("/there")));
  IXMLHTTPRequestPtr req = NewRequest();
  IServerXMLHTTPRequestPtr server(req);
  ASSERT_TRUE(server);
  req->open(L"GET", server_.Url("/hop").c_str(), _variant_t(false));
  EXPECT_EQ(_bstr_t(server->getOption(SXH_OPTION_URL)).Wide(),
            L"http://127.0.0.1:" + std::to_wstring(server_.Port()) + L"/hop");
  req->send();
  EXPECT_EQ(_bstr_t(server->getOption(SXH_OPTION_URL)).Wide(),
            L"http://127.0.0.1:" + std::to_wstring(other.Port()) + L"/there");
  ASSERT_EQ(Get(req, server_.Url("/here")), S_OK);
  EXPECT_EQ(_bstr_t(server->getOption(SXH_OPTION_URL)).Wide(),
            L"http://127.0.0.1:" + std::to_wstring(server_.Port()) + L"/here");
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(server->raw_getOption(static_cast<SERVERXMLHTTP_OPTION>(2), &v), E_INVALIDARG);
  other.Stop();
}

TEST_F(XmlHttpTest, BasicCredentialsStayWithTheirHost) {
  HttpServer other;
  other.Start();
  other.Route("GET", "/there", HttpReply::Text(200, "there"));
  server_.Route("GET", "/here", HttpReply::Text(200, "here"));
  server_.Route("GET", "/hop", HttpReply::Redirect(302, other.Url("/there")));
  IXMLHTTPRequestPtr req = NewRequest();
  req->open(L"GET", server_.Url("/here").c_str(), _variant_t(static_cast<short>(0)), _variant_t(L"username"),
            _variant_t(L"vexkomtu"));
  req->send();
  EXPECT_EQ(server_.Requests().at(0).Header("Authorization"), "Basic dXNlcm5hbWU6dmV4a29tdHU=");
  req->open(L"GET", server_.Url("/hop").c_str(), _variant_t(false), _variant_t(L"username"), _variant_t(L"vexkomtu"));
  req->send();
  EXPECT_EQ(req->GetresponseText().Wide(), L"there");
  ASSERT_EQ(other.RequestCount(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization")) << "not sent to another host";
  req->open(L"GET", server_.Url("/here").c_str(), _variant_t(false), _variant_t(L""), _variant_t(L""));
  req->send();
  EXPECT_FALSE(server_.Requests().back().HasHeader("Authorization")) << "an empty user sends none";
  other.Stop();
}

TEST_F(XmlHttpTest, CredentialHeadersStayWithTheirHost) {
  HttpServer other;
  other.Start();
  other.Route("GET", "/land", HttpReply::Text(200, "landed"));
  server_.Route("GET", "/land", HttpReply::Text(200, "landed"));
  const std::vector<std::pair<std::string, std::string>> sent = {{"qorv-authorization", "token-1"},
                                                                 {"Authorization", "Bearer abc"},
                                                                 {"Proxy-Authorization", "Basic eHk="},
                                                                 {"Cookie", "A=MTIzNA=="},
                                                                 {"User-Agent", "LumetraTest"},
                                                                 {"Content-Type", "text/xml"},
                                                                 {"X-Order", "1"}};
  const char* secret[] = {"qorv-authorization", "Authorization", "Proxy-Authorization", "Cookie"};
  const char* kept[] = {"User-Agent", "Content-Type", "X-Order"};
  struct Row {
    const char* label;
    std::string location;
    HttpServer* lands;  // the server that gets the redirected request
    bool foreign;       // another host, port or scheme: the credential headers must go
  };
  Row rows[] = {
      {"another host name for the same machine", "http://localhost:" + std::to_string(other.Port()) + "/land", &other,
       true},
      {"another port on the same host", other.Url("/land"), &other, true},
      {"a path on the same server", "/land", &server_, false},
      {"the same server, absolute", server_.Url("/land"), &server_, false},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_.ClearRequests();
    other.ClearRequests();
    server_.Route("GET", "/hop", HttpReply::Redirect(302, row.location));
    IXMLHTTPRequestPtr req = NewRequest();
    req->open(L"GET", server_.Url("/hop").c_str(), _variant_t(false));
    for (const auto& [name, value] : sent) req->setRequestHeader(name.c_str(), value.c_str());
    ASSERT_EQ(req->raw_send(vtMissing), S_OK);
    EXPECT_EQ(req->GetresponseText().Wide(), L"landed");
    auto first = server_.Requests().at(0);
    ASSERT_EQ(first.path, "/hop");
    for (const auto& [name, value] : sent) EXPECT_EQ(first.Header(name), value) << name << " on the first request";
    auto log = row.lands->Requests();
    ASSERT_FALSE(log.empty());
    const auto& landed = log.back();
    ASSERT_EQ(landed.path, "/land");
    for (const char* name : secret) {
      if (row.foreign)
        EXPECT_FALSE(landed.HasHeader(name)) << name << " went to the other host";
      else
        EXPECT_TRUE(landed.HasHeader(name)) << name << " kept within the same host";
    }
    for (const char* name : kept) EXPECT_TRUE(landed.HasHeader(name)) << name << " kept";
    EXPECT_EQ(landed.Header("User-Agent"), "LumetraTest");
  }
  other.Stop();
}

TEST_F(XmlHttpTest, ErrorTextsHideQueryAndPassword) {
  struct Row {
    const char* label;
    std::string url;
    std::wstring shown;  // the address as the error text must hold it
  };
  Row opened[] = {
      {"port out of range", "http://user:hunter2@127.0.0.1:99999/x?pw=hunter2", L"http://127.0.0.1:99999/x"},
      {"unrecognised scheme", "ftp://user:hunter2@127.0.0.1/x?pw=hunter2#hunter2", L"ftp://127.0.0.1/x"},
      {"broken IPv6 host", "http://user:hunter2@[::zz]/x?pw=hunter2", L"http://[::zz]/x"},
      {"password with a slash", "http://user:hun/ter2@[::zz]/x?pw=hunter2", L"http://[::zz]/x"},
      {"query only", "gopher://127.0.0.1/x?pw=hunter2", L"gopher://127.0.0.1/x"},
  };
  for (const Row& row : opened) {
    SCOPED_TRACE(row.label);
    IXMLHTTPRequestPtr req = NewRequest();
    HRESULT hr = req->raw_open(_bstr_t(L"GET"), _bstr_t(row.url.c_str()), _variant_t(false), vtMissing, vtMissing);
    EXPECT_TRUE(FAILED(hr));
    std::wstring why = Description();
    EXPECT_NE(why.find(row.shown), std::wstring::npos) << why.c_str();
    EXPECT_EQ(why.find(L"hunter2"), std::wstring::npos) << why.c_str();
    EXPECT_EQ(why.find(L"ter2"), std::wstring::npos) << why.c_str();
  }
  // The same for an address a redirect names.
  server_.Route("GET", "/hop", HttpReply::Redirect(302, "ftp://user:hunter2@127.0.0.1/x?pw=hunter2"));
  IXMLHTTPRequestPtr req = NewRequest();
  EXPECT_EQ(Get(req, server_.Url("/hop?pw=hunter2")), HRESULT_FROM_WIN32(ERROR_HTTP_REDIRECT_FAILED));
  std::wstring why = Description();
  EXPECT_NE(why.find(L"ftp://127.0.0.1/x"), std::wstring::npos) << why.c_str();
  EXPECT_EQ(why.find(L"hunter2"), std::wstring::npos) << why.c_str();
}

TEST_F(XmlHttpTest, BodiesAndRequestHeaders) {
  server_.Route("POST", "/p", HttpReply::Text(200, "success"));
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 4);
  std::memcpy(bytes->pvData, "\x00\x01\xFFz", 4);
  _variant_t array;
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = bytes;
  struct Row {
    const char* label;
    _variant_t body;
    std::string sent;
  };
  Row rows[] = {
      {"text as UTF-8", _variant_t(L"<a>\u00e9</a>"), "<a>\xC3\xA9</a>"},
      {"byte array", array, std::string("\x00\x01\xFFz", 4)},
      {"no body", vtMissing, ""},
      {"empty text", _variant_t(L""), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    server_.ClearRequests();
    IXMLHTTPRequestPtr req = NewRequest();
    req->open(L"POST", server_.Url("/p").c_str(), _variant_t(static_cast<short>(0)));
    req->setRequestHeader(L"Content-Disposition:", L"form-data; name=\"file\"");
    req->setRequestHeader(L"X-Order", L"1");
    req->send(row.body);
    ASSERT_EQ(server_.RequestCount(), 1u);
    auto got = server_.Requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, row.sent);
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(row.sent.size()));
    EXPECT_EQ(got.Header("Content-Disposition"), "form-data; name=\"file\"");
    EXPECT_FALSE(got.HasHeader("Content-Type")) << "none unless the caller sets one";
  }
  IXMLHTTPRequestPtr req = NewRequest();
  req->open(L"POST", server_.Url("/p").c_str(), _variant_t(false));
  EXPECT_EQ(req->raw_setRequestHeader(_bstr_t(L"X-Bad"), _bstr_t(L"a\r\nInjected: 1")), E_INVALIDARG);
}

TEST_F(XmlHttpTest, ReplyBodyAndTextDecoding) {
  server_.Route("GET", "/bin", HttpReply::Text(200, std::string("\x00\x89PNG", 4), "image/png"));
  server_.Route("GET", "/empty", HttpReply::Text(200, "", ""));
  server_.Route("GET", "/latin", HttpReply::Text(200, "caf\xE9", "text/plain; charset=ISO-8859-1"));
  server_.Route("GET", "/utf8", HttpReply::Text(200, "caf\xC3\xA9"));
  IXMLHTTPRequestPtr req = NewRequest();
  ASSERT_EQ(Get(req, server_.Url("/bin")), S_OK);
  _variant_t body = req->GetresponseBody();
  ASSERT_EQ(body.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(body.parray->rgsabound[0].cElements, 4u);
  EXPECT_EQ(std::memcmp(body.parray->pvData, "\x00\x89PNG", 4), 0);
  ASSERT_EQ(Get(req, server_.Url("/empty")), S_OK);
  EXPECT_EQ(req->GetresponseBody().vt, VT_EMPTY) << "no body";
  ASSERT_EQ(Get(req, server_.Url("/latin")), S_OK);
  EXPECT_EQ(req->GetresponseText().Wide(), L"caf\u00e9");
  ASSERT_EQ(Get(req, server_.Url("/utf8")), S_OK);
  EXPECT_EQ(req->GetresponseText().Wide(), L"caf\u00e9");
}

TEST_F(XmlHttpTest, WrappersRaiseComErrorsWithDescriptions) {
  HttpServer gone;
  gone.Start();
  std::string url = gone.Url("/x");
  gone.Stop();  // nothing listens there now
  IXMLHTTPRequestPtr req = NewRequest();
  req->open(L"GET", url.c_str(), _variant_t(false));
  try {
    req->send();
    FAIL() << "send to a closed port must raise";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_GT(e.Description().length(), 0u);
  }
  IXMLHTTPRequestPtr fresh = NewRequest();
  EXPECT_THROW(fresh->Getstatus(), _com_error) << "no reply before send";
  EXPECT_THROW(fresh->open(L"GET", L"ftp://127.0.0.1/x", _variant_t(false)), _com_error);
  EXPECT_THROW(fresh->open(L"GET", server_.Url("/").c_str(), _variant_t(true)), _com_error) << "async is refused";
}

TEST_F(XmlHttpTest, HttpsToAPlainServerIsASecurityFailure) {
  std::string url = "https://127.0.0.1:" + std::to_string(server_.Port()) + "/";
  IXMLHTTPRequestPtr req = NewRequest();
  HRESULT hr = Get(req, url);
  EXPECT_TRUE(hr == HRESULT_FROM_WIN32(ERROR_INTERNET_SECURE_FAILURE) ||
              hr == HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED))
      << std::hex << hr;
}

// Counts the calls of the ready-state handler.
class CountingHandler : public IDispatch {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = riid == IID_IUnknown || riid == IID_IDispatch ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    if (id == DISPID_VALUE) ++calls;
    return S_OK;
  }
  ULONG refs = 1;
  int calls = 0;
};

TEST_F(XmlHttpTest, ReadyStateHandlerSeesEachState) {
  server_.Route("GET", "/s", HttpReply::Text(200, "x"));
  CountingHandler handler;
  {
    IXMLHTTPRequestPtr req = NewRequest();
    req->Putonreadystatechange(&handler);
    ASSERT_EQ(Get(req, server_.Url("/s")), S_OK);
  }
  EXPECT_EQ(handler.calls, 4) << "states 1 to 4";
  EXPECT_EQ(handler.refs, 1u) << "the request let its reference go";
}

TEST_F(XmlHttpTest, ServerLogsRawTargetsAndHeaders) {
  server_.Route("GET", "/wsv1/session/next2", HttpReply::Xml("<Response/>"));
  IXMLHTTPRequestPtr req = NewRequest();
  req->open(L"GET", server_.Url("/wsv1/session/next2?aid=1&&fid=#frag").c_str(), _variant_t(false));
  req->setRequestHeader(L"qorv-authorization", L"token");
  req->send();
  auto log = server_.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/wsv1/session/next2");
  EXPECT_EQ(log[0].query, "aid=1&&fid=") << "the fragment is never sent";
  EXPECT_EQ(log[0].Header("QORV-Authorization"), "token");
}

}  // namespace

namespace {

TEST_F(XmlHttpTest, TestServerScriptsAndHandlers) {
  server_.Script("GET", "/seq", {HttpReply::Text(401, "again"), HttpReply::Text(200, "fine")});
  server_.Handle("POST", "/echo", [](const lumetra::testing::HttpRequestRecord& r) {
    return HttpReply::Text(200, r.method + " " + r.query + " " + r.body);
  });
  LONG seen[3] = {0, 0, 0};
  for (LONG& status : seen) {
    IXMLHTTPRequestPtr req = NewRequest();
    ASSERT_EQ(Get(req, server_.Url("/seq")), S_OK);
    status = req->Getstatus();
  }
  EXPECT_EQ(seen[0], 401);
  EXPECT_EQ(seen[1], 200);
  EXPECT_EQ(seen[2], 200) << "the last reply repeats";
  IXMLHTTPRequestPtr req = NewRequest();
  req->open(L"POST", server_.Url("/echo?a=1").c_str(), _variant_t(false));
  req->send(_variant_t(L"hi"));
  EXPECT_EQ(req->GetresponseText().Wide(), L"POST a=1 hi");
  ASSERT_EQ(Get(req, server_.Url("/unrouted")), S_OK);
  EXPECT_EQ(req->Getstatus(), 404);
}

}  // namespace
