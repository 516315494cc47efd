// NOOP, the placeholder of data-only elements (and of every unknown tag), and LUA_SCRIPT, which
// runs a script file when the skin is built. Both keep every attribute as a named text value.
#pragma once

#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"

namespace GuiLib {

class CMininalGuiObj : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
};

class CLuaLoaderGuiObj : public CMininalGuiObj {
public:
  bool Init(const CPropBag& bag) override;
};

class CMininalGuiObjCreator : public CCreatorOf<CMininalGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CMininalGuiObjCreator>(factory, L"NOOP"); }
};

class CLuaLoaderGuiObjCreator : public CCreatorOf<CLuaLoaderGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CLuaLoaderGuiObjCreator>(factory, L"LUA_SCRIPT");
  }
};

}  // namespace GuiLib
