// The filter mapper (CLSID_FilterMapper2): what filters register about themselves, kept under
// HKCR\CLSID\{category}\Instance\{id} (dshow.h has the layout).
#include <win/dshow.h>
#include <win/registry.h>

#include "platform/core/com_object.h"

#include <string>

namespace lumetra::media {
namespace {

// Writes and removes filter registrations as registry keys under HKEY_CLASSES_ROOT. Registering
// and unregistering both build the entry's path with EntryKey, so a filter is found again only
// with the category and instance it was registered with. RegisterFilter clears the old pins, then
// opens one Writer each for the entry, every pin and every media type, and returns at the first
// Writer that reports a failure. The mapper itself holds no state; everything lives in the
// registry.
std::wstring Text(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// A null category means the legacy one, and a null or empty instance falls back to the filter's
// class id in braces.
std::wstring EntryKey(const CLSID* category, LPCOLESTR instance, REFCLSID filter) {
  return L"CLSID\\" + Text(category ? *category : CLSID_LegacyAmFilterCategory) + L"\\Instance\\" +
         (instance && *instance ? std::wstring(instance) : Text(filter));
}

// A key held open for writing; every write after a failure does nothing, the first failure is kept.
class Writer {
public:
  explicit Writer(const std::wstring& path) {
    // RegCreateKeyExW also makes the missing parents, so a path ending in Pins\0\Types\0 needs no
    // earlier step for Types.
    m_status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr);
  }
  ~Writer() {
    if (m_key) RegCloseKey(m_key);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // REG_SZ data is sized in bytes with its terminator: "abc" is stored as (3 + 1) *
  // sizeof(wchar_t).
  void Text(LPCWSTR name, const std::wstring& text) {
    if (m_status == ERROR_SUCCESS)
      m_status = RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void Number(LPCWSTR name, DWORD value) {
    if (m_status == ERROR_SUCCESS)
      m_status = RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LSTATUS Status() const { return m_status; }

private:
  HKEY m_key = nullptr;
  LSTATUS m_status;
};

// Status 2 (file not found), for example, becomes 0x80070002.
HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

class FilterMapper : public com::CUnknownImpl<IFilterMapper2> {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IUnknown, IFilterMapper2>(riid, object);
  }

  HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category, LPCOLESTR instance,
                         const REGFILTER2* information) override {
    if (moniker) *moniker = nullptr;
    if (!information) return E_POINTER;
    // The version decides which pin array the structure carries; rgPins below belongs to version
    // 1.
    if (information->dwVersion != 1) return E_INVALIDARG;
    std::wstring key = EntryKey(category, instance, filter);
    // Writer only overwrites values, so without this, going from three unnamed pins to one would
    // leave keys 1 and 2 behind.
    SHDeleteKeyW(HKEY_CLASSES_ROOT, (key + L"\\Pins").c_str());  // a second registration replaces the first
    Writer entry(key);
    entry.Text(L"FriendlyName", name ? name : L"");
    entry.Text(L"CLSID", Text(filter));
    entry.Number(L"Merit", information->dwMerit);
    if (entry.Status() != ERROR_SUCCESS) return FromStatus(entry.Status());
    for (ULONG i = 0; i < information->cPins; ++i) {
      const REGFILTERPINS& pin = information->rgPins[i];
      // An unnamed pin is keyed by its index, the first as Pins\0.
      std::wstring pinKey = key + L"\\Pins\\" + (pin.strName ? pin.strName : std::to_wstring(i));
      Writer values(pinKey);
      values.Number(L"Rendered", pin.bRendered ? 1 : 0);
      values.Number(L"Output", pin.bOutput ? 1 : 0);
      values.Number(L"Zero", pin.bZero ? 1 : 0);
      values.Number(L"Many", pin.bMany ? 1 : 0);
      if (values.Status() != ERROR_SUCCESS) return FromStatus(values.Status());
      for (UINT t = 0; t < pin.nMediaTypes; ++t) {
        Writer type(pinKey + L"\\Types\\" + std::to_wstring(t));
        const REGPINTYPES& types = pin.lpMediaType[t];
        type.Text(L"Major", Text(types.clsMajorType ? *types.clsMajorType : GUID_NULL));
        type.Text(L"Minor", Text(types.clsMinorType ? *types.clsMinorType : GUID_NULL));
        if (type.Status() != ERROR_SUCCESS) return FromStatus(type.Status());
      }
    }
    return S_OK;
  }

  // Deletes the entry with its whole subtree, pins and types included.
  HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) override {
    return FromStatus(SHDeleteKeyW(HKEY_CLASSES_ROOT, EntryKey(category, instance, filter).c_str()));
  }
};

}  // namespace

HRESULT CreateFilterMapper(REFIID riid, void** object) {
  auto* mapper = new FilterMapper;
  HRESULT hr = mapper->QueryInterface(riid, object);
  // Drops the creator's reference: after a successful query the caller's keeps the mapper alive,
  // after a failed one it is freed here.
  mapper->Release();
  return hr;
}

}  // namespace lumetra::media
