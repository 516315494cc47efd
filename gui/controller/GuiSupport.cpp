// The two ways from a user with a problem to the people who run the service: the feedback
// report the service page forwards (with the logs uploaded when asked), and the support menu
// that the right-hand Ctrl, Shift and Alt keys open on "PlayerPlay" or "PlayerPause": support
// mail with the logs, the logs folder, the stream format, the service environment and the
// account's state.
#include "gui/controller/Gui.h"

#include "gui/controller/ScreenAndMail.h"
#include "gui/controller/SkinCommandBag.h"
#include "gui/feeders/ShowLocation.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/script/LuaSandbox.h"
#include "shared/IApp.h"
#include "shared/IMedia.h"
#include "shared/IPlayer.h"
#include "shared/IRadio.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.machine.h"
#include "shared/lumetra.math.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/display.h>
#include <win/file.h>
#include <win/menu.h>
#include <win/msgbox.h>
#include <win/registry.h>
#include <win/resource.h>
#include <win/thread.h>
#include <win/window.h>

#include <iterator>
#include <string>
#include <vector>

namespace lumetra {
namespace {

// ---- the menu, as the resource compiler would have built it into the library

constexpr UINT kDebugMenu = 105;  // "DEBUG_MENU"
enum : UINT {
  kShowRadioFormat = 40057,
  kFormatMp3_128 = 40059,
  kFormatMp3_96 = 40061,
  kFormatAacV2_44 = 40063,
  kFormatAacV2_40 = 40065,
  kFormatAacV2_30 = 40067,
  kResetRadioAccount = 40068,
  kShowBrowserDebugWindow = 40069,
  kDomainLabel = 40071,
  kDevelopment = 40072,
  kStaging = 40073,
  kProduction = 40074,
  kResetLastModifiedDate = 40075,
  kShowLogsDirectory = 40076,
  kMailLogs = 40077,
  kMailLogsEditFirst = 40078,
  kMailIcsLogs = 40079,
};

const LumetraMenuItem kMenu[] = {
    {MF_POPUP, 0, L"DEBUG_MENU"},
    {MF_STRING, kMailLogs, L"E-Mail Logs"},
    {MF_STRING, kMailLogsEditFirst, L"E-Mail Logs (edit first)"},
    {MF_STRING, kMailIcsLogs, L"E-Mail ICS Logs"},
    {MF_STRING, kShowBrowserDebugWindow, L"Show Browser Debug Window"},
    {MF_STRING, kShowLogsDirectory, L"Show Logs Directory"},
    {MF_STRING, kShowRadioFormat, L"Show Radio Format"},
    {MF_STRING, kFormatMp3_128, L"Set Radio Format MP3_128"},
    {MF_STRING, kFormatMp3_96, L"Set Radio Format MP3_96"},
    {MF_STRING, kFormatAacV2_44, L"Set Radio Format AACv2_44"},
    {MF_STRING, kFormatAacV2_40, L"Set Radio Format AACv2_40"},
    {MF_STRING, kFormatAacV2_30, L"Set Radio Format AACv2_30"},
    {MF_STRING, kResetRadioAccount, L"Reset Radio Account"},
    {MF_STRING, kResetLastModifiedDate, L"Reset Last Modified Date"},
    {MF_STRING, kDevelopment, L"Development"},
    {MF_STRING, kStaging, L"Staging"},
    {MF_STRING, kProduction, L"Production"},
    {MF_STRING, kDomainLabel, L"(domain)"},
    {MF_END, 0, nullptr},
};

const LumetraResource kResources[] = {
    {RT_MENU, kDebugMenu, kMenu, static_cast<DWORD>(sizeof(kMenu))},
};
const bool kResourcesRegistered = LumetraRegisterResources(kResources, kResources, std::size(kResources));

HINSTANCE ThisModule() { return reinterpret_cast<HINSTANCE>(const_cast<LumetraResource*>(kResources)); }

const struct {
  UINT id;
  const wchar_t* format;
} kFormats[] = {{kFormatMp3_128, L"MP3_128"},
                {kFormatMp3_96, L"MP3_96"},
                {kFormatAacV2_44, L"AACv2_44"},
                {kFormatAacV2_40, L"AACv2_40"},
                {kFormatAacV2_30, L"AACv2_30"}};

// The installation's own values, machine-wide settings: the service environments' hosts and
// the recipients of the support mail. None is built in; an item without its value is greyed.
const struct {
  UINT id;
  const wchar_t* setting;
} kEnvironments[] = {{kDevelopment, L"settings.support.host.development"},
                     {kStaging, L"settings.support.host.staging"},
                     {kProduction, L"settings.support.host.production"}};
const wchar_t kSupportAddress[] = L"settings.support.mail.address";
const wchar_t kIcsSupportAddress[] = L"settings.support.mail.icsaddress";

const wchar_t kCaption[] = L"Lumetra Debug Message";

std::wstring Installed(const wchar_t* setting) {
  return lumetra::settings::CGlobalSettings().FindString(setting, L"", nullptr, false);
}

// The boxes and the menu wait for the person, which a skin script's call that led here does
// not pay for (GuiLib::WhileAPersonAnswers).
bool Ask(const wchar_t* question) {
  return GuiLib::WhileAPersonAnswers(
             [&] { return MessageBoxW(nullptr, question, kCaption, MB_YESNO | MB_ICONEXCLAMATION); }) == IDYES;
}

void Tell(const wchar_t* text) {
  GuiLib::WhileAPersonAnswers([&] { return MessageBoxW(nullptr, text, kCaption, MB_OK | MB_ICONEXCLAMATION); });
}

// Machine-wide writes need administrator rights; without them the settings would land in the
// user's own copy, so a change of the machine's is refused instead, and said so.
bool MachineSettingsWritable() {
  HKEY probe = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, KEY_SET_VALUE, &probe) != ERROR_SUCCESS) return false;
  RegCloseKey(probe);
  return true;
}

