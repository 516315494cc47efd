// The object factory: element tags to creators, each making one kind of skin object.
#pragma once

#include <list>
#include <string>

namespace GuiLib {

class IGuiObject;

class IGuiObjectCreator {
public:
  virtual ~IGuiObjectCreator() {}
  // A new object, or null; the tag lets one creator serve several tags.
  virtual IGuiObject* Create(const std::wstring& tag) = 0;
};

class IGuiObjectFactory : public virtual IGuiObjectCreator {
public:
  // Takes ownership on success; false (and the caller keeps the creator) for a taken tag.
  virtual bool Register(const std::wstring& tag, IGuiObjectCreator* creator) = 0;
  virtual bool Unregister(const std::wstring& tag, IGuiObjectCreator* creator) = 0;
  virtual bool IsRegistered(const std::wstring& tag) = 0;
  virtual void ListTags(std::list<std::wstring>& tags) = 0;
};

}  // namespace GuiLib
