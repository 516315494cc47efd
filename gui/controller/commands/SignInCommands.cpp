// The sign-in and page commands (GUI thread).
#include "gui/controller/commands/SignInCommands.h"

#include "gui/controller/Gui.h"
#include "shared/IPlayer.h"
#include "shared/IRadio.h"

namespace lumetra::cmd {

void CCommandLogout::Execute() {
  if (!m_gui) return;
  if (IPlayer* player = m_gui->GetPlayer()) {
    player->ReportStationChange();
    player->Stop();
  }
  CCommandPageMessage::Execute();
}

void CCommandReauthorize::Execute() {
  if (!m_gui) return;
  if (IRadio* radio = m_gui->GetRadio()) radio->SetWSToken(m_token);
}

void CCommandWebReturnCode::Execute() {
  if (m_gui) m_gui->WebProcessReturnCode(m_text, m_type);
}

void CCommandWebRequest::Execute() {
  if (m_gui) m_gui->RunWebRequest(m_name, m_text);
}

}  // namespace lumetra::cmd
