// WinINet's streaming reader over libcurl: each request runs its transfer on a thread of its
// own into a bounded buffer that InternetReadFile drains. Closing a handle from any thread
// wakes a blocked read and ends the transfer; a response that goes quiet for longer than the
// receive time-out fails instead of blocking its reader for ever.
#include <win/wininet.h>

#include "platform/core/text.h"
#include "platform/net/curl_shared.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::net::EnvMs;
using lumetra::net::InitCurl;
using lumetra::net::IsLoopbackAddress;
using lumetra::net::LoopbackOnly;
using Clock = std::chrono::steady_clock;

constexpr DWORD kDefaultConnectMs = 60000;
constexpr DWORD kDefaultReceiveMs = 30000;
constexpr size_t kMaxBuffered = 1 << 20;  // the transfer waits for the reader beyond this

// One base type lets a single table own both kinds of handle. Find downcasts to the kind a call
// needs, and InternetCloseHandle closes either through Close.
struct Handle {
  virtual ~Handle() = default;
  virtual void Close() = 0;
};

struct Session;

// One GET. The fields after lock are guarded by it; the transfer thread writes them, readers and
// closers read them.
struct Request : Handle {
  std::string url, agent;
  bool secure = false;  // an https request: every hop stays https
  DWORD connectMs = 0, receiveMs = 0;
  CURL* easy = nullptr;  // the transfer's, for its callbacks
  // Close must join this before the last reference goes, because destroying a std::thread that is
  // still joinable terminates the process.
  std::thread worker;

  std::mutex lock;
  std::condition_variable changed;
  std::string buffer;  // received, not yet read
  // headersDone is set once the final response's header block has ended, while finished is set
  // when the transfer thread is done, whether it succeeded or failed. closed, timedOut and refused
  // record why a transfer was stopped, which the curl code alone doesn't tell.
  bool headersDone = false, finished = false, closed = false, timedOut = false, refused = false;
  CURLcode result = CURLE_OK;
  long status = 0;
  bool hasLength = false;
  uint64_t contentLength = 0;
  // The block fields collect what one header block says. OnHeader copies the length into hasLength
  // and contentLength only if that block turns out to be the response.
  bool blockLocation = false;  // the current header block names a Location
  bool blockLength = false;
  uint64_t blockLengthValue = 0;
  std::string finalUrl;  // where the response came from, after the redirects followed
  Clock::time_point lastData;

  // Setting closed under the lock means a waiter can't miss it between its test and its sleep. The
  // join comes after the lock is released, since the callbacks and the end of Transfer need that
  // lock to finish.
  void Close() override {
    {
      std::lock_guard<std::mutex> hold(lock);
      closed = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
  }
};

struct Session : Handle {
  std::string agent;
  DWORD connectMs = 0, receiveMs = 0;  // 0: the default
  // A session has no thread of its own. Its requests are closed by InternetCloseHandle, which
  // finds them through g_children.
  void Close() override {}
};

std::mutex g_tableLock;
std::map<HINTERNET, std::shared_ptr<Handle>>* g_table = new std::map<HINTERNET, std::shared_ptr<Handle>>;
std::multimap<Handle*, HINTERNET>* g_children = new std::multimap<Handle*, HINTERNET>;  // session -> requests

// The handle value is the object's address, read before the pointer is moved into the table. The
// table's reference keeps that address from being reused while the handle is open.
HINTERNET Insert(std::shared_ptr<Handle> handle, Handle* parent) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  HINTERNET key = handle.get();
  (*g_table)[key] = std::move(handle);
  if (parent) g_children->emplace(parent, key);
  return key;
}

// Gives null for an unknown key and also for a handle of the other kind. The key is only compared,
// not dereferenced, and the returned reference keeps the object alive if another thread closes the
// handle meanwhile.
template <typename T>
std::shared_ptr<T> Find(HINTERNET key) {
  std::lock_guard<std::mutex> hold(g_tableLock);
  auto it = g_table->find(key);
  if (it == g_table->end()) return nullptr;
  return std::dynamic_pointer_cast<T>(it->second);
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ParseNumber(const std::string& text, uint64_t& value) {
  size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos || e < b) return false;
  std::string digits = text.substr(b, e - b + 1);
  // Nineteen digits at most, because 9999999999999999999 still fits in 64 bits while some
  // twenty-digit numbers don't. So " 1234\r\n" is trimmed to "1234" and gives 1234, while signs,
  // inner spaces and blank values are rejected.
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(digits.c_str(), nullptr, 10);
  return true;
}

