// CWMPSkinInterface: the control's member names of its four skin objects, id resolution, typed property
// gets and puts, method calls with built arguments; CWMPScriptableObject, the "wmphost" object.
#include "player/WMPSkinInterface.h"

#include "player/WMPRemoteHost.h"
#include "shared/lumetra.error.h"

#include <win/wmp.h>

#include <cstring>
#include <cwchar>

namespace lumetra {
namespace {

// N is deduced from the array type, so the count handed to Resolve follows the table when names
// are added to it.
template <size_t N>
constexpr int CountOf(const wchar_t* const (&)[N]) {
  return static_cast<int>(N);
}

// Indices into the tables.
enum EffectsMember {
  // Each index is the position of a name in kWmpEffectsMembers, and so the position of its id
  // after Resolve. Whoever inserts or reorders names there must renumber here, or a call would
  // reach another member.
  kFxWidth = 0,
  kFxHeight = 1,
  kFxAllowAll = 2,
  kFxCurrentEffectPresetCount = 4,
  kFxCurrentEffectTitle = 5,
  kFxCurrentPreset = 7,
  kFxCurrentPresetTitle = 8,
  kFxEffectCount = 10,
  kFxFullScreen = 12,
  kFxNext = 16,
  kFxNextEffect = 17,
  kFxNextPreset = 18,
  kFxPrevious = 19,
  kFxPreviousEffect = 20,
  kFxPreviousPreset = 21,
};
enum EqualizerMember {
  // The same rule holds against kWmpEqualizerMembers. Positions 10 to 19 are the ten gain levels,
  // which PutGain reaches by adding the band to kEqGainLevel1, so those names must stay together
  // and in order.
  kEqBands = 0,
  kEqBypass = 1,
  kEqCrossFade = 2,
  kEqCrossFadeWindow = 3,
  kEqGainLevel1 = 10,
  kEqNormalization = 20,
};
enum VideoMember { kVidWidth = 0, kVidHeight = 1 };

const LCID kSystemDefaultLcid = 0x800;
const LCID kUserDefaultLcid = 0x400;
// Not const, because DISPPARAMS takes a pointer to a non-const DISPID and the puts pass this
// variable's address.
DISPID kPropertyPut = -3;  // DISPID_PROPERTYPUT

// The value of a property get, or a failure (the object has gone, the call failed).
void InvokeGet(IDispatch* object, DISPID id, VARIANT& result, const char* function) {
  // The error is thrown under the name of the typed getter that called, not under this helper's.
  if (!object) LUMETRA_THROW_HR_IN(function, E_POINTER, L"invoke failed.");
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = object->Invoke(id, IID_NULL, kUserDefaultLcid, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"invoke failed.");
}

// Answers the failure instead of throwing it, so that each typed put can throw under its own name.
HRESULT InvokePut(IDispatch* object, DISPID id, VARIANT& value) {
  if (!object) return E_POINTER;
  // IDispatch expects the value of a property put as an argument named DISPID_PROPERTYPUT, hence
  // one argument and one named id.
  DISPPARAMS params{&value, &kPropertyPut, 1, 1};
  return object->Invoke(id, IID_NULL, kUserDefaultLcid, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

}  // namespace

// Drops the old object, then asks the new one for the ids of all names at once. The stored object
// is what the other methods test before they index ids, so a null or failing object leaves the
// target switched off.
HRESULT CWMPSkinInterface::Resolve(SkinObject& target, IDispatch* object, const wchar_t* const* names, int count) {
  target.ids.assign(count, 0);
  target.object.Release();  // a failed resolve keeps nothing: the ids would not be its ids
  if (!object) return E_POINTER;
  std::vector<LPOLESTR> list;
  for (int i = 0; i < count; ++i) list.push_back(const_cast<LPOLESTR>(names[i]));
  HRESULT hr = object->GetIDsOfNames(IID_NULL, list.data(), count, kSystemDefaultLcid, target.ids.data());
  // The assignment takes a reference, which keeps the object alive after the script's call has
  // returned.
  if (SUCCEEDED(hr)) target.object = object;
  return hr;
}

// A second call replaces the earlier object; a null one drops it and answers E_POINTER.
HRESULT CWMPSkinInterface::SetEffectsDispatch(IDispatch* object) {
  return Resolve(m_effects, object, kWmpEffectsMembers, CountOf(kWmpEffectsMembers));
}
HRESULT CWMPSkinInterface::SetEqualizerSettingsDispatch(IDispatch* object) {
  return Resolve(m_equalizer, object, kWmpEqualizerMembers, CountOf(kWmpEqualizerMembers));
}
HRESULT CWMPSkinInterface::SetVideoDispatch(IDispatch* object) {
  return Resolve(m_video, object, kWmpVideoMembers, CountOf(kWmpVideoMembers));
}
HRESULT CWMPSkinInterface::SetVideoSettingsDispatch(IDispatch* object) {
  return Resolve(m_videoSettings, object, kWmpVideoSettingsMembers, CountOf(kWmpVideoSettingsMembers));
}

// An object that has not arrived has nothing to act on: puts do nothing, gets answer nothing.
void CWMPSkinInterface::PutEffectsWidth(int width) {
  // A missing object is passed over silently, but an object that refuses the put makes
  // PutLongAttribute throw.
  if (m_effects.object) PutLongAttribute(m_effects.object, m_effects.ids[kFxWidth], width);
}
void CWMPSkinInterface::PutEffectsHeight(int height) {
  if (m_effects.object) PutLongAttribute(m_effects.object, m_effects.ids[kFxHeight], height);
}
void CWMPSkinInterface::PutAllowAll(bool allow) {
  if (m_effects.object) PutBooleanAttribute(m_effects.object, m_effects.ids[kFxAllowAll], allow);
}
int CWMPSkinInterface::GetCurrentEffectPresetCount() {
  // The 0 for a missing object looks the same as an effect without presets; a get that fails or
  // gives no integer throws instead.
  return m_effects.object ? GetLongAttribute(m_effects.object, m_effects.ids[kFxCurrentEffectPresetCount]) : 0;
}
void CWMPSkinInterface::GetCurrentEffectTitle(wchar_t* buffer, int size) {
  if (!m_effects.object || !buffer) return;
  std::wstring title = GetStringAttribute(m_effects.object, m_effects.ids[kFxCurrentEffectTitle]);
  // The strict comparison leaves room for the terminator: with size 5 a title of 4 characters is
  // copied and one of 5 is not. A title that does not fit leaves the buffer as the caller passed
  // it. Comparing as int makes a zero or negative size copy nothing.
  if (static_cast<int>(title.size()) < size) wcscpy(buffer, title.c_str());
}
void CWMPSkinInterface::GetCurrentPresetTitle(wchar_t* buffer, int size) {
  if (!m_effects.object || !buffer) return;
  std::wstring title = GetStringAttribute(m_effects.object, m_effects.ids[kFxCurrentPresetTitle]);
  if (static_cast<int>(title.size()) < size) wcscpy(buffer, title.c_str());
}
int CWMPSkinInterface::GetCurrentPreset() {
  return m_effects.object ? GetLongAttribute(m_effects.object, m_effects.ids[kFxCurrentPreset]) : 0;
}
int CWMPSkinInterface::GetEffectCount() {
  return m_effects.object ? GetLongAttribute(m_effects.object, m_effects.ids[kFxEffectCount]) : 0;
}
bool CWMPSkinInterface::GetFullScreen() {
  return m_effects.object ? GetBooleanAttribute(m_effects.object, m_effects.ids[kFxFullScreen]) : false;
}
void CWMPSkinInterface::PutFullScreen(bool fullScreen) {
  if (m_effects.object) PutBooleanAttribute(m_effects.object, m_effects.ids[kFxFullScreen], fullScreen);
}

HRESULT CWMPSkinInterface::Method(SkinObject& target, int index, const char*) {
  // Unlike the puts, a missing object is an error here, so the caller can tell that no step was
  // taken.
  if (!target.object) return E_POINTER;
  // The null format means a call without arguments.
  return CallMethod(target.object, target.ids[index], DISPATCH_METHOD, nullptr);
}
HRESULT CWMPSkinInterface::next() { return Method(m_effects, kFxNext, "CWMPSkinInterface::next"); }
HRESULT CWMPSkinInterface::nextEffect() { return Method(m_effects, kFxNextEffect, "CWMPSkinInterface::nextEffect"); }
HRESULT CWMPSkinInterface::nextPreset() { return Method(m_effects, kFxNextPreset, "CWMPSkinInterface::nextPreset"); }
HRESULT CWMPSkinInterface::previous() { return Method(m_effects, kFxPrevious, "CWMPSkinInterface::previous"); }
HRESULT CWMPSkinInterface::previousEffect() {
  return Method(m_effects, kFxPreviousEffect, "CWMPSkinInterface::previousEffect");
}
HRESULT CWMPSkinInterface::previousPreset() {
  return Method(m_effects, kFxPreviousPreset, "CWMPSkinInterface::previousPreset");
}

int CWMPSkinInterface::GetBandCount() {
  return m_equalizer.object ? GetLongAttribute(m_equalizer.object, m_equalizer.ids[kEqBands]) : 0;
}
void CWMPSkinInterface::PutBypass(bool bypass) {
  if (m_equalizer.object) PutBooleanAttribute(m_equalizer.object, m_equalizer.ids[kEqBypass], bypass);
}
bool CWMPSkinInterface::GetCrossFade() {
  return m_equalizer.object ? GetBooleanAttribute(m_equalizer.object, m_equalizer.ids[kEqCrossFade]) : false;
}
void CWMPSkinInterface::PutCrossFade(bool crossFade) {
  if (m_equalizer.object) PutBooleanAttribute(m_equalizer.object, m_equalizer.ids[kEqCrossFade], crossFade);
}
int CWMPSkinInterface::GetCrossFadeWindow() {
  return m_equalizer.object ? GetLongAttribute(m_equalizer.object, m_equalizer.ids[kEqCrossFadeWindow]) : 0;
}
void CWMPSkinInterface::PutCrossFadeWindow(int ms) {
  if (m_equalizer.object) PutLongAttribute(m_equalizer.object, m_equalizer.ids[kEqCrossFadeWindow], ms);
}
float CWMPSkinInterface::GetGainRange(int) { return 14.0f; }
void CWMPSkinInterface::PutGain(int band, float gain) {
  // The band counts from 0: band 0 uses ids[10] and band 9 uses ids[19]. Band 10 would already be
  // normalization, so the callers keep to 0 to 9.
  if (m_equalizer.object) PutFloatAttribute(m_equalizer.object, m_equalizer.ids[kEqGainLevel1 + band], gain);
}
// Levels count from 1 and bands from 0, so level 1 passes band 0 and level 10 passes band 9.
void CWMPSkinInterface::PutGainLevel1(float gain) { PutGain(0, gain); }
void CWMPSkinInterface::PutGainLevel2(float gain) { PutGain(1, gain); }
void CWMPSkinInterface::PutGainLevel3(float gain) { PutGain(2, gain); }
void CWMPSkinInterface::PutGainLevel4(float gain) { PutGain(3, gain); }
void CWMPSkinInterface::PutGainLevel5(float gain) { PutGain(4, gain); }
void CWMPSkinInterface::PutGainLevel6(float gain) { PutGain(5, gain); }
void CWMPSkinInterface::PutGainLevel7(float gain) { PutGain(6, gain); }
void CWMPSkinInterface::PutGainLevel8(float gain) { PutGain(7, gain); }
void CWMPSkinInterface::PutGainLevel9(float gain) { PutGain(8, gain); }
void CWMPSkinInterface::PutGainLevel10(float gain) { PutGain(9, gain); }
bool CWMPSkinInterface::GetNormalization() {
  return m_equalizer.object ? GetBooleanAttribute(m_equalizer.object, m_equalizer.ids[kEqNormalization]) : false;
}
void CWMPSkinInterface::PutNormalization(bool normalization) {
  if (m_equalizer.object) PutBooleanAttribute(m_equalizer.object, m_equalizer.ids[kEqNormalization], normalization);
}
void CWMPSkinInterface::PutVideoWidth(int width) {
  if (m_video.object) PutLongAttribute(m_video.object, m_video.ids[kVidWidth], width);
}
void CWMPSkinInterface::PutVideoHeight(int height) {
  if (m_video.object) PutLongAttribute(m_video.object, m_video.ids[kVidHeight], height);
}

bool CWMPSkinInterface::GetBooleanAttribute(IDispatch* object, DISPID id) {
  const char* function = "CWMPSkinInterface::GetBooleanAttribute";
  VARIANT result;
  VariantInit(&result);
  InvokeGet(object, id, result, function);
  // Type and value are read before VariantClear, which resets the variant to VT_EMPTY. The throws
  // come after it, so an answer of the wrong type is freed as well.
  bool isBool = result.vt == VT_BOOL;
  bool value = isBool && result.boolVal == VARIANT_TRUE;
  HRESULT hr = VariantClear(&result);
  if (!isBool) LUMETRA_THROW_HR_IN(function, DISP_E_TYPEMISMATCH, L"invoke failed.");
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"variant clear failed.");
  return value;
}

int CWMPSkinInterface::GetLongAttribute(IDispatch* object, DISPID id) {
  const char* function = "CWMPSkinInterface::GetLongAttribute";
  VARIANT result;
  VariantInit(&result);
  InvokeGet(object, id, result, function);
  int value = 0;
  // Accepts the integer types of up to 32 bits and widens them to int. A VT_UI1 of 200 gives 200;
  // a VT_BOOL or VT_BSTR ends in the type mismatch.
  switch (result.vt) {
    case VT_I2:
    case VT_UI2:
      value = static_cast<int16_t>(result.iVal);
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      value = static_cast<int32_t>(result.lVal);
      break;
    case VT_I1:
      // The cast makes the sign certain, since plain char may be signed or unsigned.
      value = static_cast<int8_t>(result.cVal);
      break;
    case VT_UI1:
      value = result.bVal;
      break;
    default:
      // Cleared before the throw, because a string or object in the variant would otherwise leak.
      VariantClear(&result);
      LUMETRA_THROW_HR_IN(function, DISP_E_TYPEMISMATCH, L"invoke failed.");
  }
  HRESULT hr = VariantClear(&result);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"variant clear failed.");
  return value;
}

std::wstring CWMPSkinInterface::GetStringAttribute(IDispatch* object, DISPID id) {
  const char* function = "CWMPSkinInterface::GetStringAttribute";
  VARIANT result;
  VariantInit(&result);
  InvokeGet(object, id, result, function);
  if (result.vt != VT_BSTR) {
    VariantClear(&result);
    LUMETRA_THROW_HR_IN(function, DISP_E_TYPEMISMATCH, L"invoke failed.");
  }
  // A null BSTR is a valid empty string. SysStringLen gives the stored length, so characters after
  // an embedded null are kept.
  std::wstring text = result.bstrVal ? std::wstring(result.bstrVal, SysStringLen(result.bstrVal)) : std::wstring();
  HRESULT hr = VariantClear(&result);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"variant clear failed.");
  return text;
}

