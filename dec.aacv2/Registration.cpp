// The plug-in's registration: the COM class, the filter mapper's entry, and the keys that send
// the radio schemes ("lumetra", and "lumetras" for its https tracks), .aac and .m4a files and
// http addresses of them to this filter. Unregistration undoes the class and the mapper entry.
// A routing row that cannot be written fails the registration.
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

// The routing rows' writes. A parent key the machine lacks (no media player, no HTTP
// extensions key) skips its row; any other failure, a key that cannot be written for want of
// rights above all, is kept and reported, so that a registration without its routing does not
// pass for one that has it.
class RowWriter {
public:
  LSTATUS Failure() const { return m_failure; }

  HKEY Open(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, kAccess, &key);
    if (status == ERROR_FILE_NOT_FOUND) return nullptr;
    return Check(status) ? key : nullptr;
  }
  HKEY Create(HKEY parent, const std::wstring& path) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &key, nullptr);
    return Check(status) ? key : nullptr;
  }
  // A subkey made below a parent that must exist already.
  HKEY CreateUnder(HKEY root, const std::wstring& parent, const std::wstring& subkey) {
    HKEY opened = Open(root, parent);
    if (!opened) return nullptr;
    HKEY key = Create(opened, subkey);
    RegCloseKey(opened);
    return key;
  }
  void SetString(HKEY key, const std::wstring& name, const std::wstring& value) {
    Check(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
  }
  void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    Check(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
  }

private:
  bool Check(LSTATUS status) {
    if (status != ERROR_SUCCESS && m_failure == ERROR_SUCCESS) m_failure = status;
    return status == ERROR_SUCCESS;
  }
  LSTATUS m_failure = ERROR_SUCCESS;
};

// Every row is tried; the result is the first failure.
LSTATUS WriteRoutingRows(const std::wstring& clsid) {
  RowWriter rows;
  if (HKEY key = rows.Open(HKEY_CLASSES_ROOT, lumetra::str::ToUpper(L"http") + L"\\Extensions")) {
    for (const wchar_t* ext : kExtensions) rows.SetString(key, L"." + lumetra::str::ToUpper(ext), clsid);
    RegCloseKey(key);
  }
  for (const wchar_t* scheme : kSchemes) {
    if (HKEY key = rows.CreateUnder(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes", scheme)) {
      rows.SetDword(key, L"Runtime", 7);
      RegCloseKey(key);
    }
  }
  for (const wchar_t* ext : kExtensions) {
    if (HKEY key = rows.CreateUnder(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions",
                                    L"." + lumetra::str::ToLower(ext))) {
      rows.SetDword(key, L"Permissions", 31);
      rows.SetDword(key, L"Runtime", 7);
      RegCloseKey(key);
    }
  }
  if (HKEY key = rows.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions")) {
    for (const wchar_t* ext : kExtensions) rows.SetString(key, ext, L"audio");
    RegCloseKey(key);
  }
  for (const wchar_t* ext : kExtensions) {
    if (HKEY key = rows.CreateUnder(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", L"." + lumetra::str::ToLower(ext))) {
      rows.SetString(key, L"Source Filter", clsid);
      rows.SetString(key, L"Media Type", GuidText(MEDIATYPE_Audio));
      rows.SetString(key, L"Subtype", GuidText(MEDIASUBTYPE_PCM));
      RegCloseKey(key);
    }
  }
  for (const wchar_t* scheme : kSchemes) {
    if (HKEY key = rows.Create(HKEY_CLASSES_ROOT, scheme)) {
      rows.SetString(key, L"Source Filter", clsid);
      RegCloseKey(key);
    }
  }
  return rows.Failure();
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
  mapper->Release();
  if (FAILED(hr)) return hr;
  LSTATUS rows = WriteRoutingRows(GuidText(CLSID_AacSourceFilter));
  return rows == ERROR_SUCCESS ? hr : HRESULT_FROM_WIN32(rows);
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
