// The skin command table: the names the skin's ACTIONs run through "execute.command", each to
// its handler, compared exactly (case included); unknown names are ignored.
#include "gui/controller/Gui.h"

#include "gui/controller/commands/PlaybackCommands.h"
#include "shared/IPlayer.h"
#include "shared/lumetra.error.h"

namespace lumetra {

void CGui::BuildSkinCommandTable() {
  m_skinCommands = {
      {L"GuiShutdown", &CGui::GuiShutdown},   {L"PlayerNext", &CGui::PlayerNext},
      {L"PlayerPause", &CGui::PlayerPause},   {L"PlayerPlay", &CGui::PlayerPlay},
      {L"PlayerPrev", &CGui::PlayerPrev},     {L"PlayerSetMode", &CGui::PlayerSetMode},
      {L"PlayerVolume", &CGui::PlayerVolume}, {L"PlaylistSaveDefault", &CGui::PlaylistSaveDefault},
      {L"Settings", &CGui::Settings},         {L"UsbRecoveryStart", &CGui::UsbRecoveryStart},
  };
}

void CGui::GuiEventOnExecuteCommand(const std::wstring& name, GuiLib::CPropBag& bag) {
  if (name.empty()) LUMETRA_THROW_MSG_IN("CGui::GuiEventOnExecuteCommand", L"empty command string!");
  auto it = m_skinCommands.find(name);
  if (it == m_skinCommands.end()) return;
  (this->*(it->second))(bag);
}

void CGui::PlayerPlay(GuiLib::CPropBag&) {
  IPlayer* player = GetPlayer();
  int state = player ? player->GetPlayState() : 0;
  bool stopped = !player || player->IsStopped() || state == -1;
  if (!stopped || !IsRadioMode()) {
    AddGuiCommand(new lumetra::cmd::CCommandPlay(this));
    return;
  }
  // Stopped in radio mode: the station plays again once the user is signed in, as the station
  // commands do.
}

void CGui::PlayerPause(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandPause(this)); }

void CGui::PlayerNext(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandNext(this)); }

void CGui::PlayerPrev(GuiLib::CPropBag&) { AddGuiCommand(new lumetra::cmd::CCommandPrev(this)); }

void CGui::PlayerVolume(GuiLib::CPropBag& bag) {
  double volume = 0;
  bag.GetDouble(L"volume", volume);
  AddGuiCommand(new lumetra::cmd::CCommandSetVolume(this, volume / 100.0));
}

void CGui::PlayerSetMode(GuiLib::CPropBag& bag) {
  std::wstring mode;
  bag.GetString(L"mode", mode);
  SetPlayerMode(mode == L"radio" ? 2 : 1);
}

void CGui::UsbRecoveryStart(GuiLib::CPropBag& bag) {
  bool recover = false;
  if (!bag.GetBool(L"recover", recover)) return;
  AnswerUsbRecovery(recover);
}

}  // namespace lumetra
