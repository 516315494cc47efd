// lumetra.portable.service: a service whose one task is to start the tray program in the
// console user's session whenever a USB device arrives, so that the tray (and the network
// bridge it hosts) runs when the portable player is plugged in. Its COM class is an empty
// placeholder that makes the program a COM local server.
#pragma once

#include <win/atlsvc.h>
#include <win/dbt.h>
#include <win/window.h>

#include <atomic>
#include <string>

namespace lumetra {

enum : UINT {
  IDS_SERVICENAME = 100,
  IDS_SERVICEDESCRIPTION = 101,
  IDR_LUMETRAPORTABLESERVICE = 100,
};

// The placeholder class the server serves; nothing uses it.
class CEmptyObject final : public IUnknown {
public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

private:
  std::atomic<ULONG> m_refs{1};
};

}  // namespace lumetra

class CLumetraPortableService : public ATL::CAtlServiceModuleT<CLumetraPortableService, lumetra::IDS_SERVICENAME> {
public:
  using Base = ATL::CAtlServiceModuleT<CLumetraPortableService, lumetra::IDS_SERVICENAME>;

  static const CLSID& GetClsid();
  static const wchar_t* GetAppId();
  static HRESULT CreateObject(REFIID iid, void** object);
  static HRESULT UpdateRegistryAppId(BOOL reg);

  HRESULT PreMessageLoop();
  HRESULT PostMessageLoop();

  // Starts folder/program with the arguments as the user signed in at the console.
  void StartUserApplication(const std::wstring& folder, const std::wstring& program, const std::wstring& arguments);

private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  // Writes the message to the event log when the program runs as a service.
  void LogEvent(WORD type, const std::wstring& message);
  void ResetServiceConfiguration();

  HWND m_hWnd = nullptr;
  HDEVNOTIFY m_hDevNotify = nullptr;
};
