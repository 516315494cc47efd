// The ATL subset, a service program (com facility): CAtlServiceModuleT installs, registers,
// unregisters or runs the program. "-Service" registers the AppID and installs the service
// (demand start, the program's own path); "-RegServer" registers the AppID and removes the
// service; "-UnregServer" removes both. Without a switch the program runs: as the service when
// its AppID names it (LocalService) and the service manager started it, else as a plain
// program. Switches start with "-" and are compared ignoring case.
//
// T gives: static const CLSID& GetClsid() and static HRESULT CreateObject(REFIID, void**) (the
// class the server serves), static HRESULT UpdateRegistryAppId(BOOL reg) (its AppID script),
// static const wchar_t* GetAppId(); and may hide PreMessageLoop, RunMessageLoop and
// PostMessageLoop. nServiceNameID is the string resource of the service's name.
#pragma once

#include <win/atlbase.h>
#include <win/atlexe.h>
#include <win/com.h>
#include <win/module.h>
#include <win/ocidl.h>
#include <win/registry.h>
#include <win/resource.h>
#include <win/window.h>
#include <win/winsvc.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <string>

namespace ATL {

template <class T, UINT nServiceNameID>
class CAtlServiceModuleT {
public:
  CAtlServiceModuleT() {
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    LoadStringW(GetModuleHandleW(nullptr), nServiceNameID, m_szServiceName, 256);
    s_module = static_cast<T*>(this);
  }
  ~CAtlServiceModuleT() { s_module = nullptr; }
  CAtlServiceModuleT(const CAtlServiceModuleT&) = delete;
  CAtlServiceModuleT& operator=(const CAtlServiceModuleT&) = delete;

  int WinMain(int argc, char** argv) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = S_OK;
    if (!pT->ParseCommandLine(argc, argv, &hr)) return SUCCEEDED(hr) ? 0 : static_cast<int>(hr);
    return static_cast<int>(pT->Start());
  }

  // False when a switch was done (its result in *result): the program then ends.
  bool ParseCommandLine(int argc, char** argv, HRESULT* result) {
    T* pT = static_cast<T*>(this);
    *result = S_OK;
    for (int i = 1; i < argc; ++i) {
      std::string word = argv[i];
      if (word.size() < 2 || word[0] != '-') continue;
      std::string name;
      for (char c : word.substr(1)) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (name == "unregserver") {
        *result = pT->UnregisterAppId();
        return false;
      }
      if (name == "regserver") {
        *result = pT->RegisterAppId(false);
        return false;
      }
      if (name == "service") {
        *result = pT->RegisterAppId(true);
        return false;
      }
    }
    return true;
  }

  HRESULT RegisterAppId(bool service) {
    if (!Uninstall()) return E_FAIL;
    HRESULT hr = T::UpdateRegistryAppId(TRUE);
    if (FAILED(hr)) return hr;
    HKEY key = nullptr;
    std::wstring path = std::wstring(L"AppID\\") + T::GetAppId();
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return E_FAIL;
    RegDeleteValueW(key, L"LocalService");
    if (service) {
      RegSetValueExW(key, L"LocalService", 0, REG_SZ, reinterpret_cast<const BYTE*>(m_szServiceName),
                     static_cast<DWORD>((std::wcslen(m_szServiceName) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    if (service && !Install()) return E_FAIL;
    return S_OK;
  }

  // The value the script does not know of goes first, so the script can remove the key.
  HRESULT UnregisterAppId() {
    if (!Uninstall()) return E_FAIL;
    HKEY key = nullptr;
    std::wstring path = std::wstring(L"AppID\\") + T::GetAppId();
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, L"LocalService");
      RegCloseKey(key);
    }
    return T::UpdateRegistryAppId(FALSE);
  }

  BOOL IsInstalled() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return FALSE;
    SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_QUERY_CONFIG);
    BOOL installed = service != nullptr;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return installed;
  }

  BOOL Install() {
    if (IsInstalled()) return TRUE;
    wchar_t path[4096] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    if (length == 0 || length >= 4096) return FALSE;
    std::wstring image = L"\"" + std::wstring(path, length) + L"\"";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return FALSE;
    SC_HANDLE service = CreateServiceW(manager, m_szServiceName, m_szServiceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, L"RPCSS\0", nullptr, nullptr);
    BOOL done = service != nullptr;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return done;
  }

