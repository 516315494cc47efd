// The default skin "Slate", loaded headless from its XML and from its compiled cache: every
// object the application looks up answers with its interface; every dialog the application
// opens runs modally and closes with its answer; the settings and feedback windows answer with
// their commands; and the main window's screenshot shows the state it was put in.
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"
#include "gui/guilib/tests/TestSkin.h"
#include "gui/guilib/w32/W32Window.h"
#include "gui/guilib/widgets/ButtonGuiObj.h"
#include "gui/guilib/widgets/DbGridGuiObj.h"
#include "gui/guilib/widgets/SliderGuiObj.h"
#include "gui/guilib/widgets/TextGuiObj.h"
#include "gui/guilib/widgets/W32GuiObj.h"
#include "gui/guilib/widgets/tests/SlateScreen.h"
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"
#include "gui/guilib/window/Window.h"
#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>

namespace GuiLib::widgettest {
namespace {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as a GUID, so the table below carries the published
// identifiers rather than the headers' constants.
GUID Guid(const char* text) {
  GUID g{};
  unsigned long data1 = 0;
  unsigned int d2 = 0, d3 = 0, b[8] = {};
  std::sscanf(text, "%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &data1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
              &b[5], &b[6], &b[7]);
  g.Data1 = static_cast<uint32_t>(data1);
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b[i]);
  return g;
}

const char* const kDatabaseControl = "8A418229-ACDA-44C6-9280-61F641B555E6";
const char* const kScrollbarControl = "DECBDF0E-A36C-4086-9D61-960873E3CE36";
const char* const kSliderControl = "39DA5608-8DF6-414D-983A-EC80924A559C";
const char* const kChildWndControl = "997C1168-E673-4FE2-927A-F8EA6A8DB67A";
const char* const kEditBoxControl = "439EC525-87F1-4A8B-873B-985A8EB875F3";
const char* const kTextControl = "2D665EE0-2C0B-4B14-A6F0-09AAF663ECAE";
const char* const kBoolVarControl = "724B7F47-47E0-42FD-A7EA-ECE3DF4F611B";
const char* const kIconControl = "FD236240-0A44-4985-838C-4DFED9FA648F";
const char* const kTextButtonControl = "7575351D-08F3-4C0D-B8A7-0DD55B850A76";
const char* const kGuiControl = "FDE23DDB-FFBA-420E-AAD5-075C4F311C0E";

const char* const kGrids[] = {"NowPlayingList",    "StationGrid",   "DeviceStationGrid",   "LibraryGrid",
                              "DeviceLibraryGrid", "PlaylistsGrid", "DevicePlaylistsGrid", "TaskList"};

// Runs queued steps from inside whatever message loop is running (a modal dialog's above all).
class Steps {
public:
  Steps() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Steps::Proc;
    wc.lpszClassName = L"SlateTestSteps";
    RegisterClassW(&wc);
    m_window = CreateWindowExW(0, L"SlateTestSteps", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    s_steps = &m_queue;
  }
  ~Steps() {
    DestroyWindow(m_window);
    s_steps = nullptr;
  }
  HWND Window() const { return m_window; }
  void Add(std::function<void()> step) {
    m_queue.push_back(std::move(step));
    PostMessageW(m_window, WM_APP, 0, 0);
  }

private:
  static LRESULT Proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message != WM_APP || !s_steps || s_steps->empty()) return DefWindowProcW(window, message, w, l);
    std::function<void()> step = std::move(s_steps->front());
    s_steps->pop_front();
    step();
    return 0;
  }
  static inline std::deque<std::function<void()>>* s_steps = nullptr;
  HWND m_window = nullptr;
  std::deque<std::function<void()>> m_queue;
};

class SlateTest : public lumetra::testing::SandboxTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    dir_ = sandbox_.Root() + "/Slate";
    ASSERT_TRUE(slate::CopySkin(dir_, GetParam()));
    gui_ = std::make_unique<CW32AppGui>();
    gui_->GetApp()->SetPersistentDataStore(&store_);
    gui_->OnExecuteCommand.Hook([this](const std::wstring& c, CPropBag& bag) {
      std::wstring text = c;
      for (const auto& [k, v] : bag)
        if (k != L"execute.command" && k != L"send.to" && k != L"on.event") text += L" " + k + L"=" + v;
      commands_.push_back(text);
    });
    ASSERT_TRUE(gui_->LoadSkin(Utf8ToWide(dir_ + "/playertest.xml")));
    PumpPending();
  }
  void TearDown() override {
    gui_.reset();
    feeder_.reset();
  }
  IAppGui* App() { return gui_->GetApp(); }
  IGuiObject* Object(const std::wstring& name) { return dynamic_cast<IGuiObject*>(App()->FindByName(name)); }
  bool Shown(const std::wstring& window) {
    IWindow* w = App()->FindWindow(window);
    return w && !w->IsHidden();
  }
  // A left click in the middle of a button, as the window routes it.
  void Click(const std::wstring& name) {
    IGuiObject* button = Object(name);
    ASSERT_NE(button, nullptr) << WideToUtf8(name);
    GuiRect r;
    button->GetRect(r);
    int32_t x = r.left + r.Width() / 2, y = r.top + r.Height() / 2;
    button->OnMouseOver(x, y);
    button->OnButtonDown(x, y, 1);
    button->OnButtonUp(x, y, 1);
  }
  CPropBag Fire(const std::wstring& event, const std::vector<std::pair<std::wstring, std::wstring>>& attributes) {
    CPropBag bag;
    bag.SetString(L"fire.event", event);
    for (const auto& [k, v] : attributes) bag.SetString(k, v);
    App()->ReceiveAction(bag);
    return bag;
  }
  std::vector<std::wstring> Commands() {
    std::vector<std::wstring> c;
    c.swap(commands_);
    return c;
  }

  std::string dir_;
  testskin::CMemoryStore store_;
  std::unique_ptr<CW32AppGui> gui_;
  std::unique_ptr<RecordingFeeder> feeder_;
  std::vector<std::wstring> commands_;
};

