// The main program's entry point: builds the application object, command line, single-instance
// manager, jukebox object and user interface in order, runs the message loop, and takes it all
// down in reverse; a fatal error ends here in one message box.
#include "jukebox/CommandLine.h"
#include "jukebox/Didivuv.h"
#include "jukebox/FirstStart.h"
#include "jukebox/InstanceMgr.h"
#include "jukebox/StartupChecks.h"
#include "jukebox/app/App.h"
#include "shared/IGui.h"
#include "shared/lumetra.dumper.h"
#include "shared/lumetra.endrequest.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.net.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"
#include "shared/lumetra.win32.h"

#include <win/msgbox.h>
#include <win/window.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The crash reporter for the whole run, made before main.
lumetra::err::CDumper g_dumper;

const int kPerformance = 2;
// A fatal error must not look like a normal end to whoever started the program.
const int kFatalExitCode = 1;

// Runs its clean-up once on leaving scope unless dismissed; a failing clean-up must not stop
// the ones after it.
class CCleanupGuard {
public:
  explicit CCleanupGuard(std::function<void()> cleanup) : m_cleanup(std::move(cleanup)) {}
  ~CCleanupGuard() {
    if (m_dismissed) return;
    try {
      m_cleanup();
    } catch (...) {
      OutputDebugStringW(L"lumetra.jukebox: a clean-up step failed\n");
    }
  }
  CCleanupGuard(const CCleanupGuard&) = delete;
  CCleanupGuard& operator=(const CCleanupGuard&) = delete;
  void Dismiss() { m_dismissed = true; }

private:
  std::function<void()> m_cleanup;
  bool m_dismissed = false;
};

void CheckComRegistration() {
  std::wstring registered;
  {
    lumetra::win32::CRegistry key;
    key.OpenHKCR(L"CLSID\\{2f0ab4a0-ad20-4a9f-ac6f-35d5e3dad6e0}\\InprocServer32", KEY_READ, false);
    key.GetString(nullptr, registered);
  }
  std::wstring folder = lumetra::str::ToLower(lumetra::win32::GetExePath());
  std::wstring path = lumetra::str::ToLower(registered);
  if (lumetra::str::Compare(path.substr(0, folder.size()), folder, false) == 0) return;
  std::wstring text = L"COM components may be incorrectly registered.\n\n    " + folder +
                      L"\n\nWould you like to register the correct COM components?";
  if (MessageBoxW(nullptr, text.c_str(), L"Lumetra Debug Message", MB_ICONWARNING | MB_YESNO) != IDYES) return;
  // file names keep their case here: the folder as it is, not the lower-cased one compared above
  for (const wchar_t* library :
       {L"liblumetra.browser.so", L"liblumetra.dec.aacv2.so", L"liblumetra.scrobbler.so", L"liblumetra.taskbar.so"})
    lumetra::StartProgram(L"regsvr32 -s \"" + lumetra::win32::GetExePath() + library + L"\"");
}

void ShowFatalBox(const std::wstring& text) {
  MessageBoxW(GetDesktopWindow(), text.c_str(), L"Lumetra Software Player", MB_ICONERROR | MB_OK);
}

// The command-line text without the program name. The words are read as file names: a path
// whose bytes are not UTF-8 keeps them, to be opened as it was given.
std::wstring CommandLineText(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(lumetra::str::ConvertA2W(argv[i], CP_LUMETRA_FILENAME));
  return lumetra::CommandLineTextOf(arguments);
}

