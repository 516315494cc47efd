// What the tests of the real program on an Xvfb of their own share: the program started as
// scripts/run.sh starts it, in the test's sandbox, and a fixture that gives it a display and
// drives it as a person would (XTest), with screenshots, the window's pixels, the default
// skin's layout, the program's test log and a WAV test sink that plays only as much as the test
// lets through.
#pragma once

#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"
#include "testing/Xvfb.h"

#include <X11/Xlib.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::testing {
class Openbox;
}

namespace lumetra::x11test {

// The window's pixels as a PNG file.
bool SaveScreenshot(Display* display, Window window, const std::string& path);

// What a part of the window shows, to compare with what it showed before.
struct Area {
  int x, y, width, height;
};
// Three bytes a pixel (blue, green, red), row after row; empty when the window is gone.
std::string Pixels(Display* display, Window window, const Area& area);

// Polls until the condition holds; the bound only catches a hang on a loaded machine.
bool WaitUntil(const std::function<bool()>& condition, int seconds = 90);

// Where the default skin puts a control: the position its element gives, in window pixels.
struct SkinLayout {
  explicit SkinLayout(const std::string& folder);
  bool Position(const std::string& name, int& x, int& y) const;
  std::string text;
};

// The WAV test sink writes into a named pipe that this reads: the player renders only as much
// sound as the test lets through, so a track lasts until the test moves on, however fast or
// slow the machine decodes.
class SinkPipe {
public:
  static constexpr size_t kSecond = 44100 * 4;  // 16-bit stereo at 44.1 kHz

  explicit SinkPipe(std::string path);
  ~SinkPipe();
  bool Made() const { return m_made; }
  // So much more sound than was read so far may pass.
  void Allow(double seconds);
  // A little more sound, unless what was allowed has not been read yet. While the program stops a
  // track it waits for the sink's last write, so a step that stops one is waited on with this.
  void Trickle();
  // What the sink wrote so far; past the header, 16-bit samples.
  std::string Sound();

private:
  void Read();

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
std::string FindFile(const std::string& folder, const std::string& name);
std::vector<std::string> Lines(const std::string& text);
// The lines the program's test log holds after its tag, in order.
std::vector<std::string> TestLog(const std::string& root);
size_t CountOf(const std::vector<std::string>& lines, const std::string& line);

// The program started as scripts/run.sh starts it on the test's display, and ended (killed
// when the test left early) with its scope.
class Program {
public:
  Program();
  ~Program();
  pid_t Pid() const { return m_pid; }
  // The exit code (-1 when it did not end); the process is gone after. Each wait calls meanwhile.
  int Wait(const std::function<void()>& meanwhile = [] {});

private:
  pid_t m_pid = -1;
};

// A display of the test's own (from the first free number at firstDisplay on, of that screen) for
// the program, with the environment it runs in there, and a person's hand on it.
class JukeboxOnX11 : public lumetra::testing::SandboxTest {
protected:
  explicit JukeboxOnX11(int firstDisplay, const char* screen = "1024x768x24");
  ~JukeboxOnX11() override;
  void SetUp() override;
  void TearDown() override;
  void Env(const char* name, const char* value);
  // A window manager on the display (openbox), for the rest of the test; false when none starts.
  bool StartWindowManager();

  // The main window once mapped, or 0.
  Window MainWindow();
  // An empty library offers once to look for music, in a modal dialog over the window: "Later".
  void AnswerTheOfferLater();
  void ClickAt(Window window, int x, int y);
  void DoubleClickAt(Window window, int x, int y);
  // A drag with the left button from one window point to another.
  void DragAt(Window window, int fromX, int fromY, int toX, int toY);
  // The same drag as a person's hand makes it, the button held while the pointer comes to the
  // end again and again until the condition holds (a window manager that took the move over
  // meanwhile sees it come there), then let go; false when it never held, or the pointer did not
  // come free again after.
  bool HeldDragAt(Window window, int fromX, int fromY, int toX, int toY, const std::function<bool()>& done);
  // Presses the skin's control of that name a little inside its top left corner.
  void Press(Window window, const std::string& name);
  // A screenshot of the whole screen when a step failed, and the program's test log, for the
  // failure's message.
  std::string Shot(Window window);
  bool WaitForChange(Window window, const Area& area, const std::string& before);
  // Waits until each area of the window is painted, none of them still the black of a window
  // not painted yet: what is read of them before that is no picture of the program's.
  bool WaitForPaint(Window window, const std::vector<Area>& areas);

  const int m_firstDisplay;
  const std::string m_screen;
  std::unique_ptr<lumetra::testing::Xvfb> m_server;
  std::unique_ptr<lumetra::testing::Openbox> m_wm;
  std::vector<std::unique_ptr<lumetra::testing::ScopedEnv>> m_env;
  Display* m_x = nullptr;
  SkinLayout m_skin;
};

}  // namespace lumetra::x11test
