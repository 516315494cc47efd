// CMtpDevice: the cached reads of one device, its busy test, the property list, the 0x9701
// vendor operation and the transfer operations its progress object calls.
#include "portable/mtpdevice.h"

#include <win/atlbase.h>
#include <win/cursor.h>

#include "portable/devicelog.h"
#include "portable/mtpmedia.h"
#include "portable/mtpnotificationhandler.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace lumetra {
namespace {

// Name buffers grow by doubling up to this many characters; a device that still answers
// "too small" then fails the read.
constexpr UINT kMaxTextChars = 64 * 1024;

// Reads a text with the platform's buffer protocol. False for not supported; throws otherwise.
template <class Call>
bool ReadGrowing(UINT startChars, const char* function, Call call, std::wstring& out) {
  // With a start of 256 the sizes run 256, 512 and so on to 65536, nine calls at most. At the
  // limit "too small" no longer continues and falls through to the throw, which ends the loop.
  for (UINT chars = startChars;; chars *= 2) {
    std::vector<WCHAR> buffer(chars, L'\0');
    HRESULT hr = call(buffer.data(), chars);
    if (hr == WMDM_E_BUFFERTOOSMALL && chars < kMaxTextChars) continue;
    if (hr == WMDM_E_NOTSUPPORTED) return false;
    if (FAILED(hr)) LUMETRA_THROW_HR_IN(function, hr, L"");
    // Forces an end on the text, in case the device filled the buffer without a terminating null.
    buffer.back() = L'\0';
    out = buffer.data();
    return true;
  }
}

std::wstring Hex8(uint32_t value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%08x", value);
  return text;
}

void ElementToString(std::wostream& out, VARTYPE type, const PROPVARIANT& value);

}  // namespace

// Writes an array as its elements joined by ", ", so a VT_UI4 array of 3 and 7 becomes "3, 7" and
// an empty array writes nothing. The element type comes from the array's own tag; the vt of the
// single elements is not looked at.
void PropVariantToString(std::wostream& out, const PROPVARIANT& value) {
  if (value.vt & VT_ARRAY) {
    VARTYPE element = value.vt & VT_TYPEMASK;
    if (element == VT_EMPTY || element == VT_NULL) {
      out << L"Unhandled V_VT -- " << value.vt;
      return;
    }
    for (ULONG i = 0; i < value.parray.cElems; ++i) {
      if (i) out << L", ";
      ElementToString(out, element, value.parray.pElems[i]);
    }
    return;
  }
  ElementToString(out, value.vt, value);
}

namespace {

void ElementToString(std::wostream& out, VARTYPE type, const PROPVARIANT& value) {
  switch (type) {
    case VT_EMPTY:
      out << L"VT_EMPTY";
      break;
    case VT_NULL:
      out << L"VT_NULL";
      break;
    case VT_I2:
      out << value.iVal;
      break;
    case VT_I4:
    case VT_INT:
      out << value.lVal;
      break;
    case VT_ERROR:
      out << value.scode;
      break;
    case VT_UI1:
      out << static_cast<unsigned>(value.bVal);
      break;
    case VT_UI2:
      out << value.uiVal;
      break;
    case VT_UI4:
    case VT_UINT:
      out << value.ulVal;
      break;
    case VT_I1:
      // Written as a character, not a number: the value 65 appears as "A".
      out << static_cast<wchar_t>(static_cast<unsigned char>(value.cVal));
      break;
    case VT_R4:
      out << value.fltVal;
      break;
    case VT_R8:
      out << value.dblVal;
      break;
    case VT_BOOL:
      // -1 is the platform's VARIANT_TRUE; any other value, 1 included, is written as "0".
      out << (value.boolVal == -1 ? L"1" : L"0");
      break;
    case VT_BSTR:
      // A BSTR carries its length, so embedded nulls are kept, unlike in the two pointer texts
      // below.
      if (value.bstrVal) out << std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
      break;
    case VT_LPWSTR:
      if (value.pwszVal) out << value.pwszVal;
      break;
    case VT_LPSTR:
      if (value.pszVal) out << str::ConvertA2W(value.pszVal, CP_ACP);
      break;
    case VT_CLSID:
      if (value.puuid) {
        LPOLESTR text = nullptr;
        if (SUCCEEDED(StringFromCLSID(*value.puuid, &text)) && text) out << text;
        // StringFromCLSID allocates the text for the caller; freeing null after a failure does
        // nothing.
        CoTaskMemFree(text);
      }
      break;
    default:
      // Types without a case, such as VT_DATE, leave their number in the text instead of raising
      // an error.
      out << L"Unhandled V_VT -- " << type;
      break;
  }
}

}  // namespace

