// The web browser control: IWebBrowser2 over the page host, its DWebBrowserEvents2 sinks, the
// site it asks for the page's external object, and the document and window objects a host
// reaches the page through. Navigation and page timers run from a message-only window of the
// control's thread.
#include <win/atlcom.h>
#include <win/atlhost.h>
#include <win/exdisp.h>
#include <win/lumetra_test_hooks.h>
#include <win/mshtml.h>
#include <win/window.h>
#include <win/wininet.h>

#include "platform/browser/control_shared.h"
#include "platform/browser/page_host.h"
#include "platform/core/com_object.h"
#include "platform/core/connection_point.h"
#include "platform/core/places.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using lumetra::browser::PageHost;
using lumetra::platform::ToUtf8;

constexpr UINT kLoadMessage = WM_USER + 0x101;
constexpr size_t kMaxBody = 16u << 20;  // a page or script larger than this is not loaded
const wchar_t kWindowClass[] = L"LumetraWebBrowserWindow";

using AcceleratorHooks = lumetra::platform::Hooks<LumetraBrowserAcceleratorRecord, HRESULT>;

using lumetra::browser::LoadResource;
using lumetra::browser::LogLine;

// ---- loading ---------------------------------------------------------------------------------

std::wstring PercentDecoded(const std::wstring& text) {
  std::string bytes = ToUtf8(text), out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex(bytes[i + 1]) >= 0 && hex(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return lumetra::platform::FromUtf8(out);
}

// A regular file of at most kMaxBody bytes; nothing past that is read (a device or a pipe,
// which may never end, is not read at all).
bool ReadWholeFile(const std::wstring& path, std::string& body) {
  body.clear();
  int file = open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return false;
  struct stat facts {};
  bool ok =
      fstat(file, &facts) == 0 && S_ISREG(facts.st_mode) && static_cast<unsigned long long>(facts.st_size) <= kMaxBody;
  char buffer[65536];
  while (ok) {
    ssize_t got = read(file, buffer, sizeof buffer);
    if (got < 0) {
      ok = errno == EINTR;
      continue;
    }
    if (got == 0) break;
    body.append(buffer, static_cast<size_t>(got));
    ok = body.size() <= kMaxBody;  // it grew while read
  }
  close(file);
  if (!ok) body.clear();
  return ok;
}

// The folder of a local page, and a local file, as the file system resolves them (links and
// "..", so that the file is seen where it really is); empty when there is no such file.
std::string RealPath(const std::wstring& path) {
  char resolved[PATH_MAX];
  return realpath(ToUtf8(path).c_str(), resolved) ? std::string(resolved) : std::string();
}

// finalUrl: where the body came from, after the redirects followed.
bool LoadHttp(const std::wstring& url, std::string& body, std::wstring& finalUrl) {
  HINTERNET session = InternetOpenW(L"Lumetra", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return false;
  bool ok = false;
  HINTERNET request = InternetOpenUrlW(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD, 0);
  if (request) {
    DWORD status = 0, size = sizeof status;
    if (HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
        status < 400) {
      wchar_t address[4096];
      DWORD length = sizeof address;
      finalUrl = InternetQueryOptionW(request, INTERNET_OPTION_URL, address, &length)
                     ? std::wstring(address, length / sizeof(wchar_t))
                     : url;
      char buffer[16384];
      DWORD read = 0;
      ok = true;
      while (ok && (ok = InternetReadFile(request, buffer, sizeof buffer, &read) != FALSE) && read > 0) {
        body.append(buffer, read);
        if (body.size() > kMaxBody) ok = false;
      }
    }
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
  return ok;
}

std::wstring SchemeOf(const std::wstring& url) {
  size_t colon = url.find(L"://");
  return colon == std::wstring::npos ? std::wstring() : lumetra::platform::AsciiLowered(url.substr(0, colon));
}

// finalUrl: the address the body came from (the one asked for, or where redirects led).
bool LoadUrl(const std::wstring& url, std::string& body, std::wstring& finalUrl) {
  body.clear();
  finalUrl = url;
  std::wstring scheme = SchemeOf(url);
  if (scheme == L"res") return LoadResource(url.substr(6), body);
  if (scheme == L"file") return ReadWholeFile(PercentDecoded(url.substr(7)), body);
  if (scheme == L"http" || scheme == L"https") return LoadHttp(url, body, finalUrl);
  return false;
}

// What a page may take its scripts from: a web page from the web (not over plain http when
// it came over https); a local page from the web too, and from local files in its own folder
// or below it. The empty page of res:// has none.
bool MayLoadScript(const std::wstring& page, const std::wstring& script) {
  std::wstring from = SchemeOf(page), to = SchemeOf(script);
  if (to == L"https") return from == L"https" || from == L"http" || from == L"file";
  if (to == L"http") return from == L"http" || from == L"file";
  if (to != L"file" || from != L"file") return false;
  std::wstring pagePath = PercentDecoded(page.substr(7));
  size_t cut = pagePath.find_first_of(L"?#");
  if (cut != std::wstring::npos) pagePath.resize(cut);
  size_t slash = pagePath.rfind(L'/');
  if (slash == std::wstring::npos) return false;
  std::string folder = RealPath(pagePath.substr(0, slash + 1));
  std::string file = RealPath(PercentDecoded(script.substr(7)));
  if (folder.empty() || file.empty()) return false;
  if (folder.back() != '/') folder += '/';
  return file.compare(0, folder.size(), folder) == 0;
}

// ---- the page's objects ------------------------------------------------------------------------

// Every object of a page holds it weakly: once the control shows another page they fail.
class PageLink {
public:
  explicit PageLink(std::weak_ptr<PageHost> page) : m_page(std::move(page)) {}
  std::shared_ptr<PageHost> Get() const { return m_page.lock(); }

private:
  std::weak_ptr<PageHost> m_page;
};

// ---- the control ---------------------------------------------------------------------------------

class CWebBrowser : public lumetra::browser::CBrowserControlObject {
public:
  HRESULT FinalConstruct() {
    m_window = MakeLoaderWindow(kWindowClass, &CWebBrowser::WindowProc, this);
    return m_window ? S_OK : E_FAIL;
  }
  void FinalRelease() {
    if (m_window) {
      SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
      DestroyWindow(m_window);
    }
    m_page.reset();
    DisconnectAll();
  }

  // ---- IWebBrowser2
  HRESULT get_LocationURL(BSTR* url) override {
    return lumetra::com::ReturnBstr(m_page ? m_page->Url() : std::wstring(), url);
  }
  // ---- IConnectionPointContainer and its one connection point: CConnectionPointImpl, any
  // number of sinks of DWebBrowserEvents2 (or plain IDispatch)

protected:
  HWND LoaderWindow() const override { return m_window; }
  UINT LoadMessage() const override { return kLoadMessage; }
  IDispatch* NewDocument() override {
    return m_page ? new lumetra::browser::CHtmlDocument<PageLink>(PageLink(m_page)) : nullptr;
  }

private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWebBrowser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kLoadMessage) {
      self->LoadIfNewest(wParam);
      return 0;
    }
    if (self && message == WM_TIMER) {
      KillTimer(window, wParam);  // page timers run once
      if (self->m_page) {
        self->AddRef();
        std::shared_ptr<PageHost> page = self->m_page;
        page->RunTimer(wParam);
        self->Release();
      }
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Load() override {
    std::wstring asked = m_pendingUrl, url;
    unsigned generation = m_generation;
    std::string body;
    bool loaded = LoadUrl(asked, body, url);
    if (generation != m_generation) return;  // replaced while it loaded
    // the page shown stays where a load fails, as a drawn page does
    if (!loaded) {
      LogLine(L"the page " + asked + L" could not be loaded");
      return;
    }
    Retire();
    HWND window = m_window;
    lumetra::browser::PageServices services;
    services.fetch = [url](const std::wstring& src, std::string& text) {
      std::wstring from;
      if (MayLoadScript(url, src)) return LoadUrl(src, text, from);
      LogLine(L"the page " + url + L" may not load the script " + src);
      return false;
    };
    services.external = [this] { return External(); };
    services.startTimer = [window](UINT_PTR id, UINT ms) { SetTimer(window, id, ms, nullptr); };
    services.stopTimer = [window](UINT_PTR id) { KillTimer(window, id); };
    services.log = &LogLine;
    auto page = std::make_shared<PageHost>(url, std::move(services));
    m_page = page;
    Fire(DISPID_NAVIGATECOMPLETE2, url);
    if (m_page != page) return;
    page->Load(body);
    if (m_page != page) return;
    Fire(DISPID_DOCUMENTCOMPLETE, url);
  }

  // The shown page goes; one still running script (an event handler that navigates) stays
  // alive until the next page replaces it.
  void Retire() {
    std::erase_if(m_retired, [](const std::shared_ptr<PageHost>& page) { return !page->Busy(); });
    if (m_page && m_page->Busy()) m_retired.push_back(m_page);
    m_page.reset();
  }

  HWND m_window = nullptr;  // message-only, on the control's thread
  std::shared_ptr<PageHost> m_page;
  std::vector<std::shared_ptr<PageHost>> m_retired;
};

}  // namespace

namespace lumetra::browser {

bool NextDocumentAnswer(HRESULT& answer) { return AcceleratorHooks::Get().answers.Next(answer); }

void RecordAccelerator(const tagMSG& message) {
  AcceleratorHooks::Get().records.Add(LumetraBrowserAcceleratorRecord{message.message, message.wParam, message.lParam});
}

DWORD ScriptBudgetMs() { return PageHost::Budget(); }

std::atomic<size_t> g_pageProcessMemoryLimit{0};  // 0: the default

// Half the machine's memory, at most 2 GiB: a page past it is running away, and the rest of the
// desktop keeps room.
size_t PageProcessMemoryLimit() {
  constexpr size_t kMost = size_t{2} << 30;
  if (size_t set = g_pageProcessMemoryLimit.load()) return set;
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return kMost;
  return std::min(kMost, static_cast<size_t>(pages) / 2 * static_cast<size_t>(size));
}

void LogLine(const std::wstring& line) { OutputDebugStringW((L"web browser: " + line).c_str()); }

// res://<library path>/103: the empty page, delivered beside the programs as "blank.html".
bool LoadResource(const std::wstring& rest, std::string& body) {
  size_t slash = rest.rfind(L'/');
  if (slash == std::wstring::npos || slash == 0) return false;
  std::wstring library = PercentDecoded(rest.substr(0, slash));
  std::wstring resource = rest.substr(slash + 1);
  if (resource != L"103") return false;
  std::ifstream probe(ToUtf8(library), std::ios::binary);
  if (!probe) return false;  // no such library
  size_t folder = library.rfind(L'/');
  return ReadWholeFile(library.substr(0, folder + 1) + L"blank.html", body);
}

bool IsLoopbackUrl(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  size_t start = scheme + 3;
  // a backslash ends the host too: the web's address parser reads it as a slash
  size_t end = url.find_first_of("/?#\\", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return false;
  for (char& c : authority)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(1, close - 1);
    port = authority.substr(close + 1);
  } else if (size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (!port.empty() && (port[0] != ':' || port.find_first_not_of("0123456789", 1) != std::string::npos)) return false;
  if (!authority.empty() && authority[0] == '[') {
    in6_addr six{};
    return inet_pton(AF_INET6, host.c_str(), &six) == 1 && IN6_IS_ADDR_LOOPBACK(&six);
  }
  if (host == "localhost") return true;
  in_addr four{};  // four decimal parts and nothing else
  return inet_pton(AF_INET, host.c_str(), &four) == 1 && (ntohl(four.s_addr) >> 24) == 127;
}

std::wstring AsProgramPage(const std::wstring& address) {
  if (address.empty() || address[0] != L'/') return address;
  std::string file = RealPath(address);
  if (file.empty()) return address;
  // the program's folder, or the folder of its data files once it is installed
  bool inside = false;
  for (const std::string& place : {lumetra::platform::ProgramFolder(), lumetra::platform::ProgramDataFolder()}) {
    std::string folder = RealPath(lumetra::platform::FromUtf8(place));
    if (folder.empty()) continue;
    if (folder.back() != '/') folder += '/';
    inside = inside || file.compare(0, folder.size(), folder) == 0;
  }
  if (!inside) return address;
  // The address of the file the check found, not of the path it was reached by: the file the
  // back end allows is then the file it loads, whatever a link on the way points to later.
  std::string url = "file://";
  const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : file) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c && std::strchr("/-._~", c))) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return lumetra::platform::FromUtf8(url);
}

HRESULT CreateWebBrowser(REFIID riid, void** object) {
#if defined(LUMETRA_BROWSER_WEBKIT)
  // pages are drawn when the windows are on a real display; otherwise they are only run
  if (SUCCEEDED(CreateWebKitBrowser(riid, object))) return S_OK;
#endif
  ATL::CComObject<CWebBrowser>* browser = nullptr;
  HRESULT hr = ATL::CComObject<CWebBrowser>::CreateInstance(&browser);
  if (FAILED(hr)) return hr;
  browser->AddRef();
  hr = browser->QueryInterface(riid, object);
  browser->Release();
  return hr;
}

}  // namespace lumetra::browser

std::vector<LumetraBrowserAcceleratorRecord> LumetraBrowserAcceleratorTakeRecords() {
  return AcceleratorHooks::Get().records.Take();
}

void LumetraBrowserSetDocumentAnswers(const std::vector<HRESULT>& results) {
  AcceleratorHooks::Get().answers.Set(results);
}

void LumetraBrowserSetPageProcessMemoryLimit(size_t bytes) { lumetra::browser::g_pageProcessMemoryLimit = bytes; }
