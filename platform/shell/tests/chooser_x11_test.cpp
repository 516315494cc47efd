// The desktop's file and folder choosers on an Xvfb of the test's own, answered by synthetic
// keys (XTest) as a person would: a path typed and Enter, Escape, select-all in the list. The
// owner takes no input while its chooser is up and is given it back after. Skipped only when no
// X server can start or the helper program is not built.
// gtest first: Xlib's macros (None) would meet its names
#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/DesktopDialog.h"
#include "testing/Openbox.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/XTestInput.h"
#include "testing/Xvfb.h"

#include <win/commdlg.h>
#include <win/display.h>
#include <win/lumetra_test_hooks.h>
#include <win/msgbox.h>
#include <win/shlobj.h>
#include <win/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::FindTitled;
using lumetra::testing::Key;
using lumetra::testing::ScopedEnv;
using lumetra::testing::Type;
using lumetra::testing::Xvfb;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }  // ASCII paths
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// What the person saw of one chooser: its window, whether the owner was disabled meanwhile,
// and the size of the window the chooser was made transient for.
struct Seen {
  bool shown = false, ownerDisabled = false, stuck = false, focused = false;
  int transientWidth = 0, transientHeight = 0;
};

// A person at the display on a thread of its own (the chooser's caller waits on this one):
// waits for the chooser titled so, looks at it, and acts once it has the keyboard; every wait is
// bounded and a chooser left is ended, so the test fails instead of hanging.
class Person {
public:
  // A repeatable act is done again while the chooser stays (its list may not have been read yet).
  Person(const std::string& display, const std::string& title, HWND owner, std::function<void(Display*)> act,
         bool repeatable = false)
      : m_thread([=, this] {
          Display* d = XOpenDisplay(display.c_str());
          if (!d) return;
          XSetErrorHandler(lumetra::testing::IgnoreXErrors);
          lumetra::testing::DialogSeen met = lumetra::testing::AnswerDialog(
              d, title, getpid(), [&](Display* x, int) { act(x); }, repeatable ? 10 : 1, repeatable ? 5 : 30,
              [&](Window chooser) {
                seen.ownerDisabled = owner && !IsWindowEnabled(owner);
                Window parent = 0;
                XWindowAttributes a;
                if (XGetTransientForHint(d, chooser, &parent) && parent && XGetWindowAttributes(d, parent, &a)) {
                  seen.transientWidth = a.width;
                  seen.transientHeight = a.height;
                }
              });
          seen.shown = met.shown;
          seen.focused = met.focused;
          seen.stuck = met.stuck;
          XCloseDisplay(d);
        }) {}
  ~Person() { Finish(); }
  // What the person saw, once done.
  Seen Finish() {
    if (m_thread.joinable()) m_thread.join();
    return seen;
  }

private:
  Seen seen;
  std::thread m_thread;
};

// What a caller's hook hears of the person's choice: the dialog's names at each new selection.
std::vector<std::wstring> g_heardSpecs;

UINT_PTR CALLBACK ListeningHook(HWND hook, UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_NOTIFY) return 0;
  auto* notify = reinterpret_cast<LPOFNOTIFYW>(lParam);
  if (!notify || notify->hdr.code != CDN_SELCHANGE) return 0;
  wchar_t spec[1024] = {0};
  SendMessageW(GetParent(hook), CDM_GETSPEC, 1024, reinterpret_cast<LPARAM>(spec));
  g_heardSpecs.push_back(spec);
  return 0;
}

// One server for the program: the layer opens its display once per process.
Xvfb& Server() {
  static std::unique_ptr<Xvfb> server = std::make_unique<Xvfb>(200, "1024x768x24");
  return *server;
}

