// CScrobbler: the media player's background plug-in that turns every play it reports into a
// "wmpplay" play event of the application object's play logs.
#pragma once

#include "jukebox/app/App.h"

#include <win/atlcom.h>
#include <win/wmp.h>

#include <cstdint>

// {81f1c618-d687-48ef-83ea-9c08cfad744c}
inline constexpr CLSID CLSID_Scrobbler = ::lumetra::com_detail::ParseGuid("81f1c618-d687-48ef-83ea-9c08cfad744c");

// Apartment threaded: the player calls SetCore and every event on its user-interface thread,
// so the flags and times below have that thread as their one owner.
class CScrobbler : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                   public IWMPPluginUI,
                   public LumetraWMPEventsBase {
public:
  BEGIN_COM_MAP(CScrobbler)
  COM_INTERFACE_ENTRY(IWMPPluginUI)
  COM_INTERFACE_ENTRY(IWMPEvents)
  END_COM_MAP()

  // Starts the application object; a failure to start (no data folder, say) is the creation's
  // failure, never an exception thrown into the host.
  HRESULT FinalConstruct();
  // the final release: the play logs are written, then the core let go
  void FinalRelease();

  // IWMPPluginUI
  HRESULT SetCore(IWMPCore* core) override;
  HRESULT Create(HWND, HWND*) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT DisplayPropertyPage(HWND) override { return E_NOTIMPL; }
  HRESULT GetProperty(const WCHAR*, VARIANT* property) override { return property ? E_NOTIMPL : E_POINTER; }
  HRESULT SetProperty(const WCHAR*, const VARIANT*) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }

  // IWMPEvents: only the play state and position changes matter
  void PlayStateChange(LONG newState) override;
  void PositionChange(double, double) override { m_seek = true; }

private:
  void ReleaseCore();
  void RecordPlayEvent();
  void Record();

  CApp m_app;
  IWMPCore* m_core = nullptr;
  IConnectionPoint* m_point = nullptr;
  DWORD m_cookie = 0;
  bool m_playing = false;
  int64_t m_startTime = 0;
  int64_t m_elapsed = 0;
  bool m_skip = false;
  bool m_seek = false;
  bool m_pause = false;
};