TEST_P(SlateTest, EveryObjectTheApplicationLooksUpAnswersWithItsInterface) {
  std::vector<std::pair<std::string, const char*>> rows;
  for (const char* grid : kGrids) {
    rows.emplace_back(grid, kDatabaseControl);
    rows.emplace_back(std::string(grid) + ".Scrollbar", kScrollbarControl);
  }
  const std::pair<std::string, const char*> named[] = {
      {"TrackProgress", kSliderControl},
      {"TaskProgress", kSliderControl},
      {"RadioWindow", kChildWndControl},
      {"VisVideoWindow", kChildWndControl},
      {"SearchEditBox", kEditBoxControl},
      {"CurrentTrackTime", kTextControl},
      {"TotalTrackTime", kTextControl},
      {"UploadUsageInfo.BoolVar", kBoolVarControl},
      {"ShowIconTray.BoolVar", kBoolVarControl},
      {"AlwaysOnTop.BoolVar", kBoolVarControl},
      {"AddIcon", kIconControl},
      {"AddDisabledIcon", kIconControl},
      {"SettingsButton", kTextButtonControl},
      {"PlayButton", kGuiControl},
      {"CloseButton", kGuiControl},
  };
  rows.insert(rows.end(), std::begin(named), std::end(named));
  for (const auto& [name, iid] : rows)
    EXPECT_NE(App()->GetControl(Utf8ToWide(name), Guid(iid)), nullptr) << name << " " << iid;
  // Objects found by name: the menu the application shows and the fonts of the station grid.
  for (const wchar_t* name : {L"Visualization.Menu", L"station_list_add_font", L"station_list_add_disabled_font"})
    EXPECT_NE(App()->FindByName(name), nullptr) << WideToUtf8(name);
  // The windows: the two the application names, and one per dialog.
  for (const wchar_t* window : {L"JukeboxWindow",
                                L"MiniWindow",
                                L"SettingsWindow",
                                L"FeedbackWindow",
                                L"AddFileSettings",
                                L"DeleteRadioTracksSettings",
                                L"DeviceStationManagerSettings",
                                L"DeviceLibraryManagerSettings",
                                L"DeviceLibraryPlaylistsManagerSettings",
                                L"DeviceStationManagerFullDiag",
                                L"DeviceStationManagerHelpDiag",
                                L"DeviceStationManagerSaveDiag",
                                L"DeviceLibraryManagerFullDiag",
                                L"DeviceLibraryManagerHelpDiag",
                                L"DeviceLibraryManagerSaveDiag",
                                L"DeviceLibraryManagerPortableMustSyncDiag",
                                L"DeviceLibraryManagerWindowsMediaVersionDiag",
                                L"DeviceLibraryManagerConnectFailedDiag",
                                L"TimeoutSettings",
                                L"UsbRecovery",
                                L"StationExhausted",
                                L"PendingJobsShutdown",
                                L"ReclaimFileAssociations"})
    EXPECT_NE(App()->FindWindow(window), nullptr) << WideToUtf8(window);
  EXPECT_TRUE(Shown(L"JukeboxWindow"));
  EXPECT_FALSE(Shown(L"MiniWindow"));
  // The default album art beside the skin.
  IBitmap* logo = nullptr;
  IBitmap::CreateBitmap(logo);
  EXPECT_TRUE(logo->LoadJpegFrom(Utf8ToWide(dir_ + "/"), L"lumetra_logo_75x75.jpg", false));
  EXPECT_EQ(logo->GetWidth(), 75);
  EXPECT_EQ(logo->GetHeight(), 75);
  IBitmap::ReleaseBitmap(logo);
  EXPECT_FALSE(Shown(L"UsbRecovery"));
}

TEST_P(SlateTest, EveryDialogRunsModallyAndClosesWithItsAnswer) {
  struct Row {
    const wchar_t* id;
    const wchar_t* button;  // the button that answers
    std::vector<std::wstring> commands;
    const wchar_t* returnValue;
  } rows[] = {
      {L"AddFileSettings", L"AddFileSettings.Ok", {L"AddFilesSettings ManuallyAddFiles=T ScanDrives=F"}, L"T"},
      {L"AddFileSettings", L"AddFileSettings.Scan", {L"AddFilesSettings ManuallyAddFiles=F ScanDrives=T"}, L"T"},
      {L"AddFileSettings", L"AddFileSettings.Cancel", {}, L"F"},
      {L"DeleteRadioTracksSettings", L"DeleteRadioTracksSettings.Ok", {L"DeleteRadioTracksSettings"}, L"T"},
      {L"DeleteRadioTracksSettings", L"DeleteRadioTracksSettings.Cancel", {}, L"F"},
      {L"DeviceStationManagerSettings", L"DeviceStationManagerSettings.Ok", {}, L"T"},
      {L"DeviceLibraryManagerSettings", L"DeviceLibraryManagerSettings.Ok", {}, L"T"},
      {L"DeviceLibraryPlaylistsManagerSettings", L"DeviceLibraryPlaylistsManagerSettings.Ok", {}, L"T"},
      {L"DeviceStationManagerFullDiag", L"DeviceStationManagerFullDiag.Ok", {}, L"T"},
      {L"DeviceStationManagerHelpDiag", L"DeviceStationManagerHelpDiag.Ok", {}, L"T"},
      {L"DeviceStationManagerSaveDiag", L"DeviceStationManagerSaveDiag.Ok", {}, L"T"},
      {L"DeviceLibraryManagerFullDiag", L"DeviceLibraryManagerFullDiag.Ok", {}, L"T"},
      {L"DeviceLibraryManagerHelpDiag", L"DeviceLibraryManagerHelpDiag.Ok", {}, L"T"},
      {L"DeviceLibraryManagerSaveDiag",
       L"DeviceLibraryManagerSaveDiag.Ok",
       {L"SkinDeviceLibraryManagerSaveDiagDismissed"},
       L"T"},
      {L"DeviceLibraryManagerPortableMustSyncDiag", L"DeviceLibraryManagerPortableMustSyncDiag.Ok", {}, L"T"},
      {L"DeviceLibraryManagerWindowsMediaVersionDiag", L"DeviceLibraryManagerWindowsMediaVersionDiag.Ok", {}, L"T"},
      {L"DeviceLibraryManagerConnectFailedDiag", L"DeviceLibraryManagerConnectFailedDiag.Ok", {}, L"T"},
      {L"TimeoutSettings", L"TimeoutSettings.Ok", {L"RadioTimeOutSettings"}, L"T"},
      {L"StationExhausted", L"StationExhausted.Ok", {}, L"T"},
      {L"PendingJobsShutdown", L"PendingJobsShutdown.Ok", {}, L"T"},
      {L"PendingJobsShutdown", L"PendingJobsShutdown.Cancel", {}, L"F"},
      {L"ReclaimFileAssociations", L"ReclaimFileAssociations.Ok", {}, L"T"},
      {L"ReclaimFileAssociations", L"ReclaimFileAssociations.Cancel", {}, L"F"},
  };
  Steps steps;
  for (const Row& r : rows) {
    std::string label = WideToUtf8(r.button);
    bool shownInside = false, modalInside = false;
    steps.Add([&] {
      shownInside = Shown(r.id);
      modalInside = App()->GetModalWindow() == App()->FindWindow(r.id);
      Click(r.button);
    });
    // Should the answer not close it, the dialog is closed here, and the row fails below.
    bool stillOpen = false;
    steps.Add([&] {
      stillOpen = Shown(r.id);
      if (stillOpen) Fire(L"EndDialog", {{L"id", r.id}});
    });
    CPropBag bag = Fire(L"Dialog", {{L"id", r.id}, {L"device_capacity", L"15"}});
    PumpPending();
    EXPECT_TRUE(shownInside) << label;
    EXPECT_TRUE(modalInside) << label;
    EXPECT_FALSE(stillOpen) << label;
    EXPECT_FALSE(Shown(r.id)) << label;
    EXPECT_EQ(App()->GetModalWindow(), nullptr) << label;
    const std::wstring* value = bag.GetStringPtr(L"return.value");
    ASSERT_NE(value, nullptr) << label;
    EXPECT_EQ(*value, r.returnValue) << label;
    EXPECT_EQ(Commands(), r.commands) << label;
  }
}

