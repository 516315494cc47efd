// The sign-in commands of the skin: signing out tells the player, stops it, then the page.
#pragma once

#include "gui/controller/commands/RadioCommands.h"

namespace lumetra::cmd {

// The station change is reported before the player stops; the page hears "RadioLogout" last.
class CCommandLogout : public CCommandPageMessage {
public:
  explicit CCommandLogout(CGui* gui) : CCommandPageMessage(gui, L"RadioLogout") {}
  void Execute() override;
};

}  // namespace lumetra::cmd
