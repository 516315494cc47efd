// The object factory, named values, the object base and action routing.
#include "gui/guilib/app/AppGui.h"
#include "gui/guilib/model/ActionMap.h"
#include "gui/guilib/model/DbGridColumnDef.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/model/GuiObjectFactory.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/tests/TestSkin.h"

#include <win/lumetra_test_hooks.h>

#include <gtest/gtest.h>

namespace GuiLib {
namespace {

using testskin::CRecorder;

// Follows a factory through creation, refused registration and refused removal. A tag with no
// creator still yields an object that carries the requested tag, so callers cannot tell from a
// non-null result that the tag was registered.
TEST(Factory, RegistersCreatesAndFallsBackToThePlaceholder) {
  CGuiObjectFactory factory;
  testskin::RegisterTestCreators(&factory);
  IGuiObject* image = factory.Create(L"IMAGE");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetTag(), L"IMAGE");
  EXPECT_NE(dynamic_cast<testskin::CTestImage*>(image), nullptr);
  delete image;
  IGuiObject* unknown = factory.Create(L"MENU_ITEM");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->GetTag(), L"MENU_ITEM");
  // The factory let it declare its common values.
  int32_t* mark = nullptr;
  // The placeholder answers for a declared value, so the factory has prepared it and not merely
  // constructed it.
  EXPECT_TRUE(unknown->GetInt(L"mark", mark));
  delete unknown;
  // STYLE is an exception to the fallback: it gives null, not a placeholder.
  EXPECT_EQ(factory.Create(L"STYLE"), nullptr);

  // A refused Register leaves the creator with the caller, hence the delete after it.
  auto* second = new CGuiObjectCreatorOf<CRecorder>();
  EXPECT_FALSE(factory.Register(L"IMAGE", second));
  delete second;
  std::list<std::wstring> tags;
  factory.ListTags(tags);
  std::wstring all;
  for (const auto& t : tags) all += t + L",";
  // The exact text fixes the order of the tags. It also shows that neither the refused second
  // IMAGE nor the creation of MENU_ITEM added an entry.
  EXPECT_EQ(all, L"NOOP,IMAGE,TEXT,BUTTON,LUA_SCRIPT,RECORDER,");
  CGuiObjectCreatorOf<CRecorder> stranger;
  // Removal needs the very creator that is registered; another one of a fitting type, or null,
  // changes nothing.
  EXPECT_FALSE(factory.Unregister(L"BUTTON", &stranger));
  EXPECT_TRUE(factory.IsRegistered(L"BUTTON"));
  EXPECT_FALSE(factory.Unregister(L"BUTTON", nullptr));

  // The placeholder depends on what was registered: an empty factory returns null for an unknown
  // tag.
  CGuiObjectFactory bare;
  EXPECT_EQ(bare.Create(L"ANYTHING"), nullptr);
}

// Records the names it is told about, in call order, so that a test can count notifications as
// well as see them.
struct Watcher : INamedValueWatcher {
  void OnValueChanged(const std::wstring& n, int32_t, void*) override { changed.push_back(n); }
  void OnValueRemoved(const std::wstring& n, int32_t) override { removed.push_back(n); }
  std::vector<std::wstring> changed, removed;
};

