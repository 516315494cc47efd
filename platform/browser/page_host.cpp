// The page host: Gumbo finds the scripts of a page in document order, Duktape runs them in a
// heap of the document's own. Everything the engine can reach of the program goes through the
// functions made here. Duktape reports errors with longjmp, so the native functions keep no
// C++ object alive when they raise one, and every call into script is a protected call.
//
// Divisions:
//   limits, the engine's hooks and the page's globals [ScriptThread, EngineAlloc, kBootstrap]
//   values [PushVariant, ToVariant]
//   native functions (no C++ object may be alive where they raise an error) [NativeExternal]
//   addresses [SplitUrl]
//   Gumbo [FindScripts]
//   the budget [PageHost::Entry, TimedOut]
//   the heap's allocator [OutOfTime, Allocate, Reallocate, Free]
//   the host [ResolveUrl, Bootstrap, Load, ExecScript, CallFunction, CallExternal]
//   the engine's time check and test hooks [lumetra_duk_exec_timeout_check]
#include "platform/browser/page_host.h"

#include "platform/browser/nesting.h"

#include <win/lumetra_test_hooks.h>
#include <win/mshtml.h>

#include "platform/core/text.h"

#include <duktape.h>
#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// The engine's hooks into its heap (engine.c).
extern "C" void lumetra_duk_interrupt_soon(duk_context* ctx);
extern "C" int lumetra_duk_hold_collection(duk_context* ctx);
extern "C" void lumetra_duk_release_collection(duk_context* ctx);

namespace lumetra::browser {

namespace {

using lumetra::platform::FromUtf8;
using lumetra::platform::ToUtf8;

// ---- limits, the engine's hooks and the page's globals ------------------------------------------

constexpr DWORD kDefaultBudgetMs = 10000;
std::atomic<DWORD> g_budgetMs{kDefaultBudgetMs};
constexpr size_t kDefaultHeapLimit = size_t{128} << 20;
std::atomic<size_t> g_heapLimit{kDefaultHeapLimit};

// Script running on this thread, whichever pages it is of: a page's script that reaches the
// program, which reaches another page (or this one again), stays within the first budget.
struct ScriptThread {
  int depth = 0;
  std::chrono::steady_clock::time_point deadline;
};
thread_local ScriptThread t_script;

// Every block the engine gets carries its size in front, so the heap's total is known.
constexpr size_t kBlockHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

void* EngineAlloc(void* udata, duk_size_t size) {
  return static_cast<lumetra::browser::PageHost*>(udata)->Allocate(size);
}
void* EngineRealloc(void* udata, void* block, duk_size_t size) {
  return static_cast<lumetra::browser::PageHost*>(udata)->Reallocate(block, size);
}
void EngineFree(void* udata, void* block) { static_cast<lumetra::browser::PageHost*>(udata)->Free(block); }
std::atomic<UINT_PTR> g_lastTimer{0};  // timer ids are unique in the process

// The globals of every page, made before its first script. Natives come in as arguments and
// stay in the closure: page script cannot reach them.
const char kBootstrap[] = R"JS((function (g, stash, external, setTimer, clearTimer, loc) {
  var slice = Array.prototype.slice;
  g.window = g;
  g.self = g;
  delete g.Duktape;  // the engine's own object (finalizers, its collector) is not the page's
  g.external = new Proxy({}, {
    get: function (target, name) {
      if (typeof name !== 'string') return undefined;
      return function () { return external(name, slice.call(arguments)); };
    }
  });
  g.setTimeout = function (f, ms) {
    var id = setTimer(Number(ms) || 0);
    stash.timers[id] = { f: f, a: slice.call(arguments, 2) };
    return id;
  };
  g.clearTimeout = function (id) {
    id = Number(id) || 0;
    if (stash.timers[id]) { delete stash.timers[id]; clearTimer(id); }
  };
  loc.toString = function () { return loc.href; };
  g.location = loc;
  g.document = { readyState: 'loading', URL: loc.href, location: loc };
  stash.timers = {};
  stash.has = function (n) { return typeof g[n] === 'function'; };
  stash.call = function (n, a) { return g[n].apply(g, a); };
  stash.run = function (id) {
    var t = stash.timers[id];
    if (!t) return;
    delete stash.timers[id];
    if (typeof t.f === 'function') t.f.apply(g, t.a); else (0, eval)(String(t.f));
  };
  stash.state = function (s) { if (g.document) g.document.readyState = s; };
}))JS";

