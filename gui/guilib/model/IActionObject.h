// What every skin object, window and the application object share: they take events (their own
// ACTION bindings run), keep named values, and take actions sent to them by name.
#pragma once

#include "gui/guilib/base/PropBag.h"
#include "gui/guilib/model/NamedValues.h"

#include <string>

namespace GuiLib {

class IAppGui;

class IEventReceiver {
public:
  virtual ~IEventReceiver() {}
  // Runs the receiver's bindings for the event; attributes may be null. True when one ran.
  virtual bool FireEvent(const std::wstring& event, const CPropBag* attributes) = 0;
};

class IActionObject : public virtual IEventReceiver, public virtual INamedValueContainer {
public:
  // The bag may be written to: a modal action leaves "return.value" in it for the sender.
  virtual bool ReceiveAction(CPropBag& bag) = 0;
  virtual IActionObject* FindByName(const std::wstring& name) = 0;
  virtual bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) = 0;
  virtual void AddOnValueEquals(const std::wstring& valueName, const std::wstring& text, const std::wstring& receiver,
                                const CPropBag& payload) = 0;
  virtual void AddOnEvent(const std::wstring& event, const std::wstring& receiver, const CPropBag& payload) = 0;
  virtual void AddOnValueNotEquals(const std::wstring& valueName, const std::wstring& text,
                                   const std::wstring& receiver, const CPropBag& payload) = 0;
  virtual void AddOnEventLua(const std::wstring& event, const std::wstring& function, const CPropBag& payload) = 0;
  virtual bool FireValueActions(const std::wstring& valueName, const std::wstring& text, IAppGui* app,
                                IActionObject* source, const CPropBag* attributes) = 0;
  virtual void PostInit() = 0;
  virtual void OnPersistentDataLoaded() = 0;
  // A hook the engine never calls with meaning; kinds may use it.
  virtual void ActionHook() {}
  virtual bool NameEquals(const std::wstring& name) = 0;
  virtual void DeclareProps() = 0;
};

}  // namespace GuiLib