std::wstring Joined(std::wstring folder, const std::wstring& part) { return lumetra::str::AddToPath(folder, part); }

// Deletes the files it was given when it goes, whatever happened meanwhile.
class CRemoveAfterwards {
public:
  ~CRemoveAfterwards() {
    for (const std::wstring& path : m_paths)
      if (!path.empty()) ::DeleteFileW(path.c_str());
  }
  void Add(const std::wstring& path) { m_paths.push_back(path); }

private:
  std::vector<std::wstring> m_paths;
};

// The folders zipped into prefix + epoch seconds + ".zip" in the temporary folder, renamed to
// prefix + its digest + ".zip"; the archive's path, empty when none was made. Either file goes
// with afterwards, also when the zipping fails half way.
std::wstring ZipForMail(IApp* app, const std::wstring& prefix, const std::vector<std::wstring>& folders,
                        CRemoveAfterwards& afterwards) {
  std::wstring temp = app->GetAppPath(L"temppath");
  std::wstring zip = Joined(temp, prefix + lumetra::str::ToString(lumetra::date::GetEpochSecs()) + L".zip");
  afterwards.Add(zip);
  lumetra::file::ZipDirs(zip, folders, true, false);
  if (!lumetra::file::DoesFileExist(zip)) return L"";
  std::wstring named = Joined(temp, prefix + lumetra::str::ConvertA2W(lumetra::math::md5(zip), CP_ACP) + L".zip");
  afterwards.Add(named);
  // one of the same digest holds the same bytes
  if (named != zip) {
    lumetra::file::DeleteFileW(named);
    if (!MoveFileW(zip.c_str(), named.c_str())) return zip;
  }
  return named;
}

void Note(CGui* gui, const std::wstring& what, const lumetra::err::CException& e) {
  gui->Log(L"support menu: " + what + L" failed: " + e.GetErrorString());
}

}  // namespace

// ---- the feedback report

std::wstring CGui::FeedbackReport(const std::wstring& text, const std::wstring& installationId) {
  const std::wstring lineEnd = L"\\r\\n";
  std::wstring report;
  std::vector<std::wstring> lines;
  lumetra::str::Tokenize(text, L"\r\n", lines);
  for (const std::wstring& line : lines)
    if (!line.empty()) report += lumetra::str::CanonicalizeXML(line) + lineEnd;
  report += lineEnd + lineEnd;
  auto field = [&](std::wstring label, const std::wstring& value) {
    label.resize(20, L' ');
    report += label + lumetra::str::CanonicalizeXML(value) + lineEnd;
  };
  field(L"Didivuv Version", m_app->GetVersion(true, true, true, true));
  field(L"Web Page Version", GetPageVersion());
  field(L"Machine ID", lumetra::win32::pcid());
  field(L"Lumetra JBID", installationId);
  IRadio* radio = GetRadio();
  if (IsRadioMode() && radio) {
    field(L"Station ID", radio->GetStationID());
    field(L"Station Name", radio->GetStationName());
    IPlayer* player = GetPlayer();
    IMedia* media = IsRadioPlaying() && player ? player->GetCurrentMedia() : nullptr;
    if (media) {
      const std::pair<const wchar_t*, const wchar_t*> kTrack[] = {
          {L"Track Title", L"TITLE"}, {L"Track Artist", L"ARTIST_NAME"}, {L"Track Album", L"ALBUM_NAME"},
          {L"Track ID", L"TRACK_ID"}, {L"Artist ID", L"ARTIST_ID"},      {L"Album ID", L"ALBUM_ID"},
      };
      for (const auto& [label, attribute] : kTrack) field(label, media->GetAttribute(attribute, 0));
    }
  }
  return report;
}

