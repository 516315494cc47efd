/*
 * Passes portable player requests on to the interface, which opens the matching dialog, or to the
 * device library feeder, which looks for a player.
 */
#include "gui/controller/commands/PortableCommands.h"

#include "gui/controller/Gui.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/StationFeederBase.h"

namespace lumetra::cmd {

void CCommandDeviceStationManager::Execute() {
  if (m_gui) m_gui->ShowDeviceStationManagerSettings();
}

void CCommandDeviceLibraryManager::Execute() {
  if (m_gui) m_gui->ShowDeviceLibraryManagerSettings();
}

void CCommandDeviceLibraryPlaylistsManager::Execute() {
  if (m_gui) m_gui->ShowDeviceLibraryPlaylistsManagerSettings();
}

void CCommandDeviceStationManagerFull::Execute() {
  if (m_gui) m_gui->ShowDeviceStationManagerFull();
}

void CCommandPortableRefresh::Execute() {
  if (!m_gui) return;
  // The cast gives null for a feeder of another type too, so LookForDevice() is called only on a
  // device library feeder.
  if (auto* feeder = dynamic_cast<CDeviceLibraryFeeder*>(m_gui->GetFeeder(CGui::kDeviceLibrary)))
    feeder->LookForDevice();
}

}  // namespace lumetra::cmd
