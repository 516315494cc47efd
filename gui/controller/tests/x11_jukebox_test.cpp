// The real program as scripts/run.sh starts it, in a sandbox, on an Xvfb of the test's own,
// driven by synthetic input (XTest) as a person would drive it: its "JukeboxWindow" is mapped,
// a screenshot of it is kept in the build tree, a folder of music is added through the skin's
// button and the desktop's chooser, tracks play through the WAV test sink and the time text
// moves, and the close button ends the program with exit code 0 and its state saved for the
// next start, which restores it (the window's place with it, on the monitor it was left on, or
// inside the work area when that place is off every monitor); the service's sign-in page of a
// fake service is drawn in the skin's radio window, typed into and its button pressed, and the
// program signs in with the account it hands over; tracks are dragged between the lists and
// within the now-playing list; the tray's Start brings the running player forward.
// Skipped only when no X server can start.
#include "gui/controller/tests/X11Rig.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/DesktopDialog.h"
#include "testing/FakeRadioService.h"
#include "testing/Monitors.h"
#include "testing/Openbox.h"
#include "testing/ScopedEnv.h"
#include "testing/StandInSettings.h"
#include "testing/Trayer.h"
#include "testing/XTestInput.h"

#include <win/registry.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::FindTitled;
using lumetra::testing::FindWindowOfSize;
using lumetra::testing::ScopedEnv;
using lumetra::x11test::Area;
using lumetra::x11test::CountOf;
using lumetra::x11test::FindFile;
using lumetra::x11test::Lines;
using lumetra::x11test::Pixels;
using lumetra::x11test::Program;
using lumetra::x11test::SaveScreenshot;
using lumetra::x11test::SinkPipe;
using lumetra::x11test::TestLog;
using lumetra::x11test::WaitUntil;

class JukeboxX11Test : public lumetra::x11test::JukeboxOnX11 {
protected:
  JukeboxX11Test() : JukeboxOnX11(170) {}

  // The support menu's "Reset Radio Account": its question's box once it has the keyboard, or 0.
  Window AskForTheAccountReset(Window window) {
    // the menu: a window of the program's own above the main one
    auto menu = [&] {
      for (Window w : lumetra::testing::TopLevels(m_x)) {
        XWindowAttributes a;
        if (w != window && XGetWindowAttributes(m_x, w, &a) && a.map_state == IsViewable && a.override_redirect &&
            a.height > 200)
          return w;
      }
      return Window(0);
    };
    // the right-hand Ctrl, Shift and Alt held while Play is pressed open the menu; they are let go
    // once it is open, so the press is read while they are down however late it is read
    const KeySym held[] = {XK_Control_R, XK_Shift_R, XK_Alt_R};
    for (KeySym k : held) XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, k), True, 0);
    XFlush(m_x);
    Press(window, "PlayButton");
    bool opened = WaitUntil([&] { return menu() != 0; });
    for (KeySym k : held) XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, k), False, 0);
    XFlush(m_x);
    EXPECT_TRUE(opened) << "the support menu did not open" << Shot(window);
    if (!opened) return 0;
    // its twelfth item
    for (int i = 0; i < 12; ++i) lumetra::testing::Key(m_x, XK_Down);
    lumetra::testing::Key(m_x, XK_Return);
    Window box = 0;
    EXPECT_TRUE(WaitUntil([&] { return (box = FindTitled(m_x, "Lumetra Debug Message")) != 0; }))
        << "no question was shown" << Shot(window);
    if (!box) return 0;
    EXPECT_TRUE(WaitUntil([&] { return lumetra::testing::HasKeyboard(m_x, box); })) << Shot(window);
    return box;
  }
};

TEST_F(JukeboxX11Test, TheJukeboxWindowShowsAndItsCloseButtonEndsTheProgramWithZero) {
  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its first paint
  EXPECT_TRUE(SaveScreenshot(m_x, window, lumetra::testing::ProgramFolder() + "/../jukebox-window.png"));
  AnswerTheOfferLater();
  // the close button at (768, 8), 24 pixels square
  ClickAt(window, 778, 18);
  EXPECT_EQ(program.Wait(), 0);
  // the shutdown saved the player's state for the next start
  EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"local");
}

// The desktop's chooser open over the window, its modal loop holding the program's thread: a
// SIGTERM ends the chooser and the program in order, with this run's state saved.
TEST_F(JukeboxX11Test, ASigtermWhileTheChooserIsOpenEndsTheProgramInOrder) {
  lumetra::settings::CUserSettings().SetInt(L"CurrentTrackIndex", 7);  // a run before this one
  EXPECT_EQ(FindFile(sandbox_.Root(), "default.m3u"), "") << "a list before this run";
  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  AnswerTheOfferLater();
  Press(window, "AddFolderButton");
  ASSERT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Add a folder to your library") != 0; }))
      << "the folder chooser was never shown" << Shot(window);
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Add a folder to your library") == 0; })) << "the chooser stayed";
  // this run's list and place (of an empty list) took those of the run before
  EXPECT_NE(FindFile(sandbox_.Root(), "default.m3u"), "") << "this run's list was not saved";
  EXPECT_EQ(lumetra::settings::CUserSettings().FindInt(L"CurrentTrackIndex", -100), 0);
  EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"PlayMode", L""), L"local");
}

// A SIGTERM while a message box waits for the person: the box's helper is ended with the
// program, which ends in order with this run's list and place saved, and nothing the box asked
// is done.
TEST_F(JukeboxX11Test, ASigtermWhileAMessageBoxWaitsEndsTheProgramInOrder) {
  lumetra::testing::FakeRadioService fake;
  lumetra::testing::PointRadioAddressesAt(fake.Host());  // the fake service speaks plain HTTP

  lumetra::settings::CUserSettings().SetInt(L"CurrentTrackIndex", 7);  // a run before this one
  EXPECT_EQ(FindFile(sandbox_.Root(), "default.m3u"), "") << "a list before this run";
  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  AnswerTheOfferLater();
  ASSERT_NE(AskForTheAccountReset(window), 0u);
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Lumetra Debug Message") == 0; })) << "the box stayed";
  EXPECT_EQ(lumetra::settings::CUserSettings().FindInt(L"CurrentTrackIndex", -100), 0);
  EXPECT_NE(FindFile(sandbox_.Root(), "default.m3u"), "") << "this run's list was not saved";
  EXPECT_EQ(fake.Requests(lumetra::testing::FakeRadioService::kReset).size(), 0u) << "the box was answered Yes";
}

