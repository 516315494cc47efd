// The widget set's creators, in the order the factory registers them.
#include "gui/guilib/GuiObjectFactory.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"
#include "gui/guilib/widgets/MinimalGuiObj.h"
#include "gui/guilib/widgets/TextGuiObj.h"
#include "gui/guilib/widgets/TimerGuiObj.h"
#include "gui/guilib/widgets/VarGuiObj.h"

namespace GuiLib {

const std::vector<GuiCreatorRegistration>& BuiltInCreatorRegistrations() {
  static const std::vector<GuiCreatorRegistration> kRegistrations = {
      &CHVBoxGuiObjCreator::RegisterHBox,   &CHVBoxGuiObjCreator::RegisterVBox,
      &CTextGuiObjCreator::Register,        &CLayerGuiObjCreator::Register,       &CStringVarGuiObjCreator::Register,
      &CBoolVarGuiObjCreator::Register,     &CMininalGuiObjCreator::Register,
      &CTimerGuiObjCreator::Register,       &CCounterGuiObjCreator::Register,
      &CLuaLoaderGuiObjCreator::Register,   &CTimedValueRampGuiObjCreator::Register,
      &CMultiLineTextGuiObjCreator::Register,
  };
  return kRegistrations;
}

const std::vector<GuiCreatorRegistration>& Win32CreatorRegistrations() {
  static const std::vector<GuiCreatorRegistration> kRegistrations = {};
  return kRegistrations;
}

}  // namespace GuiLib
