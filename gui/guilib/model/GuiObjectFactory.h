// The object factory: a registry of creators by element tag, in registration order. An
// unregistered tag gets the placeholder kind (NOOP) with the element's name as its tag; STYLE
// makes no object.
#pragma once

#include "gui/guilib/model/IGuiObjectFactory.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace GuiLib {

class CGuiObjectFactory : public virtual IGuiObjectFactory {
public:
  CGuiObjectFactory() = default;
  ~CGuiObjectFactory() override;

  IGuiObject* Create(const std::wstring& tag) override;
  bool Register(const std::wstring& tag, IGuiObjectCreator* creator) override;
  bool Unregister(const std::wstring& tag, IGuiObjectCreator* creator) override;
  bool IsRegistered(const std::wstring& tag) override;
  void ListTags(std::list<std::wstring>& tags) override;
  // The creator registered for the tag, or null.
  IGuiObjectCreator* Find(const std::wstring& tag);

private:
  std::vector<std::pair<std::wstring, std::unique_ptr<IGuiObjectCreator>>> m_creators;
};

// A creator class's registration operation: makes a creator and registers it; true when it
// was taken.
typedef bool (*GuiCreatorRegistration)(IGuiObjectFactory* factory);

// The built-in registrations in their order (GROUP, HBOX and VBOX, IMAGE, ... FONT_LOADER),
// supplied by the widget set (widgets/Registrations.cpp).
const std::vector<GuiCreatorRegistration>& BuiltInCreatorRegistrations();
// The Win32-backed ones the Win32 application object adds (HWND, W32_EDITBOX, W32_POPUPMENU,
// W32_FILE_EXT_ASSOC).
const std::vector<GuiCreatorRegistration>& Win32CreatorRegistrations();

// A factory with every built-in creator; true only when all registrations succeeded.
bool CreateObjectFactory(IGuiObjectFactory*& out);

// A creator for one class, for the registration operations.
template <typename T>
class CGuiObjectCreatorOf : public IGuiObjectCreator {
public:
  IGuiObject* Create(const std::wstring&) override { return new T(); }
};

}  // namespace GuiLib
