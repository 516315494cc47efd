// Skin windows on the headless display: the test skin loaded from XML and from its compiled
// cache, its screen pixels (inner area and translucent band), a click on its button, scripts,
// window commands, placement, and the input mends (painting validates, a press's capture goes).
#include "gui/guilib/window/Window.h"
#include "gui/guilib/app/AppGui.h"
#include "gui/guilib/app/SkinLoader.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/skin/GuiNode.h"
#include "gui/guilib/skin/SkinReader.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/ole2.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

namespace GuiLib {
namespace {

using lumetra::testing::PumpPending;

// The object tree of a loaded skin as text: windows, their objects with tags, names and
// rectangles, depth first.
std::string Dump(IAppGui* app) {
  std::ostringstream out;
  std::function<void(IGuiObject*, int)> object = [&](IGuiObject* o, int depth) {
    GuiRect r;
    o->GetRect(r);
    out << std::string(depth * 2, ' ') << WideToUtf8(o->GetTag()) << " " << WideToUtf8(o->GetName()) << " (" << r.left
        << "," << r.top << ")(" << r.right << "," << r.bottom << ")\n";
    for (IGuiObject* c = o->GetFirstChild(); c; c = c->GetNextSibling()) object(c, depth + 1);
  };
  auto* appGui = dynamic_cast<CAppGui*>(app);
  for (IGuiObject* o = appGui->FirstTopLevelObject(); o; o = o->GetNextSibling()) object(o, 0);
  for (IWindow* w : appGui->Windows()) {
    int32_t width, height;
    w->GetSize(width, height);
    out << "WINDOW " << WideToUtf8(w->GetWindowName()) << " " << width << "x" << height << "\n";
    for (IGuiObject* o : dynamic_cast<CWindow*>(w)->Objects()) object(o, 1);
  }
  return out.str();
}

struct Pixel {
  int b, g, r;
};

class SkinWindowTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    dir_ = sandbox_.Root() + "/skin";
    std::filesystem::create_directories(dir_);
    testskin::WriteTestSkin(dir_);
  }
  std::unique_ptr<CW32AppGui> Load() {
    auto gui = std::make_unique<CW32AppGui>();
    testskin::RegisterTestCreators(gui->GetFactory());
    gui->OnExecuteCommand.Hook([this](const std::wstring& c, CPropBag&) { commands_.push_back(WideToUtf8(c)); });
    EXPECT_TRUE(gui->LoadSkin(Utf8ToWide(dir_ + "/main.xml")));
    PumpPending();
    return gui;
  }
  static Pixel At(int x, int y) {
    std::vector<uint8_t> p = LumetraDisplayScreenshot(RECT{x, y, x + 1, y + 1});
    return Pixel{p[0], p[1], p[2]};
  }
  std::string dir_;
  std::vector<std::string> commands_;
};

TEST_F(SkinWindowTest, TheXmlAndTheCompiledCacheGiveTheSameObjectTree) {
  std::string fromXml;
  {
    auto gui = Load();
    fromXml = Dump(gui->GetApp());
  }
  EXPECT_NE(fromXml.find("WINDOW Main 200x120"), std::string::npos) << fromXml;
  EXPECT_NE(fromXml.find("BUTTON PlayButton (100,60)(129,79)"), std::string::npos) << fromXml;
  CGuiNode* tree = LoadSkinTree(Utf8ToWide(dir_ + "/"), L"main.xml");
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(SaveAteFile(tree, Utf8ToWide(dir_ + "/main.xml.ate")));
  delete tree;
  // The XML is gone: only the cache can give the skin now.
  std::filesystem::rename(dir_ + "/main.xml", dir_ + "/main.xml.moved");
  auto gui = std::make_unique<CW32AppGui>();
  testskin::RegisterTestCreators(gui->GetFactory());
  ASSERT_TRUE(gui->LoadSkin(Utf8ToWide(dir_ + "/main.xml")));
  PumpPending();
  EXPECT_EQ(Dump(gui->GetApp()), fromXml);
}

TEST_F(SkinWindowTest, TheScreenShowsTheInnerAreaTheBandAndTheObjects) {
  auto gui = Load();
  HWND main = gui->GetWindowHandle(L"Main");
  ASSERT_NE(main, nullptr);
  RECT inner;
  GetWindowRect(main, &inner);
  // The window's outer corner is at (100,100); the opaque margins are 10 wide.
  EXPECT_EQ(inner.left, 110);
  EXPECT_EQ(inner.top, 110);
  EXPECT_EQ(inner.right, 290);
  EXPECT_EQ(inner.bottom, 210);
  struct Probe {
    const char* label;
    int x, y;
    Pixel expected;
  } probes[] = {
      {"inner background", 100 + 180, 100 + 20, {0, 200, 0}},
      {"band, top", 100 + 50, 100 + 3, {127, 0, 0}},
      {"band, left", 100 + 2, 100 + 60, {127, 0, 0}},
      {"band, bottom right", 100 + 195, 100 + 115, {127, 0, 0}},
      {"outside", 90, 90, {0, 0, 0}},
      {"image", 100 + 25, 100 + 25, {0, 0, 255}},
      {"button", 100 + 110, 100 + 70, {0, 255, 255}},
  };
  for (const Probe& p : probes) {
    Pixel got = At(p.x, p.y);
    EXPECT_NEAR(got.b, p.expected.b, 2) << p.label;
    EXPECT_NEAR(got.g, p.expected.g, 2) << p.label;
    EXPECT_NEAR(got.r, p.expected.r, 2) << p.label;
  }
  // The caption's white text lies in its cell, over the green.
  std::vector<uint8_t> caption = LumetraDisplayScreenshot(RECT{120, 160, 200, 180});
  int white = 0;
  for (size_t i = 0; i < caption.size(); i += 4)
    if (caption[i] > 200 && caption[i + 1] > 200 && caption[i + 2] > 200) ++white;
  EXPECT_GT(white, 20);
}

