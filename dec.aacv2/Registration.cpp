// The plug-in's registration: the COM class, the filter mapper's entry, and the keys that send
// the radio schemes ("lumetra", and "lumetras" for its https tracks), .aac and .m4a files and
// http addresses of them to this filter. Unregistration undoes the class, the mapper entry and
// the routing that still sends to this filter, so that an uninstall leaves no key naming it.
// Either is done for the machine or, through DllInstall, for the current user alone.
// A routing row that cannot be written fails the registration, which then takes back its writes.
#include "dec.aacv2/SourceFilter.h"

#include "shared/lumetra.string.h"

#include <win/com.h>
#include <win/registry.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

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
// pass for one that has it. Every write is journalled, so that a failed registration can take
// back what it wrote: a value as it was before, a key it made removed again.
class RowWriter {
public:
  ~RowWriter() {
    for (auto& [key, place] : m_places) RegCloseKey(key);
  }
  LSTATUS Failure() const { return m_failure; }

  HKEY Open(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, kAccess, &key);
    if (status == ERROR_FILE_NOT_FOUND) return nullptr;
    if (!Check(status)) return nullptr;
    m_places.emplace_back(key, Place{root, path});
    return key;
  }
  HKEY Create(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LSTATUS status =
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &key, &disposition);
    if (!Check(status)) return nullptr;
    if (disposition == REG_CREATED_NEW_KEY) m_journal.push_back({Entry::kKey, {root, path}, {}, false, 0, {}});
    m_places.emplace_back(key, Place{root, path});
    return key;
  }
  // A subkey made below a parent that must exist already.
  HKEY CreateUnder(HKEY root, const std::wstring& parent, const std::wstring& subkey) {
    HKEY probe = nullptr;
    LSTATUS status = RegOpenKeyExW(root, parent.c_str(), 0, KEY_READ, &probe);
    if (status == ERROR_FILE_NOT_FOUND) return nullptr;
    if (!Check(status)) return nullptr;
    RegCloseKey(probe);
    return Create(root, parent + L"\\" + subkey);
  }
  void SetString(HKEY key, const std::wstring& name, const std::wstring& value) {
    Set(key, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    Set(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  // Takes back every write, the last first: values get their old data, new keys go.
  void Undo() {
    for (auto entry = m_journal.rbegin(); entry != m_journal.rend(); ++entry) {
      if (entry->kind == Entry::kKey) {
        RegDeleteKeyW(entry->place.root, entry->place.path.c_str());
        continue;
      }
      HKEY key = nullptr;
      if (RegOpenKeyExW(entry->place.root, entry->place.path.c_str(), 0, kAccess, &key) != ERROR_SUCCESS) continue;
      if (entry->existed)
        RegSetValueExW(key, entry->name.c_str(), 0, entry->type, entry->data.data(),
                       static_cast<DWORD>(entry->data.size()));
      else
        RegDeleteValueW(key, entry->name.c_str());
    }
    m_journal.clear();
  }

private:
  struct Place {
    HKEY root;
    std::wstring path;
  };
  struct Entry {
    enum Kind { kKey, kValue } kind;
    Place place;
    std::wstring name;
    bool existed;  // a value: it was there before, with this type and data
    DWORD type;
    std::vector<BYTE> data;
  };

  void Set(HKEY key, const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
    auto place = std::find_if(m_places.begin(), m_places.end(), [key](const auto& p) { return p.first == key; });
    Entry entry{Entry::kValue, place != m_places.end() ? place->second : Place{}, name, false, 0, {}};
    DWORD oldType = 0, oldSize = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &oldType, nullptr, &oldSize) == ERROR_SUCCESS) {
      // a text's size counts UTF-16 units: a buffer of wchar_t of that count holds it
      std::vector<BYTE> old(static_cast<size_t>(oldSize) * (oldType == REG_SZ ? sizeof(wchar_t) / 2 : 1) +
                            sizeof(wchar_t));
      DWORD room = static_cast<DWORD>(old.size());
      if (RegQueryValueExW(key, name.c_str(), nullptr, &oldType, old.data(), &room) == ERROR_SUCCESS) {
        entry.existed = true;
        entry.type = oldType;
        old.resize(oldType == REG_SZ ? (std::wcslen(reinterpret_cast<const wchar_t*>(old.data())) + 1) * sizeof(wchar_t)
                                     : room);
        entry.data = std::move(old);
      }
    }
    if (!Check(RegSetValueExW(key, name.c_str(), 0, type, data, size))) return;
    if (place != m_places.end()) m_journal.push_back(std::move(entry));
  }
  bool Check(LSTATUS status) {
    if (status != ERROR_SUCCESS && m_failure == ERROR_SUCCESS) m_failure = status;
    return status == ERROR_SUCCESS;
  }
  LSTATUS m_failure = ERROR_SUCCESS;
  std::vector<std::pair<HKEY, Place>> m_places;  // the keys handed out, closed at the end
  std::vector<Entry> m_journal;
};

