// The main program's command line: reads the switch table into values and flags, shows the
// help box, and applies a parsed line (settings, log uploads, plug-in and tray start, commands).
#include "jukebox/CommandLine.h"
#include "jukebox/HelpLines.h"

#include "gui/controller/Gui.h"
#include "gui/controller/GuiCommands.h"

#include "shared/lumetra.registry.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/msgbox.h>
#include <win/process.h>
#include <win/window.h>

namespace lumetra {

namespace {

const wchar_t* const kCaption = L"Lumetra Software Player";
const wchar_t* const kScrobblerKey =
    L"Software\\Microsoft\\MediaPlayer\\UIPlugins\\{81f1c618-d687-48ef-83ea-9c08cfad744c}";

// Pairs a switch with the text it selects. For the navigation buttons that is the "button"
// argument of the OnNavButton event, for the device views the name of the event itself.
struct NamedValue {
  const wchar_t* switchName;
  const wchar_t* value;
};
// Tested in this order: the last one present wins, whatever the order on the line.
const NamedValue kNavButtons[] = {
    {L"library", L"Library-NavButton"},     {L"nowplaying", L"NowPlaying-NavButton"},
    {L"playlists", L"Playlists-NavButton"}, {L"portable", L"Device-NavButton"},
    {L"stations", L"Stations-NavButton"},
};
// The last match wins here too: a line with both -portablestation and -portableplaylist gives
// OnGotoDevicePlaylist in either order.
const NamedValue kDeviceViews[] = {
    {L"portablestation", L"OnGotoDeviceStation"},
    {L"portablelibrary", L"OnGotoDeviceLibrary"},
    {L"portableplaylist", L"OnGotoDevicePlaylist"},
};

}  // namespace

std::wstring CCommandLine::GetHelpText() {
  std::wstring text = std::wstring(kHelpTitle) + L"\n\n" + kHelpHead + L"\n\n";
  for (const wchar_t* line : kHelpLines) {
    text += line;
    text += L"\n";
  }
  return text;
}

CCommandLine::CCommandLine(const std::wstring text) : m_cmdLine(text), m_rawText(text) {
  // The box blocks until it is closed, and all other fields keep their defaults. Callers need
  // IsHelpShown() to tell this from a line without switches, because ExecuteCommandLine would
  // still re-activate the scrobbler for such an object.
  if (m_cmdLine.HasSwitch(L"h") || m_cmdLine.HasSwitch(L"help") || m_cmdLine.HasSwitch(L"?")) {
    std::wstring help = GetHelpText();
    MessageBoxW(nullptr, help.c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    m_helpShown = true;
    return;
  }
  // For the text fields, ExecuteCommandLine takes an empty string to mean that the switch was not
  // given.
  m_addToDb = m_cmdLine.GetArg(L"add_to_db");
  m_addToPlaylist = m_cmdLine.GetArg(L"add_to_playlist");
  m_dbFile = m_cmdLine.GetArg(L"db_file");
  m_deviceDbFile = m_cmdLine.GetArg(L"devicedb_file");
  m_cmdLine.GetArgs(L"execute", m_executeArgs);
  m_feedback = m_cmdLine.GetArg(L"feedback");
  for (const NamedValue& nav : kNavButtons)
    if (m_cmdLine.HasSwitch(nav.switchName)) m_navButton = nav.value;
  m_multiInst = m_cmdLine.HasSwitch(L"multi_inst");
  m_noCrashCheck = m_cmdLine.HasSwitch(L"no_crash_check");
  m_noFirstRunCheck = m_cmdLine.HasSwitch(L"no_first_run_check");
  m_noScrobbler = m_cmdLine.HasSwitch(L"no_scrobbler");
  m_noTrayApp = m_cmdLine.HasSwitch(L"no_tray_app");
  m_play = m_cmdLine.GetArg(L"play");
  for (const NamedValue& view : kDeviceViews)
    if (m_cmdLine.HasSwitch(view.switchName)) m_deviceViewEvent = view.value;
  m_resetAccount = m_cmdLine.HasSwitch(L"reset_account");
  m_skinFile = m_cmdLine.GetArg(L"skin_file");
  m_uploadLogs = m_cmdLine.HasSwitch(L"upload_logs");
  m_uploadUrl = m_cmdLine.GetArg(L"upload_url");
  m_verbose = m_cmdLine.HasSwitch(L"verbose");
}

CCommandLine::~CCommandLine() {}

// Settings and programs come first and need no user interface; the commands for gui follow. Both
// app and gui may be null, and the steps that need the missing one are then skipped.
void ExecuteCommandLine(const CCommandLine& commandLine, lumetra::IApp* app, lumetra::IGui* gui, bool forwarded) {
  // null for any other user-interface class (a test's, say): the commands then carry none
  CGui* view = dynamic_cast<CGui*>(gui);
  if (commandLine.IsVerbose() && app) app->SetVerboseLogging(true);
  if (!commandLine.GetUploadUrl().empty()) {
    if (forwarded) {
      if (app) app->Log(L"ignoring -upload_url of a forwarded command line.", lumetra::IApp::LOGGER_DIAG);
    } else if (app) {
      app->SetURL(L"url.upload.logs", commandLine.GetUploadUrl());
    }
  }
  // Comes after the address is set, so -upload_url and -upload_logs work together on one line. A
  // forwarded line can still ask for an upload, but it cannot change the address.
  if (commandLine.IsUploadLogs() && app) {
    app->UploadLogs(L"crashlogs", {L"crashlogs", L"diaglogs"}, false);
    app->UploadLogs(L"playlogs", {L"playlogs"}, false);
    app->UploadLogs(L"qoslogs", {L"qoslogs"}, false);
  }
  // This runs unless the line forbids it, so even a line without switches, forwarded or not,
  // writes both values.
  if (!commandLine.IsNoScrobbler()) {
    lumetra::win32::CRegistry key;
    key.OpenHKCU(kScrobblerKey, KEY_WRITE, true);
    key.SetDword(L"Running", 1);
    key.SetDword(L"AttemptedAutoRun", 1);
    if (app) app->Log(L"re-activating scrobbler.", lumetra::IApp::LOGGER_DIAG);
  }
  // The running check keeps each forwarded line from starting another tray program.
  if (!commandLine.IsNoTrayApp() && !IsTrayProgramRunning()) {
    // A failed start is only logged: the tray program is a convenience nobody asked for here.
    std::wstring reason;
    bool started = StartTrayProgram(lumetra::win32::GetAppPath(), reason);
    if (app)
      app->Log(started ? L"re-starting tray application." : L"the tray application could not be started: " + reason,
               lumetra::IApp::LOGGER_DIAG);
  }
  if (!gui) return;
  using namespace lumetra::cmd;
  // From here on the order of the calls is the order in which gui receives the commands. Each one
  // is created with new and handed over; this function keeps no pointer and deletes none.
  if (!commandLine.GetAddToLibrary().empty())
    gui->AddGuiCommand(new CCommandAddToLibrary(view, commandLine.GetAddToLibrary()));
  if (!commandLine.GetAddToPlaylist().empty())
    gui->AddGuiCommand(new CCommandAddToPlaylist(view, commandLine.GetAddToPlaylist()));
  if (!commandLine.GetFeedback().empty()) gui->AddGuiCommand(new CCommandFeedback(view, commandLine.GetFeedback()));
  if (!commandLine.GetExecuteArgs().empty())
    gui->AddGuiCommand(new CCommandExecute(view, commandLine.GetExecuteArgs()));
  if (!commandLine.GetPlay().empty()) gui->AddGuiCommand(new CCommandAddAndPlay(view, commandLine.GetPlay(), false));
  if (commandLine.IsResetAccount()) {
    if (forwarded) {
      if (app) app->Log(L"ignoring -reset_account of a forwarded command line.", lumetra::IApp::LOGGER_DIAG);
    } else {
      gui->AddGuiCommand(new CCommandResetAccount(view));
    }
  }
  // Sent for every line, after the file and account commands and before the navigation. With
  // "-portable -portablelibrary" gui gets OnJukeboxLaunched, then OnNavButton with
  // Device-NavButton, then OnGotoDeviceLibrary.
  gui->AddGuiCommand(new CCommandSkinEvent(view, L"OnJukeboxLaunched"));
  if (!commandLine.GetNavButton().empty())
    gui->AddGuiCommand(new CCommandSkinEvent(view, L"OnNavButton", L"button", commandLine.GetNavButton()));
  if (!commandLine.GetDeviceViewEvent().empty())
    gui->AddGuiCommand(new CCommandSkinEvent(view, commandLine.GetDeviceViewEvent()));
}

// Input attached to the foreground window's thread is what lets a window take the foreground
// from another program.
void BringMainWindowToFront() {
  HWND window = FindWindowW(L"GuiLibWindowClass", nullptr);
  // Without a main window there is nothing to raise, and the caller is not told.
  if (!window) return;
  DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  DWORD windowThread = GetWindowThreadProcessId(window, nullptr);
  AttachThreadInput(foregroundThread, windowThread, TRUE);
  SetActiveWindow(window);
  SetForegroundWindow(window);
  // Detaches the same pair of threads; left attached, they would go on sharing input state, and a
  // hang in one could stall the other.
  AttachThreadInput(foregroundThread, windowThread, FALSE);
}

bool StartProgram(const std::wstring& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // Without this flag the system ignores wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine;  // the call may write to its command line
  // As no application name is passed, the system takes the program from the first word of the
  // line.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  // Closing the handles does not end the new process; keeping them would leak two handles with
  // each start.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// An empty list gives an empty text. An empty argument is written as two quotes, so it survives as
// a word and the text is no longer empty when the next blank is due.
std::wstring CommandLineTextOf(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (const std::wstring& argument : arguments) {
    if (!text.empty()) text += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      text += argument;  // backslashes are plain unless a quote follows them
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the quote escaped.
    text += L'"';
    // Counts the backslashes held back until the next character shows whether they must be
    // doubled.
    size_t backslashes = 0;
    for (wchar_t ch : argument) {
      if (ch == L'\\') {
        ++backslashes;
        continue;
      }
      // Before a quote, n backslashes become 2n + 1, the odd one escaping the quote: one backslash
      // and a quote turn into three backslashes and a quote. Before any other character the n are
      // written unchanged.
      text.append(ch == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      text += ch;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled: "C:\My Dir\" is
    // written with two at its end. A single one would escape the closing quote and run this
    // argument into the next.
    text.append(backslashes * 2, L'\\');
    text += L'"';
  }
  return text;
}

}  // namespace lumetra
