// The real program as scripts/run.sh starts it, in a sandbox, on an Xvfb of the test's own,
// driven by synthetic input (XTest) as a person would drive it: its "JukeboxWindow" is mapped,
// a screenshot of it is kept in the build tree, a folder of music is added through the skin's
// button and the desktop's chooser, tracks play through the WAV test sink and the time text
// moves, and the close button ends the program with exit code 0 and its state saved for the
// next start, which restores it; the service's sign-in page of a fake service is drawn in the
// skin's radio window, typed into and its button pressed, and the program signs in with the
// account it hands over. Skipped only when no X server can start.
#include "shared/lumetra.settings.h"
#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/FakeRadioService.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/XTestInput.h"
#include "testing/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using lumetra::testing::Click;
using lumetra::testing::DoubleClick;
using lumetra::testing::FindTitled;
using lumetra::testing::FindWindowOfSize;
using lumetra::testing::ScopedEnv;
using lumetra::testing::ToScreen;

void Chunk(std::string& png, const char* type, const std::string& data) {
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((n >> s) & 0xFF);
  std::string body = std::string(type, 4) + data;
  png += body;
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((crc >> s) & 0xFF);
}

// The window's pixels as a PNG file.
bool SaveScreenshot(Display* display, Window window, const std::string& path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a)) return false;
  XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  std::string raw;
  for (int y = 0; y < a.height; ++y) {
    raw += '\0';
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
    }
  }
  XDestroyImage(image);
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               raw.size()) != Z_OK)
    return false;
  packed.resize(size);
  std::string header;
  for (uint32_t v : {static_cast<uint32_t>(a.width), static_cast<uint32_t>(a.height)})
    for (int s = 24; s >= 0; s -= 8) header += static_cast<char>((v >> s) & 0xFF);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  lumetra::testing::WriteFile(path, png);
  return true;
}

// What a part of the window shows, to compare with what it showed before.
struct Area {
  int x, y, width, height;
};

std::string Pixels(Display* display, Window window, const Area& area) {
  XImage* image = XGetImage(display, window, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
  if (!image) return {};
  std::string pixels;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      pixels.append(reinterpret_cast<const char*>(&p), 3);
    }
  XDestroyImage(image);
  return pixels;
}

// Polls until the condition holds; the bound only catches a hang on a loaded machine.
bool WaitUntil(const std::function<bool()>& condition, int seconds = 90) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Where the default skin puts a control: the position its element gives, in window pixels.
struct SkinLayout {
  explicit SkinLayout(const std::string& folder) {
    for (const char* file : {"/playertest.xml", "/grids.xml"}) text += lumetra::testing::ReadFile(folder + file);
  }
  bool Position(const std::string& name, int& x, int& y) const {
    size_t at = text.find("name=\"" + name + "\"");
    if (at == std::string::npos) return false;
    size_t end = text.find('>', at);
    size_t position = text.find("position=\"(", at);
    if (position == std::string::npos || position > end) return false;
    return std::sscanf(text.c_str() + position, "position=\"(%d,%d)", &x, &y) == 2;
  }
  std::string text;
};

// The WAV test sink writes into a named pipe that this reads: the player renders only as much
// sound as the test lets through, so a track lasts until the test moves on, however fast or
// slow the machine decodes.
class SinkPipe {
public:
  static constexpr size_t kSecond = 44100 * 4;  // 16-bit stereo at 44.1 kHz

