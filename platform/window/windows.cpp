// Window classes and windows: registration, creation and destruction with their messages,
// the default window procedure, window longs and texts, and the display back-end seam.
#include "platform/core/text.h"
#include "platform/window/window_core.h"

#include <win/display.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace lumetra::platform {

namespace {

// Keeps the process's window classes and windows in shared tables and drives each window's life
// through messages to its procedure. Creation copies the class's procedure into a window record,
// enters it in the table, tells the display back end, then sends WM_NCCREATE and WM_CREATE;
// destruction sends its messages first and removes the record last. Lookups and changes to the
// tables happen under KernelLock, a mutex that its holder cannot take again. It is therefore
// released before a window procedure or the back end is called, since both may come back into
// these functions.
struct ClassTable {
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Counts up with each registration and is not turned back when a class is unregistered, so an
  // old atom does not come to mean a new class.
  ATOM nextAtom = 0xC000;
};

// The caller must hold KernelLock for as long as it uses the reference.
ClassTable& Classes() {
  static Immortal<ClassTable> table;
  return table.Get();
}

// Atomic because it is read without KernelLock. It may be null, so each caller loads it once into
// a local and tests that copy.
std::atomic<IWindowBackend*> gBackend{nullptr};
uintptr_t gNextWindow = 0x10010;  // guarded by KernelLock

// A class name argument may carry a small number instead of a pointer. Null counts as an atom too,
// so callers that treat null differently test for it first.
bool IsAtom(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

bool SameName(const std::wstring& a, const wchar_t* b) { return AsciiEqualNoCase(a, b); }

// Matches by number for an atom and by text otherwise. The atom test has to come first, because an
// atom must not be read as a string.
bool Names(const WindowClass& windowClass, LPCWSTR name) {
  if (!name) return false;
  if (IsAtom(name)) return windowClass.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  return SameName(windowClass.name, name);
}

// Classes are looked up by name and instance first; any class of the name serves otherwise,
// since one process here has no separate module instances to keep apart.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name, HINSTANCE instance, bool exact) {
  auto& classes = Classes().classes;
  for (auto& windowClass : classes)
    if (Names(*windowClass, name) && windowClass->instance == instance) return windowClass;
  // Registering and unregistering ask for an exact match, so the same name under two instances
  // makes two classes. Creating a window and reading class information accept the looser second
  // pass.
  if (exact) return nullptr;
  for (auto& windowClass : classes)
    if (Names(*windowClass, name)) return windowClass;
  return nullptr;
}

// For callers that already hold KernelLock; FindWindowRecord is the variant that takes it. The
// shared pointer keeps the record alive even if the window leaves the table meanwhile.
std::shared_ptr<Window> Record(HWND hwnd) {
  auto& table = WindowTable();
  auto it = table.find(hwnd);
  return it == table.end() ? nullptr : it->second;
}

// Copies the procedure under the lock and calls it after the lock is released, since the procedure
// may well call functions that take it. Reading it afresh for each message lets a change through
// GWLP_WNDPROC take effect at the next one. A window that is gone gives 0.
LRESULT CallOwnProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    if (auto record = Record(hwnd)) procedure = record->procedure;
  }
  return procedure ? CallWindowProcW(procedure, hwnd, message, wParam, lParam) : 0;
}

// Takes the window out of every table; its timers and posted messages go with it.
void RemoveWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    // This reference keeps the record, and through it the queue, valid after the erase below.
    auto record = Record(hwnd);
    if (!record) return;
    WindowTable().erase(hwnd);
    // Lets UnregisterClassW succeed once the last window of the class is gone.
    record->windowClass->windows--;
    auto& queue = *record->queue;
    std::erase_if(queue.timers, [&](const WindowTimer& timer) { return timer.hwnd == hwnd; });
    // Only messages addressed to this window go; those posted to the thread or to its other
    // windows keep their order.
    std::erase_if(queue.posted, [&](const MSG& msg) { return msg.hwnd == hwnd; });
    if (queue.active == hwnd) queue.active = nullptr;
  }
  // Told after the lock is released and the record is gone, so QueryWindowFacts already returns
  // false for this handle.
  if (auto* backend = gBackend.load()) backend->WindowDestroyed(hwnd);
}

