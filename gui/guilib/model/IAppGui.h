// The skin's application object as the engine and the host see it: windows, top-level objects,
// the name registry, variables, persistent values, services, modal state and scripts.
#pragma once

#include "gui/guilib/model/IActionObject.h"

#include <win/base.h>

#include <string>

namespace GuiLib {

// Sets out the contract between a skin's application object and the program hosting it. The host
// implements the small interfaces for commands, settings and persistent values and hands them over
// through the Set... operations. Skin objects hold an IAppGui pointer and use it to register their
// names, find controls and serve as the context for fired actions.
class CGuiNode;
class IGuiObject;
class IGuiObjectFactory;
class IWindow;

// The host's sink for skin commands (actions carrying "execute.command").
class IAppGuiEvents {
public:
  virtual ~IAppGuiEvents() {}
  // The bag is passed writable, so a handler can leave values in it.
  virtual void ExecuteCommand(const std::wstring& command, CPropBag& bag) = 0;
};

class IAppSettingsManager {
public:
  virtual ~IAppSettingsManager() {}
  virtual void SetSetting(const std::wstring& name, const std::wstring& text) = 0;
  virtual const std::wstring* GetSetting(const std::wstring& name) = 0;
};

// The host's store of the skin's persistent values (a node tree placed in the slot).
class IGuiPersistentDataStore {
public:
  virtual ~IGuiPersistentDataStore() {}
  // The slot is a reference to a pointer, so an implementation can put its own tree there.
  virtual bool Load(CGuiNode*& tree) = 0;
  virtual bool Save(CGuiNode*& tree) = 0;
};

// The inheritance is virtual so that a class also deriving from CActionBindings has a single
// IActionObject, with its binding operations supplied by that class.
class IAppGui : public virtual IActionObject {
public:
  virtual void SetFactory(IGuiObjectFactory* factory) = 0;
  virtual bool SetSettingsManager(IAppSettingsManager* manager) = 0;
  virtual void SetPersistentDataStore(IGuiPersistentDataStore* store) = 0;
  // The pointer is untyped; iid is what says which interface it stands for, so the two must agree.
  virtual bool RegisterService(const std::wstring& name, void* value, const GUID& iid) = 0;
  virtual bool SetFeederSupplier(void* supplier) = 0;
  virtual void* QueryService(const std::wstring& name, const GUID& iid) = 0;
  virtual bool SetPersistentBool(const std::wstring& path, const std::wstring& name, bool value) = 0;
  virtual bool SetPersistentDouble(const std::wstring& path, const std::wstring& name, double value) = 0;
  virtual bool SetPersistentInt(const std::wstring& path, const std::wstring& name, int32_t value) = 0;
  virtual bool SetPersistentString(const std::wstring& path, const std::wstring& name, const std::wstring& value) = 0;
  virtual bool GetPersistentBool(const std::wstring& path, const std::wstring& name, bool& out) = 0;
  virtual bool GetPersistentDouble(const std::wstring& path, const std::wstring& name, double& out) = 0;
  virtual bool GetPersistentInt(const std::wstring& path, const std::wstring& name, int32_t& out) = 0;
  // Returns a pointer where the other getters use a bool and an out value, so null can be told
  // from empty text.
  virtual const std::wstring* GetPersistentString(const std::wstring& path, const std::wstring& name) = 0;
  virtual IGuiObjectFactory* GetFactory() = 0;
  virtual IWindow* CreateWindow() = 0;
  virtual void AddTopLevelObject(IGuiObject* object) = 0;
  virtual void SetEventSink(IAppGuiEvents* events) = 0;
  // Callers cast the result straight to the interface named by iid, as CGuiObject::Init does for
  // ICursorControl, so an implementation must return exactly that interface pointer or null.
  virtual void* GetControl(const std::wstring& name, const GUID& iid) = 0;
  virtual bool UpdateWindows() = 0;
  virtual bool SendAction(const std::wstring& name, CPropBag& bag) = 0;
  virtual IWindow* FindWindow(const std::wstring& name) = 0;
  // Called from CGuiObject::Init for objects with a non-empty name, while the object is still
  // being initialised.
  virtual bool RegisterName(const std::wstring& name, IActionObject* object) = 0;
  virtual bool UnregisterName(const std::wstring& name) = 0;
  virtual const std::wstring& GetSkinDirectory() = 0;
  virtual void SetSkinDirectory(const std::wstring& directory) = 0;
  virtual void SetModalWindow(IWindow* window) = 0;
  virtual IWindow* GetModalWindow() = 0;
  virtual void PushModalResult(bool result) = 0;
  // The modal outcome comes back through the reference; the return value is separate from it.
  virtual bool PopModalResult(bool& result) = 0;
  virtual void LoadScript(const std::wstring& file) = 0;
  // The bag is const here, so unlike SendAction this call can't hand values back through it.
  virtual void CallLuaFunction(const std::wstring& function, const CPropBag& bag) = 0;
  virtual bool IsForwardEventAttributes() = 0;
  virtual void SetVariable(const std::wstring& name, const std::wstring& text) = 0;
  virtual const std::wstring* GetVariable(const std::wstring& name) = 0;
};

}  // namespace GuiLib