  explicit SinkPipe(std::string path) : m_path(std::move(path)) {
    m_made = mkfifo(m_path.c_str(), 0600) == 0;
    if (!m_made) return;
    m_thread = std::thread([this] { Read(); });
  }
  ~SinkPipe() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_ending = true;
    }
    m_changed.notify_all();
    // a reader still waiting for the program to open the sink is let go
    int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    if (m_thread.joinable()) m_thread.join();
  }
  bool Made() const { return m_made; }
  // So much more sound than was read so far may pass.
  void Allow(double seconds) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_allowed = std::max(m_allowed, m_sound.size()) + (static_cast<size_t>(seconds * kSecond) & ~size_t(3));
    }
    m_changed.notify_all();
  }
  // A little more sound, unless what was allowed has not been read yet. While the program stops a
  // track it waits for the sink's last write, so a step that stops one is waited on with this.
  void Trickle() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_sound.size() >= m_allowed) m_allowed = m_sound.size() + (kSecond / 10 & ~size_t(3));
    }
    m_changed.notify_all();
  }
  // What the sink wrote so far; past the header, 16-bit samples.
  std::string Sound() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sound;
  }

private:
  void Read() {
    int fd = open(m_path.c_str(), O_RDONLY);  // until the program opens its sink
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
      size_t room = 0;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [this] { return m_ending || m_sound.size() < m_allowed; });
        room = m_ending ? sizeof buffer : std::min(sizeof buffer, m_allowed - m_sound.size());
      }
      ssize_t got = read(fd, buffer, room);
      if (got <= 0) break;
      std::lock_guard<std::mutex> hold(m_lock);
      m_sound.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
  }

  const std::string m_path;
  bool m_made = false;
  std::mutex m_lock;
  std::condition_variable m_changed;
  size_t m_allowed = 44;  // the header
  bool m_ending = false;
  std::string m_sound;
  std::thread m_thread;
};

// The first file of that name below the folder, or "".
std::string FindFile(const std::string& folder, const std::string& name) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->path().filename() == name) return it->path().string();
  return "";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The lines the program's test log holds after its tag, in order.