// A change made outside the window's own messages (a player's timer, a command to another
// window) is laid out and shown by the message it brings, with no timer running: the clock
// stands still, and no timer message comes.
TEST_F(SkinWindowTest, AChangeMadeOutsideTheWindowsMessagesIsShownWithoutATimer) {
  LumetraTimerClockFreeze(TRUE);
  auto gui = Load();
  HWND main = gui->GetWindowHandle(L"Main");
  ASSERT_NE(main, nullptr);
  auto whiteInCaption = [] {
    std::vector<uint8_t> caption = LumetraDisplayScreenshot(RECT{120, 160, 200, 180});
    int white = 0;
    for (size_t i = 0; i < caption.size(); i += 4)
      if (caption[i] > 200 && caption[i + 1] > 200 && caption[i + 2] > 200) ++white;
    return white;
  };
  int timers = 0;
  auto pump = [&] { PumpPending([&](const MSG& m) { timers += m.message == WM_TIMER; }); };
  pump();
  ASSERT_GT(whiteInCaption(), 20);
  struct Case {
    const char* label;
    const wchar_t* property;
    const wchar_t* value;
    bool white;  // the caption's white shows
  } cases[] = {
      {"hidden", L"hidden", L"T", false},
      {"shown again", L"hidden", L"F", true},
      {"collapsed (a new layout)", L"collapsed", L"T", false},
      {"back in the layout", L"collapsed", L"F", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CPropBag bag;
    bag.SetString(c.property, c.value);
    ASSERT_TRUE(gui->GetApp()->SendAction(L"Caption", bag));
    pump();
    if (c.white)
      EXPECT_GT(whiteInCaption(), 20);
    else
      EXPECT_EQ(whiteInCaption(), 0);
  }
  EXPECT_EQ(timers, 0);
  LumetraTimerClockFreeze(FALSE);
}

TEST_F(SkinWindowTest, AClickOnTheButtonRunsItsCommand) {
  auto gui = Load();
  LumetraDisplayMovePointer(100 + 110, 100 + 70);
  LumetraDisplayButton(1, true);
  LumetraDisplayButton(1, false);
  PumpPending();
  EXPECT_EQ(commands_, std::vector<std::string>{"PlayerPlay"});
  // A click beside the button runs nothing.
  LumetraTimerClockAdvance(1000);
  LumetraDisplayMovePointer(100 + 150, 100 + 30);
  LumetraDisplayButton(1, true);
  LumetraDisplayButton(1, false);
  PumpPending();
  EXPECT_EQ(commands_.size(), 1u);
}

TEST_F(SkinWindowTest, PaintingValidatesAndAPressOutsideObjectsLetsGoOfTheCapture) {
  auto gui = Load();
  HWND main = gui->GetWindowHandle(L"Main");
  InvalidateRect(main, nullptr, FALSE);
  PumpPending();
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  // A press on the background starts moving the window (no move image: all of it moves).
  LumetraTimerClockAdvance(1000);
  LumetraDisplayMovePointer(100 + 150, 100 + 30);
  LumetraDisplayButton(1, true);
  PumpPending();
  EXPECT_EQ(GetCapture(), main);
  LumetraDisplayMovePointer(100 + 160, 100 + 40);
  PumpPending();
  LumetraDisplayButton(1, false);
  PumpPending();
  EXPECT_EQ(GetCapture(), nullptr);
  RECT moved;
  GetWindowRect(main, &moved);
  EXPECT_EQ(moved.left, 120);
  // On a window that cannot move, the press still captures and the release still lets go.
  IWindow* window = gui->GetApp()->FindWindow(L"Main");
  auto* skinWindow = dynamic_cast<CWindow*>(window);
  ASSERT_NE(skinWindow, nullptr);
  window->SetMaximized(true);  // a maximized window never moves by drag
  LumetraTimerClockAdvance(1000);
  LumetraDisplayButton(1, true);
  PumpPending();
  LumetraDisplayButton(1, false);
  PumpPending();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(skinWindow->IsMousePressCaptured());
}

TEST_F(SkinWindowTest, ScriptsAndWindowCommandsRun) {
  auto gui = Load();
  IWindow* window = gui->GetApp()->FindWindow(L"Main");
  ASSERT_NE(window, nullptr);
  IActionObject* caption = gui->GetApp()->FindByName(L"Caption");
  ASSERT_NE(caption, nullptr);
  window->FireEvent(L"Clicked", nullptr);
  EXPECT_TRUE(dynamic_cast<IGuiObject*>(caption)->IsHidden());
  CPropBag report;
  report.SetString(L"fire.event", L"report.size");
  EXPECT_TRUE(window->ReceiveAction(report));
  CPropBag restore;
  restore.SetString(L"fire.event", L"restore.window");
  int32_t w, h;
  window->ReceiveAction(restore);
  window->GetSize(w, h);
  EXPECT_EQ(w, 200);
  CPropBag size;
  size.SetString(L"width", L"260");
  window->ReceiveAction(size);
  PumpPending();
  window->GetSize(w, h);
  EXPECT_EQ(w, 260);
  RECT inner;
  GetWindowRect(gui->GetWindowHandle(L"Main"), &inner);
  EXPECT_EQ(inner.right - inner.left, 240);
}

IWindow* g_modal = nullptr;

TEST_F(SkinWindowTest, AModalWindowRunsItsOwnLoopUntilItIsEnded) {
  auto gui = Load();
  g_modal = gui->GetApp()->FindWindow(L"Main");
  ASSERT_NE(g_modal, nullptr);
  // An OK button would end the modality from inside the loop; a timer does it here.
  SetTimer(gui->GetWindowHandle(L"Main"), 99, 10, [](HWND h, UINT, UINT_PTR, DWORD) {
    KillTimer(h, 99);
    CPropBag end;
    end.SetString(L"modal", L"F");
    end.SetString(L"return.value", L"T");
    g_modal->ReceiveAction(end);
  });
  CPropBag run;
  run.SetString(L"modal", L"T");
  run.SetString(L"do.return.value", L"T");
  g_modal->ReceiveAction(run);
  bool result = false;
  EXPECT_TRUE(gui->GetApp()->PopModalResult(result));
  EXPECT_TRUE(result);
  EXPECT_EQ(gui->GetApp()->GetModalWindow(), nullptr);
}

// The person at the dialog of the next test, who answers from inside the dialog's loop once the
// time limit of the script that opened it has passed.
struct DialogPerson {
  CAppGui* app = nullptr;
  IWindow* dialog = nullptr;
  std::chrono::milliseconds limit{};
  std::chrono::steady_clock::time_point shown{};  // the loop's first tick, after the script's call began
  double spinSeconds = -1;                        // processor time of the handler that loops
} g_person;

void CALLBACK AnswerOnceTheLimitHasPassed(HWND window, UINT, UINT_PTR id, DWORD) {
  const auto now = std::chrono::steady_clock::now();
  if (g_person.shown == std::chrono::steady_clock::time_point{}) g_person.shown = now;
  // the scripts' clock is the kernel's coarse one, a few milliseconds late
  if (now < g_person.shown + g_person.limit + std::chrono::milliseconds(50)) return;
  KillTimer(window, id);
  const auto start = testskin::ThreadTime();
  g_person.app->CallLuaFunction(L"Spin", CPropBag());
  g_person.spinSeconds = (testskin::ThreadTime() - start).count();
  CPropBag button;
  button.SetString(L"answer", L"T");
  g_person.app->CallLuaFunction(L"Answer", button);
  if (g_person.app->GetModalWindow() == g_person.dialog) {
    // the answer failed: the dialog is ended here, so that the test fails instead of hanging
    CPropBag end;
    end.SetString(L"modal", L"F");
    g_person.dialog->ReceiveAction(end);
  }
}

// A person may take longer to answer a dialog a script opened than the script may run: the
// wait does not count against the script, which goes on after the answer, and the handlers
// the dialog runs have limits of their own, which end a handler that loops.
TEST_F(SkinWindowTest, ADialogAScriptOpenedIsAnsweredAfterTheScriptsTimeLimit) {
  lumetra::testing::WriteFile(
      dir_ + "/dialog.lua",
      "function OpenDialog(appID)\n"
      "  GuiObjSetProps(appID, {['send.to'] = 'Main', modal = 'T', ['do.return.value'] = 'T'})\n"
      "  OutputDebugString('the script goes on after the dialog\\n')\n"
      "end\n"
      "function Answer(appID, props)\n"
      "  OutputDebugString('answered ' .. props.answer .. '\\n')\n"
      "  GuiObjSetProps(appID, {['send.to'] = 'Main', modal = 'F', ['return.value'] = props.answer})\n"
      "end\n"
      "function Spin() while true do end end\n");
  auto gui = Load();
  auto* app = dynamic_cast<CAppGui*>(gui->GetApp());
  ASSERT_NE(app, nullptr);
  app->LoadScript(L"dialog.lua");
  g_person = DialogPerson{app, app->FindWindow(L"Main"), std::chrono::milliseconds(200)};
  ASSERT_NE(g_person.dialog, nullptr);
  app->SetScriptTimeLimit(static_cast<int32_t>(g_person.limit.count()));
  testskin::DebugOutput();
  SetTimer(gui->GetWindowHandle(L"Main"), 98, 10, AnswerOnceTheLimitHasPassed);
  app->CallLuaFunction(L"OpenDialog", CPropBag());
  const std::wstring output = testskin::DebugOutput();
  EXPECT_NE(output.find(L"answered T\n"), std::wstring::npos) << WideToUtf8(output);
  EXPECT_NE(output.find(L"the script goes on after the dialog\n"), std::wstring::npos) << WideToUtf8(output);
  EXPECT_EQ(output.find(L"OpenDialog()"), std::wstring::npos) << WideToUtf8(output);
  EXPECT_EQ(output.find(L"Answer()"), std::wstring::npos) << WideToUtf8(output);
  EXPECT_NE(output.find(L"LUA ERROR Spin(): script ran longer than 200 ms"), std::wstring::npos) << WideToUtf8(output);
  EXPECT_GE(g_person.spinSeconds, 0.0);
  EXPECT_LT(g_person.spinSeconds, 0.2 + 1.0) << "the handler that loops ends near its own limit";
  bool result = false;
  EXPECT_TRUE(app->PopModalResult(result));
  EXPECT_TRUE(result);
  EXPECT_EQ(app->GetModalWindow(), nullptr);
}

TEST_F(SkinWindowTest, PlacementIsSavedBeforeTheTreeIsFreed) {
  testskin::CMemoryStore store;
  lumetra::testing::WriteFile(dir_ + "/placed.xml",
                              "<APPGUI name=\"App\"><WINDOW name=\"Placed\" width=\"50\" height=\"40\" "
                              "position=\"(300,200)\" persist_window_pos=\"T\"/></APPGUI>");
  {
    CW32AppGui gui;
    gui.GetApp()->SetPersistentDataStore(&store);
    ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir_ + "/placed.xml")));
    PumpPending();
    gui.GetApp()->FindWindow(L"Placed")->MoveTo(GuiPoint{333, 222});
  }
  ASSERT_NE(store.saved, nullptr);
  int32_t x = 0, y = 0;
  EXPECT_TRUE(store.saved->GetIntAt(L"//WINDOW/Placed", L"X0", x));
  EXPECT_TRUE(store.saved->GetIntAt(L"//WINDOW/Placed", L"Y0", y));
  EXPECT_EQ(x, 333);
  EXPECT_EQ(y, 222);
  // The next start opens it there.
  CW32AppGui again;
  again.GetApp()->SetPersistentDataStore(&store);
  ASSERT_TRUE(again.LoadSkin(Utf8ToWide(dir_ + "/placed.xml")));
  RECT r;
  GetWindowRect(again.GetWindowHandle(L"Placed"), &r);
  EXPECT_EQ(r.left, 333);
}

