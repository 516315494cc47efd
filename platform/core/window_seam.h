// Inside the platform layer: the seam between the window facility (queues, window records,
// geometry) and the display facility (pixels, input, focus, capture, painting). The window
// facility calls the display back through IWindowBackend; the display asks the window facility
// through the functions below. Neither side holds KernelLock when it calls the other.
#pragma once

#include <win/window.h>

#include <vector>

namespace lumetra::platform {

// A monitor of the display and its work area (the part panels leave), on the screen.
struct MonitorArea {
  RECT monitor{}, work{};
};

// What the display needs to know of a window.
struct WindowFacts {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  HWND owner = nullptr;   // owned top-level windows
  HWND parent = nullptr;  // child windows
  DWORD style = 0;
  DWORD exStyle = 0;
  UINT classStyle = 0;
  bool messageOnly = false;
  RECT rect{};  // on the screen
};

class IWindowBackend {
public:
  virtual ~IWindowBackend() = default;
  virtual void WindowCreated(HWND hwnd) = 0;
  virtual void WindowDestroyed(HWND hwnd) = 0;
  // The window's rectangle or place in the Z order changed (SetWindowPos and friends).
  virtual void WindowMoved(HWND hwnd) = 0;
  virtual void WindowRestacked(HWND hwnd, HWND insertAfter) = 0;
  // The window's text changed (WM_SETTEXT): a top-level window's title follows it.
  virtual void WindowTextChanged(HWND) {}
  // SetForegroundWindow of a window of this process: the display brings it forward.
  virtual void WindowToForeground(HWND) {}
  // Turns pending display events of the calling thread into posted messages.
  virtual void PumpInput() = 0;
  // A window of the thread (matching the filter as GetMessage does) whose update region is not
  // empty, for WM_PAINT; null when none.
  virtual HWND PaintTarget(DWORD threadId, HWND filter) = 0;
  // WM_CHAR for a WM_KEYDOWN that TranslateMessage is given; false when the key makes none.
  virtual bool Translate(const MSG& message) = 0;
  // The primary monitor and its work area.
  virtual void Screen(RECT& monitor, RECT& work) = 0;
  // Every monitor, the primary first.
  virtual void Monitors(std::vector<MonitorArea>& out) = 0;
  // Hands the move of a top-level window that a press of the left button at the screen point
  // started to the window manager, which moves it until the button is released; false when none
  // takes it.
  virtual bool MoveWithPointer(HWND, POINT) { return false; }
  // Registers the layer's own window class of that name ("EDIT") when it is one and not yet
  // there; called before CreateWindowExW looks the class up.
  virtual void EnsureSystemClass(LPCWSTR) {}
};
void SetWindowBackend(IWindowBackend* backend);
IWindowBackend* WindowBackend();

// The pointer's screen position, which posted messages carry in MSG.pt; the display sets it.
void SetMessagePoint(POINT point);
POINT MessagePoint();
// Posts a message of the pointer at the screen point: its lParam is the point in the window's
// client area as the window is when the message is taken from the queue.
BOOL PostPointerMessage(HWND hwnd, UINT message, WPARAM wParam, POINT screen);

// Implemented by the window facility.
bool QueryWindowFacts(HWND hwnd, WindowFacts& facts);
// Marks that a window of the thread needs painting (or none does any more): wakes its queue.
void SetPaintPending(DWORD threadId, bool pending);

}  // namespace lumetra::platform
