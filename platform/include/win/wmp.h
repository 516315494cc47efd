// The media-player control of the platform layer: its object model (player, core, settings,
// transport controls, playlists, media items, errors, network), its event interfaces and the
// services it asks its container for (remote hosting, graph creation). Members are the ones
// the playback engine calls; the event interface keeps every slot so sinks stay in order.
#pragma once

#include <win/ocidl.h>
#include <win/unknwn.h>
#include <win/window.h>

// The control's class.
inline constexpr CLSID CLSID_WindowsMediaPlayer =
    ::lumetra::com_detail::ParseGuid("6BF52A52-394A-11D3-B153-00C04F79FAA6");

// A success code: the command exists but cannot run in the current state.
#define NS_S_WMPCORE_COMMAND_NOT_AVAILABLE (static_cast<HRESULT>(0x000D1105L))

// These numbers travel two ways: typed from IWMPCore::get_playState, and as a plain LONG in
// IWMPEvents::PlayStateChange, where a sink compares its argument with them. The values are
// therefore fixed and cannot be renumbered. An item that runs out has its own state,
// wmppsMediaEnded (8), so a test for wmppsStopped (1) alone does not catch it. The 9 mentioned at
// IWMPControls::next is wmppsTransitioning.
enum WMPPlayState {
  wmppsUndefined = 0,
  wmppsStopped = 1,
  wmppsPaused = 2,
  wmppsPlaying = 3,
  wmppsScanForward = 4,
  wmppsScanReverse = 5,
  wmppsBuffering = 6,
  wmppsWaiting = 7,
  wmppsMediaEnded = 8,
  wmppsTransitioning = 9,
  wmppsReady = 10,
  wmppsReconnecting = 11,
};

// One playable item, obtained from a playlist, from the controls, from the core or from
// IWMPCore3::newMedia. As COM requires, each pointer handed out carries a reference that the
// receiver releases.
struct IWMPMedia : IDispatch {
  LUMETRA_UUID("817EB19C-A891-4ECE-AC14-B201B3D29FB7");
  // Object identity: two items with one address are still different items.
  virtual HRESULT get_isIdentical(IWMPMedia* other, VARIANT_BOOL* identical) = 0;
  // The string belongs to the caller, who frees it with SysFreeString; the same goes for the other
  // BSTR results of these interfaces.
  virtual HRESULT get_sourceURL(BSTR* url) = 0;
  // Fractions count: 90.5 is a minute and a half plus half a second. Code that divides the
  // position by this value to show progress has to test for 0 first.
  virtual HRESULT get_duration(double* seconds) = 0;  // 0 while unknown
  // An attribute of the item by its name ("Title", "Artist", "WM/AlbumTitle", "WM/Genre",
  // "WM/Composer"), read from the file's tags once the item was opened; "" when it has none.
  virtual HRESULT getItemInfo(BSTR name, BSTR* value) = 0;

protected:
  // Protected, so deleting an item through this pointer does not compile and its life ends through
  // Release. It is not declared virtual and adds no slot to the virtual table; an extra one would
  // move the slots of derived interfaces such as IWMPMedia2. The other interfaces here follow the
  // same pattern.
  ~IWMPMedia() = default;
};

// One failure report, reached either by index through IWMPError::get_item or from the failed item
// itself through IWMPMedia2::get_error.
struct IWMPErrorItem : IDispatch {
  LUMETRA_UUID("1FB05FF3-B204-4316-95C2-9D4FC242CA1A");
  // Player errors are HRESULT values carried in a LONG, so a failure reads as a negative number;
  // compare it as an HRESULT, not with an unsigned constant.
  virtual HRESULT get_errorCode(LONG* code) = 0;
  virtual HRESULT get_errorDescription(BSTR* description) = 0;
  // A VARIANT can own a string or an interface reference, so the caller clears it with
  // VariantClear after use.
  virtual HRESULT get_errorContext(VARIANT* context) = 0;
  virtual HRESULT get_customUrl(BSTR* url) = 0;

protected:
  ~IWMPErrorItem() = default;
};

// Adds the item's own error to IWMPMedia. The methods here hand out items as IWMPMedia, so a
// caller gets this interface with QueryInterface and must allow for that failing.
struct IWMPMedia2 : IWMPMedia {
  LUMETRA_UUID("73587D69-7C05-4CC8-B6E0-D5F8CC9AB884");
  // Success alone does not mean that there is an error: check the returned pointer before calling
  // through it.
  virtual HRESULT get_error(IWMPErrorItem** item) = 0;  // null item when the media has none

protected:
  ~IWMPMedia2() = default;
};

