/*
 * Turns queued requests into calls on the user interface that open or close one dialog. Most of
 * the classes differ only in the small function their constructor hands to CCommandOpenDialog,
 * whose Execute() later runs it. Two commands stand apart with an Execute() of their own, one of
 * them because it has a value to pass on. Nothing touches a dialog at construction; that waits
 * until the command is executed.
 */
#include "gui/controller/commands/DialogCommands.h"

#include "gui/controller/Gui.h"

namespace lumetra::cmd {

// The opener is tested as well because calling an empty std::function throws. The lambdas below
// capture nothing and get the interface from here, so they run only with a non-null one.
void CCommandOpenDialog::Execute() {
  if (m_gui && m_opener) m_opener(*m_gui);
}

CCommandLibraryScanAddFiles::CCommandLibraryScanAddFiles(CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowAddFileSettings(); }) {}
CCommandConfirmDeleteRadioTracks::CCommandConfirmDeleteRadioTracks(CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowDeleteRadioTracksSettings(); }) {}
CCommandDeviceStationManagerHelp::CCommandDeviceStationManagerHelp(CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowDeviceStationManagerHelp(); }) {}
CCommandDeviceStationManagerSave::CCommandDeviceStationManagerSave(CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowDeviceStationManagerSave(); }) {}
CCommandDeviceLibraryManagerHelp::CCommandDeviceLibraryManagerHelp(CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowDeviceLibraryManagerHelp(); }) {}
CCommandDeviceLibraryManagerSave::CCommandDeviceLibraryManagerSave(CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowDeviceLibraryManagerSave(); }) {}
CCommandDeviceLibraryManagerWindowsMediaVersion::CCommandDeviceLibraryManagerWindowsMediaVersion(
    CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowDeviceLibraryManagerWindowsMediaVersion(); }) {}
CCommandDeviceLibraryManagerConnectFailed::CCommandDeviceLibraryManagerConnectFailed(CGui* gui,
                                                                                     const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.ShowDeviceLibraryManagerConnectFailed(); }) {}
// The one opener here that closes a dialog instead of showing it.
CCommandHideUsbRecovery::CCommandHideUsbRecovery(CGui* gui, const std::wstring& text)
    : CCommandOpenDialog(gui, text, [](CGui& g) { g.HideUsbRecovery(); }) {}

void CCommandDeviceLibraryManagerFull::Execute() {
  if (m_gui) m_gui->ShowDeviceLibraryManagerFull(m_capacity);
}

void CCommandDeviceLibraryManagerPortableMustSync::Execute() {
  if (m_gui) m_gui->ShowDeviceLibraryManagerPortableMustSync();
}

}  // namespace lumetra::cmd
