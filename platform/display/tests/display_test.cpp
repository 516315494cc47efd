// Tests of the display: message order with painting, activation before the press, capture,
// click-through of transparent layered pixels, double clicks, keys, timers on the timer clock,
// and GDI text.
#include "testing/MessagePump.h"

#include <win/display.h>
#include <win/gdi.h>
#include <win/lumetra_test_hooks.h>
#include <win/ole2.h>
#include <win/shellapi.h>
#include <win/timerqueue.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::PumpPending;

std::vector<std::string>* g_log = nullptr;

std::string Name(UINT m) {
  switch (m) {
    case WM_PAINT:
      return "paint";
    case WM_TIMER:
      return "timer";
    case WM_ACTIVATE:
      return "activate";
    case WM_SETFOCUS:
      return "setfocus";
    case WM_KILLFOCUS:
      return "killfocus";
    case WM_LBUTTONDOWN:
      return "down";
    case WM_LBUTTONUP:
      return "up";
    case WM_LBUTTONDBLCLK:
      return "dblclk";
    case WM_MOUSEMOVE:
      return "move";
    case WM_KEYDOWN:
      return "keydown";
    case WM_CHAR:
      return "char";
    case WM_CAPTURECHANGED:
      return "capturechanged";
    case WM_USER:
      return "user";
    default:
      return "";
  }
}

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::string n = Name(message);
  if (!n.empty() && g_log) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)
      n += "(" + std::to_string(static_cast<int16_t>(lParam & 0xFFFF)) + "," +
           std::to_string(static_cast<int16_t>(lParam >> 16)) + ")";
    g_log->push_back(n);
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class DisplayTest : public ::testing::Test {
protected:
  void SetUp() override {
    g_log = &log_;
    static bool registered = false;
    if (!registered) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof(c);
      c.lpfnWndProc = Proc;
      c.style = CS_DBLCLKS;
      c.lpszClassName = L"DisplayTestClass";
      RegisterClassExW(&c);
      c.style = 0;
      c.lpszClassName = L"DisplayTestPlain";
      RegisterClassExW(&c);
      c.lpfnWndProc = DefWindowProcW;
      c.lpszClassName = L"DisplayTestDefault";
      RegisterClassExW(&c);
      registered = true;
    }
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    g_log = nullptr;
  }
  HWND Make(int x, int y, int w, int h, DWORD ex = 0, const wchar_t* cls = L"DisplayTestClass") {
    HWND hwnd = CreateWindowExW(ex, cls, L"", WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    windows_.push_back(hwnd);
    return hwnd;
  }
  void Click(int x, int y) {
    LumetraDisplayMovePointer(x, y);
    LumetraDisplayButton(1, true);
    LumetraDisplayButton(1, false);
  }
  std::string Log() {
    std::string all;
    for (auto& s : log_) all += s + " ";
    log_.clear();
    return all;
  }
  std::vector<std::string> log_;
  std::vector<HWND> windows_;
};