// The program's own quit, or its shutdown posted to the thread, reaching an open dialog ends the
// dialog and is left for the program's loop; a dialog's own answer is not.
TEST_P(SlateTest, TheProgramsQuitOrShutdownEndsAnOpenDialogAndReachesTheLoopOutside) {
  const UINT shutdown = RegisterWindowMessageW(L"SlateTest.Shutdown");
  GuiLib::CW32Window::SetShutdownMessage(shutdown);
  enum How { kQuit, kToTheThread, kToAWindow };
  const struct {
    const char* label;
    How how;
  } rows[] = {{"the program's quit", kQuit},
              {"a shutdown posted to the thread", kToTheThread},
              {"a shutdown posted to a window", kToAWindow}};
  for (const auto& row : rows) {
    Steps steps;
    bool modalInside = false;
    steps.Add([&] {
      modalInside = App()->GetModalWindow() == App()->FindWindow(L"StationExhausted");
      if (row.how == kQuit)
        PostQuitMessage(3);
      else if (row.how == kToTheThread)
        PostThreadMessageW(GetCurrentThreadId(), shutdown, 4, 0);
      else
        PostMessageW(steps.Window(), shutdown, 4, 0);
    });
    Fire(L"Dialog", {{L"id", L"StationExhausted"}});
    EXPECT_TRUE(modalInside) << row.label;
    MSG left{};
    ASSERT_TRUE(PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) << row.label;
    if (row.how == kQuit) {
      EXPECT_EQ(left.message, static_cast<UINT>(WM_QUIT)) << row.label;
      EXPECT_EQ(left.wParam, 3u) << row.label;
    } else {
      EXPECT_EQ(left.message, shutdown) << row.label;
      EXPECT_EQ(left.wParam, 4u) << row.label;
      EXPECT_EQ(left.hwnd, row.how == kToAWindow ? steps.Window() : nullptr) << row.label;
    }
    // the dialog's own answer ends it and nothing more
    steps.Add([&] { Click(L"StationExhausted.Ok"); });
    CPropBag bag = Fire(L"Dialog", {{L"id", L"StationExhausted"}});
    const std::wstring* value = bag.GetStringPtr(L"return.value");
    ASSERT_NE(value, nullptr) << row.label;
    EXPECT_EQ(*value, L"T") << row.label;
    EXPECT_FALSE(PeekMessageW(&left, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << row.label;
  }
  GuiLib::CW32Window::SetShutdownMessage(0);
}

TEST_P(SlateTest, TheRecoveryDialogIsUpdatedAndClosedByTheApplication) {
  Steps steps;
  std::vector<std::wstring> lines;
  bool openAfterAnswer = false;
  steps.Add([&] {
    Fire(L"UpdateUsbRecoveryDialog", {{L"msgtext", L"Recovering the player"}});
    if (auto* text = dynamic_cast<CMultiLineTextGuiObj*>(Object(L"UsbRecovery.Message"))) {
      text->LayOutVisible();
      lines = text->LaidOutLines();
    }
    Click(L"UsbRecovery.Ok");
  });
  steps.Add([&] {
    openAfterAnswer = Shown(L"UsbRecovery");
    Fire(L"EndDialog", {{L"id", L"UsbRecovery"}});
  });
  Fire(L"Dialog", {{L"id", L"UsbRecovery"}});
  EXPECT_EQ(lines, std::vector<std::wstring>{L"Recovering the player"});
  EXPECT_TRUE(openAfterAnswer) << "the dialog waits for the application";
  EXPECT_FALSE(Shown(L"UsbRecovery"));
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"UsbRecoveryStart recover=T"});
  // Declined, it closes at once.
  steps.Add([&] { Click(L"UsbRecovery.Cancel"); });
  steps.Add([&] { Fire(L"EndDialog", {{L"id", L"UsbRecovery"}}); });
  Fire(L"Dialog", {{L"id", L"UsbRecovery"}});
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"UsbRecoveryStart recover=F"});
  EXPECT_FALSE(Shown(L"UsbRecovery"));
}

TEST_P(SlateTest, TheSettingsAndFeedbackWindowsAnswerWithTheirCommands) {
  Click(L"SettingsButton");
  EXPECT_TRUE(Shown(L"SettingsWindow"));
  std::wstring selected;
  ASSERT_TRUE(Object(L"Settings.UploadUsageInfo")->GetRunTimePropValue(L"!selected", selected));
  EXPECT_EQ(selected, L"T") << "seeded from its variable";
  Click(L"Settings.DeleteRemovedFiles");
  Click(L"Settings.Ok");
  EXPECT_FALSE(Shown(L"SettingsWindow"));
  EXPECT_EQ(Commands(), std::vector<std::wstring>{
                            L"Settings DefaultPlayerForM3U=F DefaultPlayerForMP3=F DefaultPlayerForWMA=F "
                            L"DeleteRemovedFiles=T PlayOnDoubleClick=T ReclaimMediaFiles=ask ResetDontShowMe=F "
                            L"ShowIconTray=T UploadUsageInfo=T"});
  std::wstring value;
  ASSERT_TRUE(Object(L"DeleteRemovedFiles.BoolVar")->GetRunTimePropValue(L"!value", value));
  EXPECT_EQ(value, L"T");

  Click(L"FeedbackButton");
  EXPECT_TRUE(Shown(L"FeedbackWindow"));
  auto* edit = static_cast<IEditBoxWndControl*>(App()->GetControl(L"FeedbackEditBox", IID_IEditBoxWndControl));
  ASSERT_NE(edit, nullptr);
  edit->SetText(L"The radio stops");
  Click(L"Feedback.UploadLogs");
  Click(L"Feedback.Send");
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"BrowserSendFeedback text=The radio stops uploadlogs=T"});
  EXPECT_FALSE(Shown(L"FeedbackWindow"));
}

TEST_P(SlateTest, RowsDroppedFromOneListOnAnotherRunTheTransferOfThePair) {
  // What each drop asks for, by the list dropped on and the list the rows came from; every other
  // pair asks for nothing (the now-playing list moves its own rows itself).
  struct Transfer {
    std::wstring select, command;
  };
  const Transfer plain, played{L"selectdropped", L"playfirstdroppedifnotplaying"};
  const std::map<std::pair<std::wstring, std::wstring>, Transfer> transfers = {
      {{L"NowPlayingList", L"LibraryGrid"}, played},       {{L"NowPlayingList", L"PlaylistsGrid"}, played},
      {{L"LibraryGrid", L"NowPlayingList"}, plain},        {{L"LibraryGrid", L"DeviceLibraryGrid"}, plain},
      {{L"PlaylistsGrid", L"LibraryGrid"}, plain},         {{L"PlaylistsGrid", L"NowPlayingList"}, plain},
      {{L"PlaylistsGrid", L"DevicePlaylistsGrid"}, plain}, {{L"DeviceLibraryGrid", L"LibraryGrid"}, plain},
      {{L"DevicePlaylistsGrid", L"PlaylistsGrid"}, plain}, {{L"DeviceStationGrid", L"DeviceStationGrid"}, plain},
  };
  Commands();
  for (const char* into : kGrids) {
    for (const char* from : kGrids) {
      std::wstring target = Utf8ToWide(into), source = Utf8ToWide(from);
      SCOPED_TRACE(WideToUtf8(source + L" onto " + target));
      IGuiObject* grid = Object(target);
      IGuiObject* dragged = Object(source);
      ASSERT_NE(grid, nullptr);
      ASSERT_NE(dragged, nullptr);
      GuiRect r;
      grid->GetRect(r);
      // as the window drops: only on a grid that takes the drop (a grid without rows drops at 0)
      auto payload = reinterpret_cast<intptr_t>(dragged);
      if (grid->CanAcceptDrop(r.left + 20, r.bottom - 2, payload))
        grid->OnObjectDropped(r.left + 20, r.bottom - 2, payload);
      std::vector<std::wstring> want;
      auto pair = transfers.find({target, source});
      if (pair != transfers.end())
        want.push_back(L"GuiTransfer clear=F command=" + pair->second.command + L" dest=" + target +
                       L" dropline=0 select=" + pair->second.select + L" source=" + source);
      EXPECT_EQ(Commands(), want);
    }
  }
}

