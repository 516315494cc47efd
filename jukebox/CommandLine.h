// The main program's command line: the switch table turned into values and flags (with the help
// box), and ExecuteCommandLine, which applies a parsed line to the running program.
#pragma once

#include "shared/IApp.h"
#include "shared/IGui.h"
#include "shared/lumetra.cmdline.h"

#include <string>
#include <vector>

namespace lumetra {

class CCommandLine {
public:
  // Parses text; shows the help box when asked for it and then reads nothing else.
  explicit CCommandLine(const std::wstring text);
  virtual ~CCommandLine();
  CCommandLine(const CCommandLine&) = delete;
  CCommandLine& operator=(const CCommandLine&) = delete;

  bool IsHelpShown() const { return m_helpShown; }
  std::wstring GetRawText() const { return m_rawText; }
  bool IsMultipleInstancesAllowed() const { return m_multiInst; }
  std::wstring GetAddToLibrary() const { return m_addToDb; }
  std::wstring GetAddToPlaylist() const { return m_addToPlaylist; }
  std::wstring GetDbFile() const { return m_dbFile; }
  std::wstring GetDeviceDbFile() const { return m_deviceDbFile; }
  std::vector<std::wstring> GetExecuteArgs() const { return m_executeArgs; }
  std::wstring GetFeedback() const { return m_feedback; }
  std::wstring GetPlay() const { return m_play; }
  std::wstring GetSkinFile() const { return m_skinFile; }
  std::wstring GetNavButton() const { return m_navButton; }
  std::wstring GetDeviceViewEvent() const { return m_deviceViewEvent; }
  std::wstring GetUploadUrl() const { return m_uploadUrl; }
  bool IsResetAccount() const { return m_resetAccount; }
  bool IsNoScrobbler() const { return m_noScrobbler; }
  bool IsNoTrayApp() const { return m_noTrayApp; }
  bool IsNoCrashCheck() const { return m_noCrashCheck; }
  bool IsNoFirstRunCheck() const { return m_noFirstRunCheck; }
  bool IsUploadLogs() const { return m_uploadLogs; }
  bool IsVerbose() const { return m_verbose; }

  // The help box's text.
  static std::wstring GetHelpText();

private:
  lumetra::win32::CCmdLine m_cmdLine;
  bool m_helpShown = false;
  std::wstring m_rawText;
  bool m_multiInst = false;
  std::wstring m_addToDb;
  std::wstring m_addToPlaylist;
  std::wstring m_dbFile;
  std::wstring m_deviceDbFile;
  std::vector<std::wstring> m_executeArgs;
  std::wstring m_feedback;
  std::wstring m_play;
  std::wstring m_skinFile;
  std::wstring m_navButton;
  std::wstring m_deviceViewEvent;
  std::wstring m_uploadUrl;
  bool m_resetAccount = false;
  bool m_noScrobbler = false;
  bool m_noTrayApp = false;
  bool m_noCrashCheck = false;
  bool m_noFirstRunCheck = false;
  bool m_uploadLogs = false;
  bool m_verbose = false;
};

// Applies a parsed command line. forwarded: the line came from a later copy of the program (any
// local process can send one), so it may neither send the logs to another address nor reset the
// radio account; those two act only on the program's own command line.
void ExecuteCommandLine(const CCommandLine& commandLine, lumetra::IApp* app, lumetra::IGui* gui,
                        bool forwarded = false);

// Brings the skin's main window to the front: at the start, and for each command line a later
// copy hands over (the person who started that copy wants the program).
void BringMainWindowToFront();

// Starts a command line (the program first, quoted when it holds blanks) with a normal window
// and does not wait for it; false when it could not be started.
bool StartProgram(const std::wstring& commandLine);

// The command-line text of separate arguments (the program's own, without its name), each
// quoted as the command-line rules read it back: the same words, blanks, quotes and backslashes.
std::wstring CommandLineTextOf(const std::vector<std::wstring>& arguments);

}  // namespace lumetra