// The browser's class names a file that is no library, and an ordinary user may not register
// it again: the program says it cannot make the browser in a box, and a SIGTERM while the box
// waits for the person ends the program in order, with 0, and the box with it.
TEST_F(JukeboxX11Test, WithoutTheBrowsersClassASigtermWhileItsBoxWaitsEndsTheProgramWithZero) {
  const std::string broken = sandbox_.Path("broken/liblumetra.browser.so");
  std::filesystem::create_directories(sandbox_.Path("broken"));
  lumetra::testing::WriteFile(broken, "");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                            L"Software\\Classes\\CLSID\\{2f0ab4a0-ad20-4a9f-ac6f-35d5e3dad6e0}\\InprocServer32", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring server(broken.begin(), broken.end());
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                 static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  sandbox_.SetAdmin(false);

  Program program;
  ASSERT_GT(program.Pid(), 0);
  ASSERT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Lumetra Didivuv") != 0; })) << "the box was never shown";
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.Wait(), 0) << "the shutdown waited for the box";
  EXPECT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Lumetra Didivuv") == 0; })) << "the box stayed";
}

// The service's sign-in page, served by the fake service at the address the program opens in
// "RadioWindow": a form in colours of its own. What a field holds is told to the service as it
// changes ("/typed"), so that a test sees what the page took. Its button signs in at the service
// with what was typed, fetches a token and hands the account to the program through the page
// bridge.
std::string SignInPage() {
  return "<html><head><style>input:focus { background: #40e040 }</style></head>"
         "<body style=\"margin:0;background:#2060c0\">"
         "<div style=\"position:absolute;left:10px;top:50px;width:80px;height:36px;background:#c03080\"></div>"
         "<input id=\"user\" oninput=\"typed(this)\" "
         "style=\"position:absolute;left:10px;top:10px;width:110px;height:24px\">"
         "<input id=\"pass\" oninput=\"typed(this)\" type=\"password\" "
         "style=\"position:absolute;left:130px;top:10px;width:110px;height:24px\">"
         "<button id=\"go\" style=\"position:absolute;left:260px;top:10px;width:100px;height:70px;"
         "background:#e0a020;border:0\" onclick=\"signIn()\"></button>"
         "<script>\n"
         "function esc(s) { return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;')"
         ".replace(/>/g, '&gt;').replace(/\"/g, '&quot;'); }\n"
         "function get(path) { var r = new XMLHttpRequest(); r.open('GET', path, false); r.send(); return r; }\n"
         "function typed(field) {\n"
         "  var r = new XMLHttpRequest();\n"
         "  r.open('GET', '/typed?f=' + field.id + '&v=' + encodeURIComponent(field.value), true); r.send();\n"
         "}\n"
         "function signIn() {\n"
         "  var user = document.getElementById('user').value;\n"
         "  var pass = document.getElementById('pass').value;\n"
         "  get('/wsv1/auth/login?u=' + encodeURIComponent(user) + '&pw=' + encodeURIComponent(pass));\n"
         "  var token = get('/wsv1/auth/wstoken').responseXML.getElementsByTagName('WSToken')[0].textContent;\n"
         "  var params = {level: '2', accountid: '1234', wstoken: token, idle_timeout_secs: '600',\n"
         "                idle_timeout_type: 'desktop', username: user};\n"
         "  var text = '<request type=\"sync\" version=\"7.1\"><call name=\"OnLogin\"><params>';\n"
         "  for (var name in params)\n"
         "    text += '<param name=\"' + name + '\" value=\"' + esc(params[name]) + '\"/>';\n"
         "  window.external.OnWebPageEvent(text + '</params></call></request>');\n"
         "}\n"
         "</script></body></html>";
}

bool Near(unsigned long pixel, unsigned long colour) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF)) > 3)
      return false;
  return true;
}

TEST_F(JukeboxX11Test, APersonSignsInOnTheServicePageShownInTheRadioWindow) {
  lumetra::testing::FakeRadioService fake;
  fake.SetWebPage("/webplayer/webui.vm", "text/html", SignInPage());
  lumetra::testing::PointRadioAddressesAt(fake.Host());  // the fake service speaks plain HTTP
  int left = 0, top = 0;
  ASSERT_TRUE(m_skin.Position("RadioWindow", left, top));
  const unsigned long kGround = 0x2060c0, kBlock = 0xc03080, kButton = 0xe0a020;

  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  AnswerTheOfferLater();
  // the page's own colours where the page puts them, inside the skin's window for it
  auto shows = [&](int x, int y, unsigned long colour) {
    std::string pixel = Pixels(m_x, window, Area{left + x, top + y, 1, 1});
    unsigned long p = 0;
    for (size_t i = 0; i < pixel.size() && i < 3; ++i)
      p |= static_cast<unsigned long>(static_cast<unsigned char>(pixel[i])) << (8 * i);
    return pixel.size() == 3 && Near(p, colour);
  };
  ASSERT_TRUE(WaitUntil([&] {
    return shows(50, 68, kBlock) && shows(200, 70, kGround) && shows(370, 88, kGround) && shows(310, 75, kButton);
  })) << "the sign-in page was not drawn in the radio window"
      << Shot(window);
  EXPECT_TRUE(SaveScreenshot(m_x, window, lumetra::testing::ProgramFolder() + "/../jukebox-signin-page.png"));

  // a field the page has given the keyboard turns green: only then is it typed into; and the
  // next click waits until the page holds the whole text (WebKit hands a click to the page
  // without waiting for the keys before it)
  const unsigned long kFocused = 0x40e040;
  auto holds = [&](const char* field, const char* text) {
    return WaitUntil([&] {
      for (const auto& r : fake.Requests("/typed"))
        if (r.Arg("f") == field && r.Arg("v") == text) return true;
      return false;
    });
  };
  ClickAt(window, left + 60, top + 22);
  ASSERT_TRUE(WaitUntil([&] { return shows(112, 30, kFocused); })) << "the user field took no focus" << Shot(window);
  lumetra::testing::Type(m_x, "ann");
  ASSERT_TRUE(holds("user", "ann")) << "the user field did not take what was typed" << Shot(window);
  ClickAt(window, left + 180, top + 22);
  ASSERT_TRUE(WaitUntil([&] { return shows(232, 30, kFocused); }))
      << "the password field took no focus" << Shot(window);
  lumetra::testing::Type(m_x, "pw9");
  ASSERT_TRUE(holds("pass", "pw9")) << "the password field did not take what was typed" << Shot(window);
  ClickAt(window, left + 310, top + 45);

  // the page signed in at the service with what was typed
  ASSERT_TRUE(WaitUntil([&] { return !fake.Requests(lumetra::testing::FakeRadioService::kToken).empty(); }))
      << "the page's button did not sign in" << Shot(window);
  std::vector<lumetra::testing::FakeRadioRequest> logins = fake.Requests(lumetra::testing::FakeRadioService::kLogin);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Arg("u"), "ann");
  EXPECT_EQ(logins[0].Arg("pw"), "pw9");
  // and the program took the account: its radio client speaks to the service with the page's token
  const std::string token = fake.CurrentToken();
  auto withToken = [&] {
    for (const auto& r : fake.Requests(lumetra::testing::FakeRadioService::kHello))
      if (r.raw.Header("qorv-authorization") == token) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(withToken)) << "the program did not sign in with the page's token" << Shot(window);

  Press(window, "CloseButton");
  EXPECT_EQ(program.Wait(), 0);
}