// A drop target that writes what it is told, "<call> <name>", and answers copy.
class RecordingTarget final : public IDropTarget {
public:
  RecordingTarget(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL p, DWORD* effect) override {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    std::string files;
    if (data && SUCCEEDED(data->GetData(&format, &medium))) {
      files = std::to_string(DragQueryFileW(static_cast<HDROP>(medium.hGlobal), 0xFFFFFFFF, nullptr, 0));
      ReleaseStgMedium(&medium);
    }
    Note("enter", p, keys, files);
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragOver(DWORD keys, POINTL p, DWORD* effect) override {
    Note("over", p, keys, "");
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override {
    m_log.push_back("leave " + m_name);
    return S_OK;
  }
  HRESULT Drop(IDataObject*, DWORD keys, POINTL p, DWORD* effect) override {
    Note("drop", p, keys, "");
    *effect = DROPEFFECT_LINK;
    return S_OK;
  }
  ULONG refs = 1;

private:
  void Note(const char* call, POINTL p, DWORD keys, const std::string& files) {
    m_log.push_back(std::string(call) + " " + m_name + " " + std::to_string(p.x) + "," + std::to_string(p.y) + " k" +
                    std::to_string(keys) + (files.empty() ? "" : " n" + files));
  }
  std::string m_name;
  std::vector<std::string>& m_log;
};

// The drag source hands a drag to the target of the window under the pointer, which a
// transparent layered pixel lets through, and tells a target it loses; a window without
// target gets nothing.
TEST_F(DisplayTest, DragsGoToTheTargetOfTheWindowUnderThePointer) {
  std::vector<std::string> log;
  RecordingTarget a("a", log), b("b", log);
  HWND left = Make(300, 0, 40, 40), right = Make(340, 0, 40, 40), plain = Make(380, 0, 40, 40);
  for (HWND w : {left, right, plain}) ShowWindow(w, SW_SHOWNA);
  EXPECT_EQ(RegisterDragDrop(left, &a), S_OK);
  EXPECT_EQ(RegisterDragDrop(right, &b), S_OK);
  EXPECT_EQ(a.refs, 2u) << "the layer holds a reference";
  const std::vector<std::wstring> files = {L"/x/1", L"/x/2"};
  struct Step {
    const char* label;
    int x;  // -1: drop, -2: give up
    DWORD effect;
    std::vector<std::string> heard;
  } steps[] = {
      {"on a", 310, DROPEFFECT_COPY, {"enter a 310,5 k1 n2"}},
      {"moving on a", 312, DROPEFFECT_COPY, {"over a 312,5 k1"}},
      {"to b", 350, DROPEFFECT_COPY, {"leave a", "enter b 350,5 k1 n2"}},
      {"to the plain window", 390, DROPEFFECT_NONE, {"leave b"}},
      {"back to b", 360, DROPEFFECT_COPY, {"enter b 360,5 k1 n2"}},
      {"dropped", -1, DROPEFFECT_LINK, {"drop b 360,5 k1"}},
      {"a new drag on a", 305, DROPEFFECT_COPY, {"enter a 305,5 k1 n2"}},
      {"given up", -2, DROPEFFECT_NONE, {"leave a"}},
      {"on nothing", 700, DROPEFFECT_NONE, {}},
      {"dropped on nothing", -1, DROPEFFECT_NONE, {}},
  };
  for (const Step& step : steps) {
    log.clear();
    DWORD effect = step.x == -1   ? LumetraDisplayDragFilesEnd(true)
                   : step.x == -2 ? LumetraDisplayDragFilesEnd(false)
                                  : LumetraDisplayDragFiles(files, step.x, 5, MK_LBUTTON);
    EXPECT_EQ(effect, step.effect) << step.label;
    EXPECT_EQ(log, step.heard) << step.label;
  }
  EXPECT_EQ(RegisterDragDrop(left, &b), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(RevokeDragDrop(left), S_OK);
  EXPECT_EQ(RevokeDragDrop(left), DRAGDROP_E_NOTREGISTERED);
  EXPECT_EQ(a.refs, 1u) << "revoking gives the reference back";
  EXPECT_EQ(RevokeDragDrop(right), S_OK);
  EXPECT_EQ(RegisterDragDrop(nullptr, &a), DRAGDROP_E_INVALIDHWND);
  EXPECT_EQ(RegisterDragDrop(left, nullptr), E_INVALIDARG);
}

// The shell's drop goes to a window that accepts files, with the point in its client area.
TEST_F(DisplayTest, ShellDropsGoOnlyToWindowsThatAcceptFiles) {
  HWND w = Make(500, 100, 40, 40);
  ShowWindow(w, SW_SHOWNA);
  PumpPending();
  EXPECT_FALSE(LumetraDisplayDropFiles(510, 120, {L"/a"}));
  DragAcceptFiles(w, TRUE);
  ASSERT_TRUE(LumetraDisplayDropFiles(510, 120, {L"/a", L"/bb"}));
  MSG m;
  HDROP drop = nullptr;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_DROPFILES && m.hwnd == w) drop = reinterpret_cast<HDROP>(m.wParam);
  ASSERT_NE(drop, nullptr);
  POINT p{};
  EXPECT_TRUE(DragQueryPoint(drop, &p));
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  wchar_t name[8];
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(drop, 1, name, 8), 3u);
  EXPECT_EQ(std::wstring(name), L"/bb");
  DragFinish(drop);
  DragAcceptFiles(w, FALSE);
  EXPECT_FALSE(LumetraDisplayDropFiles(510, 120, {L"/a"}));
}

// Maximizing asks the window for its maximum (its monitor's rectangle unless it answers
// otherwise); restoring gives the rectangle back.
TEST_F(DisplayTest, MaximizingAsksTheWindowForItsMaximum) {
  HWND w = Make(10, 20, 30, 40);
  ShowWindow(w, SW_MAXIMIZE);
  RECT r, monitor;
  GetWindowRect(w, &r);
  GetWindowRect(GetDesktopWindow(), &monitor);
  EXPECT_EQ(r.left, monitor.left);
  EXPECT_EQ(r.right, monitor.right);
  EXPECT_EQ(r.bottom, monitor.bottom);
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_MAXIMIZE);
  ShowWindow(w, SW_RESTORE);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 60);
  EXPECT_FALSE(GetWindowLongPtrW(w, GWL_STYLE) & WS_MAXIMIZE);
}

