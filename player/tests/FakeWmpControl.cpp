// The scripted fake control: every method logs itself and answers an injected failure when one
// is set; playlist, settings and transport keep just enough state for the player's code.
#include "player/tests/FakeWmpControl.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lumetra::testing::wmp {
namespace {

// The caller owns the new BSTR and frees it with SysFreeString, as is usual for a BSTR out
// parameter.
BSTR Text(const std::wstring& text) { return SysAllocString(text.c_str()); }

std::wstring W(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

template <size_t N>
CComPtr<FakeSkinObject> MakeSkinObject(const wchar_t* const (&names)[N]) {
  // CreateInstance leaves the reference count at 0. The returned CComPtr takes the first
  // reference, so the object lives as long as somebody holds one.
  CComObject<FakeSkinObject>* object = nullptr;
  CComObject<FakeSkinObject>::CreateInstance(&object);
  // The order of the names decides the ids that GetIDsOfNames gives out.
  object->names.assign(std::begin(names), std::end(names));
  return CComPtr<FakeSkinObject>(object);
}

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

}  // namespace

// ---- FakeMedia ----------------------------------------------------------------------------

HRESULT FakeMedia::get_isIdentical(IWMPMedia* other, VARIANT_BOOL* identical) {
  // Media items look up injected failures in the control they belong to and do not log their
  // calls. Identity is that of the object: two items with the same url are not identical. The
  // casts bring this object to the same base type as the argument, because addresses of different
  // bases can differ.
  if (control && control->failures.count(L"IWMPMedia::get_isIdentical"))
    return control->failures[L"IWMPMedia::get_isIdentical"];
  *identical = (static_cast<IWMPMedia*>(static_cast<IWMPMedia2*>(this)) == other) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT FakeMedia::get_sourceURL(BSTR* out) {
  if (control && control->failures.count(L"IWMPMedia::get_sourceURL"))
    return control->failures[L"IWMPMedia::get_sourceURL"];
  *out = Text(url);
  return S_OK;
}
HRESULT FakeMedia::get_duration(double* seconds) {
  if (control && control->failures.count(L"IWMPMedia::get_duration"))
    return control->failures[L"IWMPMedia::get_duration"];
  *seconds = duration;
  return S_OK;
}
HRESULT FakeMedia::get_error(IWMPErrorItem** item) {
  *item = nullptr;
  // An item without an error answers success with a null pointer, so the caller has to test both.
  if (!hasError) return S_OK;
  *item = static_cast<IWMPErrorItem*>(this);
  // The media object serves as its own error item, so the caller's reference keeps the whole item
  // alive.
  AddRef();
  return S_OK;
}
HRESULT FakeMedia::get_errorCode(LONG* code) {
  if (control && control->failures.count(L"IWMPErrorItem::get_errorCode"))
    return control->failures[L"IWMPErrorItem::get_errorCode"];
  *code = errorCode;
  return S_OK;
}
HRESULT FakeMedia::get_errorDescription(BSTR* description) {
  if (control && control->failures.count(L"IWMPErrorItem::get_errorDescription"))
    return control->failures[L"IWMPErrorItem::get_errorDescription"];
  *description = Text(errorDescription);
  return S_OK;
}
HRESULT FakeMedia::get_errorContext(VARIANT* context) {
  // The context is always an empty variant, which the caller may clear like any other.
  VariantInit(context);
  return S_OK;
}
HRESULT FakeMedia::get_customUrl(BSTR* out) {
  if (control && control->failures.count(L"IWMPErrorItem::get_customUrl"))
    return control->failures[L"IWMPErrorItem::get_customUrl"];
  *out = Text(url);
  return S_OK;
}

// ---- FakeSkinObject -----------------------------------------------------------------------

FakeSkinObject::~FakeSkinObject() {
  // The map holds raw variants that do not free themselves; a stored string or object would leak
  // without this.
  for (auto& entry : values) VariantClear(&entry.second);
}

// Reads a stored value as a number, whatever type the put used. A name never put reads 0, and a
// true boolean reads 1 although VARIANT_TRUE is -1. The default case suits the VT_I4 that
// PutLongAttribute sends.
double FakeSkinObject::Number(const std::wstring& name) const {
  auto it = values.find(name);
  if (it == values.end()) return 0;
  switch (it->second.vt) {
    case VT_R4:
      return it->second.fltVal;
    case VT_R8:
      return it->second.dblVal;
    case VT_BOOL:
      return it->second.boolVal ? 1 : 0;
    default:
      return it->second.lVal;
  }
}

// Ids are the position plus one, so 0 is never handed out and the player can treat it as
// unresolved. An unknown name does not end the loop: the other ids are still filled in, but the
// call as a whole fails.
HRESULT FakeSkinObject::GetIDsOfNames(REFIID, LPOLESTR* list, UINT count, LCID, DISPID* ids) {
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    auto it = std::find(names.begin(), names.end(), std::wstring(list[i]));
    ids[i] = it == names.end() ? DISPID_UNKNOWN : static_cast<DISPID>(it - names.begin()) + 1;
    if (it == names.end()) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT FakeSkinObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                               UINT*) {
  if (id < 1 || id > static_cast<DISPID>(names.size())) return DISP_E_MEMBERNOTFOUND;
  const std::wstring& name = names[id - 1];
  // An injected failure returns before anything is logged, so the failed access leaves no entry.
  // FakeControl::Enter does it the other way round and logs first.
  auto failure = failures.find(name);
  if (failure != failures.end()) return failure->second;
  if (flags & DISPATCH_PROPERTYPUT) {
    log.push_back(L"put " + name);
    if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    // On the first put the map creates a zeroed variant, which is VT_EMPTY and can be cleared. The
    // value is copied because the argument belongs to the caller.
    VariantClear(&values[name]);
    VariantCopy(&values[name], &params->rgvarg[0]);
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYGET) {
    log.push_back(L"get " + name);
    if (!result) return E_POINTER;
    // A text hides a value of the same name. A property with neither fails, so whatever the player
    // reads has to be set first.
    auto text = texts.find(name);
    if (text != texts.end()) {
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(text->second.c_str());
      return S_OK;
    }
    auto value = values.find(name);
    if (value == values.end()) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &value->second);
  }
  log.push_back(L"call " + name);
  // A method without a function still succeeds and leaves just its log entry.
  auto method = methods.find(name);
  return method == methods.end() ? S_OK : method->second();
}

// ---- FakeControl --------------------------------------------------------------------------

FakeControl::FakeControl() {
  // The effects have 3, 2 and 1 presets, so a step to another effect changes the preset count as
  // well.
  ring.effects = {{L"Bars and Waves", {L"Bars", L"Ocean Mist", L"Fire Storm"}},
                  {L"Battery", {L"Aurora", L"Dance"}},
                  {L"Alchemy", {L"Random"}}};
}

FakeControl::~FakeControl() {
  // The sink is a raw pointer that carries the reference taken in Advise.
  if (sink) sink->Release();
}

// Shared start of the logged methods. The call is logged before its outcome is chosen, so failed
// calls appear too; an injected failure wins over an injected result, and with neither the answer
// is S_OK. Both maps are keyed by the bare method name, while the log has the arguments, as in
// "IWMPSettings::put_volume(40)".
HRESULT FakeControl::Enter(const std::wstring& method, const std::wstring& args) {
  calls.push_back(method + L"(" + args + L")");
  auto it = failures.find(method);
  if (it != failures.end()) return it->second;
  auto ok = results.find(method);
  return ok == results.end() ? S_OK : ok->second;
}

bool FakeControl::Called(const std::wstring& call) const {
  // Compares the whole entry, so the parentheses belong to the question: "IWMPControls::play()"
  // can match and "IWMPControls::play" cannot.
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

int FakeControl::CountCalls(const std::wstring& prefix) const {
  // Counts entries that begin with the prefix. "IWMPSettings::put_volume(" counts the puts of any
  // volume, and an empty prefix counts the whole log.
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&prefix](const std::wstring& c) { return c.rfind(prefix, 0) == 0; }));
}

