// The USB recovery's question and answer through the user interface: each question is answered
// only by its own dialog, a skin without the dialog answers no, and taking the interface down
// while a question waits (the recovery's own thread over a simulated player in recovery mode)
// ends at once, the player untouched.
#include "gui/controller/Gui.h"

#include "gui/controller/GuiCommands.h"
#include "gui/controller/tests/GuiRig.h"
#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/model/IAppGui.h"
#include "shared/lumetra.string.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/setupapi.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::CopySlate;
using lumetra::testing::GuiWorld;
using lumetra::testing::PumpUntil;
using lumetra::testing::RecordingGui;

// A user interface whose "UsbRecovery" dialogs do what the test's steps say, one step a
// dialog, as the person in front of it would; it counts the questions posted to it and, when
// told so, drops them unshown, as a queue that is closing does.
class RecoveryGui : public RecordingGui {
public:
  using Step = std::function<void(GuiLib::CPropBag&)>;
  using RecordingGui::RecordingGui;

  void ShowDialog(GuiLib::CPropBag& bag) override {
    std::wstring id;
    bag.GetString(L"id", id);
    Step step;
    if (id == L"UsbRecovery" && !steps.empty()) {
      step = std::move(steps.front());
      steps.pop_front();
    }
    if (!step) {
      if (realDialogs && id == L"UsbRecovery")
        CGui::ShowDialog(bag);
      else
        RecordingGui::ShowDialog(bag);
      return;
    }
    RecordingGui::ShowDialog(bag);  // recorded
    step(bag);
  }

  void AddGuiCommand(lumetra::cmd::CCommand* command) override {
    if (dynamic_cast<lumetra::cmd::CCommandShowUsbRecovery*>(command)) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_questions;
      }
      m_changed.notify_all();
      if (dropQuestions) {
        delete command;
        return;
      }
    }
    RecordingGui::AddGuiCommand(command);
  }

  // Waits, not serving the thread's messages, until n questions were posted; the watchdog only
  // stops a hung test.
  bool WaitForQuestions(int n) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(60), [&] { return m_questions >= n; });
  }
  int Questions() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_questions;
  }

  // A button of the dialog: the skin command its script runs, through the skin application.
  void Press(const wchar_t* recover) {
    GuiLib::CPropBag bag;
    bag.SetString(L"execute.command", L"UsbRecoveryStart");
    bag.SetString(L"recover", recover);
    GetSkin()->GetApp()->ReceiveAction(bag);
  }

  std::deque<Step> steps;    // GUI thread
  bool realDialogs = false;  // the skin engine's own dialogs for what no step covers
  std::atomic<bool> dropQuestions{false};

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_questions = 0;  // guarded by m_lock
};

class UsbRecoveryGuiTest : public lumetra::testing::SandboxTest {
protected:
  std::unique_ptr<RecoveryGui> MakeGui(const std::wstring& skin = L"") {
    MSG stale;
    PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return std::make_unique<RecoveryGui>(world_->App(), world_->Jukebox(), skin);
  }
  std::unique_ptr<GuiWorld> world_ = std::make_unique<GuiWorld>();
};

// The recovery's thread, standing in: it asks the given number of questions in a row.
class Asker {
public:
  Asker(lumetra::CGui* gui, int questions)
      : m_thread([this, gui, questions] {
          for (int i = 0; i < questions; ++i) {
            bool answer = gui->AskUsbRecovery();
            std::lock_guard<std::mutex> hold(m_lock);
            m_answers.push_back(answer);
          }
        }) {}
  ~Asker() {
    if (m_thread.joinable()) m_thread.join();
  }
  std::vector<bool> Answers() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_answers;
  }
  size_t Count() { return Answers().size(); }

private:
  std::mutex m_lock;
  std::vector<bool> m_answers;  // guarded by m_lock
  std::thread m_thread;
};