class ChooserX11Test : public lumetra::testing::SandboxTest {
public:
  static void SetUpTestSuite() { server_ = &Server(); }

protected:
  void SetUp() override {
    lumetra::testing::SandboxTest::SetUp();
    if (!server_->Running()) GTEST_SKIP() << "no X server could start";
    if (!std::filesystem::exists(lumetra::testing::ProgramFolder() + "/lumetra.chooser"))
      GTEST_SKIP() << "the chooser program is not built";
    setenv("DISPLAY", server_->Name().c_str(), 1);
    setenv("LUMETRA_DISPLAY_BACKEND", "xlib", 1);
    ASSERT_STREQ(LumetraDisplayBackendName(), "xlib");
    // GTK's own settings and recent files stay in the sandbox
    std::string gtk = sandbox_.Root() + "/gtk";
    for (const char* part : {"/data", "/config", "/cache"}) std::filesystem::create_directories(gtk + part);
    m_env.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (gtk + "/data").c_str()));
    m_env.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (gtk + "/config").c_str()));
    m_env.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (gtk + "/cache").c_str()));
    m_env.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
    m_env.push_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1"));
    // a folder of files alone: a folder in the list would be opened by the chooser's Open
    m_music = sandbox_.Root() + "/music/album";
    std::filesystem::create_directories(m_music);
    // the user's music folder, where a chooser opens when nothing else says where
    m_env.push_back(std::make_unique<ScopedEnv>("XDG_MUSIC_DIR", m_music.c_str()));
    for (const char* name : {"a.mp3", "b.FLAC", "notes.txt"}) lumetra::testing::WriteFile(m_music + "/" + name, "x");
    WNDCLASSW info{};
    info.lpfnWndProc = DefWindowProcW;
    info.lpszClassName = L"ChooserOwner";
    RegisterClassW(&info);
    m_owner =
        CreateWindowExW(0, L"ChooserOwner", L"owner", WS_POPUP, 50, 50, 320, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_owner, nullptr);
    ShowWindow(m_owner, SW_SHOW);
  }
  void TearDown() override {
    if (m_owner) DestroyWindow(m_owner);
    m_env.clear();
    lumetra::testing::SandboxTest::TearDown();
  }

  // The open-file dialog as the program's file chooser asks it: filters, multi-select, a start.
  struct FileResult {
    BOOL ok;
    DWORD error;
    std::vector<std::wstring> parts;  // the folder (or whole path), then the names
    WORD offset;
  };
  FileResult OpenFiles(const std::wstring& title, DWORD flags) {
    std::wstring filter = std::wstring(L"Music\0*.mp3;*.flac\0All files\0*.*\0\0", 36);
    std::wstring start = Wide(m_music);
    std::vector<wchar_t> buffer(4096, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = title.c_str();
    ofn.lpstrInitialDir = start.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLEHOOK | flags;
    ofn.lpfnHook = ListeningHook;
    g_heardSpecs.clear();
    FileResult result{GetOpenFileNameW(&ofn), CommDlgExtendedError(), {}, ofn.nFileOffset};
    for (const wchar_t* p = buffer.data(); *p; p += std::wcslen(p) + 1) result.parts.push_back(p);
    return result;
  }

  static Xvfb* server_;
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
  std::string m_music;
  HWND m_owner = nullptr;
};
Xvfb* ChooserX11Test::server_ = nullptr;