std::vector<std::wstring> FakeControl::Urls() const {
  std::vector<std::wstring> urls;
  for (const auto& item : items) urls.push_back(item->url);
  return urls;
}

HRESULT FakeControl::close() {
  HRESULT hr = Enter(L"IWMPCore::close");
  // An injected failure leaves site, sink and skin objects in place, as if close had not been
  // called.
  if (FAILED(hr)) return hr;
  site.Release();
  if (sink) {
    sink->Release();
    // Fire and the destructor test this pointer, so it must not outlive its reference.
    sink = nullptr;
  }
  // Gives up the control's own references. A skin object that the player still holds stays alive
  // through the player's reference.
  effects.Release();
  equalizer.Release();
  video.Release();
  videoSettings.Release();
  scriptable.Release();
  return S_OK;
}

HRESULT FakeControl::get_controls(IWMPControls** out) {
  HRESULT hr = Enter(L"IWMPCore::get_controls");
  if (FAILED(hr)) return hr;
  *out = this;
  // The control itself is also the controls, settings, playlist, network and error object. Each of
  // these getters hands out the same object with one more reference, which the caller releases.
  AddRef();
  return S_OK;
}
HRESULT FakeControl::get_settings(IWMPSettings** out) {
  HRESULT hr = Enter(L"IWMPCore::get_settings");
  if (FAILED(hr)) return hr;
  *out = this;
  AddRef();
  return S_OK;
}
HRESULT FakeControl::get_currentMedia(IWMPMedia** out) {
  HRESULT hr = Enter(L"IWMPCore::get_currentMedia");
  if (FAILED(hr)) return hr;
  *out = current ? static_cast<IWMPMedia*>(static_cast<IWMPMedia2*>(current.p)) : nullptr;
  // Without a current item the call succeeds with a null pointer and there is nothing to release.
  if (*out) (*out)->AddRef();
  return S_OK;
}
HRESULT FakeControl::get_currentPlaylist(IWMPPlaylist** out) {
  HRESULT hr = Enter(L"IWMPCore::get_currentPlaylist");
  if (FAILED(hr)) return hr;
  *out = this;
  AddRef();
  return S_OK;
}
HRESULT FakeControl::put_currentPlaylist(IWMPPlaylist*) { return Enter(L"IWMPCore::put_currentPlaylist"); }
HRESULT FakeControl::get_versionInfo(BSTR* out) {
  HRESULT hr = Enter(L"IWMPCore::get_versionInfo");
  if (FAILED(hr)) return hr;
  *out = Text(version);
  return S_OK;
}
HRESULT FakeControl::get_network(IWMPNetwork** out) {
  HRESULT hr = Enter(L"IWMPCore::get_network");
  if (FAILED(hr)) return hr;
  *out = this;
  AddRef();
  return S_OK;
}
HRESULT FakeControl::get_error(IWMPError** out) {
  HRESULT hr = Enter(L"IWMPCore::get_error");
  if (FAILED(hr)) return hr;
  *out = this;
  AddRef();
  return S_OK;
}
HRESULT FakeControl::get_status(BSTR* out) {
  HRESULT hr = Enter(L"IWMPCore::get_status");
  if (FAILED(hr)) return hr;
  *out = Text(status);
  return S_OK;
}
HRESULT FakeControl::get_isOnline(VARIANT_BOOL* online) {
  HRESULT hr = Enter(L"IWMPCore::get_isOnline");
  if (FAILED(hr)) return hr;
  *online = VARIANT_TRUE;
  return S_OK;
}
HRESULT FakeControl::get_playState(WMPPlayState* out) {
  auto it = failures.find(L"IWMPCore::get_playState");  // read often: not logged
  if (it != failures.end()) return it->second;
  *out = static_cast<WMPPlayState>(state);
  return S_OK;
}
HRESULT FakeControl::newPlaylist(BSTR name, BSTR, IWMPPlaylist** out) {
  HRESULT hr = Enter(L"IWMPCore3::newPlaylist", W(name));
  if (FAILED(hr)) return hr;
  *out = this;
  // No second list is made: the new playlist is the control, so what the player adds to it lands
  // in items beside whatever is already there.
  AddRef();
  return S_OK;
}
HRESULT FakeControl::newMedia(BSTR url, IWMPMedia** out) {
  HRESULT hr = Enter(L"IWMPCore3::newMedia", W(url));
  if (FAILED(hr)) return hr;
  CComObject<FakeMedia>* media = nullptr;
  CComObject<FakeMedia>::CreateInstance(&media);
  // Lets the failures injected into the control reach the new item's methods. The AddRef below is
  // the item's first reference and belongs to the caller.
  media->control = this;
  media->url = W(url);
  *out = static_cast<IWMPMedia2*>(media);
  (*out)->AddRef();
  return S_OK;
}
HRESULT FakeControl::put_enableContextMenu(VARIANT_BOOL enable) {
  return Enter(L"IWMPPlayer2::put_enableContextMenu", enable ? L"true" : L"false");
}
HRESULT FakeControl::put_stretchToFit(VARIANT_BOOL stretch) {
  return Enter(L"IWMPPlayer2::put_stretchToFit", stretch ? L"true" : L"false");
}
HRESULT FakeControl::put_uiMode(BSTR mode) {
  HRESULT hr = Enter(L"IWMPPlayer2::put_uiMode", W(mode));
  if (FAILED(hr)) return hr;
  // The skin is loaded inside this call, so the load script has run by the time it returns. The
  // site must have been set before, or nothing is loaded.
  if (W(mode) == L"custom") LoadCustomUi();
  return S_OK;
}

