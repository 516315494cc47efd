// ACTION bindings: when an object fires an event (or one of its values becomes, or stops being,
// a given text), payloads go to named objects or script functions, with "!" (a run-time
// property of the source) and "$" (an event attribute) substitutions.
#pragma once

#include "gui/guilib/base/PropBag.h"
#include "gui/guilib/model/IActionObject.h"

#include <string>
#include <vector>

namespace GuiLib {

class CGuiNode;
class IActionObject;
class IAppGui;

class CActionMap {
public:
  enum Kind { kEvent, kValueEquals, kValueNotEquals, kEventLua };
  struct Target {
    std::wstring receiver;  // one of receiver and function is set
    std::wstring function;
    CPropBag payload;
  };
  struct Binding {
    Kind kind = kEvent;
    std::wstring event;  // empty for the value kinds
    std::wstring valueName, equals, notEquals;
    std::vector<Target> targets;
  };

  void AddOnEvent(const std::wstring& event, const std::wstring& receiver, const CPropBag& payload);
  void AddOnEventLua(const std::wstring& event, const std::wstring& function, const CPropBag& payload);
  void AddOnValueEquals(const std::wstring& valueName, const std::wstring& text, const std::wstring& receiver,
                        const CPropBag& payload);
  void AddOnValueNotEquals(const std::wstring& valueName, const std::wstring& text, const std::wstring& receiver,
                           const CPropBag& payload);

  // Runs every target of the first binding of that event; true when there was one.
  bool FireEvent(const std::wstring& event, IAppGui* app, IActionObject* source, const CPropBag* attributes);
  // Runs the targets of the first value binding that matches, and no other.
  bool FireValueActions(const std::wstring& valueName, const std::wstring& text, IAppGui* app, IActionObject* source,
                        const CPropBag* attributes);

  const std::vector<Binding>& Bindings() const { return m_bindings; }

private:
  Binding* FindEvent(const std::wstring& event);
  void Run(const std::vector<Target>& targets, IAppGui* app, IActionObject* source, const CPropBag* attributes);

  std::vector<Binding> m_bindings;
};

// The binding operations of IActionObject over an action map, for every class that takes
// actions (objects, windows, the application object).
class CActionBindings : public virtual IActionObject {
public:
  void AddOnValueEquals(const std::wstring& valueName, const std::wstring& text, const std::wstring& receiver,
                        const CPropBag& payload) override {
    m_actions.AddOnValueEquals(valueName, text, receiver, payload);
  }
  void AddOnEvent(const std::wstring& event, const std::wstring& receiver, const CPropBag& payload) override {
    m_actions.AddOnEvent(event, receiver, payload);
  }
  void AddOnValueNotEquals(const std::wstring& valueName, const std::wstring& text, const std::wstring& receiver,
                           const CPropBag& payload) override {
    m_actions.AddOnValueNotEquals(valueName, text, receiver, payload);
  }
  void AddOnEventLua(const std::wstring& event, const std::wstring& function, const CPropBag& payload) override {
    m_actions.AddOnEventLua(event, function, payload);
  }
  bool FireValueActions(const std::wstring& valueName, const std::wstring& text, IAppGui* app, IActionObject* source,
                        const CPropBag* attributes) override {
    return m_actions.FireValueActions(valueName, text, app, source, attributes);
  }

protected:
  CActionMap m_actions;
};

// Reads an ACTION element into the object's bindings (through its AddOn... operations).
void AddActionBinding(const CGuiNode* action, IActionObject* object);

}  // namespace GuiLib
