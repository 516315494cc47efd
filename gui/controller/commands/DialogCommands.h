// The commands that open the skin's dialogs from the feeders' and the portable's threads: each
// runs its opener on the GUI thread.
#pragma once

#include "gui/controller/GuiCommands.h"

#include <functional>
#include <string>

namespace lumetra::cmd {

class CCommandOpenDialog : public CGuiCommand {
public:
  typedef std::function<void(CGui&)> Opener;
  CCommandOpenDialog(CGui* gui, Opener opener) : CGuiCommand(gui), m_opener(std::move(opener)) {}
  void Execute() override;

private:
  Opener m_opener;
};

// "AddFileSettings": the offer to look for music.
class CCommandLibraryScanAddFiles : public CCommandOpenDialog {
public:
  explicit CCommandLibraryScanAddFiles(CGui* gui);
};

class CCommandConfirmDeleteRadioTracks : public CCommandOpenDialog {
public:
  explicit CCommandConfirmDeleteRadioTracks(CGui* gui);
};

class CCommandDeviceStationManagerHelp : public CCommandOpenDialog {
public:
  explicit CCommandDeviceStationManagerHelp(CGui* gui);
};

class CCommandDeviceStationManagerSave : public CCommandOpenDialog {
public:
  explicit CCommandDeviceStationManagerSave(CGui* gui);
};

class CCommandDeviceLibraryManagerHelp : public CCommandOpenDialog {
public:
  explicit CCommandDeviceLibraryManagerHelp(CGui* gui);
};

class CCommandDeviceLibraryManagerSave : public CCommandOpenDialog {
public:
  explicit CCommandDeviceLibraryManagerSave(CGui* gui);
};

class CCommandDeviceLibraryManagerWindowsMediaVersion : public CCommandOpenDialog {
public:
  explicit CCommandDeviceLibraryManagerWindowsMediaVersion(CGui* gui);
};

class CCommandDeviceLibraryManagerConnectFailed : public CCommandOpenDialog {
public:
  explicit CCommandDeviceLibraryManagerConnectFailed(CGui* gui);
};

class CCommandHideUsbRecovery : public CCommandOpenDialog {
public:
  explicit CCommandHideUsbRecovery(CGui* gui);
};

// The text the portable library feeder computed is the dialog's "device_capacity".
class CCommandDeviceLibraryManagerFull : public CGuiCommand {
public:
  CCommandDeviceLibraryManagerFull(CGui* gui, const std::wstring& capacity) : CGuiCommand(gui), m_capacity(capacity) {}
  void Execute() override;

private:
  std::wstring m_capacity;
};

// The text is kept but the dialog shows its own.
class CCommandDeviceLibraryManagerPortableMustSync : public CGuiCommand {
public:
  CCommandDeviceLibraryManagerPortableMustSync(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  void Execute() override;

private:
  std::wstring m_text;
};

}  // namespace lumetra::cmd
