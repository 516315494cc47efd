// CWMPControlEvents: one method per slot of the control's event interface.
#include "player/WMPControlEvents.h"

#include "player/WMPControl.h"
#include "shared/lumetra.error.h"

namespace lumetra {

// Receives the control's events as direct calls and passes the useful ones to the control class.
// Each event slot first goes through Host, which yields the control object or throws, so SetHost
// has to run before events start to arrive; this holds even for slots that then do nothing. The
// IDispatch methods instead report a lacking host with an error code. Nothing is stored or queued
// here: a forwarded event is handled before the slot returns.
HRESULT CWMPOcxEventsFace::GetTypeInfoCount(UINT*) { return HasHost() ? E_NOTIMPL : E_POINTER; }
HRESULT CWMPOcxEventsFace::GetTypeInfo(UINT, LCID, ITypeInfo**) { return HasHost() ? E_NOTIMPL : E_POINTER; }
HRESULT CWMPOcxEventsFace::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return HasHost() ? E_NOTIMPL : E_POINTER;
}
// Refuses whatever DISPID it is given, so events reach the control class only through the typed
// slots below.
HRESULT CWMPOcxEventsFace::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return HasHost() ? E_NOTIMPL : E_POINTER;
}

// Returns a reference so that slots can chain the forwarded call without a null test of their own.
CWMPControl& CWMPControlEvents::Host(const char* function) {
  // The throw must leave the function, since the next line dereferences m_host.
  if (!m_host) LUMETRA_THROW_MSG_IN(function, L"bad event host ptr.");
  return *m_host;
}

// Stringizing and literal joining happen at compile time: LUMETRA_SINK_FN(Click) becomes
// "CWMPControlEvents::Click". The name isn't checked against a real method, so keep it in step
// when renaming a slot.
#define LUMETRA_SINK_FN(name) "CWMPControlEvents::" #name