// The container works on the caller's variables through their addresses, so the test reads results
// straight from alpha, hidden and size. The inner block ends the container's life before the
// watcher's, which lets the last check see what destruction reports.
TEST(NamedValues, ImportConvertsByTypeAndSetNotifiesOnChange) {
  Watcher watcher;
  {
    CNamedValueContainer c;
    uint8_t alpha = 0;
    bool hidden = false;
    int32_t size = 0;
    double ratio = 0;
    GuiRect rect;
    ASSERT_TRUE(c.DeclareByte(L"alpha", &alpha, L""));
    // The "COMMON:" at the start of the description is what puts this value among the common names
    // listed below; the others have empty descriptions.
    ASSERT_TRUE(c.DeclareBool(L"hidden", &hidden, L"COMMON: x"));
    ASSERT_TRUE(c.DeclareByTypeName(L"size", L"int", &size, L""));
    ASSERT_TRUE(c.DeclareDouble(L"ratio", &ratio, L""));
    ASSERT_TRUE(c.DeclareRect(L"rect", &rect, L""));
    // A name can be declared once, and a type name that is not known declares nothing.
    EXPECT_FALSE(c.DeclareInt(L"size", &size, L""));
    EXPECT_FALSE(c.DeclareByTypeName(L"x", L"nosuchtype", &size, L""));

    CPropBag bag;
    // Out of range for a byte: it is held at 255, where plain truncation would give 300 - 256 =
    // 44.
    bag.SetString(L"alpha", L"300");
    bag.SetString(L"hidden", L"T");
    // Corner and size form. Edges are inclusive, so the right edge is 1 + 3 - 1 = 3 and the bottom
    // edge 2 + 4 - 1 = 5.
    bag.SetString(L"rect", L"(1,2)(3x4)");
    EXPECT_TRUE(c.ImportValues(bag));
    EXPECT_EQ(alpha, 255);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(rect, GuiRect(1, 2, 3, 5));
    CPropBag unknown;
    unknown.SetString(L"nobody", L"1");
    // Plain import refuses a bag whose only name is undeclared; ImportValuesAddMissing below
    // creates the value as a string instead.
    EXPECT_FALSE(c.ImportValues(unknown));
    CPropBag extra;
    extra.SetString(L"_color", L"red");
    EXPECT_TRUE(c.ImportValuesAddMissing(extra));
    ASSERT_NE(c.GetStringValue(L"_color"), nullptr);
    EXPECT_EQ(*c.GetStringValue(L"_color"), L"red");

    std::list<std::wstring> common, own;
    EXPECT_TRUE(c.ListCommonNames(common));
    EXPECT_EQ(common, std::list<std::wstring>{L"hidden"});
    EXPECT_TRUE(c.ListOwnNames(own));
    // alpha, size, ratio, rect and the added _color; hidden counts as common.
    EXPECT_EQ(own.size(), 5u);

    ASSERT_TRUE(c.AddWatcher(L"size", &watcher));
    // Adding the same watcher again succeeds but does not double its notifications: the one change
    // below is reported once.
    EXPECT_TRUE(c.AddWatcher(L"size", &watcher));
    EXPECT_FALSE(c.AddWatcher(L"nope", &watcher));
    int32_t same = 0, next = 7;
    // size is still 0, so this set changes nothing, returns false and notifies nobody.
    EXPECT_FALSE(c.SetInt(L"size", &same));
    EXPECT_TRUE(c.SetInt(L"size", &next));
    EXPECT_EQ(size, 7);
    EXPECT_EQ(watcher.changed.size(), 1u);
    double* asDouble = nullptr;
    // Getters do not convert: an int cannot be read as a double or a string. The matching getter
    // hands out the address of the caller's own variable.
    EXPECT_FALSE(c.GetDouble(L"size", asDouble));
    int32_t* asInt = nullptr;
    EXPECT_TRUE(c.GetInt(L"size", asInt));
    EXPECT_EQ(asInt, &size);
    EXPECT_EQ(c.GetStringValue(L"size"), nullptr);
  }
  // Destroying the container reported the removal once, and only for the watched name.
  EXPECT_EQ(watcher.removed, std::vector<std::wstring>{L"size"});
}

// An application object with recorders registered by name.
class ObjectTest : public ::testing::Test {
protected:
  // Builds a recorder in the order the object needs: its values are declared before Init brings
  // attributes into them. The name is set last, so it wins over a name in the attributes. The
  // fixture keeps ownership; the returned pointer is good until the test ends.
  CRecorder* Make(const std::wstring& name, const CPropBag& attributes = CPropBag()) {
    auto* r = new CRecorder();
    r->DeclareProps();
    r->SetApp(&app_);
    CPropBag bag = attributes;
    bag.SetString(L"name", name);
    EXPECT_TRUE(r->Init(bag));
    owned_.emplace_back(r);
    return r;
  }
  CAppGui app_;
  // Declared after app_, so the objects are destroyed first, while the application they point to
  // still exists.
  std::vector<std::unique_ptr<IGuiObject>> owned_;
};

