// The skin's dialogs: each is a modal skin window opened by a "Dialog" request with its "id";
// it answers by running a skin command or by writing "return.value" into the request. A modal
// window opens only on the GUI thread: asked from another thread, the request is posted there.
// Also the USB recovery dialog's buttons and the commands held back until the user signs in.
#include "gui/controller/Gui.h"

#include "gui/controller/GuiCommands.h"

#include "shared/IRadio.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.thread.h"

#include <win/comdef.h>

namespace lumetra {

void CGui::OpenDialog(const std::wstring& id, const std::vector<std::pair<std::wstring, std::wstring>>& attributes) {
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"Dialog");
  bag.SetString(L"id", id);
  for (const auto& [key, value] : attributes) bag.SetString(key, value);
  if (lumetra::thread::IsGuiThread()) {
    ShowDialog(bag);
    return;
  }
  AddGuiCommand(new lumetra::cmd::CCommandGuiWork(this, [this, bag]() mutable { ShowDialog(bag); }));
}

namespace {

// The service's number for the registered portable; a service that cannot be asked leaves the
// dialog with 0 rather than unopened.
std::wstring DeviceCapacity(CGui* gui) {
  IRadio* radio = gui->GetRadio();
  int capacity = 0;
  try {
    if (radio) capacity = radio->GetDeviceCapacity();
  } catch (const _com_error&) {
    gui->Log(L"device capacity: the service could not be asked.");
  } catch (const lumetra::err::CException& e) {
    gui->Log(L"device capacity: " + e.GetErrorCodeString());
  }
  return std::to_wstring(capacity);
}

}  // namespace

void CGui::ShowAddFileSettings() { OpenDialog(L"AddFileSettings"); }
void CGui::ShowDeleteRadioTracksSettings() { OpenDialog(L"DeleteRadioTracksSettings"); }
void CGui::ShowDeviceStationManagerSettings() {
  OpenDialog(L"DeviceStationManagerSettings", {{L"device_capacity", DeviceCapacity(this)}});
}
void CGui::ShowDeviceLibraryManagerSettings() { OpenDialog(L"DeviceLibraryManagerSettings"); }
void CGui::ShowDeviceLibraryPlaylistsManagerSettings() { OpenDialog(L"DeviceLibraryPlaylistsManagerSettings"); }
void CGui::ShowDeviceStationManagerFull() {
  OpenDialog(L"DeviceStationManagerFullDiag", {{L"device_capacity", DeviceCapacity(this)}});
}
void CGui::ShowDeviceStationManagerHelp() { OpenDialog(L"DeviceStationManagerHelpDiag"); }
void CGui::ShowDeviceStationManagerSave() { OpenDialog(L"DeviceStationManagerSaveDiag"); }
void CGui::ShowDeviceLibraryManagerFull(const std::wstring& capacity) {
  OpenDialog(L"DeviceLibraryManagerFullDiag", {{L"device_capacity", capacity}});
}
void CGui::ShowDeviceLibraryManagerHelp() { OpenDialog(L"DeviceLibraryManagerHelpDiag"); }
void CGui::ShowDeviceLibraryManagerSave() { OpenDialog(L"DeviceLibraryManagerSaveDiag"); }
void CGui::ShowDeviceLibraryManagerPortableMustSync() { OpenDialog(L"DeviceLibraryManagerPortableMustSyncDiag"); }
void CGui::ShowDeviceLibraryManagerWindowsMediaVersion() { OpenDialog(L"DeviceLibraryManagerWindowsMediaVersionDiag"); }
void CGui::ShowDeviceLibraryManagerConnectFailed() { OpenDialog(L"DeviceLibraryManagerConnectFailedDiag"); }
void CGui::ShowTimeoutSettings() { OpenDialog(L"TimeoutSettings"); }
void CGui::ShowUsbRecovery() { OpenDialog(L"UsbRecovery"); }

// The open dialog hears these as the skin events they are: no dialog opens, none answers.
void CGui::UpdateUsbRecoveryDialog(const std::wstring& text) {
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"UpdateUsbRecoveryDialog");
  bag.SetString(L"msgtext", text);
  PostOnGuiThread([this, bag]() mutable { FireSkinEvent(bag); });
}

void CGui::HideUsbRecovery() {
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"EndDialog");
  bag.SetString(L"id", L"UsbRecovery");
  PostOnGuiThread([this, bag]() mutable { FireSkinEvent(bag); });
}

void CGui::UsbRecoveryStart(GuiLib::CPropBag& bag) {
  bool recover = false;
  uint32_t question;
  {
    // The dialog's buttons answer the question it shows, never one asked after it.
    std::lock_guard<std::mutex> hold(m_recoveryLock);
    question = m_recoveryShown;
    // no answer given: the question is released with the one it had
    if (!bag.GetBool(L"recover", recover)) recover = m_recoveryAnswer;
  }
  AnswerUsbRecovery(question, recover);
}

// ---- held until the next sign-in

void CGui::DeferUntilSignIn(lumetra::cmd::CCommand* command) {
  if (!command) return;
  {
    std::lock_guard<std::mutex> hold(m_deferredLock);
    m_deferredCommands.emplace_back(command);
  }
  // A sign-in between the caller's test and the line above would otherwise leave it waiting.
  if (GetUserLevel() >= 1) SetUserLevel(GetUserLevel());
}

void CGui::SetUserLevel(int level) {
  m_userLevel = level;
  if (level < 1) return;
  std::vector<std::unique_ptr<lumetra::cmd::CCommand>> waiting;
  {
    std::lock_guard<std::mutex> hold(m_deferredLock);
    waiting.swap(m_deferredCommands);
  }
  for (auto& command : waiting) AddGuiCommand(command.release());
}

void CGui::AddDialogSkinCommands() { AddSkinCommands({{L"UsbRecoveryStart", &CGui::UsbRecoveryStart}}); }

}  // namespace lumetra