// The player's error queue. IWMPEvents::Error carries no arguments, so a sink that receives it
// comes here for the details: read the count, then fetch the items, and clear the queue last,
// since clearing it takes the entries away. Indexes start at 0, so a count of 2 makes 0 and 1
// valid.
struct IWMPError : IDispatch {
  LUMETRA_UUID("DC3EFDDB-24DA-4899-85ED-E928B80E39F5");
  virtual HRESULT clearErrorQueue() = 0;
  virtual HRESULT get_errorCount(LONG* count) = 0;
  virtual HRESULT get_item(LONG index, IWMPErrorItem** item) = 0;  // E_INVALIDARG outside the queue

protected:
  ~IWMPError() = default;
};

struct IWMPNetwork : IDispatch {
  LUMETRA_UUID("ABDC86CE-3305-4432-9736-F3E4D2B6F968");
  // Meaningful while the player is buffering, that is in state wmppsBuffering or between the two
  // Buffering events.
  virtual HRESULT get_bufferingProgress(LONG* percent) = 0;

protected:
  ~IWMPNetwork() = default;
};

// An ordered list of items with indexes from 0. Inserting or removing shifts the items behind:
// after item 1 of 0, 1, 2 is removed, the old item 2 is found at index 1. A loop that removes
// while counting upwards would skip it, so count downwards instead.
struct IWMPPlaylist : IDispatch {
  LUMETRA_UUID("C7339F90-C7C8-4364-9D6F-B10F192C2BEA");
  virtual HRESULT get_count(LONG* count) = 0;
  virtual HRESULT get_item(LONG index, IWMPMedia** item) = 0;
  virtual HRESULT clear() = 0;
  virtual HRESULT insertItem(LONG index, IWMPMedia* item) = 0;
  virtual HRESULT appendItem(IWMPMedia* item) = 0;
  // Takes the item, not its index. A caller that knows just the position first calls get_item,
  // passes the result here and then releases its own reference.
  virtual HRESULT removeItem(IWMPMedia* item) = 0;

protected:
  ~IWMPPlaylist() = default;
};

// Transport commands of the player, from IWMPCore::get_controls. A command's success result does
// not prove that it took effect: NS_S_WMPCORE_COMMAND_NOT_AVAILABLE has its top bit clear, so
// SUCCEEDED accepts it, and a caller who cares must compare with it explicitly. Follow the actual
// progress through PlayStateChange.
struct IWMPControls : IDispatch {
  LUMETRA_UUID("9B552349-D755-41E0-90C5-7A918BE33677");
  // Commands: "play", "pause", "stop", "currentPosition" (seeking).
  virtual HRESULT get_isAvailable(BSTR command, VARIANT_BOOL* available) = 0;
  virtual HRESULT play() = 0;
  virtual HRESULT stop() = 0;
  virtual HRESULT pause() = 0;
  virtual HRESULT get_currentPosition(double* seconds) = 0;
  // Seeks, in seconds from the start of the item. Whether the current item can seek is answered by
  // get_isAvailable with "currentPosition".
  virtual HRESULT put_currentPosition(double seconds) = 0;
  virtual HRESULT get_currentItem(IWMPMedia** item) = 0;
  // While an item plays or is paused: on to the item after it in the current playlist (9, then
  // that item's sequence); NS_S_WMPCORE_COMMAND_NOT_AVAILABLE when there is none.
  virtual HRESULT next() = 0;

protected:
  ~IWMPControls() = default;
};

// Sound and error-dialog settings of the player. Mute is a property apart from volume, so a caller
// can silence the player and restore it without saving the volume.
struct IWMPSettings : IDispatch {
  LUMETRA_UUID("1B251255-B690-45E9-A09B-B53CCEF9EAD2");
  virtual HRESULT get_volume(LONG* volume) = 0;  // 0..100
  virtual HRESULT put_volume(LONG volume) = 0;
  // Negative values favour the left channel and positive ones the right; 0 is the centre.
  virtual HRESULT get_balance(LONG* balance) = 0;  // -100..100
  virtual HRESULT put_balance(LONG balance) = 0;
  virtual HRESULT get_mute(VARIANT_BOOL* mute) = 0;
  // VARIANT_TRUE is -1, not 1. Pass VARIANT_TRUE or VARIANT_FALSE instead of converting a C++
  // bool, and test a received value against VARIANT_FALSE.
  virtual HRESULT put_mute(VARIANT_BOOL mute) = 0;
  // This interface has no matching getter, so code that wants to restore the setting later has to
  // remember what it set.
  virtual HRESULT put_enableErrorDialogs(VARIANT_BOOL enable) = 0;

protected:
  ~IWMPSettings() = default;
};