TEST_F(ChooserX11Test, TheFileChooserAnswersWhatThePersonChose) {
  struct Case {
    const char* label;
    DWORD flags;
    std::function<void(Display*, const std::string& music)> act;
    BOOL ok;
    std::vector<std::string> parts;  // relative to the music folder, the first one whole
    std::wstring heard;              // the names the caller's hook heard last
    bool repeatable = false;         // keys in the list, again until it has been read
  } cases[] = {
      // a name in the folder it opens in: nothing a lost key could turn into another folder
      // to list; Ctrl+L opens the location with its text selected, so a try types it afresh
      {"a name typed, Enter",
       OFN_ALLOWMULTISELECT,
       [](Display* d, const std::string&) {
         Key(d, XK_l, {XK_Control_L});
         Type(d, "b.FLAC");
         Key(d, XK_Return);
       },
       TRUE,
       {"b.FLAC"},
       L"b.FLAC",
       true},
      {"Escape", OFN_ALLOWMULTISELECT, [](Display* d, const std::string&) { Key(d, XK_Escape); }, FALSE, {}, L""},
      // the filter shows the music only: select-all in the list takes both and not the notes
      {"everything the filter shows",
       OFN_ALLOWMULTISELECT,
       [](Display* d, const std::string&) {
         Key(d, XK_Down);
         Key(d, XK_a, {XK_Control_L});
         Key(d, XK_o, {XK_Alt_L});
       },
       TRUE,
       {"", "a.mp3", "b.FLAC"},
       L"\"a.mp3\" \"b.FLAC\" ",
       true},
      {"one of them, without multi-select",
       0,
       [](Display* d, const std::string&) {
         Key(d, XK_Down);
         Key(d, XK_Home);  // the first by name
         Key(d, XK_Return);
       },
       TRUE,
       {"a.mp3"},
       L"a.mp3",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string title = "Add Songs " + std::to_string(++n);
    Person person(
        server_->Name(), title, m_owner, [&](Display* d) { c.act(d, m_music); }, c.repeatable);
    FileResult result = OpenFiles(Wide(title), c.flags);
    Seen seen = person.Finish();
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.focused) << "the chooser did not take the keyboard";
    EXPECT_FALSE(seen.stuck) << "the keys did not end the chooser";
    // modal for the owner: disabled meanwhile, the chooser kept above it, input back after
    EXPECT_TRUE(seen.ownerDisabled);
    EXPECT_EQ(seen.transientWidth, 320);
    EXPECT_EQ(seen.transientHeight, 240);
    EXPECT_TRUE(IsWindowEnabled(m_owner));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, 0u);
    std::vector<std::string> got;
    for (const std::wstring& part : result.parts) got.push_back(Narrow(part));
    std::vector<std::string> want;
    for (size_t i = 0; i < c.parts.size(); ++i)
      want.push_back(i == 0 ? (c.parts[0].empty() ? m_music : m_music + "/" + c.parts[0]) : c.parts[i]);
    EXPECT_EQ(got, want);
    // the hook saw the choice as a person's selection in the dialog
    EXPECT_EQ(g_heardSpecs.empty() ? L"" : g_heardSpecs.back(), c.heard);
    if (c.ok && want.size() == 1) {
      EXPECT_EQ(result.offset, m_music.size() + 1);
    }
  }
}

TEST_F(ChooserX11Test, TheFolderChooserAnswersWhatThePersonChose) {
  struct Case {
    const char* label;
    std::function<void(Display*, const std::string& music)> act;
    std::string chosen;  // "" for none, else the music folder
    bool repeatable = false;
  } cases[] = {
      // it opens in the music folder (no start given, none used before): Select takes it
      {"the folder it opens in, Select", [](Display* d, const std::string&) { Key(d, XK_s, {XK_Alt_L}); }, "/", true},
      {"Escape", [](Display* d, const std::string&) { Key(d, XK_Escape); }, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::wstring title = L"Add Folder " + std::to_wstring(++n);
    Person person(
        server_->Name(), Narrow(title), m_owner, [&](Display* d) { c.act(d, m_music); }, c.repeatable);
    BROWSEINFOW info{};
    info.hwndOwner = m_owner;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    Seen seen = person.Finish();
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.focused) << "the chooser did not take the keyboard";
    EXPECT_FALSE(seen.stuck) << "the keys did not end the chooser";
    EXPECT_TRUE(seen.ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(m_owner));
    wchar_t path[MAX_PATH] = {0};
    if (item) {
      EXPECT_TRUE(SHGetPathFromIDListW(item, path));
    }
    EXPECT_EQ(Narrow(path), c.chosen.empty() ? "" : m_music);
    ILFree(item);
  }
}