TEST_P(SlateTest, PlayerButtonsTheTaskPanelAndClosing) {
  Click(L"PlayButton");
  Click(L"NextButton");
  Click(L"AddFolderButton");
  EXPECT_EQ(Commands(), (std::vector<std::wstring>{L"PlayerPlay", L"PlayerNext",
                                                   L"LibraryAddFolder parent=JukeboxWindow "
                                                   L"title=Add a folder to your library"}));
  Fire(L"OnPlayerPlay", {});
  Click(L"PauseButton");
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"PlayerPause"}) << "playing enables pause";
  // A stop (a sign-out, the end of the list) gives play back and takes pause away.
  Fire(L"OnPlayerStop", {});
  Click(L"PauseButton");
  Click(L"PlayButton");
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"PlayerPlay"}) << "a stop enables play again";
  // The volume slider runs its command as it slides.
  auto* volume = static_cast<ISliderControl*>(App()->GetControl(L"VolumeSlider", IID_ISliderControl));
  ASSERT_NE(volume, nullptr);
  EXPECT_DOUBLE_EQ(volume->GetValue(), 80);
  IGuiObject* slider = Object(L"VolumeSlider");
  GuiRect sr;
  slider->GetRect(sr);
  slider->OnButtonDown(sr.left + 5, sr.top + 5, 1);
  slider->OnButtonUp(sr.left + 5, sr.top + 5, 1);
  std::vector<std::wstring> slid = Commands();
  ASSERT_FALSE(slid.empty());
  EXPECT_EQ(slid.back(), L"PlayerVolume volume=0");
  // The task panel follows "ShowTaskManager".
  for (const wchar_t* hidden : {L"F", L"T"}) {
    Fire(L"ShowTaskManager", {{L"hidden", hidden}});
    for (const wchar_t* name : {L"TaskList", L"TaskProgress", L"TaskStatus"})
      EXPECT_EQ(Object(name)->IsHidden(), hidden == std::wstring(L"T")) << WideToUtf8(name);
  }
  // Progress texts.
  Fire(L"OnPlayerProgress", {{L"secs", L"75"}, {L"length_secs", L"200"}});
  auto* current = dynamic_cast<CTextGuiObj*>(Object(L"CurrentTrackTime"));
  auto* total = dynamic_cast<CTextGuiObj*>(Object(L"TotalTrackTime"));
  ASSERT_NE(current, nullptr);
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(current->Text(), L"1:15");
  EXPECT_EQ(total->Text(), L"3:20");
  // The close button and closing the window both shut down.
  Click(L"CloseButton");
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"GuiShutdown"});
  PostMessageW(gui_->GetWindowHandle(L"JukeboxWindow"), WM_CLOSE, 0, 0);
  PumpPending();
  EXPECT_EQ(Commands(), std::vector<std::wstring>{L"GuiShutdown"});
}

// Tracks dropped on the player's list, or deleted from it, wait there: its two buttons, shown
// while a player is connected, save them to the player or discard them.
TEST_P(SlateTest, ThePlayersChangesAreSavedOrDiscardedWhileItIsConnected) {
  auto clickBoth = [&] {
    Click(L"DeviceLibrarySaveButton");
    Click(L"DeviceLibraryCancelButton");
    return Commands();
  };
  EXPECT_EQ(clickBoth(), std::vector<std::wstring>{}) << "no player yet";
  Fire(L"OnDeviceChange", {{L"deviceconnected", L"1"}, {L"accountmatch", L"0"}});
  EXPECT_EQ(clickBoth(), (std::vector<std::wstring>{L"SkinDeviceLibrarySave", L"SkinDeviceLibraryCancel"}));
  Fire(L"OnDeviceChange", {{L"deviceconnected", L"0"}});
  EXPECT_EQ(clickBoth(), std::vector<std::wstring>{}) << "the player pulled out";
}

TEST_P(SlateTest, EveryButtonTakesAClickAtItsMiddle) {
  // The window routes a click by hit test: a button outside its parent, or transparent in its
  // middle, would never see one.
  std::vector<std::wstring> names = {
      L"PrevButton",      L"PlayButton",           L"NextButton",          L"CloseButton",
      L"SettingsButton",  L"FeedbackButton",       L"AddFolderButton",     L"AddFilesButton",
      L"Settings.Ok",     L"Settings.Cancel",      L"Feedback.UploadLogs", L"Feedback.Send",
      L"Feedback.Cancel", L"AddFileSettings.Scan", L"AddFileSettings.Ok",  L"AddFileSettings.Cancel",
      L"UsbRecovery.Ok",  L"UsbRecovery.Cancel"};
  for (const wchar_t* toggle :
       {L"DefaultPlayerForM3U", L"DefaultPlayerForMP3", L"DefaultPlayerForWMA", L"UploadUsageInfo",
        L"DeleteRemovedFiles", L"PlayOnDoubleClick", L"ShowIconTray", L"AlwaysOnTop", L"ResetDontShowMe"})
    names.push_back(std::wstring(L"Settings.") + toggle);
  for (const wchar_t* dialog :
       {L"DeleteRadioTracksSettings", L"DeviceStationManagerSettings", L"DeviceLibraryManagerSettings",
        L"DeviceLibraryPlaylistsManagerSettings", L"DeviceStationManagerFullDiag", L"DeviceStationManagerHelpDiag",
        L"DeviceStationManagerSaveDiag", L"DeviceLibraryManagerFullDiag", L"DeviceLibraryManagerHelpDiag",
        L"DeviceLibraryManagerSaveDiag", L"DeviceLibraryManagerPortableMustSyncDiag",
        L"DeviceLibraryManagerWindowsMediaVersionDiag", L"DeviceLibraryManagerConnectFailedDiag", L"TimeoutSettings",
        L"StationExhausted", L"PendingJobsShutdown", L"ReclaimFileAssociations"})
    names.push_back(std::wstring(dialog) + L".Ok");
  for (const wchar_t* question : {L"DeleteRadioTracksSettings", L"PendingJobsShutdown", L"ReclaimFileAssociations"})
    names.push_back(std::wstring(question) + L".Cancel");
  std::vector<std::string> missed;
  auto check = [&](const std::wstring& name) {
    IGuiObject* button = Object(name);
    GuiRect r;
    if (button) button->GetRect(r);
    if (!button || r.IsEmpty() || button->HitTest(r.left + r.Width() / 2, r.top + r.Height() / 2, nullptr) != button)
      missed.push_back(WideToUtf8(name));
  };
  for (const std::wstring& name : names) check(name);
  // The pause button takes clicks while something plays, the visualisation's once the player
  // has one, the portable player's while one is connected.
  Fire(L"OnPlayerPlay", {});
  check(L"PauseButton");
  Fire(L"OnVisChange", {{L"visindex", L"0"}, {L"visname", L"Bars"}});
  check(L"VisualizationButton");
  Fire(L"OnDeviceChange", {{L"deviceconnected", L"1"}, {L"accountmatch", L"1"}});
  check(L"DeviceLibrarySaveButton");
  check(L"DeviceLibraryCancelButton");
  EXPECT_TRUE(missed.empty()) << ::testing::PrintToString(missed);
}

TEST_P(SlateTest, TheMainWindowsScreenshotShowsItsState) {
  std::vector<slate::Probe> probes = slate::PrepareScreen(*gui_, feeder_);
  ASSERT_FALSE(probes.empty());
  auto* window = dynamic_cast<CWindow*>(App()->FindWindow(L"JukeboxWindow"));
  ASSERT_NE(window, nullptr);
  window->Repaint();
  IBitmap* image = window->GetBackBuffer();
  ASSERT_NE(image, nullptr);
  auto misses = slate::Misses(probes, [&](int32_t x, int32_t y) {
    const uint8_t* p = image->ConstPixelAt(x, y);
    return p ? std::array<int, 3>{p[2], p[1], p[0]} : std::array<int, 3>{-100, -100, -100};
  });
  EXPECT_TRUE(misses.empty()) << ::testing::PrintToString(misses);
}

// Colours of the skin's images that the tests below look for.
const std::array<int, 3> kBackground{40, 44, 52}, kFrame{86, 94, 108}, kTrack{30, 34, 40};

// Blending rounds: a channel within 3 of the colour is the colour.
bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > 3) return false;
  return true;
}