// The custom user interface as the layer loads it: the container's remote-hosting service
// names the skin file; its four objects are made and handed to the scriptable object by the
// statements of the view's load script.
void FakeControl::LoadCustomUi() {
  // Null when there is no site or when the site is no service provider.
  CComQIPtr<IServiceProvider> provider(site);
  if (!provider) return;
  CComPtr<IWMPRemoteMediaServices> services;
  if (FAILED(provider->QueryService(IID_IWMPRemoteMediaServices, IID_IWMPRemoteMediaServices,
                                    reinterpret_cast<void**>(&services))))
    return;
  BSTR text = nullptr;
  services->GetServiceType(&text);
  // The service type and the application name are fetched and freed without being kept.
  SysFreeString(text);
  services->GetApplicationName(&text);
  SysFreeString(text);
  BSTR name = nullptr;
  services->GetScriptableObject(&name, &scriptable);
  // The script's statements are matched against this name further down.
  scriptName = W(name);
  SysFreeString(name);
  BSTR file = nullptr;
  if (FAILED(services->GetCustomUIMode(&file))) return;
  skinFile = W(file);
  SysFreeString(file);

  // Each load makes new objects, so earlier puts and logs do not carry over. The position in the
  // effects ring does, because it belongs to the control.
  effects = MakeSkinObject(kWmpEffectsMembers);
  equalizer = MakeSkinObject(kWmpEqualizerMembers);
  video = MakeSkinObject(kWmpVideoMembers);
  videoSettings = MakeSkinObject(kWmpVideoSettingsMembers);
  // The player's getters need these values: a get of a name without one fails, and
  // CWMPSkinInterface turns that into an exception.
  equalizer->values[L"bands"] = Long(10);
  equalizer->values[L"crossFade"] = Bool(true);
  equalizer->values[L"crossFadeWindow"] = Long(400);
  equalizer->values[L"normalization"] = Bool(true);
  // the effects ring answers from its own position
  auto refresh = [this] {
    auto& e = ring.effects[ring.effect];
    effects->texts[L"currentEffectTitle"] = e.first;
    effects->texts[L"currentPresetTitle"] = e.second.empty() ? L"" : e.second[ring.preset];
    // Every overwrite clears the old variant first, since the map does not.
    VariantClear(&effects->values[L"currentEffectPresetCount"]);
    effects->values[L"currentEffectPresetCount"] = Long(static_cast<LONG>(e.second.size()));
    VariantClear(&effects->values[L"currentPreset"]);
    effects->values[L"currentPreset"] = Long(ring.preset);
    VariantClear(&effects->values[L"effectCount"]);
    effects->values[L"effectCount"] = Long(static_cast<LONG>(ring.effects.size()));
  };
  auto stepEffect = [this, refresh](int d) {
    int n = static_cast<int>(ring.effects.size());
    // Wraps in both directions. From effect 0 a step of -1 with 3 effects gives -1 % 3 = -1, then
    // -1 + 3 = 2, the last effect. Adding n is needed because % keeps the sign in C++.
    ring.effect = ((ring.effect + d) % n + n) % n;
    // The next effect may have fewer presets. Going from preset 2 of the first effect to the
    // third, which has one, would index past its end.
    ring.preset = 0;
    refresh();
    return S_OK;
  };
  auto stepPreset = [this, refresh](int d) {
    int n = static_cast<int>(ring.effects[ring.effect].second.size());
    // Wraps like the effect step; the test avoids a division by zero for an effect without
    // presets.
    if (n > 0) ring.preset = ((ring.preset + d) % n + n) % n;
    refresh();
    return S_OK;
  };
  effects->methods[L"nextEffect"] = [stepEffect] { return stepEffect(1); };
  effects->methods[L"previousEffect"] = [stepEffect] { return stepEffect(-1); };
  effects->methods[L"nextPreset"] = [stepPreset] { return stepPreset(1); };
  effects->methods[L"previousPreset"] = [stepPreset] { return stepPreset(-1); };
  // With an empty ring refresh would index an effect that does not exist, so just the count of 0
  // is set.
  if (!ring.effects.empty())
    refresh();
  else
    effects->values[L"effectCount"] = Long(0);

  // run the view's load script: "name.Method(id);" statements
  std::wstring path = skinFile.rfind(L"file://", 0) == 0 ? skinFile.substr(7) : skinFile;
  std::ifstream in(str::ConvertW2UTF8(path));
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::wstring skin = str::ConvertUTF82W(buffer.str());
  size_t at = skin.find(L"onload=\"");
  if (at == std::wstring::npos) return;
  // The marker is 8 characters long including its quote, so at + 8 is the first character of the
  // script and the search finds the closing quote.
  size_t end = skin.find(L'"', at + 8);
  std::wstring script = skin.substr(at + 8, end - at - 8);
  std::map<std::wstring, IDispatch*> objects = {
      {L"viz", effects}, {L"eqs", equalizer}, {L"vid", video}, {L"vst", videoSettings}};
  std::wstringstream statements(script);
  std::wstring statement;
  while (std::getline(statements, statement, L';')) {
    // Skips the blanks and line breaks between statements; a piece with nothing else, such as the
    // rest after the last semicolon, is dropped.
    size_t first = statement.find_first_not_of(L" \n");
    if (first == std::wstring::npos) continue;
    statement = statement.substr(first);
    // In "wmphost.SetVideoDispatch(vid)" the dot is at 7, the opening bracket at 24 and the
    // closing one at 28. That gives the 16 characters of the method from 8 and the 3 of the
    // argument from 25.
    size_t dot = statement.find(L'.'), open = statement.find(L'('), close = statement.find(L')');
    if (dot == std::wstring::npos || open == std::wstring::npos || close == std::wstring::npos) continue;
    if (statement.substr(0, dot) != scriptName) continue;
    std::wstring method = statement.substr(dot + 1, open - dot - 1);
    std::wstring argument = statement.substr(open + 1, close - open - 1);
    LPOLESTR names[] = {const_cast<LPOLESTR>(method.c_str())};
    // Stays 0 for a method the scriptable object does not know, and its Invoke refuses that id.
    DISPID id = 0;
    scriptable->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_DISPATCH;
    // The pointer is borrowed from the control's own members, so the variant is not cleared
    // afterwards. A name missing from the map yields null and is passed on as a null object.
    arg.pdispVal = objects[argument];
    DISPPARAMS params{&arg, nullptr, 1, 0};
    scriptable->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

HRESULT FakeControl::get_volume(LONG* out) {
  HRESULT hr = Enter(L"IWMPSettings::get_volume");
  if (FAILED(hr)) return hr;
  *out = volume;
  return S_OK;
}
HRESULT FakeControl::put_volume(LONG value) {
  HRESULT hr = Enter(L"IWMPSettings::put_volume", std::to_wstring(value));
  // A refused put is in the log but leaves the stored value as it was.
  if (SUCCEEDED(hr)) volume = value;
  return hr;
}
HRESULT FakeControl::get_balance(LONG* out) {
  HRESULT hr = Enter(L"IWMPSettings::get_balance");
  if (FAILED(hr)) return hr;
  *out = balance;
  return S_OK;
}
HRESULT FakeControl::put_balance(LONG value) {
  HRESULT hr = Enter(L"IWMPSettings::put_balance", std::to_wstring(value));
  if (SUCCEEDED(hr)) balance = value;
  return hr;
}
HRESULT FakeControl::get_mute(VARIANT_BOOL* out) {
  *out = mute ? VARIANT_TRUE : VARIANT_FALSE;
  return Enter(L"IWMPSettings::get_mute");
}
HRESULT FakeControl::put_mute(VARIANT_BOOL value) {
  HRESULT hr = Enter(L"IWMPSettings::put_mute", value ? L"true" : L"false");
  if (SUCCEEDED(hr)) mute = value != VARIANT_FALSE;
  return hr;
}
HRESULT FakeControl::put_enableErrorDialogs(VARIANT_BOOL enable) {
  return Enter(L"IWMPSettings::put_enableErrorDialogs", enable ? L"true" : L"false");
}

HRESULT FakeControl::get_isAvailable(BSTR command, VARIANT_BOOL* available) {
  HRESULT hr = Enter(L"IWMPControls::get_isAvailable", W(command));
  if (FAILED(hr)) return hr;
  // Of all commands just "stop" depends on the play state; any other name is reported as
  // available.
  bool active = state == wmppsPaused || state == wmppsPlaying || state == wmppsBuffering || state == wmppsTransitioning;
  *available = (W(command) == L"stop" ? active : true) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT FakeControl::play() { return Enter(L"IWMPControls::play"); }
HRESULT FakeControl::stop() {
  HRESULT hr = Enter(L"IWMPControls::stop");
  // Tests for S_OK rather than for failure, so an injected success code of another value also
  // returns without the state change.
  if (hr != S_OK) return hr;
  // from an active state the stop is reported before the call returns
  FireState(wmppsStopped);
  return S_OK;
}
HRESULT FakeControl::pause() { return Enter(L"IWMPControls::pause"); }
HRESULT FakeControl::get_currentPosition(double* seconds) {
  HRESULT hr = Enter(L"IWMPControls::get_currentPosition");
  if (FAILED(hr)) return hr;
  *seconds = position;
  return S_OK;
}
HRESULT FakeControl::put_currentPosition(double seconds) {
  std::wstringstream args;
  // The stream writes 2.5 as "2.5" and 10 as "10", where std::to_wstring would add trailing zeros;
  // expected log entries have to be written the short way.
  args << seconds;
  HRESULT hr = Enter(L"IWMPControls::put_currentPosition", args.str());
  if (SUCCEEDED(hr)) position = seconds;
  return hr;
}
HRESULT FakeControl::get_currentItem(IWMPMedia** item) {
  HRESULT hr = Enter(L"IWMPControls::get_currentItem");
  if (FAILED(hr)) return hr;
  *item = current ? static_cast<IWMPMedia*>(static_cast<IWMPMedia2*>(current.p)) : nullptr;
  if (*item) (*item)->AddRef();
  return S_OK;
}

HRESULT FakeControl::get_count(LONG* count) {
  HRESULT hr = Enter(L"IWMPPlaylist::get_count");
  if (FAILED(hr)) return hr;
  *count = static_cast<LONG>(items.size());
  return S_OK;
}
HRESULT FakeControl::get_item(LONG index, IWMPMedia** item) {
  HRESULT hr = Enter(L"IWMPPlaylist::get_item", std::to_wstring(index));
  if (FAILED(hr)) return hr;
  if (index < 0 || index >= static_cast<LONG>(items.size())) return E_INVALIDARG;
  *item = static_cast<IWMPMedia2*>(items[index].p);
  (*item)->AddRef();
  return S_OK;
}
HRESULT FakeControl::clear() {
  HRESULT hr = Enter(L"IWMPPlaylist::clear");
  if (SUCCEEDED(hr)) {
    items.clear();
    // With no current item left, the next item inserted or appended becomes the current one.
    current.Release();
  }
  return hr;
}
// Reverses the casts by which items are handed out. static_cast checks nothing, so the pointer
// must come from a FakeMedia.
static FakeMedia* AsFake(IWMPMedia* item) { return static_cast<FakeMedia*>(static_cast<IWMPMedia2*>(item)); }
HRESULT FakeControl::insertItem(LONG index, IWMPMedia* item) {
  HRESULT hr = Enter(L"IWMPPlaylist::insertItem", std::to_wstring(index) + L"," + AsFake(item)->url);
  if (FAILED(hr)) return hr;
  // An index beyond the end is held to the size: 5 in a list of 2 inserts at 2.
  items.insert(items.begin() + std::min<size_t>(index, items.size()), CComPtr<FakeMedia>(AsFake(item)));
  if (!current) current = AsFake(item);  // the first item of a list is where it starts
  return S_OK;
}
HRESULT FakeControl::appendItem(IWMPMedia* item) {
  HRESULT hr = Enter(L"IWMPPlaylist::appendItem", AsFake(item)->url);
  if (FAILED(hr)) return hr;
  items.push_back(CComPtr<FakeMedia>(AsFake(item)));
  if (!current) current = AsFake(item);  // the first item of a list is where it starts
  return S_OK;
}
HRESULT FakeControl::removeItem(IWMPMedia* item) {
  HRESULT hr = Enter(L"IWMPPlaylist::removeItem", AsFake(item)->url);
  if (FAILED(hr)) return hr;
  FakeMedia* fake = AsFake(item);
  // Takes out every entry that holds this object. The current item is not touched, and an object
  // that is not in the list still gives S_OK.
  items.erase(std::remove_if(items.begin(), items.end(), [fake](const CComPtr<FakeMedia>& m) { return m.p == fake; }),
              items.end());
  return S_OK;
}

HRESULT FakeControl::clearErrorQueue() {
  HRESULT hr = Enter(L"IWMPError::clearErrorQueue");
  if (SUCCEEDED(hr)) errors.clear();
  return hr;
}
HRESULT FakeControl::get_errorCount(LONG* count) {
  HRESULT hr = Enter(L"IWMPError::get_errorCount");
  if (FAILED(hr)) return hr;
  *count = static_cast<LONG>(errors.size());
  return S_OK;
}
HRESULT FakeControl::get_item(LONG index, IWMPErrorItem** item) {
  HRESULT hr = Enter(L"IWMPError::get_item", std::to_wstring(index));
  if (FAILED(hr)) return hr;
  if (index < 0 || index >= static_cast<LONG>(errors.size())) return E_INVALIDARG;
  *item = static_cast<IWMPErrorItem*>(errors[index].p);
  (*item)->AddRef();
  return S_OK;
}
HRESULT FakeControl::get_bufferingProgress(LONG* percent) {
  HRESULT hr = Enter(L"IWMPNetwork::get_bufferingProgress");
  if (FAILED(hr)) return hr;
  *percent = buffering;
  return S_OK;
}

HRESULT FakeControl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  HRESULT hr =
      Enter(L"IConnectionPointContainer::FindConnectionPoint", iid == IID_IWMPEvents ? L"IWMPEvents" : L"other");
  if (FAILED(hr)) return hr;
  // With connectionPoint off the control behaves like one that offers no events.
  if (iid != IID_IWMPEvents || !connectionPoint) return CONNECT_E_NOCONNECTION;
  *point = this;
  AddRef();
  return S_OK;
}
HRESULT FakeControl::GetConnectionInterface(IID* iid) {
  *iid = IID_IWMPEvents;
  return S_OK;
}
HRESULT FakeControl::GetConnectionPointContainer(IConnectionPointContainer** container) {
  *container = this;
  AddRef();
  return S_OK;
}
HRESULT FakeControl::Advise(IUnknown* unknown, DWORD* cookie) {
  HRESULT hr = Enter(L"IConnectionPoint::Advise");
  if (FAILED(hr)) return hr;
  IWMPEvents* events = nullptr;
  if (FAILED(unknown->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events))))
    return CONNECT_E_CANNOTCONNECT;
  // There is one sink at a time: a new one replaces the old. The reference that QueryInterface
  // took becomes the control's.
  if (sink) sink->Release();
  sink = events;
  *cookie = 7;
  return S_OK;
}
HRESULT FakeControl::Unadvise(DWORD cookie) {
  // The cookie is logged rather than compared, so a test can look for
  // "IConnectionPoint::Unadvise(7)" to see that the right one came back.
  HRESULT hr = Enter(L"IConnectionPoint::Unadvise", std::to_wstring(cookie));
  if (FAILED(hr)) return hr;
  if (sink) sink->Release();
  sink = nullptr;
  return S_OK;
}
HRESULT FakeControl::SetSite(IUnknown* newSite) {
  // Logged directly and not through Enter, so this call cannot be given a failure.
  calls.push_back(newSite ? L"IObjectWithSite::SetSite(site)" : L"IObjectWithSite::SetSite(null)");
  site = newSite;
  return S_OK;
}
HRESULT FakeControl::GetSite(REFIID iid, void** out) { return site ? site->QueryInterface(iid, out) : E_FAIL; }