std::vector<std::string> TestLog(const std::string& root) {
  std::string file = FindFile(root, "lumetra.jukebox.test.log");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(lumetra::testing::ReadFile(file))) {
    size_t tag = line.find(" - TEST ");
    if (tag != std::string::npos) lines.push_back(line.substr(tag + 8));
  }
  return lines;
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The program started as scripts/run.sh starts it on the test's display, and ended (killed
// when the test left early) with its scope.
class Program {
public:
  Program() {
    // it ends with the test program, should that end first
    m_pid = lumetra::testing::StartProgramWith(lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
                                               {"-no_tray_app", "-no_crash_check"},
                                               [] { return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0; });
  }
  ~Program() {
    if (m_pid > 0) lumetra::testing::WaitForExit(m_pid, 0);
  }
  pid_t Pid() const { return m_pid; }
  // The exit code (-1 when it did not end); the process is gone after. Each wait calls meanwhile.
  int Wait(const std::function<void()>& meanwhile = [] {}) {
    int status = 0;
    bool ended = WaitUntil([&] {
      meanwhile();
      return waitpid(m_pid, &status, WNOHANG) == m_pid;
    });
    if (!ended) return lumetra::testing::WaitForExit(std::exchange(m_pid, -1), 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }

private:
  pid_t m_pid = -1;
};

class JukeboxX11Test : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    m_server = std::make_unique<lumetra::testing::Xvfb>(170, "1024x768x24");
    if (!m_server->Running()) GTEST_SKIP() << "no X server could start";
    Env("DISPLAY", m_server->Name().c_str());
    Env("LUMETRA_HEADLESS", nullptr);
    Env("LUMETRA_DISPLAY_BACKEND", "xlib");
    // On X11 the program carries GTK's and WebKit's own allocations for its lifetime, which have
    // no frames of theirs to suppress by; our code's leaks are checked by the headless tests.
    const char* lsan = std::getenv("LSAN_OPTIONS");
    std::string lsanOptions = std::string(lsan ? lsan : "") + (lsan && *lsan ? ":" : "") + "detect_leaks=0";
    Env("LSAN_OPTIONS", lsanOptions.c_str());
    // JavaScriptCore, built without type information, releases its shared pointers through the
    // checked copy of the standard library's code in the program: its objects have no type to check.
    std::string ubsanFile = sandbox_.Path("ubsan.supp");
    lumetra::testing::WriteFile(ubsanFile, "vptr:shared_ptr_base.h\n");
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    std::string ubsanOptions =
        std::string(ubsan ? ubsan : "") + (ubsan && *ubsan ? ":" : "") + "suppressions=" + ubsanFile;
    Env("UBSAN_OPTIONS", ubsanOptions.c_str());
    Env("NO_AT_BRIDGE", "1");
    // the desktop chooser's own settings and recent files stay in the sandbox
    std::string gtk = sandbox_.Path("gtk");
    for (const char* part : {"/data", "/config", "/cache"}) std::filesystem::create_directories(gtk + part);
    Env("XDG_DATA_HOME", (gtk + "/data").c_str());
    Env("XDG_CONFIG_HOME", (gtk + "/config").c_str());
    Env("XDG_CACHE_HOME", (gtk + "/cache").c_str());
    Env("GSETTINGS_BACKEND", "memory");
    m_x = XOpenDisplay(m_server->Name().c_str());
    ASSERT_NE(m_x, nullptr);
    XSetErrorHandler(lumetra::testing::IgnoreXErrors);
  }
  void TearDown() override {
    if (m_x) XCloseDisplay(m_x);
    m_env.clear();
    m_server.reset();
  }
  void Env(const char* name, const char* value) { m_env.push_back(std::make_unique<ScopedEnv>(name, value)); }

  // The main window once mapped, or 0.
  Window MainWindow() {
    Window window = 0;
    WaitUntil([&] { return (window = FindWindowOfSize(m_x, 800, 600)) != 0; });
    return window;
  }
  // An empty library offers once to look for music, in a modal dialog over the window: "Later".
  void AnswerTheOfferLater() {
    Window offer = 0;
    ASSERT_TRUE(WaitUntil([&] { return (offer = FindWindowOfSize(m_x, 360, 120)) != 0; }))
        << "the empty library's offer was never shown";
    int x = 0, y = 0;
    ToScreen(m_x, offer, 303, 90, x, y);
    Click(m_x, x, y);
    ASSERT_TRUE(WaitUntil([&] { return FindWindowOfSize(m_x, 360, 120) == 0; })) << "the offer was answered";
  }
  void ClickAt(Window window, int x, int y) {
    int sx = 0, sy = 0;
    ToScreen(m_x, window, x, y, sx, sy);
    Click(m_x, sx, sy);
  }
  void DoubleClickAt(Window window, int x, int y) {
    int sx = 0, sy = 0;
    ToScreen(m_x, window, x, y, sx, sy);
    DoubleClick(m_x, sx, sy);
  }
  // Presses the skin's control of that name a little inside its top left corner.
  void Press(Window window, const std::string& name) {
    int x = 0, y = 0;
    ASSERT_TRUE(m_skin.Position(name, x, y)) << name;
    ClickAt(window, x + 10, y + 10);
  }
  // A screenshot of the whole screen when a step failed, and the program's test log, for the
  // failure's message.
  std::string Shot(Window) {
    std::string path = lumetra::testing::ProgramFolder() + "/../jukebox-screen-failed.png";
    std::string text = SaveScreenshot(m_x, DefaultRootWindow(m_x), path) ? " (the screen then: " + path + ")" : "";
    text += "\nthe test log:";
    for (const std::string& line : TestLog(sandbox_.Root())) text += "\n  " + line;
    return text;
  }
  bool WaitForChange(Window window, const Area& area, const std::string& before) {
    return WaitUntil([&] { return Pixels(m_x, window, area) != before; });
  }

  std::unique_ptr<lumetra::testing::Xvfb> m_server;
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
  Display* m_x = nullptr;
  SkinLayout m_skin{lumetra::testing::ProgramFolder() + "/Skins/Slate"};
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