// sanitize: windows at hostile positions and sizes load, lay out, paint and save their
// placement without overflowing.
TEST_F(SkinWindowTest, HostilePositionsAndSizesLoad) {
  struct Row {
    const char* label;
    const char* attributes;
  } rows[] = {
      {"position near the 32-bit end", "position=\"(2147483600,2147483600)\" width=\"50\" height=\"40\""},
      {"position at the negative end", "position=\"(-2147483648,-2147483648)\" width=\"50\" height=\"40\""},
      {"sizes at the 32-bit end", "width=\"2147483647\" height=\"2147483647\""},
      {"negative sizes", "width=\"-2147483648\" height=\"-5\""},
  };
  for (const Row& r : rows) {
    testskin::CMemoryStore store;
    lumetra::testing::WriteFile(dir_ + "/hostile.xml",
                                std::string("<APPGUI name=\"App\"><WINDOW name=\"H\" persist_window_pos=\"T\" ") +
                                    r.attributes + "><NOOP name=\"N\" width=\"10\" height=\"10\"/></WINDOW></APPGUI>");
    CW32AppGui gui;
    gui.GetApp()->SetPersistentDataStore(&store);
    EXPECT_TRUE(gui.LoadSkin(Utf8ToWide(dir_ + "/hostile.xml"))) << r.label;
    PumpPending();
    gui.GetApp()->UpdateWindows();
  }
}