// The window's pixels after a repaint, as (red, green, blue); {-1, -1, -1} outside.
std::function<std::array<int, 3>(int32_t, int32_t)> Painted(IAppGui* app, const wchar_t* name) {
  auto* window = dynamic_cast<CWindow*>(app->FindWindow(name));
  if (!window) return [](int32_t, int32_t) { return std::array<int, 3>{-1, -1, -1}; };
  window->Repaint();
  IBitmap* image = window->GetBackBuffer();
  return [image](int32_t x, int32_t y) {
    const uint8_t* p = image ? image->ConstPixelAt(x, y) : nullptr;
    return p ? std::array<int, 3>{p[2], p[1], p[0]} : std::array<int, 3>{-1, -1, -1};
  };
}

// A list's header label keeps away from its column's edge, as its rows' texts do.
TEST_P(SlateTest, HeaderLabelsStandInsideTheirColumns) {
  auto pixel = Painted(App(), L"JukeboxWindow");
  for (const wchar_t* name : {L"LibraryGrid", L"PlaylistsGrid", L"StationGrid", L"DeviceStationGrid",
                              L"DeviceLibraryGrid", L"DevicePlaylistsGrid"}) {
    auto* grid = dynamic_cast<CDbGridGuiObj*>(Object(name));
    ASSERT_NE(grid, nullptr) << WideToUtf8(name);
    GuiRect g = slate::RectOf(*gui_, name);
    int32_t first = -1;  // the leftmost column of the label's light pixels
    for (int32_t x = g.left; x < g.left + 40 && first < 0; ++x)
      for (int32_t y = g.top; y < g.top + grid->GetHeaderHeight(); ++y)
        if (pixel(x, y)[0] > 150) first = x;
    EXPECT_GE(first - g.left, 4) << WideToUtf8(name);
    EXPECT_LE(first - g.left, 8) << WideToUtf8(name);
    EXPECT_GE(grid->GetHeaderHeight(), 18) << WideToUtf8(name) << ": room above and below the label";
  }
}

// A scrollbar shows over its track only while its list needs scrolling, its knob the page's
// share of the track.
TEST_P(SlateTest, ScrollbarsShowOnlyForListsThatScroll) {
  auto* grid = dynamic_cast<CDbGridGuiObj*>(Object(L"LibraryGrid"));
  ASSERT_NE(grid, nullptr);
  GuiRect b = slate::RectOf(*gui_, L"LibraryGrid.Scrollbar");
  struct Row {
    const char* label;
    int32_t rows;
    bool shown;
  } rows[] = {{"an empty list", 0, false},
              {"a list that fits", 5, false},
              {"a long list", 100, true},
              {"emptied again", 0, false}};
  for (const Row& r : rows) {
    feeder_ = std::make_unique<RecordingFeeder>(r.rows, std::vector<int32_t>{0});
    for (DbGridRow& row : feeder_->model) row.values = {L"Artist", L"10"};  // the artist level's two
    grid->SetFeeder(feeder_.get());
    grid->Refresh();
    PumpPending();
    EXPECT_EQ(!Object(L"LibraryGrid.Scrollbar")->IsHidden(), r.shown) << r.label;
    auto pixel = Painted(App(), L"JukeboxWindow");
    int32_t knob = 0;  // the knob's length down the middle of the track, inside its frame
    for (int32_t y = b.top + 1; y < b.bottom; ++y) knob += Near(pixel(b.left + 5, y), kFrame) ? 1 : 0;
    EXPECT_TRUE(Near(pixel(b.left + 5, b.bottom - 3), kTrack)) << r.label << ": the track below";
    if (r.shown) {
      int32_t page = grid->GetDisplayRowCount();
      EXPECT_NEAR(knob, b.Height() * page / r.rows, 3) << r.label;
    } else {
      EXPECT_EQ(knob, 0) << r.label << ": no knob";
    }
    grid->DetachFeeder();
  }
}

// Buttons side by side stand 8 pixels apart, the last one on the window's right margin.
TEST_P(SlateTest, ButtonsInARowStandEvenlyApart) {
  struct Row {
    const char* label;
    std::vector<const wchar_t*> buttons;
    int32_t right;  // where the last one ends (its rectangle's right), or -1
  } rows[] = {
      {"the main window's buttons", {L"VisualizationButton", L"SettingsButton", L"FeedbackButton"}, 791},
      {"the library's buttons", {L"AddFolderButton", L"AddFilesButton"}, -1},
      {"the player's buttons", {L"DeviceLibrarySaveButton", L"DeviceLibraryCancelButton"}, 791},
      {"adding music", {L"AddFileSettings.Scan", L"AddFileSettings.Ok", L"AddFileSettings.Cancel"}, 343},
      {"a question", {L"PendingJobsShutdown.Ok", L"PendingJobsShutdown.Cancel"}, 343},
      {"a notice", {L"StationExhausted.Ok"}, 343},
      {"recovery", {L"UsbRecovery.Ok", L"UsbRecovery.Cancel"}, 343},
      {"settings", {L"Settings.Ok", L"Settings.Cancel"}, 383},
      {"feedback", {L"Feedback.Send", L"Feedback.Cancel"}, 383},
  };
  EXPECT_EQ(slate::RectOf(*gui_, L"CloseButton").right, 791);
  for (const Row& r : rows) {
    std::vector<GuiRect> rects;
    for (const wchar_t* name : r.buttons) rects.push_back(slate::RectOf(*gui_, name));
    for (size_t i = 1; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i].left - rects[i - 1].right - 1, 8) << r.label << " before " << WideToUtf8(r.buttons[i]);
      EXPECT_EQ(rects[i].top, rects[0].top) << r.label;
    }
    if (r.right >= 0) {
      EXPECT_EQ(rects.back().right, r.right) << r.label;
    }
  }
}