// Returns a copy of the matching handles instead of working on the table directly, because
// destroying a window changes the table and runs procedures that may change it further. The handle
// is passed on to the test, which as a plain function pointer cannot capture it.
std::vector<HWND> WindowsWhere(bool (*test)(const Window&, HWND), HWND hwnd) {
  std::vector<HWND> found;
  std::lock_guard<std::mutex> guard(KernelLock());
  for (auto& [handle, record] : WindowTable())
    if (test(*record, hwnd)) found.push_back(handle);
  return found;
}

void DestroyChildren(HWND hwnd);

void DestroyChild(HWND child) {
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto record = Record(child);
    if (!record || record->destroying) return;
    // Set under the lock, so a second attempt, for instance from the child's own WM_DESTROY, finds
    // it and returns without sending the messages twice.
    record->destroying = true;
  }
  struct Remover {
    // Runs when the function is left, even by an exception from a procedure. Until then the child
    // stays in the table, which CallOwnProcedure needs to find it.
    ~Remover() { RemoveWindow(hwnd); }
    HWND hwnd;
  } remover{child};
  CallOwnProcedure(child, WM_DESTROY, 0, 0);
  // Grandchildren go between the two messages, so they are gone by the time the child gets
  // WM_NCDESTROY.
  DestroyChildren(child);
  CallOwnProcedure(child, WM_NCDESTROY, 0, 0);
}

void DestroyChildren(HWND hwnd) {
  auto children = WindowsWhere([](const Window& w, HWND parent) { return w.parent == parent; }, hwnd);
  // A handle in this list may be destroyed by an earlier one's procedure; DestroyChild finds no
  // record for it and returns.
  for (HWND child : children) DestroyChild(child);
}

}  // namespace

// Callers must hold KernelLock while they use the table or an iterator into it.
std::map<HWND, std::shared_ptr<Window>>& WindowTable() {
  static Immortal<std::map<HWND, std::shared_ptr<Window>>> table;
  return table.Get();
}

// Takes KernelLock itself, so it must not be called with the lock held; use Record there.
std::shared_ptr<Window> FindWindowRecord(HWND hwnd) {
  std::lock_guard<std::mutex> guard(KernelLock());
  return Record(hwnd);
}

// Erases the records without sending any message. The class counts still have to drop, or
// UnregisterClassW would refuse those classes for good.
void ForgetWindowsOfThread(DWORD threadId) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto& table = WindowTable();
  for (auto it = table.begin(); it != table.end();) {
    if (it->second->threadId == threadId) {
      it->second->windowClass->windows--;
      it = table.erase(it);
    } else {
      ++it;
    }
  }
}

// An owned window counts as top-level as well; only message-only windows and children are
// excluded.
static bool IsTopLevel(const Window& window) { return !window.messageOnly && !(window.style & WS_CHILD); }

// A null name matches anything, so two nulls return the first top-level window in handle order.
// Windows already being destroyed are passed over.
HWND FindTopLevelWindow(LPCWSTR className, LPCWSTR windowName) {
  std::lock_guard<std::mutex> guard(KernelLock());
  for (auto& [hwnd, record] : WindowTable()) {
    if (!IsTopLevel(*record) || record->destroying) continue;
    if (className && !Names(*record->windowClass, className)) continue;
    if (windowName && !SameName(record->text, windowName)) continue;
    return hwnd;
  }
  return nullptr;
}

// Writes the thread only on success, and only if the caller asked for it.
bool IsTopLevelWindow(HWND hwnd, DWORD* threadId) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto record = Record(hwnd);
  if (!record || !IsTopLevel(*record)) return false;
  if (threadId) *threadId = record->threadId;
  return true;
}