// Curl calls this once for each header line, and a return value other than the line's size fails
// the transfer. That is how returning 0 ends a closed request.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<Request*>(user);
  std::string line(data, size * count);
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.closed) return 0;
  r.lastData = Clock::now();
  // A status line opens a new block, so what the previous hop said about Location and length is
  // dropped. In "HTTP/1.1 302 Found" the first space is at index 8 and strtol reads 302 from index
  // 9.
  if (line.rfind("HTTP/", 0) == 0) {
    r.blockLocation = r.blockLength = false;
    size_t space = line.find(' ');
    r.status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    // a block curl goes on from (an interim reply, a redirect it follows) is not the response
    bool interim = r.status >= 100 && r.status < 200;
    // A 302 with a Location leaves headersDone false, and the block of the next hop is judged in
    // its turn. A 304, or a redirect that names no Location, is itself the response.
    bool followed = r.status >= 300 && r.status < 400 && r.blockLocation;
    if (!interim && !followed) {
      // The string belongs to the curl handle and goes with it at cleanup, so it is copied into
      // finalUrl.
      char* effective = nullptr;
      if (r.easy && curl_easy_getinfo(r.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        r.finalUrl = effective;
      r.hasLength = r.blockLength;
      r.contentLength = r.blockLengthValue;
      r.headersDone = true;
      r.changed.notify_all();
    }
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = Lowered(line.substr(0, colon));
    if (name == "location") r.blockLocation = true;
    // A length that doesn't parse clears blockLength, so HttpQueryInfoW later reports the header
    // as not found.
    if (name == "content-length") r.blockLength = ParseNumber(line.substr(colon + 1), r.blockLengthValue);
  }
  return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& r = *static_cast<Request*>(user);
  size_t bytes = size * count;
  std::unique_lock<std::mutex> hold(r.lock);
  // Blocking here stops curl from reading the socket, which slows the server down to the reader's
  // pace. The test comes before the append, so the buffer can pass the limit by one chunk: with
  // 1048575 bytes held, the next chunk is still taken whole.
  r.changed.wait(hold, [&r] { return r.closed || r.buffer.size() < kMaxBuffered; });
  if (r.closed) return 0;
  r.buffer.append(data, bytes);
  r.lastData = Clock::now();  // time spent waiting for the reader is not the server's
  r.changed.notify_all();
  return bytes;
}

// Curl calls this regularly even when no data arrives, which is what lets a silent server be
// noticed and a closed request be dropped. A nonzero return aborts the transfer with a general
// curl code, so timedOut keeps the real reason for ErrorOf.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& r = *static_cast<Request*>(user);
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.closed) return 1;
  if (Clock::now() - r.lastData > std::chrono::milliseconds(r.receiveMs)) {
    r.timedOut = true;
    return 1;
  }
  return 0;
}

// Whatever name resolution gave, only loopback addresses get a socket under the guard.
curl_socket_t OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto& r = *static_cast<Request*>(user);
  if (LoopbackOnly() && !IsLoopbackAddress(*address)) {
    std::lock_guard<std::mutex> hold(r.lock);
    r.refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// Runs on the request's worker thread, as do the callbacks. The raw pointer stays valid because
// Close joins this thread before the request is let go.
void Transfer(Request* r) {
  CURL* easy = curl_easy_init();
  // This stands as the result if curl_easy_init gives no handle, so the opener still gets a
  // failure rather than a wait without end.
  CURLcode code = CURLE_OUT_OF_MEMORY;
  if (easy) {
    {
      std::lock_guard<std::mutex> hold(r->lock);
      r->easy = easy;
    }
    curl_easy_setopt(easy, CURLOPT_URL, r->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // a secure open never goes on in the clear: a redirect to http fails it
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, r->secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Without this curl may use signals for its time-outs, which is not workable with transfers on
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("LUMETRA_NET_CA_FILE"); ca && *ca) curl_easy_setopt(easy, CURLOPT_CAINFO, ca);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // a direct connection
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r->connectMs));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, r->agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, r);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, r);
    // Curl calls the progress function only when this is off, so both the receive time-out and
    // closing a quiet transfer depend on it.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, r);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, r);
    // The lock must not be held across this call, since the callbacks made from inside it take the
    // lock themselves.
    code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
  }
  std::lock_guard<std::mutex> hold(r->lock);
  r->result = code;
  r->finished = true;
  r->changed.notify_all();
}

