// The skin loader: macros, styles, conditionals, the compiled cache and the build order.
#include "gui/guilib/app/AppGui.h"
#include "gui/guilib/app/SkinLoader.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/GuiObjectFactory.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

namespace GuiLib {
namespace {

// The fixture owns the factory. app_ and the applications given to LoadFresh only borrow it, and
// TearDown deletes it once. Properties are declared and the factory set before a skin is loaded.
class LoaderTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    factory_ = new CGuiObjectFactory();
    testskin::RegisterTestCreators(factory_);
    app_.DeclareProps();
    app_.SetFactory(factory_);
  }
  void TearDown() override { delete factory_; }
  void Write(const std::string& name, const std::string& text) {
    lumetra::testing::WriteFile(sandbox_.Path(name), text);
  }
  // Ends in a slash, because callers compare it with the application's skin directory, which is
  // kept with one.
  std::wstring Dir() { return Utf8ToWide(sandbox_.Root() + "/"); }
  // Loads a skin text into an application object of its own (with the fixture's factory).
  bool LoadFresh(CAppGui& app, const std::string& skin) {
    // The same file is rewritten at each call, so one test can load many skins in a row.
    app.DeclareProps();
    app.SetFactory(factory_);
    Write("fresh.xml", skin);
    return LoadSkinFile(&app, Utf8ToWide(sandbox_.Path("fresh.xml")));
  }
  // Reads and expands a document without an application. The caller deletes the result, which is
  // null on failure. The returned node stands above the document: APPGUI is its first child.
  CGuiNode* Tree(const std::string& xml) {
    Write("t.xml", xml);
    return LoadSkinTree(Dir(), L"t.xml");
  }
  // Counts from 0 and returns null past the last child.
  static CGuiNode* Child(CGuiNode* n, int index) {
    CGuiNode* c = n->GetFirstChild();
    while (c && index-- > 0) c = c->GetNextSibling();
    return c;
  }
  // Accepts a null node, so it can be wrapped around Child directly. The marker text keeps a
  // missing attribute apart from an empty one.
  static std::wstring Attr(CGuiNode* n, const wchar_t* name) {
    const std::wstring* v = n ? n->Props().GetStringPtr(name) : nullptr;
    return v ? *v : L"<none>";
  }

  CGuiObjectFactory* factory_ = nullptr;
  CAppGui app_;
};

TEST_F(LoaderTest, BlobParametersAreFilledFromTheBlob) {
  CGuiNode* root = Tree(
      "<APPGUI><BLOB_DEF name=\"btn\"><IMAGE file=\"#img\" hover=\"#img#_hover.png\" other=\"#missing\"/>"
      "</BLOB_DEF><BLOB name=\"btn\" img=\"a.png\"/><BLOB name=\"btn\" img=\"a\"/></APPGUI>");
  ASSERT_NE(root, nullptr);
  // The definition stays in the tree as child 0, and each use is replaced by the definition's
  // content, so the two images are children 1 and 2.
  CGuiNode* image = Child(root->GetFirstChild(), 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetTag(), L"IMAGE");
  EXPECT_EQ(Attr(image, L"file"), L"a.png");
  EXPECT_EQ(Attr(image, L"hover"), L"a.png_hover.png");  // the value, then the tail
  // No parameter of this name is given, so the text stays as it was written.
  EXPECT_EQ(Attr(image, L"other"), L"#missing");
  EXPECT_EQ(Attr(Child(root->GetFirstChild(), 2), L"hover"), L"a_hover.png");
  delete root;
}

TEST_F(LoaderTest, MacroAndStyleScopes) {
  CGuiNode* root = Tree(
      "<APPGUI>"
      "<BLOB name=\"later\"/>"
      "<BLOB_DEF name=\"later\"><X/></BLOB_DEF>"
      "<WINDOW><BLOB_DEF name=\"inner\"><Y/></BLOB_DEF><STYLE name=\"s\" color=\"red\"/></WINDOW>"
      "<WINDOW><BLOB name=\"inner\"/><Z style=\"s\"/></WINDOW>"
      "</APPGUI>");
  ASSERT_NE(root, nullptr);
  CGuiNode* app = root->GetFirstChild();
  EXPECT_EQ(Child(app, 0)->GetTag(), L"BLOB");  // defined later: stays
  // Counted among all of APPGUI's children: the use, its definition, the first window, then this
  // one at 3.
  CGuiNode* second = Child(app, 3);
  EXPECT_EQ(Child(second, 0)->GetTag(), L"BLOB");       // defined in the other window: stays
  EXPECT_EQ(Attr(Child(second, 1), L"color"), L"red");  // styles reach across windows
  delete root;
}