CMtpDevice::CMtpDevice(IApp* app, IWMDMDevice* device) : m_app(app) {
  m_progress = new CMtpProgress(app, this);
  if (!device) {
    // A constructor that throws gets no destructor call, so the progress object has to be deleted
    // here.
    delete m_progress;
    LUMETRA_THROW_HR_IN("CMtpDevice::CMtpDevice", E_POINTER, L"");
  }
  m_device = device;
  m_device->AddRef();
  // Both newer interfaces are optional. Without m_device2 the canonical name stays empty; without
  // m_device3 properties read as unsupported and SendCommand does nothing.
  if (FAILED(device->QueryInterface(IID_IWMDMDevice2, reinterpret_cast<void**>(&m_device2)))) m_device2 = nullptr;
  if (FAILED(device->QueryInterface(IID_IWMDMDevice3, reinterpret_cast<void**>(&m_device3)))) m_device3 = nullptr;
  // Reads the identity early to fill the cache. RefreshPortableId catches the device errors, so a
  // device that cannot answer can still be constructed.
  PortableId();
}

CMtpDevice::~CMtpDevice() {
  if (m_icon) DestroyIcon(m_icon);
  delete m_progress;
  if (m_storages) m_storages->Release();
  if (m_device3) m_device3->Release();
  if (m_device2) m_device2->Release();
  if (m_device) m_device->Release();
}

// An empty m_name means "not read yet". A device that does not support the call or reports an
// empty name is therefore asked again each time, while other failures throw. The next two readers
// cache in the same way.
std::wstring CMtpDevice::Name() {
  if (m_name.empty())
    ReadGrowing(
        256, "CMtpDevice::Name", [&](WCHAR* b, UINT n) { return m_device->GetName(b, n); }, m_name);
  return m_name;
}

std::wstring CMtpDevice::Manufacturer() {
  if (m_manufacturer.empty())
    ReadGrowing(
        256, "CMtpDevice::Manufacturer", [&](WCHAR* b, UINT n) { return m_device->GetManufacturer(b, n); },
        m_manufacturer);
  return m_manufacturer;
}

std::wstring CMtpDevice::CanonicalName() {
  if (m_canonicalName.empty() && m_device2)
    ReadGrowing(
        256, "CMtpDevice::CanonicalName", [&](WCHAR* b, UINT n) { return m_device2->GetCanonicalName(b, n); },
        m_canonicalName);
  return m_canonicalName;
}

// 0 marks the version as unread, so a device that reports 0, or does not support the call, is
// asked again on the next call.
uint32_t CMtpDevice::Version() {
  if (m_version == 0) {
    DWORD version = 0;
    HRESULT hr = m_device->GetVersion(&version);
    if (hr == WMDM_E_NOTSUPPORTED) return 0;
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::Version", hr, L"");
    m_version = version;
  }
  return m_version;
}

void CMtpDevice::RefreshSerialNumber() {
  // A non-zero cbSize is the "already read" mark that SerialNumber and VendorID share. After a
  // throw it is still 0, so the next call tries again.
  if (m_serial.cbSize != 0) return;
  WMDMID id = {};
  id.cbSize = sizeof(WMDMID);
  HRESULT hr = m_device->GetSerialNumber(&id, nullptr);
  if (hr == WMDM_E_NOTSUPPORTED) {
    std::memset(&m_serial, 0, sizeof(m_serial));
    // Records "not supported" as an answer: the serial number stays empty, the vendor id is 0, and
    // the device is not asked a second time.
    m_serial.cbSize = sizeof(WMDMID);
    return;
  }
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::RefreshSerialNumber", hr, L"");
  m_serial = id;
  // Keeps the mark set even when the device returned a record with cbSize 0.
  if (m_serial.cbSize == 0) m_serial.cbSize = sizeof(WMDMID);
  // The length comes from the device and may exceed the pID array, so it is cut to the array's
  // size before the bytes are read. The next lines also end the text at the first null.
  size_t length = std::min<size_t>(m_serial.SerialNumberLength, WMDMID_LENGTH);
  std::string narrow(reinterpret_cast<const char*>(m_serial.pID), length);
  narrow = narrow.substr(0, narrow.find('\0'));
  m_serialNumber = str::ConvertA2W(narrow, CP_ACP);
}

