// AutoPlay's dispatch of a device event to its registered handler, as the desktop shell does
// it: the handler chain in the registry, then the handler's local server started to serve it.
#include "platform/core/text.h"

#include <win/process.h>
#include <win/registry.h>
#include <win/shobjidl.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t kHandlers[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";

bool ReadText(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // one character more than the call may fill, so the text always ends in a zero
  std::vector<wchar_t> data(2049, L'\0');
  DWORD size = 2048 * sizeof(wchar_t), type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  out = data.data();
  return true;
}

// The first named value of the event's key: the handler that AutoPlay would offer first.
bool FirstHandler(const std::wstring& eventType, std::wstring& handler) {
  HKEY key = nullptr;
  std::wstring path = std::wstring(kHandlers) + L"\\EventHandlers\\" + eventType;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (length > 0) {
      handler.assign(name, length);
      found = true;
    }
  }
  RegCloseKey(key);
  return found;
}

// One line per field; a field's own line breaks would end it early, so they are refused.
bool Plain(const std::wstring& text) { return text.find_first_of(L"\r\n") == std::wstring::npos; }

}  // namespace

HRESULT LumetraAutoPlayDispatch(const std::wstring& eventType, const std::wstring& deviceId, DWORD* processId) {
  if (processId) *processId = 0;
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::wstring handler, progId, params, clsid, server;
  if (!FirstHandler(eventType, handler)) return missing;
  std::wstring handlerKey = std::wstring(kHandlers) + L"\\Handlers\\" + handler;
  if (!ReadText(HKEY_LOCAL_MACHINE, handlerKey, L"ProgID", progId)) return missing;
  ReadText(HKEY_LOCAL_MACHINE, handlerKey, L"InitCmdLine", params);
  if (!ReadText(HKEY_CLASSES_ROOT, progId + L"\\CLSID", nullptr, clsid)) return missing;
  if (!ReadText(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\LocalServer32", nullptr, server)) return missing;
  if (!Plain(params) || !Plain(deviceId) || !Plain(eventType) || !Plain(clsid)) return E_INVALIDARG;

  const std::wstring event = clsid + L"\n" + params + L"\n" + deviceId + L"\n" + eventType;
  std::wstring commandLine = L"\"" + server + L"\" -Embedding";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The child takes the event from its environment: a block of its own, so this process's
  // environment is never changed under its other threads.
  std::wstring block;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "LUMETRA_AUTOPLAY=", 17) == 0) continue;
    block += lumetra::platform::Wide(*entry);
    block += L'\0';
  }
  block += L"LUMETRA_AUTOPLAY=" + event;
  block += L'\0';
  block += L'\0';
  BOOL started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                     DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
  DWORD error = started ? 0 : GetLastError();
  if (!started) return HRESULT_FROM_WIN32(error);
  if (processId) *processId = process.dwProcessId;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return S_OK;
}