HRESULT CWMPSkinInterface::PutBooleanAttribute(IDispatch* object, DISPID id, bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  HRESULT hr = InvokePut(object, id, v);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CWMPSkinInterface::PutBooleanAttribute", hr, L"invoke failed.");
  // What reaches the caller is a success code, since a failure has already been thrown.
  return hr;
}

HRESULT CWMPSkinInterface::PutLongAttribute(IDispatch* object, DISPID id, int value) {
  VARIANT v;
  // The variant holds a plain number and owns nothing, so it needs no VariantClear after the call.
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  HRESULT hr = InvokePut(object, id, v);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CWMPSkinInterface::PutLongAttribute", hr, L"invoke failed.");
  return hr;
}

HRESULT CWMPSkinInterface::PutFloatAttribute(IDispatch* object, DISPID id, float value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R4;
  v.fltVal = value;
  HRESULT hr = InvokePut(object, id, v);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CWMPSkinInterface::PutFloatAttribute", hr, L"invoke failed.");
  return hr;
}

HRESULT CWMPSkinInterface::CallMethod(IDispatch* object, DISPID id, WORD flags, const char* format, ...) {
  // Id 0 is what Resolve fills in before the object has answered, so it counts as unresolved.
  // Failures come back as an HRESULT here and are not thrown.
  if (!object || id == 0) return E_INVALIDARG;
  std::vector<VARIANTARG> arguments;
  va_list list;
  va_start(list, format);
  bool built = BuildArguments(arguments, format, list);
  va_end(list);
  if (!built) return E_INVALIDARG;
  // The variants borrow what the caller passed. Nothing clears them after the call, so strings and
  // objects given for 's', 'D' and 'U' remain the caller's to release.
  DISPPARAMS params{arguments.empty() ? nullptr : arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | 0x8)) {  // 0x8: DISPATCH_PROPERTYPUTREF
    // Both kinds of put need their value named, as in InvokePut.
    params.rgdispidNamedArgs = &kPropertyPut;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  UINT argError = 0;
  return object->Invoke(id, IID_NULL, kUserDefaultLcid, flags, &params, nullptr, &exception, &argError);
}