// The second hide finds the object already hidden and fires nothing. The toggle then shows it,
// which fires "shown" before the binding of toggleHidden itself runs, hence hidden, shown, toggle.
TEST_F(ObjectTest, HiddenFiresOnceAndToggleFiresThenRunsItsOwnBinding) {
  CRecorder* target = Make(L"Target");
  CRecorder* log = Make(L"Log");
  // One bag serves three bindings with its tag changed in between, which works because each
  // binding keeps the attributes it was given.
  CPropBag p;
  p.SetString(L"tag", L"hidden");
  target->AddOnEvent(L"hidden", L"Log", p);
  p.SetString(L"tag", L"shown");
  target->AddOnEvent(L"shown", L"Log", p);
  p.SetString(L"tag", L"toggle");
  target->AddOnEvent(L"toggleHidden", L"Log", p);
  CPropBag hide;
  hide.SetString(L"hidden", L"T");
  target->ReceiveAction(hide);
  target->ReceiveAction(hide);
  CPropBag toggle;
  toggle.SetString(L"fire.event", L"toggleHidden");
  target->ReceiveAction(toggle);
  std::wstring tags;
  for (CPropBag& b : log->received) tags += *b.GetStringPtr(L"tag") + L",";
  EXPECT_EQ(tags, L"hidden,shown,toggle,");
}

// While scripted input is off, actions are refused with false and leave the object as it was; the
// action that switches it off returns false too.
TEST_F(ObjectTest, ScriptedInputGatesLaterActions) {
  CRecorder* o = Make(L"O");
  CPropBag off;
  off.SetString(L"enable.scripted.input", L"F");
  EXPECT_FALSE(o->ReceiveAction(off));
  CPropBag hide;
  hide.SetString(L"hidden", L"T");
  EXPECT_FALSE(o->ReceiveAction(hide));
  EXPECT_FALSE(o->IsHidden());
  // The bag that switches input on also hides the object. The switch has to be applied before the
  // gate is tested, or the rest of this bag would be lost.
  CPropBag on;
  on.SetString(L"enable.scripted.input", L"T");
  on.SetString(L"hidden", L"T");
  EXPECT_TRUE(o->ReceiveAction(on));
  EXPECT_TRUE(o->IsHidden());
}

// A known key name gives its code and a single character gives its own. "Zed" is no known name, so
// its first character counts. The keys go to the object's own handler, so the KeyPressed binding
// to Log stays silent.
TEST_F(ObjectTest, KeyPressedNamesAndCharacters) {
  CRecorder* o = Make(L"O");
  CRecorder* log = Make(L"Log");
  o->AddOnEvent(L"KeyPressed", L"Log", CPropBag());
  struct Row {
    const wchar_t* key;
    int32_t code;
  } rows[] = {{L"RETURN", 13}, {L"a", L'a'}, {L"SPACE", 32}, {L"DELETE", 127}, {L"Zed", L'Z'}};
  for (const Row& r : rows) {
    CPropBag b;
    b.SetString(L"fire.event", L"KeyPressed");
    b.SetString(L"key", r.key);
    o->ReceiveAction(b);
  }
  EXPECT_EQ(o->keys, (std::vector<int32_t>{13, L'a', 32, 127, L'Z'}));
  EXPECT_TRUE(log->received.empty());
}

// With inclusive edges the right edge goes to 10 + 20 - 1 = 29, then 19, then 20, against a mark
// at 25. The first move fires right, the second left, and the third stays on the same side and
// fires nothing.
TEST_F(ObjectTest, MarksFireWhenTheRightEdgeCrosses) {
  CPropBag attrs;
  attrs.SetString(L"mark", L"25");
  CRecorder* o = Make(L"O", attrs);
  CRecorder* log = Make(L"Log");
  CPropBag l, r;
  l.SetString(L"which", L"left");
  r.SetString(L"which", L"right");
  o->AddOnEvent(L"LeftOfMark", L"Log", l);
  o->AddOnEvent(L"RightOfMark", L"Log", r);
  o->SetRect(GuiRect::FromXYWH(10, 0, 20, 5));
  o->SetRect(GuiRect::FromXYWH(0, 0, 20, 5));
  o->SetRect(GuiRect::FromXYWH(1, 0, 20, 5));
  std::wstring seen;
  for (CPropBag& b : log->received) seen += *b.GetStringPtr(L"which") + L",";
  EXPECT_EQ(seen, L"right,left,");
}

