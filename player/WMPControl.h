// CWMPControl: the one hosted media-player control, in a child window of the player library.
// It creates and configures the control, keeps its playlist as [current] or [current, next],
// offers the player a small transport interface and turns the control's events into its own.
// The equalizer and visualisation operations reach the generated skin's objects.
#pragma once

#include <win/atlcom.h>
#include <win/atlhost.h>
#include <win/atlwin.h>
#include <win/wmp.h>

#include <boost/signals2/signal.hpp>

#include <string>
#include <vector>

namespace lumetra {

// Puts a window of the player library around the hosted control and gathers three things behind
// it: transport and setting calls from the player, handlers the event sink calls, and signals for
// the rest of the program. An event travels from the control to the sink, which either calls a
// handler here or, for position changes and mouse-ups, raises the signal itself. Signals run their
// slots synchronously, so a slow slot holds up the control's event. The interface pointers, the
// cached effect choice and the mute flag are shared by these paths without a lock, so all of it
// stays on the GUI thread.
class CWMPControlEvents;
class CWMPRemoteHost;

class CWMPControl : public CWindowImpl<CWMPControl> {
public:
  CWMPControl();
  // The destructor is defined out of line because releasing m_events needs the full
  // CWMPControlEvents type, which is only forward-declared here.
  ~CWMPControl() override;
  // A copy would share the window handle and interface pointers, while the sink's back pointer
  // would still name the first object.
  CWMPControl(const CWMPControl&) = delete;
  CWMPControl& operator=(const CWMPControl&) = delete;

  // Messages missing from this map go on to the default window procedure.
  BEGIN_MSG_MAP(CWMPControl)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
  MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLeftButtonDown)
  END_MSG_MAP()

  void OnFinalMessage(HWND window) override;

  virtual void SetCurrent(const std::wstring& url);
  virtual void SetNext(const std::wstring& url, bool replace);
  virtual void Play();
  virtual void Seek(uint32_t msecs);
  virtual void Stop();
  virtual void Pause();
  virtual bool IsOnline();
  virtual bool IsPaused();
  virtual bool IsPlaying();
  virtual bool IsSeekable();
  virtual bool IsReserved() { return false; }
  virtual void SetVisFullScreen();
  virtual int64_t GetPositionMsecs();
  virtual int64_t GetDurationMsecs();
  virtual std::wstring GetVersion();
  virtual double GetBalance();
  virtual void SetBalance(double balance);
  virtual int GetCrossfadeWindow();
  virtual void SetCrossfadeWindow(int ms);
  // Answers from the cached flag without asking the control.
  virtual bool GetMute() { return m_mute; }
  virtual void SetMute(bool mute);
  virtual bool GetNormalization();
  virtual void SetNormalization(bool normalization);
  virtual double GetVolume();
  virtual void SetVolume(const double& volume);
  virtual int GetReservedValue() { return 0; }
  virtual BOOL SetWindow(HWND parent);
  virtual void SetReservedValue(int) {}
  virtual void SetWindowPos(HWND window, int x, int y, int width, int height);
  virtual int GetEqualizerInfo(int* bands, int* min, int* max);
  // Writes nothing through its pointers, so a caller's variables keep the values they had.
  virtual void GetBandGain(int, int*, int*) {}
  virtual void SetBandGain(int band, int gain);
  virtual void SetBypass(bool bypass);
  virtual int GetEffectCount();
  virtual int GetPresetCount();
  virtual void SetEffectByName(const std::wstring& title, int preset);
  virtual void SetEffect(int effect, int preset);
  virtual int GetCurrentEffect() { return m_currentEffect; }
  virtual int GetCurrentPreset() { return m_currentPreset; }
  virtual std::wstring GetEffectName(int effect);
  virtual std::wstring GetPresetName(int effect, int preset);
  virtual LONG GetPlayState();

