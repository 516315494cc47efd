// The ATL subset of the platform layer, part three: a window bound to a C++ object. The class
// registers a window class of its own ("ATL:" and an address), routes every message through the
// object's message map, and calls OnFinalMessage after the last message (WM_NCDESTROY).
#pragma once

#include <win/atlbase.h>
#include <win/cursor.h>
#include <win/window.h>

#include <cstdio>

namespace ATL {

// A window class of a name and look of its own, for a class that declares it with
// DECLARE_WND_CLASS_EX; without one CWindowImpl makes up a name.
struct CWndClassInfo {
  LPCWSTR name;
  UINT style;
  int background;  // a system colour index (COLOR_WINDOW ...)
};

class CWindow {
public:
  explicit CWindow(HWND hwnd = nullptr) : m_hWnd(hwnd) {}
  operator HWND() const { return m_hWnd; }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  BOOL GetClientRect(RECT* rect) const { return ::GetClientRect(m_hWnd, rect); }
  BOOL GetWindowRect(RECT* rect) const { return ::GetWindowRect(m_hWnd, rect); }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }

  HWND m_hWnd;
};

// Derive as class C : public CWindowImpl<C> and give C a message map (BEGIN_MSG_MAP ...).
template <class T>
class CWindowImpl : public CWindow {
public:
  virtual ~CWindowImpl() {
    if (m_hWnd) ::SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);  // no more messages for a dead object
  }

  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD mapId) = 0;
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (ProcessWindowMessage(m_hWnd, message, wParam, lParam, result, 0)) return result;
    return DefWindowProc(message, wParam, lParam);
  }
  virtual void OnFinalMessage(HWND) {}

  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
  }

  HWND Create(HWND parent, const RECT& rect, LPCWSTR name, DWORD style, DWORD exStyle = 0) {
    if (!RegisterOnce()) return nullptr;
    return ::CreateWindowExW(exStyle, ClassName(), name, style, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, parent, nullptr, nullptr, this);
  }

private:
  static LPCWSTR ClassName() {
    if constexpr (requires { T::GetWndClassInfo(); }) return T::GetWndClassInfo().name;
    static wchar_t name[40] = {};
    if (!name[0]) {
      static const char anchor = 0;  // one address per window class
      swprintf(name, 40, L"ATL:%p", static_cast<const void*>(&anchor));
    }
    return name;
  }
  static bool RegisterOnce() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (::GetClassInfoExW(nullptr, ClassName(), &existing)) return true;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CWindowImpl::StartWindowProc;
    wc.lpszClassName = ClassName();
    if constexpr (requires { T::GetWndClassInfo(); }) {
      const CWndClassInfo& info = T::GetWndClassInfo();
      wc.style = info.style;
      wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(info.background + 1));
    }
    return ::RegisterClassW(&wc) != 0;
  }
  static LRESULT StartWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWindowImpl*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self && message == WM_NCCREATE) {
      self = static_cast<CWindowImpl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      self->m_hWnd = hwnd;
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT result = self->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->m_hWnd = nullptr;
      self->OnFinalMessage(hwnd);
    }
    return result;
  }
};

}  // namespace ATL

// The window class of a CWindowImpl: its name, class styles and background colour index.
#define DECLARE_WND_CLASS_EX(name, style, background)                \
  static const ::ATL::CWndClassInfo& GetWndClassInfo() {             \
    static const ::ATL::CWndClassInfo info{name, style, background}; \
    return info;                                                     \
  }

// Message maps: a handler is LRESULT Handler(UINT message, WPARAM, LPARAM, BOOL& handled); it
// clears handled to let the message go on to default processing.
#define BEGIN_MSG_MAP(cls)                                                                                          \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD dwMsgMapID) \
      override {                                                                                                    \
    (void)hWnd;                                                                                                     \
    (void)dwMsgMapID;                                                                                               \
    BOOL bHandled = TRUE;
#define MESSAGE_HANDLER(msg, func)                  \
  if (uMsg == (msg)) {                              \
    bHandled = TRUE;                                \
    lResult = func(uMsg, wParam, lParam, bHandled); \
    if (bHandled) return TRUE;                      \
  }
#define END_MSG_MAP() \
  (void)bHandled;     \
  return FALSE;       \
  }
