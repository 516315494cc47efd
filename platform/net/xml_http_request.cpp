// The MSXML XMLHTTP request object over libcurl: synchronous HTTP/HTTPS with verified
// certificates, Basic credentials, checked redirects, connect and receive time-outs, an overall
// deadline for the whole send, size limits on reply headers and bodies, and the loopback-only
// guard that keeps test runs on 127.0.0.1.
//
// Divisions:
//   limits and time-outs [ConnectTimeoutMs, ReceiveTimeoutMs, LimitsOf]
//   addresses and content types [IsLoopbackHost, IsDocumentType, Canonicalise, ParseUrl]
//   one exchange over libcurl [Exchange, OnHeader, OnBody, OnOpenSocket]
//   requests and their failures [Request, Failure, MapCurl]
//   running a request [Perform]
//   the COM object [CXmlHttpRequest: raw_open, raw_send, the reply's properties]
//   the object's own parts: the body, redirects, the reply [TakeBody, SendWithRedirects,
//     DecodeBody, SetState]
//   creation and test hooks [CreateXmlHttpRequest, LumetraNetSetTimeouts]
#include "platform/core/com_object.h"
#include "platform/core/text.h"
#include "platform/net/curl_shared.h"
#include "platform/net/objects.h"

#include <win/lumetra_test_hooks.h>

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using lumetra::com::FromBstr;
using lumetra::com::ReportError;
using lumetra::com::ReturnBstr;
using lumetra::net::EnvMs;
using lumetra::net::InitCurl;
using lumetra::net::LoopbackOnly;
using lumetra::platform::AsciiLowered;
using lumetra::platform::FromUtf8;
using lumetra::platform::ToUtf8;

// ---- limits and time-outs -----------------------------------------------------------------------

constexpr int kMaxRedirects = 5;
// libcurl is opened at the first request; a machine without it fails every request with this.
constexpr const wchar_t* kNoCurl = L"The HTTP library (libcurl) cannot be opened.";
// Reply bodies: a document (what a web service answers: text, XML, JSON, or no type at all) is
// read whole and then converted and parsed, so it gets a few MiB; a binary body (a file, an
// image) may be larger, up to the limit of every reply. A header line, and a block of headers,
// have limits of their own.
constexpr size_t kMaxBody = size_t{256} << 20;
constexpr size_t kMaxDocumentBody = size_t{8} << 20;
constexpr size_t kMaxHeaderLine = 64 * 1024;
constexpr size_t kMaxHeaderBlock = 256 * 1024;
constexpr DWORD kDefaultConnectMs = 30000;
constexpr DWORD kDefaultReceiveMs = 60000;
// Without a setting, a send may take this many times the receive limit in all.
constexpr DWORD kDeadlineTimesReceive = 3;

std::atomic<DWORD> g_connectMs{0};  // set by LumetraNetSetTimeouts; atomic, read by any thread
std::atomic<DWORD> g_receiveMs{0};
std::atomic<DWORD> g_deadlineMs{0};  // set by LumetraNetSetDeadline

DWORD ConnectTimeoutMs() {
  if (DWORD v = g_connectMs.load()) return v;
  if (DWORD v = EnvMs("LUMETRA_NET_CONNECT_TIMEOUT_MS")) return v;
  if (DWORD v = EnvMs("LUMETRA_NET_TIMEOUT_MS")) return v;
  return kDefaultConnectMs;
}

DWORD ReceiveTimeoutMs() {
  if (DWORD v = g_receiveMs.load()) return v;
  if (DWORD v = EnvMs("LUMETRA_NET_TIMEOUT_MS")) return v;
  return kDefaultReceiveMs;
}

// The limits of one send: the layer's, or those the request object was given (setTimeouts).
// The deadline is the longest a send may take in all, redirects included: a server that trickles
// bytes just faster than the receive limit must not hold its caller (and the locks it holds) for
// ever.
struct Limits {
  DWORD connectMs;
  DWORD receiveMs;
  DWORD deadlineMs;
};

Limits LimitsOf(DWORD connectMs, DWORD receiveMs) {
  Limits limits{connectMs ? connectMs : ConnectTimeoutMs(), receiveMs ? receiveMs : ReceiveTimeoutMs(), 0};
  if (DWORD v = g_deadlineMs.load())
    limits.deadlineMs = v;
  else if (DWORD v = EnvMs("LUMETRA_NET_DEADLINE_MS"))
    limits.deadlineMs = v;
  else
    limits.deadlineMs =
        static_cast<DWORD>(std::min<uint64_t>(uint64_t{limits.receiveMs} * kDeadlineTimesReceive, 0x7fffffff));
  return limits;
}