TEST_F(JukeboxX11Test, APersonAddsAFolderPlaysTracksAndFindsTheStateRestoredAtTheNextStart) {
  const std::string bin = lumetra::testing::ProgramFolder();
  // the AAC source filter registered as scripts/run.sh registers it
  ASSERT_EQ(std::system((bin + "/regsvr32 -s " + bin + "/liblumetra.dec.aacv2.so").c_str()), 0);
  // A folder of tones without tags, so that the library files them all under one unknown
  // artist and album; FLAC is not among the program's media types, so that file stays out.
  const std::string music = sandbox_.Path("music");
  std::filesystem::create_directories(music);
  struct Track {
    const char* file;
    const char* codec;
    int hz;
  } tracks[] = {
      {"one.mp3", "libmp3lame -b:a 96k", 330},
      {"two.flac", "flac", 440},
      {"three.m4a", "aac -b:a 96k", 550},
      {"four.aac", "aac -b:a 96k -f adts", 660},
  };
  for (const Track& t : tracks)
    ASSERT_TRUE(lumetra::testing::MakeTone("'" + music + "/" + t.file + "'", t.codec, 60, t.hz)) << t.file;
  // the library lists them by name: the tracks in its rows 2 to 4
  const std::vector<std::string> played = {music + "/four.aac", music + "/one.mp3", music + "/three.m4a"};
  // what a fresh start shows, and a station the player had
  {
    lumetra::settings::CUserSettings settings;
    settings.SetString(L"RadioStationName", L"Tone Radio");
    settings.SetString(L"RadioStationID", L"4242");
    settings.SetString(L"RadioStationPreset", L"7");
  }
  // the parts of the window watched, where the skin puts them
  auto place = [&](const char* name, int dx, int dy, int width, int height) {
    int x = -1000, y = -1000;
    EXPECT_TRUE(m_skin.Position(name, x, y)) << name;
    return Area{x + dx, y + dy, width, height};
  };
  const Area time = place("CurrentTrackTime", 0, 0, 40, 14);
  const Area volume = place("VolumeSlider", 0, 0, 70, 14);
  const Area nowPlaying = place("NowPlayingList", 0, 20, 250, 54);  // its first three rows
  const Area taskPanel = place("TaskPanel", 0, 0, 248, 96);
  // the library's rows below its header, 18 pixels each
  auto libraryRow = [&](int row) { return place("LibraryGrid", 0, 20 + 18 * row, 250, 18); };
  const int libraryX = libraryRow(0).x + 40;
  auto rowY = [&](int row) { return libraryRow(row).y + 9; };
  ASSERT_FALSE(HasFailure());

  std::string freshTime, freshVolume, emptyList, emptyRows[6];
  {
    SinkPipe sink(sandbox_.Path("played.wav"));
    ASSERT_TRUE(sink.Made());
    ScopedEnv sinkChoice("LUMETRA_AUDIO_SINK", ("wav:" + sandbox_.Path("played.wav")).c_str());
    Program program;
    ASSERT_GT(program.Pid(), 0);
    Window window = MainWindow();
    ASSERT_NE(window, 0u) << "the main window was never mapped";
    AnswerTheOfferLater();
    freshTime = Pixels(m_x, window, time);
    freshVolume = Pixels(m_x, window, volume);
    emptyList = Pixels(m_x, window, nowPlaying);
    for (int row = 0; row < 6; ++row) emptyRows[row] = Pixels(m_x, window, libraryRow(row));
    std::string idleTasks = Pixels(m_x, window, taskPanel);

    // Add folder, and the folder's path typed into the desktop's chooser once it has the
    // keyboard (keys sent before GTK took it would be lost)
    Press(window, "AddFolderButton");
    lumetra::testing::DialogSeen chooser = lumetra::testing::AnswerDialog(
        m_x, "Add a folder to your library", program.Pid(),
        [&](Display* d, int attempt) {
          // GTK may have completed the path with a slash: that Enter went into the folder, and
          // the next one selects it
          if (attempt % 2 == 1) return lumetra::testing::Key(d, XK_Return);
          // out of the recent files, where a typed folder is not taken, into a folder's view;
          // Ctrl+L opens the location with its text selected, so each try types the whole path
          lumetra::testing::Key(d, XK_Home, {XK_Alt_L});
          lumetra::testing::Key(d, XK_l, {XK_Control_L});
          lumetra::testing::Type(d, music);
          lumetra::testing::Key(d, XK_Return);
        },
        10, 10);
    ASSERT_TRUE(chooser.shown) << "the folder chooser was never shown" << Shot(window);
    ASSERT_TRUE(chooser.focused) << "the chooser did not take the keyboard" << Shot(window);
    ASSERT_FALSE(chooser.stuck) << "the chooser did not take the path" << Shot(window);

    // the import fills the library and its task leaves the task panel; then the artist, its
    // album and its tracks are opened
    ASSERT_TRUE(WaitUntil([&] {
      return Pixels(m_x, window, libraryRow(0)) != emptyRows[0] && Pixels(m_x, window, taskPanel) == idleTasks;
    })) << "the library was not filled"
        << Shot(window);
    DoubleClickAt(window, libraryX, rowY(0));
    ASSERT_TRUE(WaitForChange(window, libraryRow(1), emptyRows[1])) << "the artist did not open" << Shot(window);
    DoubleClickAt(window, libraryX, rowY(1));
    ASSERT_TRUE(WaitForChange(window, libraryRow(4), emptyRows[4])) << "the album did not open" << Shot(window);

    // Waits until the test log holds the line that often, letting sound through meanwhile.
    auto logged = [&](const std::string& line, size_t times) {
      return WaitUntil([&] {
        sink.Trickle();
        return CountOf(TestLog(sandbox_.Root()), line) == times;
      });
    };
    auto play = [&](int index, size_t times) {
      std::string line = "player_play " + std::to_string(index) + " " + played[index];
      return logged(line, times) ? "" : line + " missing";
    };

    // a double click plays a track; the time text moves as the sound reaches the sink
    DoubleClickAt(window, libraryX, rowY(2));
    ASSERT_EQ(play(0, 1), "") << Shot(window);
    sink.Allow(3);
    ASSERT_TRUE(WaitForChange(window, time, freshTime)) << "the time text did not move" << Shot(window);
    std::string shown = Pixels(m_x, window, time);
    sink.Allow(3);
    EXPECT_TRUE(WaitForChange(window, time, shown)) << "the time text stopped" << Shot(window);
    // the other two tracks, each played at its double click
    for (int i = 1; i < 3; ++i) {
      DoubleClickAt(window, libraryX, rowY(2 + i));
      ASSERT_EQ(play(i, 1), "") << Shot(window);
    }

    // Pause, then Play goes on with the same track, and its time with it
    Press(window, "PauseButton");
    ASSERT_TRUE(logged("player_pause", 1)) << "the player did not pause" << Shot(window);
    Press(window, "PlayButton");
    ASSERT_EQ(play(2, 2), "") << "no play after the pause" << Shot(window);
    shown = Pixels(m_x, window, time);
    sink.Allow(3);
    EXPECT_TRUE(WaitForChange(window, time, shown)) << "the time text did not move after the pause" << Shot(window);

    // Next from the last track goes round to the first, and on to the second
    for (int i = 0; i < 2; ++i) {
      Press(window, "NextButton");
      ASSERT_EQ(play(i, 2), "") << Shot(window);
    }
    EXPECT_TRUE(Pixels(m_x, window, libraryRow(5)) == emptyRows[5]) << "the FLAC file was imported" << Shot(window);
    ASSERT_TRUE(WaitForChange(window, nowPlaying, emptyList));
    EXPECT_TRUE(SaveScreenshot(m_x, window, bin + "/../jukebox-window-playing.png"));

    // the volume, one of the skin's persisted values, moved from its start
    ClickAt(window, volume.x + 15, volume.y + 7);
    ASSERT_TRUE(WaitForChange(window, volume, freshVolume)) << "the volume slider did not move" << Shot(window);

    Press(window, "CloseButton");
    EXPECT_EQ(program.Wait([&] { sink.Trickle(); }), 0);
    // the tones reached the sink
    std::vector<int16_t> samples = lumetra::testing::Samples16(sink.Sound(), 44);
    ASSERT_GE(samples.size() * 2, 9 * SinkPipe::kSecond);
    int loudest = 0;
    for (int16_t s : samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    EXPECT_GT(loudest, 1000) << "silence was played";
  }

  // the shutdown saved the state: mode, current track, station, the skin's values, the list
  struct Saved {
    std::wstring mode, station, id, preset;
    int index;
    std::string playlist, volume;
  };
  auto readSaved = [&] {
    lumetra::settings::CUserSettings settings;
    Saved saved{settings.FindString(L"PlayMode", L""),
                settings.FindString(L"RadioStationName", L""),
                settings.FindString(L"RadioStationID", L""),
                settings.FindString(L"RadioStationPreset", L""),
                settings.FindInt(L"CurrentTrackIndex", -2),
                lumetra::testing::ReadFile(FindFile(sandbox_.Root(), "default.m3u")),
                ""};
    std::string gui = lumetra::testing::ReadFile(FindFile(sandbox_.Root(), "guisettings.xml"));
    size_t at = gui.find("<VolumeSlider pos=\"");
    if (at != std::string::npos) saved.volume = gui.substr(at + 19, gui.find('"', at + 19) - at - 19);
    return saved;
  };
  Saved first = readSaved();
  EXPECT_EQ(first.mode, L"local");
  EXPECT_EQ(first.index, 1);
  EXPECT_EQ(first.station, L"Tone Radio");
  EXPECT_EQ(first.id, L"4242");
  EXPECT_EQ(first.preset, L"7");
  EXPECT_EQ(Lines(first.playlist), played);
  ASSERT_FALSE(first.volume.empty()) << "no volume in guisettings.xml";
  EXPECT_NE(std::stod(first.volume), 80) << "the moved volume was not saved";

  // The next start restores it: the list and the volume are shown, and its own close saves
  // the same state again.
  {
    Program program;
    ASSERT_GT(program.Pid(), 0);
    Window window = MainWindow();
    ASSERT_NE(window, 0u) << "the main window was never mapped again";
    EXPECT_TRUE(WaitForChange(window, nowPlaying, emptyList)) << "the list was not restored" << Shot(window);
    EXPECT_TRUE(WaitForChange(window, volume, freshVolume)) << "the volume was not restored" << Shot(window);
    EXPECT_EQ(FindWindowOfSize(m_x, 360, 120), 0u) << "a library with music offered to look for music";
    Press(window, "CloseButton");
    EXPECT_EQ(program.Wait(), 0);
  }
  Saved second = readSaved();
  EXPECT_EQ(second.mode, first.mode);
  EXPECT_EQ(second.index, first.index);
  EXPECT_EQ(second.station, first.station);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.preset, first.preset);
  EXPECT_EQ(second.playlist, first.playlist);
  EXPECT_EQ(second.volume, first.volume);
}

