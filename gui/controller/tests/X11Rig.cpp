// The shared rig of the real program's tests on an Xvfb (see X11Rig.h).
#include "gui/controller/tests/X11Rig.h"

#include "testing/ChildProcess.h"
#include "testing/Openbox.h"
#include "testing/XTestInput.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

namespace lumetra::x11test {
namespace {

using lumetra::testing::Click;
using lumetra::testing::DoubleClick;
using lumetra::testing::FindWindowOfSize;
using lumetra::testing::ScopedEnv;
using lumetra::testing::ToScreen;

// Appends one PNG chunk: a four-byte length, the four-letter type, the data and a checksum. The
// length counts the data alone, so IEND with no data still takes 12 bytes.
void Chunk(std::string& png, const char* type, const std::string& data) {
  uint32_t n = static_cast<uint32_t>(data.size());
  // PNG numbers go most significant byte first, whatever the machine's own order: a length of 13
  // becomes the bytes 0, 0, 0, 13.
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((n >> s) & 0xFF);
  std::string body = std::string(type, 4) + data;
  png += body;
  // The checksum covers the type and the data but not the length, so it is taken over body and not
  // over what png has gained.
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  for (int s = 24; s >= 0; s -= 8) png += static_cast<char>((crc >> s) & 0xFF);
}

}  // namespace

// Reads the window through XGetImage and encodes it here with zlib alone: rows of RGB bytes,
// compressed as one stream, between an IHDR and an IEND chunk. False when the window cannot be
// read or the compression fails.
bool SaveScreenshot(Display* display, Window window, const std::string& path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, window, &a)) return false;
  XImage* image = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return false;
  std::string raw;
  for (int y = 0; y < a.height; ++y) {
    // Each PNG row starts with a filter byte, here 0 for an unfiltered row, so a row 800 pixels
    // wide takes 1 + 3 * 800 = 2401 bytes.
    raw += '\0';
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      // The shifts take red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, which
      // fits a 24-bit screen such as the fixture's default.
      raw += static_cast<char>((p >> 16) & 0xFF);
      raw += static_cast<char>((p >> 8) & 0xFF);
      raw += static_cast<char>(p & 0xFF);
    }
  }
  XDestroyImage(image);
  // compressBound gives the largest size the result can need; compress then puts the real size
  // into the same variable, and the buffer is cut to it below.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               raw.size()) != Z_OK)
    return false;
  packed.resize(size);
  std::string header;
  for (uint32_t v : {static_cast<uint32_t>(a.width), static_cast<uint32_t>(a.height)})
    for (int s = 24; s >= 0; s -= 8) header += static_cast<char>((v >> s) & 0xFF);
  // The length is given because the text holds zero bytes: without it the string would end after
  // the second byte and the header would not reach its 13 bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  lumetra::testing::WriteFile(path, png);
  return true;
}
std::string Pixels(Display* display, Window window, const Area& area) {
  XImage* image = XGetImage(display, window, area.x, area.y, area.width, area.height, AllPlanes, ZPixmap);
  if (!image) return {};
  std::string pixels;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      // Copies the low three bytes of the pixel as they lie in memory, blue first on a
      // little-endian machine: 0x112233 is appended as 33 22 11.
      pixels.append(reinterpret_cast<const char*>(&p), 3);
    }
  XDestroyImage(image);
  return pixels;
}

// The condition is tried before the clock is looked at, so it runs at least once, and then about
// every 50 ms. A condition may act as well as test, as those of Program::Wait and HeldDragAt do;
// one that blocks is not interrupted.
bool WaitUntil(const std::function<bool()>& condition, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}
// Both files are joined into one text for Position to search. The player's file comes first, so a
// name found in both gives that file's control.
SkinLayout::SkinLayout(const std::string& folder) {
  for (const char* file : {"/playertest.xml", "/grids.xml"}) text += lumetra::testing::ReadFile(folder + file);
}

// A plain text search, not an XML parser: it takes the first element with the name, and the
// position attribute must follow the name within the same tag.
bool SkinLayout::Position(const std::string& name, int& x, int& y) const {
  size_t at = text.find("name=\"" + name + "\"");
  if (at == std::string::npos) return false;
  size_t end = text.find('>', at);
  size_t position = text.find("position=\"(", at);
  // A position beyond the tag's closing bracket belongs to a later element, and taking it would
  // send the click to another control.
  if (position == std::string::npos || position > end) return false;
  return std::sscanf(text.c_str() + position, "position=\"(%d,%d)", &x, &y) == 2;
}

// mkfifo fails when the path already exists; then no thread is started and Made() tells the test
// so.
SinkPipe::SinkPipe(std::string path) : m_path(std::move(path)) {
  m_made = mkfifo(m_path.c_str(), 0600) == 0;
  if (!m_made) return;
  m_thread = std::thread([this] { Read(); });
}