// Below the lists nothing is left empty: the application's service page and visualisation each
// have a framed place, beside the task panel's (the visualisation's, once the player has one;
// till then it shows the album art).
TEST_P(SlateTest, BelowTheListsEveryPlaceIsFramed) {
  Fire(L"OnVisChange", {{L"visindex", L"0"}, {L"visname", L"Bars"}});
  auto pixel = Painted(App(), L"JukeboxWindow");
  for (const wchar_t* name : {L"RadioWindow", L"VisVideoWindow"}) {
    GuiRect r = slate::RectOf(*gui_, name);
    ASSERT_FALSE(r.IsEmpty()) << WideToUtf8(name);
    int32_t mx = r.left + r.Width() / 2, my = r.top + r.Height() / 2;
    for (auto [x, y] : {std::pair{r.left - 1, my}, {r.right + 1, my}, {mx, r.top - 1}, {mx, r.bottom + 1}})
      EXPECT_TRUE(Near(pixel(x, y), kFrame)) << WideToUtf8(name) << " at (" << x << "," << y << ")";
    EXPECT_TRUE(Near(pixel(mx, my), kTrack)) << WideToUtf8(name) << ": its place inside";
  }
  // No band of the window's plain background across it, beyond a margin's width.
  int32_t lowest = 0;
  for (const char* grid : kGrids) lowest = std::max(lowest, slate::RectOf(*gui_, Utf8ToWide(grid).c_str()).bottom);
  int32_t run = 0, longest = 0;
  for (int32_t y = lowest + 1; y < 600 - 3; ++y) {
    bool plain = true;
    for (int32_t x = 3; x < 800 - 3 && plain; x += 2) plain = Near(pixel(x, y), kBackground);
    run = plain ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LE(longest, 10);
}

// A dialog opens over the middle of the main window, wherever the user moved that.
TEST_P(SlateTest, DialogsOpenOverTheMiddleOfTheMainWindow) {
  IWindow* main = App()->FindWindow(L"JukeboxWindow");
  ASSERT_NE(main, nullptr);
  main->MoveTo(GuiPoint{300, 200});
  GuiRect m;
  main->GetScreenRect(m);
  ASSERT_EQ(m.left, 300);
  auto centre = [](const GuiRect& r) { return std::pair{r.left + r.Width() / 2, r.top + r.Height() / 2}; };
  struct Row {
    const char* label;
    const wchar_t* window;
    const wchar_t* button;  // the main window's button that opens it, or null: the application's "Dialog"
  } rows[] = {{"a dialog the application opens", L"AddFileSettings", nullptr},
              {"the settings", L"SettingsWindow", L"SettingsButton"},
              {"feedback", L"FeedbackWindow", L"FeedbackButton"}};
  for (const Row& r : rows) {
    GuiRect at;
    if (r.button) {
      Click(r.button);
      App()->FindWindow(r.window)->GetScreenRect(at);
    } else {
      Steps steps;
      steps.Add([&] {
        App()->FindWindow(r.window)->GetScreenRect(at);
        Fire(L"EndDialog", {{L"id", r.window}});
      });
      Fire(L"Dialog", {{L"id", r.window}});
    }
    EXPECT_TRUE(Shown(r.window) == (r.button != nullptr)) << r.label;
    auto [x, y] = centre(at);
    auto [mx, my] = centre(m);
    EXPECT_NEAR(x, mx, 1) << r.label;
    EXPECT_NEAR(y, my, 1) << r.label;
  }
}

// The main window is never made smaller than 800 x 600.
TEST_P(SlateTest, TheMainWindowKeepsItsMinimumSize) {
  IWindow* window = App()->FindWindow(L"JukeboxWindow");
  ASSERT_NE(window, nullptr);
  window->SetSize(300, 200);
  int32_t w = 0, h = 0;
  window->GetSize(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
}

// The main window is sized from its edges up to the screen and laid out at every size: what
// stands right of the player keeps to the right edge, the three columns of lists share the
// width and their two rows the height, the panels stay under them, and nothing reaches past the
// window or over another; back at its smallest, everything is where the skin puts it.
TEST_P(SlateTest, TheMainWindowIsSizedFromItsEdgesUpToTheScreenAndLaidOutAtEachSize) {
  IWindow* window = App()->FindWindow(L"JukeboxWindow");
  ASSERT_NE(window, nullptr);
  const std::vector<std::wstring> lists = {L"NowPlayingList",     L"LibraryGrid",       L"PlaylistsGrid",
                                           L"StationGrid",        L"DeviceStationGrid", L"DeviceLibraryGrid",
                                           L"DevicePlaylistsGrid"};
  const std::vector<std::wstring> panels = {L"RadioPanel", L"VisPanel", L"TaskPanel"};
  std::vector<std::wstring> names = {
      L"TrackTitle",     L"PlayerMessage",  L"TrackProgress",  L"TotalTrackTime",  L"VolumeSlider",   L"SearchEditBox",
      L"CloseButton",    L"SettingsButton", L"FeedbackButton", L"AddFolderButton", L"AddFilesButton", L"RadioWindow",
      L"VisVideoWindow", L"AlbumArt",       L"TaskList",       L"TaskProgress",    L"TaskPanel.Idle"};
  names.insert(names.end(), {L"DeviceLibrarySaveButton", L"DeviceLibraryCancelButton"});
  for (const auto& list : lists) {
    names.push_back(list);
    names.push_back(list + L".Scrollbar");
  }
  names.insert(names.end(), panels.begin(), panels.end());
  auto around = [](const GuiRect& a, const GuiRect& b) {
    return GuiRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom));
  };
  auto rects = [&] {
    PumpPending();
    std::map<std::wstring, GuiRect> out;
    for (const std::wstring& name : names) out[name] = slate::RectOf(*gui_, name.c_str());
    return out;
  };
  auto check = [&](int32_t W, int32_t H) {
    int32_t w = 0, h = 0;
    window->GetSize(w, h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    auto r = rects();
    for (const auto& [name, rect] : r) {
      SCOPED_TRACE(WideToUtf8(name));
      EXPECT_FALSE(rect.IsEmpty());
      EXPECT_TRUE(GuiRect(4, 4, W - 5, H - 5)
                      .Contains(name == L"AlbumArt" ? GuiRect::FromXYWH(rect.left, rect.top, 72, 72) : rect))
          << "inside, off the resize zones";
    }
    EXPECT_EQ(r[L"CloseButton"].right, W - 9) << "at the right edge";
    EXPECT_EQ(r[L"DeviceLibraryCancelButton"].right, W - 9) << "the player's buttons too";
    EXPECT_LT(r[L"TrackTitle"].right, r[L"VolumeSlider"].left);
    EXPECT_EQ(r[L"TrackTitle"].Width(), r[L"PlayerMessage"].Width());
    EXPECT_LT(r[L"TotalTrackTime"].right, r[L"VolumeSlider"].left);
    EXPECT_LT(r[L"VolumeSlider"].right, r[L"SearchEditBox"].left);
    EXPECT_EQ(r[L"NowPlayingList"].Width() + r[L"LibraryGrid"].Width() + r[L"PlaylistsGrid"].Width(), 738 + W - 800);
    EXPECT_EQ(r[L"NowPlayingList"].Height() + r[L"StationGrid"].Height(), 380 + H - 600);
    for (size_t i = 0; i < lists.size(); ++i) {
      EXPECT_EQ(r[lists[i] + L".Scrollbar"].left, r[lists[i]].right + 1) << WideToUtf8(lists[i]);
      for (size_t j = i + 1; j < lists.size(); ++j) {
        const GuiRect a = around(r[lists[i]], r[lists[i] + L".Scrollbar"]);
        const GuiRect b = around(r[lists[j]], r[lists[j] + L".Scrollbar"]);
        EXPECT_TRUE(a.Intersect(b).IsEmpty()) << WideToUtf8(lists[i]) << " over " << WideToUtf8(lists[j]);
      }
      for (const auto& panel : panels) EXPECT_LT(r[lists[i]].bottom, r[panel].top);
    }
    EXPECT_EQ(r[L"TaskPanel"].left, r[L"PlaylistsGrid"].left);
    EXPECT_EQ(r[L"VisPanel"].right, r[L"LibraryGrid.Scrollbar"].right);
    EXPECT_LT(r[L"RadioPanel"].right, r[L"VisPanel"].left);
    EXPECT_TRUE(r[L"RadioPanel"].Contains(r[L"RadioWindow"]));
    // the art's picture (the object keeps room below it for a reflection)
    EXPECT_TRUE(r[L"VisPanel"].Contains(GuiRect::FromXYWH(r[L"AlbumArt"].left, r[L"AlbumArt"].top, 72, 72)));
    EXPECT_TRUE(r[L"TaskPanel"].Contains(r[L"TaskList"]));
  };
  const auto smallest = rects();
  check(800, 600);
  // a drag of the right edge, then of the bottom edge, as the window takes the pointer
  GuiPoint at;
  window->GetScreenPosition(at);
  auto drag = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
    LumetraDisplayMovePointer(at.x + x, at.y + y);
    PumpPending();
    LumetraDisplayButton(1, true);
    PumpPending();
    LumetraDisplayMovePointer(at.x + x + dx, at.y + y + dy);
    PumpPending();
    LumetraDisplayButton(1, false);
    PumpPending();
  };
  // a press further in than the edge's zone moves the window, its size kept
  const GuiPoint start = at;
  drag(5, 291, 60, 40);
  window->GetScreenPosition(at);
  EXPECT_EQ(at.x, start.x + 60);
  EXPECT_EQ(at.y, start.y + 40);
  check(800, 600);
  drag(797, 300, 240, 0);
  drag(400, 597, 0, 150);
  check(1040, 750);
  // up to the screen and no further
  int32_t screenW = 0, screenH = 0;
  GetScreenSize(screenW, screenH);
  window->SetSize(screenW + 500, screenH + 500);
  check(screenW, screenH);
  window->SetSize(800, 600);
  EXPECT_TRUE(rects() == smallest) << "back where the skin puts them";
}

