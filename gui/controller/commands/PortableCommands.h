// The portable player's commands on the "gui" queue: the device managers' dialogs, the look for
// a connected player, and the portable views' Help, Save, Cancel and refresh carried to their
// feeders. A command whose feeder is missing does nothing.
#pragma once

#include "gui/controller/GuiCommands.h"
#include "gui/feeders/DatabaseControlFeeder.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/StationFeederBase.h"

#include <string>

namespace lumetra::cmd {

// The portable managers' dialogs, opened through the interface's openers.
class CCommandDeviceStationManager : public CGuiCommand {
public:
  CCommandDeviceStationManager(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  void Execute() override;

private:
  std::wstring m_text;  // carried, not shown
};

class CCommandDeviceLibraryManager : public CGuiCommand {
public:
  CCommandDeviceLibraryManager(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  void Execute() override;

private:
  std::wstring m_text;  // carried, not shown
};

class CCommandDeviceLibraryPlaylistsManager : public CGuiCommand {
public:
  CCommandDeviceLibraryPlaylistsManager(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  void Execute() override;

private:
  std::wstring m_text;  // carried, not shown
};

class CCommandDeviceStationManagerFull : public CGuiCommand {
public:
  CCommandDeviceStationManagerFull(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  void Execute() override;

private:
  std::wstring m_text;  // carried, not shown
};

// The portable library feeder looks for a connected player.
class CCommandPortableRefresh : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// A feeder's own verb, run on the GUI thread.
template <typename Feeder, void (Feeder::*Verb)()>
class CFeederVerbCommand : public CCommand {
public:
  explicit CFeederVerbCommand(Feeder* feeder) : m_feeder(feeder) {}
  void Execute() override {
    if (m_feeder) (m_feeder->*Verb)();
  }

private:
  Feeder* m_feeder;  // not owned
};

class CCommandLibraryHelp : public CCommandHelp {
public:
  using CCommandHelp::CCommandHelp;
};
class CCommandLibrarySave : public CCommandSave {
public:
  using CCommandSave::CCommandSave;
};
class CCommandLibraryCancel : public CCommandCancel {
public:
  using CCommandCancel::CCommandCancel;
};
class CCommandPlaylistsHelp : public CCommandHelp {
public:
  using CCommandHelp::CCommandHelp;
};
class CCommandPlaylistsSave : public CCommandSave {
public:
  using CCommandSave::CCommandSave;
};
class CCommandPlaylistsCancel : public CCommandCancel {
public:
  using CCommandCancel::CCommandCancel;
};
// After the portable save dialog: the pending changes go to the player.
class CCommandLibrarySaveImpl
    : public CFeederVerbCommand<CDeviceLibraryFeeder, &CDeviceLibraryFeeder::SavePendingChanges> {
public:
  using CFeederVerbCommand::CFeederVerbCommand;
};
class CCommandStationSave : public CFeederVerbCommand<CStationFeederBase, &CStationFeederBase::Save> {
public:
  using CFeederVerbCommand::CFeederVerbCommand;
};
class CCommandStationCancel : public CFeederVerbCommand<CStationFeederBase, &CStationFeederBase::Cancel> {
public:
  using CFeederVerbCommand::CFeederVerbCommand;
};

}  // namespace lumetra::cmd
