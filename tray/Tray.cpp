// The tray program's object: its window and the messages it handles, the notification icon,
// the right-click menu, the plug-in switch and the start of the main program.
#include "tray/Tray.h"

#include "portable/netbridge.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.win32.h"

#include <win/console.h>
#include <win/cursor.h>
#include <win/display.h>
#include <win/menu.h>
#include <win/module.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/resource.h>
#include <win/shellnotify.h>

#include <atomic>
#include <cstring>

namespace lumetra {

namespace {

const wchar_t kClassName[] = L"lumetra.tray.msgclass";
const wchar_t kWindowTitle[] = L"lumetra.tray.app";
const wchar_t kPluginKey[] = L"Software\\Microsoft\\MediaPlayer\\UIPlugins\\{81f1c618-d687-48ef-83ea-9c08cfad744c}";
const wchar_t kMainProgram[] = L"lumetra.jukebox";

// The window procedure keeps one tray for the process.
CTray* g_tray = nullptr;

// The tray's window while it runs: read by the console handler on the layer's signal thread,
// written by the tray's thread.
std::atomic<HWND> g_closeTarget{nullptr};

// SIGTERM, SIGINT and SIGHUP end the tray as its menu's "Exit" does: the message loop ends and
// the tray takes itself down in order (its icon, the bridge, its window).
BOOL OnConsoleControl(DWORD) {
  HWND window = g_closeTarget.load();
  if (!window) return FALSE;  // no loop to end: the default action ends the process
  return PostMessageW(window, WM_CLOSE, 0, 0);
}

[[noreturn]] void ThrowLastError(const char* function, int line) {
  throw err::CException(win32::FormatLastError(), ".\\Tray.cpp", function, line);
}

// The folder of this program, where the main program sits beside it.
std::wstring ProgramFolder() {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring folder(path, length);
  size_t slash = folder.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

}  // namespace

CTray::CTray() {
  try {
    Create();
  } catch (...) {
    Release();
    throw;
  }
}

void CTray::Create() {
  m_iconMessage = RegisterWindowMessageW(kWindowTitle);
  m_commandMessage = RegisterWindowMessageW(L"TrayAppCommand");
  m_app = new CAppProduct();
  m_app->Initialize();

  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &CTray::WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClassName;
  m_class = RegisterClassW(&wc);
  if (!m_class) ThrowLastError("lumetra::CTray::CTray", 61);
  // A hidden top-level window rather than a message-only one: FindWindowW, by which the main
  // program, the user-interface library and a second tray find this one, sees no message-only
  // windows.
  m_window = CreateWindowExW(0, kClassName, kWindowTitle, 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, this);
  if (!m_window) ThrowLastError("lumetra::CTray::CTray", 65);
  // from here a signal ends the tray in order (before its icon shows: nothing is left of it)
  g_closeTarget = m_window;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  ShowIcon(settings::CUserSettings().FindBool(L"TrayAppShowIcon", true), 0);
  SetTimer(m_window, kScrobblerTimer, static_cast<UINT>(settings::CUserSettings().FindInt(L"RecheckScrobbler", 60000)),
           nullptr);
  m_bridgeResult = netbridge::SetupICS(
      m_app, m_window, IDI_TRAY, [this] { OnBridgeBusy(this); }, [this] { OnBridgeIdle(this); });
}

CTray::~CTray() { Release(); }

void CTray::Release() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);  // waits for a call of it under way
  g_closeTarget = nullptr;
  if (SUCCEEDED(m_bridgeResult)) netbridge::TeardownICS();
  m_bridgeResult = E_NOTIMPL;
  if (m_window) {
    RemoveIcon(m_window, IDI_TRAY);
    DestroyWindow(m_window);
    m_window = nullptr;
  }
  if (m_class) UnregisterClassW(kClassName, GetModuleHandleW(nullptr));
  m_class = 0;
  g_tray = nullptr;
  if (m_app) {
    m_app->Uninitialize();
    delete m_app;
    m_app = nullptr;
  }
}

int CTray::Run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

void CTray::SetScrobblerRunning(bool running) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kPluginKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  DWORD value = running ? 1 : 0;
  RegSetValueExW(key, L"Running", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegSetValueExW(key, L"AttemptedAutoRun", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  RegCloseKey(key);
}

HRESULT CTray::ShowIcon(bool show, int) {
  HRESULT result = RemoveIcon(m_window, IDI_TRAY);
  m_iconShown = false;
  if (!show) return result;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = m_window;
  data.uID = IDI_TRAY;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = m_iconMessage;
  // At its largest: the notification area draws it at the size its tray gives it.
  data.hIcon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_TRAY), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  // the notification area keeps a copy of its pixels
  struct Loaded {
    HICON icon;
    ~Loaded() {
      if (icon) DestroyIcon(icon);
    }
  } loaded{data.hIcon};
  if (!LoadStringW(GetModuleHandleW(nullptr), IDS_TRAY_TIP, data.szTip, 128))
    ThrowLastError("lumetra::CTray::ShowIcon", 297);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) ThrowLastError("lumetra::CTray::ShowIcon", 300);
  m_iconShown = true;
  return S_OK;
}

