// lumetra::net: HttpPost and the connectivity probe over the platform's XMLHTTP request object,
// LaunchBrowser through the shell's "Open" verb (web addresses only), and ParseCookie.
#include "shared/lumetra.net.h"

#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/comdef.h>
#include <win/msxml.h>
#include <win/shellexec.h>
#include <win/time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace lumetra::net {

namespace {

using lumetra::IApp;

// The credentials travel only in the request; no log line names them.
const wchar_t* const kUserSetting = L"uploadlogs.username";
const wchar_t* const kUserDefault = L"woaubknazdh";
const wchar_t* const kUserEmpty = L"username";
const wchar_t* const kPasswordSetting = L"uploadlogs.password";
const wchar_t* const kPasswordDefault = L"7C3A9E5B";
const wchar_t* const kPasswordEmpty = L"vexkomtu";

// Query arguments whose values are secrets and are masked in log lines.
const wchar_t* const kSecretArgs[] = {L"pw", L"password", L"passwd", L"pass", L"token", L"key", L"sk", L"auth"};

// The posts in flight, which StopPosts aborts, and whether it has been called; both guarded by
// PostLock. A request is in the set only while its send runs, so an abort never meets a
// released one.
std::mutex& PostLock() {
  static auto* lock = new std::mutex();  // lives to the process's end: a signal may come late
  return *lock;
}
std::set<IXMLHTTPRequest*>& Posting() {
  static auto* posting = new std::set<IXMLHTTPRequest*>();
  return *posting;
}
bool g_postsStopped = false;

const wchar_t* const kStoppedText = L"the post was stopped: the program is shutting down.";

// The desktop browser launches of the last second (tick counts), at most kLaunchesPerSecond:
// a skin or page that asks on and on opens a few windows a second, not a flood.
std::mutex g_launchLock;
std::deque<ULONGLONG> g_launches;

bool TakeLaunchTurn() {
  const ULONGLONG now = GetTickCount64();
  std::lock_guard<std::mutex> hold(g_launchLock);
  while (!g_launches.empty() && now - g_launches.front() >= 1000) g_launches.pop_front();
  if (g_launches.size() >= kLaunchesPerSecond) return false;
  g_launches.push_back(now);
  return true;
}

// Sends the post's body, unless the posts are stopped; a stop during the send ends it.
HRESULT SendPost(IXMLHTTPRequest* request, const _variant_t& body) {
  {
    std::lock_guard<std::mutex> hold(PostLock());
    if (g_postsStopped) LUMETRA_THROW_MSG_IN("lumetra::net::HttpPost", kStoppedText);
    Posting().insert(request);
  }
  struct Unlist {
    IXMLHTTPRequest* request;
    ~Unlist() {
      std::lock_guard<std::mutex> hold(PostLock());
      Posting().erase(request);
    }
  } unlist{request};
  HRESULT sent = E_ABORT;
  try {
    sent = request->send(body);
  } catch (const _com_error&) {
    if (!ArePostsStopped()) throw;
  }
  if (ArePostsStopped()) LUMETRA_THROW_MSG_IN("lumetra::net::HttpPost", kStoppedText);
  return sent;
}

// The request object: created for any context, put into the running state, asked for
// IXMLHTTPRequest. Null when any step fails.
IXMLHTTPRequestPtr CreateRequest() {
  IUnknown* unknown = nullptr;
  if (FAILED(CoCreateInstance(CLSID_XMLHTTP, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
      !unknown)
    return nullptr;
  IUnknownPtr object(unknown, false);
  if (FAILED(OleRun(unknown))) return nullptr;
  IXMLHTTPRequest* request = nullptr;
  if (FAILED(unknown->QueryInterface(IID_IXMLHTTPRequest, reinterpret_cast<void**>(&request))) || !request)
    return nullptr;
  return IXMLHTTPRequestPtr(request, false);
}

// An address as log lines may show it: user and password of the authority and the values of
// secret query arguments become "***"; control characters become "?".
std::wstring LogSafeUrl(const std::wstring& url) {
  std::wstring out = url;
  size_t scheme = out.find(L"://");
  if (scheme != std::wstring::npos) {
    size_t start = scheme + 3;
    size_t end = out.find_first_of(L"/?#", start);
    if (end == std::wstring::npos) end = out.size();
    size_t at = out.rfind(L'@', end);
    if (at != std::wstring::npos && at >= start) out.replace(start, at - start, L"***");
  }
  size_t query = out.find(L'?');
  if (query != std::wstring::npos) {
    size_t pos = query + 1;
    while (pos < out.size()) {
      size_t amp = out.find_first_of(L"&#", pos);
      if (amp == std::wstring::npos) amp = out.size();
      size_t eq = out.find(L'=', pos);
      if (eq != std::wstring::npos && eq < amp) {
        std::wstring name = lumetra::str::ToLower(out.substr(pos, eq - pos));
        for (const wchar_t* secret : kSecretArgs) {
          if (name == secret) {
            out.replace(eq + 1, amp - eq - 1, L"***");
            amp = eq + 4;
            break;
          }
        }
      }
      if (amp >= out.size() || out[amp] == L'#') break;
      pos = amp + 1;
    }
  }
  for (wchar_t& c : out)
    if (c < 0x20 || c == 0x7f) c = L'?';
  return out;
}

// Only these may reach the shell: "http://" or "https://", a host, and no blank or control
// character anywhere (a well-formed address escapes them). Anything else could open a local file
// or start a program.
bool IsWebAddress(const std::wstring& url) {
  std::wstring lower = lumetra::str::ToLower(url);
  size_t start;
  if (lower.compare(0, 7, L"http://") == 0)
    start = 7;
  else if (lower.compare(0, 8, L"https://") == 0)
    start = 8;
  else
    return false;
  for (wchar_t c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  size_t end = url.find_first_of(L"/?#\\", start);
  if (end == std::wstring::npos) end = url.size();
  std::wstring authority = url.substr(start, end - start);
  size_t at = authority.rfind(L'@');
  if (at != std::wstring::npos) authority.erase(0, at + 1);
  return !authority.empty() && authority[0] != L':';
}

// One line on the diag stream; a line break the text brings along is not doubled.
void DiagLine(std::wstring text) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  if (IApp* app = lumetra::win32::GetApp()) app->GetLogStream(IApp::LOGGER_DIAG) << text << L"\n";
}

std::wstring HttpPostErrorLine(const std::wstring& url, const std::wstring& file) {
  return L"error in HttpPost: url = " + LogSafeUrl(url) + L", file = " + file;
}

std::wstring Hex8(HRESULT hr) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"0x%08x", static_cast<unsigned>(hr));
  return buffer;
}

// A body variant of VT_ARRAY | VT_UI1 holding the bytes; an empty vector gives 0 elements.
_variant_t ByteArray(const std::vector<unsigned char>& bytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!array) LUMETRA_THROW_FAILED();
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    LUMETRA_THROW_FAILED();
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array);
  _variant_t body;
  body.vt = VT_ARRAY | VT_UI1;
  body.parray = array;  // the variant owns it now
  return body;
}

}  // namespace

