#include "gui/controller/commands/SignInCommands.h"

#include "gui/controller/Gui.h"
#include "shared/IPlayer.h"

namespace lumetra::cmd {

void CCommandLogout::Execute() {
  if (!m_gui) return;
  if (IPlayer* player = m_gui->GetPlayer()) {
    player->ReportStationChange();
    player->Stop();
  }
  CCommandPageMessage::Execute();
}

}  // namespace lumetra::cmd