// The flag is set under the lock so that the reader cannot miss it between testing its condition
// and going to sleep.
SinkPipe::~SinkPipe() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ending = true;
  }
  m_changed.notify_all();
  // a reader still waiting for the program to open the sink is let go
  int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
  // The non-blocking open succeeds only while the pipe has a reader, so it cannot hang here.
  // Closing at once lets a reader without another writer see the end of the pipe.
  if (fd >= 0) close(fd);
  // Once ending, the reader takes whatever comes until the writer closes, so the program must have
  // ended, or closed its sink, for this join to return.
  if (m_thread.joinable()) m_thread.join();
}

void SinkPipe::Allow(double seconds) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Allowances add up: two calls with 1 before anything was read let 44 + 2 * 176400 = 352844
    // bytes pass. The mask rounds down to four bytes, one whole stereo sample.
    m_allowed = std::max(m_allowed, m_sound.size()) + (static_cast<size_t>(seconds * kSecond) & ~size_t(3));
  }
  m_changed.notify_all();
}

void SinkPipe::Trickle() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Adds a tenth of a second, 17640 bytes, and only once the allowance is used up, so calling it
    // from a polling loop does not pile sound up.
    if (m_sound.size() >= m_allowed) m_allowed = m_sound.size() + (kSecond / 10 & ~size_t(3));
  }
  m_changed.notify_all();
}

std::string SinkPipe::Sound() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_sound;
}

// Holds the program back by not reading: once the allowance is used up the pipe fills, and the
// program's next write to it blocks.
void SinkPipe::Read() {
  int fd = open(m_path.c_str(), O_RDONLY);  // until the program opens its sink
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    size_t room = 0;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_changed.wait(hold, [this] { return m_ending || m_sound.size() < m_allowed; });
      // Never asks for more than is still allowed, so the first read takes at most the 44 bytes of
      // the header. When ending, the limit is dropped so that a blocked writer can finish.
      room = m_ending ? sizeof buffer : std::min(sizeof buffer, m_allowed - m_sound.size());
    }
    // Read without the lock, since it can wait long for the program; Allow, Trickle, Sound and the
    // destructor stay free to run meanwhile.
    ssize_t got = read(fd, buffer, room);
    if (got <= 0) break;
    std::lock_guard<std::mutex> hold(m_lock);
    m_sound.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
}