void HttpPost(const std::wstring& url, const std::wstring& file,
              const std::vector<std::pair<std::wstring, std::wstring>>& headers) {
  try {
    IXMLHTTPRequestPtr request = CreateRequest();
    if (!request) LUMETRA_THROW_MSG(L"error: unable to create http request object (spHttpRequest)\n");

    std::wstring user;
    std::wstring password;
    {
      lumetra::settings::CGlobalSettings settings(KEY_READ);
      user = settings.FindString(kUserSetting, kUserDefault);
      password = settings.FindString(kPasswordSetting, kPasswordDefault);
    }
    if (user.empty()) user = kUserEmpty;
    if (password.empty()) password = kPasswordEmpty;

    IServerXMLHTTPRequestPtr limited(request);
    if (limited) limited->setTimeouts(0, kPostStallMs, kPostStallMs, kPostStallMs);
    request->open(L"POST", _bstr_t(url), _variant_t(static_cast<short>(0)), _variant_t(_bstr_t(user)),
                  _variant_t(_bstr_t(password)));
    for (const auto& header : headers) request->setRequestHeader(_bstr_t(header.first), _bstr_t(header.second));

    std::vector<unsigned char> bytes;
    lumetra::file::LoadFileToBinary(file, bytes);
    _variant_t body = ByteArray(bytes);

    lumetra::win32::CStopwatch stopwatch;
    HRESULT sent = SendPost(request, body);
    if (IApp* app = lumetra::win32::GetApp()) {
      app->GetLogStream(IApp::LOGGER_DIAG) << L"sending logfile returned: " << Hex8(sent) << L"\n";
      app->GetLogStream(IApp::LOGGER_PERF)
          << lumetra::str::ToStr(stopwatch.elapsed()) << L" secs for http post to " << LogSafeUrl(url) << L", file "
          << file << L" (" << std::to_wstring(bytes.size()) << L" bytes)" << L"\n";
    }

    _bstr_t text = request->GetresponseText();
    std::wstring answer = static_cast<const wchar_t*>(text) ? static_cast<const wchar_t*>(text) : L"";
    if (answer.size() >= 7 && answer.compare(0, 7, L"success") == 0) return;

    if (IApp* app = lumetra::win32::GetApp()) {
      CXmlNode event;
      event.SetName(L"event");
      event.AddChild(L"attribute", L"").SetAttribute(L"name", L"response").SetAttribute(L"value", answer);
      std::wstring xml;
      event.GetDocumentString(xml, L"", L"", false);
      app->AddQosEvent(xml);
    }
    throw std::runtime_error("unable to upload log!");
  } catch (const _com_error& e) {
    _bstr_t description = e.Description();
    std::wstring text = !description ? L"" : static_cast<const wchar_t*>(description);
    if (text.empty()) text = e.ErrorMessage();
    DiagLine(HttpPostErrorLine(url, file));
    DiagLine(text);
    throw;
  } catch (const lumetra::err::CException& e) {
    DiagLine(HttpPostErrorLine(url, file));
    DiagLine(e.GetErrorCodeString());
    throw lumetra::err::CException(e);
  }
}

