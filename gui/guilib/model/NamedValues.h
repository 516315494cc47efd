// Named values: the settable state of every skin object and of the application object, kept as
// (name, type, pointer to the member that holds it), set from attribute texts, changed by
// actions and watched by other objects.
#pragma once

#include "gui/guilib/base/PropBag.h"

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace GuiLib {

// The type codes of the typed operations.
enum GuiValueType : int32_t {
  // The codes run without gaps from kValuePtr to kValueMargins, and Declare accepts exactly that
  // range. A new type therefore needs more than a code here: the upper bound in Declare, the word
  // table in the constructor, and the switches in SetFromText and SetValue all have to know it.
  kValuePtr = 1,
  kValueByte = 2,
  kValueBool = 3,
  kValueInt = 4,
  kValueDouble = 5,
  kValueString = 6,
  kValuePoint = 7,
  kValueRect = 8,
  kValueColor = 9,
  kValueMargins = 10,
};

// Implemented by whoever wants to hear about a named value. Registration is per name, so one
// watcher on several names tells them apart by the name it is passed.
class INamedValueWatcher {
public:
  // Called by SetValue after the store and only for a real change. The pointer is to the live
  // variable, to be cast according to the type code. Imports from text do not lead here.
  virtual void OnValueChanged(const std::wstring& name, int32_t type, void* variable) = 0;
  // Called from RemoveAll, which the container's destructor also runs. No pointer is passed, as
  // the variable may be gone by then.
  virtual void OnValueRemoved(const std::wstring& name, int32_t type) = 0;

protected:
  // Protected and not virtual: a container holds watchers by this interface but cannot delete them
  // through it, so their lifetime stays with their owners.
  ~INamedValueWatcher() = default;
};

// The interface through which skin objects and windows expose their state. IGuiObject and IWindow
// inherit it virtually, so a class joining one of them with CNamedValueContainer has a single
// container underneath, and the implementations here serve both sides.
class INamedValueContainer {
public:
  virtual ~INamedValueContainer() {}
  virtual void RemoveAll() = 0;
  virtual bool ListCommonNames(std::list<std::wstring>& names) = 0;
  virtual bool ListOwnNames(std::list<std::wstring>& names) = 0;
  // Sets values from attribute texts without telling watchers; code that must react to a change
  // has to go through SetValue or its typed forms.
  virtual bool ImportValues(const CPropBag& bag) = 0;
  // Like ImportValues, but a name not yet declared is kept as a string instead of being dropped.
  // Declare real variables before calling it: a name first added as a string blocks a later
  // Declare of that name.
  virtual bool ImportValuesAddMissing(const CPropBag& bag) = 0;
  virtual bool AddWatcher(const std::wstring& name, INamedValueWatcher* watcher) = 0;
  virtual bool RemoveWatcher(const std::wstring& name, INamedValueWatcher* watcher) = 0;
  // Ties a name to a variable the caller keeps. The doc text matters only for its opening, which
  // decides between the common and the own names.
  virtual bool Declare(const std::wstring& name, int32_t type, void* variable, const std::wstring& doc) = 0;
  virtual bool DeclareByTypeName(const std::wstring& name, const std::wstring& typeName, void* variable,
                                 const std::wstring& doc) = 0;
  virtual bool DeclarePtr(const std::wstring& name, void** variable, const std::wstring& doc) = 0;
  virtual bool DeclareByte(const std::wstring& name, uint8_t* variable, const std::wstring& doc) = 0;
  virtual bool DeclareBool(const std::wstring& name, bool* variable, const std::wstring& doc) = 0;
  virtual bool DeclareInt(const std::wstring& name, int32_t* variable, const std::wstring& doc) = 0;
  virtual bool DeclareDouble(const std::wstring& name, double* variable, const std::wstring& doc) = 0;
  // The one way to add a value without supplying a variable: the container stores the string
  // itself.
  virtual bool AddStringValue(const std::wstring& name, const std::wstring& text) = 0;
  virtual bool DeclareString(const std::wstring& name, std::wstring* variable, const std::wstring& doc) = 0;
  virtual bool DeclarePoint(const std::wstring& name, GuiPoint* variable, const std::wstring& doc) = 0;
  virtual bool DeclareRect(const std::wstring& name, GuiRect* variable, const std::wstring& doc) = 0;
  virtual bool DeclareColor(const std::wstring& name, GuiColor* variable, const std::wstring& doc) = 0;
  virtual bool DeclareMargins(const std::wstring& name, GuiQuad* variable, const std::wstring& doc) = 0;
  virtual std::wstring GetValueDoc(const std::wstring& name) = 0;
  // The basis of the typed getters below. They hand out the address of the variable, not a copy of
  // its value.
  virtual bool GetValuePtr(const std::wstring& name, int32_t type, void*& variable) = 0;
  virtual bool GetValuePtrByTypeName(const std::wstring& name, const std::wstring& typeName, void*& variable) = 0;
  virtual const std::wstring* GetStringValue(const std::wstring& name) = 0;
  virtual bool GetPtr(const std::wstring& name, void**& variable) = 0;
  virtual bool GetByte(const std::wstring& name, uint8_t*& variable) = 0;
  virtual bool GetBool(const std::wstring& name, bool*& variable) = 0;
  virtual bool GetInt(const std::wstring& name, int32_t*& variable) = 0;
  virtual bool GetDouble(const std::wstring& name, double*& variable) = 0;
  virtual bool GetString(const std::wstring& name, std::wstring*& variable) = 0;
  virtual bool GetPoint(const std::wstring& name, GuiPoint*& variable) = 0;
  virtual bool GetRect(const std::wstring& name, GuiRect*& variable) = 0;
  virtual bool GetColor(const std::wstring& name, GuiColor*& variable) = 0;
  virtual bool GetMargins(const std::wstring& name, GuiQuad*& variable) = 0;
  // The basis of the typed setters below, and the path that notifies watchers. The value must
  // point to an object of the type the code names, since it is read through a cast.
  virtual bool SetValue(const std::wstring& name, int32_t type, const void* value) = 0;
  virtual bool SetValueByTypeName(const std::wstring& name, const std::wstring& typeName, const void* value) = 0;
  virtual bool SetPtr(const std::wstring& name, void* const* value) = 0;
  virtual bool SetByte(const std::wstring& name, const uint8_t* value) = 0;
  virtual bool SetBool(const std::wstring& name, const bool* value) = 0;
  virtual bool SetInt(const std::wstring& name, const int32_t* value) = 0;
  virtual bool SetDouble(const std::wstring& name, const double* value) = 0;
  virtual bool SetString(const std::wstring& name, const std::wstring* value) = 0;
  virtual bool SetPoint(const std::wstring& name, const GuiPoint* value) = 0;
  virtual bool SetRect(const std::wstring& name, const GuiRect* value) = 0;
  virtual bool SetColor(const std::wstring& name, const GuiColor* value) = 0;
  virtual bool SetMargins(const std::wstring& name, const GuiQuad* value) = 0;
};

// Keeps one entry per name in a map; each entry refers to a variable elsewhere or to a string of
// its own. The typed calls pass a fixed code to the general Declare, GetValuePtr and SetValue, so
// the rules on types and notices live in those three.
class CNamedValueContainer : public virtual INamedValueContainer {
public:
  // The unique_ptr makes an entry impossible to copy, so entries are built in place inside the
  // map.
  struct CNamedValue {
    std::wstring name;
    bool common = false;  // its documentation began with "COMMON:"
    // Stays 0 only until Declare or AddStringValue fills the entry in; afterwards it is one of the
    // GuiValueType codes and does not change.
    int32_t type = 0;
    // Points to a variable of the declared type that the container does not own, or to the string
    // in owned.
    void* variable = nullptr;
    // Null for declared values. Being on the heap, the string keeps its address for as long as the
    // entry lives.
    std::unique_ptr<std::wstring> owned;  // the storage of a value added with AddStringValue
    // Bare pointers that are not owned: a watcher that goes away before the container must first
    // be taken out with RemoveWatcher. As a set it holds each watcher once, ordered by address and
    // not by time of registration.
    std::set<INamedValueWatcher*> watchers;
  };

  CNamedValueContainer();
  ~CNamedValueContainer() override;

  void RemoveAll() override;
  bool ListCommonNames(std::list<std::wstring>& names) override;
  bool ListOwnNames(std::list<std::wstring>& names) override;
  bool ImportValues(const CPropBag& bag) override;
  bool ImportValuesAddMissing(const CPropBag& bag) override;
  bool AddWatcher(const std::wstring& name, INamedValueWatcher* watcher) override;
  bool RemoveWatcher(const std::wstring& name, INamedValueWatcher* watcher) override;
  bool Declare(const std::wstring& name, int32_t type, void* variable, const std::wstring& doc) override;
  bool DeclareByTypeName(const std::wstring& name, const std::wstring& typeName, void* variable,
                         const std::wstring& doc) override;
  bool DeclarePtr(const std::wstring& name, void** variable, const std::wstring& doc) override;
  bool DeclareByte(const std::wstring& name, uint8_t* variable, const std::wstring& doc) override;
  bool DeclareBool(const std::wstring& name, bool* variable, const std::wstring& doc) override;
  bool DeclareInt(const std::wstring& name, int32_t* variable, const std::wstring& doc) override;
  bool DeclareDouble(const std::wstring& name, double* variable, const std::wstring& doc) override;
  bool AddStringValue(const std::wstring& name, const std::wstring& text) override;
  bool DeclareString(const std::wstring& name, std::wstring* variable, const std::wstring& doc) override;
  bool DeclarePoint(const std::wstring& name, GuiPoint* variable, const std::wstring& doc) override;
  bool DeclareRect(const std::wstring& name, GuiRect* variable, const std::wstring& doc) override;
  bool DeclareColor(const std::wstring& name, GuiColor* variable, const std::wstring& doc) override;
  bool DeclareMargins(const std::wstring& name, GuiQuad* variable, const std::wstring& doc) override;
  std::wstring GetValueDoc(const std::wstring& name) override;
  bool GetValuePtr(const std::wstring& name, int32_t type, void*& variable) override;
  bool GetValuePtrByTypeName(const std::wstring& name, const std::wstring& typeName, void*& variable) override;
  const std::wstring* GetStringValue(const std::wstring& name) override;
  bool GetPtr(const std::wstring& name, void**& variable) override;
  bool GetByte(const std::wstring& name, uint8_t*& variable) override;
  bool GetBool(const std::wstring& name, bool*& variable) override;
  bool GetInt(const std::wstring& name, int32_t*& variable) override;
  bool GetDouble(const std::wstring& name, double*& variable) override;
  bool GetString(const std::wstring& name, std::wstring*& variable) override;
  bool GetPoint(const std::wstring& name, GuiPoint*& variable) override;
  bool GetRect(const std::wstring& name, GuiRect*& variable) override;
  bool GetColor(const std::wstring& name, GuiColor*& variable) override;
  bool GetMargins(const std::wstring& name, GuiQuad*& variable) override;
  bool SetValue(const std::wstring& name, int32_t type, const void* value) override;
  bool SetValueByTypeName(const std::wstring& name, const std::wstring& typeName, const void* value) override;
  bool SetPtr(const std::wstring& name, void* const* value) override;
  bool SetByte(const std::wstring& name, const uint8_t* value) override;
  bool SetBool(const std::wstring& name, const bool* value) override;
  bool SetInt(const std::wstring& name, const int32_t* value) override;
  bool SetDouble(const std::wstring& name, const double* value) override;
  bool SetString(const std::wstring& name, const std::wstring* value) override;
  bool SetPoint(const std::wstring& name, const GuiPoint* value) override;
  bool SetRect(const std::wstring& name, const GuiRect* value) override;
  bool SetColor(const std::wstring& name, const GuiColor* value) override;
  bool SetMargins(const std::wstring& name, const GuiQuad* value) override;

private:
  // Null for an unknown name; unlike indexing the map, it never creates an entry.
  CNamedValue* Find(const std::wstring& name);
  int32_t TypeOfName(const std::wstring& typeName) const;
  // Static because it touches nothing but the entry; having no access to the container's state, it
  // leaves the choice of which names to set to the importers.
  static void SetFromText(CNamedValue& value, const std::wstring& text);

  // A map keeps its nodes in place, so adding a name does not disturb pointers to existing
  // entries. Its key order is also the order of the name lists and of the removal notices.
  std::map<std::wstring, CNamedValue> m_values;
  // Filled in the constructor and only read afterwards; each container has its own copy.
  std::map<std::wstring, int32_t> m_typeNames;
};

}  // namespace GuiLib