void LogSeconds(lumetra::IApp* app, double seconds, const wchar_t* what) {
  app->GetLogStream(kPerformance) << seconds << what << L"\n";
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  // this thread runs the user interface's message loop
  lumetra::thread::SetGuiThread(GetCurrentThreadId());
  // Ctrl-C, SIGTERM and a closed terminal end the run in order from here on. A log upload may
  // hold this thread for minutes against a slow server: the request stops it, and those after.
  lumetra::endrequest::AddStop(lumetra::net::StopPosts);
  lumetra::endrequest::Install();
  // Left last: once the user interface, the jukebox and the application are gone, what
  // remains of the exit is the process's own and no longer the shutdown's bound.
  CCleanupGuard endedGuard([] { lumetra::endrequest::Ended(); });
  try {
    if (IsDebuggerRunning()) CheckComRegistration();
    EnableMemoryLeakReporting();
    lumetra::win32::CComInit comInit;

    lumetra::IApp* app = std::make_unique<CApp>().release();
    CCleanupGuard appGuard([app] { std::unique_ptr<lumetra::IApp> owned(app); });
    lumetra::endrequest::SetLog(
        [app](const std::wstring& line) { app->Log(line + L"\n", lumetra::IApp::LOGGER_DIAG); });
    CCleanupGuard logGuard([] { lumetra::endrequest::SetLog(nullptr); });

    lumetra::CCommandLine commandLine(CommandLineText(argc, argv));
    lumetra::CInstanceMgr instanceMgr(&commandLine);
    if (instanceMgr.IsEndRequested()) return 0;  // the locals end in reverse order on the way out

    lumetra::CInstanceMgr::SetApplication(app);
    CCleanupGuard appPointerGuard([] { lumetra::CInstanceMgr::SetApplication(nullptr); });
    app->Initialize();
    RunStartupChecks(app, commandLine.IsNoCrashCheck(), commandLine.IsNoFirstRunCheck());
    RegisterMissingClasses(app);

    // marks a clean end only when it leaves scope without an exception in flight
    CExitGuard exitGuard;

    lumetra::win32::CStopwatch stopwatch;
    lumetra::IJukebox* jukebox =
        std::make_unique<lumetra::CJukebox>(app, commandLine.GetDbFile(), commandLine.GetDeviceDbFile()).release();
    LogSeconds(app, stopwatch.elapsed(), L" secs to create jukebox object.");
    CCleanupGuard jukeboxGuard([jukebox] { std::unique_ptr<lumetra::IJukebox> owned(jukebox); });

    stopwatch.reset();
    lumetra::IGui* gui = lumetra::factory::CreateGui(app, jukebox, commandLine.GetSkinFile());
    LogSeconds(app, stopwatch.elapsed(), L" secs to create gui.");
    CCleanupGuard guiGuard([gui] { lumetra::factory::DestroyGui(gui); });

    lumetra::BringMainWindowToFront();
    lumetra::ExecuteCommandLine(commandLine, app, gui);
    // Lines forwarded so far were held back for the user interface; setting it applies them,
    // after the program's own line as if they had come later.
    lumetra::CInstanceMgr::SetUserInterface(gui);
    CCleanupGuard guiPointerGuard([] { lumetra::CInstanceMgr::SetUserInterface(nullptr); });

    stopwatch.reset();
    exitCode = gui->Run();
    LogSeconds(app, stopwatch.elapsed(), L" secs uptime for jukebox.");

    app->LogQosEvent(L"Shutdown", L"shutdown", std::to_wstring(exitCode));
    app->Uninitialize();
  } catch (const lumetra::endrequest::CStartUpGivenUp& e) {
    // Asked to end while the skin loaded: nothing of this run is there to save, and the end
    // is a clean one.
    OutputDebugStringW((L"lumetra.jukebox: start-up given up: " + e.GetErrorString() + L"\n").c_str());
    try {
      MarkCleanShutdown();
    } catch (...) {
      OutputDebugStringW(L"lumetra.jukebox: MarkCleanShutdown failed\n");
    }
    return exitCode;
  } catch (const lumetra::err::CException& e) {
    // any other fault is one, a request to end or not
    std::wstring text = L"FATAL ERROR!\n\nFile:\t" + e.GetFile() + L"\nLine:\t" + std::to_wstring(e.GetLine()) +
                        L"\nPath:\t" + lumetra::str::GetPath(e.GetPath()) + L"\nFunc:\t" + e.GetFunction() +
                        L"()\n\nExp:\t" + e.GetErrorString();
    ShowFatalBox(text);
    return exitCode != 0 ? exitCode : kFatalExitCode;
  } catch (...) {
    ShowFatalBox(L"Fatal Error: Unknown Error");
    return exitCode != 0 ? exitCode : kFatalExitCode;
  }
  return exitCode;
}