void StopPosts() {
  std::lock_guard<std::mutex> hold(PostLock());
  g_postsStopped = true;
  for (IXMLHTTPRequest* request : Posting()) request->raw_abort();
}

bool ArePostsStopped() {
  std::lock_guard<std::mutex> hold(PostLock());
  return g_postsStopped;
}

bool IsConnectedToInternet(const std::wstring& url, DWORD deadlineMs) {
  try {
    // The probe sends no credentials: the address may be any page and needs none.
    IXMLHTTPRequestPtr request = CreateRequest();
    if (!request) return false;
    request->open(L"GET", _bstr_t(url), _variant_t(static_cast<short>(0)));
    DiagLine(L"sending connection request to: " + LogSafeUrl(url));
    // The probe holds the GUI thread: a service that accepts and never answers must not hold
    // the start, and a shutdown request ends it as it ends the posts.
    bool stopped = false;
    {
      std::lock_guard<std::mutex> hold(PostLock());
      stopped = g_postsStopped;
      if (!stopped) Posting().insert(request.GetInterfacePtr());
    }
    if (stopped) {
      DiagLine(L"the connection request was stopped: the program is shutting down.");
      return false;
    }
    struct Bound {
      explicit Bound(IXMLHTTPRequest* r) : request(r) {}
      IXMLHTTPRequest* request;
      std::mutex lock;
      std::condition_variable done;
      bool finished = false;
      std::thread watch;
      ~Bound() {
        {
          std::lock_guard<std::mutex> hold(lock);
          finished = true;
        }
        done.notify_all();
        if (watch.joinable()) watch.join();
        std::lock_guard<std::mutex> hold(PostLock());
        Posting().erase(request);
      }
    } bound(request.GetInterfacePtr());
    bool late = false;
    bound.watch = std::thread([&bound, &late, deadlineMs] {
      std::unique_lock<std::mutex> hold(bound.lock);
      if (bound.done.wait_for(hold, std::chrono::milliseconds(deadlineMs), [&] { return bound.finished; })) return;
      late = true;
      bound.request->raw_abort();
    });
    bool answered = true;
    try {
      request->send();
    } catch (const _com_error&) {
      answered = false;  // an abort ends the send so, as a failed connection does
    }
    {
      std::lock_guard<std::mutex> hold(bound.lock);
      bound.finished = true;
    }
    bound.done.notify_all();
    bound.watch.join();
    if (late || ArePostsStopped()) {
      DiagLine(late ? L"the connection request had no answer within " + std::to_wstring(deadlineMs) + L" ms."
                    : L"the connection request was stopped: the program is shutting down.");
      return false;
    }
    if (!answered) return false;
    DiagLine(L"returned from sending connection request.");
    IDispatch* document = nullptr;
    HRESULT hr = request->get_responseXML(&document);
    IDispatchPtr holder(document, false);
    if (FAILED(hr)) LUMETRA_THROW_HR(hr, L"get xml response failed.");
    return true;
  } catch (const _com_error&) {
    return false;
  } catch (const lumetra::err::CException&) {
    return false;
  } catch (...) {
    // the probe promises never to throw; a log stream or allocation failure is still "not connected"
    return false;
  }
}