PageHost* HostOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<PageHost*>(functions.udata);
}

void Fatal(void*, const char* message) {
  // Only reached for an error outside every protected call, which the host never makes.
  OutputDebugStringA((std::string("page host: fatal script engine error: ") + (message ? message : "")).c_str());
  std::abort();
}

// ---- values ----------------------------------------------------------------------------------

void PushText(duk_context* ctx, const std::wstring& text) {
  std::string bytes = ToUtf8(text);
  duk_push_lstring(ctx, bytes.data(), bytes.size());
}

std::wstring TextAt(duk_context* ctx, duk_idx_t index) {
  duk_size_t size = 0;
  const char* bytes = duk_get_lstring(ctx, index, &size);
  return bytes ? FromUtf8(std::string_view(bytes, size)) : std::wstring();
}

void PushVariant(duk_context* ctx, const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_BSTR:
      PushText(ctx, v->bstrVal ? std::wstring(v->bstrVal, SysStringLen(v->bstrVal)) : std::wstring());
      return;
    case VT_BOOL:
      duk_push_boolean(ctx, v->boolVal != VARIANT_FALSE);
      return;
    case VT_I2:
      duk_push_number(ctx, v->iVal);
      return;
    case VT_I4:
    case VT_INT:
      duk_push_number(ctx, v->lVal);
      return;
    case VT_UI4:
    case VT_UINT:
      duk_push_number(ctx, v->ulVal);
      return;
    case VT_R4:
      duk_push_number(ctx, v->fltVal);
      return;
    case VT_R8:
      duk_push_number(ctx, v->dblVal);
      return;
    case VT_NULL:
      duk_push_null(ctx);
      return;
    default:
      duk_push_undefined(ctx);  // VT_EMPTY, and objects: pages see no other object model
      return;
  }
}

// The value at index as a VARIANT (the caller clears it). Objects and functions are not
// looked into (that could run page script outside a protected call): they become VT_EMPTY.
void ToVariant(duk_context* ctx, duk_idx_t index, VARIANT* out) {
  VariantInit(out);
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_BOOLEAN:
      out->vt = VT_BOOL;
      out->boolVal = duk_get_boolean(ctx, index) ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case DUK_TYPE_NUMBER: {
      double n = duk_get_number(ctx, index);
      if (std::isfinite(n) && n == std::floor(n) && n >= -2147483648.0 && n <= 2147483647.0) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(n);
      } else {
        out->vt = VT_R8;
        out->dblVal = n;
      }
      return;
    }
    case DUK_TYPE_STRING: {
      std::wstring text = TextAt(ctx, index);
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return;
    }
    case DUK_TYPE_NULL:
      out->vt = VT_NULL;
      return;
    default:
      return;
  }
}

// ---- native functions (no C++ object may be alive where they raise an error) ---------------

duk_ret_t NativeExternal(duk_context* ctx) {
  PageHost* host = HostOf(ctx);
  bool limited = host->LiftLimit();
  bool called = host->CallExternal(ctx);
  if (called) PushVariant(ctx, host->PendingResult());
  VariantClear(&host->PendingResult());
  host->RestoreLimit(limited);
  if (!called) return duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s", host->ErrorText());
  return 1;
}

duk_ret_t NativeSetTimer(duk_context* ctx) {
  PageHost* host = HostOf(ctx);
  duk_push_number(ctx, static_cast<double>(host->StartTimer(duk_get_number(ctx, 0))));
  return 1;
}

duk_ret_t NativeClearTimer(duk_context* ctx) {
  double id = duk_get_number(ctx, 0);
  if (id > 0) HostOf(ctx)->StopTimer(static_cast<UINT_PTR>(id));
  return 0;
}

// ---- addresses ----------------------------------------------------------------------------------

size_t SchemeEnd(const std::wstring& url) {  // the position of "://", or npos
  size_t colon = url.find(L"://");
  if (colon == std::wstring::npos || colon == 0) return std::wstring::npos;
  for (size_t i = 0; i < colon; ++i) {
    wchar_t c = url[i];
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' ||
          c == L'.'))
      return std::wstring::npos;
  }
  return colon;
}