std::wstring CMtpDevice::SerialNumber() {
  RefreshSerialNumber();
  return m_serialNumber;
}

uint32_t CMtpDevice::VendorID() {
  RefreshSerialNumber();
  return m_serial.dwVendorID;
}

// An identity that came back empty is asked for again on each call.
std::wstring CMtpDevice::PortableId() {
  if (m_portableId.empty()) RefreshPortableId();
  return m_portableId;
}

// Not cached, unlike the names: each power question asks the device anew. The source is a set of
// flags, so a device can be on battery and external power at once.
void CMtpDevice::RefreshPower(DWORD& source, DWORD& percent) {
  source = percent = 0;
  HRESULT hr = m_device->GetPowerSource(&source, &percent);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::RefreshPower", hr, L"");
}

bool CMtpDevice::OnBatteryPower() {
  DWORD source, percent;
  RefreshPower(source, percent);
  return (source & WMDM_POWER_IS_BATTERY) != 0;
}

bool CMtpDevice::OnExternalPower() {
  DWORD source, percent;
  RefreshPower(source, percent);
  return (source & WMDM_POWER_IS_EXTERNAL) != 0;
}

// -1 means the device gives no percentage; GetProperties shows that as "ffffffff".
int CMtpDevice::BatteryRemaining() {
  DWORD source, percent;
  RefreshPower(source, percent);
  return (source & WMDM_POWER_PERCENT_AVAILABLE) ? static_cast<int>(percent) : -1;
}

// The handle is fetched once and stays owned by this object, which destroys it in its destructor;
// callers must not destroy it.
HICON CMtpDevice::Icon() {
  if (!m_icon) {
    ULONG icon = 0;
    HRESULT hr = m_device->GetDeviceIcon(&icon);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::Icon", hr, L"");
    m_icon = reinterpret_cast<HICON>(static_cast<uintptr_t>(icon));
  }
  return m_icon;
}

uint32_t CMtpDevice::RefreshType() {
  if (m_type == 0) {
    DWORD type = 0;
    HRESULT hr = m_device->GetType(&type);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::RefreshType", hr, L"");
    m_type = type;
  }
  return m_type;
}

// Returns false when the property interface or the property is not supported, and throws on other
// failures with the property's name in the error. The value is initialised first, so a caller can
// clear it after either return.
bool CMtpDevice::ReadProperty(const wchar_t* name, PROPVARIANT& value) {
  PropVariantInit(&value);
  if (!m_device3) return false;
  HRESULT hr = m_device3->GetProperty(name, &value);
  if (hr == WMDM_E_NOTSUPPORTED) return false;
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::GetProperty", hr, name);
  return true;
}

namespace {
// A value of any type other than the two wide texts gives an empty string.
std::wstring TextOf(const PROPVARIANT& value) {
  if (value.vt == VT_LPWSTR && value.pwszVal) return value.pwszVal;
  if (value.vt == VT_BSTR && value.bstrVal) return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
  return {};
}
}  // namespace

std::wstring CMtpDevice::FriendlyName() {
  PROPVARIANT value;
  if (m_friendlyName.empty() && ReadProperty(L"WMDM/DeviceFriendlyName", value)) m_friendlyName = TextOf(value);
  PropVariantClear(&value);
  return m_friendlyName;
}

std::wstring CMtpDevice::DeviceModelName() {
  PROPVARIANT value;
  if (m_modelName.empty() && ReadProperty(L"WMDM/DeviceModelName", value)) m_modelName = TextOf(value);
  PropVariantClear(&value);
  return m_modelName;
}