TEST_F(LoaderTest, StylesMergeInListOrderAndOwnAttributesWin) {
  CGuiNode* root = Tree(
      "<APPGUI><STYLE name=\"a\" color=\"red\" width=\"1\"/><STYLE name=\"b\" width=\"2\" height=\"3\"/>"
      "<E style=\"a;b\" height=\"9\"/><F style=\"nope\"/></APPGUI>");
  ASSERT_NE(root, nullptr);
  // Both styles set width and the first in the list wins, giving 1. Style b would add height 3,
  // but the element's own 9 is kept.
  CGuiNode* e = Child(root->GetFirstChild(), 2);
  EXPECT_EQ(Attr(e, L"color"), L"red");
  EXPECT_EQ(Attr(e, L"width"), L"1");
  EXPECT_EQ(Attr(e, L"height"), L"9");
  // The attribute is used up once its styles are found; the unknown name below stays in place.
  EXPECT_EQ(Attr(e, L"style"), L"<none>");
  EXPECT_EQ(Attr(Child(root->GetFirstChild(), 3), L"style"), L"nope");
  delete root;
}

TEST_F(LoaderTest, AMacroThatUsesItselfFailsTheLoad) {
  struct Row {
    const char* label;
    const char* xml;
  } rows[] = {
      {"nested", "<APPGUI><BLOB_DEF name=\"m\"><G><BLOB name=\"m\"/></G></BLOB_DEF><BLOB name=\"m\"/></APPGUI>"},
      {"after its first node",
       "<APPGUI><BLOB_DEF name=\"m\"><A/><BLOB name=\"m\"/></BLOB_DEF><BLOB name=\"m\"/></APPGUI>"},
  };
  for (const Row& r : rows) {
    CGuiNode* root = Tree(r.xml);
    EXPECT_EQ(root, nullptr) << r.label;
    // Deleting null does nothing, so this line only matters when a tree was wrongly returned.
    delete root;
  }
  // Thirty levels of distinct macros are fine.
  std::string xml = "<APPGUI>";
  // Each macro uses the one defined just before it, so m29 expands down to m0. The depth comes
  // from different names, which must not be taken for a macro using itself.
  for (int i = 0; i < 30; ++i)
    xml += "<BLOB_DEF name=\"m" + std::to_string(i) + "\"><G>" +
           (i ? "<BLOB name=\"m" + std::to_string(i - 1) + "\"/>" : "") + "</G></BLOB_DEF>";
  xml += "<BLOB name=\"m29\"/></APPGUI>";
  CGuiNode* root = Tree(xml);
  EXPECT_NE(root, nullptr);
  delete root;
}

TEST_F(LoaderTest, ConditionalsTestApplicationVariables) {
  app_.SetVariable(L"USERNAME", L"alice");
  CGuiNode* root = Tree(
      "<APPGUI>"
      "<IF_DEFINED name=\"USERNAME\" value=\"alice\"><A/><IFDEF name=\"USERNAME\" "
      "value=\"alice\"><B/></IFDEF></IF_DEFINED>"
      "<IF_NOT_DEFINED name=\"USERNAME\" value=\"alice\"><C/></IF_NOT_DEFINED>"
      "<IF_DEFINED name=\"USERNAME\"><D/></IF_DEFINED>"
      "<IFNDEF name=\"USERNAME\"><E/></IFNDEF>"
      "<IFDEF name=\"OTHER\" value=\"x\"><F/></IFDEF>"
      "</APPGUI>");
  ASSERT_NE(root, nullptr);
  // A separate step after the tree is read, because the answers depend on the variables of one
  // application.
  ApplyConditionals(&app_, root);
  std::wstring tags;
  for (CGuiNode* c = root->GetFirstChild()->GetFirstChild(); c; c = c->GetNextSibling()) tags += c->GetTag();
  // A matching block is replaced by its content, also when nested, so A and B end up side by side.
  // A test without a value does not count as met even though USERNAME is set: D goes and E stays.
  // C and F go because their conditions fail.
  EXPECT_EQ(tags, L"ABE");
  delete root;
}

