// Placeholder and script loader: the element's attributes become named text values that other
// objects read by name (a menu its items, a grid its view elements).
#include "gui/guilib/widgets/MinimalGuiObj.h"

#include "gui/guilib/model/IAppGui.h"

namespace GuiLib {

namespace {

// Every attribute as a text value: a declared one takes the text, a new name is added.
void KeepAsText(CGuiObject& object, const CPropBag& bag) {
  for (const auto& [name, value] : bag) {
    std::wstring* text = nullptr;
    if (object.GetString(name, text))
      *text = value;
    else if (!object.GetStringValue(name))
      object.AddStringValue(name, value);
  }
}

}  // namespace

bool CMininalGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  KeepAsText(*this, bag);
  return ok;
}

bool CMininalGuiObj::ReceiveAction(CPropBag& bag) {
  KeepAsText(*this, bag);
  return CGuiObject::ReceiveAction(bag);
}

bool CLuaLoaderGuiObj::Init(const CPropBag& bag) {
  bool ok = CMininalGuiObj::Init(bag);
  std::wstring file;
  // A failing script is reported by the application object (LUA_ERROR); the object stands.
  if (m_app && bag.GetString(L"file_script", file)) m_app->LoadScript(file);
  return ok;
}

}  // namespace GuiLib