// A person's drags between the lists of the window: now-playing entries dragged onto the library
// join it, the library's artist dragged onto the now-playing list goes in at the row it was
// dropped on, and an entry dragged down the list moves there; the list the program keeps at its
// close shows the order.
TEST_F(JukeboxX11Test, APersonDragsTracksBetweenTheListsAndWithinTheNowPlayingList) {
  const std::string music = sandbox_.Path("music");
  std::filesystem::create_directories(music);
  std::vector<std::string> tracks;
  for (int i = 0; i < 3; ++i) {
    tracks.push_back(music + "/t" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(lumetra::testing::MakeTone(tracks.back(), "libmp3lame -b:a 32k", 20, 330 + 110 * i));
  }
  // the now-playing list of the last run, which the start restores
  const std::string data = lumetra::str::ConvertW2UTF8(lumetra::win32::GetAppDataPath()) + "/lumetra/Didivuv";
  std::filesystem::create_directories(data);
  lumetra::testing::WriteFile(data + "/default.m3u", tracks[0] + "\n" + tracks[1] + "\n" + tracks[2] + "\n");
  ScopedEnv sinkChoice("LUMETRA_AUDIO_SINK", "null");

  // rows below the headers, 18 pixels each; a drop in a row's upper half goes before it
  int listX = 0, listY = 0, libraryX = 0, libraryY = 0;
  ASSERT_TRUE(m_skin.Position("NowPlayingList", listX, listY));
  ASSERT_TRUE(m_skin.Position("LibraryGrid", libraryX, libraryY));
  auto listRow = [&](int row) { return Area{listX, listY + 20 + 18 * row, 250, 18}; };
  auto libraryRow = [&](int row) { return Area{libraryX, libraryY + 20 + 18 * row, 250, 18}; };
  auto upper = [](const Area& row) { return row.y + 5; };
  auto lower = [](const Area& row) { return row.y + 13; };
  auto middle = [](const Area& row) { return row.y + 9; };

  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  AnswerTheOfferLater();
  // a row that shows an entry differs from an empty one further down
  auto shows = [&](const Area& row, const Area& empty) {
    return WaitUntil([&] { return Pixels(m_x, window, row) != Pixels(m_x, window, empty); });
  };
  ASSERT_TRUE(shows(listRow(2), listRow(6))) << "the list was not restored" << Shot(window);
  // the library's rows may still be drawing: empty, its first row comes to look as a lower one
  ASSERT_TRUE(WaitUntil([&] { return Pixels(m_x, window, libraryRow(0)) == Pixels(m_x, window, libraryRow(6)); }))
      << "the library is not empty" << Shot(window);

  // the third entry onto the library: it joins it, under the one artist the untagged tones have
  DragAt(window, listX + 60, middle(listRow(2)), libraryX + 60, middle(libraryRow(0)));
  ASSERT_TRUE(shows(libraryRow(0), libraryRow(6))) << "the entry did not join the library" << Shot(window);
  // that artist onto the first entry: its track goes in before it, and plays (nothing did)
  DragAt(window, libraryX + 60, middle(libraryRow(0)), listX + 60, upper(listRow(0)));
  ASSERT_TRUE(shows(listRow(3), listRow(6))) << "the track did not join the list" << Shot(window);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(TestLog(sandbox_.Root()), "player_play 0 " + tracks[2]) == 1; }))
      << "the dropped track did not play" << Shot(window);
  // the dropped entry, still selected, down into the lower half of the last row: after it
  DragAt(window, listX + 60, middle(listRow(0)), listX + 60, lower(listRow(3)));

  Press(window, "CloseButton");
  EXPECT_EQ(program.Wait(), 0);
  std::vector<std::string> expected{tracks[0], tracks[1], tracks[2], tracks[2]};
  EXPECT_EQ(Lines(lumetra::testing::ReadFile(data + "/default.m3u")), expected);
}

