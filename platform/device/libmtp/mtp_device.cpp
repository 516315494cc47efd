// A player reached through libmtp: its texts, power, storages, formats and the MTP
// pass-through. Values MTP does not carry are made up plainly: the type is a playback storage
// device, the status is ready, there is no icon, and a version text ("1.2.3") becomes one byte
// per number ("01020300").
//
// The pass-through sends an operation with its parameters and no data phase (libmtp offers no
// other), so no data comes back: a request for the player's identity text gets an empty reply,
// and one that the player answers with data fails.
#include "platform/device/libmtp/mtp_session.h"

#include "platform/core/com_object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace lumetra::device::mtp {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The first run of dotted numbers, one byte each (at most 255, at most four numbers):
// "V1.2.3 build 7" gives 0x01020300.
bool VersionOf(const std::wstring& text, DWORD* version) {
  // Leading text without a digit is skipped, so the "V" of "V1.2.3" does no harm. The digits after
  // it are read up to the first gap that is not a single dot.
  size_t at = 0;
  while (at < text.size() && !std::iswdigit(text[at])) ++at;
  // With no digit at all the text holds no version, and the caller's value is left untouched.
  if (at == text.size()) return false;
  DWORD packed = 0;
  int parts = 0;
  while (parts < 4 && at < text.size() && std::iswdigit(text[at])) {
    unsigned long value = 0;
    while (at < text.size() && std::iswdigit(text[at])) {
      // Capping at every digit rather than at the end also keeps a long run of digits from
      // overflowing: "300" goes 3, 30, 255, and further digits leave it at 255.
      value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(text[at] - L'0'), 255);
      ++at;
    }
    // The first number lands in the top byte (shift 24) and the fourth in the lowest (shift 0).
    // Numbers that are missing stay zero, so "1.2" gives 0x01020000.
    packed |= static_cast<DWORD>(value) << (24 - 8 * parts);
    ++parts;
    // One dot is stepped over and anything else ends the version. After "1..2" the loop stands on
    // the second dot, which is no digit, so the result is 0x01000000.
    if (at < text.size() && text[at] == L'.')
      ++at;
    else
      break;
  }
  *version = packed;
  return true;
}