// ---- addresses and content types ----------------------------------------------------------------

bool IsLoopbackHost(const std::string& text) {
  std::string host = AsciiLowered(text);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

std::string TrimAscii(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Whether a reply of this content type is a document, which has the smaller size limit.
bool IsDocumentType(const std::string& contentType) {
  std::string type = TrimAscii(AsciiLowered(contentType.substr(0, contentType.find(';'))));
  if (type.empty() || type.compare(0, 5, "text/") == 0) return true;
  auto endsWith = [&](const char* tail) {
    size_t n = std::strlen(tail);
    return type.size() >= n && type.compare(type.size() - n, n, tail) == 0;
  };
  return endsWith("/xml") || endsWith("+xml") || endsWith("/json") || endsWith("+json") || endsWith("/javascript");
}

// As the platform's own request does: blanks, controls and non-ASCII bytes are
// percent-encoded, and a fragment is never sent.
std::string Canonicalise(const std::string& url) {
  std::string in = TrimAscii(url);
  size_t hash = in.find('#');
  if (hash != std::string::npos) in.erase(hash);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An address as error texts show it: no user:password@ and no query or fragment, since
// callers log and show these texts and a password may ride in either place. Everything up to
// the last '@' goes, so a password holding an unencoded '/' is cut too.
std::string AddressForText(const std::string& url) {
  std::string a = TrimAscii(url);
  if (size_t cut = a.find_first_of("?#"); cut != std::string::npos) a.erase(cut);
  size_t from = 0;
  size_t sep = a.find("://");
  if (sep != std::string::npos && sep < a.find('/'))
    from = sep + 3;
  else if (a.compare(0, 2, "//") == 0)
    from = 2;
  size_t at = a.rfind('@');
  if (at != std::string::npos && at >= from) a.erase(from, at + 1 - from);
  return a;
}

// The parts of a URL that the checks need.
struct UrlParts {
  std::string url;  // normalised
  std::string scheme;
  std::string host;
  std::string port;
};

// Resolves target against base (empty base: target must be absolute). An error text on failure.
bool ParseUrl(const std::string& base, const std::string& target, UrlParts& out, HRESULT& hr, std::wstring& why) {
  CURLU* h = curl_url();
  if (!h) {
    if (!lumetra::net::CurlAvailable()) {
      hr = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      why = kNoCurl;
      return false;
    }
    hr = E_OUTOFMEMORY;
    why = L"Out of memory.";
    return false;
  }
  CURLUcode rc = CURLUE_OK;
  if (!base.empty()) rc = curl_url_set(h, CURLUPART_URL, base.c_str(), 0);
  if (rc == CURLUE_OK) rc = curl_url_set(h, CURLUPART_URL, Canonicalise(target).c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* part = nullptr;
  if (rc == CURLUE_OK && curl_url_get(h, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    out.scheme = AsciiLowered(part);
    curl_free(part);
  }
  if (rc == CURLUE_OK && curl_url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    out.host = part;
    curl_free(part);
  } else if (rc == CURLUE_OK) {
    rc = CURLUE_NO_HOST;
  }
  if (rc == CURLUE_OK && curl_url_get(h, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    out.port = part;
    curl_free(part);
  }
  if (rc == CURLUE_OK && curl_url_get(h, CURLUPART_URL, &part, 0) == CURLUE_OK) {
    out.url = part;
    curl_free(part);
  }
  curl_url_cleanup(h);
  if (rc != CURLUE_OK || out.url.empty()) {
    hr = HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL);
    why = L"The URL is invalid: " + FromUtf8(AddressForText(target));
    return false;
  }
  if (out.scheme != "http" && out.scheme != "https") {
    hr = HRESULT_FROM_WIN32(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    why = L"The URL does not use a recognized protocol: " + FromUtf8(AddressForText(target));
    return false;
  }
  return true;
}

// ---- one exchange over libcurl ------------------------------------------------------------

struct Exchange {
  using Clock = std::chrono::steady_clock;
  std::string statusLine;
  std::vector<std::string> headerLines;  // of the last header block, status line excluded
  size_t headerBytes = 0;                // of the block being read
  std::string body;
  size_t bodyLimit = kMaxDocumentBody;  // set when the header block ends
  bool tooLarge = false;
  bool headerTooLarge = false;
  bool headersDone = false;   // the last header block has ended
  bool guardRefused = false;  // the socket guard refused a non-loopback address
  bool loopbackOnly = false;
  curl_off_t uploaded = 0;
  Clock::time_point lastActivity = Clock::now();
  const std::atomic<bool>* abort = nullptr;
};

std::string HeaderOf(const std::vector<std::string>& lines, const std::string& lowerName) {
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && AsciiLowered(TrimAscii(line.substr(0, colon))) == lowerName)
      return TrimAscii(line.substr(colon + 1));
  }
  return std::string();
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.lastActivity = Exchange::Clock::now();
  size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    ex.statusLine = line;  // a new block (after 100 Continue, say) replaces the earlier one
    ex.headerLines.clear();
    ex.headerBytes = 0;
    ex.headersDone = false;
  }
  ex.headerBytes += n;
  if (n > kMaxHeaderLine || ex.headerBytes > kMaxHeaderBlock) {
    ex.headerTooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  if (line.compare(0, 5, "HTTP/") == 0) return n;
  if (!line.empty()) {
    ex.headerLines.push_back(line);
    return n;
  }
  // the end of the block: the body's limit follows from what it is, and a length announced
  // beyond it is refused before any of the body is read
  ex.headersDone = true;
  ex.bodyLimit = IsDocumentType(HeaderOf(ex.headerLines, "content-type")) ? kMaxDocumentBody : kMaxBody;
  std::string length = HeaderOf(ex.headerLines, "content-length");
  if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos &&
      (length.size() > 15 || std::stoull(length) > ex.bodyLimit)) {
    ex.tooLarge = true;
    return 0;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.lastActivity = Exchange::Clock::now();
  size_t n = size * count;
  if (ex.body.size() + n > ex.bodyLimit) {
    ex.tooLarge = true;
    return 0;  // makes curl stop with a write error
  }
  ex.body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ulnow != ex.uploaded) {
    ex.uploaded = ulnow;
    ex.lastActivity = Exchange::Clock::now();
  }
  return ex.abort && ex.abort->load() ? 1 : 0;
}

// Second line of the loopback guard: whatever name resolution gave, only loopback addresses
// get a socket.
curl_socket_t OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ex.loopbackOnly && !lumetra::net::IsLoopbackAddress(*address)) {
    ex.guardRefused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// ---- requests and their failures ----------------------------------------------------------------

struct Request {
  std::string method;
  UrlParts url;
  std::string user;
  std::string password;
  bool credentials = false;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hasBody = false;
  std::string body;
};

struct Failure {
  HRESULT hr = S_OK;
  std::wstring text;
};

std::wstring Win32Text(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_TIMEOUT:
      return L"The operation timed out";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return L"The server name or address could not be resolved";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return L"A connection with the server could not be established";
    case ERROR_INTERNET_CONNECTION_ABORTED:
      return L"The connection with the server was terminated abnormally";
    case ERROR_INTERNET_INVALID_CA:
      return L"The certificate authority is invalid or incorrect";
    case ERROR_INTERNET_SECURE_FAILURE:
      return L"A security error occurred";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return L"The server returned an invalid or unrecognized response";
    default:
      return L"The request failed";
  }
}

std::wstring SizeText(size_t bytes) { return std::to_wstring(bytes >> 20) + L" MiB"; }

// How an exchange that did not complete is reported. timedOut: the receive limit passed;
// pastDeadline: the send's overall deadline did.
Failure MapCurl(CURLcode code, const Exchange& ex, const char* detail, const Limits& limits, bool timedOut,
                bool pastDeadline) {
  DWORD win32 = 0;
  HRESULT hr = E_FAIL;
  if (ex.headerTooLarge || (code == CURLE_OUT_OF_MEMORY && !ex.statusLine.empty() && !ex.headersDone)) {
    // curl refuses a header line beyond its own limit as if memory had run out
    return {HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_SERVER_RESPONSE),
            L"The server returned an invalid or unrecognized response (a reply header larger than " +
                std::to_wstring(kMaxHeaderLine / 1024) + L" KiB, or headers larger than " +
                std::to_wstring(kMaxHeaderBlock / 1024) + L" KiB in all)"};
  }
  if (pastDeadline) {
    return {HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT),
            L"The operation timed out (the request did not end within " + std::to_wstring(limits.deadlineMs) + L" ms)"};
  }
  if (timedOut || code == CURLE_OPERATION_TIMEDOUT) {
    win32 = ERROR_INTERNET_TIMEOUT;
  } else {
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        win32 = ERROR_INTERNET_NAME_NOT_RESOLVED;
        break;
      case CURLE_COULDNT_CONNECT:
        win32 = ERROR_INTERNET_CANNOT_CONNECT;
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        win32 = ERROR_INTERNET_INVALID_CA;
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_USE_SSL_FAILED:
        win32 = ERROR_INTERNET_SECURE_FAILURE;
        break;
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_UNSUPPORTED_PROTOCOL:
        win32 = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        break;
      case CURLE_GOT_NOTHING:
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_PARTIAL_FILE:
        win32 = ERROR_INTERNET_CONNECTION_ABORTED;
        break;
      case CURLE_ABORTED_BY_CALLBACK:
        return {E_ABORT, L"The request was aborted."};
      case CURLE_OUT_OF_MEMORY:
        return {E_OUTOFMEMORY, L"Out of memory."};
      case CURLE_WRITE_ERROR:
        if (ex.tooLarge)
          return {E_OUTOFMEMORY, L"The reply is larger than the request object accepts (" + SizeText(ex.bodyLimit) +
                                     (ex.bodyLimit == kMaxDocumentBody ? L" for a document)." : L").")};
        break;
      default:
        break;
    }
  }
  if (ex.guardRefused) {
    return {HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT),
            L"A connection with the server could not be established: LUMETRA_NET_LOOPBACK_ONLY=1 refuses "
            L"addresses other than the loopback address"};
  }
  if (win32) hr = HRESULT_FROM_WIN32(win32);
  std::wstring text = Win32Text(win32);
  std::string d = detail && *detail ? detail : curl_easy_strerror(code);
  if (timedOut) d = "no data within " + std::to_string(limits.receiveMs) + " ms";
  text += L" (" + FromUtf8(d) + L")";
  return {hr, text};
}