// Where a top-level window (a client under a window manager) is on the screen.
std::pair<int, int> PlaceOf(Display* display, Window window) {
  int x = 0, y = 0;
  lumetra::testing::ToScreen(display, window, 0, 0, x, y);
  return {x, y};
}

// Lower than the other in the window manager's stacking.
bool StackedBelow(Display* display, Window lower, Window upper) {
  std::vector<Window> stack = lumetra::testing::ClientList(display, true);
  auto a = std::find(stack.begin(), stack.end(), lower), b = std::find(stack.begin(), stack.end(), upper);
  return a != stack.end() && b != stack.end() && a < b;
}

// Under a window manager the program's windows are the desktop's: the main window is its client
// with the program's name and class (and the process keeps the program's name), the skin's
// dialog and the desktop's chooser are transient for it and above it, a drag on the skin moves
// it exactly as far as the pointer went (a quick one, and one held as a hand holds it, which the
// window manager may take over), also after the skin's dialogs came and went, and the close a
// task bar asks for takes the program's own way out: the shutdown saves the now-playing list and
// the program ends with 0.
TEST_F(JukeboxX11Test, UnderAWindowManagerTheWindowsAreTheDesktopsAndItsCloseEndsTheProgram) {
  if (!StartWindowManager()) GTEST_SKIP() << "openbox could not start";
  const std::string music = sandbox_.Path("music");
  std::filesystem::create_directories(music);
  std::vector<std::string> tracks;
  for (int i = 0; i < 2; ++i) {
    tracks.push_back(music + "/t" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(lumetra::testing::MakeTone(tracks.back(), "libmp3lame -b:a 32k", 10, 330 + 110 * i));
  }
  // the now-playing list of the last run, restored at the start and written again at the close
  const std::string data = lumetra::str::ConvertW2UTF8(lumetra::win32::GetAppDataPath()) + "/lumetra/Didivuv";
  std::filesystem::create_directories(data);
  const std::string list = data + "/default.m3u";
  lumetra::testing::WriteFile(list, tracks[0] + "\n" + tracks[1] + "\n");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(list, old);
  ScopedEnv sinkChoice("LUMETRA_AUDIO_SINK", "null");

  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  auto managed = [&](Window w) {
    std::vector<Window> clients = lumetra::testing::ClientList(m_x);
    return std::find(clients.begin(), clients.end(), w) != clients.end();
  };
  EXPECT_TRUE(WaitUntil([&] { return managed(window); })) << "not in _NET_CLIENT_LIST" << Shot(window);
  EXPECT_EQ(lumetra::testing::PropertyText(m_x, window, "_NET_WM_NAME"), "Lumetra");
  EXPECT_EQ(lumetra::testing::PropertyText(m_x, window, "WM_CLASS"), std::string("lumetra.jukebox\0Lumetra\0", 24));
  EXPECT_EQ(lumetra::testing::PropertyLongs(m_x, window, "_NET_WM_PID"), std::vector<long>{long(program.Pid())});
  // ps -C lumetra.jukebox finds it
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(program.Pid()) + "/comm"), name);
  EXPECT_EQ(name, "lumetra.jukebox");

  // the empty library's offer, a dialog of the skin: transient for the window and above it
  Window offer = 0;
  ASSERT_TRUE(WaitUntil([&] { return (offer = FindWindowOfSize(m_x, 360, 120)) != 0; })) << Shot(window);
  Window owner = 0;
  EXPECT_TRUE(XGetTransientForHint(m_x, offer, &owner));
  EXPECT_EQ(owner, window);
  EXPECT_TRUE(WaitUntil([&] { return StackedBelow(m_x, window, offer); })) << "the dialog is not above" << Shot(window);
  // once it shows its text (not the black of a window not painted yet)
  WaitUntil([&] { return Pixels(m_x, offer, Area{0, 0, 360, 120}) != std::string(360 * 120 * 3, '\0'); });
  EXPECT_TRUE(
      SaveScreenshot(m_x, DefaultRootWindow(m_x), lumetra::testing::ProgramFolder() + "/../desktop-dialog.png"));
  AnswerTheOfferLater();
  EXPECT_TRUE(SaveScreenshot(m_x, DefaultRootWindow(m_x), lumetra::testing::ProgramFolder() + "/../desktop-main.png"));

  // a drag on the skin's background moves the window as far as the pointer went
  auto [x0, y0] = PlaceOf(m_x, window);
  DragAt(window, 5, 291, 65, 331);
  EXPECT_TRUE(WaitUntil([&] { return PlaceOf(m_x, window) == std::make_pair(x0 + 60, y0 + 40); }))
      << "the window did not follow the drag exactly" << Shot(window);
  EXPECT_TRUE(
      HeldDragAt(window, 5, 291, 45, 311, [&] { return PlaceOf(m_x, window) == std::make_pair(x0 + 100, y0 + 60); }))
      << "the window did not follow a held drag exactly" << Shot(window);
  EXPECT_TRUE(WaitUntil([&] { return PlaceOf(m_x, window) == std::make_pair(x0 + 100, y0 + 60); }))
      << "the window did not stay where the held drag left it" << Shot(window);

  // "Keep the window on top" of the skin's settings, a dialog above the window: the window
  // manager's above state set, then cleared
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "kept on top" : "no longer");
    Press(window, "SettingsButton");
    Window settings = 0;
    ASSERT_TRUE(WaitUntil([&] { return (settings = FindTitled(m_x, "Lumetra settings")) != 0; })) << Shot(window);
    owner = 0;
    EXPECT_TRUE(XGetTransientForHint(m_x, settings, &owner));
    EXPECT_EQ(owner, window);
    EXPECT_TRUE(WaitUntil([&] { return StackedBelow(m_x, window, settings); })) << Shot(window);
    // its place, over the middle of the window, once the window manager has framed it there:
    // clicks before it would land where it is not
    auto [mx, my] = PlaceOf(m_x, window);
    EXPECT_TRUE(WaitUntil([&] { return PlaceOf(m_x, settings) == std::make_pair(mx + 200, my + 150); }))
        << "the dialog is not over the middle of the window" << Shot(window);
    ClickAt(settings, 26, 222);
    ClickAt(settings, 226, 271);
    ASSERT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Lumetra settings") == 0; })) << Shot(window);
    EXPECT_TRUE(WaitUntil([&] {
      return lumetra::testing::HasAtom(m_x, window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE") == on;
    })) << Shot(window);
  }

  // the skin's dialogs came and went: a drag still moves the window exactly
  auto [x2, y2] = PlaceOf(m_x, window);
  DragAt(window, 5, 291, 25, 301);
  EXPECT_TRUE(WaitUntil([&] { return PlaceOf(m_x, window) == std::make_pair(x2 + 20, y2 + 10); }))
      << "the window did not follow a drag after the dialogs" << Shot(window);

  // the desktop's chooser too; Escape ends it once it has the keyboard
  Press(window, "AddFolderButton");
  Window chooser = 0;
  ASSERT_TRUE(WaitUntil([&] { return (chooser = FindTitled(m_x, "Add a folder to your library")) != 0; }))
      << "the folder chooser was never shown" << Shot(window);
  owner = 0;
  EXPECT_TRUE(XGetTransientForHint(m_x, chooser, &owner));
  EXPECT_EQ(owner, window);
  EXPECT_TRUE(WaitUntil([&] { return StackedBelow(m_x, window, chooser); }))
      << "the chooser is not above" << Shot(window);
  EXPECT_TRUE(WaitUntil([&] { return lumetra::testing::HasKeyboard(m_x, chooser); })) << "no keyboard" << Shot(window);
  // sized to fit the screen with room to spare, not the size GTK reckons from its font
  EXPECT_TRUE(WaitUntil([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(m_x, chooser, &a) && a.width <= 780 && a.height <= 560;
  })) << Shot(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // GTK lists the folder: the screenshot shows it
  EXPECT_TRUE(
      SaveScreenshot(m_x, DefaultRootWindow(m_x), lumetra::testing::ProgramFolder() + "/../desktop-chooser.png"));
  lumetra::testing::Key(m_x, XK_Escape);
  ASSERT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Add a folder to your library") == 0; }))
      << "the chooser stayed" << Shot(window);

  // the task bar's close, pressed again while the window stays: the chooser's end reaches the
  // program after its window went, and a close before that finds the window still disabled
  int presses = 0;
  EXPECT_EQ(program.Wait([&] {
    if (presses++ % 40 == 0 && managed(window))
      lumetra::testing::SendToRoot(m_x, window, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
  }),
            0);
  EXPECT_GT(std::filesystem::last_write_time(list), old) << "the list was not saved";
  EXPECT_EQ(Lines(lumetra::testing::ReadFile(list)), tracks);
}

// The support menu's "Reset Radio Account" asks first, in a box on the display that waits for
// the person: No sends nothing to the service, Yes sends the reset. So on a bare display, and
// under a window manager at the next start, where the box is its client above the window (a box
// of no owner, as the command asks it).
TEST_F(JukeboxX11Test, TheSupportMenusAccountResetAsksThePersonFirst) {
  lumetra::testing::FakeRadioService fake;
  lumetra::testing::PointRadioAddressesAt(fake.Host());  // the fake service speaks plain HTTP
  auto resets = [&] { return fake.Requests(lumetra::testing::FakeRadioService::kReset).size(); };
  size_t sent = 0;  // the resets of the runs before
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "no window manager");
    if (managed && !StartWindowManager()) GTEST_SKIP() << "openbox could not start";
    Program program;
    ASSERT_GT(program.Pid(), 0);
    Window window = MainWindow();
    ASSERT_NE(window, 0u) << "the main window was never mapped";
    AnswerTheOfferLater();
    for (KeySym answer : {XK_n, XK_y}) {
      SCOPED_TRACE(answer == XK_n ? "No" : "Yes");
      Window box = AskForTheAccountReset(window);
      ASSERT_NE(box, 0u);
      if (managed) {
        // above the window in the window manager's stacking: so one of its clients
        EXPECT_TRUE(WaitUntil([&] { return StackedBelow(m_x, window, box); }))
            << "the box is not a client above the window" << Shot(window);
        if (answer == XK_n) {
          EXPECT_TRUE(
              SaveScreenshot(m_x, DefaultRootWindow(m_x), lumetra::testing::ProgramFolder() + "/../desktop-box.png"));
        }
      }
      EXPECT_EQ(resets(), sent) << "the reset was sent before the answer";
      lumetra::testing::Key(m_x, answer);
      ASSERT_TRUE(WaitUntil([&] { return FindTitled(m_x, "Lumetra Debug Message") == 0; })) << Shot(window);
    }
    // the one reset is the Yes's: the No sent none
    EXPECT_TRUE(WaitUntil([&] { return resets() >= sent + 1; })) << "Yes sent no reset" << Shot(window);
    EXPECT_EQ(resets(), ++sent);
    Press(window, "CloseButton");
    EXPECT_EQ(program.Wait(), 0);
  }
}