// A scripted answer is the tests' own person: the desktop's chooser is not asked for it.
TEST_F(ChooserX11Test, ScriptedAnswersStillAnswerOnTheDisplay) {
  LumetraFolderDialogSetAnswers({Wide(m_music)});
  BROWSEINFOW info{};
  info.hwndOwner = m_owner;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  ASSERT_NE(item, nullptr);
  wchar_t path[MAX_PATH] = {0};
  EXPECT_TRUE(SHGetPathFromIDListW(item, path));
  EXPECT_EQ(Narrow(path), m_music);
  ILFree(item);
  LumetraFileDialogSetAnswers({{{L"folder", Wide(m_music)}, {L"select", L"a.mp3"}, {L"enter", L""}}});
  FileResult result = OpenFiles(L"Scripted", 0);
  EXPECT_TRUE(result.ok);
  ASSERT_EQ(result.parts.size(), 1u);
  EXPECT_EQ(Narrow(result.parts[0]), m_music + "/a.mp3");
}

// The chooser's caller dies while GTK's loop is held (its display has stopped answering): the
// chooser ends all the same, not left behind on the desktop with nobody to answer.
TEST_F(ChooserX11Test, TheChooserEndsWithItsCallerWhateverItsLoopDoes) {
  Xvfb held(210, "640x480x24");
  if (!held.Running()) GTEST_SKIP() << "no second X server could start";
  // started as the layer starts it, its answer read from a pipe, on the display held later
  std::vector<std::string> args = {
      lumetra::testing::ProgramFolder() + "/lumetra.chooser", "--folder", "--title", "Orphaned", "--start", m_music};
  std::vector<std::string> environment = {"DISPLAY=" + held.Name()};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.push_back(*e);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : environment) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int answer[2];
  ASSERT_EQ(pipe2(answer, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
  pid_t chooser = -1;
  int spawned = posix_spawn(&chooser, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(answer[1]);
  ASSERT_EQ(spawned, 0);
  bool shown = false;
  if (Display* d = XOpenDisplay(held.Name().c_str())) {
    for (int i = 0; i < 1200 && !shown; ++i) {
      shown = FindTitled(d, "Orphaned") != 0;
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(d);
  }
  if (!shown) lumetra::testing::WaitForExit(chooser, 0);
  ASSERT_TRUE(shown) << "the chooser was never shown";
  // the server stopped (and let go again, whatever happens): the chooser's next request to it
  // waits for good
  struct Resumed {
    pid_t server;
    ~Resumed() { kill(server, SIGCONT); }
  } resumed{held.Pid()};
  ASSERT_EQ(kill(held.Pid(), SIGSTOP), 0);
  close(answer[0]);  // the caller's end of the answer goes, as it goes when the caller dies
  EXPECT_NE(lumetra::testing::WaitForExit(chooser, 30000), -1) << "the chooser outlived its caller";
}

// The message box as a person meets it on the display: a window of its own, transient for its
// owner and centred on it, that waits (the call has not returned, the owner takes no input)
// until a key answers it; the answer is the ID of the button, as Windows gives it.
class MessageBoxX11Test : public ChooserX11Test {
protected:
  void SetUp() override {
    ChooserX11Test::SetUp();
    if (IsSkipped()) return;
    m_x = XOpenDisplay(server_->Name().c_str());
    ASSERT_NE(m_x, nullptr);
  }
  void TearDown() override {
    if (m_x) XCloseDisplay(m_x);
    ChooserX11Test::TearDown();
  }
  Display* m_x = nullptr;

  struct Seen {
    bool shown = false, waited = false, ownerDisabled = false, above = false, focused = false;
    bool managedAbove = false;  // in the window manager's stacking, above the owner
    Window transient = 0;
    int centreX = 0, centreY = 0;
  };

  // Shows the box on this thread while a person on another looks at it and presses the keys,
  // each only once the box has the keyboard. A box the keys did not end, or that never showed,
  // is ended, so the call returns and the test fails.
  int Ask(const std::string& caption, UINT type, const std::vector<KeySym>& keys, Seen& seen) {
    std::atomic<bool> returned{false};
    std::thread person([&] {
      Display* d = XOpenDisplay(server_->Name().c_str());
      if (!d) return;
      XSetErrorHandler(lumetra::testing::IgnoreXErrors);
      Window box = 0;
      lumetra::testing::DialogSeen met = lumetra::testing::AnswerDialog(
          d, caption, getpid(),
          [&](Display* x, int) {
            std::vector<Window> stack = lumetra::testing::ClientList(x, true);
            auto o = std::find(stack.begin(), stack.end(), FindTitled(x, "owner"));
            auto b = std::find(stack.begin(), stack.end(), box);
            seen.managedAbove = o != stack.end() && b != stack.end() && o < b;
            for (KeySym key : keys) {
              if (returned.load() || !lumetra::testing::HasKeyboard(x, box)) break;
              Key(x, key);
            }
          },
          1, 30,
          [&](Window shown) {
            box = shown;
            seen.waited = !returned.load();
            seen.ownerDisabled = !IsWindowEnabled(m_owner);
            XGetTransientForHint(d, box, &seen.transient);
            seen.above = lumetra::testing::HasAtom(d, box, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
            XWindowAttributes a;
            int x = 0, y = 0;
            if (XGetWindowAttributes(d, box, &a)) {
              lumetra::testing::ToScreen(d, box, 0, 0, x, y);
              seen.centreX = x + a.width / 2;
              seen.centreY = y + a.height / 2;
            }
          });
      seen.shown = met.shown;
      seen.focused = met.focused;
      XCloseDisplay(d);
    });
    int answer = MessageBoxW(m_owner, Wide("Reset everything?").c_str(), Wide(caption).c_str(), type);
    returned = true;
    person.join();
    return answer;
  }
};

TEST_F(MessageBoxX11Test, TheBoxWaitsForThePersonsAnswer) {
  struct Case {
    const char* label;
    UINT type;
    std::vector<KeySym> keys;
    int answer;
  } cases[] = {
      {"No's mnemonic", MB_YESNO | MB_ICONQUESTION, {XK_n}, IDNO},
      {"Escape does nothing without Cancel", MB_YESNO | MB_ICONWARNING, {XK_Escape, XK_y}, IDYES},
      {"Enter takes the default button", MB_OKCANCEL | MB_DEFBUTTON2, {XK_Return}, IDCANCEL},
      {"Escape on OK alone is OK", MB_OK | MB_ICONERROR, {XK_Escape}, IDOK},
      {"Escape is Cancel", MB_YESNOCANCEL, {XK_Escape}, IDCANCEL},
      {"Tab moves to the next button", MB_ABORTRETRYIGNORE, {XK_Tab, XK_Return}, IDRETRY},
      {"on top", MB_RETRYCANCEL | MB_TOPMOST | MB_ICONINFORMATION, {XK_r}, IDRETRY},
      {"C is Continue's mnemonic, Cancel has none", MB_CANCELTRYCONTINUE, {XK_c}, IDCONTINUE},
  };
  Window owner = FindTitled(m_x, "owner");
  ASSERT_NE(owner, 0u);
  LumetraMessageBoxTakeRecords();  // those of the tests before
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Seen seen;
    int answer = Ask("Question " + std::to_string(++n), c.type, c.keys, seen);
    ASSERT_TRUE(seen.shown) << "no box was shown";
    EXPECT_TRUE(seen.waited) << "the call returned before the person answered";
    EXPECT_TRUE(seen.focused) << "the box did not take the keyboard";
    EXPECT_TRUE(seen.ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(m_owner));
    EXPECT_EQ(seen.transient, owner);
    EXPECT_EQ(seen.above, (c.type & MB_TOPMOST) != 0);
    // centred on the owner (at 50, 50, 320 x 240)
    EXPECT_NEAR(seen.centreX, 210, 2);
    EXPECT_NEAR(seen.centreY, 170, 2);
    EXPECT_EQ(answer, c.answer);
  }
  // none of them went to the scripted or default answers' records as unseen
  for (const LumetraMessageBoxRecord& r : LumetraMessageBoxTakeRecords()) EXPECT_NE(r.answer, 0);
}

// What the dialog program's toolkit says (here GTK, of a module it is asked to load and cannot
// find) goes to the log, a line each, not to the terminal.
TEST_F(MessageBoxX11Test, WhatTheDialogProgramSaysGoesToTheLog) {
  lumetra::testing::ScopedEnv modules("GTK_MODULES", "lumetra-no-such-module");
  LumetraDebugOutputTakeRecords();
  ::testing::internal::CaptureStderr();
  Seen seen;
  int answer = Ask("Said", MB_OK, {XK_Return}, seen);
  const std::string terminal = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(answer, IDOK);
  std::wstring said;
  for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) said += r.text;
  EXPECT_NE(said.find(L"lumetra.chooser: "), std::wstring::npos) << Narrow(said);
  EXPECT_NE(said.find(L"lumetra-no-such-module"), std::wstring::npos) << Narrow(said);
  EXPECT_EQ(terminal.find("lumetra-no-such-module"), std::string::npos) << terminal;
}

// A quit message while the box waits (the program asked to end) closes it unanswered: the call
// gives 0 at once, says why rather than that the box could not be shown, and the quit is posted
// again for the loop outside.
TEST_F(MessageBoxX11Test, AQuitWhileTheBoxWaitsClosesItUnanswered) {
  const DWORD self = GetCurrentThreadId();
  std::atomic<bool> returned{false};
  std::thread person([&] {
    Display* d = XOpenDisplay(server_->Name().c_str());
    if (!d) return;
    Window box = 0;
    for (int i = 0; i < 1200 && !box && !returned.load(); ++i) {
      box = FindTitled(d, "Ending");
      if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(d);
    PostThreadMessageW(self, WM_QUIT, 7, 0);
  });
  LumetraDebugOutputTakeRecords();
  SetLastError(0);
  int answer = MessageBoxW(m_owner, L"Reset everything?", L"Ending", MB_YESNO | MB_ICONQUESTION);
  DWORD error = GetLastError();
  returned = true;
  person.join();
  EXPECT_EQ(answer, 0);
  EXPECT_NE(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(IsWindowEnabled(m_owner));
  std::wstring said;
  for (const LumetraDebugOutputRecord& r : LumetraDebugOutputTakeRecords()) said += r.text;
  EXPECT_NE(said.find(L"closed unanswered: the program is ending"), std::wstring::npos) << Narrow(said);
  EXPECT_EQ(said.find(L"could not be shown"), std::wstring::npos) << Narrow(said);
  MSG quit{};
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was not posted again";
  EXPECT_EQ(quit.wParam, 7u);
  bool gone = false;
  for (int i = 0; i < 1200 && !gone; ++i) {
    gone = FindTitled(m_x, "Ending") == 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the box stayed";
}

// Without the dialog program a box on the display fails: the question that resets an account
// is never answered Yes for the person.
TEST_F(MessageBoxX11Test, WithoutTheDialogProgramABoxFailsRatherThanTakeItsDefault) {
  LumetraDesktopDialogsSetInstalled(FALSE);
  LumetraMessageBoxTakeRecords();
  SetLastError(0);
  int answer = MessageBoxW(m_owner, L"Reset everything?", L"Unshown", MB_YESNO | MB_ICONQUESTION);
  DWORD error = GetLastError();
  LumetraDesktopDialogsSetInstalled(TRUE);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(IsWindowEnabled(m_owner));
  std::vector<LumetraMessageBoxRecord> records = LumetraMessageBoxTakeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].answer, 0);
}

// Under a window manager the box is its client, above the owner, and answers the same.
TEST_F(MessageBoxX11Test, UnderAWindowManagerTheBoxIsAboveItsOwner) {
  lumetra::testing::Openbox wm(server_->Name());
  if (!wm.Running()) GTEST_SKIP() << "openbox could not start";
  Seen seen;
  int answer = Ask("Managed question", MB_YESNO, {XK_n}, seen);
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(seen.waited);
  EXPECT_TRUE(seen.focused);
  EXPECT_TRUE(seen.managedAbove) << "the box was not the window manager's, above its owner";
  EXPECT_EQ(answer, IDNO);
}

}  // namespace