// Every row is tried; the result is the first failure.
LSTATUS WriteRoutingRows(RowWriter& rows, const std::wstring& clsid) {
  if (HKEY key = rows.Open(HKEY_CLASSES_ROOT, lumetra::str::ToUpper(L"http") + L"\\Extensions")) {
    for (const wchar_t* ext : kExtensions) rows.SetString(key, L"." + lumetra::str::ToUpper(ext), clsid);
  }
  for (const wchar_t* scheme : kSchemes) {
    if (HKEY key =
            rows.CreateUnder(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes", scheme)) {
      rows.SetDword(key, L"Runtime", 7);
    }
  }
  for (const wchar_t* ext : kExtensions) {
    if (HKEY key = rows.CreateUnder(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions",
                                    L"." + lumetra::str::ToLower(ext))) {
      rows.SetDword(key, L"Permissions", 31);
      rows.SetDword(key, L"Runtime", 7);
    }
  }
  if (HKEY key = rows.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions")) {
    for (const wchar_t* ext : kExtensions) rows.SetString(key, ext, L"audio");
  }
  for (const wchar_t* ext : kExtensions) {
    if (HKEY key = rows.CreateUnder(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", L"." + lumetra::str::ToLower(ext))) {
      rows.SetString(key, L"Source Filter", clsid);
      rows.SetString(key, L"Media Type", GuidText(MEDIATYPE_Audio));
      rows.SetString(key, L"Subtype", GuidText(MEDIASUBTYPE_PCM));
    }
  }
  for (const wchar_t* scheme : kSchemes) {
    if (HKEY key = rows.Create(HKEY_CLASSES_ROOT, scheme)) {
      rows.SetString(key, L"Source Filter", clsid);
    }
  }
  return rows.Failure();
}

// Whether the key's value is the class id, ignoring case.
bool Names(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& clsid) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t text[60] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  DWORD type = 0;
  bool names = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
               type == REG_SZ && lumetra::str::ToUpper(text) == lumetra::str::ToUpper(clsid);
  RegCloseKey(key);
  return names;
}

void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// A key the registration made goes once nothing is left in it.
void DeleteIfEmpty(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0, values = 0;
  LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                    nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(root, path.c_str());
}

// The routing rows that still send to this filter go; the media player's tables of the types
// name no filter and stay, as do values another filter has taken since.
void RemoveRoutingRows(const std::wstring& clsid) {
  const std::wstring http = lumetra::str::ToUpper(L"http") + L"\\Extensions";
  for (const wchar_t* ext : kExtensions) {
    const std::wstring name = L"." + lumetra::str::ToUpper(ext);
    if (Names(HKEY_CLASSES_ROOT, http, name.c_str(), clsid)) DeleteValue(HKEY_CLASSES_ROOT, http, name.c_str());
    // the key's media type and subtype are this filter's too
    const std::wstring local = L"Media Type\\Extensions\\." + lumetra::str::ToLower(ext);
    if (Names(HKEY_CLASSES_ROOT, local, L"Source Filter", clsid)) RegDeleteKeyW(HKEY_CLASSES_ROOT, local.c_str());
  }
  for (const wchar_t* scheme : kSchemes) {
    if (Names(HKEY_CLASSES_ROOT, scheme, L"Source Filter", clsid))
      DeleteValue(HKEY_CLASSES_ROOT, scheme, L"Source Filter");
    DeleteIfEmpty(HKEY_CLASSES_ROOT, scheme);
    const std::wstring player = std::wstring(L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes\\") + scheme;
    DeleteValue(HKEY_LOCAL_MACHINE, player, L"Runtime");
    DeleteIfEmpty(HKEY_LOCAL_MACHINE, player);
  }
}

HRESULT CreateMapper(IFilterMapper2** mapper) {
  return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper));
}

bool ClassRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(CLSID_AacSourceFilter)).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

HRESULT RegisterWithMapper() {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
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
  hr = mapper->RegisterFilter(CLSID_AacSourceFilter, kAacSourceFilterName, nullptr, &CLSID_LegacyAmFilterCategory,
                              nullptr, &record);
  mapper->Release();
  return hr;
}

HRESULT UnregisterFromMapper() {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CreateMapper(&mapper);
  if (FAILED(hr)) return hr;
  hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_AacSourceFilter);
  mapper->Release();
  // a filter that is not registered is no failure of its unregistration
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

}  // namespace

// A registration that fails leaves nothing of itself behind: the rows it wrote are taken back,
// and the class and the mapper's entry go again unless an earlier registration had made them.
STDAPI DllRegisterServer() {
  const bool earlier = ClassRegistered();
  auto takeBack = [earlier](HRESULT failure) {
    if (!earlier) {
      UnregisterFromMapper();
      AMovieDllRegisterServer2(FALSE);
    }
    return failure;
  };
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return takeBack(hr);
  hr = RegisterWithMapper();
  if (FAILED(hr)) return takeBack(hr);
  RowWriter rows;
  LSTATUS failure = WriteRoutingRows(rows, GuidText(CLSID_AacSourceFilter));
  if (failure == ERROR_SUCCESS) return hr;
  rows.Undo();
  return takeBack(HRESULT_FROM_WIN32(failure));
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  RemoveRoutingRows(GuidText(CLSID_AacSourceFilter));
  return UnregisterFromMapper();
}

// For "user" (regsvr32 -n -i:user) the registration or its undoing is the current user's alone,
// for a user who may not write the machine's: the user's classes stand for HKEY_CLASSES_ROOT and
// the user's hive for the machine's, which holds no media player's tables, so those rows are
// skipped; the user's classes get an extension table of their own for the .aac and .m4a rows.
// Any other command line is the machine's registration.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  if (!commandLine || lumetra::str::ToLower(commandLine) != L"user")
    return install ? DllRegisterServer() : DllUnregisterServer();
  HRESULT hr = LumetraSetPerUserRegistration(true);
  if (FAILED(hr)) return hr;
  HKEY table = nullptr;
  LSTATUS status = install ? RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, kAccess, nullptr, &table, nullptr)
                           : ERROR_SUCCESS;
  if (table) RegCloseKey(table);
  hr = status != ERROR_SUCCESS ? HRESULT_FROM_WIN32(static_cast<DWORD>(status))
       : install               ? DllRegisterServer()
                               : DllUnregisterServer();
  LumetraSetPerUserRegistration(false);
  return hr;
}