// The tray's "Start" while the player runs and another program's window is in front (a window
// of this test's, clicked): the running player comes forward, the window manager's active
// window. The tray runs beside a real system tray (trayer); its icon's menu is opened and its
// first row clicked as a person does.
TEST_F(JukeboxX11Test, TheTraysStartBringsTheRunningPlayerForward) {
  if (!StartWindowManager()) GTEST_SKIP() << "openbox could not start";
  lumetra::testing::Child panel(lumetra::testing::StartTrayer(m_server->Name()));
  if (panel.Pid() <= 0) GTEST_SKIP() << "trayer is not installed";
  Atom selection = XInternAtom(m_x, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_TRUE(WaitUntil([&] { return XGetSelectionOwner(m_x, selection) != None; })) << "trayer took no tray";
  auto active = [&] {
    std::vector<long> a = lumetra::testing::PropertyLongs(m_x, DefaultRootWindow(m_x), "_NET_ACTIVE_WINDOW");
    return a.empty() ? Window(0) : Window(a[0]);
  };

  Program program;
  ASSERT_GT(program.Pid(), 0);
  Window window = MainWindow();
  ASSERT_NE(window, 0u) << "the main window was never mapped";
  AnswerTheOfferLater();

  // another program's window in front: this test's, clicked
  // beside the player, away from the tray at the bottom right of the screen, where it asks to be
  Window other = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 860, 100, 150, 200, 0, 0, 0xFFFFFF);
  XStoreName(m_x, other, "another program");
  XSizeHints place{};
  place.flags = USPosition | USSize;
  place.x = 860, place.y = 100, place.width = 150, place.height = 200;
  XSetWMNormalHints(m_x, other, &place);
  XMapWindow(m_x, other);
  XFlush(m_x);
  ASSERT_TRUE(WaitUntil([&] {
    std::vector<Window> clients = lumetra::testing::ClientList(m_x);
    return std::find(clients.begin(), clients.end(), other) != clients.end();
  })) << Shot(window);
  ASSERT_TRUE(WaitUntil([&] {
    int x = 0, y = 0;
    lumetra::testing::ToScreen(m_x, other, 75, 100, x, y);
    lumetra::testing::Click(m_x, x, y);
    return active() == other;
  })) << "the other window never came in front"
      << Shot(window);

  // the tray, and its icon docked in trayer
  pid_t trayPid = lumetra::testing::StartProgram(lumetra::testing::ProgramFolder() + "/lumetra.tray", {});
  ASSERT_GT(trayPid, 0);
  lumetra::testing::Child tray(trayPid);
  Window icon = 0;
  std::function<Window(Window)> named = [&](Window in) -> Window {
    char* name = nullptr;
    bool match = XFetchName(m_x, in, &name) && name && std::string(name) == "lumetra notification icon";
    if (name) XFree(name);
    if (match) return in;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(m_x, in, &root, &parent, &children, &n))
      for (unsigned i = 0; i < n && !found; ++i) found = named(children[i]);
    if (children) XFree(children);
    return found;
  };
  ASSERT_TRUE(WaitUntil([&] {
    XWindowAttributes a;
    icon = named(DefaultRootWindow(m_x));
    return icon && XGetWindowAttributes(m_x, icon, &a) && a.map_state == IsViewable;
  })) << "the tray's icon never docked"
      << Shot(window);

  // its menu at the pointer, then its first row, "Start Lumetra Software Player"
  int iconX = 0, iconY = 0;
  lumetra::testing::ToScreen(m_x, icon, 4, 4, iconX, iconY);
  XTestFakeMotionEvent(m_x, -1, iconX, iconY, 0);
  XTestFakeButtonEvent(m_x, 3, True, 0);
  XTestFakeButtonEvent(m_x, 3, False, 0);
  XFlush(m_x);
  XWindowAttributes menu{};
  ASSERT_TRUE(WaitUntil([&] {
    for (Window w : lumetra::testing::TopLevels(m_x))
      if (w != window && XGetWindowAttributes(m_x, w, &menu) && menu.map_state == IsViewable &&
          menu.override_redirect && menu.width > 100 && menu.y + menu.height == iconY)
        return true;
    return false;
  })) << "the tray's menu did not open"
      << Shot(window);
  EXPECT_EQ(active(), other);
  lumetra::testing::Click(m_x, menu.x + 40, menu.y + 1 + menu.height / 10);
  EXPECT_TRUE(WaitUntil([&] { return active() == window; })) << "the player did not come forward" << Shot(window);
  EXPECT_TRUE(WaitUntil([&] { return lumetra::testing::HasKeyboard(m_x, window); })) << Shot(window);

  // the player the tray started handed its line over and ended: one player runs
  auto startedByTray = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, name, state;
      long parent = 0;
      if (stat >> pid >> name >> state >> parent && name == "(lumetra.jukebox)" && parent == trayPid) ++count;
    }
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return startedByTray() == 0; })) << "the second start did not end";
  HWND trayWindow = FindWindowW(L"lumetra.tray.msgclass", L"lumetra.tray.app");
  ASSERT_NE(trayWindow, nullptr);
  PostMessageW(trayWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(tray.Wait(), 0);
  Press(window, "CloseButton");
  EXPECT_EQ(program.Wait(), 0);
  XDestroyWindow(m_x, other);
}

