// CAppGui: the root of a loaded skin. It owns the windows and top-level objects, the name
// registry ACTIONs send to, the skin directory, variables, persistent values, services, the
// modal state and the Lua state of the skin's scripts; it turns "execute.command" actions into
// host commands.
#pragma once

#include "gui/guilib/model/ActionMap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/NamedValues.h"
#include "gui/guilib/script/LuaSandbox.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace GuiLib {

class CGuiNode;

// Windows, top-level objects, the persistent tree and the Lua state are owned and freed by the
// destructor. The factory, settings manager, event sink, store and services are borrowed pointers
// that it does not free.
class CAppGui : public virtual IAppGui,
                public IAppGuiEvents,
                public IAppSettingsManager,
                public CNamedValueContainer,
                public CActionBindings {
public:
  CAppGui();
  ~CAppGui() override;
  // A copy would free the same windows, tree and Lua state twice, and the table of application
  // objects holds this object's address.
  CAppGui(const CAppGui&) = delete;
  CAppGui& operator=(const CAppGui&) = delete;

  // IAppGui
  void SetFactory(IGuiObjectFactory* factory) override { m_factory = factory; }
  bool SetSettingsManager(IAppSettingsManager* manager) override;
  // The store must outlive this object, whose destructor calls Save on it.
  void SetPersistentDataStore(IGuiPersistentDataStore* store) override;
  bool RegisterService(const std::wstring& name, void* value, const GUID& iid) override;
  // The supplier is ignored and the call reports success.
  bool SetFeederSupplier(void*) override { return true; }
  void* QueryService(const std::wstring& name, const GUID& iid) override;
  bool SetPersistentBool(const std::wstring& path, const std::wstring& name, bool value) override;
  bool SetPersistentDouble(const std::wstring& path, const std::wstring& name, double value) override;
  bool SetPersistentInt(const std::wstring& path, const std::wstring& name, int32_t value) override;
  bool SetPersistentString(const std::wstring& path, const std::wstring& name, const std::wstring& value) override;
  bool GetPersistentBool(const std::wstring& path, const std::wstring& name, bool& out) override;
  bool GetPersistentDouble(const std::wstring& path, const std::wstring& name, double& out) override;
  bool GetPersistentInt(const std::wstring& path, const std::wstring& name, int32_t& out) override;
  const std::wstring* GetPersistentString(const std::wstring& path, const std::wstring& name) override;
  IGuiObjectFactory* GetFactory() override { return m_factory; }
  IWindow* CreateWindow() override;
  void AddTopLevelObject(IGuiObject* object) override;
  void SetEventSink(IAppGuiEvents* events) override { m_sink = events; }
  void* GetControl(const std::wstring& name, const GUID& iid) override;
  bool UpdateWindows() override;
  bool SendAction(const std::wstring& name, CPropBag& bag) override;
  IWindow* FindWindow(const std::wstring& name) override;
  bool RegisterName(const std::wstring& name, IActionObject* object) override;
  // Returns false if the name is not registered, as for any name once the destructor has emptied
  // the registry.
  bool UnregisterName(const std::wstring& name) override { return m_names.erase(name) != 0; }
  const std::wstring& GetSkinDirectory() override { return m_skinDirectory; }
  void SetSkinDirectory(const std::wstring& directory) override;
  void SetModalWindow(IWindow* window) override;
  IWindow* GetModalWindow() override { return m_modalWindow; }
  // Each push should be matched by one PopModalResult; a "Dialog" event pops one after its
  // bindings have run.
  void PushModalResult(bool result) override { m_modalResults.push_back(result); }
  bool PopModalResult(bool& result) override;
  // Runs the file once in protected mode and drops whatever it returns. A read, syntax or run-time
  // failure goes to ReportLuaError; without a Lua state the call does nothing.
  void LoadScript(const std::wstring& file) override;
  // Calls a global function with the appID and a table of the bag's values, all as strings. The
  // name is one key in the globals, so "a.b" does not reach into a table a. Strings are converted
  // before the protected call, because a Lua error could jump over their destructors.
  void CallLuaFunction(const std::wstring& function, const CPropBag& bag) override;
  bool IsForwardEventAttributes() override { return m_forwardEventAttributes; }
  void SetVariable(const std::wstring& name, const std::wstring& text) override { m_variables.SetString(name, text); }
  const std::wstring* GetVariable(const std::wstring& name) override { return m_variables.GetStringPtr(name); }

  // IActionObject and IEventReceiver
  bool FireEvent(const std::wstring& event, const CPropBag* attributes) override;
  bool ReceiveAction(CPropBag& bag) override;
  IActionObject* FindByName(const std::wstring& name) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  void PostInit() override;
  void OnPersistentDataLoaded() override;
  bool NameEquals(const std::wstring& name) override { return name == m_name; }
  void DeclareProps() override;

  // IAppGuiEvents and IAppSettingsManager
  void ExecuteCommand(const std::wstring& command, CPropBag& bag) override;
  void SetSetting(const std::wstring& name, const std::wstring& text) override;
  const std::wstring* GetSetting(const std::wstring& name) override;

  // The number passed to script functions as their first argument, and the one scripts hand back
  // to the host functions.
  int32_t GetAppId() const { return m_appId; }
  // Null if the state could not be made or the host functions could not be registered.
  lua_State* GetLuaState() const { return m_lua; }
  // How long one call into the scripts may run (kScriptTimeLimitMs unless changed).
  void SetScriptTimeLimit(int32_t ms);
  // In creation order, which is also the order of lookup, layout and repaint.
  const std::vector<IWindow*>& Windows() const { return m_windows; }
  IGuiObject* FirstTopLevelObject() const { return m_firstObject; }
  bool ShutdownOnClose() const { return m_shutdownOnClose; }
  bool ShowLayout() const { return m_showLayout; }
  bool ShowBlts() const { return m_showBlts; }

  // The process-wide table of application objects by appID; null once one is destroyed.
  static CAppGui* FromId(int32_t id);
  static int32_t AppCount();
  // A script error as the skin sees it: LUA_ERROR with the bag, and the debugger output.
  void ReportLuaError(CPropBag& bag);

private:
  // If registering the host functions fails, the state is closed again, so m_lua is either fully
  // set up or null.
  void OpenLua();
  // Can be called more than once: the pointer is reset and a null state is skipped.
  void CloseLua();

  IGuiObjectFactory* m_factory = nullptr;
  IAppSettingsManager* m_settings = nullptr;
  IAppGuiEvents* m_sink = nullptr;
  IGuiPersistentDataStore* m_store = nullptr;
  // Null until SetPersistentDataStore is first called; the persistent accessors fail until then.
  CGuiNode* m_tree = nullptr;
  std::vector<IWindow*> m_windows;
  IGuiObject* m_firstObject = nullptr;
  IGuiObject* m_lastObject = nullptr;  // appended to, never unlinked: kept for a quick append
  // Borrowed pointers: an object that goes before this one must have its name unregistered, or
  // FindByName returns a dead object.
  std::map<std::wstring, IActionObject*> m_names;
  std::wstring m_skinDirectory;
  CPropBag m_variables;
  // Each service keeps the iid it was registered with, as QueryService needs an exact match.
  std::map<std::wstring, std::pair<void*, GUID>> m_services;
  // Points to a window owned through m_windows; null when none is modal.
  IWindow* m_modalWindow = nullptr;
  // A stack, because one modal dialog can open another: pushing true and then false pops false
  // first.
  std::vector<bool> m_modalResults;
  std::wstring m_name;
  CScriptLimits m_scriptLimits;  // outlives m_lua, whose allocator it feeds
  lua_State* m_lua = nullptr;
  // Until the constructor sets it, -1, which FromId answers with null.
  int32_t m_appId = -1;
  bool m_shutdownOnClose = true;
  bool m_showLayout = false;
  // Off by default, so a skin must turn it on before ALERT shows a box.
  bool m_allowAlerts = false;
  bool m_showBlts = false;
  bool m_forwardEventAttributes = true;
  // Set while LUA_ERROR is being fired, so a failing handler cannot fire it again.
  bool m_reportingLuaError = false;
};

}  // namespace GuiLib