// A window that drags itself by the screen points of its moves (ClientToScreen of the press and
// of each move, as a skin's drag does) follows the pointer exactly also when many moves wait in
// the queue while it moves: each one's client point is taken as the window is when it is handled.
LRESULT CALLBACK DragProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  static POINT s_press;
  static RECT s_start;
  POINT p{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
  switch (message) {
    case WM_LBUTTONDOWN:
      ClientToScreen(hwnd, &p);
      s_press = p;
      GetWindowRect(hwnd, &s_start);
      SetCapture(hwnd);
      return 0;
    case WM_MOUSEMOVE:
      if (!(wParam & MK_LBUTTON) || GetCapture() != hwnd) return 0;
      ClientToScreen(hwnd, &p);
      SetWindowPos(hwnd, nullptr, s_start.left + p.x - s_press.x, s_start.top + p.y - s_press.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void RegisterDragClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof(c);
  c.lpfnWndProc = DragProc;
  c.lpszClassName = L"DisplayTestDrag";
  RegisterClassExW(&c);
  registered = true;
}

TEST_F(DisplayTest, ADragOfQueuedMovesMovesTheWindowAsFarAsThePointer) {
  RegisterDragClass();
  HWND w = Make(100, 100, 80, 60, 0, L"DisplayTestDrag");
  ShowWindow(w, SW_SHOW);
  PumpPending();
  LumetraDisplayMovePointer(120, 110);
  LumetraDisplayButton(1, true);
  PumpPending();
  // a fast drag: the moves come in before the window handled the first
  for (int i = 1; i <= 12; ++i) LumetraDisplayMovePointer(120 + i * 15, 110 + i * 5);
  PumpPending();
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 100 + 12 * 15);
  EXPECT_EQ(r.top, 100 + 12 * 5);
  // and back the other way, one move at a time
  for (int i = 1; i <= 3; ++i) {
    LumetraDisplayMovePointer(120 + 12 * 15 - i * 40, 110 + 12 * 5);
    PumpPending();
  }
  LumetraDisplayButton(1, false);
  PumpPending();
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 100 + 12 * 15 - 120);
  EXPECT_EQ(r.top, 100 + 12 * 5);
}

// A press's moves and its release go to the pressed window also when they were read before it
// handled the press (and took the capture there): a loaded program reads a quick drag whole. The
// next move and press once the button is up go where the pointer is.
TEST_F(DisplayTest, AQuickDragReadBeforeThePressWasHandledGoesToThePressedWindow) {
  RegisterDragClass();
  HWND w = Make(100, 100, 80, 60, 0, L"DisplayTestDrag");
  HWND other = Make(600, 400, 100, 100);
  ShowWindow(other, SW_SHOWNA);
  ShowWindow(w, SW_SHOW);
  PumpPending();
  Log();
  LumetraDisplayMovePointer(120, 110);
  LumetraDisplayButton(1, true);
  LumetraDisplayMovePointer(300, 200);  // nowhere: no window there
  LumetraDisplayMovePointer(620, 410);  // over the other window
  LumetraDisplayButton(1, false);
  PumpPending();
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 100 + 500);
  EXPECT_EQ(r.top, 100 + 300);
  EXPECT_EQ(Log(), "") << "the other window heard of the drag";
  // the window is under the pointer now; further on, the other one has the next move and press
  LumetraDisplayMovePointer(690, 490);
  Click(690, 490);
  PumpPending();
  EXPECT_EQ(Log(), "activate setfocus move move down(90,90) up(90,90) ");
}