  BOOL Uninstall() {
    if (!IsInstalled()) return TRUE;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return FALSE;
    SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_STOP | DELETE);
    if (!service) {
      CloseServiceHandle(manager);
      return FALSE;
    }
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    BOOL deleted = DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return deleted;
  }

  // Runs as the service when the AppID says the program is one and the manager started it;
  // otherwise as a plain program. The program's exit code.
  DWORD Start() {
    T* pT = static_cast<T*>(this);
    m_bService = false;
    HKEY key = nullptr;
    std::wstring path = std::wstring(L"AppID\\") + T::GetAppId();
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      DWORD type = 0;
      if (RegQueryValueExW(key, L"LocalService", nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS) m_bService = true;
      RegCloseKey(key);
    }
    if (m_bService) {
      SERVICE_TABLE_ENTRYW table[] = {{m_szServiceName, _ServiceMain}, {nullptr, nullptr}};
      if (!StartServiceCtrlDispatcherW(table)) m_bService = false;
    }
    if (!m_bService) m_status.dwWin32ExitCode = static_cast<DWORD>(pT->Run());
    return m_status.dwWin32ExitCode;
  }

  void ServiceMain(DWORD, LPWSTR*) {
    T* pT = static_cast<T*>(this);
    m_status.dwCurrentState = SERVICE_START_PENDING;
    m_hServiceStatus = RegisterServiceCtrlHandlerExW(m_szServiceName, _Handler, nullptr);
    if (!m_hServiceStatus) return;
    SetServiceStatus(SERVICE_START_PENDING);
    m_status.dwWin32ExitCode = S_OK;
    m_status.dwCheckPoint = 0;
    m_status.dwWaitHint = 0;
    m_status.dwWin32ExitCode = static_cast<DWORD>(pT->Run());
    SetServiceStatus(SERVICE_STOPPED);
  }

  HRESULT Run() {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->PreMessageLoop();
    if (SUCCEEDED(hr)) {
      // the service is running once it is ready for what it serves; a stop that came while it
      // started (before its thread could be told) ends it here
      if (!m_stopping) {
        if (m_bService) SetServiceStatus(SERVICE_RUNNING);
        pT->RunMessageLoop();
      }
    }
    // a start that failed half way is undone as a finished loop is
    HRESULT after = pT->PostMessageLoop();
    return SUCCEEDED(hr) ? after : hr;
  }

  // The class objects are registered for the life of the loop.
  HRESULT PreMessageLoop() {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    m_comInitialized = true;
    return CoRegisterClassObject(T::GetClsid(), &m_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
  }

  void RunMessageLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  HRESULT PostMessageLoop() {
    HRESULT hr = RevokeClassObjects();
    if (m_comInitialized) {
      CoUninitialize();
      m_comInitialized = false;
    }
    return hr;
  }

  HRESULT RevokeClassObjects() {
    if (!m_cookie) return S_OK;
    HRESULT hr = CoRevokeClassObject(m_cookie);
    m_cookie = 0;
    return hr;
  }

  void OnStop() {
    m_stopping = true;
    SetServiceStatus(SERVICE_STOP_PENDING);
    PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
  }

  void Handler(DWORD opcode) {
    if (opcode == SERVICE_CONTROL_STOP) static_cast<T*>(this)->OnStop();
  }

  // The handler's thread and the service's both report.
  void SetServiceStatus(DWORD state) {
    std::lock_guard<std::mutex> hold(m_statusLock);
    m_status.dwCurrentState = state;
    ::SetServiceStatus(m_hServiceStatus, &m_status);
  }

  wchar_t m_szServiceName[256] = {};
  SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
  SERVICE_STATUS m_status{};
  bool m_bService = false;
  std::atomic<DWORD> m_dwThreadID{0};

private:
  static void _ServiceMain(DWORD argc, LPWSTR* argv) {
    if (s_module) s_module->ServiceMain(argc, argv);
  }
  static DWORD _Handler(DWORD control, DWORD, LPVOID, LPVOID) {
    if (s_module) s_module->Handler(control);
    return NO_ERROR;
  }

  inline static T* s_module = nullptr;
  CComModuleClassFactory<T> m_factory;
  DWORD m_cookie = 0;
  bool m_comInitialized = false;
  std::atomic<bool> m_stopping{false};
  std::mutex m_statusLock;
};

}  // namespace ATL
