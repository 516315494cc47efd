// A small program with one notification icon (id 5) for the tray tests: a posted WM_APP shows
// a balloon on it ("Lumetra Portable" / "Connected", 7000 ms), WM_CLOSE removes it and ends.
#include <win/shellnotify.h>
#include <win/window.h>

#include <cwchar>

namespace {

NOTIFYICONDATAW Data(HWND window, UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 5;
  data.uFlags = flags;
  data.uCallbackMessage = WM_APP + 1;
  return data;
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    NOTIFYICONDATAW data = Data(window, NIF_INFO);
    std::wcscpy(data.szInfoTitle, L"Lumetra Portable");
    std::wcscpy(data.szInfo, L"Connected");
    data.uTimeout = 7000;
    Shell_NotifyIconW(NIM_MODIFY, &data);
    return 0;
  }
  if (message == WM_CLOSE) {
    NOTIFYICONDATAW data = Data(window, 0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"lumetra.notify.probe";
  if (!RegisterClassW(&wc)) return 2;
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"probe", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) return 3;
  NOTIFYICONDATAW data = Data(window, NIF_MESSAGE | NIF_TIP);
  std::wcscpy(data.szTip, L"probe");
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return 4;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