void FakeControl::Fire(const std::function<void(IWMPEvents*)>& event) {
  if (!sink) return;
  IWMPEvents* target = sink;
  // The handler may call Unadvise or close, which release the sink. This reference keeps it alive
  // until the event has returned.
  target->AddRef();
  // A handler's exception is kept in caught, where a test can look at it, and does not unwind into
  // the code that fired the event.
  try {
    event(target);
  } catch (const std::exception& e) {
    caught.push_back(str::ConvertUTF82W(e.what()));
  } catch (const err::CException& e) {
    caught.push_back(e.GetErrorCodeString());
  }
  target->Release();
}

void FakeControl::FireState(LONG newState) {
  // Set before the event, so a handler that asks for the play state gets the new one.
  state = newState;
  Fire([newState](IWMPEvents* e) { e->PlayStateChange(newState); });
}

void FakeControl::FireCurrentItem(int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) return;
  // Also set before the event, so the handler finds the new item through get_currentMedia. An
  // index outside the list fires nothing.
  current = items[index];
  IDispatch* item = static_cast<IWMPMedia2*>(current.p);
  Fire([item](IWMPEvents* e) { e->CurrentItemChange(item); });
}

void FakeControl::FireError(LONG code, const std::wstring& description, const std::wstring& url) {
  // The error is queued before the event because the handler reads the queue while the event runs.
  QueueError(code, description, url);
  Fire([](IWMPEvents* e) { e->Error(); });
}