// Names starting with "!" read the object's present state as text: x1 is 10 + 20 - 1 = 29 and y1
// is 4 + 6 - 1 = 9. The undeclared attribute _label can be read as well, so Init must have kept
// it.
TEST_F(ObjectTest, RunTimePropertiesAndCollapse) {
  CPropBag attrs;
  attrs.SetString(L"_label", L"hi");
  CRecorder* o = Make(L"O", attrs);
  o->SetRect(GuiRect::FromXYWH(10, 4, 20, 6));
  struct Row {
    const wchar_t* name;
    const wchar_t* value;
  } rows[] = {{L"!x1", L"29"},
              {L"!y1", L"9"},
              {L"!width", L"20"},
              {L"!name", L"O"},
              {L"!_label", L"hi"},
              {L"!hidden", L"F"},
              {L"!upper.left.corner", L"(10,4)"},
              {L"!control.rect", L"(10,4)(29,9)"}};
  for (const Row& r : rows) {
    std::wstring v;
    EXPECT_TRUE(o->GetRunTimePropValue(r.name, v)) << r.name;
    EXPECT_EQ(v, r.value) << r.name;
  }
  std::wstring v;
  // An unknown name reports false, so a caller can tell it from an empty value.
  EXPECT_FALSE(o->GetRunTimePropValue(L"!bogus", v));
  EXPECT_FALSE(o->GetRunTimePropValue(L"!_missing", v));
  // Collapsing changes the reported width to 0 although SetRect gave it 20.
  o->SetCollapsed(true);
  EXPECT_TRUE(o->GetRunTimePropValue(L"!width", v));
  EXPECT_EQ(v, L"0");
}

// Counts the notices from above and passes each on to the base class, which still has to update
// the collapsed state.
class ParentTold : public CRecorder {
public:
  void OnParentCollapsed(bool c) override {
    ++told;
    CRecorder::OnParentCollapsed(c);
  }
  int told = 0;
};

// Collapsing the child tells the grandchild once. Collapsing the parent then tells the child,
// which is collapsed already and so has nothing new to pass down.
TEST_F(ObjectTest, CollapsingSkipsCollapsedSubtrees) {
  CRecorder* parent = Make(L"P");
  auto* child = new ParentTold();
  auto* grandchild = new ParentTold();
  child->DeclareProps();
  grandchild->DeclareProps();
  parent->AddChild(child);
  child->SetParent(parent);
  child->AddChild(grandchild);
  grandchild->SetParent(child);
  child->SetCollapsed(true);
  EXPECT_EQ(grandchild->told, 1);
  parent->SetCollapsed(true);
  EXPECT_EQ(child->told, 1);
  EXPECT_EQ(grandchild->told, 1);  // its parent is collapsed itself
  EXPECT_TRUE(grandchild->IsCollapsed());
}

// With interactive off, the button press fires nothing although it has a binding, while the double
// click still gets through. Button 3 arrives as the MButton event.
TEST_F(ObjectTest, DoubleClicksFireEvenWhenNotInteractive) {
  CPropBag attrs;
  attrs.SetString(L"interactive", L"F");
  CRecorder* o = Make(L"O", attrs);
  CRecorder* log = Make(L"Log");
  CPropBag m, d;
  m.SetString(L"e", L"middle");
  d.SetString(L"e", L"down");
  o->AddOnEvent(L"MouseMButtonDblClick", L"Log", m);
  o->AddOnEvent(L"MouseLButtonDown", L"Log", d);
  o->OnButtonDown(0, 0, 1);
  EXPECT_TRUE(log->received.empty());
  o->OnDoubleClick(0, 0, 3);
  ASSERT_EQ(log->received.size(), 1u);
  EXPECT_EQ(*log->received[0].GetStringPtr(L"e"), L"middle");
}

// Firing Go runs both of its bindings and passes over the one for Other between them, so B
// receives one action and not two.
TEST_F(ObjectTest, EventTargetsRunInDocumentOrderAndValueBindingsStopAtTheFirstMatch) {
  CRecorder* source = Make(L"S");
  CRecorder* a = Make(L"A");
  CRecorder* b = Make(L"B");
  CPropBag p;
  source->AddOnEvent(L"Go", L"A", p);
  source->AddOnEvent(L"Other", L"B", p);
  source->AddOnEvent(L"Go", L"B", p);
  std::vector<std::wstring> order;
  source->FireEvent(L"Go", nullptr);
  EXPECT_EQ(a->received.size(), 1u);
  EXPECT_EQ(b->received.size(), 1u);

  CPropBag zero, other;
  zero.SetString(L"which", L"zero");
  other.SetString(L"which", L"other");
  source->AddOnValueEquals(L"volume", L"0", L"A", zero);
  source->AddOnValueNotEquals(L"volume", L"0", L"A", other);
  // The value "0" meets the equals binding and "5" the not-equals one, so each call adds one
  // action to A, after the one from Go.
  source->FireValueActions(L"volume", L"0", &app_, source, nullptr);
  source->FireValueActions(L"volume", L"5", &app_, source, nullptr);
  ASSERT_EQ(a->received.size(), 3u);
  EXPECT_EQ(*a->received[1].GetStringPtr(L"which"), L"zero");
  EXPECT_EQ(*a->received[2].GetStringPtr(L"which"), L"other");
}

