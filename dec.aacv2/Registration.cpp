// The plug-in's registration: the COM class, the filter mapper's entry, and the keys that send
// the radio schemes ("lumetra", and "lumetras" for its https tracks), .aac and .m4a files and
// http addresses of them to this filter. Unregistration undoes the class and the mapper entry.
#include "dec.aacv2/SourceFilter.h"

#include "shared/lumetra.string.h"

#include <win/com.h>
#include <win/registry.h>

#include <string>

namespace {

constexpr REGSAM kAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
const wchar_t* const kSchemes[] = {L"lumetra", L"lumetras"};
const wchar_t* const kExtensions[] = {L"aac", L"m4a"};

std::wstring GuidText(REFGUID guid) {
  wchar_t text[60] = {};
  StringFromGUID2(guid, text, 60);
  return text;
}

void SetString(HKEY key, const std::wstring& name, const std::wstring& value) {
  RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

HKEY OpenKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  return RegOpenKeyExW(root, path.c_str(), 0, kAccess, &key) == ERROR_SUCCESS ? key : nullptr;
}

HKEY CreateKey(HKEY parent, const std::wstring& path) {
  HKEY key = nullptr;
  return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &key, nullptr) ==
                 ERROR_SUCCESS
             ? key
             : nullptr;
}

// A subkey created under a parent that must exist already (a missing parent skips the row).
HKEY CreateUnder(HKEY root, const std::wstring& parent, const std::wstring& subkey) {
  HKEY opened = OpenKey(root, parent);
  if (!opened) return nullptr;
  HKEY key = CreateKey(opened, subkey);
  RegCloseKey(opened);
  return key;
}

void WriteRoutingRows(const std::wstring& clsid) {
  if (HKEY key = OpenKey(HKEY_CLASSES_ROOT, lumetra::str::ToUpper(L"http") + L"\\Extensions")) {
    for (const wchar_t* ext : kExtensions) SetString(key, L"." + lumetra::str::ToUpper(ext), clsid);
    RegCloseKey(key);
  }
  for (const wchar_t* scheme : kSchemes) {
    if (HKEY key = CreateUnder(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes", scheme)) {
      SetDword(key, L"Runtime", 7);
      RegCloseKey(key);
    }
  }
  for (const wchar_t* ext : kExtensions) {
    if (HKEY key = CreateUnder(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions",
                               L"." + lumetra::str::ToLower(ext))) {
      SetDword(key, L"Permissions", 31);
      SetDword(key, L"Runtime", 7);
      RegCloseKey(key);
    }
  }
  if (HKEY key = OpenKey(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions")) {
    for (const wchar_t* ext : kExtensions) SetString(key, ext, L"audio");
    RegCloseKey(key);
  }
  for (const wchar_t* ext : kExtensions) {
    if (HKEY key = CreateUnder(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", L"." + lumetra::str::ToLower(ext))) {
      SetString(key, L"Source Filter", clsid);
      SetString(key, L"Media Type", GuidText(MEDIATYPE_Audio));
      SetString(key, L"Subtype", GuidText(MEDIASUBTYPE_PCM));
      RegCloseKey(key);
    }
  }
  for (const wchar_t* scheme : kSchemes) {
    if (HKEY key = CreateKey(HKEY_CLASSES_ROOT, scheme)) {
      SetString(key, L"Source Filter", clsid);
      RegCloseKey(key);
    }
  }
}

HRESULT CreateMapper(IFilterMapper2** mapper) {
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper));
}

}  // namespace

STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  static const REGPINTYPES audio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
  static const REGPINTYPES video = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
  static wchar_t pcmName[] = L"PCM Out";
  static wchar_t rgbName[] = L"RGB24 Out";
  const REGFILTERPINS pins[2] = {
      {pcmName, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &audio},
      {rgbName, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &video},
  };
  REGFILTER2 record{1, MERIT_NORMAL, 2, pins};
  hr = mapper->RegisterFilter(CLSID_AacSourceFilter, kAacSourceFilterName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                              &record);
  if (SUCCEEDED(hr)) WriteRoutingRows(GuidText(CLSID_AacSourceFilter));
  mapper->Release();
  return hr;
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  IFilterMapper2* mapper = nullptr;
  hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_AacSourceFilter);
  mapper->Release();
  return hr;
}
