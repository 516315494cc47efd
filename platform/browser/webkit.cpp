// The WebKitGTK back end of the web browser control: the page drawn by a WebKit web view in a GTK
// window whose X window is put inside the control's host window (reparented, at 0,0, the host's
// size, following it, drawn again where another window uncovers it), taking the pointer and the
// keyboard there. Navigation, the events, execScript and the page's functions behave as the page
// host's do; the page reaches the external object through an object of the same name that a script
// of ours puts into every top-level document before the page's own scripts run.
//
// GTK and WebKit are used by one thread of the process: WebKit takes the first thread that uses
// it for its main thread, for good. That is the command thread of the first browser whose
// control is made on the X11 display; its main context is run from that thread's message queue,
// which a watcher thread wakes when one of the context's descriptors is ready or its next
// time-out is due. Nothing of GTK is called from another thread: the controls of other threads
// are the page host's.
//
// Divisions:
//   the toolkits, opened at first use [FoundWebKit]
//   texts for script [JsString, JsValue, ToVariant]
//   addresses [OriginOf, IsProgramFile, MayNavigate]
//   GTK on one thread [Pump, TakeGtk, ReleaseGtk, RetirePump]
//   the web context and the bridge's script [ServeResource, Context, BridgeScript]
//   the page's objects [PageAccess, PageRef]
//   script evaluation [Evaluation]
//   the control [CWebKitBrowser: IWebBrowser2, IObjectWithSite, PageAccess], and its parts:
//     the view and its place [MakeView, DropView, PlaceIn, OnXEvent]
//     loading and the web process [Load, Restart, OnProcessEnded, OnLoadChanged, OnLoadFailed]
//     what the page asks of its window [OnCreate, OnPrint, OnFileChooser, OnScriptDialog]
//     calls between the page and the program [CallExternal, Invoke, Evaluate, NewDocument]
//     state
//   the COM object and its creation [CWebKitObject, CreateWebKitBrowser]
#include <win/atlcom.h>
#include <win/atlhost.h>
#include <win/exdisp.h>
#include <win/mshtml.h>
#include <win/window.h>

#include "platform/browser/control_shared.h"
#include "platform/browser/page_memory.h"
#include "platform/core/com_object.h"
#include "platform/core/connection_point.h"
#include "platform/core/late_library.h"
#include "platform/core/native_window_seam.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// WebKit's watch of the machine's memory wakes a thread of this process every one to five
// seconds for good. The page's process watches its own memory against the limits the context
// gives it (WebKitMemoryPressureSettings) and the page memory watch looks at it from outside,
// so that watch is switched off. Set while the library loads, before any thread runs, as the
// environment is not safe to change later; WebKit reads it when the first context is made.
[[maybe_unused]] const bool g_noMachineMemoryWatch = setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0) == 0;

using lumetra::browser::LogLine;
using lumetra::platform::FromUtf8;
using lumetra::platform::ToUtf8;

constexpr UINT kPumpMessage = WM_USER + 0x201;
constexpr UINT kRetireMessage = WM_USER + 0x205;  // the pump is left once it no longer runs
// Timers of the pump's window, for a message its thread's full queue did not take: a timer is
// no posted message, and comes once the queue has been served.
constexpr UINT_PTR kPumpTimer = 1;
constexpr UINT_PTR kRetireTimer = 2;
constexpr UINT kAgainMs = 10;
constexpr UINT kLoadMessage = WM_USER + 0x202;
constexpr UINT kSiteMessage = WM_USER + 0x203;     // SetSite, sent from another thread
constexpr UINT kReleaseMessage = WM_USER + 0x204;  // the last reference, handed over by another thread
const wchar_t kPumpClass[] = L"LumetraWebKitPump";
const wchar_t kControlClass[] = L"LumetraWebKitControl";

// ---- the toolkits, opened at first use -----------------------------------------------------------

// Every function of GLib, GTK, GDK, WebKit and JavaScriptCore this file calls: the libraries are
// opened when the first control is made on the X11 display, not linked (most processes of the
// layer never show a page).
#define LUMETRA_WEBKIT_FUNCTIONS(F)                                \
  F(g_cancellable_cancel)                                          \
  F(g_cancellable_new)                                             \
  F(g_error_free)                                                  \
  F(g_error_matches)                                               \
  F(g_error_new_literal)                                           \
  F(g_filename_from_uri)                                           \
  F(g_free)                                                        \
  F(g_io_error_quark)                                              \
  F(g_log_set_writer_func)                                         \
  F(g_main_context_acquire)                                        \
  F(g_main_context_check)                                          \
  F(g_main_context_default)                                        \
  F(g_main_context_dispatch)                                       \
  F(g_main_context_prepare)                                        \
  F(g_main_context_query)                                          \
  F(g_memdup2)                                                     \
  F(g_memory_input_stream_new_from_data)                           \
  F(g_object_new)                                                  \
  F(g_object_unref)                                                \
  F(g_signal_connect_data)                                         \
  F(g_signal_handlers_disconnect_matched)                          \
  F(g_type_check_instance_is_a)                                    \
  F(gdk_display_get_default)                                       \
  F(gdk_set_allowed_backends)                                      \
  F(gdk_window_add_filter)                                         \
  F(gdk_window_focus)                                              \
  F(gdk_window_remove_filter)                                      \
  F(gdk_x11_display_error_trap_pop_ignored)                        \
  F(gdk_x11_display_error_trap_push)                               \
  F(gdk_x11_display_get_type)                                      \
  F(gdk_x11_display_get_xdisplay)                                  \
  F(gdk_x11_window_get_xid)                                        \
  F(gtk_container_add)                                             \
  F(gtk_disable_setlocale)                                         \
  F(gtk_drag_dest_unset)                                           \
  F(gtk_init_check)                                                \
  F(gtk_widget_destroy)                                            \
  F(gtk_widget_get_display)                                        \
  F(gtk_widget_get_window)                                         \
  F(gtk_widget_hide)                                               \
  F(gtk_widget_queue_draw)                                         \
  F(gtk_widget_realize)                                            \
  F(gtk_widget_set_size_request)                                   \
  F(gtk_widget_show_all)                                           \
  F(gtk_window_move)                                               \
  F(gtk_window_new)                                                \
  F(gtk_window_resize)                                             \
  F(gtk_window_set_default_size)                                   \
  F(jsc_context_new)                                               \
  F(jsc_value_is_array)                                            \
  F(jsc_value_is_boolean)                                          \
  F(jsc_value_is_null)                                             \
  F(jsc_value_is_number)                                           \
  F(jsc_value_is_string)                                           \
  F(jsc_value_new_from_json)                                       \
  F(jsc_value_object_get_property)                                 \
  F(jsc_value_object_get_property_at_index)                        \
  F(jsc_value_to_boolean)                                          \
  F(jsc_value_to_double)                                           \
  F(jsc_value_to_int32)                                            \
  F(jsc_value_to_string)                                           \
  F(webkit_color_chooser_request_cancel)                           \
  F(webkit_download_cancel)                                        \
  F(webkit_file_chooser_request_cancel)                            \
  F(webkit_javascript_error_quark)                                 \
  F(webkit_memory_pressure_settings_free)                          \
  F(webkit_memory_pressure_settings_new)                           \
  F(webkit_memory_pressure_settings_set_kill_threshold)            \
  F(webkit_memory_pressure_settings_set_memory_limit)              \
  F(webkit_navigation_action_get_request)                          \
  F(webkit_navigation_policy_decision_get_navigation_action)       \
  F(webkit_network_error_quark)                                    \
  F(webkit_policy_decision_ignore)                                 \
  F(webkit_policy_error_quark)                                     \
  F(webkit_response_policy_decision_is_mime_type_supported)        \
  F(webkit_script_dialog_confirm_set_confirmed)                    \
  F(webkit_script_dialog_get_dialog_type)                          \
  F(webkit_script_dialog_get_message)                              \
  F(webkit_script_dialog_prompt_set_text)                          \
  F(webkit_security_manager_register_uri_scheme_as_local)          \
  F(webkit_settings_set_allow_file_access_from_file_urls)          \
  F(webkit_settings_set_allow_universal_access_from_file_urls)     \
  F(webkit_settings_set_enable_developer_extras)                   \
  F(webkit_settings_set_enable_fullscreen)                         \
  F(webkit_settings_set_enable_page_cache)                         \
  F(webkit_settings_set_hardware_acceleration_policy)              \
  F(webkit_settings_set_javascript_can_open_windows_automatically) \
  F(webkit_uri_request_get_uri)                                    \
  F(webkit_uri_scheme_request_finish)                              \
  F(webkit_uri_scheme_request_finish_error)                        \
  F(webkit_uri_scheme_request_get_uri)                             \
  F(webkit_user_content_manager_add_script)                        \
  F(webkit_user_content_manager_new)                               \
  F(webkit_user_script_new)                                        \
  F(webkit_user_script_unref)                                      \
  F(webkit_web_context_get_security_manager)                       \
  F(webkit_web_context_get_type)                                   \
  F(webkit_web_context_register_uri_scheme)                        \
  F(webkit_web_context_set_cache_model)                            \
  F(webkit_web_view_evaluate_javascript)                           \
  F(webkit_web_view_evaluate_javascript_finish)                    \
  F(webkit_web_view_get_is_web_process_responsive)                 \
  F(webkit_web_view_get_settings)                                  \
  F(webkit_web_view_get_type)                                      \
  F(webkit_web_view_get_uri)                                       \
  F(webkit_web_view_load_uri)                                      \
  F(webkit_web_view_stop_loading)                                  \
  F(webkit_web_view_terminate_web_process)                         \
  F(webkit_website_data_manager_get_type)

