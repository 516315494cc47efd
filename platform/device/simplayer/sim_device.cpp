// The simulated player itself: its identity texts, power, status, formats and properties, and
// the MTP pass-through that answers the vendor operation 0x9701.
#include "platform/device/simplayer/sim_player.h"

#include "platform/core/com_object.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace lumetra::device::sim {

namespace {

// Answers a media application's questions about one plugged player from a copy of its
// configuration taken at construction. Calls that consult the player first pass their name and the
// plug generation to Enter, and any result other than S_OK goes back to the caller before an
// argument is checked or an output written. Live state (the status, the recorded command blocks,
// the network mode) stays in the shared Player and is touched under its lock. Storage is handed on
// to an enumerator carrying the same player and generation.
class CDevice : public com::CUnknownImpl<IWMDMDevice3> {
public:
  CDevice(std::shared_ptr<Player> player, unsigned generation) : m_player(std::move(player)), m_generation(generation) {
    m_config = m_player->config;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The two later interfaces are offered only when the configuration has them, each by its own
    // flag, so an older device can be simulated. One pointer serves every accepted id, because the
    // device interfaces form a single inheritance chain.
    if (riid == IID_IUnknown || riid == IID_IWMDMDevice || (riid == IID_IWMDMDevice2 && m_config.hasDevice2) ||
        (riid == IID_IWMDMDevice3 && m_config.hasDevice3))
      *object = static_cast<IWMDMDevice3*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT GetName(LPWSTR name, UINT maxChars) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetName");
    return hr != S_OK ? hr : CopyText(m_config.name, name, maxChars);
  }
  HRESULT GetManufacturer(LPWSTR name, UINT maxChars) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetManufacturer");
    return hr != S_OK ? hr : CopyText(m_config.manufacturer, name, maxChars);
  }
  HRESULT GetVersion(DWORD* version) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetVersion");
    // A null output is tolerated here and in GetType: nothing is written and the call still
    // returns S_OK.
    if (hr == S_OK && version) *version = m_config.version;
    return hr;
  }
  HRESULT GetType(DWORD* type) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetType");
    if (hr == S_OK && type) *type = m_config.type;
    return hr;
  }
  HRESULT GetSerialNumber(PWMDMID serialNumber, BYTE*) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetSerialNumber");
    if (hr != S_OK) return hr;
    if (!serialNumber) return E_INVALIDARG;
    std::memset(serialNumber, 0, sizeof(*serialNumber));
    serialNumber->cbSize = sizeof(WMDMID);
    serialNumber->dwVendorID = m_config.vendorId;
    // Copies at most WMDMID_LENGTH bytes, the size of pID; after a shorter serial the rest stays
    // zero from the memset.
    size_t n = std::min<size_t>(m_config.serial.size(), WMDMID_LENGTH);
    std::memcpy(serialNumber->pID, m_config.serial.data(), n);
    serialNumber->SerialNumberLength = static_cast<UINT>(m_config.serial.size());
    return S_OK;
  }
  HRESULT GetPowerSource(DWORD* capabilities, DWORD* percentRemaining) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetPowerSource");
    if (hr != S_OK) return hr;
    if (capabilities) *capabilities = m_config.powerSource;
    if (percentRemaining) *percentRemaining = m_config.powerPercent;
    return S_OK;
  }
  HRESULT GetStatus(DWORD* status) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetStatus");
    if (hr != S_OK) return hr;
    if (!status) return E_INVALIDARG;
    // Unlike the configured values, the status can change while the device is in use, so it is
    // read under the player's lock.
    std::lock_guard<std::mutex> guard(m_player->lock);
    *status = m_player->deviceStatus;
    return S_OK;
  }
  HRESULT GetDeviceIcon(ULONG*) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetDeviceIcon");
    // Enter's result takes precedence: the call reports not supported only when Enter returned
    // S_OK.
    return hr != S_OK ? hr : WMDM_E_NOTSUPPORTED;
  }
  HRESULT EnumStorage(IWMDMEnumStorage** enumerator) override {
    HRESULT hr = Enter(L"IWMDMDevice::EnumStorage");
    if (hr != S_OK) return hr;
    if (!enumerator) return E_INVALIDARG;
    *enumerator = MakeStorageEnum(m_player, m_generation, std::make_shared<const std::vector<std::wstring>>(1));
    return S_OK;
  }
  HRESULT GetFormatSupport(_WAVEFORMATEX** formats, UINT* formatCount, LPWSTR** mimeTypes,
                           UINT* mimeTypeCount) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetFormatSupport");
    if (hr != S_OK) return hr;
    // All four outputs are required because each is written unconditionally below.
    if (!formats || !formatCount || !mimeTypes || !mimeTypeCount) return E_INVALIDARG;
    // The last field, the count of extra bytes, is 0, so copying sizeof(format) takes the whole
    // description.
    _WAVEFORMATEX format = {0x55, 2, 44100, 16000, 1, 0, 0};
    *formats = TaskCopyBytes<_WAVEFORMATEX>(&format, sizeof(format));
    *formatCount = 1;
    const wchar_t* mimes[] = {L"audio/mpeg", L"audio/mp4"};
    *mimeTypes = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * 2));
    // Each string is its own task allocation beside the array, so the caller frees both strings
    // and then the array. The added 1 keeps the terminator: "audio/mpeg" takes 11 characters.
    for (int i = 0; i < 2; ++i)
      (*mimeTypes)[i] = TaskCopyBytes<WCHAR>(mimes[i], (std::wcslen(mimes[i]) + 1) * sizeof(WCHAR));
    *mimeTypeCount = 2;
    return S_OK;
  }
  HRESULT SendOpaqueCommand(OPAQUECOMMAND*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetStorage(LPCWSTR, IWMDMStorage**) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetCanonicalName(LPWSTR name, UINT maxChars) override {
    HRESULT hr = Enter(L"IWMDMDevice2::GetCanonicalName");
    return hr != S_OK ? hr : CopyText(m_config.canonicalName, name, maxChars);
  }
  HRESULT GetProperty(LPCWSTR name, PROPVARIANT* value) override {
    // A null name becomes an empty key, which matches no property and ends in not supported.
    std::wstring key = name ? name : L"";
    HRESULT hr = Enter(L"IWMDMDevice3::GetProperty", key);
    if (hr != S_OK) return hr;
    if (!value) return E_INVALIDARG;
    // Done before the key is matched, so an unsupported name leaves an empty variant that can
    // still be cleared.
    PropVariantInit(value);
    // The variant receives its own task-allocated copy, terminator included, which then belongs to
    // the caller.
    auto text = [&](const std::wstring& t) {
      value->vt = VT_LPWSTR;
      value->pwszVal = TaskCopyBytes<WCHAR>(t.c_str(), (t.size() + 1) * sizeof(WCHAR));
      return S_OK;
    };
    if (key == L"WMDM/DeviceFriendlyName") return text(m_config.friendlyName);
    if (key == L"WMDM/DeviceModelName") return text(m_config.modelName);
    if (key == L"WMDM/DeviceVendorExtension") return text(m_config.vendorExtension);
    if (key == L"WMDM/DeviceFirmwareVersion") {
      value->vt = VT_UI4;
      value->ulVal = m_config.firmwareVersion;
      return S_OK;
    }
    if (key == L"WMDM/FormatsSupported" || key == L"WMDM/SupportedDeviceProperties") {
      std::vector<std::wstring> names = {L"WMDM/DeviceFriendlyName", L"WMDM/DeviceModelName",
                                         L"WMDM/DeviceFirmwareVersion", L"WMDM/FormatsSupported"};
      bool formats = key == L"WMDM/FormatsSupported";
      size_t count = formats ? m_config.formatsSupported.size() : names.size();
      // The array's type combines VT_ARRAY with the element type, and each element is still a full
      // variant with its own vt.
      value->vt =
          static_cast<VARTYPE>(VT_ARRAY | (formats ? static_cast<VARTYPE>(VT_UI4) : static_cast<VARTYPE>(VT_LPWSTR)));
      value->parray.cElems = static_cast<ULONG>(count);
      // An empty list still allocates room for one element, so pElems does not depend on a
      // zero-byte allocation; cElems stays 0.
      value->parray.pElems = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT) * (count ? count : 1)));
      for (size_t i = 0; i < count; ++i) {
        PROPVARIANT& element = value->parray.pElems[i];
        PropVariantInit(&element);
        if (formats) {
          element.vt = VT_UI4;
          element.ulVal = m_config.formatsSupported[i];
        } else {
          element.vt = VT_LPWSTR;
          element.pwszVal = TaskCopyBytes<WCHAR>(names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
        }
      }
      return S_OK;
    }
    return WMDM_E_NOTSUPPORTED;
  }
  HRESULT SetProperty(LPCWSTR, const PROPVARIANT*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT DeviceIoControl(DWORD ioControlCode, BYTE* in, DWORD inSize, BYTE* out, DWORD* outSize) override {
    HRESULT hr = Enter(L"IWMDMDevice3::DeviceIoControl", std::to_wstring(ioControlCode));
    if (hr != S_OK) return hr;
    if (ioControlCode != IOCTL_MTP_CUSTOM_COMMAND) return WMDM_E_NOTSUPPORTED;
    // Both buffers must hold at least the fixed command header, since the copies below read and
    // write that much without further checks.
    if (!in || inSize < SIZEOF_REQUIRED_COMMAND_DATA_IN || !out || !outSize ||
        *outSize < SIZEOF_REQUIRED_COMMAND_DATA_OUT)
      return E_INVALIDARG;
    MTP_COMMAND_DATA_IN command;
    std::memcpy(&command, in, SIZEOF_REQUIRED_COMMAND_DATA_IN);
    std::string reply;
    {
      std::lock_guard<std::mutex> guard(m_player->lock);
      // Keeps the whole input, including data after the header, and does so for every operation
      // code, even one answered as unsupported.
      m_player->blocks.emplace_back(reinterpret_cast<const char*>(in), inSize);
      // NumParams is tested before Params[0] is used. A first parameter of 1 fetches the identity
      // reply, 2 turns network mode on, and other values change nothing and leave the reply empty.
      if (command.OpCode == 0x9701 && command.NumParams >= 1 && command.Params[0] == 1) reply = m_config.identityReply;
      if (command.OpCode == 0x9701 && command.NumParams >= 1 && command.Params[0] == 2) m_player->networkMode = true;
    }
    MTP_COMMAND_DATA_OUT header = {};
    // A refused operation is reported in this response code only; the method itself still returns
    // S_OK.
    header.ResponseCode = command.OpCode == 0x9701 ? 0x2001 : 0x2005;  // OK, operation not supported
    // This is the full reply length, even when the caller's buffer takes less. With a 100-byte
    // reply and room for 60 after the header, it says 100, while outSize becomes the header size
    // plus 60.
    header.CommandReadDataSize = static_cast<DWORD>(reply.size());
    std::memset(out, 0, *outSize);
    std::memcpy(out, &header, SIZEOF_REQUIRED_COMMAND_DATA_OUT);
    // Cannot wrap below zero, because a smaller outSize was turned away above.
    size_t room = *outSize - SIZEOF_REQUIRED_COMMAND_DATA_OUT;
    size_t copied = std::min(room, reply.size());
    std::memcpy(out + SIZEOF_REQUIRED_COMMAND_DATA_OUT, reply.data(), copied);
    *outSize = static_cast<DWORD>(SIZEOF_REQUIRED_COMMAND_DATA_OUT + copied);
    return S_OK;
  }

private:
  // Adds the generation this object was made with, so the player can tell which plugging the call
  // belongs to.
  HRESULT Enter(const wchar_t* call, const std::wstring& detail = {}) {
    return m_player->Enter(m_generation, call, detail);
  }

  // Shared ownership keeps the player alive as long as a device object still refers to it.
  std::shared_ptr<Player> m_player;
  unsigned m_generation;
  LumetraSimPlayerConfig m_config;  // a copy: identity does not change while plugged
};

}  // namespace

IWMDMDevice* MakeDevice(const std::shared_ptr<Player>& player, unsigned generation) {
  return new CDevice(player, generation);
}

}  // namespace lumetra::device::sim