void CGui::BrowserSendFeedback(GuiLib::CPropBag& bag) {
  lumetra::win32::CHourglass wait;
  std::wstring text = lumetra::skinbag::Text(bag, L"text");
  bool uploadLogs = lumetra::skinbag::Bool(bag, L"uploadlogs");
  bool found = false;
  std::wstring installationId = lumetra::settings::CUserSettings().FindString(L"LumetraJBID", L"", &found, false);
  if (!found) installationId = L"missing-" + lumetra::win32::guid();

  CXmlNode message;
  message.SetName(L"command");
  message.SetAttribute(L"name", L"SendFeedback");
  // the report is escaped already
  message.AddChild(L"params", L"")
      .AddChild(L"param", L"")
      .SetAttribute(L"name", L"text")
      .SetValue(FeedbackReport(text, installationId), true);
  std::wstring xml;
  message.GetDocumentString(xml, L"", L"", false);
  SendPageCommand(xml, true, false, false);

  if (!uploadLogs) return;
  m_app->GetLogStream(IApp::LOGGER_DIAG) << L"Machine ID " << lumetra::win32::pcid() << L"\n";
  m_app->GetLogStream(IApp::LOGGER_DIAG) << L"Lumetra JBID " << installationId << L"\n";
  m_app->UploadLogs(L"crashlogs", {L"crashlogs", L"diaglogs"}, false);
  m_app->UploadLogs(L"qoslogs", {L"qoslogs"}, false);
}

void CGui::RunFeedbackCommand(const std::wstring& text) {
  GuiLib::CPropBag bag;
  bag.SetString(L"text", text);
  BrowserSendFeedback(bag);
}

// ---- the support menu

bool CGui::ShowSupportMenu() {
  for (int key : {VK_RCONTROL, VK_RSHIFT, VK_RMENU})
    if (!(GetAsyncKeyState(key) & 0x8000)) return false;
  HMENU menu = LoadMenuW(ThisModule(), MAKEINTRESOURCEW(kDebugMenu));
  HMENU items = menu ? GetSubMenu(menu, 0) : nullptr;
  if (!items) {
    Log(L"support menu: the menu is missing.");
    if (menu) DestroyMenu(menu);
    return true;
  }
  HWND owner = m_skin ? m_skin->GetWindowHandle(L"JukeboxWindow") : nullptr;
  if (!owner) owner = GetDesktopWindow();

  IRadio* radio = GetRadio();
  std::wstring domain = radio ? radio->GetDomain() : L"";
  ModifyMenuW(items, kDomainLabel, MF_BYCOMMAND | MF_STRING, kDomainLabel, (L"Domain: " + domain).c_str());
  bool debugBrowser = lumetra::settings::CGlobalSettings().FindInt(L"DEBUGBROWSER", 0, nullptr, false) != 0;
  CheckMenuItem(items, kShowBrowserDebugWindow, MF_BYCOMMAND | (debugBrowser ? MF_CHECKED : MF_UNCHECKED));
  for (const auto& environment : kEnvironments) {
    std::wstring host = Installed(environment.setting);
    if (host.empty()) EnableMenuItem(items, environment.id, MF_BYCOMMAND | MF_GRAYED);
    if (!host.empty() && host == domain) CheckMenuItem(items, environment.id, MF_BYCOMMAND | MF_CHECKED);
  }
  if (Installed(kSupportAddress).empty()) {
    EnableMenuItem(items, kMailLogs, MF_BYCOMMAND | MF_GRAYED);
    EnableMenuItem(items, kMailLogsEditFirst, MF_BYCOMMAND | MF_GRAYED);
  }
  if (Installed(kIcsSupportAddress).empty()) EnableMenuItem(items, kMailIcsLogs, MF_BYCOMMAND | MF_GRAYED);

  SetForegroundWindow(owner);
  POINT at{};
  GetCursorPos(&at);
  UINT chosen = static_cast<UINT>(GuiLib::WhileAPersonAnswers(
      [&] { return TrackPopupMenu(items, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr); }));
  DestroyMenu(menu);
  RunSupportMenuItem(chosen);
  return true;
}