struct WebKitApi {
#define LUMETRA_WEBKIT_MEMBER(name) decltype(&::name) name = nullptr;
  LUMETRA_WEBKIT_FUNCTIONS(LUMETRA_WEBKIT_MEMBER)
#undef LUMETRA_WEBKIT_MEMBER
};
WebKitApi g_webKit;  // filled once, by the first FoundWebKit()
const WebKitApi* const wk = &g_webKit;

// True once the libraries and all of the functions are there (any thread; opened once); without
// them the controls are the page host's, as without a display.
bool FoundWebKit() {
  static const bool found = [] {
    // GTK loads modules of its own, made for a program that links it: its names are global.
    const char* const sonames[] = {
        "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libgtk-3.so.0",   "libgdk-3.so.0",
        "libgio-2.0.so.0",        "libgobject-2.0.so.0",           "libglib-2.0.so.0"};
#define LUMETRA_WEBKIT_NAME(name) #name,
    const char* const names[] = {LUMETRA_WEBKIT_FUNCTIONS(LUMETRA_WEBKIT_NAME)};
#undef LUMETRA_WEBKIT_NAME
    void* addresses[std::size(names)] = {};
    if (!lumetra::platform::OpenLateLibraries("WebKitGTK", sonames, names, addresses, true)) return false;
    size_t at = 0;
#define LUMETRA_WEBKIT_TAKE(name) g_webKit.name = reinterpret_cast<decltype(g_webKit.name)>(addresses[at++]);
    LUMETRA_WEBKIT_FUNCTIONS(LUMETRA_WEBKIT_TAKE)
#undef LUMETRA_WEBKIT_TAKE
    return true;
  }();
  return found;
}

// What the toolkits' macros (g_signal_connect, GDK_IS_X11_DISPLAY ...) would call, through the table.
gulong Connect(gpointer instance, const char* signal, GCallback handler, gpointer data) {
  return wk->g_signal_connect_data(instance, signal, handler, data, nullptr, static_cast<GConnectFlags>(0));
}
void Disconnect(gpointer instance, gpointer data) {
  wk->g_signal_handlers_disconnect_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
}
bool IsX11Display(GdkDisplay* display) {
  return display &&
         wk->g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(display), wk->gdk_x11_display_get_type());
}

// ---- texts for script ----------------------------------------------------------------------------

// A JavaScript string literal of the text (JSON's form, which script reads as the same string).
std::string JsString(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
std::string JsString(const std::wstring& text) { return JsString(ToUtf8(text)); }

// A VARIANT as a script value (the types the page host takes; anything else is undefined).
std::string JsValue(const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  char number[64];
  switch (v->vt) {
    case VT_BSTR:
      return JsString(v->bstrVal ? std::wstring(v->bstrVal, SysStringLen(v->bstrVal)) : std::wstring());
    case VT_BOOL:
      return v->boolVal != VARIANT_FALSE ? "true" : "false";
    case VT_I2:
      return std::to_string(v->iVal);
    case VT_I4:
    case VT_INT:
      return std::to_string(v->lVal);
    case VT_UI4:
    case VT_UINT:
      return std::to_string(v->ulVal);
    case VT_R4:
    case VT_R8:
      std::snprintf(number, sizeof number, "%.17g", v->vt == VT_R4 ? double(v->fltVal) : v->dblVal);
      return std::strchr(number, 'n') || std::strchr(number, 'i') ? "null" : number;  // nan, inf
    case VT_NULL:
      return "null";
    default:
      return "undefined";
  }
}

// A script value as a VARIANT, as the page host gives them: objects and functions are empty.
void ToVariant(JSCValue* value, VARIANT* out) {
  VariantInit(out);
  if (!value) return;
  if (wk->jsc_value_is_boolean(value)) {
    out->vt = VT_BOOL;
    out->boolVal = wk->jsc_value_to_boolean(value) ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (wk->jsc_value_is_number(value)) {
    double n = wk->jsc_value_to_double(value);
    if (n == static_cast<double>(static_cast<long long>(n)) && n >= -2147483648.0 && n <= 2147483647.0) {
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(n);
    } else {
      out->vt = VT_R8;
      out->dblVal = n;
    }
  } else if (wk->jsc_value_is_string(value)) {
    char* text = wk->jsc_value_to_string(value);
    std::wstring wide = FromUtf8(text ? text : "");
    wk->g_free(text);
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  } else if (wk->jsc_value_is_null(value)) {
    out->vt = VT_NULL;
  }
}

// ---- addresses ----------------------------------------------------------------------------------

std::string Lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string SchemeOf(const std::string& uri) {
  size_t colon = uri.find(':');
  return colon == std::string::npos ? std::string() : Lowered(uri.substr(0, colon));
}

// "scheme://host:port" of an address, lower case; empty without an authority.
std::string OriginOf(const std::string& uri) {
  size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return std::string();
  size_t end = uri.find_first_of("/?#", scheme + 3);
  return Lowered(uri.substr(0, end));
}

bool LoopbackOnly() {
  const char* v = std::getenv("LUMETRA_NET_LOOPBACK_ONLY");
  return v && std::strcmp(v, "1") == 0;
}

// The program's own pages: files in the program's folder or its data folder (or below them),
// as the file system resolves them, and the empty page of res://.
bool IsProgramFile(const std::string& uri) {
  gchar* name = wk->g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!name) return false;
  char file[PATH_MAX], folder[PATH_MAX];
  bool inside = false;
  if (realpath(name, file)) {
    for (const std::string& place : {lumetra::platform::ProgramFolder(), lumetra::platform::ProgramDataFolder()}) {
      if (place.empty() || !realpath(place.c_str(), folder)) continue;
      std::string base = std::string(folder) + "/";
      inside = inside || std::string(file).compare(0, base.size(), base) == 0;
    }
  }
  wk->g_free(name);
  return inside;
}

// Where a page may go: the web (only loopback while the program is held to it), the program's
// own pages, and the empty documents that load nothing.
bool MayNavigate(const std::string& uri) {
  std::string scheme = SchemeOf(uri);
  if (scheme == "http" || scheme == "https") return !LoopbackOnly() || lumetra::browser::IsLoopbackUrl(uri);
  if (scheme == "file") return IsProgramFile(uri);
  if (scheme == "res") return true;  // the scheme's handler serves only the empty page
  return uri == "about:blank" || uri == "about:srcdoc";
}

// ---- GTK on one thread ---------------------------------------------------------------------------

// The layer's X error handler stays for its own connection; GDK's takes GDK's.
XErrorHandler g_layerErrors = nullptr;
XErrorHandler g_gdkErrors = nullptr;
Display* g_gdkDisplay = nullptr;
int ChainErrors(Display* display, XErrorEvent* error) {
  if (display == g_gdkDisplay && g_gdkErrors) return g_gdkErrors(display, error);
  return g_layerErrors ? g_layerErrors(display, error) : 0;
}

class Pump;

// Which thread uses GTK (for the life of the process), and how many controls it has.
struct GtkOwner {
  std::mutex lock;
  DWORD thread = 0;  // guarded by lock; set once
  int controls = 0;  // of that thread; guarded by lock
  bool started = false;
  bool failed = false;
  Pump* pump = nullptr;  // the owner's; touched by the owner only
  // the look at the pages' memory, while the pump runs; guarded by lock
  std::unique_ptr<lumetra::browser::PageMemoryWatch> memory;
};
GtkOwner& Owner() {
  static GtkOwner* owner = new GtkOwner;  // lives as long as the process, as GTK does
  return *owner;
}

void RetirePump(Pump* pump);

// Runs the default main context from the owning thread's message queue: each turn does a whole
// iteration without waiting (prepare, query, a poll that does not block, check, dispatch) and
// hands what it polled and its time-out to the watcher, which waits on them and posts the
// turn's message when one is ready. The watcher only looks at the descriptors: it takes nothing
// from them, and GTK never runs on it.
class Pump {
public:
  Pump() {
    m_interrupt = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(nullptr, kPumpClass, &existing)) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &Pump::WindowProc;
      wc.lpszClassName = kPumpClass;
      RegisterClassW(&wc);
    }
    m_window = CreateWindowExW(0, kPumpClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_watcher = std::thread([this] { Watch(); });
    Kick();
  }
  ~Pump() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_stop = true;
    }
    Interrupt();
    m_changed.notify_all();
    m_watcher.join();
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
    if (m_interrupt >= 0) close(m_interrupt);
  }
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // A turn runs further up this thread's stack.
  bool Busy() const { return m_depth > 0; }
  void RetireLater() {
    if (!PostMessageW(m_window, kRetireMessage, 0, 0)) SetTimer(m_window, kRetireTimer, kAgainMs, nullptr);
  }

  // GTK was given work by this thread: the context is looked at again soon (any thread).
  void Kick() {
    if (m_kicked.exchange(true)) return;  // a turn is on its way
    // with the queue full the turn comes by the timer: a lost one would stop the page for good
    if (!PostMessageW(m_window, kPumpMessage, 0, 0)) SetTimer(m_window, kPumpTimer, kAgainMs, nullptr);
  }

  // Runs the context until done holds or the time is spent (the thread's queue waits meanwhile,
  // as it does while the page host runs script); true when done holds.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds budget) {
    auto end = std::chrono::steady_clock::now() + budget;
    ++m_depth;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      Turn(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
    --m_depth;
    Kick();
    return done();
  }

  // The last control went: WebKit finishes with its page (its process answers the close) while
  // the context runs a little longer, until it stays quiet or the bound passes.
  void Drain(std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    ++m_depth;
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < end;) quiet = Turn(50) ? 0 : quiet + 1;
    --m_depth;
  }