// The COM face of one player. Methods that use the player take LibmtpLock first and then ask the
// session whether it is alive, in that order and under one hold, because the session can be closed
// by another call (DeviceIoControl does so). The lock is recursive, so a method holding it may
// call a helper that takes it again, as GetProperty does with SupportedTypes.
class CDevice : public com::CUnknownImpl<IWMDMDevice3> {
public:
  explicit CDevice(SessionPtr session) : m_session(std::move(session)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IUnknown, IWMDMDevice, IWMDMDevice2, IWMDMDevice3>(riid, object);
  }
  HRESULT GetName(LPWSTR name, UINT maxChars) override {
    return Text(
        [this] {
          // Runs inside Text, which already holds the lock and has found the session alive. The
          // first text that is not empty wins: the friendly name, then the model name, then the
          // product name kept in the session.
          std::wstring text = TakeText(LIBMTP_Get_Friendlyname(m_session->device));
          if (text.empty()) text = TakeText(LIBMTP_Get_Modelname(m_session->device));
          return text.empty() ? m_session->productName : text;
        },
        name, maxChars);
  }
  HRESULT GetManufacturer(LPWSTR name, UINT maxChars) override {
    return Text(
        [this] {
          std::wstring text = TakeText(LIBMTP_Get_Manufacturername(m_session->device));
          return text.empty() ? m_session->vendorName : text;
        },
        name, maxChars);
  }
  HRESULT GetVersion(DWORD* version) override {
    if (!version) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    std::wstring text = TakeText(LIBMTP_Get_Deviceversion(m_session->device));
    // libmtp keeps errors on the device until they are cleared, so one left by this read would
    // still be there when a later call looks at the stack.
    LIBMTP_Clear_Errorstack(m_session->device);
    return VersionOf(text, version) ? S_OK : WMDM_E_NOTSUPPORTED;
  }
  HRESULT GetType(DWORD* type) override {
    if (!type) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    *type = WMDM_DEVICE_TYPE_PLAYBACK | WMDM_DEVICE_TYPE_STORAGE | WMDM_DEVICE_TYPE_NONSDMI;
    return S_OK;
  }
  HRESULT GetSerialNumber(PWMDMID serialNumber, BYTE*) override {
    if (!serialNumber) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    std::string serial = ToLibmtp(m_session->serial);
    // The whole structure is zeroed first, so the bytes of pID behind a short serial number are
    // zero. A longer one is cut at WMDMID_LENGTH bytes, and SerialNumberLength tells how many were
    // copied.
    std::memset(serialNumber, 0, sizeof *serialNumber);
    serialNumber->cbSize = sizeof(WMDMID);
    serialNumber->dwVendorID = m_session->vendorId;
    size_t n = std::min<size_t>(serial.size(), WMDMID_LENGTH);
    std::memcpy(serialNumber->pID, serial.data(), n);
    serialNumber->SerialNumberLength = static_cast<UINT>(n);
    return S_OK;
  }
  HRESULT GetPowerSource(DWORD* capabilities, DWORD* percentRemaining) override {
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    uint8_t most = 0, now = 0;
    // A maximum of zero counts as no battery, which also keeps the division below from dividing by
    // zero.
    bool battery = LIBMTP_Get_Batterylevel(m_session->device, &most, &now) == 0 && most > 0;
    LIBMTP_Clear_Errorstack(m_session->device);
    // A player that tells no battery level is taken as powered by the bus.
    if (capabilities)
      *capabilities = battery ? WMDM_POWER_CAP_BATTERY | WMDM_POWER_IS_BATTERY | WMDM_POWER_PERCENT_AVAILABLE
                              : WMDM_POWER_CAP_EXTERNAL | WMDM_POWER_IS_EXTERNAL;
    // The level is scaled to the player's own maximum: 50 of 200 gives 25. The cap covers a player
    // that reports more than its maximum. Either output may be null when the caller does not want
    // it.
    if (percentRemaining) *percentRemaining = battery ? std::min<DWORD>(100u * now / most, 100u) : 0;
    return S_OK;
  }
  HRESULT GetStatus(DWORD* status) override {
    if (!status) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    *status = WMDM_STATUS_READY;  // calls are serialized: nothing else runs while this one does
    return S_OK;
  }
  HRESULT GetDeviceIcon(ULONG*) override { return Alive() ? WMDM_E_NOTSUPPORTED : WMDM_E_INTERFACEDEAD; }
  HRESULT EnumStorage(IWMDMEnumStorage** enumerator) override {
    if (!enumerator) return E_INVALIDARG;
    *enumerator = nullptr;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    // Asks libmtp to read the storages anew, which fills the device's linked list that the loop
    // walks. The lock must stay held until the walk ends, as another refresh would replace the
    // list.
    if (LIBMTP_Get_Storage(m_session->device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return FailureOf(m_session);
    std::vector<IWMDMStorage*> storages;
    for (LIBMTP_devicestorage_t* s = m_session->device->storage; s; s = s->next)
      if (IWMDMStorage* storage = MakeStorage(m_session, s->id, 0)) storages.push_back(storage);
    *enumerator = MakeStorageEnum(m_session, std::move(storages));
    return S_OK;
  }
  HRESULT GetFormatSupport(_WAVEFORMATEX** formats, UINT* formatCount, LPWSTR** mimeTypes,
                           UINT* mimeTypeCount) override {
    // All four outputs are required, and they are cleared before anything can fail, so a caller
    // never finds an old pointer or count after an error.
    if (!formats || !formatCount || !mimeTypes || !mimeTypeCount) return E_INVALIDARG;
    *formats = nullptr;
    *formatCount = 0;  // MTP lists no wave formats
    *mimeTypes = nullptr;
    *mimeTypeCount = 0;
    std::vector<std::wstring> mimes;
    for (LIBMTP_filetype_t type : SupportedTypes()) {
      const wchar_t* mime = MimeOf(type);
      // Several file types can share one MIME type. The comparison is by content, so each text is
      // listed once, in the order the player gave its types.
      if (mime && std::find(mimes.begin(), mimes.end(), mime) == mimes.end()) mimes.push_back(mime);
    }
    // SupportedTypes gives an empty list for a dead session as well as for a player that names no
    // types; this check tells the two apart.
    if (!Alive()) return WMDM_E_INTERFACEDEAD;
    if (mimes.empty()) return S_OK;
    // The array comes from the COM task allocator because it passes to the caller, who releases it
    // with CoTaskMemFree.
    auto** list = static_cast<LPWSTR*>(CoTaskMemAlloc(mimes.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (size_t i = 0; i < mimes.size(); ++i) list[i] = TaskText(mimes[i]);
    *mimeTypes = list;
    *mimeTypeCount = static_cast<UINT>(mimes.size());
    return S_OK;
  }
  HRESULT SendOpaqueCommand(OPAQUECOMMAND*) override { return WMDM_E_NOTSUPPORTED; }
  // ---- IWMDMDevice2 ----
  HRESULT GetStorage(LPCWSTR, IWMDMStorage**) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetCanonicalName(LPWSTR name, UINT maxChars) override {
    return Text([this] { return m_session->canonicalName; }, name, maxChars);
  }
  // ---- IWMDMDevice3 ----
  HRESULT GetProperty(LPCWSTR name, PROPVARIANT* value) override {
    if (!name || !value) return E_INVALIDARG;
    // Emptied before the session is checked, so the caller can clear the value whatever the
    // result.
    PropVariantInit(value);
    std::wstring key = name;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    LIBMTP_mtpdevice_t* device = m_session->device;
    // An empty text means the player does not have the property, so it is answered as not
    // supported and the value stays empty.
    auto text = [value](const std::wstring& t) {
      if (t.empty()) return WMDM_E_NOTSUPPORTED;
      value->vt = VT_LPWSTR;
      value->pwszVal = TaskText(t);
      return value->pwszVal ? S_OK : E_OUTOFMEMORY;
    };
    HRESULT hr = WMDM_E_NOTSUPPORTED;
    if (key == L"WMDM/DeviceFriendlyName") {
      hr = text(TakeText(LIBMTP_Get_Friendlyname(device)));
    } else if (key == L"WMDM/DeviceModelName") {
      hr = text(TakeText(LIBMTP_Get_Modelname(device)));
    } else if (key == L"WMDM/DeviceFirmwareVersion") {
      DWORD version = 0;
      if (VersionOf(TakeText(LIBMTP_Get_Deviceversion(device)), &version)) {
        value->vt = VT_UI4;
        value->ulVal = version;
        hr = S_OK;
      }
    } else if (key == L"WMDM/SupportedDeviceProperties") {
      // These are the names the other branches answer; a property added there belongs in this list
      // too.
      const wchar_t* names[] = {L"WMDM/DeviceFriendlyName", L"WMDM/DeviceModelName", L"WMDM/DeviceFirmwareVersion",
                                L"WMDM/FormatsSupported"};
      hr = Array(value, VT_LPWSTR, std::size(names), [&](PROPVARIANT& e, size_t i) { e.pwszVal = TaskText(names[i]); });
    } else if (key == L"WMDM/FormatsSupported") {
      std::vector<DWORD> codes;
      for (LIBMTP_filetype_t type : SupportedTypes()) {
        DWORD code = FormatOf(type);
        // Types without a format code are left out, and types that share a code are listed once.
        if (code != WMDM_FORMATCODE_UNDEFINED && std::find(codes.begin(), codes.end(), code) == codes.end())
          codes.push_back(code);
      }
      hr = Array(value, VT_UI4, codes.size(), [&](PROPVARIANT& e, size_t i) { e.ulVal = codes[i]; });
    }
    // "WMDM/DeviceVendorExtension" and the rest: libmtp does not give them.
    LIBMTP_Clear_Errorstack(device);
    return hr;
  }
  HRESULT SetProperty(LPCWSTR, const PROPVARIANT*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT DeviceIoControl(DWORD ioControlCode, BYTE* in, DWORD inSize, BYTE* out, DWORD* outSize) override {
    if (ioControlCode != IOCTL_MTP_CUSTOM_COMMAND) return WMDM_E_NOTSUPPORTED;
    // Both buffers must hold at least the fixed part of their structure, since the copies below do
    // not check again.
    if (!in || inSize < SIZEOF_REQUIRED_COMMAND_DATA_IN || !out || !outSize ||
        *outSize < SIZEOF_REQUIRED_COMMAND_DATA_OUT)
      return E_INVALIDARG;
    MTP_COMMAND_DATA_IN command;
    std::memcpy(&command, in, SIZEOF_REQUIRED_COMMAND_DATA_IN);
    // The count comes from the caller and must not exceed the entries of Params. This and the next
    // refusal need no player, so they come before the lock.
    if (command.NumParams > MTP_COMMAND_MAX_PARAMS) return E_INVALIDARG;
    if (command.NextPhase == MTP_NEXTPHASE_WRITE_DATA && command.CommandWriteDataSize) return WMDM_E_NOTSUPPORTED;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    // on the player's pipes, with the data phase the player answers with
    if (std::unique_ptr<PtpPipe> pipe = PipeOf(*m_session)) {
      // The transaction number is taken under the lock, so two commands on the session cannot get
      // the same one. It advances even when the command fails.
      HRESULT hr = CustomCommand(*pipe, m_session->vendorTransaction++, in, inSize, out, outSize);
      if (hr == WMDM_E_INTERFACEDEAD) Close(m_session);  // its pipes are out of step for good
      return hr;
    }
    // without them, libmtp's operation: the player's data, if it sends any, is not read
    const DWORD* p = command.Params;
    // All five parameters are passed each time; NumParams tells libmtp how many of them count.
    int rc = LIBMTP_Custom_Operation(m_session->device, command.OpCode, static_cast<int>(command.NumParams), p[0], p[1],
                                     p[2], p[3], p[4]);
    if (rc != 0) return FailureOf(m_session);
    MTP_COMMAND_DATA_OUT header = {};
    header.ResponseCode = 0x2001;  // OK
    header.CommandReadDataSize = 0;
    // The whole buffer is cleared before the header is written, and outSize then shrinks to the
    // header, as no data follows it.
    std::memset(out, 0, *outSize);
    std::memcpy(out, &header, SIZEOF_REQUIRED_COMMAND_DATA_OUT);
    *outSize = SIZEOF_REQUIRED_COMMAND_DATA_OUT;
    return S_OK;
  }

private:
  ~CDevice() override = default;

  bool Alive() {
    Guard hold(LibmtpLock());
    return m_session->Alive();
  }

  // Runs read with the lock held on a living session, so the callers' lambdas may use the device
  // without checks of their own. Errors are cleared only after read returns, which covers a read
  // that tries several libmtp calls in turn.
  template <class F>
  HRESULT Text(F read, LPWSTR name, UINT maxChars) {
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    std::wstring text = read();
    LIBMTP_Clear_Errorstack(m_session->device);
    return CopyText(text, name, maxChars);
  }

  std::vector<LIBMTP_filetype_t> SupportedTypes() {
    std::vector<LIBMTP_filetype_t> types;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return types;
    uint16_t* list = nullptr;
    uint16_t count = 0;
    if (LIBMTP_Get_Supported_Filetypes(m_session->device, &list, &count) == 0)
      for (uint16_t i = 0; i < count; ++i) types.push_back(static_cast<LIBMTP_filetype_t>(list[i]));
    // libmtp allocates the list with malloc and leaves it to the caller. It starts as null, so
    // freeing it is also right when the call failed.
    std::free(list);
    LIBMTP_Clear_Errorstack(m_session->device);
    return types;
  }

  template <class F>
  static HRESULT Array(PROPVARIANT* value, VARTYPE element, size_t count, F fill) {
    // Room for one element is taken even when count is 0, so an empty array still has a real
    // pointer and null can only mean that memory ran out. In that case value is returned as it
    // came.
    auto* elements = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT) * (count ? count : 1)));
    if (!elements) return E_OUTOFMEMORY;
    for (size_t i = 0; i < count; ++i) {
      PropVariantInit(&elements[i]);
      elements[i].vt = element;
      // The element's type is already set here, so fill has only the matching member to write:
      // pwszVal for VT_LPWSTR, ulVal for VT_UI4.
      fill(elements[i], i);
    }
    value->vt = static_cast<VARTYPE>(VT_ARRAY | element);
    value->parray.cElems = static_cast<ULONG>(count);
    value->parray.pElems = elements;
    return S_OK;
  }

  // Shared with the storages that EnumStorage makes, so they and the device work on the same
  // session.
  SessionPtr m_session;
};

}  // namespace

IWMDMDevice* MakeDevice(const SessionPtr& session) { return new CDevice(session); }

}  // namespace lumetra::device::mtp