// sanitize: a window's name is a path below "//WINDOW/". A name deeper than a reader takes
// saves no placement (and no stack overflow at teardown); the other window's placement is
// still saved, and the saved tree reads back.
TEST_F(SkinWindowTest, ADeepWindowNameSavesNoPlacementAndKeepsTheFileReadable) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "a/";
  deep += "Main";
  testskin::CMemoryStore store;
  lumetra::testing::WriteFile(dir_ + "/deep.xml",
                              "<APPGUI name=\"App\"><WINDOW name=\"" + deep +
                                  "\" width=\"50\" height=\"40\" persist_window_pos=\"T\"/>"
                                  "<WINDOW name=\"Placed\" width=\"50\" height=\"40\" position=\"(30,20)\" "
                                  "persist_window_pos=\"T\"/></APPGUI>");
  {
    CW32AppGui gui;
    gui.GetApp()->SetPersistentDataStore(&store);
    ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir_ + "/deep.xml")));
    PumpPending();
  }
  ASSERT_NE(store.saved, nullptr);
  int32_t x = 0;
  EXPECT_FALSE(store.saved->GetIntAt(L"//WINDOW/" + Utf8ToWide(deep), L"X0", x));
  EXPECT_TRUE(store.saved->GetIntAt(L"//WINDOW/Placed", L"X0", x));
  std::wstring file = Utf8ToWide(sandbox_.Path("persist.xml"));
  ASSERT_TRUE(SaveXmlFile(store.saved, file));
  CGuiNode* back = nullptr;
  EXPECT_TRUE(LoadXmlFile(file, back, L""));
  delete back;
}

TEST(SkinWindowDirtyList, InvalidatingMergesCoversAndSkips) {
  struct Row {
    const char* label;
    std::vector<GuiRect> before;
    GuiRect added;
    std::vector<GuiRect> after;
  } rows[] = {
      {"empty adds nothing", {GuiRect(0, 0, 9, 9)}, GuiRect(), {GuiRect(0, 0, 9, 9)}},
      {"inside adds nothing", {GuiRect(0, 0, 9, 9)}, GuiRect(2, 2, 5, 5), {GuiRect(0, 0, 9, 9)}},
      {"covering replaces",
       {GuiRect(2, 2, 5, 5), GuiRect(40, 40, 49, 49)},
       GuiRect(0, 0, 9, 9),
       {GuiRect(40, 40, 49, 49), GuiRect(0, 0, 9, 9)}},
      {"same span from above merges", {GuiRect(0, 10, 9, 19)}, GuiRect(0, 5, 9, 12), {GuiRect(0, 5, 9, 19)}},
      {"same span reaching below merges", {GuiRect(0, 10, 9, 19)}, GuiRect(0, 15, 9, 30), {GuiRect(0, 10, 9, 30)}},
      {"same span, apart, stays two",
       {GuiRect(0, 10, 9, 19)},
       GuiRect(0, 25, 9, 30),
       {GuiRect(0, 10, 9, 19), GuiRect(0, 25, 9, 30)}},
      {"other span overlapping stays two",
       {GuiRect(0, 10, 9, 19)},
       GuiRect(1, 5, 9, 12),
       {GuiRect(0, 10, 9, 19), GuiRect(1, 5, 9, 12)}},
  };
  for (const Row& row : rows) {
    CWindow window;
    for (const GuiRect& r : row.before) window.Invalidate(r);
    window.Invalidate(row.added);
    EXPECT_EQ(window.DirtyRects(), row.after) << row.label;
  }
}

