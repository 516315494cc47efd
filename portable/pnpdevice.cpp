#include "portable/pnpdevice.h"

#include <cwctype>
#include <string>
#include <vector>

namespace lumetra::portable {
namespace {

void Log(lumetra::IApp* app, const std::wstring& line) {
  if (app) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << line << L"\n";
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

}  // namespace

HRESULT ParseOutPnPInstanceId(lumetra::IApp* app, const wchar_t* rawName, wchar_t* instanceId, size_t size) {
  if (!rawName) {
    Log(app, L"lpszRawDeviceName is NULL to ParseOutPnPInstanceId(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  if (!instanceId || size == 0) {
    Log(app, L"lpszPnPInstanceId is NULL to ParseOutPnPInstanceId(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  instanceId[0] = L'\0';
  std::wstring rest(rawName);
  if (rest.compare(0, 4, L"\\\\?\\") == 0) rest.erase(0, 4);
  size_t last = rest.rfind(L'#');
  if (last != std::wstring::npos) {
    rest.erase(last);
    for (wchar_t& c : rest)
      if (c == L'#') c = L'\\';
  }
  rest = Upper(rest);
  if (rest.size() > size - 1) rest.resize(size - 1);
  rest.copy(instanceId, rest.size());
  instanceId[rest.size()] = L'\0';
  return S_OK;
}

HRESULT FindDevice(lumetra::IApp* app, HDEVINFO set, const wchar_t* instanceId, SP_DEVINFO_DATA* device) {
  if (!instanceId) {
    Log(app, L"lpszDeviceInstanceId is NULL to FindDevice(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  SP_DEVINFO_DATA member{};
  member.cbSize = sizeof member;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &member); ++index) {
    wchar_t id[kDeviceTextSize] = {};
    if (!SetupDiGetDeviceInstanceIdW(set, &member, id, kDeviceTextSize, nullptr)) continue;
    if (std::wstring(id) == instanceId) {
      if (device) *device = member;
      return S_OK;
    }
  }
  Log(app, std::wstring(L"Unable to find device: ") + instanceId);
  return S_FALSE;
}

bool ReadDeviceClassAndHardwareId(lumetra::IApp* app, HDEVINFO set, SP_DEVINFO_DATA* device, std::wstring& classGuid,
                                  std::wstring& hardwareId) {
  classGuid.clear();
  hardwareId.clear();
  // Sizes in bytes, as the property calls count them.
  std::vector<wchar_t> text(kDeviceTextSize);
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_CLASSGUID, nullptr, reinterpret_cast<BYTE*>(text.data()),
                                         bytes - sizeof(wchar_t), nullptr)) {
    Log(app, L"SetupDiGetDeviceRegistryPropertyW() Failed");
    return false;
  }
  classGuid = Upper(text.data());
  std::fill(text.begin(), text.end(), L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(text.data()),
                                         bytes - sizeof(wchar_t), nullptr)) {
    Log(app, L"SetupDiGetDeviceRegistryPropertyW() Failed");
    return false;
  }
  hardwareId = Upper(text.data());  // the first of the list
  return true;
}

}  // namespace lumetra::portable