TEST_F(DisplayTest, TheBackEndOfTestsIsHeadless) { EXPECT_STREQ(LumetraDisplayBackendName(), "headless"); }

TEST_F(DisplayTest, PostedComeBeforePaintAndPaintBeforeTimers) {
  HWND w = Make(10, 10, 50, 50);
  ShowWindow(w, SW_SHOWNA);
  Log();
  // a period no run reaches in real time, so only the clock's move makes the one tick
  SetTimer(w, 7, 60000, nullptr);
  LumetraTimerClockAdvance(60010);
  PostMessageW(w, WM_USER, 0, 0);
  PumpPending();
  EXPECT_EQ(Log(), "user paint timer ");
  // A validated window gets no more paint messages.
  PumpPending();
  EXPECT_EQ(Log(), "");
  KillTimer(w, 7);
}

// A window that leaves its paint message to DefWindowProcW is validated by it; otherwise its
// WM_PAINT would come back for ever, and no other window of the thread would be painted.
TEST_F(DisplayTest, DefWindowProcValidatesSoEveryWindowGetsItsPaint) {
  HWND before = Make(0, 0, 30, 30);
  HWND plain = Make(40, 0, 30, 30, 0, L"DisplayTestDefault");
  HWND child = CreateWindowExW(0, L"DisplayTestDefault", L"", WS_CHILD | WS_VISIBLE, 2, 2, 10, 10, plain, nullptr,
                               nullptr, nullptr);
  HWND after = Make(80, 0, 30, 30);
  for (HWND w : {before, plain, after}) ShowWindow(w, SW_SHOWNA);
  InvalidateRect(child, nullptr, FALSE);
  Log();
  // Bounded by the pump: the fault this guards against makes an endless stream of paint messages.
  int paints = 0;
  PumpPending([&](const MSG& taken) { paints += taken.message == WM_PAINT; });
  EXPECT_EQ(Log(), "paint paint ") << "both windows of the logging class";
  EXPECT_EQ(paints, 4) << "one for each window";
  for (HWND w : {before, plain, child, after}) EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

// A hidden window, or one inside a hidden window, has nothing to paint: invalidating it does
// nothing, and showing it has it painted whole, with the shown windows inside it.
TEST_F(DisplayTest, HiddenWindowsGetNoPaintUntilShownThenAllOfThemDo) {
  HWND w = Make(0, 0, 40, 40);
  HWND child =
      CreateWindowExW(0, L"DisplayTestClass", L"", WS_CHILD | WS_VISIBLE, 2, 2, 10, 10, w, nullptr, nullptr, nullptr);
  PumpPending();
  Log();
  struct Step {
    const char* label;
    std::function<void()> act;
    std::string log;
  } steps[] = {
      {"invalidated while hidden",
       [&] {
         InvalidateRect(w, nullptr, FALSE);
         InvalidateRect(child, nullptr, FALSE);
       },
       ""},
      {"updated while hidden", [&] { UpdateWindow(w); }, ""},
      {"shown", [&] { ShowWindow(w, SW_SHOWNA); }, "paint paint "},
      {"invalidated while shown", [&] { InvalidateRect(child, nullptr, FALSE); }, "paint "},
      {"hidden with a region pending",
       [&] {
         InvalidateRect(w, nullptr, FALSE);
         ShowWindow(w, SW_HIDE);
       },
       ""},
  };
  for (const Step& step : steps) {
    step.act();
    PumpPending();
    EXPECT_EQ(Log(), step.log) << step.label;
    EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE)) << step.label;
    EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE)) << step.label;
  }
}

