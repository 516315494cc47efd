// A small program with one notification icon (id 5) for the tray tests: its picture is four
// squares (red, green and blue at full alpha, the fourth see-through), its tip "probe"; a posted
// WM_APP shows a balloon on it ("Lumetra Portable" / "Connected", information, 7000 ms),
// WM_CLOSE removes it and ends. With a file as its argument it notes there each callback
// message's lParam, one line each.
#include <win/cursor.h>
#include <win/gdi.h>
#include <win/shellnotify.h>
#include <win/window.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

std::string g_log;

NOTIFYICONDATAW Data(HWND window, UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 5;
  data.uFlags = flags;
  data.uCallbackMessage = WM_APP + 1;
  return data;
}

HICON Picture() {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 16;
  info.bmiHeader.biHeight = -16;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* p = static_cast<unsigned char*>(bits);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      unsigned char* q = p + (y * 16 + x) * 4;  // BGRA
      int quadrant = (y >= 8) * 2 + (x >= 8);
      const unsigned char colors[4][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}};
      std::memcpy(q, colors[quadrant], 4);
    }
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmColor = color;
  HICON made = CreateIconIndirect(&icon);
  DeleteObject(color);
  return made;
}

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 1) {
    if (!g_log.empty())
      if (FILE* file = std::fopen(g_log.c_str(), "a")) {
        std::fprintf(file, "%ld\n", static_cast<long>(lParam));
        std::fclose(file);
      }
    return 0;
  }
  if (message == WM_APP) {
    NOTIFYICONDATAW data = Data(window, NIF_INFO);
    std::wcscpy(data.szInfoTitle, L"Lumetra Portable");
    std::wcscpy(data.szInfo, L"Connected");
    data.uTimeout = 7000;
    data.dwInfoFlags = NIIF_INFO;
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

int main(int argc, char** argv) {
  if (argc > 1) g_log = argv[1];
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = L"lumetra.notify.probe";
  if (!RegisterClassW(&wc)) return 2;
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"probe", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (!window) return 3;
  NOTIFYICONDATAW data = Data(window, NIF_MESSAGE | NIF_TIP | NIF_ICON);
  std::wcscpy(data.szTip, L"probe");
  data.hIcon = Picture();
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return 4;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