// The default skin at rest, before and after a track's begin, progress and stop, and while the
// track is paused, arms no timer: however far the clock moves, no timer message comes.
TEST_P(SlateTest, AtRestTheSkinGetsNoTimerMessage) {
  LumetraTimerClockFreeze(TRUE);
  struct Thaw {
    ~Thaw() { LumetraTimerClockFreeze(FALSE); }
  } thaw;
  auto timers = [] {
    int count = 0;
    for (int i = 0; i < 100; ++i) {
      LumetraTimerClockAdvance(100);
      PumpPending([&](const MSG& m) { count += m.message == WM_TIMER; });
    }
    return count;
  };
  EXPECT_EQ(timers(), 0) << "ten seconds after the load";
  Fire(L"OnPlayerPlayBegin", {{L"type", L"local"}, {L"title", L"Feeling Good"}, {L"length_secs", L"180"}});
  Fire(L"OnPlayerProgress", {{L"secs", L"1"}, {L"length_secs", L"180"}});
  Fire(L"OnPlayerPause", {});
  EXPECT_EQ(timers(), 0) << "ten seconds of a paused track";
  Fire(L"OnPlayerStop", {});
  EXPECT_EQ(timers(), 0) << "ten seconds after a track";
}

// With the renderer that draws only from a skin's own font files, every face the skin names
// is there and its texts draw.
TEST_P(SlateTest, TheSkinsFontsDrawWithTheFreeTypeRenderer) {
  gui_.reset();
  struct FreeTypeOn {
    FreeTypeOn() { IBitmap::UseFreeTypeText(true); }
    ~FreeTypeOn() { IBitmap::UseFreeTypeText(false); }
  } on;
  gui_ = std::make_unique<CW32AppGui>();
  ASSERT_TRUE(gui_->LoadSkin(Utf8ToWide(dir_ + "/playertest.xml")));
  for (const wchar_t* face : {L"DejaVu Sans", L"Slate Sans", L"Slate Sans Light"})
    for (bool bold : {false, true}) {
      int32_t w = 0, h = 0;
      EXPECT_TRUE(IBitmap::MeasureText(h, L"Lumetra", face, 12, bold, false, false, true, w) && w > 20)
          << WideToUtf8(face) << (bold ? " bold" : "");
    }
  std::vector<slate::Probe> probes = slate::PrepareScreen(*gui_, feeder_);
  ASSERT_FALSE(probes.empty());
  auto misses = slate::Misses(probes, Painted(App(), L"JukeboxWindow"));
  EXPECT_TRUE(misses.empty()) << ::testing::PrintToString(misses);
}

// "Love it" shows the playing radio track's rating: down while the track is loved, and a click
// then takes the love back; a rating of another entry leaves it as it is.
TEST_P(SlateTest, TheLoveButtonShowsTheTracksRating) {
  auto* love = static_cast<ITextButtonControl*>(App()->GetControl(L"LoveButton", IID_ITextButtonControl));
  ASSERT_NE(love, nullptr);
  auto* text = dynamic_cast<CTextButtonGuiObj*>(Object(L"LoveButton"));
  ASSERT_NE(text, nullptr);
  struct Step {
    const char* label;
    std::function<void()> act;
    bool loved;
    std::vector<std::wstring> commands;
  } steps[] = {
      {"a radio track begins, not rated",
       [&] {
         Fire(L"OnPlayerPlayBegin", {{L"type", L"radio"}, {L"track_rating", L"0"}, {L"index", L"3"}});
       },
       false,
       {}},
      {"a click loves it", [&] { Click(L"LoveButton"); }, true, {L"PlayerRate rating=1 type=track"}},
      {"the service's answer",
       [&] {
         Fire(L"OnPlayerRateTrack", {{L"rating", L"1"}, {L"index", L"3"}});
       },
       true,
       {}},
      {"another entry's rating",
       [&] {
         Fire(L"OnPlayerRateTrack", {{L"rating", L"0"}, {L"index", L"5"}});
       },
       true,
       {}},
      {"a second click takes the love back", [&] { Click(L"LoveButton"); }, false, {L"PlayerRate rating=0 type=track"}},
      {"a loved track begins",
       [&] {
         Fire(L"OnPlayerPlayBegin", {{L"type", L"radio"}, {L"track_rating", L"1"}, {L"index", L"4"}});
       },
       true,
       {}},
      {"the stop", [&] { Fire(L"OnPlayerStop", {}); }, false, {}},
  };
  Commands();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    s.act();
    PumpPending();
    EXPECT_EQ(love->IsSelected(), s.loved);
    EXPECT_EQ(text->Text(), s.loved ? L"Loved" : L"Love it");
    EXPECT_EQ(Commands(), s.commands);
  }
  EXPECT_TRUE(Object(L"LoveButton")->IsHidden()) << "nothing to rate once stopped";
}

// A sorted column's header cell keeps the header's background and its label's place; the arrow
// tells the order.
TEST_P(SlateTest, TheSortedColumnsHeaderKeepsItsLook) {
  auto* grid = dynamic_cast<CDbGridGuiObj*>(Object(L"LibraryGrid"));
  ASSERT_NE(grid, nullptr);
  feeder_ = std::make_unique<RecordingFeeder>(5, std::vector<int32_t>{0});
  for (DbGridRow& row : feeder_->model) row.values = {L"Artist", L"10"};
  grid->SetFeeder(feeder_.get());
  grid->Refresh();
  PumpPending();
  GuiRect g = slate::RectOf(*gui_, L"LibraryGrid");
  const int32_t header = grid->GetHeaderHeight();
  // the header cell of the first column, as (red, green, blue) rows
  auto cell = [&] {
    auto pixel = Painted(App(), L"JukeboxWindow");
    std::vector<std::array<int, 3>> out;
    for (int32_t y = g.top; y < g.top + header; ++y)
      for (int32_t x = g.left; x < g.left + 150; ++x) out.push_back(pixel(x, y));
    return out;
  };
  const auto unsorted = cell();
  grid->OnDoubleClick(g.left + 20, g.top + header / 2, 1);
  PumpPending();
  ASSERT_EQ(grid->GetView().sortColumn, 0);
  const auto sorted = cell();
  ASSERT_EQ(sorted.size(), unsorted.size());
  int32_t differ = 0;
  for (size_t i = 0; i < sorted.size(); ++i) differ += sorted[i] != unsorted[i];
  EXPECT_EQ(differ, 0) << "the label and the background where they were (the arrow stands further right)";
  // the arrow, at the column's right end
  auto pixel = Painted(App(), L"JukeboxWindow");
  GuiRect column = grid->GetView().columnRects[0];
  int32_t arrow = 0;
  for (int32_t y = g.top; y < g.top + header; ++y)
    for (int32_t x = column.right - 12; x <= column.right; ++x) arrow += pixel(x, y)[0] > 150;
  EXPECT_GT(arrow, 3);
  grid->DetachFeeder();
}