struct UrlParts {
  std::wstring protocol;  // "http:"
  std::wstring host;      // "127.0.0.1:8080"
  std::wstring hostname;  // "127.0.0.1"
  std::wstring port;      // "8080"
  std::wstring pathname;  // "/a/b.html"
  std::wstring search;    // "?x=1"
  std::wstring hash;      // "#top"
};

UrlParts SplitUrl(const std::wstring& url) {
  UrlParts parts;
  size_t scheme = SchemeEnd(url);
  if (scheme == std::wstring::npos) {
    parts.pathname = url;
    return parts;
  }
  parts.protocol = url.substr(0, scheme + 1);
  size_t start = scheme + 3;
  size_t pathStart = url.find_first_of(L"/?#", start);
  if (pathStart == std::wstring::npos) pathStart = url.size();
  parts.host = url.substr(start, pathStart - start);
  size_t colon = parts.host.rfind(L':');
  parts.hostname = colon == std::wstring::npos ? parts.host : parts.host.substr(0, colon);
  if (colon != std::wstring::npos) parts.port = parts.host.substr(colon + 1);
  std::wstring rest = url.substr(pathStart);
  size_t hash = rest.find(L'#');
  if (hash != std::wstring::npos) {
    parts.hash = rest.substr(hash);
    rest.resize(hash);
  }
  size_t query = rest.find(L'?');
  if (query != std::wstring::npos) {
    parts.search = rest.substr(query);
    rest.resize(query);
  }
  parts.pathname = rest.empty() ? L"/" : rest;
  return parts;
}

// ---- Gumbo ---------------------------------------------------------------------------------------

struct PageScript {
  bool external = false;
  std::wstring src;  // resolved
  std::string text;
};

// Whether a script element of these type and language attributes (null when absent) is
// JavaScript.
bool IsScriptType(const std::string* type, const std::string* language) {
  auto javascript = [](const std::string& value) {
    std::string v = lumetra::platform::AsciiLowered(std::string_view(value));
    return v.empty() || v == "text/javascript" || v == "application/javascript" || v == "javascript" ||
           v == "jscript" || v == "text/jscript" || v == "application/x-javascript" || v == "text/ecmascript" ||
           v == "application/ecmascript";
  };
  if (type) return javascript(*type);
  if (language) return javascript(*language);
  return true;
}

// Gumbo's work for a tag grows with the depth of the elements open at that point: a page whose
// elements can nest deeper than this is not parsed at all.
constexpr int kMaxNesting = 1000;

// Gumbo asserts on some markup (a select inside MathML inside a table, closed by the table's
// end, among others), and an assertion ends the process. So the parse runs in a child process
// of its own, which sends the page's script elements back through a pipe: a page that kills
// the parser costs its scripts only. The child calls nothing that takes a lock (another thread
// of the program may have held one when it forked): Gumbo's memory comes from a mapping made
// before the fork, and the answer goes out by write.
class ParseArena {
public:
  // Only the pages the parse touches are taken; where the system counts the whole mapping
  // against its memory at once, a smaller one is tried.
  explicit ParseArena(size_t size) {
    for (m_size = size; m_size >= (size_t{64} << 20); m_size /= 2) {
      void* base = ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (base == MAP_FAILED) continue;
      m_base = static_cast<char*>(base);
      return;
    }
  }
  ~ParseArena() {
    if (m_base) ::munmap(m_base, m_size);
  }
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;
  bool Usable() const { return m_base != nullptr; }
  // Nothing is given back: the child ends when the parse is sent. Past the mapping the answer
  // is null, which ends the child too.
  static void* Allocate(void* arena, size_t size) {
    auto* self = static_cast<ParseArena*>(arena);
    size_t need = (size + 15) & ~size_t{15};
    if (need < size || self->m_size - self->m_used < need) return nullptr;
    void* block = self->m_base + self->m_used;
    self->m_used += need;
    return block;
  }
  static void Free(void*, void*) {}

private:
  char* m_base = nullptr;
  size_t m_size = 0;
  size_t m_used = 0;
};