private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Pump*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_TIMER) KillTimer(window, wParam);
    if (self && (message == kPumpMessage || (message == WM_TIMER && wParam == kPumpTimer))) {
      self->m_kicked = false;
      self->Run();
      return 0;
    }
    if (self && (message == kRetireMessage || (message == WM_TIMER && wParam == kRetireTimer))) {
      RetirePump(self);  // may delete it
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Run() {
    if (m_depth > 0) return;  // a turn is running further up this thread's stack
    ++m_depth;
    bool busy = false;
    for (int i = 0; i < 64; ++i) {  // then the thread's queue gets its turn
      busy = Turn(0);
      if (!busy) break;
    }
    --m_depth;
    if (busy) {
      Kick();
      return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_watchFds = m_fds;
    m_watchTimeout = m_timeout;
    m_armed = true;
    m_generation++;
    Interrupt();
    m_changed.notify_all();
  }

  // One iteration of the context, its poll waiting at most wait ms; true when it dispatched.
  bool Turn(int wait) {
    GMainContext* context = wk->g_main_context_default();
    gint priority = 0;
    wk->g_main_context_prepare(context, &priority);
    gint timeout = 0;
    gint needed = static_cast<gint>(m_fds.size());
    for (;;) {
      gint count = wk->g_main_context_query(context, priority, &timeout, m_fds.data(), needed);
      if (count <= needed) {
        m_fds.resize(static_cast<size_t>(count));
        break;
      }
      needed = count;
      m_fds.resize(static_cast<size_t>(count));
    }
    int limit = timeout < 0 ? wait : std::min(timeout, wait);
    std::vector<pollfd> polled(m_fds.size());
    for (size_t i = 0; i < m_fds.size(); ++i) polled[i] = pollfd{m_fds[i].fd, static_cast<short>(m_fds[i].events), 0};
    if (!polled.empty() || limit > 0) poll(polled.data(), polled.size(), limit);
    for (size_t i = 0; i < m_fds.size(); ++i) m_fds[i].revents = static_cast<gushort>(polled[i].revents);
    m_timeout = timeout;
    bool ready = wk->g_main_context_check(context, priority, m_fds.data(), static_cast<gint>(m_fds.size()));
    if (ready) wk->g_main_context_dispatch(context);
    return ready;
  }

  void Interrupt() {
    uint64_t one = 1;
    if (m_interrupt >= 0 && write(m_interrupt, &one, sizeof one) < 0) {
      // full: the watcher has been told already
    }
  }

  void Watch() {
    for (;;) {
      std::vector<GPollFD> fds;
      int timeout = -1;
      unsigned generation = 0;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_stop || m_armed; });
        if (m_stop) return;
        fds = m_watchFds;
        timeout = m_watchTimeout;
        generation = m_generation;
      }
      std::vector<pollfd> polled;
      for (const GPollFD& fd : fds) polled.push_back(pollfd{fd.fd, static_cast<short>(fd.events), 0});
      polled.push_back(pollfd{m_interrupt, POLLIN, 0});
      int got = poll(polled.data(), polled.size(), timeout);
      if (polled.back().revents & POLLIN) {
        uint64_t count;
        if (read(m_interrupt, &count, sizeof count) < 0) {
          // drained already
        }
      }
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_stop) return;
      if (generation != m_generation) continue;  // the thread handed over a newer set
      bool ready = got == 0;                     // its time-out is due
      for (size_t i = 0; i + 1 < polled.size(); ++i) ready = ready || polled[i].revents != 0;
      if (!ready) continue;
      m_armed = false;
      Kick();
    }
  }

  HWND m_window = nullptr;
  int m_interrupt = -1;
  std::atomic<bool> m_kicked{false};
  int m_depth = 0;             // the owner's only
  std::vector<GPollFD> m_fds;  // the owner's only
  int m_timeout = -1;          // the owner's only
  std::thread m_watcher;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<GPollFD> m_watchFds;  // guarded by m_lock
  int m_watchTimeout = -1;          // guarded by m_lock
  bool m_armed = false;             // guarded by m_lock
  bool m_stop = false;              // guarded by m_lock
  unsigned m_generation = 0;        // guarded by m_lock
};

// What GLib, GTK and WebKit say in this process goes to the log, a line each, not to the
// terminal: GLib's writer, which its plain log reaches too; their debugging and information lines
// are dropped, as GLib drops them unless asked.
void LogGlibLine(const char* domain, GLogLevelFlags level, const char* message) {
  const char* kind = level & G_LOG_LEVEL_ERROR      ? "error"
                     : level & G_LOG_LEVEL_CRITICAL ? "critical"
                     : level & G_LOG_LEVEL_WARNING  ? "warning"
                     : level & G_LOG_LEVEL_MESSAGE  ? "message"
                                                    : nullptr;
  if (!kind) return;
  OutputDebugStringA(
      (std::string(domain ? domain : "GLib") + " " + kind + ": " + (message ? message : "") + "\n").c_str());
}

