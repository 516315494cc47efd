// Action bindings and the routing of events and value changes to their targets.
#include "gui/guilib/model/ActionMap.h"

#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/skin/GuiNode.h"

#include <win/base.h>

namespace GuiLib {

// Matches both event kinds, so receiver and Lua targets of one event share a binding in the order
// they were added. Run tells them apart by each target's function, not by the binding's kind. The
// pointer goes into m_bindings and holds only until that vector grows.
CActionMap::Binding* CActionMap::FindEvent(const std::wstring& event) {
  for (Binding& b : m_bindings)
    if (b.event == event && (b.kind == kEvent || b.kind == kEventLua)) return &b;
  return nullptr;
}

void CActionMap::AddOnEvent(const std::wstring& event, const std::wstring& receiver, const CPropBag& payload) {
  Binding* b = FindEvent(event);
  if (!b) {
    m_bindings.push_back(Binding{kEvent, event, {}, {}, {}, {}});
    // Taken again after push_back, since growth may move the bindings.
    b = &m_bindings.back();
  }
  b->targets.push_back(Target{receiver, {}, payload});
}

void CActionMap::AddOnEventLua(const std::wstring& event, const std::wstring& function, const CPropBag& payload) {
  Binding* b = FindEvent(event);
  if (!b) {
    m_bindings.push_back(Binding{kEventLua, event, {}, {}, {}, {}});
    b = &m_bindings.back();
  }
  b->targets.push_back(Target{{}, function, payload});
}

void CActionMap::AddOnValueEquals(const std::wstring& valueName, const std::wstring& text, const std::wstring& receiver,
                                  const CPropBag& payload) {
  // Equal conditions merge into one binding. This matters because FireValueActions stops at its
  // first match, so a second binding with the same condition would never run.
  for (Binding& b : m_bindings)
    if (b.kind == kValueEquals && b.event.empty() && b.valueName == valueName && b.equals == text) {
      b.targets.push_back(Target{receiver, {}, payload});
      return;
    }
  m_bindings.push_back(Binding{kValueEquals, {}, valueName, text, {}, {Target{receiver, {}, payload}}});
}

void CActionMap::AddOnValueNotEquals(const std::wstring& valueName, const std::wstring& text,
                                     const std::wstring& receiver, const CPropBag& payload) {
  for (Binding& b : m_bindings)
    if (b.kind == kValueNotEquals && b.event.empty() && b.valueName == valueName && b.notEquals == text) {
      b.targets.push_back(Target{receiver, {}, payload});
      return;
    }
  m_bindings.push_back(Binding{kValueNotEquals, {}, valueName, {}, text, {Target{receiver, {}, payload}}});
}

bool CActionMap::FireEvent(const std::wstring& event, IAppGui* app, IActionObject* source, const CPropBag* attributes) {
  Binding* b = FindEvent(event);
  if (!b) return false;
  // A copy: a delivery may reach this object again.
  std::vector<Target> targets = b->targets;
  Run(targets, app, source, attributes);
  return true;
}

// Runs only the first matching binding, in the order added. With "equals 1" added before
// "not.equals 0", the text "1" satisfies both, yet only the first one's targets run. True means a
// condition matched, even if Run then skipped its targets.
bool CActionMap::FireValueActions(const std::wstring& valueName, const std::wstring& text, IAppGui* app,
                                  IActionObject* source, const CPropBag* attributes) {
  for (Binding& b : m_bindings) {
    bool match = (b.kind == kValueEquals && b.valueName == valueName && b.equals == text) ||
                 (b.kind == kValueNotEquals && b.valueName == valueName && b.notEquals != text);
    if (!match) continue;
    std::vector<Target> targets = b.targets;
    Run(targets, app, source, attributes);
    // Leaving here also keeps the loop from stepping through m_bindings after a delivery that may
    // have changed it.
    return true;
  }
  return false;
}

namespace {

// "!name" asks the source, "$name" the event attributes; anything else stands as it is.
bool Resolve(const std::wstring& name, IActionObject* source, const CPropBag* attributes, std::wstring& out) {
  // The source is asked with the "!" still on the name, while "$id" is looked up in the attributes
  // as "id". Without a source or attributes, such a reference fails.
  if (!name.empty() && name[0] == L'!') return source && source->GetRunTimePropValue(name, out);
  if (!name.empty() && name[0] == L'$') return attributes && attributes->GetString(name.substr(1), out);
  out = name;
  return true;
}

}  // namespace

namespace {

// Deliveries nest: a receiver may fire events whose bindings deliver again. A skin can make that
// endless (an object that sends its own event back to itself), and a fan-out makes it
// exponential, so a delivery made inside others is bounded both in depth and, per outermost
// delivery, in number; what goes past either is dropped.
constexpr int kMaxDeliveryDepth = 32;
constexpr int kMaxNestedDeliveries = 10000;
// Both counters are per thread, so a delivery on one thread doesn't use up another's allowance.
thread_local int t_depth = 0;
thread_local int t_nested = 0;

bool MayDeliver(const CActionMap::Target& target) {
  // Depth is back at 0 between the targets of an outermost Run, so each of those targets starts
  // with a fresh count.
  if (t_depth == 0) t_nested = 0;
  // Depths 0 to 31 pass and 32 is refused. An outermost delivery isn't counted; of those nested in
  // it, the 10000th passes and the 10001st doesn't.
  if (t_depth < kMaxDeliveryDepth && (t_depth == 0 || ++t_nested <= kMaxNestedDeliveries)) return true;
  const std::wstring& to = target.function.empty() ? target.receiver : target.function;
  OutputDebugStringW((L"Skin action to " + to + L" dropped: deliveries nest " + std::to_wstring(t_depth) +
                      L" deep (does an object send its own event back to itself?)\n")
                         .c_str());
  return false;
}

// A binding whose receiver or function names nothing is skipped; a skin author finds it here.
void Unbound(const std::wstring& what) { OutputDebugStringW((L"Skin action skipped: " + what + L"\n").c_str()); }

// Restores the depth on every way out of the scope, exceptions included; a missed decrement would
// leave later deliveries on this thread counted as nested.
struct DeliveryDepth {
  DeliveryDepth() { ++t_depth; }
  ~DeliveryDepth() { --t_depth; }
};

}  // namespace

void CActionMap::Run(const std::vector<Target>& targets, IAppGui* app, IActionObject* source,
                     const CPropBag* attributes) {
  for (const Target& target : targets) {
    // Gives up the rest of the list too: the depth is the same for each target here and the nested
    // count can't fall before the outermost delivery ends.
    if (!MayDeliver(target)) return;
    std::wstring function;
    IActionObject* receiver = nullptr;
    if (!target.function.empty()) {
      if (!Resolve(target.function, source, attributes, function) || function.empty()) {
        Unbound(L"no Lua function for " + target.function);
        continue;
      }
    } else {
      std::wstring name;
      if (!Resolve(target.receiver, source, attributes, name)) {
        Unbound(L"no object name for " + target.receiver);
        continue;
      }
      receiver = app ? app->FindByName(name) : nullptr;
      if (!receiver) {
        Unbound(L"no object named " + name + (name == target.receiver ? L"" : L" (from " + target.receiver + L")"));
        continue;
      }
    }

    CPropBag payload;
    for (const auto& [name, value] : target.payload) {
      std::wstring resolved;
      // A reference that can't be resolved is sent as its literal text, so a payload value never
      // causes a skip, unlike a receiver or function name.
      if (!value.empty() && (value[0] == L'!' || value[0] == L'$') && Resolve(value, source, attributes, resolved))
        payload.SetString(name, resolved);
      else
        payload.SetString(name, value);
    }

    bool forward = app ? app->IsForwardEventAttributes() : true;
    // The binding's own setting overrides the app's default, which is true when there is no app.
    payload.GetBool(L"forward.event.attributes", forward);
    if (forward && attributes) {
      for (const auto& [name, value] : *attributes) {
        if (name == L"on.event" || name == L"send.to" || name == L"send_to" || name == L"fire.event") continue;
        // The binding's values win: with x=1 in the payload and x=2 in the event attributes, the
        // receiver gets 1.
        if (!payload.Has(name)) payload.SetString(name, value);
      }
    }

    // Created only once the target is known to be deliverable, and alive until the call below
    // returns, so whatever that call fires sees the raised depth.
    DeliveryDepth nested;
    if (!function.empty()) {
      if (app) app->CallLuaFunction(function, payload);
    } else {
      receiver->ReceiveAction(payload);
    }
  }
}

// Turns one action node into bindings on the object. An on.event takes precedence over on.value,
// and on.value needs equals or not.equals; if both are given, equals is used and not.equals is
// ignored.
void AddActionBinding(const CGuiNode* action, IActionObject* object) {
  const CPropBag& bag = action->Props();
  std::wstring event, valueName, equals, notEquals;
  bool isEvent = bag.GetString(L"on.event", event);
  bool hasEquals = false, hasNotEquals = false;
  if (!isEvent) {
    if (!bag.GetString(L"on.value", valueName)) return;
    hasEquals = bag.GetString(L"equals", equals);
    hasNotEquals = bag.GetString(L"not.equals", notEquals);
    if (!hasEquals && !hasNotEquals) return;
  }
  // Binds one target from a bag and tells whether it named one. The whole bag becomes the payload,
  // routing keys included. A receiver wins over a lua.function, which counts only for events.
  auto addTarget = [&](const CPropBag& source) -> bool {
    std::wstring receiver;
    if (!source.GetString(L"send.to", receiver)) source.GetString(L"send_to", receiver);
    if (!receiver.empty()) {
      if (isEvent)
        object->AddOnEvent(event, receiver, source);
      else if (hasEquals)
        object->AddOnValueEquals(valueName, equals, receiver, source);
      else
        object->AddOnValueNotEquals(valueName, notEquals, receiver, source);
      return true;
    }
    std::wstring function;
    if (isEvent && source.GetString(L"lua.function", function) && !function.empty()) {
      object->AddOnEventLua(event, function, source);
      return true;
    }
    return false;
  };
  // A target on the action itself ends the work, so its SEND children are then not read.
  if (addTarget(bag)) return;
  const std::wstring trigger = isEvent ? L"on.event " + event : L"on.value " + valueName;
  bool bound = false;
  // Each SEND adds its target under the action's single trigger: an on.event with two SENDs gives
  // one binding with two targets, run in document order.
  for (const CGuiNode* c = action->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (c->GetTag() != L"SEND") continue;
    if (addTarget(c->Props()))
      bound = true;
    else
      Unbound(L"a SEND of " + trigger + L" names no target");
  }
  if (!bound) Unbound(L"the action of " + trigger + L" names no target");
}

}  // namespace GuiLib