// The Windows error of a transfer that failed; lock held.
DWORD ErrorOf(const Request& r) {
  // The flags are tested before the curl code because a transfer stopped by a callback ends with a
  // code that doesn't say why. closed comes first, so a cancelled request reports the cancellation
  // whatever else happened.
  if (r.closed) return ERROR_INTERNET_OPERATION_CANCELLED;
  if (r.refused) return ERROR_INTERNET_CANNOT_CONNECT;
  if (r.timedOut) return ERROR_INTERNET_TIMEOUT;
  if (r.secure && r.result == CURLE_UNSUPPORTED_PROTOCOL) return ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
  switch (r.result) {
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  InitCurl();
  auto session = std::make_shared<Session>();
  session->agent = agent ? lumetra::platform::Utf8(agent) : std::string();
  return Insert(std::move(session), nullptr);
}

// Only a session handle is accepted; a request handle fails as invalid. InternetOpenUrlW copies
// the values into each request, so a change affects later opens only, and setting 0 brings the
// default back.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  auto session = Find<Session>(handle);
  if (!session) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer || length < sizeof(DWORD) ||
      (option != INTERNET_OPTION_CONNECT_TIMEOUT && option != INTERNET_OPTION_RECEIVE_TIMEOUT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD value = 0;
  std::memcpy(&value, buffer, sizeof value);
  (option == INTERNET_OPTION_CONNECT_TIMEOUT ? session->connectMs : session->receiveMs) = value;
  return TRUE;
}

// Blocks until the final response's headers are in or the transfer has ended. An HTTP error such
// as 404 still yields a handle, and the caller learns of it through HttpQueryInfoW.
HINTERNET InternetOpenUrlW(HINTERNET sessionHandle, LPCWSTR url, LPCWSTR, DWORD, DWORD, DWORD_PTR) {
  auto session = Find<Session>(sessionHandle);
  if (!session) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!url) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto request = std::make_shared<Request>();
  request->url = lumetra::platform::Utf8(url);
  request->agent = session->agent;
  request->secure = Lowered(request->url.substr(0, 6)) == "https:";
  DWORD connectMs = EnvMs("LUMETRA_NET_CONNECT_TIMEOUT_MS");
  // The environment goes before the session's option and that before the default, with 0 passing
  // to the next. With 0 from the environment and 5000 on the session the result is 5000; with both
  // 0 it is 60000.
  request->connectMs = connectMs ? connectMs : session->connectMs ? session->connectMs : kDefaultConnectMs;
  DWORD receiveMs = EnvMs("LUMETRA_NET_RECEIVE_TIMEOUT_MS");
  request->receiveMs = receiveMs ? receiveMs : session->receiveMs ? session->receiveMs : kDefaultReceiveMs;
  // Must be set before the thread starts, or OnProgress would measure the silence from the clock's
  // epoch and could time out at once.
  request->lastData = Clock::now();
  request->worker = std::thread(Transfer, request.get());
  {
    std::unique_lock<std::mutex> hold(request->lock);
    request->changed.wait(hold, [&] { return request->headersDone || request->finished; });
    if (!request->headersDone) {
      // The error is read before Close, which sets closed and would turn every failure into a
      // cancellation. The lock is released first because Close takes it and then waits for the
      // worker.
      DWORD error = ErrorOf(*request);
      hold.unlock();
      request->Close();
      SetLastError(error);
      return nullptr;
    }
  }
  return Insert(std::move(request), session.get());
}