TEST_F(LoaderTest, BuildsObjectsBindsActionsAndFiresPostInit) {
  // The action stands before the object it sends to. That works because the event is fired after
  // the build, when Rec can be found by name.
  Write("s.xml",
        "<APPGUI name=\"App\" _flavour=\"plain\" AllowAlerts=\"T\">"
        "<ACTION on.event=\"post.init.notification\" send.to=\"Rec\" marker=\"1\"/>"
        "<RECORDER name=\"Rec\"><RECORDER name=\"Inner\"/></RECORDER>"
        "<STYLE name=\"s\"/>"
        "<UNKNOWN_TAG name=\"Data\" value=\"5\"/>"
        "</APPGUI>");
  ASSERT_TRUE(LoadSkinFile(&app_, Utf8ToWide(sandbox_.Path("s.xml"))));
  EXPECT_EQ(app_.GetSkinDirectory(), Dir());
  auto* rec = dynamic_cast<testskin::CRecorder*>(app_.FindByName(L"Rec"));
  ASSERT_NE(rec, nullptr);
  // Exactly one delivery, carrying the action's own attributes such as marker.
  ASSERT_EQ(rec->received.size(), 1u);
  EXPECT_EQ(*rec->received[0].GetStringPtr(L"marker"), L"1");
  EXPECT_NE(app_.FindByName(L"Inner"), nullptr);
  EXPECT_EQ(app_.FindByName(L"App"), &app_);
  EXPECT_EQ(*app_.GetStringValue(L"_flavour"), L"plain");
  bool* allow = nullptr;
  ASSERT_TRUE(app_.GetBool(L"AllowAlerts", allow));
  EXPECT_TRUE(*allow);
  auto* data = dynamic_cast<IGuiObject*>(app_.FindByName(L"Data"));
  ASSERT_NE(data, nullptr);
  // A tag without a creator still becomes an object that keeps its tag and attributes, so skins
  // can carry plain data.
  EXPECT_EQ(data->GetTag(), L"UNKNOWN_TAG");
  EXPECT_EQ(*data->GetStringValue(L"value"), L"5");
}

// sanitize: skins whose actions deliver to each other without end, or in an exponential fan,
// load and end; a short honest chain still runs to its end.
TEST_F(LoaderTest, ActionsThatDeliverWithoutEndAreCutOff) {
  struct Row {
    const char* label;
    const char* skin;
    bool bounded;  // else every delivery of the chain arrives
    // Counts what Rec received. It is 0 in the first row because there the application sends to
    // itself; that row mainly shows that the load returns.
    size_t atLeast;
  } rows[] = {
      {"the application sends its own event to itself",
       "<APPGUI name=\"App\"><ACTION on.event=\"post.init.notification\" send.to=\"App\" "
       "fire.event=\"post.init.notification\"/><RECORDER name=\"Rec\"/></APPGUI>",
       true, 0},
      {"an object sends its own event to itself",
       "<APPGUI name=\"App\"><ACTION on.event=\"post.init.notification\" send.to=\"Rec\" fire.event=\"ping\"/>"
       "<RECORDER name=\"Rec\"><ACTION on.event=\"ping\" send.to=\"Rec\" fire.event=\"ping\"/></RECORDER></APPGUI>",
       true, 1},
      {"two objects bounce an event",
       "<APPGUI name=\"App\"><ACTION on.event=\"post.init.notification\" send.to=\"Rec\" fire.event=\"ping\"/>"
       "<RECORDER name=\"Rec\"><ACTION on.event=\"ping\" send.to=\"Other\" fire.event=\"ping\"/></RECORDER>"
       "<RECORDER name=\"Other\"><ACTION on.event=\"ping\" send.to=\"Rec\" fire.event=\"ping\"/></RECORDER>"
       "</APPGUI>",
       true, 1},
      {"an event that sends itself twice",
       "<APPGUI name=\"App\"><ACTION on.event=\"post.init.notification\" send.to=\"Rec\" fire.event=\"ping\"/>"
       "<RECORDER name=\"Rec\"><ACTION on.event=\"ping\" send.to=\"Rec\" fire.event=\"ping\"/>"
       "<ACTION on.event=\"ping\" send.to=\"Rec\" fire.event=\"ping\"/></RECORDER></APPGUI>",
       true, 1},
      {"a chain of four",
       "<APPGUI name=\"App\"><ACTION on.event=\"post.init.notification\" send.to=\"Rec\" fire.event=\"a\"/>"
       "<RECORDER name=\"Rec\"><ACTION on.event=\"a\" send.to=\"Rec\" fire.event=\"b\"/>"
       "<ACTION on.event=\"b\" send.to=\"Rec\" fire.event=\"c\"/>"
       "<ACTION on.event=\"c\" send.to=\"Rec\" fire.event=\"d\"/></RECORDER></APPGUI>",
       false, 4},
  };
  // A fresh application for each skin, so names and actions of one row cannot reach the next.
  for (const Row& r : rows) {
    CAppGui app;
    EXPECT_TRUE(LoadFresh(app, r.skin)) << r.label;
    auto* rec = dynamic_cast<testskin::CRecorder*>(app.FindByName(L"Rec"));
    ASSERT_NE(rec, nullptr) << r.label;
    EXPECT_GE(rec->received.size(), r.atLeast) << r.label;
    // The limit is loose on purpose: it does not fix where the cut falls, but it catches the fan,
    // which doubles at each level and would pass a million after 20. The chain of a, b, c and d
    // must give exactly 4.
    if (r.bounded)
      EXPECT_LT(rec->received.size(), 20000u) << r.label;
    else
      EXPECT_EQ(rec->received.size(), r.atLeast) << r.label;
  }
}

