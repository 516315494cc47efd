// Inside the browser facility: the page host under the web browser control. One host is one
// document: its HTML parsed by Gumbo, its scripts (inline and src, in document order) run in a
// Duktape heap of its own on the control's thread, with the page's globals (window, external,
// document, location, setTimeout, clearTimeout). Whatever the page holds, the host only calls
// out through the services it was given.
#pragma once

#include <win/oleauto.h>
#include <win/unknwn.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct duk_hthread;

namespace lumetra::browser {

struct PageServices {
  // The text at a script's address (resolved against the page's); false when it cannot be had.
  std::function<bool(const std::wstring& url, std::string& body)> fetch;
  // The external object with a reference added, or null.
  std::function<IDispatch*()> external;
  // A one-shot timer of that id on the page's thread, and its end.
  std::function<void(UINT_PTR id, UINT ms)> startTimer;
  std::function<void(UINT_PTR id)> stopTimer;
  // A line about the page (a script error, a script that could not be loaded).
  std::function<void(const std::wstring& line)> log;
};

// An address resolved against the page's: absolute ones as they are, "//host/..." with the
// page's scheme, "/path" on the page's host, anything else beside the page's path.
std::wstring ResolveUrl(const std::wstring& base, const std::wstring& reference);

class PageHost : public std::enable_shared_from_this<PageHost> {
public:
  PageHost(std::wstring url, PageServices services);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Parses the page and runs its scripts; readyState is "loading" meanwhile, "complete" after.
  void Load(const std::string& html);
  // Evaluates code in the page; SCRIPT_E_REPORTED when it throws (or runs out of time).
  HRESULT ExecScript(const std::wstring& code, const std::wstring& language, VARIANT* result);
  // The page's functions by name (see IHTMLDocument2::get_Script).
  HRESULT FindFunction(const std::wstring& name, DISPID* id);
  HRESULT CallFunction(DISPID id, const DISPPARAMS* params, VARIANT* result, EXCEPINFO* info);
  // The timer of that id is due: runs its callback once.
  void RunTimer(UINT_PTR id);

  const std::wstring& Url() const { return m_url; }
  const std::wstring& ReadyState() const { return m_readyState; }
  // True while script of this page runs (the host must not go away then).
  bool Busy() const { return m_depth > 0; }

  // How long one entry into script may run (0: the default, 10 seconds). The budget is the
  // thread's: script entered from inside other script, of this page or another, runs within
  // the outermost entry's budget, and only so many entries may nest.
  static void SetBudget(DWORD milliseconds);
  static DWORD Budget();
  // How much a page's heap may hold while its script runs (0: the default, 128 MiB); beyond it
  // an allocation fails and so does the script.
  static void SetHeapLimit(size_t bytes);
  // Entries into script one thread may nest, whichever pages they are of.
  static constexpr int kMaxNestedEntries = 32;

  // ---- for the engine's native functions (C linkage, no C++ frames to unwind) ----
  // True outside every entry too: script the engine would run then (a finalizer while the
  // heap goes, a thrown object's toString while an error is logged) is stopped at once.
  static bool TimedOut();
  void* Allocate(size_t size);
  void* Reallocate(void* block, size_t size);
  void Free(void* block);
  // The host's own work inside a native function is not held to the heap's limit: it must
  // not fail where no error can be raised.
  bool LiftLimit() {
    bool was = m_limited;
    m_limited = false;
    return was;
  }
  void RestoreLimit(bool was) { m_limited = was; }
  // external(name, args): calls the external object; false with ErrorText() on failure, else
  // the answer is in PendingResult().
  bool CallExternal(duk_hthread* ctx);
  const char* ErrorText() const { return m_errorText.c_str(); }
  VARIANT& PendingResult() { return m_pending; }
  UINT_PTR StartTimer(double ms);
  void StopTimer(UINT_PTR id);

private:
  class Entry;  // one entry into script: the budget starts at the outermost

  void SetReadyState(const wchar_t* state);
  // Runs the function on the stack top below its nargs arguments under the budget; leaves the
  // result (or the error) in its place and returns the pcall status.
  int ProtectedCall(int nargs);
  void LogError(const std::wstring& where);
  bool Bootstrap();
  bool CallStashFunction(const char* name, int nargs);
  // Whether the script running is out of its budget (asked by the allocator).
  bool OutOfTime();

  std::wstring m_url;
  PageServices m_services;
  duk_hthread* m_ctx = nullptr;  // the document's heap; null when it could not be made
  std::wstring m_readyState = L"uninitialized";
  std::vector<std::wstring> m_names;  // DISPID - 1 -> function name
  std::set<UINT_PTR> m_timers;        // started and not yet run or stopped
  int m_depth = 0;                    // entries into this page's script now running
  size_t m_heapBytes = 0;             // what the engine holds of the heap's allocator
  bool m_limited = false;             // the heap limit applies (script runs)
  size_t m_allocations = 0;           // while script runs: the allocator looks at the clock every few
  bool m_outOfTime = false;           // the running script's budget is spent: allocations fail
  bool m_collectionHeld = false;      // the engine's collections are held off until the call returns
  bool m_stoppedByBudget = false;     // the last call into script ran out of its time
  std::string m_errorText;
  VARIANT m_pending;
};

}  // namespace lumetra::browser