void SetWindowBackend(IWindowBackend* backend) { gBackend.store(backend); }

namespace {
std::atomic<int64_t> gMessagePoint{0};
}

void SetMessagePoint(POINT point) {
  // Both coordinates go into one atomic value, so a reader cannot see the x of one point with the
  // y of another. The cast to uint32_t keeps the sign of a negative y out of the upper half: (3,
  // -1) is stored as 0x3FFFFFFFF.
  gMessagePoint.store((static_cast<int64_t>(point.x) << 32) | static_cast<uint32_t>(point.y));
}

POINT MessagePoint() {
  int64_t packed = gMessagePoint.load();
  // The lower half passes through int32_t to get its sign back: 0xFFFFFFFF becomes -1 again, and
  // the shift yields x.
  return POINT{static_cast<LONG>(packed >> 32), static_cast<LONG>(static_cast<int32_t>(packed & 0xFFFFFFFF))};
}
IWindowBackend* WindowBackend() { return gBackend.load(); }

// Copies all facts under one hold of the lock, so they belong to the same moment. For an unknown
// window the caller's structure is left untouched.
bool QueryWindowFacts(HWND hwnd, WindowFacts& facts) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto record = Record(hwnd);
  if (!record) return false;
  facts.hwnd = hwnd;
  facts.threadId = record->threadId;
  facts.owner = record->owner;
  facts.parent = record->parent;
  facts.style = record->style;
  facts.exStyle = record->exStyle;
  facts.classStyle = record->windowClass->info.style;
  facts.messageOnly = record->messageOnly;
  facts.rect = record->rect;
  return true;
}

}  // namespace lumetra::platform

using namespace lumetra::platform;