GLogWriterOutput WriteGlibFields(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const char *domain = nullptr, *message = nullptr;
  for (gsize i = 0; i < count; ++i) {
    if (fields[i].length >= 0) continue;  // a text ends with its null byte
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  LogGlibLine(domain, level, message);
  return G_LOG_WRITER_HANDLED;
}

// GTK for one more control of this thread; false when another thread has it or it cannot start
// (no X11 display for it).
bool TakeGtk() {
  GtkOwner& owner = Owner();
  DWORD me = GetCurrentThreadId();
  std::lock_guard<std::mutex> hold(owner.lock);
  if (owner.failed || (owner.thread && owner.thread != me)) return false;
  if (!owner.started) {
    owner.started = true;
    g_layerErrors = XSetErrorHandler(nullptr);
    XSetErrorHandler(g_layerErrors);
    wk->gdk_set_allowed_backends("x11");
    // The process stays in the "C" locale: its other threads write and read reals with a point.
    wk->gtk_disable_setlocale();
    wk->g_log_set_writer_func(&WriteGlibFields, nullptr, nullptr);
    if (!wk->gtk_init_check(nullptr, nullptr) || !IsX11Display(wk->gdk_display_get_default())) {
      owner.failed = true;
      XSetErrorHandler(g_layerErrors);
      return false;
    }
    g_gdkDisplay = wk->gdk_x11_display_get_xdisplay(wk->gdk_display_get_default());
    g_gdkErrors = XSetErrorHandler(&ChainErrors);
  }
  if (!owner.thread) {
    if (!wk->g_main_context_acquire(wk->g_main_context_default())) {
      owner.failed = true;
      return false;
    }
    owner.thread = me;
  }
  if (!owner.pump) owner.pump = new Pump;
  if (!owner.memory) owner.memory = std::make_unique<lumetra::browser::PageMemoryWatch>();
  ++owner.controls;
  return true;
}

// The control is gone: with the thread's last one its pump goes too, once it does not run (the
// last control may go in a handler of one of its turns). Off that thread (it has ended, and GTK
// with it) the pump stays: it is that thread's.
void ReleaseGtk() {
  GtkOwner& owner = Owner();
  Pump* pump = nullptr;
  {
    std::lock_guard<std::mutex> hold(owner.lock);
    if (--owner.controls > 0 || owner.thread != GetCurrentThreadId()) return;
    pump = owner.pump;
  }
  if (pump) RetirePump(pump);
}

// The pump of a thread whose controls are all gone: drained and deleted, unless it runs now (it
// is looked at again from the thread's queue) or a new control took it meanwhile.
void RetirePump(Pump* pump) {
  GtkOwner& owner = Owner();
  std::unique_ptr<lumetra::browser::PageMemoryWatch> memory;  // ends after the drain
  {
    std::lock_guard<std::mutex> hold(owner.lock);
    if (owner.controls > 0 || owner.pump != pump) return;
    if (pump->Busy()) {
      pump->RetireLater();
      return;
    }
    owner.pump = nullptr;
    memory = std::move(owner.memory);
  }
  pump->Drain(std::chrono::seconds(2));
  delete pump;
}

Pump& ThePump() { return *Owner().pump; }

// ---- the web context and the bridge's script ----------------------------------------------------

// res:// pages: the empty page only.
void ServeResource(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = wk->webkit_uri_scheme_request_get_uri(request);
  std::string body;
  if (!lumetra::browser::LoadResource(FromUtf8(uri.substr(std::min<size_t>(uri.size(), 6))), body)) {
    GError* error = wk->g_error_new_literal(wk->g_io_error_quark(), G_IO_ERROR_NOT_FOUND, "no such resource");
    wk->webkit_uri_scheme_request_finish_error(request, error);
    wk->g_error_free(error);
    return;
  }
  gsize size = body.size();
  GInputStream* stream =
      wk->g_memory_input_stream_new_from_data(wk->g_memdup2(body.data(), size), static_cast<gssize>(size), wk->g_free);
  wk->webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), "text/html");
  wk->g_object_unref(stream);
}

void DownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  LogLine(L"a download was refused");
  wk->webkit_download_cancel(download);
}

// The controls' own context, kept for the life of the process: WebKit's default one is let go
// at the process's exit, on a thread that is not WebKit's, which WebKit does not survive. What
// it keeps of the pages is in the program's places (under the sandbox's root when there is
// one): its cache with the web cache, the sites' storage with the per-user application data.
WebKitWebContext* Context() {
  static WebKitWebContext* context = nullptr;
  if (!context) {
    using lumetra::platform::UnderSysroot;
    std::string data = UnderSysroot(lumetra::platform::DataHome() + "/lumetra/webkit");
    std::string cache = UnderSysroot(lumetra::platform::CacheHome() + "/lumetra/webkit");
    gpointer manager = wk->g_object_new(wk->webkit_website_data_manager_get_type(), "base-data-directory", data.c_str(),
                                        "base-cache-directory", cache.c_str(), nullptr);
    // WebKit's own look at a page's memory, which lets go of what it can as the page nears the
    // limit and ends a page past it, where the page lets it look
    WebKitMemoryPressureSettings* memory = wk->webkit_memory_pressure_settings_new();
    wk->webkit_memory_pressure_settings_set_memory_limit(
        memory, static_cast<guint>(std::clamp<size_t>(lumetra::browser::PageProcessMemoryLimit() >> 20, 1, UINT_MAX)));
    wk->webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    context = static_cast<WebKitWebContext*>(wk->g_object_new(wk->webkit_web_context_get_type(), "website-data-manager",
                                                              manager, "memory-pressure-settings", memory, nullptr));
    wk->webkit_memory_pressure_settings_free(memory);
    wk->g_object_unref(manager);
    // the pages are the service's few small ones, shown one at a time: no caches sized for
    // browsing (pages kept for going back, a large memory cache)
    wk->webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    wk->webkit_web_context_register_uri_scheme(context, "res", &ServeResource, nullptr, nullptr);
    wk->webkit_security_manager_register_uri_scheme_as_local(wk->webkit_web_context_get_security_manager(context),
                                                             "res");
    Connect(context, "download-started", G_CALLBACK(&DownloadStarted), nullptr);
  }
  return context;
}

// A secret of the control's bridge: only a script that holds it speaks for the page.
std::string NewKey() {
  unsigned char bytes[16] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(bytes, &now, sizeof now);
  }
  std::string key;
  char hex[3];
  for (unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    key += hex;
  }
  return "lumetra-bridge-" + key;
}

// What every top-level document gets before its own scripts: "external", whose members call the
// program with their arguments and give back its answer or throw its error. The call is a prompt
// that the control answers itself (the page waits for it, as a call to the program waits):
// the engine's own prompt, taken before the page can replace it, with the key in front. The
// message is put together from texts of primitives only, with functions taken before the page
// runs: no toJSON, getter or replaced function of the page's takes part, so the document's
// address in it is the one it was loaded from.
std::string BridgeScript(const std::string& key) {
  return "(function () {\n"
         "  var key = " +
         JsString(key) +
         ";\n"
         "  var ask = window.prompt.bind(window), stringify = JSON.stringify, parse = JSON.parse;\n"
         "  var href = stringify(String(location.href)), Failure = TypeError;\n"
         "  var text = function (value) {\n"
         "    var type = typeof value;\n"
         "    if (type === 'string' || type === 'number' || type === 'boolean') return stringify(value);\n"
         "    return type === 'object' && value !== null ? '{}' : 'null';\n"
         "  };\n"
         "  var external = new Proxy({}, { get: function (target, name) {\n"
         "    if (typeof name !== 'string') return undefined;\n"
         "    var member = stringify(name);\n"
         "    return function () {\n"
         "      var list = '';\n"
         "      for (var i = 0; i < arguments.length; ++i) list += (i ? ',' : '') + text(arguments[i]);\n"
         "      var answer = ask(key + '\\n[' + href + ',' + member + ',[' + list + ']]');\n"
         "      var reply = parse(answer === null ? '{\"e\":\"the program did not answer\"}' : answer);\n"
         "      if (reply.e !== undefined) throw new Failure(reply.e);\n"
         "      return reply.v;\n"
         "    };\n"
         "  }});\n"
         "  Object.defineProperty(window, 'external', { value: external, writable: false, configurable: false });\n"
         "})();\n";
}