  // Handlers of the control's events, called by the event sink.
  void AudioLanguageChange(LONG languageId);
  // The sink drops the event's start flag, so the beginning and the end of buffering arrive here
  // as the same call.
  void Buffering();
  void CdromMediaChange(LONG drive);
  void Click();
  void CurrentItemChange(IDispatch* item);
  void Error();
  void MediaChange(IDispatch* item);
  void MediaError(IDispatch* item);
  void PlayStateChange(LONG state);
  void StatusChange();
  void Warning(LONG warningType, LONG param, BSTR description);

  HWND GetControlHostWindow() const { return m_controlHost; }
  // A borrowed pointer: no reference is added for the caller, who must add one to keep the object.
  CWMPRemoteHost* GetRemoteHost() const { return m_remoteHost; }

  // Old and new position, raised straight from the sink: a move from 1.5 to 2 seconds arrives as
  // 1500, 2000.
  boost::signals2::signal<void(int, int)> OnPositionChange;
  boost::signals2::signal<void()> OnMediaBegin;
  boost::signals2::signal<void(bool, const std::wstring&)> OnMediaChange;
  boost::signals2::signal<void()> OnMediaEnd;
  boost::signals2::signal<void(int, const std::wstring&, const std::wstring&)> OnMediaError;
  boost::signals2::signal<void()> OnMediaPause;
  boost::signals2::signal<void(const std::wstring&)> OnMediaPlay;
  boost::signals2::signal<void()> OnMediaStop;
  // Button, then x and y in screen coordinates, already converted by the sink.
  boost::signals2::signal<void(int, int, int)> OnMouseUp;
  boost::signals2::signal<void(double)> OnBuffering;
  boost::signals2::signal<void(const std::wstring&)> OnStatus;
  boost::signals2::signal<void(int, const std::wstring&, int, const std::wstring&)> OnVisChange;
  boost::signals2::signal<void(int, const std::wstring&, const std::wstring&)> OnError;

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  // ATL presets the handled flag to TRUE, so leaving it alone ends the message here and the
  // default background erase doesn't run.
  LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnLeftButtonDown(UINT, WPARAM, LPARAM, BOOL& handled) {
    // Clearing the flag lets the click continue to default processing.
    handled = FALSE;
    return 0;
  }
  void ClearPlaylist();
  int GetCurrentTrackIndex();
  void LoadEffectList();
  void GotoVis(int effect, int preset);

  struct Effect {
    std::wstring title;
    std::vector<std::wstring> presets;
  };

  // GUI thread only: the window, the control and its events belong to it.
  std::wstring m_playText;  // handed out with OnMediaPlay; never filled
  // Mouse-up coordinates are taken as relative to this window's client area.
  HWND m_controlHost = nullptr;
  std::wstring m_version;
  int m_majorVersion = 0;
  // Members are destroyed in reverse order, so among the interfaces still held at destruction
  // m_connectionPoint is released first and m_player last.
  CComPtr<IWMPPlayer2> m_player;
  CComPtr<IWMPPlaylist> m_playlist;  // the named playlist "lumetra"
  CComPtr<IWMPCore3> m_core;
  CComPtr<IWMPSettings> m_settings;
  CComPtr<IWMPControls> m_controls;
  // The sink holds only a raw pointer back to this object, so that pointer must not be used once
  // this object is gone.
  CComPtr<CWMPControlEvents> m_events;
  CComPtr<IAxWinHostWindow> m_axHost;
  CComPtr<IConnectionPoint> m_connectionPoint;
  CWMPRemoteHost* m_remoteHost = nullptr;  // the host window's site holds the reference
  // A connection point's Advise cookie is valid only for Unadvise on that same connection point.
  DWORD m_cookie = 0;
  bool m_mute = false;
  double m_savedVolume = 1.0;
  LONG m_lastState = wmppsUndefined;
  std::vector<Effect> m_effects;
  // Zero is just the starting index; it doesn't show that m_effects has an entry.
  int m_currentEffect = 0;
  int m_currentPreset = 0;
};

}  // namespace lumetra