// ---- running a request --------------------------------------------------------------------------

// Runs one request to its reply (no redirects) within limits, ending it at deadline. Returns a
// failure with hr set when the exchange did not complete.
Failure Perform(const Request& req, const std::atomic<bool>& abort, const Limits& limits,
                Exchange::Clock::time_point deadline, Exchange& ex) {
  CURL* easy = curl_easy_init();
  if (!easy && !lumetra::net::CurlAvailable()) return {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), kNoCurl};
  if (!easy) return {E_OUTOFMEMORY, L"Out of memory."};
  char errorText[CURL_ERROR_SIZE] = {0};
  ex.loopbackOnly = LoopbackOnly();
  ex.abort = &abort;

  curl_easy_setopt(easy, CURLOPT_URL, req.url.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // tests trust a certificate of their own, as the streaming reader's do
  if (const char* ca = std::getenv("LUMETRA_NET_CA_FILE"); ca && *ca) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Exchange::Clock::now()).count();
  long connectMs = static_cast<long>(std::min<long long>(limits.connectMs, std::max<long long>(left, 1)));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; Lumetra)");
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &ex);
  if (ex.loopbackOnly) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (req.credentials) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_USERNAME, req.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, req.password.c_str());
  }

  bool sendsBody = req.method != "GET" && req.method != "HEAD";
  if (req.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.hasBody ? req.body.size() : 0));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.c_str());
  }

  curl_slist* headers = nullptr;
  bool contentType = false;
  for (auto& [name, value] : req.headers) {
    std::string lname = AsciiLowered(name);
    if (lname == "content-length") continue;  // the body decides its own length
    if (lname == "content-type") contentType = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  headers = curl_slist_append(headers, "Expect:");
  if (sendsBody && !contentType) headers = curl_slist_append(headers, "Content-Type:");  // none unless asked for
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  Failure failure;
  CURLM* multi = curl_multi_init();
  if (!multi) {
    failure = {E_OUTOFMEMORY, L"Out of memory."};
  } else {
    curl_multi_add_handle(multi, easy);
    const auto start = Exchange::Clock::now();
    const auto receiveLimit = std::chrono::milliseconds(limits.receiveMs);
    const bool tls = req.url.scheme == "https";
    CURLcode result = CURLE_OK;
    bool done = false;
    bool timedOut = false;
    bool pastDeadline = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (abort.load()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (Exchange::Clock::now() >= deadline) {
        pastDeadline = true;
        break;
      }
      // The receive limit counts from the later of the connection and the last byte moved.
      curl_off_t connected = 0;
      curl_easy_getinfo(easy, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
      if (connected > 0) {
        auto idleFrom = std::max(ex.lastActivity, start + std::chrono::microseconds(connected));
        if (Exchange::Clock::now() - idleFrom > receiveLimit) {
          timedOut = true;
          break;
        }
      }
      curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    if (!done || result != CURLE_OK) failure = MapCurl(result, ex, errorText, limits, timedOut, pastDeadline);
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return failure;
}

// ---- the COM object -----------------------------------------------------------------------

bool ValidToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

class CXmlHttpRequest final : public lumetra::com::CDispatchImpl<IServerXMLHTTPRequest> {
public:
  CXmlHttpRequest() { InitCurl(); }
  ~CXmlHttpRequest() override {
    ResetReply();
    if (handler_) handler_->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IServerXMLHTTPRequest, IXMLHTTPRequest, IDispatch, IUnknown>(riid, out);
  }

  HRESULT raw_open(BSTR method, BSTR url, VARIANT async, VARIANT user, VARIANT password) override {
    abort_ = false;
    ResetReply();
    request_ = Request();
    readyState_ = 0;
    std::string m = lumetra::platform::AsciiUppered(ToUtf8(FromBstr(method)));
    if (!ValidToken(m)) return ReportError(E_INVALIDARG, L"The request method is not valid.");
    VARIANT flag;
    VariantInit(&flag);
    // A missing async argument counts as false: this object only runs synchronous requests.
    if (async.vt != VT_ERROR && async.vt != VT_EMPTY) {
      if (FAILED(VariantChangeType(&flag, &async, 0, VT_BOOL)))
        return ReportError(E_INVALIDARG, L"The async argument is not a boolean.");
      if (flag.boolVal != VARIANT_FALSE)
        return ReportError(E_NOTIMPL, L"Asynchronous requests are not supported; pass async = false.");
    }
    HRESULT hr = S_OK;
    std::wstring why;
    if (!ParseUrl(std::string(), ToUtf8(FromBstr(url)), request_.url, hr, why)) return ReportError(hr, why);
    request_.method = m;
    bool hasUser = false;
    if (!OptionalText(user, request_.user, hasUser) || !OptionalText(password, request_.password, hasUser))
      return ReportError(E_INVALIDARG, L"The user name and password must be texts.");
    request_.credentials = !request_.user.empty();
    SetState(1);
    return lumetra::com::ClearError();
  }

  HRESULT raw_setRequestHeader(BSTR header, BSTR value) override {
    if (readyState_ != 1 || sending_)
      return ReportError(HRESULT_FROM_WIN32(ERROR_INTERNET_INCORRECT_HANDLE_STATE),
                         L"Request headers can be set only after open and before send.");
    std::string name = TrimAscii(ToUtf8(FromBstr(header)));
    while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();  // "Name:" means Name
    std::string v = TrimAscii(ToUtf8(FromBstr(value)));
    if (!ValidToken(name)) return ReportError(E_INVALIDARG, L"The header name is not valid.");
    if (v.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return ReportError(E_INVALIDARG, L"A header value must not hold line breaks.");
    request_.headers.emplace_back(name, v);
    return lumetra::com::ClearError();
  }

  HRESULT raw_getResponseHeader(BSTR header, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (HRESULT hr = CheckDone(); FAILED(hr)) return hr;
    std::string wanted = AsciiLowered(TrimAscii(ToUtf8(FromBstr(header))));
    std::string joined;
    bool found = false;
    for (const std::string& line : headerLines_) {
      size_t colon = line.find(':');
      if (colon == std::string::npos || AsciiLowered(TrimAscii(line.substr(0, colon))) != wanted) continue;
      if (found) joined += ", ";
      joined += TrimAscii(line.substr(colon + 1));
      found = true;
    }
    HRESULT hr = ReturnBstr(FromUtf8(joined), value);
    return FAILED(hr) ? hr : (found ? S_OK : S_FALSE);
  }

  HRESULT raw_getAllResponseHeaders(BSTR* headers) override {
    if (!headers) return E_POINTER;
    *headers = nullptr;
    if (HRESULT hr = CheckDone(); FAILED(hr)) return hr;
    std::string all;
    for (size_t i = 0; i < headerLines_.size(); ++i) {
      if (i) all += "\r\n";
      all += headerLines_[i];
    }
    return ReturnBstr(FromUtf8(all), headers);
  }

  HRESULT raw_send(VARIANT body) override {
    Request req;
    {
      // An abort from another thread comes wholly before this (the request is gone and the
      // send fails at once) or after it (the send stops), never in between.
      std::lock_guard<std::mutex> hold(handover_);
      if (readyState_ != 1 || sending_)
        return ReportError(HRESULT_FROM_WIN32(ERROR_INTERNET_INCORRECT_HANDLE_STATE),
                           L"send needs a request opened with open and not yet sent.");
      req = request_;
      if (HRESULT hr = TakeBody(body, req); FAILED(hr)) return hr;
      sending_ = true;
    }
    Failure failure = SendWithRedirects(req);
    if (SUCCEEDED(failure.hr)) {
      SetState(2);
      SetState(3);
      SetState(4);
    }
    {
      // still sending until the reply is in place: a late abort must not reset it meanwhile
      std::lock_guard<std::mutex> hold(handover_);
      sending_ = false;
      if (FAILED(failure.hr)) abort_ = false;
    }
    if (FAILED(failure.hr)) return ReportError(failure.hr, failure.text);
    return lumetra::com::ClearError();
  }

  // Stops a send running on another thread (it fails with E_ABORT); otherwise forgets the
  // request and its reply.
  HRESULT raw_abort() override {
    std::lock_guard<std::mutex> hold(handover_);
    if (sending_) {
      abort_ = true;
      return S_OK;
    }
    ResetReply();
    request_ = Request();
    readyState_ = 0;
    return S_OK;
  }

  HRESULT get_status(LONG* status) override {
    if (!status) return E_POINTER;
    *status = 0;
    if (HRESULT hr = CheckDone(); FAILED(hr)) return hr;
    *status = status_;
    return S_OK;
  }

  HRESULT get_statusText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (HRESULT hr = CheckDone(); FAILED(hr)) return hr;
    return ReturnBstr(FromUtf8(statusText_), text);
  }

  HRESULT get_responseXML(IDispatch** document) override {
    if (!document) return E_POINTER;
    *document = nullptr;
    if (HRESULT hr = CheckDone(); FAILED(hr)) return hr;
    if (!document_) {
      HRESULT hr = lumetra::net::CreateDomDocumentFromBytes(body_, IsXmlContentType(), &document_);
      if (FAILED(hr)) return ReportError(hr, L"The reply document could not be made.");
    }
    return document_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(document));
  }

  HRESULT get_responseText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (HRESULT hr = CheckDone(); FAILED(hr)) return hr;
    return ReturnBstr(DecodeBody(), text);
  }

  HRESULT get_responseBody(VARIANT* body) override {
    if (!body) return E_POINTER;
    VariantInit(body);
    if (HRESULT hr = CheckDone(); FAILED(hr)) return hr;
    if (body_.empty()) return S_OK;  // VT_EMPTY: no body
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(body_.size()));
    if (!array) return ReportError(E_OUTOFMEMORY, L"Out of memory.");
    std::memcpy(array->pvData, body_.data(), body_.size());
    body->vt = VT_ARRAY | VT_UI1;
    body->parray = array;
    return S_OK;
  }

  HRESULT raw_getOption(SERVERXMLHTTP_OPTION option, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    if (option != SXH_OPTION_URL) return ReportError(E_INVALIDARG, L"The option is not supported.");
    const std::string& url = readyState_ == 4 ? replyUrl_ : request_.url.url;
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(FromUtf8(url).c_str());
    return value->bstrVal ? S_OK : ReportError(E_OUTOFMEMORY, L"Out of memory.");
  }

  HRESULT raw_setTimeouts(long resolveTimeout, long connectTimeout, long sendTimeout, long receiveTimeout) override {
    if (sending_)
      return ReportError(HRESULT_FROM_WIN32(ERROR_INTERNET_INCORRECT_HANDLE_STATE),
                         L"The limits cannot change while a request is being sent.");
    auto ms = [](long a, long b) { return static_cast<DWORD>(std::max({a, b, 0L})); };
    connectMs_ = ms(resolveTimeout, connectTimeout);
    receiveMs_ = ms(sendTimeout, receiveTimeout);
    return lumetra::com::ClearError();
  }

  HRESULT get_readyState(LONG* state) override {
    if (!state) return E_POINTER;
    *state = readyState_;
    return S_OK;
  }

  HRESULT put_onreadystatechange(IDispatch* handler) override {
    if (handler) handler->AddRef();
    if (handler_) handler_->Release();
    handler_ = handler;
    return S_OK;
  }

  // ---- the object's own parts: the body, redirects, the reply -----------------------------------

private:
  static bool OptionalText(const VARIANT& v, std::string& out, bool&) {
    out.clear();
    if (v.vt == VT_ERROR || v.vt == VT_EMPTY || v.vt == VT_NULL) return true;
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return false;
    out = ToUtf8(FromBstr(text.bstrVal));
    VariantClear(&text);
    return true;
  }

  HRESULT TakeBody(const VARIANT& body, Request& req) {
    const VARIANT* v = &body;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    req.hasBody = false;
    req.body.clear();
    if (v->vt == VT_EMPTY || v->vt == VT_ERROR || v->vt == VT_NULL) return S_OK;
    if (v->vt == VT_BSTR) {
      req.body = ToUtf8(FromBstr(v->bstrVal));
      req.hasBody = !req.body.empty();
      return S_OK;
    }
    SAFEARRAY* array = nullptr;
    if (v->vt == (VT_ARRAY | VT_UI1) || v->vt == (VT_ARRAY | VT_I1)) array = v->parray;
    if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->byref) array = *static_cast<SAFEARRAY**>(v->byref);
    if (array) {
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(array, &data)))
        return ReportError(E_INVALIDARG, L"The body array cannot be read.");
      req.body.assign(static_cast<const char*>(data),
                      static_cast<size_t>(array->rgsabound[0].cElements) * array->cbElements);
      SafeArrayUnaccessData(array);
      req.hasBody = !req.body.empty();
      return S_OK;
    }
    return ReportError(E_INVALIDARG, L"The body must be a text or an array of bytes.");
  }

  Failure SendWithRedirects(Request req) {
    const Limits limits = LimitsOf(connectMs_, receiveMs_);
    const auto deadline = Exchange::Clock::now() + std::chrono::milliseconds(limits.deadlineMs);
    for (int hop = 0;; ++hop) {
      if (LoopbackOnly() && !IsLoopbackHost(req.url.host))
        return {HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT),
                L"A connection with the server could not be established: LUMETRA_NET_LOOPBACK_ONLY=1 refuses "
                L"the host " +
                    FromUtf8(req.url.host) + L" (only 127.0.0.1, localhost and ::1 are reached)"};
      Exchange ex;
      Failure failure = Perform(req, abort_, limits, deadline, ex);
      if (FAILED(failure.hr)) return failure;
      LONG status = 0;
      std::string reason;
      if (!ParseStatusLine(ex.statusLine, status, reason))
        return {HRESULT_FROM_WIN32(ERROR_HTTP_INVALID_SERVER_RESPONSE),
                L"The server returned an invalid or unrecognized response"};
      std::string location = HeaderOf(ex.headerLines, "location");
      bool redirect =
          (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && !location.empty();
      if (!redirect) {
        status_ = status;
        statusText_ = reason;
        headerLines_ = std::move(ex.headerLines);
        body_ = std::move(ex.body);
        replyUrl_ = req.url.url;
        return {};
      }
      if (hop >= kMaxRedirects)
        return {HRESULT_FROM_WIN32(ERROR_HTTP_REDIRECT_FAILED),
                L"The redirection failed because all attempts made to redirect failed (more than 5 redirects)"};
      UrlParts next;
      HRESULT hr = S_OK;
      std::wstring why;
      if (!ParseUrl(req.url.url, location, next, hr, why))
        return {HRESULT_FROM_WIN32(ERROR_HTTP_REDIRECT_FAILED), L"The redirection failed: " + why};
      if (req.url.scheme == "https" && next.scheme == "http")
        return {HRESULT_FROM_WIN32(ERROR_HTTP_REDIRECT_FAILED),
                L"The redirection failed because the scheme changed from https to http"};
      // Credentials go only to the host they were given for: the Basic pair and the caller's
      // headers that carry them (tokens, cookies).
      if (next.host != req.url.host || next.port != req.url.port || next.scheme != req.url.scheme) {
        req.credentials = false;
        req.user.clear();
        req.password.clear();
        std::erase_if(req.headers, [](const auto& header) { return CarriesCredentials(header.first); });
      }
      if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
        req.method = "GET";
        req.hasBody = false;
        req.body.clear();
      }
      req.url = next;
    }
  }

  static bool CarriesCredentials(const std::string& name) {
    static const std::string suffix = "authorization";
    std::string n = AsciiLowered(name);
    return n == "cookie" ||
           (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0);
  }

  static bool ParseStatusLine(const std::string& line, LONG& status, std::string& reason) {
    size_t sp = line.find(' ');
    if (line.compare(0, 5, "HTTP/") != 0 || sp == std::string::npos || line.size() < sp + 4) return false;
    status = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      status = status * 10 + (line[i] - '0');
    }
    reason = line.size() > sp + 5 ? TrimAscii(line.substr(sp + 5)) : std::string();
    return true;
  }

  std::string ContentType() const { return AsciiLowered(HeaderOf(headerLines_, "content-type")); }

  bool IsXmlContentType() const {
    std::string type = ContentType();
    type = TrimAscii(type.substr(0, type.find(';')));
    return type == "text/xml" || type == "application/xml" ||
           (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0);
  }

  std::wstring DecodeBody() const {
    const std::string& b = body_;
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE)
      return lumetra::platform::FromUtf16(std::string_view(b).substr(2));
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF)
      return lumetra::platform::FromUtf16(std::string_view(b).substr(2), true);
    std::string type = ContentType();
    std::string charset;
    size_t at = type.find("charset=");
    if (at != std::string::npos) {
      charset = type.substr(at + 8);
      charset = charset.substr(0, charset.find(';'));
      charset.erase(std::remove(charset.begin(), charset.end(), '"'), charset.end());
      charset = TrimAscii(charset);
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") {
      std::wstring out;
      for (unsigned char c : b) out += static_cast<wchar_t>(c);
      return out;
    }
    if (charset == "utf-16" || charset == "utf-16le") return lumetra::platform::FromUtf16(b);
    if (charset == "utf-16be") return lumetra::platform::FromUtf16(b, true);
    size_t from = b.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    return FromUtf8(std::string_view(b).substr(from));
  }

  HRESULT CheckDone() const {
    if (readyState_ != 4)
      return ReportError(E_PENDING, L"The data necessary to complete this operation is not yet available.");
    return S_OK;
  }

  void ResetReply() {
    status_ = 0;
    statusText_.clear();
    headerLines_.clear();
    body_.clear();
    replyUrl_.clear();
    if (document_) {
      document_->Release();
      document_ = nullptr;
    }
  }

  void SetState(LONG state) {
    readyState_ = state;
    if (handler_) {
      DISPPARAMS none = {nullptr, nullptr, 0, 0};
      handler_->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    }
  }

  // Everything below belongs to the thread that calls the object (one at a time, as with the
  // platform's apartment objects), except the two flags that abort uses from another thread (and the lock that orders
  // them).
  Request request_;
  LONG readyState_ = 0;
  LONG status_ = 0;
  std::string statusText_;
  std::vector<std::string> headerLines_;
  std::string body_;
  std::string replyUrl_;  // where the reply came from, after the redirects
  DWORD connectMs_ = 0;   // setTimeouts' limits; 0: the layer's
  DWORD receiveMs_ = 0;
  IXMLDOMDocument* document_ = nullptr;  // responseXML, made on first request; one reference
  IDispatch* handler_ = nullptr;         // onreadystatechange; one reference
  std::atomic<bool> sending_{false};
  std::atomic<bool> abort_{false};
  std::mutex handover_;  // orders an abort against the start and end of a send
};

}  // namespace

// ---- creation and test hooks --------------------------------------------------------------------

namespace lumetra::net {

HRESULT CreateXmlHttpRequest(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  CXmlHttpRequest* request = new (std::nothrow) CXmlHttpRequest();
  if (!request) return E_OUTOFMEMORY;
  HRESULT hr = request->QueryInterface(riid, object);
  request->Release();
  return hr;
}

}  // namespace lumetra::net

void LumetraNetSetTimeouts(DWORD connectMs, DWORD receiveMs) {
  g_connectMs = connectMs;
  g_receiveMs = receiveMs;
}

void LumetraNetSetDeadline(DWORD ms) { g_deadlineMs = ms; }
