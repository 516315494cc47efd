/*
 * Hands the recorded drop to the user interface, or does nothing without one.
 */
#include "gui/controller/commands/TransferCommands.h"

#include "gui/controller/Gui.h"

namespace lumetra::cmd {

void CCommandTransfer::Execute() {
  if (m_gui) m_gui->TransferBetweenGrids(m_source, m_target, m_row, m_selectMode, m_clear, m_playMode);
}

}  // namespace lumetra::cmd