void CTray::ShowHelp() { net::LaunchBrowser(m_app->GetURL(L"url.helpindex")); }

// The main program of this program's folder, by its full path: a bare name would be looked
// for in the current folder and on the search path, and whatever sits there would run. It is
// started detached; the tray does not wait for it.
void CTray::StartJukebox() {
  std::wstring path = ProgramFolder() + L"/" + kMainProgram;
  std::wstring commandLine = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &startup, &process))
    ThrowLastError("lumetra::CTray::StartJukebox", 317);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

void CTray::ResetPortableConnection() {
  // only a working bridge that is not changing the sharing may be reset
  if (SUCCEEDED(m_bridgeResult) && !m_bridgeBusy) netbridge::ResetICS();
}

HRESULT CTray::RemoveIcon(HWND window, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = id;
  return Shell_NotifyIconW(NIM_DELETE, &data) ? S_OK : E_FAIL;
}

bool CTray::IsIconShown() { return m_iconShown; }

bool CTray::IsScrobblerRunning() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kPluginKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD value = 0, size = sizeof(value), type = 0;
  LSTATUS status = RegQueryValueExW(key, L"Running", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && value != 0;
}

void CTray::RightClickMenu() {
  POINT cursor{};
  if (!GetCursorPos(&cursor)) ThrowLastError("lumetra::CTray::RightClickMenu", 347);
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
  if (!menu) ThrowLastError("lumetra::CTray::RightClickMenu", 351);
  HMENU items = GetSubMenu(menu, 0);
  if (m_bridgeBusy) EnableMenuItem(items, ID_TRAY_RESET_PORTABLE, MF_BYCOMMAND | MF_GRAYED);
  if (settings::CUserSettings().FindBool(L"TrayAppShowIcon", true))
    CheckMenuItem(items, ID_TRAY_SHOW_ICON, MF_BYCOMMAND | MF_CHECKED);
  if (!SetForegroundWindow(m_window)) {
    DestroyMenu(menu);
    ThrowLastError("lumetra::CTray::RightClickMenu", 384);
  }
  UINT chosen =
      static_cast<UINT>(TrackPopupMenu(items, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTALIGN | TPM_RIGHTBUTTON,
                                       cursor.x, cursor.y, 0, m_window, nullptr));
  if (!PostMessageW(m_window, WM_COMMAND, chosen, 0)) {
    DestroyMenu(menu);
    ThrowLastError("lumetra::CTray::RightClickMenu", 396);
  }
  if (!DestroyMenu(menu)) ThrowLastError("lumetra::CTray::RightClickMenu", 399);
}

void CTray::OnBridgeBusy(void* tray) { static_cast<CTray*>(tray)->m_bridgeBusy = true; }
void CTray::OnBridgeIdle(void* tray) { static_cast<CTray*>(tray)->m_bridgeBusy = false; }

LRESULT CALLBACK CTray::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    g_tray = static_cast<CTray*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (!g_tray) return DefWindowProcW(window, message, wParam, lParam);
  return g_tray->Handle(window, message, wParam, lParam);
}

LRESULT CTray::Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == m_commandMessage) {
    if (wParam == 1) ShowIcon(lParam == 1, 0);
    return 0;
  }
  if (message == m_iconMessage) {
    if (lParam == WM_LBUTTONDBLCLK)
      StartJukebox();
    else if (lParam == WM_RBUTTONUP)
      RightClickMenu();
    else if (lParam == WM_CLOSE)
      PostQuitMessage(0);
    return 0;
  }
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_TRAY_EXIT:
          PostQuitMessage(0);
          break;
        case ID_TRAY_START_PLAYER:
          StartJukebox();
          break;
        case ID_TRAY_RESET_PORTABLE:
          ResetPortableConnection();
          break;
        case ID_TRAY_SHOW_ICON:
          ShowIcon(!IsIconShown(), 0);
          break;
        case ID_TRAY_HELP:
          ShowHelp();
          break;
        default:
          break;
      }
      return 0;
    case WM_TIMER:
      if (wParam == kScrobblerTimer) SetScrobblerRunning(true);
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace lumetra
