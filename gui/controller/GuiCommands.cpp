#include "gui/controller/GuiCommands.h"

#include "gui/controller/Gui.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "shared/IApp.h"
#include "shared/IJukebox.h"
#include "shared/ILibrary.h"
#include "shared/IMediaHelper.h"
#include "shared/IPlayer.h"
#include "shared/IPlaylist.h"
#include "shared/IRadio.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.endrequest.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <list>

namespace lumetra::cmd {
namespace {

// A local entry that is no file (a folder, a FIFO, a device, a socket) is not taken: its open
// or its reads could hold the program. The user is told, as of an entry that cannot be played.
bool RefusedAsNoFile(CGui* gui, const std::wstring& entry) {
  const std::wstring text = lumetra::file::CannotPlayAsNoFile(entry);
  if (text.empty()) return false;
  gui->Log(L"not added: " + entry + L": " + lumetra::file::WhyNotAFile(entry) + L".");
  gui->PostPlayerMessage(text);
  return true;
}

void Tell(CGui* gui, const std::wstring& text) {
  gui->Log(L"told: " + text);
  gui->PostPlayerMessage(text);
}

// Expands a playlist given to play; the user is told when it holds more entries than one
// playlist gives, the rest left out, or none (its lines could all be too long for a path).
void ExpandGivenPlaylist(CGui* gui, IMediaHelper* helper, const std::wstring& playlist,
                         std::vector<std::wstring>& collected) {
  const size_t had = collected.size();
  const bool whole = helper->ExpandPlaylist(playlist, collected, true);
  if (lumetra::endrequest::IsRequested()) return;
  const std::wstring name = L"\"" + lumetra::str::GetFilenameExt(playlist) + L"\"";
  if (!whole)
    Tell(gui, L"Only the first " + std::to_wstring(kMaxPlaylistEntries) + L" entries of " + name + L" were added.");
  else if (collected.size() == had)
    Tell(gui, name + L" holds no entries that can be played.");
}

// Adds the entries to the now-playing list in local mode: playlist files are expanded, other
// entries kept when their type plays, a relative path from the current folder on.
void AddToNowPlaying(CGui* gui, const std::vector<std::wstring>& entries) {
  IMediaHelper* helper = gui->GetMediaHelper();
  std::vector<std::wstring> collected;
  for (const std::wstring& entry : entries) {
    if (RefusedAsNoFile(gui, entry)) continue;
    if (helper && helper->IsPlaylistFile(entry)) {
      ExpandGivenPlaylist(gui, helper, entry, collected);
    } else if (helper && helper->IsSupportedMedia(entry, true)) {
      collected.push_back(lumetra::file::GetFullPath(entry));  // the list keeps where it is
    }
  }
  // asked to end during a long load: the ordered shutdown comes first, and needs none of it
  if (lumetra::endrequest::IsRequested()) return;
  gui->SetPlayerMode(PLAYER_MODE_LOCAL);
  IPlaylist* playlist = gui->GetPlaylist();
  if (!playlist) return;
  for (const std::wstring& url : collected) {
    if (lumetra::endrequest::IsRequested()) return;
    if (!RefusedAsNoFile(gui, url)) playlist->Add(lumetra::factory::CreateMedia(url));
  }
}

// A radio track added to a library in one transaction of its own.
void AddRadioTrack(ILibrary* library, int view, const std::wstring& path) {
  if (!library) return;
  library->GetTransaction(L"Add");
  try {
    library->AddRadioTracks(view, path, {});
  } catch (...) {
    library->ReleaseTransaction();
    throw;
  }
  library->ReleaseTransaction();
}

void RefreshGrid(CGui* gui, CGui::GridIndex grid) {
  if (auto* feeder = dynamic_cast<CDatabaseControlFeeder*>(gui->GetFeeder(grid)))
    gui->AddGuiCommand(new CCommandRefresh(feeder, true));
}

}  // namespace

void CCommandAdd::Execute() {
  if (m_gui) AddToNowPlaying(m_gui, m_urls);
}

void CCommandAddToLibrary::Execute() {
  if (!m_gui) return;
  AddRadioTrack(m_gui->GetLibrary(), 1, m_path);
  RefreshGrid(m_gui, CGui::kLibrary);
}

void CCommandAddToDeviceLibrary::Execute() {
  if (!m_gui) return;
  AddRadioTrack(m_gui->GetDeviceLibrary(), 3, m_path);
  // the portable's own grid shows what was added
  RefreshGrid(m_gui, CGui::kDeviceLibrary);
}

void CCommandResetAccount::Execute() {
  if (!m_gui) return;
  if (m_gui->GetUserLevel() > 0) {
    if (IRadio* radio = m_gui->GetRadio()) radio->ResetAccount();
    return;
  }
  m_gui->DeferUntilSignIn(new CCommandResetAccount(m_gui));
}

void CCommandSkinEvent::Execute() {
  if (!m_gui) return;
  GuiLib::CPropBag bag;
  for (const auto& [key, value] : m_bag) bag.SetString(key, value);
  m_gui->FireSkinEvent(bag);
}

void CCommandAddToPlaylist::Execute() {
  if (!m_gui || !m_gui->GetPlaylist() || RefusedAsNoFile(m_gui, m_address)) return;
  m_gui->GetPlaylist()->Add(lumetra::factory::CreateMedia(m_address));
  m_gui->PostPlaylistMetrics();
}

void CCommandFeedback::Execute() {
  if (m_gui) m_gui->RunFeedbackCommand(m_text);
}

void CCommandExecute::Execute() {
  if (!m_gui || m_arguments.empty()) return;
  GuiLib::CPropBag bag;
  // a trailing name without its value is dropped
  for (size_t i = 1; i + 1 < m_arguments.size(); i += 2) bag.SetString(m_arguments[i], m_arguments[i + 1]);
  m_gui->GuiEventOnExecuteCommand(m_arguments[0], bag);
}

void CCommandAddAndPlay::Execute() {
  if (!m_gui) return;
  const std::vector<std::wstring>& entries = m_urls;
  if (entries.size() == 1 && lumetra::str::Compare(lumetra::str::GetProtocol(m_address), L"lumetra", true) == 0) {
    std::wstring base = lumetra::str::GetUrlBasePath(m_address);
    if (lumetra::str::Compare(base.substr(0, 18), L"command=WebCommand", true) != 0) return;
    lumetra::str::UrlArgMap arguments;
    lumetra::str::GetUrlArgMap(m_address, arguments);
    CXmlNode message;
    message.SetName(L"command");
    auto name = arguments.find(L"name");
    message.SetAttribute(L"name", name != arguments.end() ? name->second : L"nop");
    if (!arguments.empty()) {
      CXmlNode& params = message.AddChild(L"params", L"");
      for (const auto& [key, value] : arguments) {
        if (key == L"name") continue;
        params.AddChild(L"param", L"").SetAttribute(L"name", key).SetAttribute(L"value", value);
      }
    }
    std::wstring text;
    message.GetDocumentString(text, L"", L"", false);
    m_gui->SendPageCommand(text, false, true, false);
    return;
  }
  if (m_gui->IsRadioMode()) m_gui->SetPlayerMode(PLAYER_MODE_LOCAL);
  IPlaylist* playlist = m_gui->GetPlaylist();
  if (!playlist) return;
  if (m_clear) {
    playlist->Clear();
    m_gui->PostPlaylistChange(L"");
    m_gui->PostSkinEvent(L"OnPlaylistClear");
    m_gui->PostPlaylistMetrics();
  }
  IMediaHelper* helper = m_gui->GetMediaHelper();
  if (entries.size() == 1 && helper && helper->IsPlaylistFile(m_address))
    m_gui->PostPlaylistChange(lumetra::str::GetBasename(m_address));
  playlist = m_gui->GetPlaylist();
  int count = playlist ? playlist->GetCount(true) : 0;
  int start = count > 0 ? count : -1;
  AddToNowPlaying(m_gui, entries);
  if (IPlayer* player = m_gui->GetPlayer()) {
    player->Stop();
    player->PlayAt(start);
  }
}

void CCommandShutdown::Execute() {
  if (m_gui) m_gui->InternalShutdown(m_bag);
}

void CCommandShowUsbRecovery::Execute() {
  if (m_gui) m_gui->ShowUsbRecoveryQuestion(m_question);
}

void CCommandUpdateUsbRecovery::Execute() {
  if (m_gui) m_gui->UpdateUsbRecoveryDialog(m_text);
}

}  // namespace lumetra::cmd