TEST_F(DisplayTest, APressActivatesFirstAndCaptureBeatsHitTesting) {
  HWND a = Make(0, 0, 100, 100), b = Make(200, 0, 100, 100);
  ShowWindow(a, SW_SHOW);
  ShowWindow(b, SW_SHOWNA);
  PumpPending();
  Log();
  Click(210, 20);
  PumpPending();
  EXPECT_EQ(Log(), "activate activate killfocus setfocus move down(10,20) up(10,20) ");
  EXPECT_EQ(GetActiveWindow(), b);
  SetCapture(b);
  LumetraDisplayMovePointer(50, 50);  // over a, but b holds the capture
  LumetraDisplayButton(1, true);
  LumetraDisplayButton(1, false);
  ReleaseCapture();
  PumpPending();
  // WM_CAPTURECHANGED is sent at once; the input was posted before it.
  EXPECT_EQ(Log(), "capturechanged move down(-150,50) up(-150,50) ");
}

// A window kept on top keeps the windows it owns above it: a dialog it opens is where a press
// over both goes, before and after the owner was made topmost, and a window of its own stays
// under both.
TEST_F(DisplayTest, AWindowKeptOnTopKeepsItsOwnedWindowsAboveIt) {
  HWND owner = Make(0, 0, 200, 200), other = Make(0, 0, 300, 300);
  HWND dialog =
      CreateWindowExW(0, L"DisplayTestClass", L"", WS_POPUP, 50, 50, 100, 100, owner, nullptr, nullptr, nullptr);
  windows_.push_back(dialog);
  ShowWindow(other, SW_SHOW);
  ShowWindow(owner, SW_SHOW);
  SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(dialog, SW_SHOW);
  PumpPending();
  // a press activates the window it reaches
  auto reached = [&](int x, int y) {
    Click(x, y);
    PumpPending();
    return GetActiveWindow();
  };
  EXPECT_EQ(reached(10, 10), owner);
  EXPECT_EQ(reached(60, 60), dialog);
  EXPECT_EQ(reached(250, 250), other);
  EXPECT_EQ(reached(60, 60), dialog);
  SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(reached(10, 10), owner);
  EXPECT_EQ(reached(60, 60), dialog);
}

TEST_F(DisplayTest, TransparentLayeredPixelsLetClicksThroughAndDisabledWindowsGetNothing) {
  HWND below = Make(0, 0, 40, 40);
  ShowWindow(below, SW_SHOWNA);
  HWND layer = Make(0, 0, 40, 40, WS_EX_LAYERED);
  ShowWindow(layer, SW_SHOWNA);
  // Left half opaque, right half transparent.
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 40, -40, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* p = static_cast<uint8_t*>(bits);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) p[(y * 40 + x) * 4 + 3] = x < 20 ? 255 : 0;
  HDC mem = CreateCompatibleDC(nullptr);
  SelectObject(mem, dib);
  POINT at{0, 0}, from{0, 0};
  SIZE size{40, 40};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(UpdateLayeredWindow(layer, nullptr, &at, &size, mem, &from, 0, &blend, ULW_ALPHA));
  PumpPending();
  std::vector<std::string> got;
  Click(5, 5);
  Click(30, 5);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_LBUTTONDOWN) got.push_back(m.hwnd == layer ? "layer" : m.hwnd == below ? "below" : "?");
  EXPECT_EQ(got, (std::vector<std::string>{"layer", "below"}));
  EnableWindow(below, FALSE);
  Click(30, 5);
  bool any = false;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) any = any || m.message == WM_LBUTTONDOWN;
  EXPECT_FALSE(any);
  DeleteDC(mem);
  DeleteObject(dib);
}

TEST_F(DisplayTest, DoubleClicksOnlyForClassesThatAskAndWithinTheTime) {
  HWND w = Make(0, 0, 50, 50);
  HWND plain = Make(100, 0, 50, 50, 0, L"DisplayTestPlain");
  ShowWindow(w, SW_SHOW);
  ShowWindow(plain, SW_SHOWNA);
  PumpPending();
  Log();
  Click(5, 5);
  Click(5, 5);
  LumetraTimerClockAdvance(600);
  Click(5, 5);
  PumpPending();
  EXPECT_EQ(Log(), "move down(5,5) up(5,5) move dblclk up(5,5) move down(5,5) up(5,5) ");
  auto count = [&](UINT kind, HWND target) {
    int n = 0;
    PumpPending([&](const MSG& m) { n += m.message == kind && m.hwnd == target; });
    return n;
  };
  Click(105, 5);
  Click(105, 5);
  EXPECT_EQ(count(WM_LBUTTONDBLCLK, plain), 0);
}