std::wstring CMtpDevice::DeviceVendorExtension() {
  PROPVARIANT value;
  if (m_vendorExtension.empty() && ReadProperty(L"WMDM/DeviceVendorExtension", value))
    m_vendorExtension = TextOf(value);
  PropVariantClear(&value);
  return m_vendorExtension;
}

uint32_t CMtpDevice::DeviceFirmwareVersion() {
  PROPVARIANT value;
  // The four accepted types are 32-bit integers in the same place of the union, so ulVal reads
  // each of them; any other type leaves the version at 0.
  if (m_firmwareVersion == 0 && ReadProperty(L"WMDM/DeviceFirmwareVersion", value) &&
      (value.vt == VT_UI4 || value.vt == VT_I4 || value.vt == VT_UINT || value.vt == VT_INT))
    m_firmwareVersion = value.ulVal;
  PropVariantClear(&value);
  return m_firmwareVersion;
}

std::vector<std::wstring> CMtpDevice::SupportedDeviceProperties() {
  PROPVARIANT value;
  if (m_supportedProperties.empty() && ReadProperty(L"WMDM/SupportedDeviceProperties", value) &&
      (value.vt & VT_ARRAY)) {
    for (ULONG i = 0; i < value.parray.cElems; ++i) m_supportedProperties.push_back(TextOf(value.parray.pElems[i]));
  }
  PropVariantClear(&value);
  return m_supportedProperties;
}

std::vector<uint32_t> CMtpDevice::SupportedDeviceFormats() {
  PROPVARIANT value;
  if (m_supportedFormats.empty() && ReadProperty(L"WMDM/FormatsSupported", value) && (value.vt & VT_ARRAY)) {
    for (ULONG i = 0; i < value.parray.cElems; ++i) m_supportedFormats.push_back(value.parray.pElems[i].ulVal);
  }
  PropVariantClear(&value);
  return m_supportedFormats;
}

// Unlike ReadProperty this never throws for a device error but returns an empty text, so one
// unreadable property does not stop the list in GetProperties.
std::wstring CMtpDevice::GetPropertyText(const std::wstring& name) {
  if (!m_device3) return {};
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wostringstream text;
  if (SUCCEEDED(m_device3->GetProperty(name.c_str(), &value))) PropVariantToString(text, value);
  PropVariantClear(&value);
  return text.str();
}

void CMtpDevice::RefreshFormats() {
  // One device call fills both lists, so either of them being non-empty means the read was done. A
  // device that reports neither is asked again.
  if (!m_audioFormats.empty() || !m_mimeTypes.empty()) return;
  _WAVEFORMATEX* formats = nullptr;
  LPWSTR* mimes = nullptr;
  UINT formatCount = 0, mimeCount = 0;
  HRESULT hr = m_device->GetFormatSupport(&formats, &formatCount, &mimes, &mimeCount);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::RefreshFormats", hr, L"");
  for (UINT i = 0; formats && i < formatCount; ++i) m_audioFormats.push_back(formats[i]);
  for (UINT i = 0; mimes && i < mimeCount; ++i) {
    if (mimes[i]) m_mimeTypes.push_back(mimes[i]);
    // Each string is a separate allocation and has to be freed before the array that holds its
    // pointer.
    CoTaskMemFree(mimes[i]);
  }
  CoTaskMemFree(formats);
  CoTaskMemFree(mimes);
}

std::vector<_WAVEFORMATEX> CMtpDevice::GetAudioFormats() {
  RefreshFormats();
  return m_audioFormats;
}

std::vector<std::wstring> CMtpDevice::GetMimeTypes() {
  RefreshFormats();
  return m_mimeTypes;
}

// Fetches the storage enumerator once, then rewinds it on each call. Without the Reset, a second
// FirstStorage would continue behind the first storage instead of returning it.
HRESULT CMtpDevice::RefreshStorage() {
  if (!m_storages) {
    HRESULT hr = m_device->EnumStorage(&m_storages);
    if (FAILED(hr) || !m_storages) {
      m_storages = nullptr;
      LUMETRA_THROW_HR_IN("CMtpDevice::RefreshStorage", FAILED(hr) ? hr : E_FAIL, L"");
    }
  }
  HRESULT hr = m_storages->Reset();
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::RefreshStorage", hr, L"");
  return hr;
}