bool CWMPSkinInterface::BuildArguments(std::vector<VARIANTARG>& arguments, const char* format, va_list list) {
  arguments.clear();
  // No format is a valid call without arguments, not an error.
  if (!format || !*format) return true;
  size_t count = 0;
  for (const char* c = format; *c; ++c)
    if (*c == '#') ++count;
  arguments.resize(count);
  // Invoke wants the last argument first, so the slots are filled from the end. For "#l#s" the
  // count is 2: the number goes to arguments[1] and the string to arguments[0].
  size_t slot = count;
  for (const char* c = format; *c; ++c) {
    // Anything that is not a '#' is passed over, the type letters included, so separators between
    // the items do no harm.
    if (*c != '#') continue;
    VARIANTARG& v = arguments[--slot];
    VariantInit(&v);
    // Reading c[1] stays within the string: for a '#' at the very end it is the terminator, which
    // falls to the default case.
    switch (c[1]) {
      case 'B':
        v.vt = VT_BOOL | VT_BYREF;
        v.byref = va_arg(list, VARIANT_BOOL*);
        break;
      case 'D':
        v.vt = VT_DISPATCH;
        v.pdispVal = va_arg(list, IDispatch*);
        break;
      case 'U':
        v.vt = VT_UNKNOWN;
        v.punkVal = va_arg(list, IUnknown*);
        break;
      case 'V':
        v.vt = VT_VARIANT | VT_BYREF;
        v.pvarVal = va_arg(list, VARIANT*);
        break;
      case 'b':
        v.vt = VT_BOOL;
        // A VARIANT_BOOL is a short and arrives promoted to int. The mask keeps its 16 bits:
        // VARIANT_TRUE, which is -1, becomes 0xffff and the cast makes it -1 again.
        v.boolVal = static_cast<VARIANT_BOOL>(va_arg(list, int) & 0xffff);
        break;
      case 'd':
        v.vt = VT_DATE;
        v.date = va_arg(list, double);
        break;
      case 'f':
        v.vt = VT_R8;
        // A float is promoted to double in a variadic call, so this case takes both.
        v.dblVal = va_arg(list, double);
        break;
      case 'l':
        v.vt = VT_I4;
        v.lVal = va_arg(list, int32_t);
        break;
      case 's':
        v.vt = VT_BSTR;
        v.bstrVal = va_arg(list, BSTR);
        break;
      default:
        arguments.clear();  // a type outside the table: no call rather than a guess
        return false;
    }
  }
  return true;
}