std::string FindFile(const std::string& folder, const std::string& name) {
  std::error_code error;
  // With an error code, a missing folder or a failing step gives the end iterator instead of an
  // exception, so the search just finds nothing.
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

std::vector<std::string> TestLog(const std::string& root) {
  std::string file = FindFile(root, "lumetra.jukebox.test.log");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(lumetra::testing::ReadFile(file))) {
    // The tag is eight characters long, so tag + 8 is where the message starts; lines without the
    // tag are dropped.
    size_t tag = line.find(" - TEST ");
    if (tag != std::string::npos) lines.push_back(line.substr(tag + 8));
  }
  return lines;
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The kernel ties this death signal to the thread that started the child, so a Program must be
// made on a thread that lives as long as the program should.
Program::Program() {
  // it ends with the test program, should that end first
  m_pid = lumetra::testing::StartProgramWith(lumetra::testing::ProgramFolder() + "/lumetra.jukebox",
                                             {"-no_tray_app", "-no_crash_check"},
                                             [] { return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0; });
}

Program::~Program() {
  // Wait sets the number to -1 once the process is collected; a number already collected may
  // belong to another process by now.
  if (m_pid > 0) lumetra::testing::WaitForExit(m_pid, 0);
}

// Calls meanwhile before each look at the process, about every 50 ms, so a test can use it to let
// sound trickle while the program stops. Returns -2 when a signal ended the program.
int Program::Wait(const std::function<void()>& meanwhile) {
  int status = 0;
  bool ended = WaitUntil([&] {
    meanwhile();
    return waitpid(m_pid, &status, WNOHANG) == m_pid;
  });
  // The member is cleared as its value is handed over, so the destructor does not wait for the
  // same process again.
  if (!ended) return lumetra::testing::WaitForExit(std::exchange(m_pid, -1), 0);
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

JukeboxOnX11::JukeboxOnX11(int firstDisplay, const char* screen)
    : m_firstDisplay(firstDisplay), m_screen(screen), m_skin(lumetra::testing::ProgramFolder() + "/Skins/Slate") {}

void JukeboxOnX11::SetUp() {
  m_server = std::make_unique<lumetra::testing::Xvfb>(m_firstDisplay, m_screen.c_str());
  // The skip leaves SetUp at once with m_x still null, and TearDown runs all the same, which is
  // why it tests m_x.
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
  // Xlib's default handler ends the process on any error, and a window can vanish between being
  // found and being read. The handler is process-wide, not tied to this display.
  XSetErrorHandler(lumetra::testing::IgnoreXErrors);
}

JukeboxOnX11::~JukeboxOnX11() = default;

bool JukeboxOnX11::StartWindowManager() {
  m_wm = std::make_unique<lumetra::testing::Openbox>(m_server->Name());
  return m_wm->Running();
}

// The connection and the window manager go while their server still runs; the server itself is
// stopped last.
void JukeboxOnX11::TearDown() {
  if (m_x) XCloseDisplay(m_x);
  m_wm.reset();
  m_env.clear();
  m_server.reset();
}

void JukeboxOnX11::Env(const char* name, const char* value) {
  m_env.push_back(std::make_unique<ScopedEnv>(name, value));
}

Window JukeboxOnX11::MainWindow() {
  Window window = 0;
  WaitUntil([&] { return (window = FindWindowOfSize(m_x, 800, 600)) != 0; });
  return window;
}

// An ASSERT in here leaves only this helper, so a test that must stop on it has to check for a
// fatal failure itself.
void JukeboxOnX11::AnswerTheOfferLater() {
  Window offer = 0;
  ASSERT_TRUE(WaitUntil([&] { return (offer = FindWindowOfSize(m_x, 360, 120)) != 0; }))
      << "the empty library's offer was never shown";
  int x = 0, y = 0;
  ToScreen(m_x, offer, 303, 90, x, y);
  Click(m_x, x, y);
  // The dialog is modal, so the test goes on only when it has gone; an earlier click would not
  // reach the main window.
  ASSERT_TRUE(WaitUntil([&] { return FindWindowOfSize(m_x, 360, 120) == 0; })) << "the offer was answered";
}

void JukeboxOnX11::ClickAt(Window window, int x, int y) {
  int sx = 0, sy = 0;
  ToScreen(m_x, window, x, y, sx, sy);
  Click(m_x, sx, sy);
}

void JukeboxOnX11::DoubleClickAt(Window window, int x, int y) {
  int sx = 0, sy = 0;
  ToScreen(m_x, window, x, y, sx, sy);
  DoubleClick(m_x, sx, sy);
}

void JukeboxOnX11::DragAt(Window window, int fromX, int fromY, int toX, int toY) {
  int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
  ToScreen(m_x, window, fromX, fromY, sx0, sy0);
  ToScreen(m_x, window, toX, toY, sx1, sy1);
  lumetra::testing::Drag(m_x, sx0, sy0, sx1, sy1);
}

// Polls with the button down, moving the pointer to the end in every round, then releases it and
// waits until no other client holds the pointer. Both waits must succeed for true.
bool JukeboxOnX11::HeldDragAt(Window window, int fromX, int fromY, int toX, int toY,
                              const std::function<bool()>& done) {
  int sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
  ToScreen(m_x, window, fromX, fromY, sx0, sy0);
  ToScreen(m_x, window, toX, toY, sx1, sy1);
  XTestFakeMotionEvent(m_x, -1, sx0, sy0, 0);
  XTestFakeButtonEvent(m_x, 1, True, 0);
  XFlush(m_x);
  bool held = WaitUntil([&] {
    // Stepping one pixel aside and back makes real motion in every round; a pointer already at the
    // end would otherwise not move at all.
    XTestFakeMotionEvent(m_x, -1, sx1 + 1, sy1 + 1, 0);
    XTestFakeMotionEvent(m_x, -1, sx1, sy1, 0);
    XFlush(m_x);
    return done();
  });
  // Let go even when the condition never held, or the button would still be down for the steps
  // that follow.
  XTestFakeButtonEvent(m_x, 1, False, 0);
  XFlush(m_x);
  // a window manager that took the move over ends it as it reads the release; the pointer is
  // free once it has (a move still held would take the next moves of the pointer as its own)
  bool free = WaitUntil([&] {
    // The grab is only a probe: it fails while another client holds the pointer, and a successful
    // one is given back at once.
    if (XGrabPointer(m_x, DefaultRootWindow(m_x), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) !=
        GrabSuccess)
      return false;
    XUngrabPointer(m_x, CurrentTime);
    XFlush(m_x);
    return true;
  });
  return held && free;
}

void JukeboxOnX11::Press(Window window, const std::string& name) {
  int x = 0, y = 0;
  ASSERT_TRUE(m_skin.Position(name, x, y)) << name;
  // A control at 120,45 is clicked at 130,55, so it has to be more than ten pixels wide and high.
  ClickAt(window, x + 10, y + 10);
}

std::string JukeboxOnX11::Shot(Window) {
  std::string path = lumetra::testing::ProgramFolder() + "/../jukebox-screen-failed.png";
  // Takes the root window, not the window passed in, so dialogs lying over the program are in the
  // picture too.
  std::string text = SaveScreenshot(m_x, DefaultRootWindow(m_x), path) ? " (the screen then: " + path + ")" : "";
  text += "\nthe test log:";
  for (const std::string& line : TestLog(sandbox_.Root())) text += "\n  " + line;
  return text;
}

bool JukeboxOnX11::WaitForChange(Window window, const Area& area, const std::string& before) {
  // A window that has gone reads as empty, which also differs from a picture taken before and so
  // ends the wait.
  return WaitUntil([&] { return Pixels(m_x, window, area) != before; });
}

bool JukeboxOnX11::WaitForPaint(Window window, const std::vector<Area>& areas) {
  return WaitUntil([&] {
    for (const Area& area : areas) {
      std::string pixels = Pixels(m_x, window, area);
      // One byte other than zero is enough for an area to count as painted, so an area that the
      // skin leaves wholly black would never pass.
      if (pixels.empty() || pixels.find_first_not_of('\0') == std::string::npos) return false;
    }
    return true;
  });
}

}  // namespace lumetra::x11test