void FakeControl::QueueError(LONG code, const std::wstring& description, const std::wstring& url) {
  CComObject<FakeMedia>* error = nullptr;
  CComObject<FakeMedia>::CreateInstance(&error);
  error->control = this;
  error->url = url;
  error->errorCode = code;
  error->errorDescription = description;
  // QueueError fires no event itself, so several errors can be queued ahead of a single one.
  errors.push_back(CComPtr<FakeMedia>(error));
}

void FakeControl::FireMediaError(int index, LONG code, const std::wstring& description) {
  // An index outside the list throws std::out_of_range here, where FireCurrentItem would ignore
  // it.
  FakeMedia* media = items.at(index);
  // From here on the item's get_error answers with an error item, also after the event.
  media->hasError = true;
  media->errorCode = code;
  media->errorDescription = description;
  IDispatch* item = static_cast<IWMPMedia2*>(media);
  Fire([item](IWMPEvents* e) { e->MediaError(item); });
}

void FakeControl::FinishItem() {
  // 8 with the finished item still current; then the next object of the list, if any
  FireState(wmppsMediaEnded);
  // Looked up after the event, since the handler may have changed the list or the current item.
  auto it = std::find_if(items.begin(), items.end(), [this](const CComPtr<FakeMedia>& m) { return m == current; });
  if (it == items.end() || it + 1 == items.end()) {
    // At the end of the list the state becomes ready without an event.
    state = wmppsReady;
    return;
  }
  int next = static_cast<int>(it - items.begin()) + 1;
  // With three items and the first one finished, the player sees media ended, transitioning, the
  // item change to index 1 and then playing.
  FireState(wmppsTransitioning);
  FireCurrentItem(next);
  FireState(wmppsPlaying);
}