// The service's sign-in page, served by the fake service at the address the program opens in
// "RadioWindow": a form in colours of its own. Its button signs in at the service with what was
// typed, fetches a token and hands the account to the program through the page bridge.
std::string SignInPage() {
  return "<html><head><style>input:focus { background: #40e040 }</style></head>"
         "<body style=\"margin:0;background:#2060c0\">"
         "<div style=\"position:absolute;left:10px;top:50px;width:80px;height:36px;background:#c03080\"></div>"
         "<input id=\"user\" style=\"position:absolute;left:10px;top:10px;width:110px;height:24px\">"
         "<input id=\"pass\" type=\"password\" style=\"position:absolute;left:130px;top:10px;width:110px;"
         "height:24px\">"
         "<button id=\"go\" style=\"position:absolute;left:260px;top:10px;width:100px;height:70px;"
         "background:#e0a020;border:0\" onclick=\"signIn()\"></button>"
         "<script>\n"
         "function esc(s) { return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;')"
         ".replace(/>/g, '&gt;').replace(/\"/g, '&quot;'); }\n"
         "function get(path) { var r = new XMLHttpRequest(); r.open('GET', path, false); r.send(); return r; }\n"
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
  {
    lumetra::settings::CGlobalSettings settings(KEY_WRITE);
    const std::string address = fake.Host();
    const std::wstring host(address.begin(), address.end());
    settings.SetString(L"DOMAIN", host.c_str());
    settings.SetString(L"IMAGES", host.c_str());
    settings.SetString(L"PROTOCOL", L"http");  // the fake service speaks plain HTTP
    settings.SetString(L"PROTOSEC", L"http");
    settings.SetString(L"settings.radio.bandwidth.host", host.c_str());
  }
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

  // a field the page has given the keyboard turns green: only then is it typed into
  const unsigned long kFocused = 0x40e040;
  ClickAt(window, left + 60, top + 22);
  ASSERT_TRUE(WaitUntil([&] { return shows(112, 30, kFocused); })) << "the user field took no focus" << Shot(window);
  lumetra::testing::Type(m_x, "ann");
  ClickAt(window, left + 180, top + 22);
  ASSERT_TRUE(WaitUntil([&] { return shows(232, 30, kFocused); }))
      << "the password field took no focus" << Shot(window);
  lumetra::testing::Type(m_x, "pw9");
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

    // Add folder, and the folder's path typed into the desktop's chooser
    Press(window, "AddFolderButton");
    Window chooser = 0;
    ASSERT_TRUE(WaitUntil([&] { return (chooser = FindTitled(m_x, "Add a folder to your library")) != 0; }))
        << "the folder chooser was never shown" << Shot(window);
    // Typed again while the chooser stays: keys sent before GTK took the focus are lost. Ctrl+L
    // opens the location with its text selected, so each try types the whole path afresh.
    bool taken = false;
    for (int attempt = 0; attempt < 5 && !taken; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // GTK lists the folder
      XSetInputFocus(m_x, chooser, RevertToParent, CurrentTime);
      XFlush(m_x);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // out of the recent files, where a typed folder is not taken, into a folder's view
      lumetra::testing::Key(m_x, XK_Home, {XK_Alt_L});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lumetra::testing::Key(m_x, XK_l, {XK_Control_L});
      lumetra::testing::Type(m_x, music);
      lumetra::testing::Key(m_x, XK_Return);
      auto gone = [&] { return FindTitled(m_x, "Add a folder to your library") == 0; };
      taken = WaitUntil(gone, 10);
      // GTK may have completed the path with a slash: that Enter went into the folder, and the
      // next one selects it
      if (!taken) {
        lumetra::testing::Key(m_x, XK_Return);
        taken = WaitUntil(gone, attempt < 4 ? 10 : 90);
      }
    }
    ASSERT_TRUE(taken) << "the chooser did not take the path" << Shot(window);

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

}  // namespace