// The child's answer, written as it is made: for each script element "S", its type, language
// and src attributes and its text, each a presence byte and, when present, a length and the
// bytes; "E" once the whole tree is sent.
class ChildWriter {
public:
  explicit ChildWriter(int fd) : m_fd(fd) {}
  void Bytes(const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0 && m_ok) {
      if (m_used == sizeof m_buffer) Flush();
      size_t n = std::min(size, sizeof m_buffer - m_used);
      std::memcpy(m_buffer + m_used, at, n);
      m_used += n;
      at += n;
      size -= n;
    }
  }
  void Byte(char c) { Bytes(&c, 1); }
  void Length(uint64_t n) { Bytes(&n, sizeof n); }
  void Attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    Byte(attribute ? 1 : 0);
    if (!attribute) return;
    size_t n = std::strlen(attribute->value);
    Length(n);
    Bytes(attribute->value, n);
  }
  bool Flush() {
    for (size_t done = 0; done < m_used && m_ok;) {
      ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) m_ok = false;
      if (n > 0) done += static_cast<size_t>(n);
    }
    m_used = 0;
    return m_ok;
  }

private:
  int m_fd;
  bool m_ok = true;
  size_t m_used = 0;
  char m_buffer[16384];
};

bool IsScriptText(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA || node->type == GUMBO_NODE_WHITESPACE;
}

// In the child: parses the page and sends its script elements in document order. The tree is
// walked by its parent links, so the walk needs no memory of its own however deep the page
// nests.
[[noreturn]] void ParseChild(const std::string& html, ParseArena& arena, int fd) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseArena::Allocate;
  options.deallocator = &ParseArena::Free;
  options.userdata = &arena;
  // Gumbo copies the whole stack of open elements into every parse error it keeps: none are
  // kept, so a page's errors cost nothing more than finding them.
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  ChildWriter out(fd);
  auto children = [](const GumboNode* node) -> const GumboVector* {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE ? &node->v.element.children : nullptr;
  };
  const GumboNode* node = output->root;
  bool descend = true;
  while (node) {
    const GumboVector* below = children(node);
    if (descend && below && node->v.element.tag == GUMBO_TAG_SCRIPT) {
      const GumboElement& element = node->v.element;
      out.Byte('S');
      out.Attribute(element, "type");
      out.Attribute(element, "language");
      out.Attribute(element, "src");
      uint64_t length = 0;
      for (unsigned i = 0; i < below->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(below->data[i]);
        if (IsScriptText(child)) length += std::strlen(child->v.text.text);
      }
      out.Byte(1);
      out.Length(length);
      for (unsigned i = 0; i < below->length; ++i) {
        const auto* child = static_cast<const GumboNode*>(below->data[i]);
        if (IsScriptText(child)) out.Bytes(child->v.text.text, std::strlen(child->v.text.text));
      }
      descend = false;  // a script's children are its text
    }
    if (descend && below && below->length > 0) {
      node = static_cast<const GumboNode*>(below->data[0]);
      continue;
    }
    // the next sibling, else back up to the parent and on to its next sibling
    if (node == output->root) break;
    const GumboNode* parent = node->parent;
    const GumboVector* siblings = parent ? children(parent) : nullptr;
    size_t next = node->index_within_parent + 1;
    if (siblings && next < siblings->length) {
      node = static_cast<const GumboNode*>(siblings->data[next]);
      descend = true;
    } else {
      node = parent;
      descend = false;
    }
  }
  out.Byte('E');
  ::_exit(out.Flush() ? 0 : 1);
}

// Reads what the child sends; false when its answer is cut short or malformed.
class AnswerReader {
public:
  explicit AnswerReader(const std::string& answer) : m_answer(answer) {}
  bool Byte(char& c) {
    if (m_at >= m_answer.size()) return false;
    c = m_answer[m_at++];
    return true;
  }
  bool Text(std::optional<std::string>& text) {
    char present = 0;
    if (!Byte(present)) return false;
    text.reset();
    if (!present) return true;
    uint64_t n = 0;
    if (m_answer.size() - m_at < sizeof n) return false;
    std::memcpy(&n, m_answer.data() + m_at, sizeof n);
    m_at += sizeof n;
    if (m_answer.size() - m_at < n) return false;
    text = m_answer.substr(m_at, n);
    m_at += n;
    return true;
  }

private:
  const std::string& m_answer;
  size_t m_at = 0;
};

