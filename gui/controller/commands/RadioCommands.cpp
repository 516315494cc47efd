/*
 * Runs the posted page messages, the idle time-out dialog and the removal of a radio track, each
 * doing nothing without a user interface. The removal catches COM errors and CException itself, so
 * either one ends as a log line and does not leave Execute.
 */
#include "gui/controller/commands/RadioCommands.h"

#include "gui/controller/Gui.h"
#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <win/comdef.h>

namespace lumetra::cmd {

CCommandPageMessage::CCommandPageMessage(CGui* gui, const std::wstring& name,
                                         std::vector<std::pair<std::wstring, std::wstring>> params, bool withResult)
    : CGuiCommand(gui), m_name(name), m_params(std::move(params)), m_withResult(withResult) {}

void CCommandPageMessage::Execute() {
  if (!m_gui) return;
  std::wstring text = CGui::PageMessageText(m_name, m_params);
  if (m_withResult)
    m_gui->SendPageCommandWithResult(text);
  else
    m_gui->SendPageCommand(text, true, true, false);
}

void CCommandIdleTimeout::Execute() {
  if (m_gui) m_gui->ShowTimeoutSettings();
}

void CCommandDeleteRadioTrack::Execute() {
  IRadio* radio = m_gui ? m_gui->GetRadio() : nullptr;
  if (!radio) return;
  try {
    radio->DeleteTrack(lumetra::str::ToInt(lumetra::str::GetUrlArg(m_url, L"tid")));
  } catch (const _com_error& e) {
    // Kept in a named local because the pointer below points into it; a null description is logged
    // as empty text.
    _bstr_t description = e.Description();
    const wchar_t* text = description;
    m_gui->Log(L"com error deleting track: " + std::wstring(text ? text : L""));
  } catch (const lumetra::err::CException& e) {
    m_gui->Log(L"error attempting to delete track: " + e.GetErrorCodeString());
  }
}

}  // namespace lumetra::cmd