// ---- the page's objects ------------------------------------------------------------------------

class CWebKitBrowser;

// What the page's objects ask of the control (they hold it and the document they were made for).
struct PageAccess {
  virtual ~PageAccess() = default;
  virtual bool Shows(unsigned document) const = 0;
  virtual HRESULT ExecScript(const std::wstring& code, const std::wstring& language, VARIANT* result) = 0;
  virtual HRESULT FindFunction(const std::wstring& name, DISPID* id) = 0;
  virtual HRESULT CallFunction(DISPID id, const DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) = 0;
  virtual std::wstring ReadyState() const = 0;
  virtual std::wstring Url() const = 0;
  virtual void Hold() = 0;
  virtual void Let() = 0;
};

// A reference on the control for as long as a page object lives.
class PageRef {
public:
  PageRef(PageAccess* control, unsigned document) : m_control(control), m_document(document) { m_control->Hold(); }
  PageRef(const PageRef& other) : PageRef(other.m_control, other.m_document) {}
  PageRef& operator=(const PageRef&) = delete;
  ~PageRef() { m_control->Let(); }
  PageAccess* Get() const { return m_control->Shows(m_document) ? m_control : nullptr; }

private:
  PageAccess* m_control;
  unsigned m_document;
};

// ---- script evaluation ---------------------------------------------------------------------------

// One evaluation's outcome, shared with its callback (which may come after the control gave up
// waiting).
struct Evaluation {
  bool done = false;
  JSCValue* value = nullptr;
  GError* error = nullptr;
  ~Evaluation() {
    if (value) wk->g_object_unref(value);
    if (error) wk->g_error_free(error);
  }
};

void EvaluationDone(GObject* view, GAsyncResult* result, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<Evaluation>*>(data);
  (*holder)->value =
      wk->webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(view), result, &(*holder)->error);
  (*holder)->done = true;
  delete holder;
}

// ---- the control ---------------------------------------------------------------------------------

// Where the page's GTK window is: what the X event filter reads. It is the filter's own, gone
// with the filter on GTK's thread (or never, when that thread ended first), not the control's.
struct Placement {
  GtkWidget* window = nullptr;
  unsigned long parent = 0;  // the host's X window the page is in
};

class CWebKitBrowser : public lumetra::browser::CBrowserControlObject, public PageAccess {
public:
  HRESULT FinalConstruct() {
    if (!TakeGtk()) return CLASS_E_CLASSNOTAVAILABLE;
    m_owned = true;
    m_thread = GetCurrentThreadId();
    m_loader = MakeLoaderWindow(kControlClass, &CWebKitBrowser::WindowProc, this);
    if (!m_loader) return E_FAIL;
    m_key = NewKey();
    MakeView();
    return S_OK;
  }

  // On the control's thread, unless that thread has ended (see CWebKitObject).
  void FinalRelease() { TakeApart(); }

  // ---- IWebBrowser2
  HRESULT get_LocationURL(BSTR* url) override {
    return lumetra::com::ReturnBstr(m_hasDocument ? m_documentUrl : std::wstring(), url);
  }
  // ---- IObjectWithSite: the site's window is where the page shows
  HRESULT SetSite(IUnknown* site) override {
    if (OffThread()) {
      if (SendMessageW(m_loader, kSiteMessage, 0, reinterpret_cast<LPARAM>(site)) != 1)
        CBrowserControl::SetSite(site);  // the control's thread has ended, and GTK with it
      return S_OK;
    }
    CBrowserControl::SetSite(site);
    HWND host = nullptr;
    ATL::CComQIPtr<IOleWindow> window(m_site);
    if (!window || FAILED(window->GetWindow(&host))) host = nullptr;
    PlaceIn(host);
    return S_OK;
  }
  // ---- PageAccess
  bool Shows(unsigned document) const override { return m_hasDocument && document == m_document && m_view; }
  void Hold() override { AddRef(); }
  void Let() override { Release(); }
  std::wstring ReadyState() const override { return m_readyState; }
  std::wstring Url() const override { return m_documentUrl; }