// Placement, sizes and window commands of a window without band.
TEST_F(SkinWindowTest, PlacementSizesAndWindowCommands) {
  lumetra::testing::WriteFile(dir_ + "/sizes.xml",
                              "<APPGUI name=\"App\">"
                              "<WINDOW name=\"W\" width=\"400\" height=\"120\" position=\"(5000,50)\" "
                              "persist_window_pos=\"T\" MinimumWidth=\"300\" file_bgimage=\"bg.png\" "
                              "resize_margins=\"(10,10,10,10)\">"
                              "<RECORDER name=\"Log\"/>"
                              "<ACTION on.event=\"window.is.minimum.width\" send.to=\"Log\" seen=\"is\"/>"
                              "<ACTION on.event=\"window.not.minimum.width\" send.to=\"Log\" seen=\"not\"/>"
                              "</WINDOW></APPGUI>");
  testskin::CMemoryStore store;
  CW32AppGui gui;
  testskin::RegisterTestCreators(gui.GetFactory());
  gui.GetApp()->SetPersistentDataStore(&store);
  ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir_ + "/sizes.xml")));
  PumpPending();
  IWindow* window = gui.GetApp()->FindWindow(L"W");
  ASSERT_NE(window, nullptr);
  HWND handle = gui.GetWindowHandle(L"W");
  RECT r;
  GetWindowRect(handle, &r);
  GuiRect work;
  GetWorkArea(nullptr, work);
  EXPECT_EQ(r.left, work.left + (work.right - work.left + 1) / 4) << "off the work area's right: a quarter in";
  EXPECT_EQ(r.top, 50);
  // The same size at another place changes nothing.
  window->SetBounds(10, 10, 400, 120);
  GetWindowRect(handle, &r);
  EXPECT_EQ(r.left, work.left + (work.right - work.left + 1) / 4);
  // Narrower than the minimum: the minimum, and the window says so.
  auto* log = dynamic_cast<testskin::CRecorder*>(gui.GetApp()->FindByName(L"Log"));
  ASSERT_NE(log, nullptr);
  log->received.clear();
  window->SetSize(200, 120);
  int32_t w = 0, h = 0;
  window->GetSize(w, h);
  EXPECT_EQ(w, 300);
  std::vector<std::wstring> seen;
  for (CPropBag& b : log->received)
    if (const std::wstring* v = b.GetStringPtr(L"seen")) seen.push_back(*v);
  EXPECT_EQ(seen, std::vector<std::wstring>{L"is"});
  window->SetSize(350, 120);
  ASSERT_FALSE(log->received.empty());
  EXPECT_EQ(*log->received.back().GetStringPtr(L"seen"), L"not");
  // Maximizing twice gives the window its rectangle back.
  GetWindowRect(handle, &r);
  RECT before = r;
  CPropBag maximize;
  maximize.SetString(L"fire.event", L"maximize.window");
  window->ReceiveAction(maximize);
  PumpPending();
  GetWindowRect(handle, &r);
  EXPECT_EQ(r.right - r.left, work.right - work.left + 1) << "maximized to the work area";
  window->ReceiveAction(maximize);
  PumpPending();
  GetWindowRect(handle, &r);
  EXPECT_EQ(r.left, before.left);
  EXPECT_EQ(r.right, before.right);
  EXPECT_EQ(r.bottom, before.bottom);
}

// A new background image is stretched afresh, and a new size stretches the one the window has.
TEST_F(SkinWindowTest, ANewBackgroundOrSizeIsStretchedAfresh) {
  // Images of the window's own size: swapping them keeps it.
  testskin::WriteRgbaPng(dir_ + "/red.png", 200, 100,
                         [](int, int, unsigned char* p) { p[0] = 200, p[1] = 0, p[2] = 0, p[3] = 255; });
  testskin::WriteRgbaPng(dir_ + "/blue.png", 200, 100,
                         [](int, int, unsigned char* p) { p[0] = 0, p[1] = 0, p[2] = 200, p[3] = 255; });
  lumetra::testing::WriteFile(dir_ + "/swap.xml",
                              "<APPGUI name=\"App\"><WINDOW name=\"W\" width=\"200\" height=\"100\" "
                              "position=\"(50,50)\" file_bgimage=\"red.png\" resize_margins=\"(5,5,5,5)\">"
                              "<RECORDER name=\"Log\"/></WINDOW></APPGUI>");
  CW32AppGui gui;
  testskin::RegisterTestCreators(gui.GetFactory());
  ASSERT_TRUE(gui.LoadSkin(Utf8ToWide(dir_ + "/swap.xml")));
  PumpPending();
  auto* window = dynamic_cast<CWindow*>(gui.GetApp()->FindWindow(L"W"));
  ASSERT_NE(window, nullptr);
  auto blueAt = [&](int x, int y) {
    int32_t w = 0, h = 0;
    window->GetSize(w, h);
    window->Invalidate(GuiRect(0, 0, w - 1, h - 1));
    window->Repaint();
    const uint8_t* p = window->GetBackBuffer()->ConstPixelAt(x, y);
    return p ? int(p[0]) : -1;
  };
  EXPECT_LT(blueAt(100, 50), 10);
  CPropBag swap;
  swap.SetString(L"file_bgimage", L"blue.png");
  window->ReceiveAction(swap);
  int32_t w = 0, h = 0;
  window->GetSize(w, h);
  ASSERT_EQ(w, 200);
  window->Repaint();
  const uint8_t* shown = window->GetBackBuffer()->ConstPixelAt(100, 50);
  ASSERT_NE(shown, nullptr);
  EXPECT_GT(int(shown[0]), 190) << "the new image repaints by itself";
  EXPECT_GT(blueAt(100, 50), 190) << "the new image, at the same size";
  window->SetBounds(50, 50, 300, 150);
  EXPECT_GT(blueAt(250, 120), 190) << "stretched to the new size";
}

// A position off the work area comes back onto it, measured from the area's own corner, so a
// window of a monitor that does not start at 0 stays on that monitor.
TEST(SkinWindowPlacement, APositionOffTheWorkAreaStaysOnItsMonitor) {
  const GuiRect primary(0, 0, 1919, 1039), right(1920, 0, 3199, 1023), below(0, 1080, 1279, 2103),
      left(-1280, 0, -1, 1023);
  struct Row {
    const char* label;
    GuiRect area;
    int32_t x, y, wantX, wantY;
  } rows[] = {
      {"on the primary", primary, 100, 50, 100, 50},
      {"left of and above the primary", primary, -300, -20, 0, 0},
      {"right of the primary", primary, 5000, 50, 480, 50},
      {"near the primary's bottom", primary, 100, 1035, 100, 260},
      {"right of a monitor right of the primary", right, 4000, 50, 1920 + 320, 50},
      {"on a monitor right of the primary", right, 2000, 50, 2000, 50},
      {"below a monitor below the primary", below, 10, 3000, 10, 1080 + 256},
      {"left of a monitor left of the primary", left, -2000, 20, -1280, 20},
      {"near the right of a monitor left of the primary", left, -5, 20, -1280 + 320, 20},
  };
  for (const Row& r : rows) {
    int32_t x = r.x, y = r.y;
    KeepOnWorkArea(x, y, r.area);
    EXPECT_EQ(x, r.wantX) << r.label;
    EXPECT_EQ(y, r.wantY) << r.label;
  }
}