TEST_F(UsbRecoveryGuiTest, AnAnswerToAnEarlierQuestionNeverAnswersTheNextOne) {
  auto gui = MakeGui();
  // The first dialog: "Recover" answers, the dialog stays open while the recovery works, the
  // next question comes meanwhile; then a second click on the first dialog and its late close
  // (without a yes) come. The second dialog answers yes by its result alone.
  gui->steps.push_back([&](GuiLib::CPropBag& bag) {
    gui->Press(L"T");
    ASSERT_TRUE(gui->WaitForQuestions(2));
    gui->Press(L"F");
    bag.SetString(L"return.value", L"F");
  });
  gui->steps.push_back([](GuiLib::CPropBag& bag) { bag.SetString(L"return.value", L"T"); });
  Asker asker(gui.get(), 2);
  ASSERT_TRUE(PumpUntil([&] { return asker.Count() == 2; }));
  EXPECT_EQ(asker.Answers(), (std::vector<bool>{true, true}));
  std::vector<std::wstring> dialogs = gui->Dialogs();
  EXPECT_EQ(std::count(dialogs.begin(), dialogs.end(), L"UsbRecovery"), 2);
}

TEST_F(UsbRecoveryGuiTest, ADialogsButtonsAnswerOnlyWhileItIsOpen) {
  auto gui = MakeGui();
  gui->steps.push_back([](GuiLib::CPropBag& bag) { bag.SetString(L"return.value", L"T"); });
  Asker asker(gui.get(), 1);
  ASSERT_TRUE(gui->WaitForQuestions(1));
  // a click that no open dialog made (the question's dialog has not opened yet)
  gui->Press(L"F");
  ASSERT_TRUE(PumpUntil([&] { return asker.Count() == 1; }));
  EXPECT_EQ(asker.Answers(), std::vector<bool>{true});
}

TEST_F(UsbRecoveryGuiTest, ASkinWithoutTheDialogAnswersNo) {
  std::string folder = sandbox_.Path("skin-no-recovery");
  std::string skin = CopySlate(folder);
  std::string dialogs = lumetra::testing::ReadFile(folder + "/dialogs.xml");
  size_t at = dialogs.find("name=\"UsbRecovery\"");
  ASSERT_NE(at, std::string::npos);
  dialogs.replace(at, 18, "name=\"UsbRecoveryGone\"");
  lumetra::testing::WriteFile(folder + "/dialogs.xml", dialogs);
  auto gui = MakeGui(lumetra::str::ConvertUTF82W(skin));
  gui->realDialogs = true;
  Asker asker(gui.get(), 2);
  ASSERT_TRUE(PumpUntil([&] { return asker.Count() == 2; }));
  EXPECT_EQ(asker.Answers(), (std::vector<bool>{false, false}));
}

// A player in recovery mode on the simulated bus: the recovery's own thread asks about it.
class RecoveryPlayer {
public:
  RecoveryPlayer() : m_function(LumetraUsbMakeFunction(0x7D5E, 0x0108, L"rec0001", GUID_DEVCLASS_USB)) {
    m_function.recovery = true;
    LumetraUsbSetRecoveryScript(m_function.interfacePath, LumetraRecoveryScript{});
  }
  ~RecoveryPlayer() { LumetraUsbUnplug(m_function.interfacePath); }
  bool Plug() { return LumetraUsbPlug(m_function); }
  std::vector<DWORD> Commands() { return LumetraUsbRecoveryRecord(m_function.interfacePath).commands; }

private:
  LumetraUsbFunction m_function;
};

TEST_F(UsbRecoveryGuiTest, TakingTheInterfaceDownWhileAQuestionWaitsEndsAtOnce) {
  // Each round takes the interface down at another point of the recovery thread's question:
  // while nobody has seen it yet, and racing it from the moment the player appears.
  struct Row {
    const char* label;
    bool waitForQuestion;
  } rows[] = {{"a question nobody sees", true}, {"racing the player's arrival", false}, {"racing again", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    world_.reset();
    world_ = std::make_unique<GuiWorld>();
    RecoveryPlayer player;
    auto gui = MakeGui();
    gui->dropQuestions = true;
    ASSERT_TRUE(player.Plug());
    if (row.waitForQuestion)
      ASSERT_TRUE(PumpUntil([&] { return gui->Questions() >= 1; }));
    else
      PumpUntil([&] { return gui->Questions() >= 1; }, std::chrono::milliseconds(1));
    gui.reset();  // waits for the recovery's thread
    EXPECT_TRUE(player.Commands().empty()) << "the player was not touched";
  }
}

}  // namespace
