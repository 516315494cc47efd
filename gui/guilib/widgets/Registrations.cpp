// The widget set's creators, in the order the factory registers them.
#include "gui/guilib/model/GuiObjectFactory.h"
#include "gui/guilib/widgets/ButtonGuiObj.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/DbGridView.h"
#include "gui/guilib/widgets/GroupGuiObj.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"
#include "gui/guilib/widgets/ImageGuiObj.h"
#include "gui/guilib/widgets/MinimalGuiObj.h"
#include "gui/guilib/widgets/ResizedImageGuiObj.h"
#include "gui/guilib/widgets/ResourceGuiObj.h"
#include "gui/guilib/widgets/ScrollbarGuiObj.h"
#include "gui/guilib/widgets/SliderGuiObj.h"
#include "gui/guilib/widgets/TextGuiObj.h"
#include "gui/guilib/widgets/TimerGuiObj.h"
#include "gui/guilib/widgets/VarGuiObj.h"
#include "gui/guilib/widgets/W32GuiObj.h"

namespace GuiLib {

const std::vector<GuiCreatorRegistration>& BuiltInCreatorRegistrations() {
  // In table order; the kinds not built yet leave their places to the placeholder.
  static const std::vector<GuiCreatorRegistration> kRegistrations = {
      &CGuiObjectGroupCreator::Register,        // GROUP
      &CHVBoxGuiObjCreator::RegisterHBox,       // HBOX
      &CHVBoxGuiObjCreator::RegisterVBox,       // VBOX
      &CImageGuiObjCreator::Register,           // IMAGE
      &CTextGuiObjCreator::Register,            // TEXT
      &CButtonGuiObjCreator::Register,          // BUTTON
      &CSliderGuiObjCreator::Register,          // SLIDER
      &CTextButtonGuiObjCreator::Register,      // TEXT_BUTTON
      &CRectGuiObjCreator::Register,            // RECT
      &CLayerGuiObjCreator::Register,           // LAYER
      &CScrollbarGuiObjCreator::Register,       // SCROLLBAR
      &CResizedImageGuiObjCreator::Register,    // RESIZED_IMAGE
      &CIconGuiObjCreator::Register,            // ICON
      &CColumnGuiObjCreator::Register,          // COLUMN
      &CDbGridGuiObjCreator::Register,          // DBGRID
      &CStringVarGuiObjCreator::Register,       // STRING_VAR
      &CBoolVarGuiObjCreator::Register,         // BOOL_VAR
      &CMininalGuiObjCreator::Register,         // NOOP
      &CCursorGuiObjCreator::Register,          // CURSOR
      &CSplitterGuiObjCreator::Register,        // SPLITTER
      &CTimerGuiObjCreator::Register,           // TIMER
      &CPictureGuiObjCreator::Register,         // PICTURE
      &CCounterGuiObjCreator::Register,         // COUNTER
      &CLuaLoaderGuiObjCreator::Register,       // LUA_SCRIPT
      &CTimedValueRampGuiObjCreator::Register,  // TIMED_VALUE_RAMP
      &CAlbumArtGuiObjCreator::Register,        // ALBUM_ART
      &CMultiLineTextGuiObjCreator::Register,   // MULTI_LINE_TEXT
      &CFontLoadedGuiObjCreator::Register,      // FONT_LOADER
  };
  return kRegistrations;
}

const std::vector<GuiCreatorRegistration>& Win32CreatorRegistrations() {
  static const std::vector<GuiCreatorRegistration> kRegistrations = {
      &CW32ChildWndGuiObjCreator::Register,    // HWND
      &CW32EditBoxWndGuiObjCreator::Register,  // W32_EDITBOX
      &CW32PopupMenuGuiObjCreator::Register,   // W32_POPUPMENU
      &CW32FileExtAssocCreator::Register,      // W32_FILE_EXT_ASSOC
  };
  return kRegistrations;
}

}  // namespace GuiLib