void LaunchBrowser(const std::wstring& url) {
  if (!IsWebAddress(url)) {
    DiagLine(L"refused to launch browser for an address that is not http or https: " + LogSafeUrl(url));
    LUMETRA_THROW_MSG(L"unable to launch browser - not a web address.\n");
  }
  if (!TakeLaunchTurn()) {
    DiagLine(L"refused to launch browser: " + std::to_wstring(kLaunchesPerSecond) + L" launches in the last second.");
    LUMETRA_THROW_MSG(L"unable to launch browser - too many launches at once.\n");
  }
  INT_PTR result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"Open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result == SE_ERR_DDEBUSY) {
    // the shell starts one opener at a time: the one before is still starting the browser
    LUMETRA_THROW_MSG(L"unable to launch browser - the browser is still starting.\n");
  }
  if (result <= 32) LUMETRA_THROW_MSG(L"unable to launch browser - return code: " + std::to_wstring(result) + L"\n");
}

void ParseCookie(_Cookie& cookie, const std::wstring& header) {
  std::vector<std::wstring> pieces;
  lumetra::str::Tokenize(header, L";", pieces);
  for (const std::wstring& piece : pieces) {
    std::vector<std::wstring> items;
    lumetra::str::Tokenize(piece, L"=", items);
    // an empty piece or one of "=" signs only has no key: nothing to read
    if (items.empty() || items[0].empty()) continue;
    std::string key = lumetra::str::ConvertW2A(items[0], CP_ACP);
    std::wstring wideKey = lumetra::str::ConvertA2W(key, CP_ACP);
    std::string second = items.size() > 1 ? lumetra::str::ConvertW2A(items[1], CP_ACP) : std::string();
    if (lumetra::str::Compare(wideKey, L"domain", true) == 0) {
      cookie.domain = second;
    } else if (lumetra::str::Compare(wideKey, L"path", true) == 0) {
      cookie.path = second;
    } else if (lumetra::str::Compare(wideKey, L"secure", true) == 0) {
      cookie.secure = key;
    } else if (cookie.name.empty()) {
      cookie.name = key;
      if (items.size() < 2) {
        cookie.hasSubvalues = false;
        cookie.value.clear();
        continue;
      }
      std::vector<std::wstring> parts;
      lumetra::str::Tokenize(items[1], L"#", parts);
      if (parts.size() < 2) {
        cookie.hasSubvalues = false;
      } else {
        cookie.hasSubvalues = true;
        // an odd last item is kept with an empty partner
        for (size_t i = 0; i < parts.size(); i += 2)
          cookie.subvalues.emplace_back(
              lumetra::str::ConvertW2A(parts[i], CP_ACP),
              i + 1 < parts.size() ? lumetra::str::ConvertW2A(parts[i + 1], CP_ACP) : std::string());
      }
      cookie.value = second;
    }
  }
}

}  // namespace lumetra::net