// The search box's text is smoothed, stands in the middle of its frame a little in from the
// left, and the empty box shows the hint "Search".
TEST_P(SlateTest, TheSearchBoxCentresSmoothTextAndHintsWhileEmpty) {
  auto* box = dynamic_cast<CW32EditBoxWndGuiObj*>(Object(L"SearchEditBox"));
  ASSERT_NE(box, nullptr);
  GuiRect frame = slate::RectOf(*gui_, L"SearchEditBox.Frame");
  GuiPoint window;
  App()->FindWindow(L"JukeboxWindow")->GetScreenPosition(window);
  // the light pixels inside the frame: their extent, and whether grey levels are among them
  struct Ink {
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1, levels = 0;
  };
  auto ink = [&] {
    PumpPending();
    RECT area{window.x + frame.left + 1, window.y + frame.top + 1, window.x + frame.right, window.y + frame.bottom};
    std::vector<uint8_t> shot = LumetraDisplayScreenshot(area);
    Ink got;
    const int32_t w = area.right - area.left, h = area.bottom - area.top;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t g = shot[(size_t(y) * w + x) * 4 + 1];
        if (g <= 60) continue;  // the box's background
        got.left = std::min(got.left, x), got.right = std::max(got.right, x);
        got.top = std::min(got.top, y), got.bottom = std::max(got.bottom, y);
        got.levels += g < 200;
      }
    return got;
  };
  const int32_t inside = frame.Height() - 2;
  struct Case {
    const char* label;
    const wchar_t* text;
  } cases[] = {{"the hint, empty", L""}, {"a search", L"Nina"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CPropBag bag;
    bag.SetString(L"text", c.text);
    App()->SendAction(L"SearchEditBox", bag);
    Ink got = ink();
    ASSERT_GE(got.right, 0) << "something is written in it";
    EXPECT_GE(got.left, 4) << "a little in from the left";
    EXPECT_LE(got.left, 8);
    // "Search" and "Nina" have no descender: the line's middle lies a little below the ink's
    EXPECT_NEAR(got.top, inside - 1 - got.bottom, 4) << "in the middle of the frame";
    EXPECT_GT(got.levels, 10) << "smoothed";
  }
}

// The visualisation's button shows once the player has one, its panel then taking the album
// art's place; till then the panel shows the playing track's art, the skin's logo without one.
TEST_P(SlateTest, TheAlbumArtAndTheVisualisationsButton) {
  const std::string red = sandbox_.Root() + "/red.png";
  testskin::WriteRgbaPng(red, 100, 100, [](int, int, unsigned char* p) { p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255; });
  const std::string green = sandbox_.Root() + "/green.png";
  testskin::WriteRgbaPng(green, 60, 60, [](int, int, unsigned char* p) { p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255; });
  GuiRect art = slate::RectOf(*gui_, L"AlbumArt");
  auto middle = [&] {
    auto pixel = Painted(App(), L"JukeboxWindow");
    return pixel(art.left + 36, art.top + 36);
  };
  auto shown = [&] {
    std::wstring file;
    Object(L"AlbumArt")->GetRunTimePropValue(L"!file_image", file);
    return file;
  };
  EXPECT_TRUE(Object(L"VisualizationButton")->IsHidden()) << "no visualisation yet";
  EXPECT_FALSE(Object(L"AlbumArt")->IsHidden());
  struct Step {
    const char* label;
    const wchar_t* event;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::wstring file;
    std::array<int, 3> colour;  // at the art's middle; {-1, ...}: the logo's, not checked
  } steps[] = {
      {"a track with art begins",
       L"OnPlayerPlayBegin",
       {{L"type", L"local"}, {L"art", Utf8ToWide(red)}},
       Utf8ToWide(red),
       {255, 0, 0}},
      {"its art comes later", L"OnPlayerArtReady", {{L"art", Utf8ToWide(green)}}, Utf8ToWide(green), {0, 255, 0}},
      {"a track without art",
       L"OnPlayerPlayBegin",
       {{L"type", L"local"}, {L"art", L""}},
       L"./lumetra_logo_75x75.jpg",
       {-1, -1, -1}},
      {"the art of another",
       L"OnPlayerPlayBegin",
       {{L"type", L"local"}, {L"art", Utf8ToWide(red)}},
       Utf8ToWide(red),
       {255, 0, 0}},
      {"the stop", L"OnPlayerStop", {}, L"./lumetra_logo_75x75.jpg", {-1, -1, -1}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    Fire(s.event, s.attributes);
    EXPECT_EQ(shown(), s.file);
    if (s.colour[0] >= 0) {
      EXPECT_TRUE(Near(middle(), s.colour));
    }
  }
  Fire(L"OnVisChange", {{L"visindex", L"0"}, {L"visname", L"Bars"}});
  EXPECT_FALSE(Object(L"VisualizationButton")->IsHidden());
  EXPECT_TRUE(Object(L"AlbumArt")->IsHidden());
  EXPECT_FALSE(Object(L"VisPanel.Caption")->IsHidden());
}

// A play error is shown whole in place of the title and the station, wrapped into the lines
// that fit, till the next track begins; a click on a longer one shows its next line.
TEST_P(SlateTest, APlayErrorIsShownWholeTillTheNextTrack) {
  auto* message = dynamic_cast<CMultiLineTextGuiObj*>(Object(L"PlayerMessage"));
  ASSERT_NE(message, nullptr);
  auto joined = [&] {
    Painted(App(), L"JukeboxWindow");
    std::wstring all;
    for (const std::wstring& line : message->LaidOutLines()) all += (all.empty() ? L"" : L" ") + line;
    return all;
  };
  const std::wstring error =
      L"\"Nina Simone - Feeling Good (Live at the Village Gate, 1962).m4a\" cannot be played: Invalid data found "
      L"when processing input.";
  Fire(L"OnPlayerPlayBegin", {{L"type", L"local"}, {L"title", L"Feeling Good"}, {L"artist", L"Nina Simone"}});
  EXPECT_TRUE(Object(L"PlayerMessage")->IsHidden());
  Fire(L"OnPlayerError", {{L"message", error}});
  Fire(L"OnPlayerStop", {});
  EXPECT_FALSE(Object(L"PlayerMessage")->IsHidden()) << "still there once stopped";
  EXPECT_TRUE(Object(L"TrackTitle")->IsHidden());
  EXPECT_TRUE(Object(L"StationName")->IsHidden());
  EXPECT_EQ(joined(), error) << "every word of it";
  EXPECT_GT(message->LaidOutLines().size(), 1u);
  // its lines below each other inside the place of the two it covers, over the time's row
  GuiRect shown = slate::RectOf(*gui_, L"PlayerMessage"), time = slate::RectOf(*gui_, L"CurrentTrackTime");
  EXPECT_LE(shown.top + int32_t(message->LaidOutLines().size()) * 12, time.top);
  EXPECT_EQ(shown.Width(), slate::RectOf(*gui_, L"TrackTitle").Width());
  // a longer one: a click steps a line on
  std::wstring longer = error;
  for (int i = 0; i < 3; ++i) longer += L" Another sentence of what went wrong with it.";
  Fire(L"OnPlayerError", {{L"message", longer}});
  joined();
  Click(L"PlayerMessage");
  PumpPending();
  EXPECT_EQ(message->FirstLine(), 1);
  Fire(L"OnPlayerError", {{L"message", error}});
  EXPECT_EQ(message->FirstLine(), 0) << "a new one from its top";
  Fire(L"OnPlayerPlayBegin", {{L"type", L"local"}, {L"title", L"Sinnerman"}});
  EXPECT_TRUE(Object(L"PlayerMessage")->IsHidden());
  EXPECT_FALSE(Object(L"TrackTitle")->IsHidden());
  EXPECT_FALSE(Object(L"StationName")->IsHidden());
}

INSTANTIATE_TEST_SUITE_P(FromXmlAndCache, SlateTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Cache" : "Xml"; });

}  // namespace
}  // namespace GuiLib::widgettest