// The root from which the player's controls, settings, playlist, network and error objects are
// reached, each returned with a reference to release. A host holds the control while the control
// holds the host's site and sinks; releasing pointers alone can leave that cycle alive, so the
// host calls close before its last Release.
struct IWMPCore : IDispatch {
  LUMETRA_UUID("64A17144-D4CD-44F0-8607-DF5564304EA0");
  // Stops playing and lets go of the site, the sinks and every graph.
  virtual HRESULT close() = 0;
  virtual HRESULT get_controls(IWMPControls** controls) = 0;
  virtual HRESULT get_settings(IWMPSettings** settings) = 0;
  virtual HRESULT get_currentMedia(IWMPMedia** media) = 0;
  virtual HRESULT get_currentPlaylist(IWMPPlaylist** playlist) = 0;
  virtual HRESULT put_currentPlaylist(IWMPPlaylist* playlist) = 0;
  virtual HRESULT get_versionInfo(BSTR* version) = 0;
  virtual HRESULT get_network(IWMPNetwork** network) = 0;
  virtual HRESULT get_error(IWMPError** error) = 0;
  virtual HRESULT get_status(BSTR* status) = 0;
  virtual HRESULT get_isOnline(VARIANT_BOOL* online) = 0;
  // The state at the moment of the call, in the same numbers as PlayStateChange; useful to a sink
  // that connected after the last change.
  virtual HRESULT get_playState(WMPPlayState* state) = 0;

protected:
  ~IWMPCore() = default;
};

// Adds the factories for playlists and items to the core. It is reached from another interface of
// the player by QueryInterface.
struct IWMPCore3 : IWMPCore {
  LUMETRA_UUID("BA34FAED-6426-4278-B337-B20CA77B1A3B");
  // Creating a playlist does not make it the current one: fill it with items from newMedia through
  // appendItem, then hand it to put_currentPlaylist.
  virtual HRESULT newPlaylist(BSTR name, BSTR url, IWMPPlaylist** playlist) = 0;
  // A new item, not yet opened, whose sourceURL is the address exactly as given.
  virtual HRESULT newMedia(BSTR url, IWMPMedia** media) = 0;

protected:
  ~IWMPCore3() = default;
};

// Adds the control's look and user interface to the core. It derives from IWMPCore separately from
// IWMPCore3, so neither pointer converts to the other without QueryInterface. A class implementing
// both has two IWMPCore bases and must choose one when converting to IWMPCore.
struct IWMPPlayer2 : IWMPCore {
  LUMETRA_UUID("EBF113DB-7E97-473D-8EA8-39C5DC00B9A4");
  virtual HRESULT put_enableContextMenu(VARIANT_BOOL enable) = 0;
  virtual HRESULT put_stretchToFit(VARIANT_BOOL stretch) = 0;
  // "custom" loads the user interface that the container's remote-hosting service names.
  virtual HRESULT put_uiMode(BSTR mode) = 0;

protected:
  ~IWMPPlayer2() = default;
};