TEST_F(DisplayTest, KeysGoToTheFocusAndTranslateToCharacters) {
  HWND w = Make(0, 0, 50, 50);
  ShowWindow(w, SW_SHOW);
  PumpPending();
  Log();
  LumetraDisplayKey('A', true, L'a');
  LumetraDisplayKey('A', false, 0);
  PumpPending();
  EXPECT_EQ(Log(), "keydown char ");
  EXPECT_EQ(GetFocus(), w);
}

TEST_F(DisplayTest, TheLeftAltIsToldApartAndReadFromAnyThread) {
  HWND w = Make(0, 0, 50, 50);
  ShowWindow(w, SW_SHOW);
  PumpPending();
  auto fromThread = [](int key) {
    SHORT state = 0;
    std::thread([&] { state = GetAsyncKeyState(key); }).join();
    return (state & 0x8000) != 0;
  };
  struct Step {
    int key;
    bool down;
    bool left, right, either;
  } steps[] = {
      {VK_LMENU, true, true, false, true},  {VK_RMENU, true, true, true, true},
      {VK_LMENU, false, false, true, true}, {VK_RMENU, false, false, false, false},
      {VK_RMENU, true, false, true, true},  {VK_RMENU, false, false, false, false},
  };
  for (const Step& s : steps) {
    LumetraDisplayKey(s.key, s.down, 0);
    EXPECT_EQ(fromThread(VK_LMENU), s.left);
    EXPECT_EQ(fromThread(VK_RMENU), s.right);
    EXPECT_EQ(fromThread(VK_MENU), s.either);
  }
  PumpPending();
}

TEST_F(DisplayTest, TimerQueueCallbacksRunOnTheTimerClock) {
  static std::atomic<int> ticks{0};
  ticks = 0;
  HANDLE timer = nullptr;
  // A period no test run lasts: only clock moves make ticks, however busy the machine.
  constexpr DWORD kPeriod = 100000;
  ASSERT_TRUE(CreateTimerQueueTimer(
      &timer, nullptr, [](PVOID, BOOLEAN) { ++ticks; }, nullptr, kPeriod, kPeriod, WT_EXECUTEINTIMERTHREAD));
  LumetraTimerClockAdvance(3 * kPeriod + kPeriod / 2);
  EXPECT_EQ(ticks.load(), 3);
  ASSERT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
  LumetraTimerClockAdvance(3 * kPeriod);
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, nullptr));
}

// A timer made while the thread sleeps towards a later one runs at its own due time. No clock
// move here (a move would wake the thread anyway): the short timer must wake it by itself, and
// the wait for it is bounded far below the long timer's hour.
TEST_F(DisplayTest, TimerQueueTimerMadeDuringALongerWaitRunsAtItsOwnTime) {
  static std::mutex lock;
  static std::condition_variable fired;
  static bool shortRan = false;
  static std::atomic<int> longRan{0};
  shortRan = false;
  longRan = 0;
  HANDLE slow = nullptr, fast = nullptr;
  ASSERT_TRUE(CreateTimerQueueTimer(
      &slow, nullptr, [](PVOID, BOOLEAN) { ++longRan; }, nullptr, 3600000, 0, WT_EXECUTEONLYONCE));
  // Returns once the thread has made its pass; it then sleeps towards the hour.
  LumetraTimerClockAdvance(0);
  ASSERT_TRUE(CreateTimerQueueTimer(
      &fast, nullptr,
      [](PVOID, BOOLEAN) {
        std::lock_guard<std::mutex> hold(lock);
        shortRan = true;
        fired.notify_all();
      },
      nullptr, 50, 0, WT_EXECUTEONLYONCE));
  {
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(fired.wait_for(hold, std::chrono::seconds(120), [] { return shortRan; }));
  }
  EXPECT_EQ(longRan.load(), 0);
  EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, slow, INVALID_HANDLE_VALUE));
  DeleteTimerQueueTimer(nullptr, fast, INVALID_HANDLE_VALUE);  // gone already once it has run
}