// A desktop of two monitors side by side (1280x800 each, the left one primary, as RandR gives
// them) with openbox, and a panel along the top of the right one.
class JukeboxOnTwoMonitorsX11Test : public lumetra::x11test::JukeboxOnX11 {
protected:
  JukeboxOnTwoMonitorsX11Test() : JukeboxOnX11(178, "2560x800x24") {}

  void SetUp() override {
    JukeboxOnX11::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Window root = DefaultRootWindow(m_x);
    ASSERT_TRUE(lumetra::testing::SetMonitorsSideBySide(m_x, {"LEFT", "RIGHT"}, 1280, 800, 340, 210));
    // the panel is there before the window manager, which takes it in as it starts (one mapped
    // while it is still starting may be missed)
    lumetra::testing::MapTopPanel(m_x, 1280, 1280, 32, 0x404040);
    XSync(m_x, False);
    if (!StartWindowManager()) GTEST_SKIP() << "openbox could not start";
    // the window manager has left the panel out of the work area
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<long> area = lumetra::testing::PropertyLongs(m_x, root, "_NET_WORKAREA");
      return area.size() >= 4 && area[1] == 32;
    })) << "the work area never left the panel out: "
        << ::testing::PrintToString(lumetra::testing::PropertyLongs(m_x, root, "_NET_WORKAREA"));
  }

  // The main window once it shows ("Lumetra"), or 0.
  Window Shown() {
    Window window = 0;
    WaitUntil([&] { return (window = lumetra::testing::FindTitled(m_x, "Lumetra")) != 0; });
    return window;
  }

  // Where the program keeps the skin's persisted values: its main window's place and size as the
  // last close left them.
  std::string Settings() { return FindFile(sandbox_.Root(), "guisettings.xml"); }
  std::string Placement() {
    std::string text = lumetra::testing::ReadFile(Settings());
    size_t at = text.find("<JukeboxWindow ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('>', at) - at + 1);
  }
};