void CGui::RunSupportMenuItem(UINT id) {
  IRadio* radio = GetRadio();
  for (const auto& format : kFormats) {
    if (format.id != id || !radio) continue;
    radio->SetFormat(format.format);
    GuiLib::CPropBag bag;
    bag.SetString(L"format", radio->GetFormat());
    PostSkinEvent(L"OnRadioUpdateFormat", bag);
    return;
  }
  for (const auto& environment : kEnvironments) {
    if (environment.id != id) continue;
    std::wstring host = Installed(environment.setting);
    if (host.empty()) return;
    try {
      if (!MachineSettingsWritable()) {
        Tell(L"Domain not set: changing it needs administrator rights.");
        return;
      }
      lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"DOMAIN", host.c_str());
    } catch (const lumetra::err::CException& e) {
      Note(this, L"setting the domain", e);
      Tell(L"Domain not set: changing it needs administrator rights.");
      return;
    }
    if (Ask(L"Domain Set.  Shutdown application?")) {
      GuiLib::CPropBag bag;
      GuiShutdown(bag);
    }
    return;
  }
  switch (id) {
    case kShowRadioFormat:
      PostSkinEvent(L"OnRadioShowFormat");
      return;
    case kResetRadioAccount:
      if (!radio || !Ask(L"WARNING!!!  THIS COMMAND CANNOT BE UNDONE\nARE YOU SURE YOU WANT TO RESET YOUR ACCOUNT?"))
        return;
      try {
        radio->ResetAccount();
      } catch (const lumetra::err::CException& e) {
        Note(this, L"the account reset", e);
      }
      return;
    case kResetLastModifiedDate:
      // the time of the saved radio tracks' last sync: the next one fetches them all
      if (!radio || GetUserName().empty()) return;
      lumetra::settings::CUserSettings().Delete((GetUserName() + L"," + radio->GetDomain() + L",lmtime").c_str());
      return;
    case kShowBrowserDebugWindow: {
      try {
        if (!MachineSettingsWritable()) {
          Tell(L"Debug Browser not set: changing it needs administrator rights.");
          return;
        }
        lumetra::settings::CGlobalSettings settings(KEY_ALL_ACCESS);
        int on = settings.FindInt(L"DEBUGBROWSER", 0, nullptr, false);
        settings.SetInt(L"DEBUGBROWSER", on == 0 ? 1 : 0);
      } catch (const lumetra::err::CException& e) {
        Note(this, L"setting the debug browser", e);
        Tell(L"Debug Browser not set: changing it needs administrator rights.");
        return;
      }
      if (Ask(L"Debug Browser Set.  Shutdown application?")) {
        GuiLib::CPropBag bag;
        GuiShutdown(bag);
      }
      return;
    }
    case kShowLogsDirectory:
      // no command line: the folder goes to the file manager as it is
      lumetra::feeders::ShowLocation(m_app->GetAppPath(L"loggingpath"));
      return;
    case kMailLogs:
    case kMailLogsEditFirst:
    case kMailIcsLogs:
      break;
    default:
      return;
  }

  // The support mail always opens in the mail program's compose window: the user sees what it
  // holds (the logs, the library's database and a picture of the screen) before anything goes.
  bool ics = id == kMailIcsLogs;
  std::wstring address = Installed(ics ? kIcsSupportAddress : kSupportAddress);
  if (address.empty()) return;
  std::wstring subject = (ics ? L"ICS SUPPORT: " : L"SUPPORT: ") + m_app->GetProductName() + L" " +
                         m_app->GetVersion(true, true, true, true);
  Sleep(1000);
  bool sent = false;
  try {
    CRemoveAfterwards afterwards;
    std::vector<std::wstring> folders;
    if (ics) {
      // the tray program's logs, in its own folder beside this program's in the user's state place
      folders.push_back(Joined(Joined(m_app->GetAppPath(L"diaglogs"), L"../../Tray"), L"logging"));
    } else {
      std::wstring diag = m_app->GetAppPath(L"diaglogs");
      std::wstring library = m_app->GetAppDataFile(L"library.db");
      std::wstring copy = Joined(diag, lumetra::str::GetFilenameExt(library));
      afterwards.Add(copy);
      CopyFileW(library.c_str(), copy.c_str(), FALSE);
      std::wstring screen = Joined(diag, L"screen.bmp");
      afterwards.Add(screen);
      SaveScreenshot(screen);
      folders = {m_app->GetAppPath(L"crashlogs"), diag};
    }
    std::wstring archive = ZipForMail(m_app, ics ? L"ics.support." : L"support.", folders, afterwards);
    if (!archive.empty())
      sent = SendMailWithAttachment(archive, address, subject, ics ? L"Trouble with ICS." : L"Trouble with Didivuv.",
                                    true);
  } catch (const lumetra::err::CException& e) {
    Note(this, L"the support mail", e);
  }
  // No "sent, thank you" box: the compose window stays the user's, and whether the mail went
  // from there is known only to the mail program.
  if (!sent) Tell(ics ? L"ICS Support e-mail not sent." : L"Support e-mail not sent.");
}

void CGui::AddSupportSkinCommands() { AddSkinCommands({{L"BrowserSendFeedback", &CGui::BrowserSendFeedback}}); }

}  // namespace lumetra