// The control's event interface, called on the thread that created the control.
struct IWMPEvents : IUnknown {
  LUMETRA_UUID("19A6627B-DA9E-47C1-BB23-00B5E668236A");
  // The events return void, so a sink cannot report a failure or refuse a change. Strings and
  // objects are lent for the length of the call: a sink copies a BSTR and calls AddRef on an
  // object it wants to keep.
  virtual void OpenStateChange(LONG newState) = 0;
  virtual void PlayStateChange(LONG newState) = 0;
  virtual void AudioLanguageChange(LONG languageId) = 0;
  virtual void StatusChange() = 0;
  virtual void ScriptCommand(BSTR type, BSTR param) = 0;
  virtual void NewStream() = 0;
  virtual void Disconnect(LONG result) = 0;
  // One event marks both ends: start is nonzero when buffering begins and VARIANT_FALSE when it is
  // over.
  virtual void Buffering(VARIANT_BOOL start) = 0;
  virtual void Error() = 0;
  virtual void Warning(LONG warningType, LONG param, BSTR description) = 0;
  virtual void EndOfStream(LONG result) = 0;
  virtual void PositionChange(double oldPosition, double newPosition) = 0;
  virtual void MarkerHit(LONG marker) = 0;
  virtual void DurationUnitChange(LONG unit) = 0;
  virtual void CdromMediaChange(LONG drive) = 0;
  virtual void PlaylistChange(IDispatch* playlist, LONG change) = 0;
  virtual void CurrentPlaylistChange(LONG change) = 0;
  virtual void CurrentPlaylistItemAvailable(BSTR name) = 0;
  virtual void MediaChange(IDispatch* item) = 0;
  virtual void CurrentMediaItemAvailable(BSTR name) = 0;
  virtual void CurrentItemChange(IDispatch* item) = 0;
  virtual void MediaCollectionChange() = 0;
  virtual void MediaCollectionAttributeStringAdded(BSTR name, BSTR value) = 0;
  virtual void MediaCollectionAttributeStringRemoved(BSTR name, BSTR value) = 0;
  virtual void MediaCollectionAttributeStringChanged(BSTR name, BSTR oldValue, BSTR newValue) = 0;
  virtual void PlaylistCollectionChange() = 0;
  virtual void PlaylistCollectionPlaylistAdded(BSTR name) = 0;
  virtual void PlaylistCollectionPlaylistRemoved(BSTR name) = 0;
  virtual void PlaylistCollectionPlaylistSetAsDeleted(BSTR name, VARIANT_BOOL deleted) = 0;
  virtual void ModeChange(BSTR modeName, VARIANT_BOOL newValue) = 0;
  // The failed item arrives as a bare IDispatch; query it for IWMPMedia2 and call get_error to
  // learn the reason.
  virtual void MediaError(IDispatch* item) = 0;
  virtual void OpenPlaylistSwitch(IDispatch* item) = 0;
  virtual void DomainChange(BSTR domain) = 0;
  virtual void SwitchedToPlayerApplication() = 0;
  virtual void SwitchedToControl() = 0;
  virtual void PlayerDockedStateChange() = 0;
  virtual void PlayerReconnect() = 0;
  virtual void Click(SHORT button, SHORT shiftState, LONG x, LONG y) = 0;
  virtual void DoubleClick(SHORT button, SHORT shiftState, LONG x, LONG y) = 0;
  virtual void KeyDown(SHORT keyCode, SHORT shiftState) = 0;
  virtual void KeyPress(SHORT keyAscii) = 0;
  virtual void KeyUp(SHORT keyCode, SHORT shiftState) = 0;
  virtual void MouseDown(SHORT button, SHORT shiftState, LONG x, LONG y) = 0;
  virtual void MouseMove(SHORT button, SHORT shiftState, LONG x, LONG y) = 0;
  virtual void MouseUp(SHORT button, SHORT shiftState, LONG x, LONG y) = 0;

protected:
  ~IWMPEvents() = default;
};

