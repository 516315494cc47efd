// Boolean and string variables: their commands, change sequences and persistence.
#include "gui/guilib/widgets/VarGuiObj.h"

#include "gui/guilib/model/IAppGui.h"

namespace GuiLib {

// ---- BOOL_VAR ----------------------------------------------------------------------------------

CBoolVarGuiObj::~CBoolVarGuiObj() {
  // The value is written back only here, when the object goes, so changes in between never reach
  // the store. A variable without a name is skipped, since its Path() would end at the slash and
  // be shared by all unnamed ones.
  if (m_persist && m_app && !m_name.empty()) m_app->SetPersistentBool(Path(), L"value", m_value);
}

bool CBoolVarGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  bag.GetBool(L"persist_value", m_persist);
  bag.GetBool(L"value", m_value);  // silently
  return ok;
}

// Every change after Init comes through here. From F to T the order is: ValueChanging, the
// listener with the old F, the assignment, ValueChanged, the listener with the new T, then the
// event "true". An equal value does nothing, unless alwaysFireState asks for the closing state
// event alone.
void CBoolVarGuiObj::Change(bool value, const CPropBag* attributes, bool alwaysFireState) {
  if (value != m_value) {
    FireEvent(L"ValueChanging", attributes);
    if (m_listener) m_listener->OnValueChanging(m_value);
    m_value = value;
    FireEvent(L"ValueChanged", attributes);
    if (m_listener) m_listener->OnValueChanged(m_value);
  } else if (!alwaysFireState) {
    return;
  }
  // Reads the member again, not the parameter: a handler above may have changed the value once
  // more, and the event then names what holds now.
  FireEvent(m_value ? L"true" : L"false", attributes);
}

bool CBoolVarGuiObj::Toggle() {
  Change(!m_value, nullptr, false);
  return m_value;
}

bool CBoolVarGuiObj::ReceiveAction(CPropBag& bag) {
  std::wstring command;
  if (bag.GetString(L"fire.event", command)) {
    if (command == L"push") {
      // Saves the value without changing it, so no event fires; a later "pop" brings it back.
      m_stack.push_back(m_value);
    } else if (command == L"pop") {
      if (!m_stack.empty()) {
        // The entry leaves the stack before Change fires events, so a handler that pushes or pops
        // in turn finds the stack already settled. A "pop" on an empty stack is ignored.
        bool top = m_stack.back();
        m_stack.pop_back();
        Change(top, &bag, false);
      }
    } else if (command == L"toggle") {
      Change(!m_value, &bag, false);
    } else if (command == L"poke") {
      // Announces the current state again without a change: no ValueChanging or ValueChanged, no
      // listener call.
      FireEvent(m_value ? L"true" : L"false", &bag);
    }
  }
  bool ok = CGuiObject::ReceiveAction(bag);
  bool value;
  // Applied after the command, so "value" wins when a bag carries both. With F held, "toggle" plus
  // value F goes to T and back to F, firing both sets of events.
  if (bag.GetBool(L"value", value)) Change(value, &bag, false);
  return ok;
}

bool CBoolVarGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name == L"!value") {
    out = m_value ? L"T" : L"F";
    return true;
  }
  return CGuiObject::GetRunTimePropValue(name, out);
}

void CBoolVarGuiObj::LoadStored() {
  bool stored;
  // Passes true so that the state event fires even when the stored value equals the declared one:
  // F over F gives only "false". With nothing stored, no event fires here.
  if (m_persist && m_app && m_app->GetPersistentBool(Path(), L"value", stored)) Change(stored, nullptr, true);
}

void CBoolVarGuiObj::PostInit() {
  CGuiObject::PostInit();
  LoadStored();
}

void CBoolVarGuiObj::OnPersistentDataLoaded() {
  CGuiObject::OnPersistentDataLoaded();
  LoadStored();
}

void* CBoolVarGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  // The casts matter: the class has several bases at different addresses, and a void* must hold
  // the address of exactly the interface asked for. A null name matches any variable.
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  if (iid == IID_IBoolVarControl) return static_cast<IBoolVarControl*>(this);
  return nullptr;
}

// ---- STRING_VAR --------------------------------------------------------------------------------

CStringVarGuiObj::~CStringVarGuiObj() {
  if (m_persist && m_app && !m_name.empty()) m_app->SetPersistentString(Path(), L"value", m_value);
}

bool CStringVarGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  bag.GetBool(L"persist_value", m_persist);
  std::wstring value;
  // A declared value is announced with both events, unlike the boolean's, but no listener is
  // called.
  if (bag.GetString(L"value", value)) {
    FireEvent(L"ValueChanging", nullptr);
    m_value = value;
    FireEvent(L"ValueChanged", nullptr);
  }
  return ok;
}

void CStringVarGuiObj::Change(const std::wstring& value, const CPropBag* attributes) {
  if (value == m_value) return;
  // The listener hears each step before the event does, the reverse of the boolean's order. The
  // value actions come last and so find the new text in place.
  if (m_listener) m_listener->OnValueChanging(m_value);
  FireEvent(L"ValueChanging", attributes);
  m_value = value;
  if (m_listener) m_listener->OnValueChanged(m_value);
  FireEvent(L"ValueChanged", attributes);
  FireValueActions(L"value", m_value, m_app, this, attributes);
}

// For stored values: there is no test for equality, so both events fire even for the same text,
// and the listener is not told.
void CStringVarGuiObj::Replace(const std::wstring& value) {
  FireEvent(L"ValueChanging", nullptr);
  m_value = value;
  FireEvent(L"ValueChanged", nullptr);
}

bool CStringVarGuiObj::ReceiveAction(CPropBag& bag) {
  std::wstring command;
  if (bag.GetString(L"fire.event", command)) {
    if (command == L"push") {
      m_stack.push_back(m_value);
    } else if (command == L"pop" && !m_stack.empty()) {
      // A copy, not a reference, because pop_back destroys the entry before Change uses the text.
      std::wstring top = m_stack.back();
      m_stack.pop_back();
      Change(top, &bag);
    }
  }
  bool ok = CGuiObject::ReceiveAction(bag);
  std::wstring value;
  if (bag.GetString(L"value", value)) Change(value, &bag);
  return ok;
}

bool CStringVarGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name == L"!value") {
    out = m_value;
    return true;
  }
  return CGuiObject::GetRunTimePropValue(name, out);
}

void CStringVarGuiObj::PostInit() {
  CGuiObject::PostInit();
  const std::wstring* stored = m_persist && m_app ? m_app->GetPersistentString(Path(), L"value") : nullptr;
  if (!stored) return;
  // The copy keeps the text steady: Replace runs the ValueChanging handlers before it reads its
  // argument, and the pointer leads into storage this object does not own.
  Replace(std::wstring(*stored));
  FireEvent(L"persistent.data.loaded", nullptr);
}

void CStringVarGuiObj::OnPersistentDataLoaded() {
  CGuiObject::OnPersistentDataLoaded();
  const std::wstring* stored = m_persist && m_app ? m_app->GetPersistentString(Path(), L"value") : nullptr;
  if (!stored) return;
  Replace(std::wstring(*stored));
  // The value actions run on this path but not from PostInit, which fires "persistent.data.loaded"
  // instead.
  FireValueActions(L"value", m_value, m_app, this, nullptr);
}

void* CStringVarGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  return iid == IID_IStringVarControl ? static_cast<IStringVarControl*>(this) : nullptr;
}

}  // namespace GuiLib