// The returned reference is dropped on purpose in slots like this one; the call serves only as the
// host check.
void CWMPControlEvents::OpenStateChange(LONG) { Host(LUMETRA_SINK_FN(OpenStateChange)); }
void CWMPControlEvents::PlayStateChange(LONG newState) {
  Host(LUMETRA_SINK_FN(PlayStateChange)).PlayStateChange(newState);
}
void CWMPControlEvents::AudioLanguageChange(LONG languageId) {
  Host(LUMETRA_SINK_FN(AudioLanguageChange)).AudioLanguageChange(languageId);
}
// The event carries no text, so the handler has to ask the player for the status.
void CWMPControlEvents::StatusChange() { Host(LUMETRA_SINK_FN(StatusChange)).StatusChange(); }
void CWMPControlEvents::ScriptCommand(BSTR, BSTR) { Host(LUMETRA_SINK_FN(ScriptCommand)); }
void CWMPControlEvents::NewStream() { Host(LUMETRA_SINK_FN(NewStream)); }
void CWMPControlEvents::Disconnect(LONG) { Host(LUMETRA_SINK_FN(Disconnect)); }
void CWMPControlEvents::Buffering(VARIANT_BOOL) { Host(LUMETRA_SINK_FN(Buffering)).Buffering(); }
void CWMPControlEvents::Error() { Host(LUMETRA_SINK_FN(Error)).Error(); }
// The description string belongs to the caller, as COM input arguments do; a handler that wants it
// later must copy it.
void CWMPControlEvents::Warning(LONG warningType, LONG param, BSTR description) {
  Host(LUMETRA_SINK_FN(Warning)).Warning(warningType, param, description);
}
// Ignored, so the control class has to notice the end of a track through a forwarded event such as
// PlayStateChange.
void CWMPControlEvents::EndOfStream(LONG) { Host(LUMETRA_SINK_FN(EndOfStream)); }
// Positions arrive in seconds and the cast cuts toward zero: 12.3456 becomes 12345. An int of
// milliseconds covers a little over 24 days.
void CWMPControlEvents::PositionChange(double oldPosition, double newPosition) {
  // whole milliseconds: nothing hooks the event, so the unit is ours to choose
  Host(LUMETRA_SINK_FN(PositionChange))
      .OnPositionChange(static_cast<int>(oldPosition * 1000), static_cast<int>(newPosition * 1000));
}
void CWMPControlEvents::MarkerHit(LONG) { Host(LUMETRA_SINK_FN(MarkerHit)); }
void CWMPControlEvents::DurationUnitChange(LONG) { Host(LUMETRA_SINK_FN(DurationUnitChange)); }
void CWMPControlEvents::CdromMediaChange(LONG drive) {
  Host(LUMETRA_SINK_FN(CdromMediaChange)).CdromMediaChange(drive);
}
// Playlist edits, including those the control class makes itself, cause no call back into it from
// here.
void CWMPControlEvents::PlaylistChange(IDispatch*, LONG) { Host(LUMETRA_SINK_FN(PlaylistChange)); }
void CWMPControlEvents::CurrentPlaylistChange(LONG) { Host(LUMETRA_SINK_FN(CurrentPlaylistChange)); }
void CWMPControlEvents::CurrentPlaylistItemAvailable(BSTR) { Host(LUMETRA_SINK_FN(CurrentPlaylistItemAvailable)); }
// The item is borrowed for the length of the call; a handler that keeps it must take its own
// reference.
void CWMPControlEvents::MediaChange(IDispatch* item) { Host(LUMETRA_SINK_FN(MediaChange)).MediaChange(item); }
void CWMPControlEvents::CurrentMediaItemAvailable(BSTR) { Host(LUMETRA_SINK_FN(CurrentMediaItemAvailable)); }
// Kept apart from MediaChange: this one reports that another item became current, the other that
// an item itself changed.
void CWMPControlEvents::CurrentItemChange(IDispatch* item) {
  Host(LUMETRA_SINK_FN(CurrentItemChange)).CurrentItemChange(item);
}
// The media library and playlist collection slots from here on check the host and do nothing more.
void CWMPControlEvents::MediaCollectionChange() { Host(LUMETRA_SINK_FN(MediaCollectionChange)); }
void CWMPControlEvents::MediaCollectionAttributeStringAdded(BSTR, BSTR) {
  Host(LUMETRA_SINK_FN(MediaCollectionAttributeStringAdded));
}
void CWMPControlEvents::MediaCollectionAttributeStringRemoved(BSTR, BSTR) {
  Host(LUMETRA_SINK_FN(MediaCollectionAttributeStringRemoved));
}
void CWMPControlEvents::MediaCollectionAttributeStringChanged(BSTR, BSTR, BSTR) {
  Host(LUMETRA_SINK_FN(MediaCollectionAttributeStringChanged));
}
void CWMPControlEvents::PlaylistCollectionChange() { Host(LUMETRA_SINK_FN(PlaylistCollectionChange)); }
void CWMPControlEvents::PlaylistCollectionPlaylistAdded(BSTR) {
  Host(LUMETRA_SINK_FN(PlaylistCollectionPlaylistAdded));
}
void CWMPControlEvents::PlaylistCollectionPlaylistRemoved(BSTR) {
  Host(LUMETRA_SINK_FN(PlaylistCollectionPlaylistRemoved));
}
void CWMPControlEvents::PlaylistCollectionPlaylistSetAsDeleted(BSTR, VARIANT_BOOL) {
  Host(LUMETRA_SINK_FN(PlaylistCollectionPlaylistSetAsDeleted));
}
void CWMPControlEvents::ModeChange(BSTR, VARIANT_BOOL) { Host(LUMETRA_SINK_FN(ModeChange)); }
// Carries the failing item, while Error has no argument and leaves its handler to query the player
// for details.
void CWMPControlEvents::MediaError(IDispatch* item) { Host(LUMETRA_SINK_FN(MediaError)).MediaError(item); }
void CWMPControlEvents::OpenPlaylistSwitch(IDispatch*) { Host(LUMETRA_SINK_FN(OpenPlaylistSwitch)); }
void CWMPControlEvents::DomainChange(BSTR) { Host(LUMETRA_SINK_FN(DomainChange)); }
void CWMPControlEvents::SwitchedToPlayerApplication() { Host(LUMETRA_SINK_FN(SwitchedToPlayerApplication)); }
void CWMPControlEvents::SwitchedToControl() { Host(LUMETRA_SINK_FN(SwitchedToControl)); }
void CWMPControlEvents::PlayerDockedStateChange() { Host(LUMETRA_SINK_FN(PlayerDockedStateChange)); }
void CWMPControlEvents::PlayerReconnect() { Host(LUMETRA_SINK_FN(PlayerReconnect)); }
// Button, shift state and position are dropped, so the handler learns only that a click happened.
void CWMPControlEvents::Click(SHORT, SHORT, LONG, LONG) { Host(LUMETRA_SINK_FN(Click)).Click(); }
void CWMPControlEvents::DoubleClick(SHORT, SHORT, LONG, LONG) { Host(LUMETRA_SINK_FN(DoubleClick)); }
void CWMPControlEvents::KeyDown(SHORT, SHORT) { Host(LUMETRA_SINK_FN(KeyDown)); }
void CWMPControlEvents::KeyPress(SHORT) { Host(LUMETRA_SINK_FN(KeyPress)); }
void CWMPControlEvents::KeyUp(SHORT, SHORT) { Host(LUMETRA_SINK_FN(KeyUp)); }
// Presses and moves are ignored; MouseUp is the one mouse slot that passes its position on.
void CWMPControlEvents::MouseDown(SHORT, SHORT, LONG, LONG) { Host(LUMETRA_SINK_FN(MouseDown)); }
void CWMPControlEvents::MouseMove(SHORT, SHORT, LONG, LONG) { Host(LUMETRA_SINK_FN(MouseMove)); }
// The shift state isn't forwarded.
void CWMPControlEvents::MouseUp(SHORT button, SHORT, LONG x, LONG y) {
  // Kept in a reference because the host is needed twice, for its window and for its signal.
  CWMPControl& host = Host(LUMETRA_SINK_FN(MouseUp));
  POINT point{x, y};
  // Converts the point in place: with the window's client origin at screen (300, 200), a release
  // at (10, 20) is reported as (310, 220).
  ClientToScreen(host.GetControlHostWindow(), &point);
  host.OnMouseUp(button, point.x, point.y);
}

}  // namespace lumetra