  HRESULT ExecScript(const std::wstring& code, const std::wstring& language, VARIANT* result) override {
    if (result) VariantInit(result);
    std::string l = Lowered(ToUtf8(language));
    if (!(l.empty() || l == "javascript" || l == "jscript" || l == "ecmascript")) return E_INVALIDARG;
    std::shared_ptr<Evaluation> outcome = Evaluate(ToUtf8(code));
    if (!outcome) return SCRIPT_E_REPORTED;
    if (outcome->error) {
      if (wk->g_error_matches(outcome->error, wk->webkit_javascript_error_quark(),
                              WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
        return S_OK;  // it ran; its value is nothing a host can take
      LogLine(L"page " + m_documentUrl + L": script error in execScript: " + FromUtf8(outcome->error->message));
      return SCRIPT_E_REPORTED;
    }
    if (result) ToVariant(outcome->value, result);
    return S_OK;
  }

  HRESULT FindFunction(const std::wstring& name, DISPID* id) override {
    std::shared_ptr<Evaluation> outcome = Evaluate("typeof window[" + JsString(name) + "] === 'function'");
    if (!outcome || outcome->error || !outcome->value || !wk->jsc_value_to_boolean(outcome->value))
      return DISP_E_UNKNOWNNAME;
    for (size_t i = 0; i < m_names.size(); ++i)
      if (m_names[i] == name) {
        *id = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    m_names.push_back(name);
    *id = static_cast<DISPID>(m_names.size());
    return S_OK;
  }

  HRESULT CallFunction(DISPID id, const DISPPARAMS* params, VARIANT* result, EXCEPINFO* info) override {
    if (result) VariantInit(result);
    if (id < 1 || static_cast<size_t>(id) > m_names.size()) return DISP_E_MEMBERNOTFOUND;
    std::string call = "window[" + JsString(m_names[id - 1]) + "](";
    UINT count = params ? params->cArgs : 0;
    for (UINT i = 0; i < count; ++i) {  // the arguments come last first
      if (i) call += ", ";
      call += JsValue(params->rgvarg[count - 1 - i]);
    }
    call += ")";
    std::shared_ptr<Evaluation> outcome = Evaluate(call);
    if (!outcome || (outcome->error && !wk->g_error_matches(outcome->error, wk->webkit_javascript_error_quark(),
                                                            WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))) {
      std::wstring message = outcome && outcome->error ? FromUtf8(outcome->error->message) : L"the script ran too long";
      LogLine(L"page " + m_documentUrl + L": script error in " + m_names[id - 1] + L"(): " + message);
      if (info) {
        *info = EXCEPINFO{};
        info->scode = DISP_E_EXCEPTION;
        info->bstrDescription = SysAllocStringLen(message.data(), static_cast<UINT>(message.size()));
      }
      return DISP_E_EXCEPTION;
    }
    if (result && !outcome->error) ToVariant(outcome->value, result);
    return S_OK;
  }

private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWebKitBrowser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == kSiteMessage) {
      self->SetSite(reinterpret_cast<IUnknown*>(lParam));
      return 1;
    }
    if (self && message == kReleaseMessage) {
      self->Release();
      return 0;
    }
    if (self && message == kLoadMessage) {
      self->LoadIfNewest(wParam);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

protected:
  // GTK is another thread's. That thread runs while the loader window is there: its windows go
  // when it ends, and a message sent to one then is not answered.
  bool OffThread() const { return m_owned && GetCurrentThreadId() != m_thread; }
  // The reference of another thread, handed to the control's own thread to let go of there;
  // false when that thread has ended.
  bool HandOver() { return m_loader && PostMessageW(m_loader, kReleaseMessage, 0, 0); }

  // ---- the view and its place -------------------------------------------------------------------

private:
  // On the control's thread; or after it ended, when nothing of GTK runs any more and the
  // widgets and the X event filter's data are left as they are.
  void TakeApart() {
    if (m_loader) {
      SetWindowLongPtrW(m_loader, GWLP_USERDATA, 0);
      DestroyWindow(m_loader);
      m_loader = nullptr;
    }
    DisconnectAll();
    if (!m_owned) return;
    if (GetCurrentThreadId() == m_thread) {
      DropView();
    } else if (m_view) {
      LogLine(L"a control was released after its thread ended: its page is left behind");
      m_view = nullptr;
      m_window = nullptr;
    }
    ReleaseGtk();
  }

  void MakeView() {
    WebKitWebContext* context = Context();
    m_content = wk->webkit_user_content_manager_new();
    std::string bridge = BridgeScript(m_key);
    WebKitUserScript* script =
        wk->webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    wk->webkit_user_content_manager_add_script(m_content, script);
    wk->webkit_user_script_unref(script);
    m_view = static_cast<WebKitWebView*>(wk->g_object_new(wk->webkit_web_view_get_type(), "web-context", context,
                                                          "user-content-manager", m_content, nullptr));
    WebKitSettings* settings = wk->webkit_web_view_get_settings(m_view);
    wk->webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    wk->webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    wk->webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    wk->webkit_settings_set_enable_developer_extras(settings, FALSE);
    wk->webkit_settings_set_enable_fullscreen(settings, FALSE);  // the page stays inside its window
    // a small page draws in software as fast: no GL compositing in this process or the page's
    // (without a GPU that is a software GL's threads and buffers in both, tens of MB)
    wk->webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    wk->webkit_settings_set_enable_page_cache(settings, FALSE);
    // nothing dropped on the page is opened: it takes no drops at all, as the page host
    wk->gtk_drag_dest_unset(reinterpret_cast<GtkWidget*>(m_view));
    Connect(m_view, "load-changed", G_CALLBACK(&CWebKitBrowser::OnLoadChanged), this);
    Connect(m_view, "load-failed", G_CALLBACK(&CWebKitBrowser::OnLoadFailed), this);
    Connect(m_view, "decide-policy", G_CALLBACK(&CWebKitBrowser::OnDecidePolicy), this);
    Connect(m_view, "create", G_CALLBACK(&CWebKitBrowser::OnCreate), this);
    Connect(m_view, "script-dialog", G_CALLBACK(&CWebKitBrowser::OnScriptDialog), this);
    Connect(m_view, "print", G_CALLBACK(&CWebKitBrowser::OnPrint), this);
    Connect(m_view, "context-menu", G_CALLBACK(&CWebKitBrowser::OnContextMenu), this);
    Connect(m_view, "run-file-chooser", G_CALLBACK(&CWebKitBrowser::OnFileChooser), this);
    Connect(m_view, "run-color-chooser", G_CALLBACK(&CWebKitBrowser::OnColorChooser), this);
    Connect(m_view, "enter-fullscreen", G_CALLBACK(&CWebKitBrowser::OnFullscreen), this);
    Connect(m_view, "notify::is-web-process-responsive", G_CALLBACK(&CWebKitBrowser::OnResponsive), this);
    Connect(m_view, "web-process-terminated", G_CALLBACK(&CWebKitBrowser::OnProcessEnded), this);
    m_window = wk->gtk_window_new(GTK_WINDOW_POPUP);
    wk->gtk_window_set_default_size(reinterpret_cast<GtkWindow*>(m_window), 1, 1);
    wk->gtk_container_add(reinterpret_cast<GtkContainer*>(m_window), reinterpret_cast<GtkWidget*>(m_view));
    // on the view, before its own handler, which takes the press for good
    Connect(m_view, "button-press-event", G_CALLBACK(&CWebKitBrowser::OnButtonPress), this);
    wk->gtk_widget_realize(m_window);
    m_placement = new Placement{m_window, 0};
    wk->gdk_window_add_filter(nullptr, &CWebKitBrowser::OnXEvent, m_placement);
    ThePump().Kick();
  }

  void DropView() {
    if (!m_window) return;
    wk->gdk_window_remove_filter(nullptr, &CWebKitBrowser::OnXEvent, m_placement);
    Disconnect(m_view, this);
    Disconnect(m_window, this);
    wk->webkit_web_view_stop_loading(m_view);
    PlaceIn(nullptr);
    wk->gtk_widget_destroy(m_window);  // the view goes with it
    delete m_placement;
    m_placement = nullptr;
    wk->g_object_unref(m_content);
    if (m_json) wk->g_object_unref(m_json);
    m_json = nullptr;
    m_window = nullptr;
    m_view = nullptr;
    m_content = nullptr;
    ThePump().Kick();
  }

  // Puts the GTK window inside the host's X window (null: takes it out, before the host goes).
  void PlaceIn(HWND host) {
    if (!m_window) return;
    unsigned long parent = host ? lumetra::platform::NativeWindowOf(host) : 0;
    if (parent == m_placement->parent) return;
    GdkWindow* gdkWindow = wk->gtk_widget_get_window(m_window);
    Display* display = wk->gdk_x11_display_get_xdisplay(wk->gtk_widget_get_display(m_window));
    Window own = wk->gdk_x11_window_get_xid(gdkWindow);
    wk->gdk_x11_display_error_trap_push(wk->gtk_widget_get_display(m_window));
    if (m_placement->parent) XSelectInput(display, m_placement->parent, NoEventMask);
    if (!parent) {
      wk->gtk_widget_hide(m_window);
      XReparentWindow(display, own, DefaultRootWindow(display), 0, 0);
    } else {
      XWindowAttributes facts{};
      XSelectInput(display, parent, StructureNotifyMask);
      int width = 1, height = 1;
      if (XGetWindowAttributes(display, parent, &facts)) {
        width = std::max(1, facts.width);
        height = std::max(1, facts.height);
      }
      wk->gtk_window_resize(reinterpret_cast<GtkWindow*>(m_window), width, height);
      wk->gtk_widget_set_size_request(reinterpret_cast<GtkWidget*>(m_view), -1, -1);
      XReparentWindow(display, own, parent, 0, 0);
      wk->gtk_widget_show_all(m_window);
      wk->gtk_window_move(reinterpret_cast<GtkWindow*>(m_window), 0, 0);
    }
    XSync(display, False);  // done before the layer, on its own connection, changes the host
    wk->gdk_x11_display_error_trap_pop_ignored(wk->gtk_widget_get_display(m_window));
    m_placement->parent = parent;
    ThePump().Kick();
  }

  // The host's X window changed size: the page follows it. A part of the page's window another
  // window uncovered is drawn again at once: GDK leaves the exposed part of a toplevel put inside
  // another client's window blank until the page next draws, and a redraw of that part alone does
  // not reach it: the whole window is drawn again.
  static GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* place = static_cast<Placement*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type == ConfigureNotify && place->parent && event->xconfigure.window == place->parent) {
      wk->gtk_window_resize(reinterpret_cast<GtkWindow*>(place->window), std::max(1, event->xconfigure.width),
                            std::max(1, event->xconfigure.height));
    } else if (event->type == Expose && place->parent &&
               event->xexpose.window == wk->gdk_x11_window_get_xid(wk->gtk_widget_get_window(place->window))) {
      wk->gtk_widget_queue_draw(place->window);
    } else if (event->type == DestroyNotify && place->parent && event->xdestroywindow.window == place->parent) {
      place->parent = 0;  // the host went first: so did the page's window inside it
    }
    return GDK_FILTER_CONTINUE;
  }

  // No window manager gives the keyboard to a window here: a press in the page does. The
  // wheel's buttons only scroll it.
  static gboolean OnButtonPress(GtkWidget*, GdkEvent* event, gpointer data) {
    if (event && event->button.button >= 4 && event->button.button <= 7) return FALSE;
    auto* self = static_cast<CWebKitBrowser*>(data);
    wk->gdk_window_focus(wk->gtk_widget_get_window(self->m_window), GDK_CURRENT_TIME);
    return FALSE;
  }

  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page's own menu items (open in a new window, save, inspect) are not offered
  }

  // ---- loading and the web process --------------------------------------------------------------