IWMDMStorage* CMtpDevice::FirstStorage() {
  RefreshStorage();
  IWMDMStorage* storage = nullptr;
  ULONG fetched = 0;
  HRESULT hr = m_storages->Next(1, &storage, &fetched);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::FirstStorage", hr, L"");
  // Next reports the end of the list with a success code, so the fetched count decides. Null means
  // the device has no storage; otherwise the caller owns the reference.
  return fetched ? storage : nullptr;
}

IWMDMStorageGlobals* CMtpDevice::FirstGlobals() {
  CComPtr<IWMDMStorage> storage;
  // Attach takes over the reference that FirstStorage returned without adding one, and the smart
  // pointer gives it back on the throwing paths too. The globals returned below belong to the
  // caller in the same way.
  storage.Attach(FirstStorage());
  if (!storage) LUMETRA_THROW_HR_IN("CMtpDevice::FirstStorage", E_FAIL, L"");
  IWMDMStorageGlobals* globals = nullptr;
  HRESULT hr = storage->GetStorageGlobals(&globals);
  if (FAILED(hr) || !globals) LUMETRA_THROW_HR_IN("CMtpDevice::FirstStorage", FAILED(hr) ? hr : E_FAIL, L"");
  return globals;
}

namespace {
// The cast comes before the shift because shifting a 32-bit value by 32 is undefined. Low 5 and
// high 1 give 4294967301.
uint64_t Join(DWORD low, DWORD high) { return (static_cast<uint64_t>(high) << 32) | low; }
}  // namespace

uint64_t CMtpDevice::GetTotalSize() {
  CComPtr<IWMDMStorageGlobals> globals;
  globals.Attach(FirstGlobals());
  DWORD low = 0, high = 0;
  HRESULT hr = globals->GetTotalSize(&low, &high);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::GetTotalSize", hr, L"");
  return Join(low, high);
}

uint64_t CMtpDevice::GetTotalFree() {
  CComPtr<IWMDMStorageGlobals> globals;
  globals.Attach(FirstGlobals());
  DWORD low = 0, high = 0;
  HRESULT hr = globals->GetTotalFree(&low, &high);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::GetTotalFree", hr, L"");
  return Join(low, high);
}

uint64_t CMtpDevice::GetTotalBad() {
  CComPtr<IWMDMStorageGlobals> globals;
  globals.Attach(FirstGlobals());
  DWORD low = 0, high = 0;
  // A failed read of the bad space counts as 0, while a device without storage still throws in
  // FirstGlobals.
  if (FAILED(globals->GetTotalBad(&low, &high))) return 0;
  return Join(low, high);
}

// The device's own status is asked first and a busy answer ends the test. Otherwise the first
// storage decides, so an idle device without storage throws instead of answering false.
bool CMtpDevice::IsBusy() {
  DWORD status = 0;
  HRESULT hr = m_device->GetStatus(&status);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::IsBusy", hr, L"");
  if (status == WMDM_STATUS_BUSY) return true;
  CComPtr<IWMDMStorageGlobals> globals;
  globals.Attach(FirstGlobals());
  DWORD storageStatus = 0;
  hr = globals->GetStatus(&storageStatus);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::IsBusy", hr, L"");
  return (storageStatus & WMDM_STATUS_BUSY) != 0;
}

// A PC path gives a default-constructed object, but only after the storage was read, so a device
// failure throws whatever the path is. "device:" and "device:/" both give the root; other paths
// are searched from it, with create passed on.
CMtpMedia CMtpDevice::GetMedia(const std::wstring& path, bool create) {
  CComPtr<IWMDMStorage> storage;
  storage.Attach(FirstStorage());
  CMtpMedia root = CMtpMedia::Root(m_app, this, storage);
  std::wstring devicePath = portable::DevicePath(path);
  if (devicePath.empty()) return {};
  if (devicePath == portable::kDeviceRoot) return root;
  return root.FindByPath(devicePath, create);
}