ATOM RegisterClassExW(const WNDCLASSEXW* info) {
  // The atom test also stops small numbers from being read as text by the check for an empty name.
  // Negative extra sizes are refused because CreateWindowExW turns cbWndExtra into an unsigned
  // size.
  if (!info || info->cbSize != sizeof(WNDCLASSEXW) || !info->lpszClassName || IsAtom(info->lpszClassName) ||
      !*info->lpszClassName || info->cbWndExtra < 0 || info->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Held from the duplicate check to the insertion, so two threads cannot both register the same
  // class.
  std::lock_guard<std::mutex> guard(KernelLock());
  auto& table = Classes();
  if (FindClass(info->lpszClassName, info->hInstance, true)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The last atom handed out is 0xFFFE; stopping here keeps the 16-bit counter from wrapping round
  // to 0, which means failure to callers.
  if (table.nextAtom == 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto windowClass = std::make_shared<WindowClass>();
  windowClass->name = info->lpszClassName;
  windowClass->instance = info->hInstance;
  windowClass->info = *info;
  // The caller's string may not outlive the call, so the stored structure points at the record's
  // own copy of the name.
  windowClass->info.lpszClassName = windowClass->name.c_str();
  windowClass->info.lpszMenuName = nullptr;  // no menus here
  windowClass->atom = table.nextAtom++;
  table.classes.push_back(windowClass);
  return windowClass->atom;
}

// Copies the fields into the larger structure and leaves all checks to RegisterClassExW. The small
// icon, which the shorter structure lacks, stays null.
ATOM RegisterClassW(const WNDCLASSW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof(ex);
  ex.style = info->style;
  ex.lpfnWndProc = info->lpfnWndProc;
  ex.cbClsExtra = info->cbClsExtra;
  ex.cbWndExtra = info->cbWndExtra;
  ex.hInstance = info->hInstance;
  ex.hIcon = info->hIcon;
  ex.hCursor = info->hCursor;
  ex.hbrBackground = info->hbrBackground;
  ex.lpszMenuName = info->lpszMenuName;
  ex.lpszClassName = info->lpszClassName;
  return RegisterClassExW(&ex);
}

// The class must match in name and instance and have no windows left. The check and the removal
// share one hold of the lock, so no window can be created from the class in between.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto windowClass = FindClass(className, instance, true);
  if (!windowClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (windowClass->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::erase(Classes().classes, windowClass);
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSEXW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  auto windowClass = FindClass(className, instance, false);
  if (!windowClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *info = windowClass->info;
  // The atom serves as the true result; it starts at 0xC000 and so is never 0.
  return windowClass->atom;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  // The creating thread's queue decides who owns the window: its thread identifier goes into the
  // record, and DestroyWindow accepts only that thread.
  auto queue = CurrentQueue();
  auto record = std::make_shared<Window>();
  if (className && !IsAtom(className))
    if (auto* backend = WindowBackend()) backend->EnsureSystemClass(className);
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto windowClass = FindClass(className, instance, false);
    if (!windowClass) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    record->messageOnly = parent == HWND_MESSAGE;
    // HWND_MESSAGE is a marker and not a window, so it is not looked up; another parent must be in
    // this process's table.
    if (parent && !record->messageOnly && !Record(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // The same argument becomes the parent of a child window but the owner of a top-level one. A
    // message-only window gets neither link, so GetParent returns null for it.
    if (!record->messageOnly) {
      if (style & WS_CHILD)
        record->parent = parent;
      else
        record->owner = parent;
    }
    record->hwnd = reinterpret_cast<HWND>(gNextWindow);
    // Handles run 0x10010, 0x10012 and so on, above kDesktopWindow at 0x10002, and are not given
    // out again after a window is destroyed.
    gNextWindow += 2;
    record->threadId = queue->threadId;
    record->windowClass = windowClass;
    record->queue = queue;
    record->procedure = windowClass->info.lpfnWndProc;
    record->style = style;
    record->exStyle = exStyle;
    record->instance = instance;
    record->menu = menu;
    if (windowName && !IsAtom(windowName)) record->text = windowName;
    // CW_USEDEFAULT is replaced by 0, since no default placement is worked out here: a default x
    // with a width of 300 gives left 0 and right 300.
    auto coordinate = [](int value) { return value == CW_USEDEFAULT ? 0 : value; };
    record->rect =
        RECT{coordinate(x), coordinate(y), coordinate(x) + coordinate(width), coordinate(y) + coordinate(height)};
    record->extra.assign(static_cast<size_t>(windowClass->info.cbWndExtra), 0);
    windowClass->windows++;
    // Entered before the first message, so the procedure can already use the handle in
    // WM_NCCREATE, for example to store its user data.
    WindowTable()[record->hwnd] = record;
  }
  HWND hwnd = record->hwnd;
  if (auto* backend = WindowBackend()) backend->WindowCreated(hwnd);
  // other processes find top-level windows (FindWindow) and post to them
  if (!record->messageOnly && !(style & WS_CHILD)) EnsureWindowServer();

  // Carries the arguments as the caller gave them, CW_USEDEFAULT included. It lives on this stack
  // frame, so a procedure must not keep the pointer beyond the two creation messages.
  CREATESTRUCTW create{};
  create.lpCreateParams = parameter;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.cy = height;
  create.cx = width;
  create.y = y;
  create.x = x;
  create.style = static_cast<LONG>(style);
  create.lpszName = windowName;
  create.lpszClass = className;
  create.dwExStyle = exStyle;
  auto lParam = reinterpret_cast<LPARAM>(&create);
  // A zero answer refuses the window. It then gets WM_NCDESTROY without WM_DESTROY, as WM_CREATE
  // was never sent, and is removed when the block is left.
  if (!CallOwnProcedure(hwnd, WM_NCCREATE, 0, lParam)) {
    struct Remover {
      ~Remover() { RemoveWindow(hwnd); }
      HWND hwnd;
    } remover{hwnd};
    CallOwnProcedure(hwnd, WM_NCDESTROY, 0, 0);
    return nullptr;
  }
  // By now the window counts as created, so a refusal with -1 goes through the full DestroyWindow
  // sequence.
  if (CallOwnProcedure(hwnd, WM_CREATE, 0, lParam) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

// Works from the outside in: owned windows first, then WM_DESTROY to the window, its children,
// WM_NCDESTROY, and the removal at the end.
BOOL DestroyWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    auto record = Record(hwnd);
    if (!record) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (record->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A call from inside the window's own destruction messages ends here and reports success,
    // because the outer call finishes the work.
    if (record->destroying) return TRUE;
    record->destroying = true;
  }
  struct Remover {
    // Removal waits until the function is left, after WM_NCDESTROY, so both messages still find
    // the window's procedure.
    ~Remover() { RemoveWindow(hwnd); }
    HWND hwnd;
  } remover{hwnd};
  auto owned = WindowsWhere([](const Window& w, HWND owner) { return w.owner == owner; }, hwnd);
  for (HWND window : owned) DestroyWindow(window);
  CallOwnProcedure(hwnd, WM_DESTROY, 0, 0);
  DestroyChildren(hwnd);
  CallOwnProcedure(hwnd, WM_NCDESTROY, 0, 0);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  // The desktop window is not in the table and needs its own comparison. Only a handle unknown
  // here leads to a request to another process.
  if (hwnd == kDesktopWindow || FindWindowRecord(hwnd)) return TRUE;
  return IsProxyWindow(hwnd) && QueryRemoteWindow(hwnd, nullptr, nullptr) ? TRUE : FALSE;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  // This process's windows take precedence; others are searched only when none matches.
  if (HWND hwnd = FindTopLevelWindow(className, windowName)) return hwnd;
  return FindRemoteWindow(className, windowName);
}

HWND GetDesktopWindow() { return kDesktopWindow; }

// A window in the table belongs to this process by definition. For a proxy both identifiers come
// from the query, and for an unknown handle processId is not written by the code here.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto record = FindWindowRecord(hwnd);
  if (!record) {
    DWORD threadId = 0;
    if (IsProxyWindow(hwnd) && QueryRemoteWindow(hwnd, &threadId, processId)) return threadId;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = GetCurrentProcessId();
  return record->threadId;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto record = Record(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Null without an error code means that the window has neither parent nor owner.
  return record->parent ? record->parent : record->owner;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!procedure) return 0;
  return procedure(hwnd, message, wParam, lParam);
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      // Zero would make CreateWindowExW give up, so a procedure that passes this message on gets
      // its window.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT:
      // A window that draws nothing itself is validated, or its paint message would come back
      // for ever and hold back every other window of its thread.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_SETTEXT: {
      {
        std::lock_guard<std::mutex> guard(KernelLock());
        auto record = Record(hwnd);
        if (!record) return FALSE;
        auto text = reinterpret_cast<LPCWSTR>(lParam);
        record->text = text ? text : L"";
      }
      // Called after the inner block has released the lock, so the back end may ask for the
      // window's facts.
      if (auto* backend = WindowBackend()) backend->WindowTextChanged(hwnd);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> guard(KernelLock());
      auto record = Record(hwnd);
      auto buffer = reinterpret_cast<LPWSTR>(lParam);
      if (!record || !buffer || wParam == 0) return 0;
      // wParam counts the terminator: with room for 4, "title" is cut to "tit" and 3 is returned.
      size_t n = std::min(record->text.size(), static_cast<size_t>(wParam) - 1);
      std::copy_n(record->text.data(), n, buffer);
      buffer[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_SYSCOMMAND:
      // A move with the pointer goes to the window manager where one takes it: the window hears
      // WM_ENTERSIZEMOVE now, its new places as WM_MOVE, and WM_EXITSIZEMOVE once the window
      // manager lets go of the pointer. Where none takes it nothing moves: the layer has no move
      // loop of its own, the window moves itself.
      if ((wParam & 0xFFF0) == SC_MOVE) {
        // The pointer's position comes as two signed 16-bit halves. The casts keep negative
        // coordinates, so 0xFFF6 becomes -10 and not 65526.
        POINT at{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
        auto* backend = WindowBackend();
        if (backend && backend->MoveWithPointer(hwnd, at)) SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
      }
      return 0;
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> guard(KernelLock());
      auto record = Record(hwnd);
      return record ? static_cast<LRESULT>(record->text.size()) : 0;
    }
    default:
      return 0;
  }
}

// Goes through WM_SETTEXT so that the window's procedure can see or change the text; the record
// changes only when the message reaches DefWindowProcW.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

// Read from the window's record, as Windows does for windows of other threads.
int GetWindowTextW(HWND hwnd, LPWSTR text, int size) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto record = Record(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // An unknown window leaves an empty string, so a caller that ignores the result does not read
    // an old buffer.
    if (text && size > 0) text[0] = L'\0';
    return 0;
  }
  if (!text || size <= 0) return 0;
  size_t n = std::min(record->text.size(), static_cast<size_t>(size) - 1);
  std::copy_n(record->text.data(), n, text);
  text[n] = L'\0';
  return static_cast<int>(n);
}

int GetWindowTextLengthW(HWND hwnd) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto record = Record(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(record->text.size());
}

// Serves both reading and writing. The old value is fetched and the new one stored under one hold
// of the lock, so no other change can slip in between.
static bool WindowLong(HWND hwnd, int index, bool set, LONG_PTR value, LONG_PTR& previous) {
  std::lock_guard<std::mutex> guard(KernelLock());
  auto record = Record(hwnd);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto swap = [&](auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    // Handles and procedures need reinterpret_cast while styles and user data are integers; the
    // field's type picks the right form at compile time.
    if constexpr (std::is_pointer_v<Field>) {
      previous = reinterpret_cast<LONG_PTR>(field);
      if (set) field = reinterpret_cast<Field>(value);
    } else {
      previous = static_cast<LONG_PTR>(field);
      if (set) field = static_cast<Field>(value);
    }
  };
  switch (index) {
    case GWLP_WNDPROC:
      swap(record->procedure);
      return true;
    case GWLP_USERDATA:
      swap(record->userData);
      return true;
    case GWLP_HINSTANCE:
      swap(record->instance);
      return true;
    case GWLP_ID:
      // A child window's identifier shares the field that holds the menu, as both arrive in the
      // same argument of CreateWindowExW.
      swap(record->menu);
      return true;
    case GWL_STYLE:
      swap(record->style);
      return true;
    case GWL_EXSTYLE:
      swap(record->exStyle);
      return true;
    case GWLP_HWNDPARENT: {
      // Picks the same link that GetParent reports, so a window without a parent has its owner
      // changed.
      HWND& link = record->parent ? record->parent : record->owner;
      swap(link);
      return true;
    }
    default:
      break;
  }
  // Other indexes are byte offsets into the extra bytes, and a whole LONG_PTR must fit. With 8
  // extra bytes and 8-byte values, 0 is accepted and 1 refused. Negative values are sorted out
  // before the unsigned cast.
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > record->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  // Copied as bytes because an offset need not be aligned for a LONG_PTR.
  std::memcpy(&previous, record->extra.data() + index, sizeof(LONG_PTR));
  if (set) std::memcpy(record->extra.data() + index, &value, sizeof(LONG_PTR));
  return true;
}

// A result of 0 may be the stored value or a failure. Success does not reset the error code, so a
// caller that must know clears it beforehand.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  LONG_PTR previous = 0;
  return WindowLong(hwnd, index, false, 0, previous) ? previous : 0;
}

// Returns the value that was replaced, with the same double meaning of 0.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR previous = 0;
  return WindowLong(hwnd, index, true, value, previous) ? previous : 0;
}

// Keeps only the part that fits a LONG, which suits styles; pointers need the LONG_PTR form.
LONG GetWindowLongW(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtrW(hwnd, index)); }

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}