  void Load() override {
    std::string asked = ToUtf8(m_pendingUrl);
    if (!m_view) return;
    if (!MayNavigate(asked)) {
      // the page shown stays; a load asked for before this one is dropped, as the newest wins
      LogLine(L"the page " + m_pendingUrl + L" may not be shown");
      if (m_loading) wk->webkit_web_view_stop_loading(m_view);
      m_loading = false;
      return;
    }
    // A page whose script never returns holds its process: a new page starts another.
    // Only a process that has shown a page can be held by its script: a new one that is slow
    // to answer, on a loaded machine, is waited for.
    if (m_hung || (m_processShown && !wk->webkit_web_view_get_is_web_process_responsive(m_view))) Restart();
    m_loading = true;
    m_committed = false;
    m_arrivalAwaited = false;
    m_loadingUrl = asked;
    wk->webkit_web_view_load_uri(m_view, asked.c_str());
    ThePump().Kick();
  }

  void Restart() {
    const char* shown = wk->webkit_web_view_get_uri(m_view);
    LogLine(L"page " + FromUtf8(shown ? shown : "") + L": its script does not return; its process is ended");
    m_hung = false;
    m_processShown = false;
    wk->webkit_web_view_terminate_web_process(m_view);
  }

  // The page's process stopped answering while a new page waits for it: it is ended and the
  // new page loads in another.
  static void OnResponsive(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<CWebKitBrowser*>(data);
    if (wk->webkit_web_view_get_is_web_process_responsive(self->m_view) || !self->m_loading || self->m_committed ||
        !self->m_processShown)
      return;
    self->Restart();
    wk->webkit_web_view_load_uri(self->m_view, self->m_loadingUrl.c_str());
  }

