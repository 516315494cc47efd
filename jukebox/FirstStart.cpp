// The classes an installed program registers at its start (see FirstStart.h).
#include "jukebox/FirstStart.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/process.h>
#include <win/thread.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// How long one registration may take; it only bounds a tool that hangs.
const DWORD kRegisterWaitMs = 60000;

struct OwnClass {
  const wchar_t* clsid;
  const wchar_t* serverKey;  // InprocServer32 for a library, LocalServer32 for a program
  const wchar_t* file;       // in the program's own folder
};
const OwnClass kOwnClasses[] = {
    {L"{EC9E87ED-A176-4DDD-AC73-EA4F21D79EAB}", L"InprocServer32", L"liblumetra.dec.aacv2.so"},
    {L"{2f0ab4a0-ad20-4a9f-ac6f-35d5e3dad6e0}", L"InprocServer32", L"liblumetra.browser.so"},
    {L"{452a4138-0d78-4dc5-985f-d60e96735cdd}", L"LocalServer32", L"lumetra.jukebox.launch"},
};

// The file a class's server key names (a command line's program, unquoted); empty when none.
std::wstring RegisteredFile(const OwnClass& own) {
  std::wstring value;
  try {
    lumetra::win32::CRegistry key;
    key.OpenHKCR((std::wstring(L"CLSID\\") + own.clsid + L"\\" + own.serverKey).c_str(), KEY_READ, false);
    key.GetString(nullptr, value);
  } catch (const lumetra::err::CException&) {
    return L"";
  }
  if (!value.empty() && value[0] == L'"') {
    size_t end = value.find(L'"', 1);
    return value.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  return value.substr(0, value.find(L' '));
}

// The command that registers the class's server: regsvr32 of the program's folder for a
// library (forUser: for the current user alone), the program's own "-RegServer" for a program.
std::wstring RegisterCommand(const std::wstring& folder, const std::wstring& path, bool library, bool forUser) {
  if (!library) return L"\"" + path + L"\" -RegServer";
  return L"\"" + folder + L"regsvr32\" -s " + (forUser ? L"-n -i:user " : L"") + L"\"" + path + L"\"";
}

// Starts the command; a null handle when it cannot be started, the system's reason in reason.
HANDLE Start(std::wstring line, std::wstring& reason) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    reason = lumetra::str::Trim(lumetra::win32::FormatLastError());
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for the started command; true when it ended with 0.
bool Ended(HANDLE process) {
  if (!process) return false;
  DWORD code = 1;
  bool ended = WaitForSingleObject(process, kRegisterWaitMs) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ended && code == 0;
}

struct Registration {
  std::wstring machine;  // the command for every user
  std::wstring user;     // the command for this user alone; empty for a program
  HANDLE process = nullptr;
  std::wstring reason;  // why the command could not be started
};

}  // namespace

void RegisterMissingClasses(lumetra::IApp* app) {
  const std::wstring folder = lumetra::win32::GetExePath();
  auto log = [app](const std::wstring& line) {
    if (app) app->Log(line + L"\n", lumetra::IApp::LOGGER_DIAG);
  };
  // each registration writes keys of its own: they run side by side
  std::vector<Registration> started;
  for (const OwnClass& own : kOwnClasses) {
    std::wstring registered = RegisteredFile(own);
    // a registration whose file is there stays, whichever copy it names
    if (!registered.empty() && lumetra::file::DoesFileExist(registered)) continue;
    const std::wstring path = folder + own.file;
    if (!lumetra::file::DoesFileExist(path)) continue;  // not delivered with this program
    const bool library = std::wstring(own.serverKey) == L"InprocServer32";
    Registration registration{RegisterCommand(folder, path, library, false),
                              library ? RegisterCommand(folder, path, library, true) : L"", nullptr, L""};
    registration.process = Start(registration.machine, registration.reason);
    started.push_back(std::move(registration));
  }
  for (Registration& registration : started) {
    // the tool is not there to run (a program folder without it): no rights would help
    if (!registration.process) {
      log(L"cannot register: " + registration.machine + L" could not be started: " + registration.reason);
      continue;
    }
    if (Ended(registration.process)) {
      log(L"registered: " + registration.machine);
      continue;
    }
    // Without the rights to the machine's registry a library is registered in the user's
    // classes, which the machine's merge with: this user's player plays at once.
    std::wstring reason;
    if (!registration.user.empty() && Ended(Start(registration.user, reason))) {
      log(L"registered for this user: " + registration.user + L"; for every user, as root run: " +
          registration.machine);
      continue;
    }
    log(L"cannot register in the machine's registry; as root run: " + registration.machine);
  }
}
