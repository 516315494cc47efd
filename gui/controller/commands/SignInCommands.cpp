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

CCommandWebRequest::CCommandWebRequest(CGui* gui, const std::wstring& name, const std::wstring& text,
                                       const std::wstring& type)
    : CGuiCommand(gui), m_name(name), m_text(text), m_type(type) {
  if (m_gui) m_gui->CountQueuedWebRequest(1);
}

// Run or dropped unrun: the page's next request need not wait for it.
CCommandWebRequest::~CCommandWebRequest() {
  if (m_gui) m_gui->CountQueuedWebRequest(-1);
}

void CCommandWebRequest::Execute() {
  if (m_gui) m_gui->RunWebRequest(m_name, m_text, m_type);
}

}  // namespace lumetra::cmd
