// The now-playing list's and the grids' commands: clearing the list, and deleting the rows the
// user selected in a grid, each through its feeder.
#pragma once

#include "gui/controller/GuiCommands.h"

namespace lumetra::cmd {

class CCommandClearPlaylist : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// Removes the now-playing rows selected in its grid, under the feeder's lock (its tag reader
// reads the same list).
class CCommandDeleteSelectedPlaylistTracks : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandDeleteSelectedLibraryTracks : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandDeleteSelectedDeviceLibraryTracks : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// The selected playlists go; the now-playing grid is refreshed after.
class CCommandDeleteSelectedLibraryPlaylists : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandDeleteSelectedDeviceLibraryPlaylists : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

}  // namespace lumetra::cmd