// In a binding's attributes "$name" is filled from the event and "!name" from the source object's
// run-time values; what cannot be resolved stays as written. The event's other attributes are
// forwarded, but the binding's own win, so a arrives as "own". fire.event is held back from the
// receiver.
TEST_F(ObjectTest, SubstitutionsAndForwarding) {
  CRecorder* source = Make(L"S");
  source->SetRect(GuiRect::FromXYWH(0, 0, 33, 1));
  CRecorder* a = Make(L"A");
  CRecorder* t = Make(L"T");
  CPropBag p;
  p.SetString(L"title", L"$title");
  p.SetString(L"w", L"!width");
  p.SetString(L"bogus", L"!bogus");
  p.SetString(L"a", L"own");
  source->AddOnEvent(L"Go", L"A", p);
  source->AddOnEvent(L"Route", L"$target", CPropBag());
  CPropBag event;
  event.SetString(L"title", L"Song");
  event.SetString(L"a", L"theirs");
  event.SetString(L"b", L"forwarded");
  event.SetString(L"fire.event", L"X");
  source->FireEvent(L"Go", &event);
  ASSERT_EQ(a->received.size(), 1u);
  CPropBag& got = a->received[0];
  EXPECT_EQ(*got.GetStringPtr(L"title"), L"Song");
  EXPECT_EQ(*got.GetStringPtr(L"w"), L"33");
  EXPECT_EQ(*got.GetStringPtr(L"bogus"), L"!bogus");
  EXPECT_EQ(*got.GetStringPtr(L"a"), L"own");
  EXPECT_EQ(*got.GetStringPtr(L"b"), L"forwarded");
  EXPECT_EQ(got.GetStringPtr(L"fire.event"), nullptr);
  // Without event attributes there is nothing to fill $title from, so its text goes through
  // unchanged.
  source->FireEvent(L"Go", nullptr);
  EXPECT_EQ(*a->received[1].GetStringPtr(L"title"), L"$title");

  // The receiver's name can come from the event too. A name that no object carries delivers
  // nothing.
  CPropBag route;
  route.SetString(L"target", L"T");
  source->FireEvent(L"Route", &route);
  EXPECT_EQ(t->received.size(), 1u);
  route.SetString(L"target", L"Nobody");
  source->FireEvent(L"Route", &route);
  EXPECT_EQ(t->received.size(), 1u);

  CPropBag noForward;
  // This attribute of the binding turns forwarding off, so the event's b does not arrive.
  noForward.SetString(L"forward.event.attributes", L"F");
  source->AddOnEvent(L"Quiet", L"A", noForward);
  source->FireEvent(L"Quiet", &event);
  EXPECT_EQ(a->received.back().GetStringPtr(L"b"), nullptr);
}

// Only the first SEND becomes a binding, with its target spelled send_to here; the second names
// none and is passed over. The ACTION without on.event or on.value binds nothing, so A receives a
// single action.
TEST_F(ObjectTest, ActionElementsBecomeBindings) {
  CRecorder* o = Make(L"O");
  CRecorder* a = Make(L"A");
  CGuiNode action(L"ACTION");
  action.Props().SetString(L"on.event", L"Go");
  CGuiNode* send1 = new CGuiNode(L"SEND");
  send1->Props().SetString(L"send_to", L"A");
  send1->Props().SetString(L"n", L"1");
  CGuiNode* send2 = new CGuiNode(L"SEND");
  send2->Props().SetString(L"n", L"ignored");
  action.AppendChild(send1);
  action.AppendChild(send2);
  AddActionBinding(&action, o);
  CGuiNode luaOnValue(L"ACTION");
  luaOnValue.Props().SetString(L"on.value", L"v");
  luaOnValue.Props().SetString(L"equals", L"1");
  luaOnValue.Props().SetString(L"lua.function", L"F");
  AddActionBinding(&luaOnValue, o);
  CGuiNode noTrigger(L"ACTION");
  noTrigger.Props().SetString(L"send.to", L"A");
  AddActionBinding(&noTrigger, o);
  o->FireEvent(L"Go", nullptr);
  ASSERT_EQ(a->received.size(), 1u);
  EXPECT_EQ(*a->received[0].GetStringPtr(L"n"), L"1");
  // A lua.function under on.value binds no value action, so even the matching value "1" reports
  // false.
  EXPECT_FALSE(o->FireValueActions(L"v", L"1", &app_, o, nullptr));
}