void CMtpDevice::GetProperties(std::map<std::wstring, std::wstring>& properties) {
  properties[L"PortableId"] = PortableId();
  properties[L"Manufacturer"] = Manufacturer();
  properties[L"Name"] = Name();
  properties[L"OnBatteryPower"] = OnBatteryPower() ? L"true" : L"false";
  properties[L"OnExternalPower"] = OnExternalPower() ? L"true" : L"false";
  properties[L"BatteryRemaining"] = Hex8(static_cast<uint32_t>(BatteryRemaining()));
  properties[L"SerialNumber"] = SerialNumber();
  properties[L"VendorID"] = Hex8(VendorID());
  properties[L"Version"] = Hex8(Version());
  properties[L"CanonicalName"] = CanonicalName();
  std::wstring supported;
  // A device that cannot list its properties loses just this part: the list becomes empty and the
  // fixed entries below are still read. Device errors outside this block end the whole read,
  // leaving the entries made so far.
  try {
    for (const std::wstring& name : SupportedDeviceProperties()) {
      properties[name] = GetPropertyText(name);
      supported += name + L" ";
    }
  } catch (const err::CException&) {
    supported.clear();
  }
  properties[L"SupportedDeviceProperties"] = supported;
  properties[L"FriendlyName"] = FriendlyName();
  properties[L"DeviceModelName"] = DeviceModelName();
  properties[L"DeviceFirmwareVersion"] = Hex8(DeviceFirmwareVersion());
  properties[L"DeviceVendorExtension"] = DeviceVendorExtension();
}

// ---- the vendor operation ------------------------------------------------------------------------

void CMtpDevice::SendCommand(uint32_t& length, const std::vector<unsigned int>& parameters, void* buffer) {
  // On entry length is the room in the buffer, on return the number of bytes received. This early
  // return changes neither, so callers cannot tell it from a full reply by the length alone. The
  // check also keeps the loop below inside in.Params.
  if (!m_device3 || parameters.size() > MTP_COMMAND_MAX_PARAMS) return;
  BYTE block[SIZEOF_REQUIRED_COMMAND_DATA_IN] = {};
  MTP_COMMAND_DATA_IN in = {};
  in.OpCode = 0x9701;
  in.NumParams = static_cast<DWORD>(parameters.size());
  for (size_t i = 0; i < parameters.size(); ++i) in.Params[i] = parameters[i];
  in.NextPhase = MTP_NEXTPHASE_NO_DATA;
  in.CommandWriteDataSize = 0;
  std::memcpy(block, &in, SIZEOF_REQUIRED_COMMAND_DATA_IN);
  // The reply holds a fixed header followed by the data, so the buffer needs the header's size on
  // top of the caller's room.
  std::vector<BYTE> reply(static_cast<size_t>(length) + SIZEOF_REQUIRED_COMMAND_DATA_OUT, 0);
  DWORD replySize = static_cast<DWORD>(reply.size());
  HRESULT hr = m_device3->DeviceIoControl(IOCTL_MTP_CUSTOM_COMMAND, block, SIZEOF_REQUIRED_COMMAND_DATA_IN,
                                          reply.data(), &replySize);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpDevice::SendCommand", hr, L"");
  DWORD dataSize = 0;
  // The data size sits at byte 26, behind a 2-byte response code, a 4-byte parameter count and
  // five 4-byte parameters. It is not aligned there, hence the memcpy.
  std::memcpy(&dataSize, reply.data() + 26, 4);
  // The size is the device's own claim. Refusing more than the caller's room keeps the copy inside
  // both buffers: with room for 512, a claim of 600 throws.
  if (dataSize > length) LUMETRA_THROW_HR_IN("CMtpDevice::SendCommand", E_OUTOFMEMORY, L"");
  if (dataSize && buffer) std::memcpy(buffer, reply.data() + SIZEOF_REQUIRED_COMMAND_DATA_OUT, dataSize);
  length = dataSize;
}