// The main window comes back at the next start where it was left, on the monitor it was left
// on; a place now off every monitor (saved on a desktop of other monitors) is brought back into
// the work area of the monitor nearest to it, below that monitor's panel.
TEST_F(JukeboxOnTwoMonitorsX11Test, TheWindowComesBackWhereItWasLeftInsideTheWorkAreaOfItsMonitor) {
  // first start: at the skin's place on the left monitor, dragged onto the right one and closed
  {
    Program program;
    ASSERT_GT(program.Pid(), 0);
    Window window = Shown();
    ASSERT_NE(window, 0u) << "the main window was never mapped";
    AnswerTheOfferLater();
    EXPECT_TRUE(WaitUntil([&] { return PlaceOf(m_x, window) == std::make_pair(40, 40); })) << Shot(window);
    DragAt(window, 5, 291, 1405, 391);
    ASSERT_TRUE(WaitUntil([&] { return PlaceOf(m_x, window) == std::make_pair(1440, 140); }))
        << "the window did not follow the drag onto the right monitor: at "
        << ::testing::PrintToString(PlaceOf(m_x, window)) << Shot(window);
    Press(window, "CloseButton");
    EXPECT_EQ(program.Wait(), 0);
  }
  const std::string placement = Placement();
  for (const char* value : {"X0=\"1440\"", "Y0=\"140\"", "width=\"800\"", "height=\"600\""})
    EXPECT_NE(placement.find(value), std::string::npos) << value << " not in " << placement;

  // the next start: there again, shown
  {
    Program program;
    ASSERT_GT(program.Pid(), 0);
    Window window = Shown();
    ASSERT_NE(window, 0u) << "the main window did not show at the next start";
    EXPECT_TRUE(WaitUntil([&] { return PlaceOf(m_x, window) == std::make_pair(1440, 140); }))
        << "the window did not come back where it was left" << Shot(window);
    AnswerTheOfferLater();
    Press(window, "CloseButton");
    EXPECT_EQ(program.Wait(), 0);
  }

  // a place right of both monitors and above them: on the right monitor, a quarter of its work
  // area in from its left edge, at the top of its work area below the panel
  std::string text = lumetra::testing::ReadFile(Settings());
  size_t at = text.find(Placement());
  ASSERT_NE(at, std::string::npos);
  std::string moved = Placement();
  for (auto [name, value] : {std::pair<std::string, std::string>{"X0", "3000"}, {"Y0", "-300"}}) {
    size_t from = moved.find(name + "=\"") + name.size() + 2;
    moved.replace(from, moved.find('"', from) - from, value);
  }
  text.replace(at, Placement().size(), moved);
  lumetra::testing::WriteFile(Settings(), text);
  {
    Program program;
    ASSERT_GT(program.Pid(), 0);
    Window window = Shown();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(WaitUntil([&] { return PlaceOf(m_x, window) == std::make_pair(1280 + 1280 / 4, 32); }))
        << "the window was not brought back inside the right monitor's work area" << Shot(window);
    AnswerTheOfferLater();
    EXPECT_TRUE(SaveScreenshot(m_x, DefaultRootWindow(m_x),
                               lumetra::testing::ProgramFolder() + "/../desktop-two-monitors.png"));
    Press(window, "CloseButton");
    EXPECT_EQ(program.Wait(), 0);
  }
}

}  // namespace
