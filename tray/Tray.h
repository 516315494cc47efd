// lumetra::CTray: the tray program's hidden window, its notification icon and menu, the
// plug-in re-activation timer and the start of the main program.
#pragma once

#include "tray/ITray.h"

#include "jukebox/app/App.h"

#include <win/window.h>

#include <atomic>
#include <string>

namespace lumetra {

// The application object of the tray program: its own module and product names.
class CAppProduct : public CApp {
public:
  std::wstring GetModuleName() override { return L"lumetra.tray"; }
  std::wstring GetProductName() override { return L"Tray"; }
};

// Resource ids and menu commands of the tray program.
enum : UINT {
  IDS_TRAY_TIP = 101,
  IDI_TRAY = 102,
  IDR_TRAY_MENU = 103,
  ID_TRAY_EXIT = 40001,
  ID_TRAY_START_PLAYER = 40004,
  ID_TRAY_RESET_PORTABLE = 40005,
  ID_TRAY_SHOW_ICON = 40012,
  ID_TRAY_HELP = 40014,
};
constexpr UINT kScrobblerTimer = 100;

// One GUI thread owns everything here; the bridge callbacks only store the busy flag.
class CTray : public ITray {
public:
  CTray();
  ~CTray() override;
  CTray(const CTray&) = delete;
  CTray& operator=(const CTray&) = delete;

  lumetra::IApp* GetApp() override { return m_app; }
  int Run() override;

  virtual void SetScrobblerRunning(bool running);
  virtual HRESULT ShowIcon(bool show, int index);
  virtual void ShowHelp();
  virtual void StartJukebox();
  virtual void ResetPortableConnection();
  virtual HRESULT RemoveIcon(HWND window, UINT id);
  virtual bool IsIconShown();
  virtual bool IsScrobblerRunning();
  virtual void RightClickMenu();
  virtual void Reserved1() {}
  virtual void Reserved2() {}

  static void OnBridgeBusy(void* tray);
  static void OnBridgeIdle(void* tray);

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Create();
  // What the destructor undoes, also when the constructor throws half way.
  void Release();

  UINT m_iconMessage = 0;
  HWND m_window = nullptr;
  ATOM m_class = 0;
  bool m_iconShown = true;
  CAppProduct* m_app = nullptr;
  std::atomic<bool> m_bridgeBusy{false};  // written by the bridge's threads, read here
  HRESULT m_bridgeResult = E_NOTIMPL;
  UINT m_commandMessage = 0;  // "TrayAppCommand"
};

}  // namespace lumetra