// Not a Windows type: a sink that ignores every event, so a class hides only the ones it
// cares about.
struct LumetraWMPEventsBase : IWMPEvents {
  // The override on these empty bodies makes the compiler reject a signature that drifts from
  // IWMPEvents. Derived sinks need it as well: a PlayStateChange taking a double would be a new
  // function, and the event would still land in the empty body here. IUnknown's methods remain for
  // the derived class to implement.
  void OpenStateChange(LONG) override {}
  void PlayStateChange(LONG) override {}
  void AudioLanguageChange(LONG) override {}
  void StatusChange() override {}
  void ScriptCommand(BSTR, BSTR) override {}
  void NewStream() override {}
  void Disconnect(LONG) override {}
  void Buffering(VARIANT_BOOL) override {}
  void Error() override {}
  void Warning(LONG, LONG, BSTR) override {}
  void EndOfStream(LONG) override {}
  void PositionChange(double, double) override {}
  void MarkerHit(LONG) override {}
  void DurationUnitChange(LONG) override {}
  void CdromMediaChange(LONG) override {}
  void PlaylistChange(IDispatch*, LONG) override {}
  void CurrentPlaylistChange(LONG) override {}
  void CurrentPlaylistItemAvailable(BSTR) override {}
  void MediaChange(IDispatch*) override {}
  void CurrentMediaItemAvailable(BSTR) override {}
  void CurrentItemChange(IDispatch*) override {}
  void MediaCollectionChange() override {}
  void MediaCollectionAttributeStringAdded(BSTR, BSTR) override {}
  void MediaCollectionAttributeStringRemoved(BSTR, BSTR) override {}
  void MediaCollectionAttributeStringChanged(BSTR, BSTR, BSTR) override {}
  void PlaylistCollectionChange() override {}
  void PlaylistCollectionPlaylistAdded(BSTR) override {}
  void PlaylistCollectionPlaylistRemoved(BSTR) override {}
  void PlaylistCollectionPlaylistSetAsDeleted(BSTR, VARIANT_BOOL) override {}
  void ModeChange(BSTR, VARIANT_BOOL) override {}
  void MediaError(IDispatch*) override {}
  void OpenPlaylistSwitch(IDispatch*) override {}
  void DomainChange(BSTR) override {}
  void SwitchedToPlayerApplication() override {}
  void SwitchedToControl() override {}
  void PlayerDockedStateChange() override {}
  void PlayerReconnect() override {}
  void Click(SHORT, SHORT, LONG, LONG) override {}
  void DoubleClick(SHORT, SHORT, LONG, LONG) override {}
  void KeyDown(SHORT, SHORT) override {}
  void KeyPress(SHORT) override {}
  void KeyUp(SHORT, SHORT) override {}
  void MouseDown(SHORT, SHORT, LONG, LONG) override {}
  void MouseMove(SHORT, SHORT, LONG, LONG) override {}
  void MouseUp(SHORT, SHORT, LONG, LONG) override {}

protected:
  ~LumetraWMPEventsBase() = default;
};

// The same events as a dispatch interface; the layer's control never calls through it.
struct _WMPOCXEvents : IDispatch {
  // Declares no methods of its own, because a dispatch event interface delivers its events through
  // IDispatch::Invoke; the type mainly supplies the IID behind DIID__WMPOCXEvents.
  LUMETRA_UUID("BF602B24-1733-4277-AAC7-AC492E15ED53");

protected:
  ~_WMPOCXEvents() = default;
};

// Asked of the container (through IServiceProvider) when the control is put into custom mode.
struct IWMPRemoteMediaServices : IUnknown {
  LUMETRA_UUID("28681F98-6123-4328-B7A7-4C6986AC0BFF");
  // Here the roles are reversed: the container implements and the control calls. The container
  // allocates the returned strings with SysAllocString, and they then belong to the control.
  virtual HRESULT GetServiceType(BSTR* type) = 0;
  virtual HRESULT GetApplicationName(BSTR* name) = 0;
  // Both parameters are results: a name and the object known by it. The object is handed over with
  // a reference, so the container calls AddRef on it first.
  virtual HRESULT GetScriptableObject(BSTR* name, IDispatch** object) = 0;
  // "file://" and the path of the skin file (the path as written, any separators).
  virtual HRESULT GetCustomUIMode(BSTR* file) = 0;

protected:
  ~IWMPRemoteMediaServices() = default;
};

// Also implemented by the container: the control calls it around the building of a playback graph,
// before and after rendering. The graph comes as IUnknown, so an implementer queries it for the
// graph interface it needs.
struct IWMPGraphCreation : IUnknown {
  LUMETRA_UUID("F4048B2F-9E71-4B97-8AA7-E36A5D787832");
  virtual HRESULT GraphCreationPreRender(IUnknown* filterGraph, IUnknown* reserved) = 0;
  virtual HRESULT GraphCreationPostRender(IUnknown* filterGraph) = 0;
  virtual HRESULT GetGraphCreationFlags(DWORD* flags) = 0;

protected:
  ~IWMPGraphCreation() = default;
};

// A plug-in of the media player: the player hands it its core, and a null core before it lets
// the plug-in go.
struct IWMPPluginUI : IUnknown {
  LUMETRA_UUID("4C5E8F9F-AD3E-4BF9-9753-FCD30D6D38DD");
  // A plug-in that keeps the core takes a reference to it. On the null call it disconnects its
  // sinks and releases that reference; otherwise player and plug-in could keep each other alive.
  virtual HRESULT SetCore(IWMPCore* core) = 0;
  virtual HRESULT Create(HWND parent, HWND* window) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT DisplayPropertyPage(HWND parent) = 0;
  virtual HRESULT GetProperty(const WCHAR* name, VARIANT* property) = 0;
  virtual HRESULT SetProperty(const WCHAR* name, const VARIANT* property) = 0;
  virtual HRESULT TranslateAccelerator(LPMSG message) = 0;

protected:
  ~IWMPPluginUI() = default;
};