// A window with a left resize zone (the first 5 columns), a move zone (the first 10 rows) and
// two boxes; its events go to Log.
class SkinInputTest : public SkinWindowTest {
protected:
  void SetUp() override {
    SkinWindowTest::SetUp();
    testskin::WriteRgbaPng(dir_ + "/left.png", 40, 40, [](int x, int, unsigned char* p) {
      p[0] = p[1] = p[2] = 0;
      p[3] = x < 5 ? 255 : 0;
    });
    testskin::WriteRgbaPng(dir_ + "/move.png", 40, 40, [](int x, int y, unsigned char* p) {
      p[0] = p[1] = p[2] = 0;
      p[3] = y < 10 && x >= 5 ? 255 : 0;
    });
    lumetra::testing::WriteFile(
        dir_ + "/input.xml",
        "<APPGUI name=\"App\">"
        "<WINDOW name=\"In\" position=\"(100,100)\" width=\"200\" height=\"120\" MinimumWidth=\"150\" "
        "file_bgimage=\"bg.png\" resize_margins=\"(10,10,10,10)\" file_resize_left=\"left.png\" "
        "file_move=\"move.png\">"
        "<RECORDER name=\"Box\" position=\"(100,60)\" width=\"30\" height=\"20\" droptarget=\"T\">"
        "<ACTION on.event=\"MouseButtonDblClick\" send.to=\"Log\" seen=\"box double click\"/>"
        "</RECORDER>"
        "<RECORDER name=\"Other\" position=\"(150,60)\" width=\"30\" height=\"20\">"
        "<ACTION on.event=\"MouseOver\" send.to=\"Log\" seen=\"other hovered\"/>"
        "</RECORDER>"
        "<RECORDER name=\"Log\" position=\"(190,110)\" width=\"1\" height=\"1\" interactive=\"F\"/>"
        "<ACTION on.event=\"keystroke\" send.to=\"Log\" seen=\"$value\"/>"
        "<ACTION on.event=\"DoubleClickInMoveZone\" send.to=\"Log\" seen=\"move zone double click\"/>"
        "</WINDOW></APPGUI>");
    gui_ = std::make_unique<CW32AppGui>();
    testskin::RegisterTestCreators(gui_->GetFactory());
    ASSERT_TRUE(gui_->LoadSkin(Utf8ToWide(dir_ + "/input.xml")));
    PumpPending();
    handle_ = gui_->GetWindowHandle(L"In");
  }
  RECT Rect() {
    RECT r;
    GetWindowRect(handle_, &r);
    return r;
  }
  // A press at window coordinates, a move by (dx, dy) and the release; the clock moves first,
  // so no two clicks make a double click.
  void Drag(int x, int y, int dx, int dy) {
    LumetraTimerClockAdvance(1000);
    RECT r = Rect();
    LumetraDisplayMovePointer(r.left + x, r.top + y);
    LumetraDisplayButton(1, true);
    PumpPending();
    LumetraDisplayMovePointer(r.left + x + dx, r.top + y + dy);
    PumpPending();
    LumetraDisplayButton(1, false);
    PumpPending();
  }
  void DoubleClick(int x, int y) {
    LumetraTimerClockAdvance(1000);
    RECT r = Rect();
    LumetraDisplayMovePointer(r.left + x, r.top + y);
    for (int i = 0; i < 2; ++i) {
      LumetraDisplayButton(1, true);
      LumetraDisplayButton(1, false);
    }
    PumpPending();
  }
  testskin::CRecorder* Object(const wchar_t* name) {
    return dynamic_cast<testskin::CRecorder*>(gui_->GetApp()->FindByName(name));
  }
  std::vector<std::wstring> Seen() {
    std::vector<std::wstring> seen;
    for (CPropBag& b : Object(L"Log")->received)
      if (const std::wstring* v = b.GetStringPtr(L"seen")) seen.push_back(*v);
    Object(L"Log")->received.clear();
    return seen;
  }
  std::unique_ptr<CW32AppGui> gui_;
  HWND handle_ = nullptr;
};

