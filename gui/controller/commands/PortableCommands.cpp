#include "gui/controller/commands/PortableCommands.h"

#include "gui/controller/Gui.h"
#include "gui/feeders/DeviceLibraryFeeder.h"
#include "gui/feeders/StationFeederBase.h"
#include "shared/IRadio.h"

namespace lumetra::cmd {

void CCommandDeviceDialog::Execute() {
  if (!m_gui) return;
  GuiLib::CPropBag bag;
  bag.SetString(L"fire.event", L"Dialog");
  bag.SetString(L"id", m_id);
  if (m_withCapacity) {
    IRadio* radio = m_gui->GetRadio();
    bag.SetInt(L"device_capacity", radio ? radio->GetDeviceCapacity() : 0);
  }
  m_gui->FireSkinEvent(bag);
}

void CCommandPortableRefresh::Execute() {
  if (!m_gui) return;
  if (auto* feeder = dynamic_cast<CDeviceLibraryFeeder*>(m_gui->GetFeeder(CGui::kDeviceLibrary)))
    feeder->LookForDevice();
}

void CCommandStationRefresh::Body() {
  if (m_feeder) m_feeder->RefreshGrid(m_full);
}

}  // namespace lumetra::cmd