// An object whose Init registers its name and then fails: the loader deletes it.
class CFailsInit : public CGuiObject {
public:
  bool Init(const CPropBag& bag) override {
    // The base class goes first because it registers the name; failing before that would leave
    // nothing to test.
    CGuiObject::Init(bag);
    return false;
  }
};

// sanitize: the name of an object that failed its Init leads nowhere (it would otherwise point
// into freed memory), and a later object may take it.
TEST_F(LoaderTest, AnObjectWhoseInitFailsLeavesNoName) {
  // Done before any load, since the applications below all use this factory.
  ASSERT_TRUE(factory_->Register(L"FAILS", new CGuiObjectCreatorOf<CFailsInit>()));
  struct Row {
    const char* label;
    const char* skin;
    const wchar_t* gone;
    const wchar_t* kept;  // a recorder, or null
  } rows[] = {
      {"alone", "<APPGUI><FAILS name=\"Gone\"/></APPGUI>", L"Gone", nullptr},
      {"below an object", "<APPGUI><RECORDER name=\"Rec\"><FAILS name=\"Gone\"/></RECORDER></APPGUI>", L"Gone", L"Rec"},
      {"in a window", "<APPGUI><WINDOW name=\"W\" width=\"10\" height=\"10\"><FAILS name=\"Gone\"/></WINDOW></APPGUI>",
       L"Gone", nullptr},
      {"its name taken later", "<APPGUI><FAILS name=\"Same\"/><RECORDER name=\"Same\"/></APPGUI>", nullptr, L"Same"},
  };
  for (const Row& r : rows) {
    CAppGui app;
    // One object failing its Init does not fail the skin; the rest is still built.
    EXPECT_TRUE(LoadFresh(app, r.skin)) << r.label;
    if (r.gone) {
      EXPECT_EQ(app.FindByName(r.gone), nullptr) << r.label;
      CPropBag bag;
      bag.SetString(L"hidden", L"T");
      // An action to the name must be refused as well, which checks the delivery path and not just
      // the lookup.
      EXPECT_FALSE(app.SendAction(r.gone, bag)) << r.label;
    }
    if (r.kept) {
      auto* rec = dynamic_cast<testskin::CRecorder*>(app.FindByName(r.kept));
      ASSERT_NE(rec, nullptr) << r.label;
      CPropBag bag;
      EXPECT_TRUE(app.SendAction(r.kept, bag)) << r.label;
      // One delivery, the one sent here. In the last row it shows that the name leads to the later
      // recorder and not to the deleted object.
      EXPECT_EQ(rec->received.size(), 1u) << r.label;
    }
  }
}

