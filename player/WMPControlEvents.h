// CWMPControlEvents: the receiver of the hosted control's events. A few become calls on the
// control class (play state, current item, errors, buffering, status); position changes and
// mouse-ups become the control class's own events; everything else is accepted and ignored.
#pragma once

#include <win/atlcom.h>
#include <win/wmp.h>

namespace lumetra {

class CWMPControl;

// The dispatch face: the control never calls through it, so it answers nothing.
class CWMPOcxEventsFace : public _WMPOCXEvents {
public:
  HRESULT GetTypeInfoCount(UINT*) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

protected:
  virtual bool HasHost() const = 0;
};

class CWMPControlEvents : public CComObjectRootEx<CComSingleThreadModel>, public IWMPEvents, public CWMPOcxEventsFace {
public:
  CWMPControlEvents() = default;
  virtual ~CWMPControlEvents() = default;

  BEGIN_COM_MAP(CWMPControlEvents)
  COM_INTERFACE_ENTRY(IWMPEvents)
  COM_INTERFACE_ENTRY2(IDispatch, CWMPOcxEventsFace)
  COM_INTERFACE_ENTRY(_WMPOCXEvents)
  END_COM_MAP()

  void SetHost(CWMPControl* host) { m_host = host; }

  void OpenStateChange(LONG newState) override;
  void PlayStateChange(LONG newState) override;
  void AudioLanguageChange(LONG languageId) override;
  void StatusChange() override;
  void ScriptCommand(BSTR type, BSTR param) override;
  void NewStream() override;
  void Disconnect(LONG result) override;
  void Buffering(VARIANT_BOOL start) override;
  void Error() override;
  void Warning(LONG warningType, LONG param, BSTR description) override;
  void EndOfStream(LONG result) override;
  void PositionChange(double oldPosition, double newPosition) override;
  void MarkerHit(LONG marker) override;
  void DurationUnitChange(LONG unit) override;
  void CdromMediaChange(LONG drive) override;
  void PlaylistChange(IDispatch* playlist, LONG change) override;
  void CurrentPlaylistChange(LONG change) override;
  void CurrentPlaylistItemAvailable(BSTR name) override;
  void MediaChange(IDispatch* item) override;
  void CurrentMediaItemAvailable(BSTR name) override;
  void CurrentItemChange(IDispatch* item) override;
  void MediaCollectionChange() override;
  void MediaCollectionAttributeStringAdded(BSTR name, BSTR value) override;
  void MediaCollectionAttributeStringRemoved(BSTR name, BSTR value) override;
  void MediaCollectionAttributeStringChanged(BSTR name, BSTR oldValue, BSTR newValue) override;
  void PlaylistCollectionChange() override;
  void PlaylistCollectionPlaylistAdded(BSTR name) override;
  void PlaylistCollectionPlaylistRemoved(BSTR name) override;
  void PlaylistCollectionPlaylistSetAsDeleted(BSTR name, VARIANT_BOOL deleted) override;
  void ModeChange(BSTR modeName, VARIANT_BOOL newValue) override;
  void MediaError(IDispatch* item) override;
  void OpenPlaylistSwitch(IDispatch* item) override;
  void DomainChange(BSTR domain) override;
  void SwitchedToPlayerApplication() override;
  void SwitchedToControl() override;
  void PlayerDockedStateChange() override;
  void PlayerReconnect() override;
  void Click(SHORT button, SHORT shiftState, LONG x, LONG y) override;
  void DoubleClick(SHORT button, SHORT shiftState, LONG x, LONG y) override;
  void KeyDown(SHORT keyCode, SHORT shiftState) override;
  void KeyPress(SHORT keyAscii) override;
  void KeyUp(SHORT keyCode, SHORT shiftState) override;
  void MouseDown(SHORT button, SHORT shiftState, LONG x, LONG y) override;
  void MouseMove(SHORT button, SHORT shiftState, LONG x, LONG y) override;
  void MouseUp(SHORT button, SHORT shiftState, LONG x, LONG y) override;

protected:
  bool HasHost() const override { return m_host != nullptr; }

private:
  // Throws "bad event host ptr." naming the event's method when there is no host yet.
  CWMPControl& Host(const char* function);

  CWMPControl* m_host = nullptr;  // not owned: the control class owns this object
};

}  // namespace lumetra