// On success the length is the URL's bytes without the terminator, but when the buffer is too
// small it includes it. With a 4-byte wchar_t, a 20-character URL needs 84 bytes and then reports
// 80.
BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD* length) {
  auto request = Find<Request>(handle);
  if (!request || option != INTERNET_OPTION_URL || !length) {
    SetLastError(request ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::wstring url;
  {
    std::lock_guard<std::mutex> hold(request->lock);
    url = lumetra::platform::FromUtf8(request->finalUrl.empty() ? request->url : request->finalUrl);
  }
  DWORD needed = static_cast<DWORD>((url.size() + 1) * sizeof(wchar_t));
  if (!buffer || *length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, url.c_str(), needed);
  *length = needed - sizeof(wchar_t);
  return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET handle, DWORD infoLevel, void* buffer, DWORD* length, DWORD*) {
  auto request = Find<Request>(handle);
  if (!request) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD level = infoLevel & ~HTTP_QUERY_FLAG_NUMBER;
  if (!(infoLevel & HTTP_QUERY_FLAG_NUMBER) || !buffer || !length || *length < sizeof(DWORD) ||
      (level != HTTP_QUERY_CONTENT_LENGTH && level != HTTP_QUERY_STATUS_CODE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD value = 0;
  {
    std::lock_guard<std::mutex> hold(request->lock);
    if (level == HTTP_QUERY_STATUS_CODE) {
      value = static_cast<DWORD>(request->status);
    } else {
      // A length beyond 32 bits counts as not found instead of being cut: 4294967296 would
      // otherwise come back as 0.
      if (!request->hasLength || request->contentLength > 0xFFFFFFFFu) {
        SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return FALSE;
      }
      value = static_cast<DWORD>(request->contentLength);
    }
  }
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof value;
  return TRUE;
}

// Waits until the whole count is buffered or the transfer has ended, rather than returning each
// piece as it comes. Success with 0 bytes for a nonzero count marks the end of the body.
BOOL InternetReadFile(HINTERNET handle, void* buffer, DWORD count, DWORD* read) {
  if (read) *read = 0;
  auto request = Find<Request>(handle);
  if (!request) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!read || (!buffer && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_lock<std::mutex> hold(request->lock);
  // OnBody stops adding once the buffer holds kMaxBuffered, so waiting for more than that would
  // leave reader and transfer waiting for each other. A 4 MiB read therefore returns once at least
  // 1 MiB is there.
  size_t wanted = std::min<size_t>(count, kMaxBuffered);
  request->changed.wait(hold, [&] { return request->closed || request->finished || request->buffer.size() >= wanted; });
  if (request->closed) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return FALSE;
  }
  size_t take = std::min<size_t>(count, request->buffer.size());
  // Bytes received before a failure are handed out first. If 300 bytes came in and the connection
  // broke, one read returns the 300 and the next reports the error.
  if (take == 0 && request->finished && request->result != CURLE_OK) {
    SetLastError(ErrorOf(*request));
    return FALSE;
  }
  std::memcpy(buffer, request->buffer.data(), take);
  request->buffer.erase(0, take);
  // The erase may have made room for an OnBody call that is waiting on a full buffer.
  request->changed.notify_all();
  *read = static_cast<DWORD>(take);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Handle> object;
  // The objects are taken out of the table under its lock but closed after it is released, because
  // Close joins a thread and would hold up every other handle call meanwhile.
  std::vector<std::shared_ptr<Handle>> children;
  {
    std::lock_guard<std::mutex> hold(g_tableLock);
    auto it = g_table->find(handle);
    if (it == g_table->end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    g_table->erase(it);
    for (auto [child, end] = g_children->equal_range(object.get()); child != end;) {
      auto found = g_table->find(child->second);
      if (found != g_table->end()) {
        children.push_back(std::move(found->second));
        g_table->erase(found);
      }
      child = g_children->erase(child);
    }
    // Closing a request also removes its link to the session. A link left behind could match a
    // later request that was given the same address.
    for (auto it2 = g_children->begin(); it2 != g_children->end();)
      it2 = it2->second == handle ? g_children->erase(it2) : std::next(it2);
  }
  // A reader already inside a call holds its own reference, so it wakes, sees closed and returns
  // before the request's memory goes.
  for (auto& child : children) child->Close();
  object->Close();
  return TRUE;
}