TEST_F(LoaderTest, TheCompiledCacheIsPreferredAndKeepsMacrosUnexpanded) {
  Write("s.xml", "<APPGUI><RECORDER name=\"FromXml\"/></APPGUI>");
  Write("c.xml",
        "<APPGUI><ACTION on.event=\"post.init.notification\" send.to=\"Rec\"/>"
        "<RECORDER name=\"Rec\"/><BLOB_DEF name=\"m\"><G/></BLOB_DEF><BLOB name=\"m\"/>"
        "<IFDEF name=\"NOPE\" value=\"1\"><RECORDER name=\"Gone\"/></IFDEF></APPGUI>");
  CGuiNode* compiled = nullptr;
  // Reads the document without expanding macros, so the saved tree still holds the BLOB. The
  // content differs from s.xml, which shows later which of the two was loaded.
  ASSERT_TRUE(LoadXmlFile(L"c.xml", compiled, Dir()));
  ASSERT_TRUE(SaveAteFile(compiled, Utf8ToWide(sandbox_.Path("s.xml.ate"))));
  delete compiled;
  CGuiNode* tree = LoadSkinTree(Dir(), L"s.xml");
  ASSERT_NE(tree, nullptr);
  // After the action, the recorder and the definition. LoadSkinTree leaves the use as it is when
  // the tree comes from the compiled file.
  EXPECT_EQ(Child(tree->GetFirstChild(), 3)->GetTag(), L"BLOB");
  delete tree;
  ASSERT_TRUE(LoadSkinFile(&app_, Utf8ToWide(sandbox_.Path("s.xml"))));
  EXPECT_EQ(app_.FindByName(L"FromXml"), nullptr);
  // Conditionals are still applied to a compiled tree: NOPE is not set, so the recorder inside is
  // not built.
  EXPECT_EQ(app_.FindByName(L"Gone"), nullptr);
  auto* rec = dynamic_cast<testskin::CRecorder*>(app_.FindByName(L"Rec"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->received.size(), 1u);
}

TEST_F(LoaderTest, AnEmptyDocumentStillFiresPostInit) {
  Write("e.xml", "<APPGUI/>");
  int fired = 0;
  class Counter : public testskin::CRecorder {};
  Counter counter;
  counter.SetApp(&app_);
  // The document has no objects of its own, so the receiver and its action are added by hand
  // before the load.
  app_.RegisterName(L"Counter", &counter);
  app_.AddOnEvent(L"post.init.notification", L"Counter", CPropBag());
  ASSERT_TRUE(LoadSkinFile(&app_, Utf8ToWide(sandbox_.Path("e.xml"))));
  fired = static_cast<int>(counter.received.size());
  EXPECT_EQ(fired, 1);
  // counter is a local and is destroyed before the fixture's app_, which must not keep a name that
  // leads to it.
  app_.UnregisterName(L"Counter");
}

// The program's end stops a load at whichever step it has reached: the read, the macros, the
// build. The load fails with the reason, and a skin cut short is not started.
TEST_F(LoaderTest, TheProgramsEndStopsTheLoadAtAnyStepAndTheSkinIsNotStarted) {
  // 1 + 40 elements read, 41 nodes for the macros, 40 children built, one look before the start
  std::string skin = "<APPGUI><ACTION on.event=\"post.init.notification\" send.to=\"Rec\" marker=\"1\"/>";
  skin += "<RECORDER name=\"Rec\"/>";
  for (int i = 0; i < 38; ++i) skin += "<GROUP/>";
  skin += "</APPGUI>";
  // The looks run 1 to 41 in the read, 42 to 82 in the macros and 83 to 122 in the build; 123 is
  // the last before the start. The values of endAt fall in these ranges, so adding or removing an
  // element in the skin means working them out again.
  struct Row {
    const char* label;
    int endAt;
    bool loads;
  } rows[] = {
      {"in the read", 20, false},       {"in the macros", 60, false},    {"in the build", 100, false},
      {"before the start", 123, false}, {"after the start", 1000, true},
  };
  for (const Row& r : rows) {
    testskin::CProgramEndsAt ends(r.endAt);
    GuiTakeSkinProblem();
    CAppGui app;
    EXPECT_EQ(LoadFresh(app, skin), r.loads) << r.label;
    const std::wstring problem = GuiTakeSkinProblem();
    auto* rec = dynamic_cast<testskin::CRecorder*>(app.FindByName(L"Rec"));
    // Rec does not exist when the load stops before it is built; that counts as not started.
    const size_t started = rec ? rec->received.size() : 0;
    if (r.loads) {
      EXPECT_EQ(problem, L"") << r.label;
      EXPECT_EQ(started, 1u) << r.label;
    } else {
      EXPECT_EQ(problem, L"Skin load stopped: the program is ending") << r.label;
      EXPECT_EQ(started, 0u) << r.label << ": the skin was started";
      // At most one more look after the answer was yes, so the stop is passed up at once and the
      // later steps do not begin.
      EXPECT_LE(ends.Asked(), r.endAt + 1) << r.label << ": the load went on after the stop";
    }
  }
}

TEST_F(LoaderTest, PathsWithoutAFolderOrUnreadableSkinsFail) {
  // No path, a bare name and a file directly under the root: none gives a folder name to load
  // from. The next one has a folder but no file.
  EXPECT_FALSE(LoadSkinFile(&app_, L""));
  EXPECT_FALSE(LoadSkinFile(&app_, L"skin.xml"));
  EXPECT_FALSE(LoadSkinFile(&app_, L"/skin.xml"));
  EXPECT_FALSE(LoadSkinFile(&app_, Utf8ToWide(sandbox_.Path("missing.xml"))));
  // The closing tag does not match the open element, so the parser's failure has to reach the
  // caller.
  Write("bad.xml", "<APPGUI><unclosed></APPGUI>");
  EXPECT_FALSE(LoadSkinFile(&app_, Utf8ToWide(sandbox_.Path("bad.xml"))));
}

}  // namespace
}  // namespace GuiLib