// sanitize: a bitmap header's sizes are checked without overflow, INT_MIN rows included.
TEST_F(DisplayTest, DibSectionsOfHostileSizesAreRefused) {
  struct Row {
    const char* label;
    LONG width, height;
    bool made;
  } rows[] = {{"the 32-bit ends", 2147483647, 2147483647, false},
              {"INT_MIN rows", 4, INT32_MIN, false},
              {"too many bytes", 1, 536870912, false},
              {"no width", 0, 4, false},
              {"negative width", -4, 4, false},
              {"top-down", 4, -3, true},
              {"bottom-up", 4, 3, true}};
  for (const Row& r : rows) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), r.width, r.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    EXPECT_EQ(dib != nullptr, r.made) << r.label;
    if (dib) {
      EXPECT_NE(bits, nullptr) << r.label;
      DeleteObject(dib);
    }
  }
}

TEST_F(DisplayTest, TextExtentsMatchWhatIsDrawnAndEllipsisCuts) {
  HFONT font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                           NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"DejaVu Sans");
  ASSERT_NE(font, nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 300, -40, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, dib);
  SelectObject(dc, font);
  SIZE extent;
  ASSERT_TRUE(GetTextExtentPoint32W(dc, L"Lumetra", 7, &extent));
  EXPECT_GT(extent.cx, 40);
  EXPECT_GT(extent.cy, 14);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, OPAQUE);
  ASSERT_TRUE(TextOutW(dc, 2, 0, L"Lumetra", 7));
  auto* p = static_cast<uint8_t*>(bits);
  int right = -1, values = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) {
      uint8_t g = p[(y * 300 + x) * 4 + 1];
      if (g) right = std::max(right, x);
      if (g != 0 && g != 255) ++values;
    }
  EXPECT_EQ(values, 0);  // one-bit glyphs
  EXPECT_GT(right, 2 + extent.cx / 2);
  EXPECT_LE(right, 2 + extent.cx);
  std::memset(bits, 0, 300 * 40 * 4);
  RECT narrow{0, 0, 30, 40};
  DrawTextW(dc, L"Lumetra radio", -1, &narrow, DT_END_ELLIPSIS | DT_NOPREFIX);
  right = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x)
      if (p[(y * 300 + x) * 4 + 1]) right = std::max(right, x);
  EXPECT_GE(right, 0);
  EXPECT_LT(right, 30);
  DeleteDC(dc);
  DeleteObject(dib);
  DeleteObject(font);
}

}  // namespace

// Each WM_USER runs a loop of its own until a quit; a quit ends the innermost loop only.
std::vector<std::string>* g_loops = nullptr;

int RunLoop() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return m.message == WM_QUIT ? static_cast<int>(m.wParam) : -1;
}

LRESULT CALLBACK NestingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    int depth = static_cast<int>(wParam);
    g_loops->push_back("enter " + std::to_string(depth));
    if (depth < 2)
      PostMessageW(hwnd, WM_USER, depth + 1, 0);
    else
      PostQuitMessage(20);
    int code = RunLoop();
    g_loops->push_back("left " + std::to_string(depth) + " with " + std::to_string(code));
    PostQuitMessage(10 + depth);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(DisplayTest, AQuitEndsOnlyTheInnermostLoop) {
  WNDCLASSEXW c{};
  c.cbSize = sizeof(c);
  c.lpfnWndProc = NestingProc;
  c.lpszClassName = L"DisplayTestNesting";
  RegisterClassExW(&c);
  std::vector<std::string> loops;
  g_loops = &loops;
  HWND w = CreateWindowExW(0, L"DisplayTestNesting", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  windows_.push_back(w);
  PostMessageW(w, WM_USER, 1, 0);
  int outer = RunLoop();
  EXPECT_EQ(loops, (std::vector<std::string>{"enter 1", "enter 2", "left 2 with 20", "left 1 with 12"}));
  EXPECT_EQ(outer, 11);
  g_loops = nullptr;
}