  // A process ended by the control itself is followed by the load that ended it; one that
  // crashed, went past its memory limit or was ended from outside takes the page with it: it
  // is said in the log and the page is loaded again in a new process, a few times a minute at
  // most, so a page that always ends its process does not start processes without end. Past
  // that the program's own page, which says the radio is not reachable, is shown instead; the
  // next page the program asks for loads as ever.
  static void OnProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<CWebKitBrowser*>(data);
    self->m_processShown = false;
    self->Retire();  // nothing of the page is left
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const std::string page = self->m_loading ? self->m_loadingUrl : ToUtf8(self->m_documentUrl);
    const bool overMemory =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT || lumetra::browser::EndedForMemoryLately();
    LogLine(L"page " + FromUtf8(page) + L": its process ended (" +
            (overMemory ? L"it went past its memory limit" : L"it crashed") + L")");
    const auto now = std::chrono::steady_clock::now();
    while (!self->m_processEnds.empty() && now - self->m_processEnds.front() > std::chrono::minutes(1))
      self->m_processEnds.pop_front();
    if (page.empty()) return;
    if (self->m_processEnds.size() >= kReloadsPerMinute) {
      LogLine(L"page " + FromUtf8(page) + L": not loaded again, its process ended " +
              std::to_wstring(self->m_processEnds.size() + 1) + L" times within a minute");
      self->m_loading = false;
      // the program's own page, unless it is the one that ended
      const std::string own =
          ToUtf8(lumetra::browser::AsProgramPage(FromUtf8(lumetra::platform::ProgramFolder() + "/blank.html")));
      if (own.rfind("file://", 0) == 0 && own != page) self->LoadAgain(own);
      return;
    }
    self->m_processEnds.push_back(now);
    self->LoadAgain(page);
  }

  void LoadAgain(const std::string& page) {
    m_loading = true;
    m_committed = false;
    m_loadingUrl = page;
    wk->webkit_web_view_load_uri(m_view, page.c_str());
    ThePump().Kick();
  }

  // The shown document goes; nothing is shown until the next one arrives.
  void Retire() {
    m_hasDocument = false;
    ++m_document;
    m_names.clear();
    m_stuck.reset();
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<CWebKitBrowser*>(data);
    const char* uri = wk->webkit_web_view_get_uri(view);
    std::wstring url = FromUtf8(uri ? uri : "");
    if (event == WEBKIT_LOAD_STARTED) {
      self->m_committed = false;
      self->m_started = true;
      self->m_arrivalAwaited = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      self->m_committed = true;
      self->m_started = false;
      self->m_processShown = true;
      self->Retire();
      self->m_hasDocument = true;
      self->m_documentUrl = url;
      self->m_readyState = L"loading";
      self->AddRef();
      self->Fire(DISPID_NAVIGATECOMPLETE2, url);
      self->Release();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->m_started = false;
      if (!self->m_hasDocument || !self->m_loading) return;
      self->m_loading = false;
      self->m_readyState = L"complete";
      self->AddRef();
      self->Fire(DISPID_DOCUMENTCOMPLETE, url);
      self->Release();
    }
  }

  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<CWebKitBrowser*>(data);
    // a navigation this control refused, or one a newer one replaced, says so too
    if (wk->g_error_matches(error, wk->webkit_network_error_quark(), WEBKIT_NETWORK_ERROR_CANCELLED) ||
        wk->g_error_matches(error, wk->webkit_policy_error_quark(),
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return TRUE;
    LogLine(L"the page " + FromUtf8(uri ? uri : "") + L" could not be loaded: " + FromUtf8(error->message));
    // no error page: the page shown before stays, and so does its document, as with the page host
    self->m_loading = false;
    self->m_started = false;
    return TRUE;
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      LogLine(L"a page's new window was refused");
      wk->webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = wk->webkit_navigation_policy_decision_get_navigation_action(
          reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
      const char* uri = wk->webkit_uri_request_get_uri(wk->webkit_navigation_action_get_request(action));
      if (!uri || !MayNavigate(uri)) {
        LogLine(L"the page " + FromUtf8(uri ? uri : "") + L" may not be shown");
        wk->webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
      if (!wk->webkit_response_policy_decision_is_mime_type_supported(response)) {
        LogLine(L"a download was refused");
        wk->webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // ---- what the page asks of its window ---------------------------------------------------------

  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    LogLine(L"a page's new window was refused");
    return nullptr;
  }

  // WebKit's own answer would be a print dialog of its own window, run to its end on this
  // thread while the page waits: the browser's commands and its end would wait for a person.
  static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    LogLine(L"a page's print dialog was refused");
    return TRUE;
  }

  // WebKit's own answers would be windows of their own on this thread (a file chooser that
  // hands the page a local file, a colour chooser) or the page over the whole screen.
  static gboolean OnFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    LogLine(L"a page's file chooser was refused");
    wk->webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  static gboolean OnColorChooser(WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
    LogLine(L"a page's colour chooser was refused");
    wk->webkit_color_chooser_request_cancel(request);
    return TRUE;
  }
  static gboolean OnFullscreen(WebKitWebView*, gpointer) {
    LogLine(L"a page's full screen was refused");
    return TRUE;  // the window is left as it is
  }

  // Dialogs are never shown; a prompt with the bridge's key is a call to the program. A page
  // that asks to be stayed on is left all the same: unanswered, the ask would keep it for good.
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<CWebKitBrowser*>(data);
    WebKitScriptDialogType type = wk->webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      wk->webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    if (type != WEBKIT_SCRIPT_DIALOG_PROMPT) return TRUE;
    const char* message = wk->webkit_script_dialog_get_message(dialog);
    std::string text = message ? message : "";
    std::string prefix = self->m_key + "\n";
    if (text.compare(0, prefix.size(), prefix) != 0) return TRUE;
    self->AddRef();
    std::string answer = self->CallExternal(text.substr(prefix.size()));
    self->Release();
    wk->webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
    return TRUE;
  }

  // ---- calls between the page and the program ---------------------------------------------------

  // [document address, member name, [arguments]] -> {"v": answer} or {"e": error text}
  std::string CallExternal(const std::string& json) {
    if (!m_json) m_json = wk->jsc_context_new();  // made once: a context is a whole engine to set up
    JSCValue* call = wk->jsc_value_new_from_json(m_json, json.c_str());
    std::string answer;
    if (!call || !wk->jsc_value_is_array(call)) {
      answer = "{\"e\":" + JsString(std::string("a malformed call")) + "}";
    } else {
      JSCValue* href = wk->jsc_value_object_get_property_at_index(call, 0);
      JSCValue* name = wk->jsc_value_object_get_property_at_index(call, 1);
      JSCValue* list = wk->jsc_value_object_get_property_at_index(call, 2);
      char* hrefText = wk->jsc_value_to_string(href);
      char* nameText = wk->jsc_value_to_string(name);
      std::vector<VARIANT> args;
      if (wk->jsc_value_is_array(list)) {
        JSCValue* length = wk->jsc_value_object_get_property(list, "length");
        int count = std::max(0, wk->jsc_value_to_int32(length));
        wk->g_object_unref(length);
        args.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {  // last first
          JSCValue* arg = wk->jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
          ToVariant(arg, &args[args.size() - 1 - static_cast<size_t>(i)]);
          wk->g_object_unref(arg);
        }
      }
      // The caller must be the document shown. A new document may call before its arrival
      // has been told here (the engine hands the call over first): while a page is on its way
      // its arrival is awaited, once a load; otherwise the answer is given at once.
      std::string caller = OriginOf(hrefText ? hrefText : "");
      auto shown = [&] { return m_hasDocument && caller == OriginOf(ToUtf8(m_documentUrl)); };
      auto arriving = [&] { return (m_loading || m_started) && !m_committed; };
      if (!shown() && arriving() && !m_arrivalAwaited) {
        m_arrivalAwaited = true;
        ThePump().RunUntil([&] { return shown() || !arriving(); }, std::chrono::seconds(2));
      }
      if (!shown())
        answer = "{\"e\":" + JsString(std::string("the page is no longer shown")) + "}";
      else
        answer = Invoke(FromUtf8(nameText ? nameText : ""), args);
      for (VARIANT& arg : args) VariantClear(&arg);
      wk->g_free(hrefText);
      wk->g_free(nameText);
      wk->g_object_unref(href);
      wk->g_object_unref(name);
      wk->g_object_unref(list);
    }
    if (call) wk->g_object_unref(call);
    return answer;
  }

  std::string Invoke(const std::wstring& name, std::vector<VARIANT>& args) {
    IDispatch* external = External();
    HRESULT hr = E_NOINTERFACE;
    VARIANT result;
    VariantInit(&result);
    if (external) {
      std::wstring member = name;
      LPOLESTR names[] = {member.data()};
      DISPID id = DISPID_UNKNOWN;
      hr = external->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id);
      if (SUCCEEDED(hr)) {
        DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        try {
          hr = external->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        } catch (...) {
          hr = E_UNEXPECTED;  // an object's exception must not reach the engine
        }
      } else {
        hr = DISP_E_UNKNOWNNAME;
      }
      external->Release();
    }
    std::string answer;
    if (SUCCEEDED(hr)) {
      std::string value = JsValue(result);
      answer = "{\"v\":" + (value == "undefined" ? std::string("null") : value) + "}";
    } else {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
      std::string error = hr == DISP_E_UNKNOWNNAME || hr == E_NOINTERFACE
                              ? "Object doesn't support property or method '" + ToUtf8(name) + "'"
                              : "external." + ToUtf8(name) + " failed (" + code + ")";
      answer = "{\"e\":" + JsString(error) + "}";
    }
    VariantClear(&result);
    return answer;
  }

  // Runs script in the shown page and waits for its value, within the script budget; null when
  // the page did not answer in time. While an earlier call that ran out of time has not come
  // back, the page's script still runs: a new call could only wait behind it, and is not made.
  std::shared_ptr<Evaluation> Evaluate(const std::string& code) {
    if (!m_view || !m_hasDocument) return nullptr;
    if (m_stuck && !m_stuck->done) {
      LogLine(L"page " + m_documentUrl + L": its script still runs: the call was not made");
      return nullptr;
    }
    m_stuck.reset();
    auto outcome = std::make_shared<Evaluation>();
    GCancellable* cancel = wk->g_cancellable_new();
    wk->webkit_web_view_evaluate_javascript(m_view, code.data(), static_cast<gssize>(code.size()), nullptr, nullptr,
                                            cancel, &EvaluationDone, new std::shared_ptr<Evaluation>(outcome));
    AddRef();  // the page's calls to the program meanwhile may let go of the control
    bool done = ThePump().RunUntil([&] { return outcome->done; },
                                   std::chrono::milliseconds(lumetra::browser::ScriptBudgetMs()));
    if (!done) {
      m_hung = true;
      m_stuck = outcome;
      wk->g_cancellable_cancel(cancel);
      LogLine(L"page " + m_documentUrl + L": a script ran too long and was left");
    }
    wk->g_object_unref(cancel);
    Release();
    return done ? outcome : nullptr;
  }

  HWND LoaderWindow() const override { return m_loader; }
  UINT LoadMessage() const override { return kLoadMessage; }
  IDispatch* NewDocument() override {
    return m_hasDocument ? new lumetra::browser::CHtmlDocument<PageRef>(PageRef(this, m_document)) : nullptr;
  }

  // ---- state ------------------------------------------------------------------------------------

  bool m_owned = false;     // GTK was taken for this control
  DWORD m_thread = 0;       // GTK's, which made the control
  HWND m_loader = nullptr;  // message-only, on the control's thread
  GtkWidget* m_window = nullptr;
  Placement* m_placement = nullptr;  // the X event filter's
  WebKitWebView* m_view = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  JSCContext* m_json = nullptr;  // reads the page's calls
  std::string m_key;
  bool m_loading = false;               // a page was asked for and has not finished
  bool m_committed = false;             // the page asked for has arrived
  bool m_started = false;               // WebKit loads a page that has not arrived yet
  bool m_arrivalAwaited = false;        // a call of the page on its way waited for it
  bool m_hung = false;                  // the page's script did not return within the budget
  std::shared_ptr<Evaluation> m_stuck;  // the call that ran out of time, until it comes back
  bool m_processShown = false;          // the page's process has shown a page since it started
  std::string m_loadingUrl;
  static constexpr size_t kReloadsPerMinute = 3;
  std::deque<std::chrono::steady_clock::time_point> m_processEnds;  // the reloads of the last minute
  bool m_hasDocument = false;
  unsigned m_document = 0;  // the shown document's number: page objects of an older one fail
  std::wstring m_documentUrl;
  std::wstring m_readyState = L"uninitialized";
  std::vector<std::wstring> m_names;  // DISPID - 1 -> page function name
};

// ---- the COM object and its creation ------------------------------------------------------------

// The control as COM holds it, as CComObject does, but for the last reference let go of on
// another thread than the control's (its host's window destroyed there): that one is handed to
// the control's thread, whose handlers may still hold and let go of the control meanwhile.
class CWebKitObject final : public CWebKitBrowser {
public:
  CWebKitObject() { ATL::_pAtlModule->Lock(); }
  ~CWebKitObject() override {
    FinalRelease();
    ATL::_pAtlModule->Unlock();
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return _InternalQueryInterface(iid, out); }
  ULONG AddRef() override { return InternalAddRef(); }
  ULONG Release() override {
    if (OffThread()) {
      ULONG count = m_dwRef.load();
      while (count > 1 && !m_dwRef.compare_exchange_weak(count, count - 1)) {}
      if (count > 1) return count - 1;
      if (HandOver()) return 0;
    }
    ULONG count = InternalRelease();
    if (count == 0) delete this;
    return count;
  }
};

}  // namespace

namespace lumetra::browser {

HRESULT CreateWebKitBrowser(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (std::strcmp(lumetra::platform::DisplayBackendName(), "xlib") != 0) return CLASS_E_CLASSNOTAVAILABLE;
  if (!FoundWebKit()) return CLASS_E_CLASSNOTAVAILABLE;
  auto* browser = new CWebKitObject;
  HRESULT hr = browser->FinalConstruct();
  browser->AddRef();
  if (FAILED(hr)) {
    browser->Release();
    return hr;
  }
  hr = browser->QueryInterface(riid, object);
  browser->Release();
  return hr;
}

}  // namespace lumetra::browser
