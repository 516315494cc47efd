// The service: a hidden window registered for USB device arrivals, the repair of its own
// configuration on each start, and the start of the tray program as the console's user.
#include "portable.service/LumetraPortableService.h"

#include <win/module.h>
#include <win/resource.h>
#include <win/security.h>
#include <win/sysinfo.h>
#include <win/thread.h>
#include <win/tlhelp32.h>
#include <win/wtsapi32.h>

#include <cctype>
#include <memory>
#include <vector>

namespace {

const wchar_t kWindowClass[] = L"LumetraPortableServiceClass";
const wchar_t kWindowTitle[] = L"Lumetra Portable Service Window";
// {d3f6a1c2-5b7e-4f08-9c41-2a6e8b0d7f35}
const CLSID kEmptyObjectClsid = {0xd3f6a1c2, 0x5b7e, 0x4f08, {0x9c, 0x41, 0x2a, 0x6e, 0x8b, 0x0d, 0x7f, 0x35}};

// The one module of the process, for the window procedure.
CLumetraPortableService* g_service = nullptr;

// Gives the folder without its final slash, which StartUserApplication puts back when it joins the
// program name. The result is empty if the path can't be read or has no slash.
std::wstring ProgramFolder() {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  // A length equal to the buffer size means the path was cut off, so it is dropped rather than
  // used in part.
  std::wstring folder(path, length < 4096 ? length : 0);
  size_t slash = folder.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// The shell's image name, in whatever case the snapshot gives it.
bool IsShellImage(const char* name) {
  // Must stay in lower case, because only the snapshot's characters are lowered before the
  // comparison.
  static const char kShell[] = "explorer.exe";
  size_t i = 0;
  for (; name[i] != 0 && kShell[i] != 0; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kShell[i]) return false;
  }
  // Both names must end together; otherwise "explorer" or "explorer.exe2" would match as well.
  return name[i] == 0 && kShell[i] == 0;
}

}  // namespace

namespace lumetra {

// Answers to IUnknown alone. The out pointer is cleared before the interface is checked, so a
// refused caller finds null there.
HRESULT CEmptyObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown) return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IUnknown*>(this);
  return S_OK;
}

ULONG CEmptyObject::AddRef() { return ++m_refs; }

ULONG CEmptyObject::Release() {
  // The count is copied first because the member no longer exists after the delete.
  ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

}  // namespace lumetra

const CLSID& CLumetraPortableService::GetClsid() { return kEmptyObjectClsid; }

// Relies on a new object counting one reference for its creator. Release gives that one up: on
// success the caller's reference remains, and on a refused interface the object is freed.
HRESULT CLumetraPortableService::CreateObject(REFIID iid, void** object) {
  auto* created = new lumetra::CEmptyObject;
  HRESULT hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

void CLumetraPortableService::LogEvent(WORD type, const std::wstring& message) {
  if (!m_bService) return;
  // Read before any other call here can overwrite it. Callers should therefore log straight after
  // the call that failed, before closing handles.
  DWORD error = GetLastError();
  std::wstring first = m_szServiceName;
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      first += L" error: " + std::to_wstring(error);
      break;
    case EVENTLOG_WARNING_TYPE:
      first += L" warning: " + std::to_wstring(error);
      break;
    case EVENTLOG_INFORMATION_TYPE:
      first += L" information: " + std::to_wstring(error);
      break;
    default:
      first += L" sucess";
      break;
  }
  HANDLE source = RegisterEventSourceW(nullptr, m_szServiceName);
  if (!source) return;
  LPCWSTR strings[] = {first.c_str(), message.c_str()};
  ReportEventW(source, type, 0, 0, nullptr, 2, 0, strings, nullptr);
  DeregisterEventSource(source);
}

HRESULT CLumetraPortableService::PreMessageLoop() {
  // Set before the window exists, since WindowProc is static and reaches the service only through
  // this pointer.
  g_service = this;
  if (m_bService) m_dwThreadID = GetCurrentThreadId();
  HRESULT hr = Base::PreMessageLoop();
  if (FAILED(hr)) return hr;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  // If registration fails no window is created and m_hWnd stays null, so the single check below
  // covers both failures. The window is never shown; it is there to receive messages.
  if (RegisterClassExW(&windowClass))
    m_hWnd = CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (!m_hWnd) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to create window.");
    return E_FAIL;
  }

  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  // Ties the notification to the window, so arrivals of USB device interfaces reach WindowProc as
  // WM_DEVICECHANGE.
  m_hDevNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!m_hDevNotify) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to register for device notification.");
    return E_FAIL;
  }

  // Failures in the repair are only logged; the service starts with whatever configuration it has.
  ResetServiceConfiguration();
  return S_OK;
}

