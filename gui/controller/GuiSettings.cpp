// The settings window's answer: the user's settings, the file types the program opens, the
// page's hints shown again, and the tray icon (the tray program told, or started).
#include "gui/controller/Gui.h"
#include "gui/guilib/base/PersonWait.h"

#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.filetypes.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/msgbox.h>
#include <win/process.h>
#include <win/window.h>

#include <algorithm>
#include <vector>

namespace lumetra {
namespace {

// One row per file type the program can open. The rows are static, so ApplyFileAssociations can
// keep plain pointers to them in its lists.
struct Association {
  const wchar_t* extension;
  const wchar_t* setting;
  const wchar_t* contentType;
  // Handed to RegisterFileExt as it stands; only the wma row has one, the others pass an empty
  // string.
  const wchar_t* handler;
};
const Association kAssociations[] = {
    {L"m3u", L"FileAssociationM3U", L"audio/mpeg", L""},
    {L"mp3", L"FileAssociationMP3", L"audio/mpeg", L""},
    {L"wma", L"FileAssociationWMA", L"audio/x-ms-wma", L"{22d6f312-b0f6-11d0-94ab-0080c74c7e95}"},
};

// FindWindowW is given both class and title, so a window must match the two to count as the tray
// program's.
const wchar_t kTrayWindowClass[] = L"lumetra.tray.msgclass";
const wchar_t kTrayWindowTitle[] = L"lumetra.tray.app";
// Programs have no extension here.
const wchar_t kTrayProgram[] = L"lumetra.tray";

// Windows gives the same message number to each program that registers the same string, which lets
// two processes agree on it without a shared constant.
UINT TrayCommandMessage() {
  static const UINT message = RegisterWindowMessageW(L"TrayAppCommand");
  return message;
}

}  // namespace

// Ties a window variable to its setting and to the value taken when that setting was never
// written. LoadSkin fills the window from these rows and Settings compares the answer with them,
// so both see the same default. A setting passed to the change lambda in Settings needs a row
// here, because the lookup result is used without a check for the end.
const SettingShown kSettingsShown[7] = {
    {L"DefaultPlayerForM3U", L"FileAssociationM3U", false},
    {L"DefaultPlayerForMP3", L"FileAssociationMP3", false},
    {L"DefaultPlayerForWMA", L"FileAssociationWMA", false},
    {L"UploadUsageInfo", L"UploadPlayLogs", false},
    {L"DeleteRemovedFiles", L"DeleteRemovedFiles", false},
    {L"PlayOnDoubleClick", L"PlayOnDoubleClick", true},
    {L"ShowIconTray", L"TrayAppShowIcon", true},
};

bool IsTrayProgramRunning() { return FindWindowW(kTrayWindowClass, kTrayWindowTitle) != nullptr; }

// True means the process was created, not that its icon is already up. The reason is filled on
// failure only.
bool StartTrayProgram(const std::wstring& folder, std::wstring& reason) {
  std::wstring path = folder;
  lumetra::str::AddToPath(path, kTrayProgram);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // The quotes keep a path with spaces in one piece, since no separate application name is given.
  // CreateProcessW may write into the command line, hence the mutable buffer.
  std::wstring line = L"\"" + path + L"\"";
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    reason = path + L": " + lumetra::win32::FormatLastError();
    return false;
  }
  // Closing the handles does not end the new process; it only gives up this program's hold on it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

void CGui::Settings(GuiLib::CPropBag& bag) {
  lumetra::settings::CUserSettings settings;
  // A setting is written only when the answer changes what its readers take: a toggle the user
  // left as shown changes nothing.
  auto change = [&settings](const wchar_t* setting, bool value) {
    const SettingShown* shown = std::find_if(std::begin(kSettingsShown), std::end(kSettingsShown),
                                             [setting](const SettingShown& s) { return !wcscmp(s.setting, setting); });
    // PlayOnDoubleClick, never written, reads as true here: an answer of true writes nothing and
    // returns false, an answer of false is stored and returns true.
    if (settings.FindBool(setting, shown->unset) == value) return false;
    settings.SetBool(setting, value);
    return true;
  };
  std::wstring reclaim;
  bool hasReclaim = bag.GetString(L"ReclaimMediaFiles", reclaim);
  // "always" becomes 0, "ask" 1 and other text 2. ApplyFileAssociations takes types back at 0,
  // asks first at 1 and leaves them alone at 2.
  if (hasReclaim) settings.SetInt(L"FileAssociationReclaim", reclaim == L"always" ? 0 : reclaim == L"ask" ? 1 : 2);
  bool complete = hasReclaim;
  const std::pair<const wchar_t*, const wchar_t*> players[] = {{L"DefaultPlayerForM3U", L"FileAssociationM3U"},
                                                               {L"DefaultPlayerForMP3", L"FileAssociationMP3"},
                                                               {L"DefaultPlayerForWMA", L"FileAssociationWMA"}};
  std::vector<std::wstring> turnedOn;
  for (const auto& [attribute, setting] : players) {
    if (!bag.Has(attribute)) {
      // One missing attribute keeps the registrations untouched, though the answers that are
      // present are still saved.
      complete = false;
      continue;
    }
    bool value = false;
    bag.GetBool(attribute, value);
    // Only a switch from off to on is listed; a type turned off is written but found later by its
    // setting.
    if (change(setting, value) && value) turnedOn.push_back(setting);
  }
  // This comes after the writes because ApplyFileAssociations reads the settings again through its
  // own object.
  if (complete) ApplyFileAssociations(turnedOn);
  const std::pair<const wchar_t*, const wchar_t*> flags[] = {{L"UploadUsageInfo", L"UploadPlayLogs"},
                                                             {L"DeleteRemovedFiles", L"DeleteRemovedFiles"},
                                                             {L"PlayOnDoubleClick", L"PlayOnDoubleClick"}};
  for (const auto& [attribute, setting] : flags) {
    bool value = false;
    // An attribute that is present counts even when GetBool returns false; an absent one leaves
    // its setting as it was.
    if (bag.GetBool(attribute, value) || bag.Has(attribute)) change(setting, value);
  }
  bool resetHints = false;
  if (bag.GetBool(L"ResetDontShowMe", resetHints) && resetHints) {
    CXmlNode message;
    message.SetName(L"command");
    message.SetAttribute(L"name", L"ResetDontShowMe");
    std::wstring text;
    message.GetDocumentString(text, L"", L"", false);
    SendPageCommand(text, true, true, false);
  }
  bool show = false;
  if (bag.Has(L"ShowIconTray")) bag.GetBool(L"ShowIconTray", show);
  // An unchanged answer neither tells nor starts the tray program. When the icon is turned off and
  // no tray window exists, storing the setting is all that happens.
  if (bag.Has(L"ShowIconTray") && change(L"TrayAppShowIcon", show)) {
    std::wstring reason;
    if (HWND tray = FindWindowW(kTrayWindowClass, kTrayWindowTitle)) {
      // Posted rather than sent, so the GUI does not wait for the other process to handle it.
      PostMessageW(tray, TrayCommandMessage(), 1, show ? 1 : 0);
    } else if (show && !StartTrayProgram(m_app ? m_app->GetAppPath(L"") : lumetra::win32::GetExePath(), reason)) {
      // the setting stays written; the person who asked for the icon hears why there is none
      if (m_app) m_app->Log(L"the tray application could not be started: " + reason, lumetra::IApp::LOGGER_DIAG);
      const std::wstring text = L"The tray icon cannot be shown: the tray program could not be started.\n\n" + reason;
      GuiLib::WhileAPersonAnswers(
          [&] { return MessageBoxW(nullptr, text.c_str(), L"Lumetra Software Player", MB_OK | MB_ICONWARNING); });
    }
  }
}

// The shell puts the file's path in place of %1, and the quotes keep a path with spaces as one
// argument.
std::wstring CGui::GetAssociationOpenCommand() { return L"\"" + lumetra::win32::GetFullExePath() + L"\" -play \"%1\""; }

std::wstring CGui::GetAssociationIcon() { return lumetra::win32::GetFullExePath() + L",0"; }

// Compares what the settings want with what is registered, and sorts the differences into three
// lists. Types that already agree are left alone.
void CGui::ApplyFileAssociations(const std::vector<std::wstring>& turnedOn) {
  const std::wstring command = GetAssociationOpenCommand();
  const std::wstring icon = GetAssociationIcon();
  lumetra::settings::CUserSettings settings;
  std::vector<const Association*> toAdd, toRemove, toTake;
  for (const Association& a : kAssociations) {
    bool wanted = settings.FindBool(a.setting, false);
    bool has = IsFileExtRegistered(a.extension, command, icon);
    bool fresh = std::find(turnedOn.begin(), turnedOn.end(), a.setting) != turnedOn.end();
    // a type the user turns on now was never this program's: no other program took it over
    if (wanted && !has) (fresh ? toTake : toAdd).push_back(&a);
    if (!wanted && has) toRemove.push_back(&a);
  }
  int reclaim = settings.FindInt(L"FileAssociationReclaim", 1);
  // Removals and fresh types are done before the question, so a refusal there does not affect
  // them.
  for (const Association* a : toRemove) SetFileAssociation(a->extension, a->contentType, a->handler, false);
  for (const Association* a : toTake) SetFileAssociation(a->extension, a->contentType, a->handler, true);
  if (toAdd.empty()) return;
  if (reclaim == 1) {
    GuiLib::CPropBag dialog;
    dialog.SetString(L"fire.event", L"Dialog");
    dialog.SetString(L"id", L"ReclaimFileAssociations");
    ShowDialog(dialog);
    // The bag that carried the request also brings back the answer. Without one, or with anything
    // but "T", reclaim stays 1 and nothing is taken back.
    const std::wstring* answer = dialog.GetStringPtr(L"return.value");
    if (answer && *answer == L"T") reclaim = 0;
  }
  if (reclaim != 0) return;
  for (const Association* a : toAdd) SetFileAssociation(a->extension, a->contentType, a->handler, true);
}

void CGui::SetFileAssociation(const std::wstring& extension, const std::wstring& contentType,
                              const std::wstring& handler, bool associate) {
  const std::wstring command = GetAssociationOpenCommand();
  const std::wstring icon = GetAssociationIcon();
  // Checked again here, so a repeated call does nothing and this program's own registration is not
  // backed up as the earlier one.
  bool has = IsFileExtRegistered(extension, command, icon);
  if (associate && !has) {
    // The backup must precede the registration, which would otherwise already have replaced the
    // state to be saved.
    BackupFileExtRegister(extension);
    RegisterFileExt(extension, contentType, handler, command, lumetra::str::ToUpper(extension) + L" File", icon);
  } else if (!associate && has) {
    RestoreFileExtRegister(extension, command, icon);
  }
}

void CGui::AddSettingsSkinCommands() { AddSkinCommands({{L"Settings", &CGui::Settings}}); }

}  // namespace lumetra