TEST_F(SkinInputTest, ZonesMoveAndResizeTheWindow) {
  struct Row {
    const char* label;
    int x, y, dx, dy;
    int left, top, right;  // the change of each edge
  } rows[] = {
      {"where the move image is transparent", 50, 50, 10, 10, 0, 0, 0},
      {"on the move image", 50, 5, 10, 20, 10, 20, 10},
      {"left edge inward, a little", 2, 50, 20, 0, 20, 0, 0},
      {"left edge inward past the minimum", 2, 50, 100, 5, 30, 0, 0},
      {"left edge outward", 2, 50, -40, 0, -40, 0, 0},
  };
  for (const Row& row : rows) {
    RECT before = Rect();
    Drag(row.x, row.y, row.dx, row.dy);
    RECT after = Rect();
    EXPECT_EQ(after.left - before.left, row.left) << row.label;
    EXPECT_EQ(after.top - before.top, row.top) << row.label;
    EXPECT_EQ(after.right - before.right, row.right) << row.label;
    EXPECT_EQ(GetCapture(), nullptr) << row.label;
  }
  // Maximized, the move zone moves nothing.
  gui_->GetApp()->FindWindow(L"In")->SetMaximized(true);
  RECT before = Rect();
  Drag(50, 5, 10, 10);
  EXPECT_EQ(Rect().left, before.left);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(SkinInputTest, DoubleClicksGoToTheObjectOrTheMoveZone) {
  DoubleClick(60, 5);
  EXPECT_EQ(Seen(), std::vector<std::wstring>{L"move zone double click"});
  DoubleClick(110, 70);
  EXPECT_EQ(Seen(), std::vector<std::wstring>{L"box double click"});
  DoubleClick(60, 50);  // no object, no zone
  EXPECT_TRUE(Seen().empty());
}

TEST_F(SkinInputTest, KeysBecomeKeystrokesUnlessAnObjectHasTheFocus) {
  auto key = [](int vk, wchar_t c) {
    LumetraDisplayKey(vk, true, c);
    LumetraDisplayKey(vk, false, c);
  };
  // A click beside the objects activates the window and focuses nothing.
  Drag(60, 50, 0, 0);
  Seen();
  LumetraDisplayKey(VK_CONTROL, true, 0);
  LumetraDisplayKey(VK_MENU, true, 0);
  key('A', 0);
  LumetraDisplayKey(VK_MENU, false, 0);
  LumetraDisplayKey(VK_CONTROL, false, 0);
  key(VK_RETURN, L'\r');
  key(VK_LEFT, 0);
  PumpPending();
  EXPECT_EQ(Seen(), (std::vector<std::wstring>{L"CTRL-ALT-A", L"RETURN", L"LEFT_ARROW"}));
  // A click on the box gives it the focus, and the keys.
  Drag(110, 70, 0, 0);
  key('A', L'a');
  PumpPending();
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(Object(L"Box")->keys, std::vector<int32_t>{'A'});
}

TEST_F(SkinInputTest, WhileAnObjectHoldsTheCaptureNoOtherIsHovered) {
  IWindow* window = gui_->GetApp()->FindWindow(L"In");
  RECT r = Rect();
  LumetraDisplayMovePointer(r.left + 110, r.top + 70);
  PumpPending();
  window->SetMouseCapture(Object(L"Box"));
  LumetraDisplayMovePointer(r.left + 160, r.top + 70);
  PumpPending();
  EXPECT_TRUE(Seen().empty());
  window->ReleaseMouseCapture(Object(L"Box"));
  EXPECT_EQ(GetCapture(), nullptr);
  LumetraDisplayMovePointer(r.left + 161, r.top + 71);
  PumpPending();
  EXPECT_EQ(Seen(), std::vector<std::wstring>{L"other hovered"});
}

// The pointer's leave reaches the object it was over without any timer (the clock stands
// still): leaving for no window of the program, for another window, and for a window shown over
// the object under the pointer.
TEST_F(SkinInputTest, ThePointersLeaveReachesTheObjectWithoutATimer) {
  LumetraTimerClockFreeze(TRUE);
  lumetra::testing::WriteFile(
      dir_ + "/two.xml",
      "<APPGUI name=\"Two\">"
      "<WINDOW name=\"A\" position=\"(400,100)\" width=\"100\" height=\"80\" "
      "file_bgimage=\"bg.png\" resize_margins=\"(10,10,10,10)\">"
      "<RECORDER name=\"Spot\" position=\"(20,20)\" width=\"40\" height=\"30\">"
      "<ACTION on.event=\"MouseOver\" send.to=\"Note\" seen=\"over\"/>"
      "<ACTION on.event=\"MouseLeave\" send.to=\"Note\" seen=\"left\"/>"
      "</RECORDER>"
      "<RECORDER name=\"Note\" position=\"(90,70)\" width=\"1\" height=\"1\" interactive=\"F\"/>"
      "</WINDOW>"
      "<WINDOW name=\"B\" position=\"(600,100)\" width=\"100\" height=\"80\" "
      "file_bgimage=\"bg.png\" resize_margins=\"(10,10,10,10)\"/>"
      "</APPGUI>");
  CW32AppGui two;
  testskin::RegisterTestCreators(two.GetFactory());
  ASSERT_TRUE(two.LoadSkin(Utf8ToWide(dir_ + "/two.xml")));
  PumpPending();
  HWND b = two.GetWindowHandle(L"B");
  RECT ra, rb;
  GetWindowRect(two.GetWindowHandle(L"A"), &ra);
  GetWindowRect(b, &rb);
  auto seen = [&] {
    std::vector<std::wstring> out;
    auto* note = dynamic_cast<testskin::CRecorder*>(two.GetApp()->FindByName(L"Note"));
    for (CPropBag& bag : note->received)
      if (const std::wstring* v = bag.GetStringPtr(L"seen")) out.push_back(*v);
    note->received.clear();
    return out;
  };
  struct Case {
    const char* label;
    std::function<void()> leave;
  } cases[] = {
      {"to no window of the program", [&] { LumetraDisplayMovePointer(5, 5); }},
      {"to another window", [&] { LumetraDisplayMovePointer(rb.left + 40, rb.top + 40); }},
      {"a window comes over it under the pointer, which moves on that one",
       [&] {
         SetWindowPos(b, HWND_TOPMOST, ra.left + 10, ra.top + 10, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
         LumetraDisplayMovePointer(ra.left + 31, ra.top + 31);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetWindowPos(b, HWND_NOTOPMOST, rb.left, rb.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    LumetraDisplayMovePointer(5, 5);
    PumpPending();
    LumetraDisplayMovePointer(ra.left + 30, ra.top + 30);
    PumpPending();
    EXPECT_EQ(seen(), std::vector<std::wstring>{L"over"});
    c.leave();
    PumpPending();
    EXPECT_EQ(seen(), std::vector<std::wstring>{L"left"});
  }
  LumetraTimerClockFreeze(FALSE);
}

TEST_F(SkinInputTest, MovesQueuedBehindEachOtherReachTheObjectsAtTheirOwnPoints) {
  RECT r = Rect();
  LumetraDisplayMovePointer(r.left + 60, r.top + 50);
  PumpPending();
  Seen();
  // over the other box and away again before the window looks at the first move
  LumetraDisplayMovePointer(r.left + 160, r.top + 70);
  LumetraDisplayMovePointer(r.left + 60, r.top + 50);
  PumpPending();
  EXPECT_EQ(Seen(), std::vector<std::wstring>{L"other hovered"});
}

// The window action "disable": a true value disables the window's input, a false one enables it.
TEST_F(SkinInputTest, DisableWithTrueDisablesTheWindow) {
  IWindow* window = gui_->GetApp()->FindWindow(L"In");
  struct Row {
    const char* label;
    const wchar_t* value;
    bool enabled;
  } rows[] = {{"T disables", L"T", false}, {"F enables", L"F", true}, {"T again", L"T", false}};
  for (const Row& r : rows) {
    CPropBag bag;
    bag.SetString(L"disable", r.value);
    window->ReceiveAction(bag);
    EXPECT_EQ(IsWindowEnabled(handle_) != FALSE, r.enabled) << r.label;
  }
}

// Maximizing the platform window asks the skin window, which answers its monitor's work area.
TEST_F(SkinInputTest, MaximizingTheWindowFillsTheWorkArea) {
  GuiRect work;
  GetWorkArea(nullptr, work);
  MINMAXINFO info{};
  SendMessageW(handle_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(info.ptMaxSize.x, work.Width());
  EXPECT_EQ(info.ptMaxSize.y, work.Height());
  EXPECT_EQ(info.ptMaxPosition.x, work.left);
  EXPECT_EQ(info.ptMaxPosition.y, work.top);
  RECT before = Rect();
  ShowWindow(handle_, SW_MAXIMIZE);
  PumpPending();
  RECT r = Rect();
  EXPECT_EQ(r.left, work.left);
  EXPECT_EQ(r.top, work.top);
  EXPECT_EQ(r.right, work.right + 1);
  EXPECT_EQ(r.bottom, work.bottom + 1) << "the work area, not the whole monitor";
  ShowWindow(handle_, SW_RESTORE);
  PumpPending();
  r = Rect();
  EXPECT_EQ(r.left, before.left);
  EXPECT_EQ(r.top, before.top);
  EXPECT_EQ(r.right, before.right);
  EXPECT_EQ(r.bottom, before.bottom);
}

// Files dragged from another program: the objects under the pointer hear the drag, only the
// drop target (Box) takes the files, and only while the left button alone is held.
TEST_F(SkinInputTest, FilesDraggedOntoTheWindowReachTheObjectUnderThePointer) {
  std::vector<std::wstring> log;
  Object(L"Box")->dragLog = &log;
  Object(L"Other")->dragLog = &log;
  const std::vector<std::wstring> files = {L"/music/a.mp3", L"/music/b b.mp3", std::wstring(600, L'x')};
  RECT r = Rect();
  struct Step {
    const char* label;
    int x, y;  // window coordinates; -1: end the drag
    DWORD keys;
    bool drop;
    DWORD effect;
    std::vector<std::wstring> heard;
  } steps[] = {
      {"over Other, which takes no files",
       160,
       70,
       MK_LBUTTON,
       false,
       DROPEFFECT_NONE,
       {L"enter Other", L"over Other"}},
      {"on to Box", 110, 70, MK_LBUTTON, false, DROPEFFECT_COPY, {L"leave Other", L"enter Box", L"over Box"}},
      {"with the right button too", 111, 70, MK_LBUTTON | MK_RBUTTON, false, DROPEFFECT_NONE, {}},
      {"with the right button alone", 111, 70, MK_RBUTTON, false, DROPEFFECT_NONE, {}},
      {"on Box again", 112, 71, MK_LBUTTON, false, DROPEFFECT_COPY, {L"over Box"}},
      {"dropped", -1, -1, MK_LBUTTON, true, DROPEFFECT_COPY, {L"leave Box", L"drop Box"}},
      {"a new drag on Box", 110, 70, MK_LBUTTON, false, DROPEFFECT_COPY, {L"enter Box", L"over Box"}},
      {"off the window", r.right - r.left + 50, 70, MK_LBUTTON, false, DROPEFFECT_NONE, {L"leave Box"}},
      {"given up", -1, -1, MK_LBUTTON, false, DROPEFFECT_NONE, {}},
      {"a drag on Other", 160, 70, MK_LBUTTON, false, DROPEFFECT_NONE, {L"enter Other", L"over Other"}},
      {"dropped on Other", -1, -1, MK_LBUTTON, true, DROPEFFECT_NONE, {}},
  };
  for (const Step& step : steps) {
    log.clear();
    DWORD effect = step.x < 0 ? LumetraDisplayDragFilesEnd(step.drop)
                              : LumetraDisplayDragFiles(files, r.left + step.x, r.top + step.y, step.keys);
    EXPECT_EQ(effect, step.effect) << step.label;
    EXPECT_EQ(log, step.heard) << step.label;
  }
  std::vector<std::wstring> cut = files;
  cut[2].resize(520);
  EXPECT_EQ(Object(L"Box")->dropped, cut) << "names are cut to 520 characters";
  EXPECT_TRUE(Object(L"Other")->dropped.empty());
  std::wstring first;
  ASSERT_TRUE(Object(L"Box")->GetRunTimePropValue(L"!dropped.filenames", first));
  EXPECT_EQ(first, L"/music/a.mp3");
}

// The shell's drop (WM_DROPFILES) goes to the object under the drop point; the skin window's
// destruction takes its drop target away.
TEST_F(SkinInputTest, FilesDroppedByTheShellReachTheObjectUnderThePoint) {
  RECT r = Rect();
  const std::vector<std::wstring> files = {L"/music/c.mp3"};
  ASSERT_TRUE(LumetraDisplayDropFiles(r.left + 115, r.top + 65, files));
  PumpPending();
  EXPECT_EQ(Object(L"Box")->dropped, files);
  EXPECT_FALSE(LumetraDisplayDropFiles(r.right + 500, r.bottom + 500, files)) << "no window there";
  gui_.reset();
  PumpPending();
  EXPECT_EQ(LumetraDisplayDragFiles(files, r.left + 115, r.top + 65, MK_LBUTTON), DWORD(DROPEFFECT_NONE));
  EXPECT_EQ(LumetraDisplayDragFilesEnd(true), DWORD(DROPEFFECT_NONE));
}

}  // namespace
}  // namespace GuiLib
