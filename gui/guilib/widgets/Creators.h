// The widgets' creators: each kind's creator makes its object and registers itself under its
// tag; a tag already taken keeps its first creator and the second is disposed of.
#pragma once

#include "gui/guilib/model/IGuiObjectFactory.h"

#include <string>

namespace GuiLib {

template <typename T>
class CCreatorOf : public IGuiObjectCreator {
public:
  IGuiObject* Create(const std::wstring&) override { return new T(); }
};

template <typename Creator>
bool RegisterCreator(IGuiObjectFactory* factory, const wchar_t* tag) {
  IGuiObjectCreator* creator = new Creator();
  if (factory->Register(tag, creator)) return true;
  delete creator;
  return false;
}

}  // namespace GuiLib