// Installed as an interactive, automatically started service: put back on every start.
void CLumetraPortableService::ResetServiceConfiguration() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to open service manager to reset auto-start.");
    return;
  }
  SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  if (!service) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to open service handle to reset auto-start.");
    CloseServiceHandle(manager);
    return;
  }
  DWORD needed = 0;
  // This first call is meant to fail: it only reports the buffer size that the second call needs.
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed > 0 ? needed : 1);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  if (needed == 0 || !QueryServiceConfigW(service, config, needed, &needed)) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to get service configuration.");
  } else {
    // The bit is tested first so that a correct service is not rewritten. SERVICE_NO_CHANGE and
    // the null arguments leave the other settings as they are.
    if ((config->dwServiceType & SERVICE_INTERACTIVE_PROCESS) == 0 &&
        !ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_NO_CHANGE,
                              SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to reset service to be interactive.");
    // Only a manual start is turned back to automatic; a disabled service stays disabled.
    if (config->dwStartType == SERVICE_DEMAND_START &&
        !ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr))
      LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to reset service to auto-start.");
    DWORD descriptionSize = 0;
    QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &descriptionSize);
    std::vector<unsigned char> described(descriptionSize > 0 ? descriptionSize : 1);
    auto* current = reinterpret_cast<LPSERVICE_DESCRIPTIONW>(described.data());
    // The order matters: the description is looked at only after a query has filled the buffer. A
    // failed query counts as an empty description.
    bool empty = descriptionSize == 0 ||
                 !QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, described.data(), descriptionSize,
                                       &descriptionSize) ||
                 !current->lpDescription || !*current->lpDescription;
    if (empty) {
      wchar_t text[256] = {};
      LoadStringW(GetModuleHandleW(nullptr), lumetra::IDS_SERVICEDESCRIPTION, text, 256);
      SERVICE_DESCRIPTIONW description{text};
      if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description))
        LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to reset service description.");
    }
  }
  // Both outcomes of the configuration query end here, while the early returns above close only
  // what they had opened.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

LRESULT CLumetraPortableService::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DEVICECHANGE) return DefWindowProcW(hwnd, message, wParam, lParam);
  auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  // The event code is tested before the header is read, because lParam points to a device header
  // only for some events and can be zero for others.
  if (wParam == DBT_DEVICEARRIVAL && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && g_service)
    g_service->StartUserApplication(ProgramFolder(), L"lumetra.tray", L"showIcon");
  return 0;
}

// Finds the shell running in the console session, copies its token and starts the program under
// that token. Failures are logged and not returned. It doesn't check for a running copy, so each
// arrival makes a new start attempt.
void CLumetraPortableService::StartUserApplication(const std::wstring& folder, const std::wstring& program,
                                                   const std::wstring& arguments) {
  // With no session attached to the console this is 0xFFFFFFFF; no shell matches it and the search
  // ends without a start.
  DWORD consoleSession = WTSGetActiveConsoleSessionId();
  LogEvent(EVENTLOG_INFORMATION_TYPE, L"Attempting to start process (" + program + L") in directory (" + folder +
                                          L") with arguments (" + arguments + L")");

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to get snapshot of all processes on system.");
    return;
  }
  PROCESSENTRY32 entry{};
  // Process32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  if (!Process32First(snapshot, &entry)) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to get snapshot of first process on system.");
    CloseHandle(snapshot);
    return;
  }
  DWORD shell = 0;
  do {
    // In a do-while loop, continue jumps to the condition, so the next process is still fetched.
    if (!IsShellImage(entry.szExeFile)) continue;
    DWORD session = 0;
    if (!ProcessIdToSessionId(entry.th32ProcessID, &session)) {
      LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to convert ProcessId to SessionId.");
      continue;
    }
    // Shells of users in other sessions are passed over, so the program appears only for the
    // person at the console.
    if (session == consoleSession) {
      shell = entry.th32ProcessID;
      break;
    }
  } while (Process32Next(snapshot, &entry));
  CloseHandle(snapshot);
  if (shell == 0) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Couldn't find Explorer.exe.");
    return;
  }

  // The user's own token, never a linked (elevated) one: a device arrival must not give
  // anyone more rights than they signed in with.
  HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, shell);
  HANDLE token = nullptr;
  if (!process || !OpenProcessToken(process, TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY, &token)) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Process token open Error.");
    if (process) CloseHandle(process);
    return;
  }
  // Starts as null because the cleanup at the end also runs when the duplication failed.
  HANDLE userToken = nullptr;
  if (!DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &userToken) ||
      !ImpersonateLoggedOnUser(userToken)) {
    LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to act on behalf of user.");
  } else {
    std::wstring application = folder + L"/" + program;
    // The quotes keep a folder name with spaces in one piece, as in "/my apps/lumetra.tray"
    // showIcon. The text sits in a string of its own because CreateProcessAsUserW may write to it.
    std::wstring commandLine = L"\"" + application + L"\" " + arguments;
    // The interactive desktop, where the signed-in user can see the program's window or icon.
    std::wstring desktop = L"winsta0\\default";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION started{};
    // the user's environment, never the service's own
    LPVOID environment = nullptr;
    // Without an environment block the process is not started at all. The block is Unicode, which
    // is why the creation flags have to say so.
    bool ok = CreateEnvironmentBlock(&environment, userToken, FALSE) &&
              CreateProcessAsUserW(userToken, application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                   DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, environment, folder.c_str(), &startup,
                                   &started);
    if (environment) DestroyEnvironmentBlock(environment);
    if (ok) {
      LogEvent(EVENTLOG_INFORMATION_TYPE, L"Successfully started application.");
      // Closing these handles doesn't end the program; it only gives up the service's hold on it.
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
    } else {
      LogEvent(EVENTLOG_ERROR_TYPE, L"Failed to start application.");
    }
    // Needed on success and failure alike, or this thread would go on handling messages with the
    // user's identity.
    RevertToSelf();
  }
  if (userToken) CloseHandle(userToken);
  CloseHandle(token);
  CloseHandle(process);
}

// Undoes PreMessageLoop in reverse: the notification goes before the window it targets, and the
// window before its class, which can't be unregistered while a window uses it. The null checks
// allow for a setup that stopped halfway.
HRESULT CLumetraPortableService::PostMessageLoop() {
  if (m_hDevNotify) {
    UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
  }
  if (m_hWnd) {
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
  UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
  HRESULT hr = Base::PostMessageLoop();
  // Cleared last, so messages sent while the window is being destroyed still find the service.
  g_service = nullptr;
  return hr;
}