void CMtpDevice::RefreshPortableId() {
  try {
    // Zeroed, so when SendCommand returns without asking the device the text is cut at the first
    // null and is empty.
    char buffer[512] = {};
    uint32_t length = sizeof(buffer);
    SendCommand(length, {1, 512}, buffer);
    if (length > sizeof(buffer)) length = sizeof(buffer);
    std::string narrow(buffer, length);
    narrow = narrow.substr(0, narrow.find('\0'));
    std::vector<std::wstring> pieces;
    str::Tokenize(str::ConvertA2W(narrow, CP_ACP), L":", pieces);
    // Takes the second piece between colons, trimmed and cut to nine characters: "ID: 1234567890"
    // gives "123456789". A reply without a second piece leaves the identity empty.
    if (pieces.size() >= 2) m_portableId = str::Trim(pieces[1]).substr(0, 9);
  } catch (const err::CException&) {
    m_portableId.clear();
  }
}

// The reply is thrown away. A device error reaches the caller here, unlike in RefreshPortableId,
// but a device without the newer interface is passed over silently.
void CMtpDevice::SwitchToICS() {
  char buffer[512] = {};
  uint32_t length = sizeof(buffer);
  SendCommand(length, {2, 512}, buffer);
}

// ---- transfers -------------------------------------------------------------------------------------

void CMtpDevice::CancelTransfer() {
  portable::Log(m_app, L"Setting flag to cause action (probably copy) cancellation");
  // Only leaves a request; the running transfer notices it at its next TransferProgress call.
  m_cancel = true;
}

HRESULT CMtpDevice::TransferBegin(uint32_t estimatedTicks, const std::wstring& name) {
  // Kept as the total that later progress calls are measured against, until TransferEnd or
  // DeleteEnd sets it back to 0.
  m_estimatedTotal = estimatedTicks;
  OnMediaTransferBegin.Raise(this, name, m_playlist);
  return S_OK;
}

// 50 of 200 announced ticks are reported as 25.0 percent. Listeners hear the progress before the
// cancel request is looked at.
HRESULT CMtpDevice::TransferProgress(const std::wstring& name, uint32_t transpiredTicks) {
  // A transfer that announced no ticks has no share done yet.
  double percent = m_estimatedTotal == 0 ? 0.0 : static_cast<double>(transpiredTicks) * 100.0 / m_estimatedTotal;
  OnMediaTransferProgress.Raise(this, name, m_playlist, percent);
  // Reads and clears the request in one atomic step, so it is used up by one transfer. The code
  // returned is what tells the platform to stop the copy.
  if (m_cancel.exchange(false)) {
    portable::Log(m_app, L"Cancelling action (probably copy) for " + name);
    return WMDM_E_USER_CANCELLED;
  }
  return S_OK;
}

namespace {
// The per-transfer state goes back to rest also when a listener of the end throws.
struct TransferReset {
  // References to the device's own fields, so the destructor resets the device itself, whether the
  // scope is left by a return or an exception.
  uint32_t& total;
  bool& playlist;
  ~TransferReset() {
    total = 0;
    playlist = false;
  }
};
}  // namespace

HRESULT CMtpDevice::TransferEnd(const std::wstring& name, HRESULT result) {
  TransferReset reset{m_estimatedTotal, m_playlist};
  // Copied so that both events of this end carry the same flag, even if a listener changes the
  // field in between.
  bool playlist = m_playlist;
  // A last report of 100 percent is sent for a successful transfer alone; a failed or cancelled
  // one goes straight to the end event with its result.
  if (SUCCEEDED(result)) {
    // The object is complete by now: a listener of the last report cannot take the end away.
    double done = 100.0;
    try {
      OnMediaTransferProgress.Raise(this, name, playlist, done);
    } catch (...) {
      portable::Log(m_app, L"CMtpDevice::TransferEnd(): a progress listener failed for " + name);
    }
  }
  OnMediaTransferEnd.Raise(this, name, playlist, result);
  return S_OK;
}

HRESULT CMtpDevice::DeleteEnd(const std::wstring& name, HRESULT result) {
  // A deletion reports no progress, but it puts the same per-transfer state back to rest, also
  // when a listener throws.
  TransferReset reset{m_estimatedTotal, m_playlist};
  OnMediaDelete.Raise(this, name, result);
  return S_OK;
}

}  // namespace lumetra
