// The commands that open the skin's dialogs from the feeders' and the portable's threads: each
// runs its opener on the GUI thread, which hands the skin the dialog's bag. The text they are
// given is carried, not shown.
#pragma once

#include "gui/controller/GuiCommands.h"

#include <functional>
#include <string>

namespace lumetra::cmd {

class CCommandOpenDialog : public CGuiCommand {
public:
  typedef std::function<void(CGui&)> Opener;
  CCommandOpenDialog(CGui* gui, const std::wstring& text, Opener opener)
      : CGuiCommand(gui), m_text(text), m_opener(std::move(opener)) {}
  void Execute() override;

private:
  std::wstring m_text;
  Opener m_opener;
};

// "AddFileSettings": the offer to look for music.
class CCommandLibraryScanAddFiles : public CCommandOpenDialog {
public:
  CCommandLibraryScanAddFiles(CGui* gui, const std::wstring& text);
};

class CCommandConfirmDeleteRadioTracks : public CCommandOpenDialog {
public:
  CCommandConfirmDeleteRadioTracks(CGui* gui, const std::wstring& text);
};

class CCommandDeviceStationManagerHelp : public CCommandOpenDialog {
public:
  CCommandDeviceStationManagerHelp(CGui* gui, const std::wstring& text);
};

class CCommandDeviceStationManagerSave : public CCommandOpenDialog {
public:
  CCommandDeviceStationManagerSave(CGui* gui, const std::wstring& text);
};

class CCommandDeviceLibraryManagerHelp : public CCommandOpenDialog {
public:
  CCommandDeviceLibraryManagerHelp(CGui* gui, const std::wstring& text);
};

class CCommandDeviceLibraryManagerSave : public CCommandOpenDialog {
public:
  CCommandDeviceLibraryManagerSave(CGui* gui, const std::wstring& text);
};

class CCommandDeviceLibraryManagerWindowsMediaVersion : public CCommandOpenDialog {
public:
  CCommandDeviceLibraryManagerWindowsMediaVersion(CGui* gui, const std::wstring& text);
};

class CCommandDeviceLibraryManagerConnectFailed : public CCommandOpenDialog {
public:
  CCommandDeviceLibraryManagerConnectFailed(CGui* gui, const std::wstring& text);
};

// "EndDialog" of "UsbRecovery".
class CCommandHideUsbRecovery : public CCommandOpenDialog {
public:
  CCommandHideUsbRecovery(CGui* gui, const std::wstring& text);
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
