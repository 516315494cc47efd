// The skin application object: construction and tear-down, the registries, persistent values,
// modal state and the actions it understands. The script side is in LuaBinding.cpp.
#include "gui/guilib/app/AppGui.h"

#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/skin/GuiNode.h"

#include <cstring>

namespace GuiLib {

namespace {

// The process-wide table of application objects; an entry is cleared when its object goes, so
// a script holding an old appID finds nothing instead of a dead object.
std::vector<CAppGui*>& AppTable() {
  static std::vector<CAppGui*> table;
  return table;
}
// Kept apart from the table's size because the table never shrinks: after two objects are made and
// one is destroyed, the table has 2 entries and this count is 1.
int32_t g_liveApps = 0;

}  // namespace

// Gives null for a negative id, one past the end, or one whose object is destroyed, so callers
// must check the result. Script numbers reach this lookup through the Lua binding.
CAppGui* CAppGui::FromId(int32_t id) {
  std::vector<CAppGui*>& table = AppTable();
  return id >= 0 && size_t(id) < table.size() ? table[id] : nullptr;
}

// Counts every id handed out, destroyed objects included. Use it as the upper bound for a loop
// over FromId, not as the number of live objects.
int32_t CAppGui::AppCount() { return static_cast<int32_t>(AppTable().size()); }

CAppGui::CAppGui() {
  // The table's size is the next free index: the first object gets 0, the second 1. Entries are
  // cleared but not removed, so an id is not given out twice.
  m_appId = static_cast<int32_t>(AppTable().size());
  AppTable().push_back(this);
  if (g_liveApps++ == 0) IBitmap::InitializeCaches();
  m_variables.SetString(L"USERNAME", GetCurrentUserName());
  OpenLua();
}

CAppGui::~CAppGui() {
  // All windows carry the flag before the first object is deleted, not just the window being
  // deleted at the time.
  for (IWindow* w : m_windows) w->SetDestroying(true);
  // Names would otherwise point into objects while they are being destroyed.
  m_names.clear();
  IGuiObject* object = m_firstObject;
  // The list is detached first, so a GetControl call arriving while an object is deleted finds no
  // half-destroyed siblings.
  m_firstObject = m_lastObject = nullptr;
  while (object) {
    IGuiObject* next = object->GetNextSibling();
    delete object;
    object = next;
  }
  // The windows write their placement into the persistent tree when they go, so they go
  // before the tree is saved and freed.
  std::vector<IWindow*> windows;
  // Swapped out so that calls back into this object from a window's destructor walk an empty list.
  windows.swap(m_windows);
  m_modalWindow = nullptr;
  for (IWindow* w : windows) delete w;
  if (m_store) m_store->Save(m_tree);
  delete m_tree;
  m_tree = nullptr;
  // The state closes before the table entry is cleared, so an appID held by a script resolves for
  // as long as the scripts exist.
  CloseLua();
  AppTable()[m_appId] = nullptr;
  if (--g_liveApps == 0) IBitmap::ShutdownCaches();
}

void CAppGui::DeclareProps() {
  DeclareBool(L"ShutdownOnClose", &m_shutdownOnClose, L"Shut the program down when a window asking for it closes.");
  DeclareBool(L"ShowLayout", &m_showLayout, L"Show the outlines of HBOX and VBOX.");
  DeclareBool(L"AllowAlerts", &m_allowAlerts, L"The ALERT action shows its box.");
}

// The first manager stays. Passing the same one again returns true; a different one is refused
// with false.
bool CAppGui::SetSettingsManager(IAppSettingsManager* manager) {
  if (!m_settings) m_settings = manager;
  return m_settings == manager;
}

// Replaces the tree without saving the old one; only the destructor saves. If the store is null or
// has nothing to load, an empty ROOT takes its place and OnPersistentDataLoaded is not called.
void CAppGui::SetPersistentDataStore(IGuiPersistentDataStore* store) {
  m_store = store;
  delete m_tree;
  m_tree = nullptr;
  if (store && store->Load(m_tree) && m_tree) {
    OnPersistentDataLoaded();
    return;
  }
  // A Load that failed may still have set the pointer.
  delete m_tree;
  m_tree = new CGuiNode(L"ROOT");
}

// The first registration under a name stays; a duplicate returns false and changes nothing. The
// value is not freed here.
bool CAppGui::RegisterService(const std::wstring& name, void* value, const GUID& iid) {
  return m_services.emplace(name, std::make_pair(value, iid)).second;
}

// The iid must equal the registered one: a known name asked for with another iid gives null, just
// like an unknown name.
void* CAppGui::QueryService(const std::wstring& name, const GUID& iid) {
  auto it = m_services.find(name);
  if (it == m_services.end() || it->second.second != iid) return nullptr;
  return it->second.first;
}

// Like the other persistent accessors, this fails without a store, even though
// SetPersistentDataStore(nullptr) leaves a tree in place. Changes stay in memory until the
// destructor saves the tree.
bool CAppGui::SetPersistentBool(const std::wstring& path, const std::wstring& name, bool value) {
  return m_store && m_tree && m_tree->SetBoolAt(path, name, value);
}
bool CAppGui::SetPersistentDouble(const std::wstring& path, const std::wstring& name, double value) {
  return m_store && m_tree && m_tree->SetDoubleAt(path, name, value);
}
bool CAppGui::SetPersistentInt(const std::wstring& path, const std::wstring& name, int32_t value) {
  return m_store && m_tree && m_tree->SetIntAt(path, name, value);
}
bool CAppGui::SetPersistentString(const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  return m_store && m_tree && m_tree->SetStringAt(path, name, value);
}
bool CAppGui::GetPersistentBool(const std::wstring& path, const std::wstring& name, bool& out) {
  return m_store && m_tree && m_tree->GetBoolAt(path, name, out);
}
bool CAppGui::GetPersistentDouble(const std::wstring& path, const std::wstring& name, double& out) {
  return m_store && m_tree && m_tree->GetDoubleAt(path, name, out);
}
bool CAppGui::GetPersistentInt(const std::wstring& path, const std::wstring& name, int32_t& out) {
  return m_store && m_tree && m_tree->GetIntAt(path, name, out);
}
const std::wstring* CAppGui::GetPersistentString(const std::wstring& path, const std::wstring& name) {
  return m_store && m_tree ? m_tree->GetStringAt(path, name) : nullptr;
}

// The new window belongs to this object, which deletes it in its destructor. Null means the
// platform side made none.
IWindow* CAppGui::CreateWindow() {
  IWindow* window = nullptr;
  if (!IWindow::CreateWindowObject(window) || !window) return nullptr;
  window->SetApp(this);
  m_windows.push_back(window);
  return window;
}

// Takes ownership and appends. Adding A and then B leaves A first, B last, and the two linked both
// ways. The object must not be null.
void CAppGui::AddTopLevelObject(IGuiObject* object) {
  object->SetNextSibling(nullptr);
  object->SetPrevSibling(m_lastObject);
  if (m_lastObject)
    m_lastObject->SetNextSibling(object);
  else
    m_firstObject = object;
  m_lastObject = object;
}

// Windows are searched before top-level objects, each in the order they were added, and the first
// match wins.
void* CAppGui::GetControl(const std::wstring& name, const GUID& iid) {
  for (IWindow* w : m_windows)
    if (void* control = w->GetControl(name, iid)) return control;
  for (IGuiObject* o = m_firstObject; o; o = o->GetNextSibling())
    if (void* control = o->GetControl(&name, iid)) return control;
  return nullptr;
}

bool CAppGui::UpdateWindows() {
  bool any = false;
  for (IWindow* w : m_windows) {
    // Layout comes first so the repaint uses current positions. The loop does not stop at the
    // first repaint, so every window gets its turn.
    w->LayoutIfDirty();
    if (w->Repaint()) any = true;
  }
  return any;
}

// False means only that the name is unknown; the receiver's own result is dropped. Values it
// writes into the bag are visible to the caller.
bool CAppGui::SendAction(const std::wstring& name, CPropBag& bag) {
  IActionObject* target = FindByName(name);
  if (!target) return false;
  target->ReceiveAction(bag);
  return true;
}

IWindow* CAppGui::FindWindow(const std::wstring& name) {
  for (IWindow* w : m_windows)
    if (w->GetWindowName() == name) return w;
  return nullptr;
}

// A name already taken keeps its object and the call returns false; UnregisterName must free it
// first.
bool CAppGui::RegisterName(const std::wstring& name, IActionObject* object) {
  return m_names.emplace(name, object).second;
}

void CAppGui::SetSkinDirectory(const std::wstring& directory) {
  m_skinDirectory = directory;
  IBitmap::SetImageDirectory(directory);
}

void CAppGui::SetModalWindow(IWindow* window) {
  m_modalWindow = window;
  // With windows A, B and C, making B modal disables A and C; passing null enables all three.
  for (IWindow* w : m_windows) w->Enable(!window || w == window);
}

// Last in, first out, so a nested dialog's result comes off before the outer one's. On an empty
// stack the result is left untouched.
bool CAppGui::PopModalResult(bool& result) {
  if (m_modalResults.empty()) return false;
  result = m_modalResults.back();
  m_modalResults.pop_back();
  return true;
}

bool CAppGui::FireEvent(const std::wstring& event, const CPropBag* attributes) {
  return m_actions.FireEvent(event, this, this, attributes);
}

// One bag can do several things, in a fixed order: import values, update the settings, fire an
// event, then run a host command.
bool CAppGui::ReceiveAction(CPropBag& bag) {
  ImportValues(bag);
  bag.GetBool(L"app.forward.event.attributes", m_forwardEventAttributes);
  if (bag.GetBool(L"ShowBlts", m_showBlts)) {
    bool* declared = nullptr;
    // Declared only once a bag has carried the value; the lookup before it prevents a second
    // declaration.
    if (!GetBool(L"ShowBlts", declared)) DeclareBool(L"ShowBlts", &m_showBlts, L"Flash every copy to the screen.");
  }
  bag.GetString(L"name", m_name);
  std::wstring event;
  if (bag.GetString(L"fire.event", event)) {
    if (event == L"modal.window") {
      std::wstring name;
      if (bag.GetString(L"window", name)) SetModalWindow(FindWindow(name));
    } else if (event == L"clear.modal.window") {
      SetModalWindow(nullptr);
    } else if (event == L"ALERT") {
      std::wstring message;
      bool verbose = false;
      if (m_allowAlerts && bag.GetString(L"message", message)) {
        if (bag.GetBool(L"verbose", verbose) && verbose) {
          // Verbose replaces the message with one "name: value" line for each entry in the bag,
          // but the bag must still hold a message to get this far.
          message.clear();
          for (const auto& [name, value] : bag) message += name + L": " + value + L"\n";
        }
        ShowAlert(message);
      }
    }
    // Fired after the built-in handling, so bindings to "modal.window" already see the new modal
    // state. An ALERT whose box is not allowed still fires.
    FireEvent(event, &bag);
    if (event == L"Dialog") {
      // A binding that ran the dialog modally with do.return.value pushed its result.
      bool result = false;
      // The return is ignored on purpose: with no pushed result, the false set above stands as the
      // answer.
      PopModalResult(result);
      bag.SetBool(L"return.value", result);
    }
  }
  std::wstring command;
  // Runs last, so for a "Dialog" event the host command finds return.value already in the bag.
  if (bag.GetString(L"execute.command", command) && m_sink) m_sink->ExecuteCommand(command, bag);
  return true;
}

IActionObject* CAppGui::FindByName(const std::wstring& name) {
  auto it = m_names.find(name);
  return it == m_names.end() ? nullptr : it->second;
}

// The Lua binding leaves out of its result table each name for which this returns false.
bool CAppGui::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name == L"!name") {
    out = m_name;
    return true;
  }
  // One snapshot is taken per call, after "!name" is dealt with, since that name needs no
  // statistics.
  GuiBitmapStats s = GetBitmapStats();
  const struct {
    const wchar_t* name;
    uint32_t value;
  } kStats[] = {{L"!BitmapObjectsCount", s.bitmapCount},
                {L"!BitmapObjectsByteCount", s.bitmapBytes},
                {L"!TextBitmapObjectsCount", s.textCount},
                {L"!TextBitmapObjectsByteCount", s.textBytes},
                {L"!ImageFileBitmapObjectsCount", s.imageCount},
                {L"!ImageFileBitmapObjectsByteCount", s.imageBytes},
                {L"!ResizedImageBitmapObjectsCount", s.resizedCount},
                {L"!ResizedImageBitmapObjectsByteCount", s.resizedBytes}};
  for (const auto& stat : kStats) {
    if (name == stat.name) {
      out = std::to_wstring(stat.value);
      return true;
    }
  }
  return false;
}

void CAppGui::PostInit() {
  for (IGuiObject* o = m_firstObject; o; o = o->GetNextSibling()) o->PostInit();
  for (IWindow* w : m_windows) w->PostInit();
  // Fired last, so its bindings run when every object and window has had its PostInit.
  FireEvent(L"post.init.notification", nullptr);
}

// SetPersistentDataStore calls this with the new tree already in place, so receivers can read
// their values. Objects added later are not told.
void CAppGui::OnPersistentDataLoaded() {
  for (IGuiObject* o = m_firstObject; o; o = o->GetNextSibling()) o->OnPersistentDataLoaded();
  for (IWindow* w : m_windows) w->OnPersistentDataLoaded();
}

// Without a sink the command is dropped silently.
void CAppGui::ExecuteCommand(const std::wstring& command, CPropBag& bag) {
  if (m_sink) m_sink->ExecuteCommand(command, bag);
}

void CAppGui::SetSetting(const std::wstring& name, const std::wstring& text) {
  if (m_settings) m_settings->SetSetting(name, text);
}

const std::wstring* CAppGui::GetSetting(const std::wstring& name) {
  return m_settings ? m_settings->GetSetting(name) : nullptr;
}

}  // namespace GuiLib