// The members the player control's four skin objects answer to, in the order of their ids.
inline constexpr const wchar_t* kWmpEffectsMembers[] = {L"width",
                                                        L"height",
                                                        L"allowAll",
                                                        L"currentEffect",
                                                        L"currentEffectPresetCount",
                                                        L"currentEffectTitle",
                                                        L"currentEffectType",
                                                        L"currentPreset",
                                                        L"currentPresetTitle",
                                                        L"effectCanGoFullScreen",
                                                        L"effectCount",
                                                        L"effectHasPropertyPage",
                                                        L"fullScreen",
                                                        L"windowed",
                                                        L"effectTitle",
                                                        L"effectType",
                                                        L"next",
                                                        L"nextEffect",
                                                        L"nextPreset",
                                                        L"previous",
                                                        L"previousEffect",
                                                        L"previousPreset",
                                                        L"settings"};
// Position carries meaning in these tables, so a name added in the middle would move the ids of
// those after it. Counting from 0, gainLevels is at 9 and gainLevel1 to gainLevel10 follow at 10
// to 19, which puts level n at 9 + n.
inline constexpr const wchar_t* kWmpEqualizerMembers[] = {L"bands",
                                                          L"bypass",
                                                          L"crossFade",
                                                          L"crossFadeWindow",
                                                          L"currentPreset",
                                                          L"currentPresetTitle",
                                                          L"currentSpeakerName",
                                                          L"enableSplineTension",
                                                          L"enhancedAudio",
                                                          L"gainLevels",
                                                          L"gainLevel1",
                                                          L"gainLevel2",
                                                          L"gainLevel3",
                                                          L"gainLevel4",
                                                          L"gainLevel5",
                                                          L"gainLevel6",
                                                          L"gainLevel7",
                                                          L"gainLevel8",
                                                          L"gainLevel9",
                                                          L"gainLevel10",
                                                          L"normalization",
                                                          L"normalizationAverage",
                                                          L"normalizationPeak",
                                                          L"presetCount",
                                                          L"speakerSize",
                                                          L"splineTension",
                                                          L"truBassLevel",
                                                          L"wowLevel",
                                                          L"nextPreset",
                                                          L"presetTitle",
                                                          L"previousPreset",
                                                          L"reset"};
// Names recur between the tables at different positions: fullScreen is at index 4 here but at 12
// in kWmpEffectsMembers. An id is therefore meaningful only together with its object's table.
inline constexpr const wchar_t* kWmpVideoMembers[] = {
    L"width",       L"height",       L"backgroundColor", L"cursor",     L"fullScreen", L"maintainAspectRatio",
    L"shrinkToFit", L"stretchToFit", L"toolTip",         L"windowless", L"zoom"};
// No null entry closes these arrays; a loop over them has to take its bound from the array type,
// which is 5 here.
inline constexpr const wchar_t* kWmpVideoSettingsMembers[] = {L"brightness", L"contrast", L"hue", L"saturation",
                                                              L"reset"};

// Taken from the LUMETRA_UUID of each interface, so an identifier is written in one place and the
// two cannot differ. Interfaces without a constant here, such as IWMPControls, are named with
// __uuidof directly.
inline constexpr IID IID_IWMPPluginUI = __uuidof(IWMPPluginUI);
inline constexpr IID IID_IWMPEvents = __uuidof(IWMPEvents);
inline constexpr IID DIID__WMPOCXEvents = __uuidof(_WMPOCXEvents);
inline constexpr IID IID_IWMPPlayer2 = __uuidof(IWMPPlayer2);
inline constexpr IID IID_IWMPCore3 = __uuidof(IWMPCore3);
inline constexpr IID IID_IWMPMedia = __uuidof(IWMPMedia);
inline constexpr IID IID_IWMPMedia2 = __uuidof(IWMPMedia2);
inline constexpr IID IID_IWMPRemoteMediaServices = __uuidof(IWMPRemoteMediaServices);
inline constexpr IID IID_IWMPGraphCreation = __uuidof(IWMPGraphCreation);