// ---- CWMPScriptableObject ----------------------------------------------------------------

HRESULT CWMPScriptableObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The count starts at 0, so whoever creates the object must call AddRef before handing it out.
ULONG CWMPScriptableObject::AddRef() { return ++m_refs; }

ULONG CWMPScriptableObject::Release() {
  // The count is kept in a local because the member no longer exists after the delete.
  ULONG count = --m_refs;
  if (count == 0) delete this;  // COM lifetime: the last Release frees the object
  return count;
}

HRESULT CWMPScriptableObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  static const wchar_t* const kMethods[] = {L"SetEffectsDispatch", L"SetEqualizerSettingsDispatch", L"SetVideoDispatch",
                                            L"SetVideoSettingsDispatch"};
  if (!names || !ids) return E_POINTER;
  for (UINT i = 0; i < count; ++i) {
    // An unknown or null name keeps id 0 and the call still succeeds; Invoke then refuses that id.
    // Known names get their position plus one, so SetVideoDispatch is 3.
    ids[i] = 0;
    for (int m = 0; m < 4; ++m)
      if (names[i] && wcscmp(names[i], kMethods[m]) == 0) ids[i] = m + 1;
  }
  return S_OK;
}

HRESULT CWMPScriptableObject::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT* argError) {
  if (id < 1 || id > 4) return DISP_E_MEMBERNOTFOUND;
  // The call comes from a skin script in a file the user can write: the one argument must be
  // there and must be an object before its pointer is used.
  if (!params || params->cArgs != 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
  // By value the variant holds the object pointer itself; by reference it holds the address of
  // one, hence the extra dereference. The pointer is borrowed and may be null, which Resolve
  // answers by dropping the object it held.
  const VARIANTARG& argument = params->rgvarg[0];
  IDispatch* object = nullptr;
  if (argument.vt == VT_DISPATCH)
    object = argument.pdispVal;
  else if (argument.vt == (VT_DISPATCH | VT_BYREF) && argument.byref)
    object = *static_cast<IDispatch**>(argument.byref);
  else {
    if (argError) *argError = 0;
    return DISP_E_TYPEMISMATCH;
  }
  // Once SetHost has passed null, a script that still holds this object can call it without
  // effect.
  if (!m_host) return S_OK;
  // The results of the four setters are not passed on: the script gets S_OK, and a failed resolve
  // shows in the skin interface having no object.
  switch (id) {
    case 1:
      m_host->SetEffectsDispatch(object);
      break;
    case 2:
      m_host->SetEqualizerSettingsDispatch(object);
      break;
    case 3:
      m_host->SetVideoDispatch(object);
      break;
    default:
      m_host->SetVideoSettingsDispatch(object);
      break;
  }
  return S_OK;
}

}  // namespace lumetra