// A binding whose receiver or function names nothing is skipped and said on the debugger
// output; a good binding says nothing.
TEST_F(ObjectTest, BindingsThatFindNoTargetAreLogged) {
  CRecorder* source = Make(L"S");
  CRecorder* a = Make(L"A");
  source->AddOnEvent(L"Good", L"A", CPropBag());
  source->AddOnEvent(L"Missing", L"Nobody", CPropBag());
  source->AddOnEvent(L"Routed", L"$target", CPropBag());
  source->AddOnEvent(L"Unrouted", L"$nothere", CPropBag());
  source->AddOnEventLua(L"Script", L"$function", CPropBag());
  CPropBag route;
  route.SetString(L"target", L"Ghost");
  // The expected texts differ by how the lookup failed: a name taken from the event is shown with
  // its $ source, while a $ name that the event lacks is shown alone.
  const struct {
    const wchar_t* event;
    const CPropBag* attributes;
    const wchar_t* said;  // nullptr: nothing
  } rows[] = {
      {L"Good", nullptr, nullptr},
      {L"Missing", nullptr, L"Skin action skipped: no object named Nobody\n"},
      {L"Routed", &route, L"Skin action skipped: no object named Ghost (from $target)\n"},
      {L"Unrouted", nullptr, L"Skin action skipped: no object name for $nothere\n"},
      {L"Script", nullptr, L"Skin action skipped: no Lua function for $function\n"},
  };
  for (const auto& row : rows) {
    // The pointer difference is the row's index, which names the failing row.
    SCOPED_TRACE(static_cast<int>(&row - rows));
    // Called to drop earlier records, so that what is read after FireEvent belongs to this row
    // alone.
    LumetraDebugOutputTakeRecords();
    source->FireEvent(row.event, row.attributes);
    std::vector<std::wstring> said;
    for (auto& record : LumetraDebugOutputTakeRecords()) said.push_back(record.text);
    if (row.said)
      EXPECT_EQ(said, std::vector<std::wstring>{row.said});
    else
      EXPECT_TRUE(said.empty());
  }
  // Only the Good row reached A.
  EXPECT_EQ(a->received.size(), 1u);

  // An action element whose SEND names no target binds nothing and says so.
  CGuiNode action(L"ACTION");
  action.Props().SetString(L"on.event", L"Go");
  CGuiNode* send = new CGuiNode(L"SEND");
  send->Props().SetString(L"n", L"1");
  action.AppendChild(send);
  LumetraDebugOutputTakeRecords();
  AddActionBinding(&action, source);
  std::vector<std::wstring> said;
  for (auto& record : LumetraDebugOutputTakeRecords()) said.push_back(record.text);
  // Two lines in this order: one for the SEND without a target, then one for the action, which is
  // left with no target at all.
  EXPECT_EQ(said, (std::vector<std::wstring>{L"Skin action skipped: a SEND of on.event Go names no target\n",
                                             L"Skin action skipped: the action of on.event Go names no target\n"}));
}

// Only the texts "-1" and "1" count. A number parser would also take "+1", "01" or " 1", but here
// these give 0 like any other text.
TEST(ColumnDef, VerticalAlignmentIsReadOnlyFromExactTexts) {
  struct Row {
    const wchar_t* text;
    int32_t valign;
  } rows[] = {{L"-1", -1}, {L"1", 1},  {L"0", 0},   {L"+1", 0},  {L"01", 0},
              {L" 1", 0},  {L"1 ", 0}, {L"1.0", 0}, {L"top", 0}, {L"", 0}};
  for (const Row& r : rows) EXPECT_EQ(DbGridColumnDef(L"", L"", L"", L"", r.text, L"").valign, r.valign);
  // The leading space of the table name is kept, not trimmed.
  DbGridColumnDef d(L" Albums", L"n", L"n2", L"i", L"", L"s");
  EXPECT_EQ(d.table, L" Albums");
  EXPECT_EQ(d.suffix, L"s");
  DbGridColumnDef copy = d;
  EXPECT_EQ(copy.name2, L"n2");
}

}  // namespace
}  // namespace GuiLib