// The parse's watchdog: only a child stuck for good is waited for this long.
constexpr int kParseWatchdogMs = 120000;

// The scripts in document order; false when the page could not be parsed.
bool FindScripts(const std::string& html, const std::wstring& base, std::vector<PageScript>& scripts) {
  // Gumbo takes some tens of bytes for each byte of a page; far beyond that the page is refused.
  ParseArena arena((size_t{256} << 20) + std::min<size_t>(html.size(), size_t{1} << 28) * 128);
  int ends[2];
  if (!arena.Usable() || ::pipe2(ends, O_CLOEXEC) != 0) return false;
  int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);  // the parser's last words are not ours
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
    ParseChild(html, arena, ends[1]);
  }
  ::close(ends[1]);
  if (quiet >= 0) ::close(quiet);
  if (child < 0) {
    ::close(ends[0]);
    return false;
  }
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kParseWatchdogMs);
  bool stuck = false;
  for (char buffer[65536];;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{ends[0], POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      stuck = true;
      break;
    }
    ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(ends[0]);
  if (stuck) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (stuck) return false;

  AnswerReader reader(answer);
  std::vector<PageScript> found;
  for (;;) {
    char kind = 0;
    if (!reader.Byte(kind)) return false;
    if (kind == 'E') break;
    if (kind != 'S') return false;
    std::optional<std::string> type, language, src, text;
    if (!reader.Text(type) || !reader.Text(language) || !reader.Text(src) || !reader.Text(text)) return false;
    if (!IsScriptType(type ? &*type : nullptr, language ? &*language : nullptr)) continue;
    PageScript script;
    if (src) {
      script.external = true;
      script.src = ResolveUrl(base, FromUtf8(*src));
    } else {
      script.text = text.value_or(std::string());
    }
    found.push_back(std::move(script));
  }
  scripts = std::move(found);
  return true;
}

bool IsJavaScript(const std::wstring& language) {
  std::wstring l = lumetra::platform::AsciiLowered(language);
  return l.empty() || l == L"javascript" || l == L"jscript" || l == L"ecmascript";
}

}  // namespace

// ---- the budget ----------------------------------------------------------------------------------

class PageHost::Entry {
public:
  explicit Entry(PageHost& host) : m_host(host), m_refused(t_script.depth >= kMaxNestedEntries) {
    if (m_refused) return;
    if (t_script.depth++ == 0)
      t_script.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_budgetMs.load());
    ++m_host.m_depth;
  }
  ~Entry() {
    if (m_refused) return;
    --t_script.depth;
    --m_host.m_depth;
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  bool Refused() const { return m_refused; }

private:
  PageHost& m_host;
  const bool m_refused;
};

void PageHost::SetBudget(DWORD milliseconds) { g_budgetMs = milliseconds ? milliseconds : kDefaultBudgetMs; }

DWORD PageHost::Budget() { return g_budgetMs.load(); }

void PageHost::SetHeapLimit(size_t bytes) { g_heapLimit = bytes ? bytes : kDefaultHeapLimit; }

bool PageHost::TimedOut() { return t_script.depth == 0 || std::chrono::steady_clock::now() > t_script.deadline; }

// ---- the heap's allocator ------------------------------------------------------------------------

// A script out of time may be inside the engine's own work, where no instruction runs to check
// the time: its allocations check it (every few), and once it is out fail at once (no collection
// for each) while the executor is told to check before its next instruction.
bool PageHost::OutOfTime() {
  if (!m_outOfTime && (++m_allocations % 64 != 0 || !TimedOut())) return false;
  m_outOfTime = true;
  if (!m_collectionHeld) m_collectionHeld = lumetra_duk_hold_collection(m_ctx) != 0;
  lumetra_duk_interrupt_soon(m_ctx);
  return true;
}

void* PageHost::Allocate(size_t size) {
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  if (m_limited && OutOfTime()) return nullptr;
  if (m_limited && size > g_heapLimit.load() - std::min(m_heapBytes, g_heapLimit.load())) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  if (!block) return nullptr;
  std::memcpy(block, &size, sizeof size);
  m_heapBytes += size;
  return block + kBlockHeader;
}