// ---- FakeControlFactory -------------------------------------------------------------------

class FakeControlFactory::Factory : public CComObjectRootEx<CComSingleThreadModel>, public IClassFactory {
public:
  BEGIN_COM_MAP(Factory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override {
    CComObject<FakeControl>* control = nullptr;
    CComObject<FakeControl>::CreateInstance(&control);
    // Holds the control while prepare and QueryInterface run. A fresh object has count 0, so a
    // reference taken and released in between would otherwise destroy it.
    control->AddRef();
    // Runs before the creating code gets the control, so failures and values set here apply from
    // its first call.
    if (owner->prepare) owner->prepare(*control);
    owner->m_last = control;
    HRESULT hr = control->QueryInterface(iid, object);
    // Leaves the caller's reference from QueryInterface; if that failed, this one was the last
    // held here.
    control->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  FakeControlFactory* owner = nullptr;
};

FakeControlFactory::FakeControlFactory() {
  CComObject<Factory>* factory = nullptr;
  CComObject<Factory>::CreateInstance(&factory);
  // CreateInstance reads the owner without a test, so it must be set before the class is
  // registered.
  factory->owner = this;
  factory->AddRef();
  m_factory = factory;
  // From here on, creating CLSID_WindowsMediaPlayer in this process reaches the fake.
  // REGCLS_MULTIPLEUSE lets the one registration serve repeated creations.
  CoRegisterClassObject(CLSID_WindowsMediaPlayer, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER,
                        REGCLS_MULTIPLEUSE, &m_cookie);
}

FakeControlFactory::~FakeControlFactory() {
  // Revoked first, so that COM gives out no factory whose owner is going away; then the
  // constructor's reference is released.
  CoRevokeClassObject(m_cookie);
  static_cast<IClassFactory*>(m_factory)->Release();
}

}  // namespace lumetra::testing::wmp
