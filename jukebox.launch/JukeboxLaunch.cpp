// The AutoPlay handler: it keeps the parameters it is initialised with and, for any event,
// starts the main program of its own folder with them.
#include "jukebox.launch/JukeboxLaunch.h"

#include <win/base.h>
#include <win/module.h>
#include <win/process.h>

namespace {

std::wstring Text(LPCWSTR text) { return text ? text : L""; }

void Debug(const std::wstring& line) { OutputDebugStringW((line + L"\n").c_str()); }

}  // namespace

HRESULT CLumetraJukeboxLaunch::Initialize(LPCWSTR params) {
  Debug(L"IHWEventHandler::Initialize");
  Debug(L"pszParams = " + Text(params));
  m_params = Text(params);
  return S_OK;
}

HRESULT CLumetraJukeboxLaunch::HandleEvent(LPCWSTR deviceId, LPCWSTR altDeviceId, LPCWSTR eventType) {
  Debug(L"IHWEventHandler::HandleEvent");
  Debug(L"pszDeviceID = " + Text(deviceId));
  Debug(L"pszAltDeviceID = " + Text(altDeviceId));
  Debug(L"pszEventType = " + Text(eventType));
  return LaunchJukebox();
}

HRESULT CLumetraJukeboxLaunch::HandleEventWithContent(LPCWSTR deviceId, LPCWSTR altDeviceId, LPCWSTR eventType,
                                                      LPCWSTR contentTypeHandler, IDataObject*) {
  Debug(L"IHWEventHandler::HandleEventWithContent");
  Debug(L"pszDeviceID = " + Text(deviceId));
  Debug(L"pszAltDeviceID = " + Text(altDeviceId));
  Debug(L"pszEventType = " + Text(eventType));
  Debug(L"pszContentTypeHandler = " + Text(contentTypeHandler));
  return LaunchJukebox();
}

// The main program of this program's folder, its path quoted (the folder may hold blanks),
// with the kept parameters as its command line.
HRESULT CLumetraJukeboxLaunch::LaunchJukebox() {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  if (length == 0 || length >= 4096) return E_FAIL;
  std::wstring folder(path, length);
  folder = folder.substr(0, folder.rfind(L'/'));
  while (!folder.empty() && folder.back() == L'/') folder.pop_back();
  std::wstring commandLine = L"\"" + folder + L"/lumetra.jukebox\" " + m_params;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &startup, &process))
    return E_FAIL;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return S_OK;
}

HRESULT CLumetraJukeboxLaunchApp::CreateObject(REFIID iid, void** object) {
  ATL::CComObject<CLumetraJukeboxLaunch>* made = nullptr;
  HRESULT hr = ATL::CComObject<CLumetraJukeboxLaunch>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  made->AddRef();
  hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}