void* PageHost::Reallocate(void* data, size_t size) {
  if (!data) return Allocate(size);
  if (size == 0) {
    Free(data);
    return nullptr;
  }
  if (size > SIZE_MAX - kBlockHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(data) - kBlockHeader;
  size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (m_limited && size > old && OutOfTime()) return nullptr;  // the engine keeps the old block
  if (m_limited && size > old && size - old > g_heapLimit.load() - std::min(m_heapBytes, g_heapLimit.load()))
    return nullptr;  // the engine keeps the old block
  auto* grown = static_cast<unsigned char*>(std::realloc(block, kBlockHeader + size));
  if (!grown) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  m_heapBytes = m_heapBytes - old + size;
  return grown + kBlockHeader;
}

void PageHost::Free(void* data) {
  if (!data) return;
  auto* block = static_cast<unsigned char*>(data) - kBlockHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  m_heapBytes -= size;
  std::free(block);
}

// ---- the host ------------------------------------------------------------------------------------

std::wstring ResolveUrl(const std::wstring& base, const std::wstring& reference) {
  if (SchemeEnd(reference) != std::wstring::npos) return reference;
  size_t scheme = SchemeEnd(base);
  if (scheme == std::wstring::npos) return reference;
  if (reference.rfind(L"//", 0) == 0) return base.substr(0, scheme + 1) + reference;
  size_t authorityEnd = base.find_first_of(L"/?#", scheme + 3);
  if (authorityEnd == std::wstring::npos) authorityEnd = base.size();
  std::wstring origin = base.substr(0, authorityEnd);
  if (reference.empty()) return base;
  if (reference[0] == L'/') return origin + reference;
  std::wstring path = base.substr(authorityEnd);
  size_t cut = path.find_first_of(L"?#");
  if (cut != std::wstring::npos) path.resize(cut);
  if (reference[0] == L'?' || reference[0] == L'#') return origin + path + reference;
  size_t slash = path.rfind(L'/');
  path = slash == std::wstring::npos ? L"/" : path.substr(0, slash + 1);
  return origin + path + reference;
}

PageHost::PageHost(std::wstring url, PageServices services) : m_url(std::move(url)), m_services(std::move(services)) {
  VariantInit(&m_pending);
  m_ctx = duk_create_heap(&EngineAlloc, &EngineRealloc, &EngineFree, this, &Fatal);
  if (m_ctx && !Bootstrap()) {
    duk_destroy_heap(m_ctx);
    m_ctx = nullptr;
  }
  if (!m_ctx) LogError(L"the script engine could not be started");
}

PageHost::~PageHost() {
  for (UINT_PTR id : m_timers)
    if (m_services.stopTimer) m_services.stopTimer(id);
  if (m_ctx) duk_destroy_heap(m_ctx);
  VariantClear(&m_pending);
}

bool PageHost::Bootstrap() {
  Entry entry(*this);
  if (entry.Refused() || duk_peval_string(m_ctx, kBootstrap) != 0) return false;
  duk_push_global_object(m_ctx);
  duk_push_global_stash(m_ctx);
  duk_push_c_function(m_ctx, &NativeExternal, 2);
  duk_push_c_function(m_ctx, &NativeSetTimer, 1);
  duk_push_c_function(m_ctx, &NativeClearTimer, 1);
  UrlParts parts = SplitUrl(m_url);
  duk_push_object(m_ctx);
  const std::pair<const char*, const std::wstring*> fields[] = {
      {"href", &m_url},      {"protocol", &parts.protocol}, {"host", &parts.host},     {"hostname", &parts.hostname},
      {"port", &parts.port}, {"pathname", &parts.pathname}, {"search", &parts.search}, {"hash", &parts.hash}};
  for (const auto& field : fields) {
    PushText(m_ctx, *field.second);
    duk_put_prop_string(m_ctx, -2, field.first);
  }
  bool ok = duk_pcall(m_ctx, 6) == 0;
  duk_pop(m_ctx);
  return ok;
}

bool PageHost::CallStashFunction(const char* name, int nargs) {
  // [args...] -> [stash.name args...]; the stash is ours alone, so reading it runs no script
  duk_push_global_stash(m_ctx);
  duk_get_prop_string(m_ctx, -1, name);
  duk_remove(m_ctx, -2);
  duk_insert(m_ctx, -nargs - 1);
  return ProtectedCall(nargs) == 0;
}

int PageHost::ProtectedCall(int nargs) {
  Entry entry(*this);
  if (entry.Refused()) {  // script reached the program, which reached script, too often
    duk_pop_n(m_ctx, nargs + 1);
    duk_push_error_object(m_ctx, DUK_ERR_RANGE_ERROR, "script calls nest too deep");
    return DUK_EXEC_ERROR;
  }
  bool limited = m_limited;
  m_limited = true;
  int status = duk_pcall(m_ctx, nargs);
  // however the engine ended a script out of time (an allocation that failed while an error was
  // being made shows as an error in the error's handling), the budget ended it
  m_stoppedByBudget = status != 0 && (m_outOfTime || TimedOut());
  m_limited = limited;
  if (m_collectionHeld) lumetra_duk_release_collection(m_ctx);
  m_collectionHeld = false;
  m_outOfTime = false;
  return status;
}

void PageHost::LogError(const std::wstring& where) {
  std::wstring line = L"page " + m_url + L": " + where;
  if (m_stoppedByBudget)
    line += L": it ran past its time budget";
  else if (m_ctx && duk_get_top(m_ctx) > 0)
    line += L": " + FromUtf8(duk_safe_to_string(m_ctx, -1));
  if (m_services.log) m_services.log(line);
}

void PageHost::SetReadyState(const wchar_t* state) {
  m_readyState = state;
  if (!m_ctx) return;
  PushText(m_ctx, state);
  CallStashFunction("state", 1);
  duk_pop(m_ctx);
}

void PageHost::Load(const std::string& html) {
  if (!m_ctx) return;
  std::vector<PageScript> scripts;
  if (NestingBound(html, kMaxNesting) > kMaxNesting) {
    if (m_services.log)
      m_services.log(L"page " + m_url + L": its elements nest too deep; it is shown without its scripts");
  } else if (!FindScripts(html, m_url, scripts) && m_services.log) {
    m_services.log(L"page " + m_url + L": its markup could not be parsed; it is shown without its scripts");
  }
  SetReadyState(L"loading");
  int number = 0;
  for (PageScript& script : scripts) {
    ++number;
    std::wstring name = script.external ? script.src : m_url + L" (script " + std::to_wstring(number) + L")";
    if (script.external && !(m_services.fetch && m_services.fetch(script.src, script.text))) {
      if (m_services.log) m_services.log(L"page " + m_url + L": the script " + script.src + L" could not be loaded");
      continue;
    }
    PushText(m_ctx, name);
    int status = duk_pcompile_lstring_filename(m_ctx, 0, script.text.data(), script.text.size());
    if (status == 0) status = ProtectedCall(0);
    if (status != 0) LogError(L"script error in " + name);
    duk_pop(m_ctx);
  }
  SetReadyState(L"complete");
}

HRESULT PageHost::ExecScript(const std::wstring& code, const std::wstring& language, VARIANT* result) {
  if (result) VariantInit(result);
  if (!IsJavaScript(language)) return E_INVALIDARG;
  if (!m_ctx) return E_FAIL;
  std::string text = ToUtf8(code);
  PushText(m_ctx, L"execScript");
  int status = duk_pcompile_lstring_filename(m_ctx, DUK_COMPILE_EVAL, text.data(), text.size());
  if (status == 0) status = ProtectedCall(0);
  if (status != 0) {
    LogError(L"script error in execScript");
    duk_pop(m_ctx);
    return SCRIPT_E_REPORTED;
  }
  if (result) ToVariant(m_ctx, -1, result);
  duk_pop(m_ctx);
  return S_OK;
}

HRESULT PageHost::FindFunction(const std::wstring& name, DISPID* id) {
  if (!m_ctx) return E_ACCESSDENIED;
  PushText(m_ctx, name);
  bool found = CallStashFunction("has", 1) && duk_get_type(m_ctx, -1) == DUK_TYPE_BOOLEAN && duk_get_boolean(m_ctx, -1);
  duk_pop(m_ctx);
  if (!found) return DISP_E_UNKNOWNNAME;
  for (size_t i = 0; i < m_names.size(); ++i)
    if (m_names[i] == name) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  m_names.push_back(name);
  *id = static_cast<DISPID>(m_names.size());
  return S_OK;
}

HRESULT PageHost::CallFunction(DISPID id, const DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) {
  if (result) VariantInit(result);
  if (!m_ctx) return E_ACCESSDENIED;
  if (id < 1 || static_cast<size_t>(id) > m_names.size()) return DISP_E_MEMBERNOTFOUND;
  PushText(m_ctx, m_names[id - 1]);
  duk_push_array(m_ctx);
  UINT count = params ? params->cArgs : 0;
  for (UINT i = 0; i < count; ++i) {  // the arguments come last first
    PushVariant(m_ctx, params->rgvarg[count - 1 - i]);
    duk_put_prop_index(m_ctx, -2, i);
  }
  if (!CallStashFunction("call", 2)) {
    std::wstring message = FromUtf8(duk_safe_to_string(m_ctx, -1));
    LogError(L"script error in " + m_names[id - 1] + L"()");
    duk_pop(m_ctx);
    if (info) {
      *info = EXCEPINFO{};
      info->scode = DISP_E_EXCEPTION;
      info->bstrDescription = SysAllocStringLen(message.data(), static_cast<UINT>(message.size()));
    }
    return DISP_E_EXCEPTION;
  }
  if (result) ToVariant(m_ctx, -1, result);
  duk_pop(m_ctx);
  return S_OK;
}

void PageHost::RunTimer(UINT_PTR id) {
  if (m_timers.erase(id) == 0 || !m_ctx) return;
  duk_push_number(m_ctx, static_cast<double>(id));
  if (!CallStashFunction("run", 1)) LogError(L"script error in a timer");
  duk_pop(m_ctx);
}

UINT_PTR PageHost::StartTimer(double ms) {
  UINT_PTR id = ++g_lastTimer;
  UINT delay = !(ms > 0) ? 0 : ms > 2147483647.0 ? 2147483647u : static_cast<UINT>(ms);
  m_timers.insert(id);
  if (m_services.startTimer) m_services.startTimer(id, delay);
  return id;
}

void PageHost::StopTimer(UINT_PTR id) {
  if (m_timers.erase(id) && m_services.stopTimer) m_services.stopTimer(id);
}

bool PageHost::CallExternal(duk_context* ctx) {
  VariantClear(&m_pending);
  std::wstring name = TextAt(ctx, 0);
  std::vector<VARIANT> args(duk_is_array(ctx, 1) ? duk_get_length(ctx, 1) : 0);
  for (size_t i = 0; i < args.size(); ++i) {  // plain data properties of a fresh array
    duk_get_prop_index(ctx, 1, static_cast<duk_uarridx_t>(i));
    ToVariant(ctx, -1, &args[args.size() - 1 - i]);
    duk_pop(ctx);
  }
  IDispatch* external = m_services.external ? m_services.external() : nullptr;
  HRESULT hr = E_NOINTERFACE;
  if (external) {
    LPOLESTR names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    hr = external->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id);
    if (SUCCEEDED(hr)) {
      DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
      try {
        hr = external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &m_pending, nullptr, nullptr);
      } catch (...) {
        hr = E_UNEXPECTED;  // an object's exception must not reach the engine
      }
    } else {
      hr = DISP_E_UNKNOWNNAME;
    }
    external->Release();
  }
  for (VARIANT& arg : args) VariantClear(&arg);
  if (SUCCEEDED(hr)) return true;
  VariantClear(&m_pending);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
  m_errorText = hr == DISP_E_UNKNOWNNAME || hr == E_NOINTERFACE
                    ? "Object doesn't support property or method '" + ToUtf8(name) + "'"
                    : "external." + ToUtf8(name) + " failed (" + code + ")";
  return false;
}

}  // namespace lumetra::browser

// ---- the engine's time check and test hooks -----------------------------------------------------

// Every page's heap has its host as udata.
extern "C" int lumetra_duk_exec_timeout_check(void* udata) {
  return udata && lumetra::browser::PageHost::TimedOut() ? 1 : 0;
}

void LumetraBrowserSetScriptBudget(DWORD milliseconds) { lumetra::browser::PageHost::SetBudget(milliseconds); }

void LumetraBrowserSetScriptHeapLimit(size_t bytes) { lumetra::browser::PageHost::SetHeapLimit(bytes); }
