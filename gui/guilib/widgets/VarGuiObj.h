// BOOL_VAR and STRING_VAR: values for the skin's logic, set, toggled, pushed and popped by
// ACTIONs, whose changes fire events, and which can keep their value across runs.
#pragma once

#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

#include <vector>

namespace GuiLib {

// These ids are what GetControl compares to decide which interface pointer to return, so the
// caller must cast the result to the interface that belongs to the id it passed.
constexpr GUID IID_IBoolVarControl = {0x724B7F47, 0x47E0, 0x42FD, {0xA7, 0xEA, 0xEC, 0xE3, 0xDF, 0x4F, 0x61, 0x1B}};
constexpr GUID IID_IStringVarControl = {0x127A57E3, 0x9E97, 0x4A68, {0xA7, 0xA8, 0x97, 0x6C, 0xB9, 0x6D, 0x44, 0x6C}};

// Told of a change: the old value before it, the new one after.
class IBoolVarControlListener {
public:
  virtual ~IBoolVarControlListener() {}
  virtual void OnValueChanging(bool oldValue) = 0;
  virtual void OnValueChanged(bool newValue) = 0;
};

class IStringVarControlListener {
public:
  virtual ~IStringVarControlListener() {}
  virtual void OnValueChanging(const std::wstring& oldValue) = 0;
  virtual void OnValueChanged(const std::wstring& newValue) = 0;
};

// Reached through GetControl. The protected, non-virtual destructor keeps a holder from deleting
// the variable through this pointer; its lifetime is managed elsewhere.
class IBoolVarControl {
public:
  virtual void SetListener(IBoolVarControlListener* listener) = 0;
  virtual bool GetValue() = 0;
  virtual void SetValue(bool value) = 0;
  // Returns the value held after the change and its events, not the one before.
  virtual bool Toggle() = 0;

protected:
  ~IBoolVarControl() = default;
};

class IStringVarControl {
public:
  virtual void SetListener(IStringVarControlListener* listener) = 0;
  virtual std::wstring GetValue() = 0;
  // Replaces the value: no event, no listener call.
  virtual void SetValue(const std::wstring& value) = 0;

protected:
  ~IStringVarControl() = default;
};

// Init sets the value silently; afterwards setters, actions and stored data all go through Change,
// which keeps the events and the listener in step.
class CBoolVarGuiObj : public IBoolVarControl, public CGuiObject, public IGuiControl {
public:
  ~CBoolVarGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void PostInit() override;
  void OnPersistentDataLoaded() override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  // There is one listener at a time: a new one replaces the last, and null turns the calls off.
  // The pointer is not owned, so a listener must be taken off here before it is destroyed.
  void SetListener(IBoolVarControlListener* listener) override { m_listener = listener; }
  bool GetValue() override { return m_value; }
  // Setting the value already held fires nothing.
  void SetValue(bool value) override { Change(value, nullptr, false); }
  bool Toggle() override;
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }

private:
  // The attributes, which may be null, travel with the events; actions pass their own bag, so
  // handlers see what the action carried.
  void Change(bool value, const CPropBag* attributes, bool alwaysFireState);
  void LoadStored();
  // The key for the persistent store. It rests on the name alone, so renaming a variable in the
  // skin loses its stored value.
  std::wstring Path() const { return L"//WINDOW/BOOL_VAR/" + m_name; }

  bool m_value = false;
  IBoolVarControlListener* m_listener = nullptr;
  // Governs both directions: whether a stored value is taken over and whether the last one is
  // written at destruction.
  bool m_persist = false;
  // Values saved by "push", the latest at the back. They are not persisted and nothing here limits
  // their number.
  std::vector<bool> m_stack;
};

// Stored text enters through Replace and actions through Change, while SetValue writes the member
// directly. Only the route through Change calls the listener.
class CStringVarGuiObj : public IStringVarControl, public CGuiObject {
public:
  ~CStringVarGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void PostInit() override;
  void OnPersistentDataLoaded() override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;

  void SetListener(IStringVarControlListener* listener) override { m_listener = listener; }
  std::wstring GetValue() override { return m_value; }
  void SetValue(const std::wstring& value) override { m_value = value; }

private:
  void Change(const std::wstring& value, const CPropBag* attributes);
  // Fires the two events even for equal text; Change returns early in that case.
  void Replace(const std::wstring& value);
  std::wstring Path() const { return L"//WINDOW/STRING_VAR/" + m_name; }

  std::wstring m_value;
  IStringVarControlListener* m_listener = nullptr;
  bool m_persist = false;
  std::vector<std::wstring> m_stack;
};

class CBoolVarGuiObjCreator : public CCreatorOf<CBoolVarGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    // The factory knows the class by this word. Path() spells it out separately, so changing one
    // does not change the other.
    return RegisterCreator<CBoolVarGuiObjCreator>(factory, L"BOOL_VAR");
  }
};

class CStringVarGuiObjCreator : public CCreatorOf<CStringVarGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CStringVarGuiObjCreator>(factory, L"STRING_VAR");
  }
};

}  // namespace GuiLib
