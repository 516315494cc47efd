// Dialog support of the window facility: controls found by identifier among a window's
// children, and window properties.
#include <win/dialog.h>

#include "platform/window/window_core.h"

#include <map>
#include <string>

using lumetra::platform::KernelLock;
using lumetra::platform::WindowTable;

namespace {

std::wstring Folded(LPCWSTR name) {
  std::wstring out = name ? name : L"";
  for (wchar_t& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

// Properties by window; guarded by KernelLock. A window's entry is dropped once the window is
// gone (looked at whenever properties change), so a later window never sees them.
std::map<HWND, std::map<std::wstring, HANDLE>>& Properties() {
  static auto* properties = new std::map<HWND, std::map<std::wstring, HANDLE>>();
  return *properties;
}

void DropDeadWindows() {
  auto& properties = Properties();
  for (auto it = properties.begin(); it != properties.end();)
    it = WindowTable().count(it->first) ? std::next(it) : properties.erase(it);
}

}  // namespace

HWND GetDlgItem(HWND parent, int id) {
  std::lock_guard<std::mutex> hold(KernelLock());
  for (auto& [hwnd, record] : WindowTable())
    if (record->parent == parent && !record->destroying &&
        reinterpret_cast<INT_PTR>(record->menu) == static_cast<INT_PTR>(id))
      return hwnd;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND window) { return static_cast<int>(GetWindowLongPtrW(window, GWLP_ID)); }

BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data) {
  std::lock_guard<std::mutex> hold(KernelLock());
  DropDeadWindows();
  if (!WindowTable().count(window) || !name) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Properties()[window][Folded(name)] = data;
  return TRUE;
}

HANDLE GetPropW(HWND window, LPCWSTR name) {
  std::lock_guard<std::mutex> hold(KernelLock());
  if (!WindowTable().count(window)) return nullptr;
  auto found = Properties().find(window);
  if (found == Properties().end()) return nullptr;
  auto value = found->second.find(Folded(name));
  return value == found->second.end() ? nullptr : value->second;
}

HANDLE RemovePropW(HWND window, LPCWSTR name) {
  std::lock_guard<std::mutex> hold(KernelLock());
  auto found = Properties().find(window);
  if (found == Properties().end()) return nullptr;
  auto value = found->second.find(Folded(name));
  if (value == found->second.end()) return nullptr;
  HANDLE data = value->second;
  found->second.erase(value);
  DropDeadWindows();
  return data;
}
