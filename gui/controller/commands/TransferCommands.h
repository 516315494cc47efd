// The grid drag-and-drop transfer on the "gui" queue: rows dragged from one grid of the skin and
// dropped on another, decided on the GUI thread by the user interface.
#pragma once

#include "gui/controller/GuiCommands.h"

#include <string>

namespace lumetra::cmd {

// source and target are the grids' names; row -1 drops at the end.
class CCommandTransfer : public CGuiCommand {
public:
  CCommandTransfer(CGui* gui, const std::wstring& source, const std::wstring& target, int row,
                   const std::wstring& selectMode, bool clear, const std::wstring& playMode)
      : CGuiCommand(gui),
        m_source(source),
        m_target(target),
        m_row(row),
        m_selectMode(selectMode),
        m_clear(clear),
        m_playMode(playMode) {}
  void Execute() override;

private:
  std::wstring m_source, m_target;
  int m_row;
  std::wstring m_selectMode;
  bool m_clear;
  std::wstring m_playMode;
};

}  // namespace lumetra::cmd
