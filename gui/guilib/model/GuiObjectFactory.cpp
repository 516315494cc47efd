// The object factory and its built-in registrations.
#include "gui/guilib/model/GuiObjectFactory.h"

#include "gui/guilib/model/IGuiObject.h"

namespace GuiLib {

// Turns element tags into skin objects through a list of creators that the factory owns.
// CreateObjectFactory fills the list from the built-in registrations; Create then looks up a tag,
// makes the object, and gives it its tag and property declarations, leaving Init to the caller.
CGuiObjectFactory::~CGuiObjectFactory() = default;

IGuiObjectCreator* CGuiObjectFactory::Find(const std::wstring& tag) {
  for (auto& [t, creator] : m_creators)
    if (t == tag) return creator.get();
  return nullptr;
}

IGuiObject* CGuiObjectFactory::Create(const std::wstring& tag) {
  IGuiObjectCreator* creator = Find(tag);
  if (!creator) {
    if (tag == L"STYLE") return nullptr;
    // An unknown tag borrows the NOOP creator but is still passed on under its own name.
    creator = Find(L"NOOP");
    if (!creator) return nullptr;
  }
  IGuiObject* object = creator->Create(tag);
  if (!object) return nullptr;
  object->SetTag(tag);
  object->DeclareProps();
  return object;
}

// Ownership passes to the factory only on true; a null creator or a tag already taken is refused
// and the creator stays with the caller.
bool CGuiObjectFactory::Register(const std::wstring& tag, IGuiObjectCreator* creator) {
  if (!creator || Find(tag)) return false;
  m_creators.emplace_back(tag, std::unique_ptr<IGuiObjectCreator>(creator));
  return true;
}

// Both tag and creator must match, and removal destroys the creator, so the caller's pointer is
// dead after true.
bool CGuiObjectFactory::Unregister(const std::wstring& tag, IGuiObjectCreator* creator) {
  if (!creator) return false;
  for (auto it = m_creators.begin(); it != m_creators.end(); ++it) {
    if (it->first == tag && it->second.get() == creator) {
      m_creators.erase(it);
      return true;
    }
  }
  return false;
}

bool CGuiObjectFactory::IsRegistered(const std::wstring& tag) { return Find(tag) != nullptr; }

void CGuiObjectFactory::ListTags(std::list<std::wstring>& tags) {
  tags.clear();
  for (auto& entry : m_creators) tags.push_back(entry.first);
}

// One failed registration doesn't stop the rest. The factory is handed out even when the result is
// false, and the caller owns it.
bool CreateObjectFactory(IGuiObjectFactory*& out) {
  CGuiObjectFactory* factory = new CGuiObjectFactory();
  out = factory;
  bool all = true;
  for (GuiCreatorRegistration registration : BuiltInCreatorRegistrations())
    if (!registration(factory)) all = false;
  return all;
}

}  // namespace GuiLib
