// Inside the display facility: what its parts share. The core keeps, for every window the
// window facility makes, what the screen needs (visibility, enabled state, the Z order, the
// pixels last shown, the update region) and the input state (pointer, buttons, keys, capture,
// focus, the active window, double clicks); it turns input into messages in the same way for
// every back end. A back end (headless.cpp or xlib.cpp) shows the pixels and, for a real
// display, feeds the core its input.
//
// The state is guarded by DisplayLock(). Nobody holds it while a window procedure runs: the
// core sends messages only after letting go of it.
#pragma once

#include "platform/core/immortal.h"
#include "platform/core/window_seam.h"

#include <win/cursor.h>
#include <win/display.h>
#include <win/gdi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::platform::display {

using lumetra::platform::Immortal;

std::recursive_mutex& DisplayLock();

// Pixels a window last showed: its client area for a normal window (BitBlt; alpha ignored) or
// what UpdateLayeredWindow gave a layered one (premultiplied, alpha kept). Rows top-down, BGRA.
struct Surface {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t* Row(int y) { return pixels.data() + size_t(y) * width * 4; }
};

// A cursor made from an image, and the system cursors (kind > 0, the IDC_ id).
struct CursorImage {
  int kind = 0;
  int width = 0, height = 0, hotX = 0, hotY = 0;
  std::vector<uint8_t> pixels;  // premultiplied BGRA
};
// The image behind a cursor handle, or null for a system cursor or an unknown handle.
const CursorImage* CursorOf(HCURSOR cursor);

class IDisplayBackend {
public:
  virtual ~IDisplayBackend() = default;
  virtual const char* Name() const = 0;
  // The primary monitor and its work area.
  virtual void Screen(RECT& monitor, RECT& work) = 0;
  // Every monitor, the primary first; one, the screen, unless the back end knows more.
  virtual void Monitors(std::vector<MonitorArea>& out) {
    out.assign(1, MonitorArea{});
    Screen(out[0].monitor, out[0].work);
  }
  // Hands the move of a managed top-level window to the window manager (see window_seam.h);
  // false when there is none that takes it or the button is up by now.
  virtual bool MoveWithPointer(HWND, POINT) { return false; }
  virtual void WindowCreated(HWND hwnd, const RECT& rect, bool layered) = 0;
  virtual void WindowDestroyed(HWND hwnd) = 0;
  virtual void WindowShown(HWND hwnd, bool visible) = 0;
  virtual void WindowMoved(HWND hwnd, const RECT& rect) = 0;
  virtual void Restacked(const std::vector<HWND>& bottomToTop) = 0;
  // The window's text changed: a managed window's title follows it.
  virtual void WindowTextChanged(HWND) {}
  // The window's surface changed in area (surface coordinates).
  virtual void Present(HWND hwnd, Surface& surface, const RECT& area) = 0;
  virtual void CursorChanged(HCURSOR cursor) = 0;
  virtual void PointerGrabbed(HWND hwnd, bool grabbed) = 0;
  // The keyboard held by the window (an open menu) or let go.
  virtual void KeyboardGrabbed(HWND, bool) {}
  // Where the pointer is on the screen when it is over another program's window (which the core
  // does not see), asked of the display; false when the core knows it.
  virtual bool QueryPointer(POINT&) { return false; }
  virtual void Activated(HWND hwnd) = 0;
  virtual void Flush() = 0;
  // Feeds the core the input that arrived (a real display); called on threads that look at
  // their queues.
  virtual void Pump() = 0;
  // The X window of a window (core/native_window_seam.h); 0 without a real display.
  virtual unsigned long NativeWindow(HWND) { return 0; }
  // What the screen shows in the area (inside the screen): rows top-down, BGRA, alpha 255;
  // false when it cannot be read.
  virtual bool ReadScreen(const RECT& area, std::vector<uint8_t>& pixels) = 0;
  // The screen's resolution in dots per inch (LOGPIXELSX/Y).
  virtual int Dpi() { return 96; }
};

// The back ends; MakeXlibBackend gives null when no display opens (or it is not built).
std::unique_ptr<IDisplayBackend> MakeHeadlessBackend();
std::unique_ptr<IDisplayBackend> MakeXlibBackend();
// The back end in use, chosen on first use: with LUMETRA_HEADLESS=1 headless unless
// LUMETRA_DISPLAY_BACKEND=xlib; otherwise the X display when one opens.
IDisplayBackend& Backend();

// Window state for the parts of the facility.
bool IsLayered(HWND hwnd);
// Copies pixels into a window's surface: (x, y) in surface coordinates; a layered window's
// surface is first made width x height. Presents the area.
void WriteSurface(HWND hwnd, int x, int y, int width, int height, const uint8_t* src, int srcStride, bool layered,
                  int layeredWidth, int layeredHeight);
// The window rectangle on the screen (from the window facility).
bool WindowRect(HWND hwnd, RECT& rect);
// The screen as the headless desktop composes it: every visible window in Z order over black,
// layered ones blended; rows top-down, BGRA, alpha 255.
std::vector<uint8_t> ComposeScreen(const RECT& area);

// The top-level window a press at the screen point would reach (click-through at alpha 0),
// or null.
HWND WindowAtPoint(int x, int y);
// The window a press there would go to without a capture: that one, or its child under the point.
HWND InputWindowAtPoint(int x, int y);
// Moves the pointer without telling any window (a drag from another program holds it).
void SetPointer(int x, int y);

// Input, from the back ends and the test hooks; positions are screen pixels.
void InputPointerMove(int x, int y);
// The pointer went to a window of another program.
void InputPointerLeft();
void InputButton(int button, bool down);  // 1 left, 2 right, 3 middle
void InputWheel(int delta);
// A key by its virtual-key code; character is what it types (0: nothing).
void InputKey(int virtualKey, bool down, wchar_t character);
// Characters typed with no key of their own (an input method's text, a key of no virtual-key
// code): a VK_PACKET press and release for each UTF-16 unit, which carries it to
// TranslateMessage in the upper half of its lParam.
void InputText(const std::wstring& text);
// The window manager gave a top-level window the keyboard: it becomes the active window (a
// disabled or hidden one does not).
void InputActivate(HWND hwnd);
// A visible, enabled top-level window of the calling thread made the foreground one: it becomes
// the active window, and the desktop is asked again to raise it and give it the keyboard even
// when it is the active one already (another program may have the keyboard since).
void ToForeground(HWND hwnd);

// What the layer's own controls paint into: a top-down 32-bit DIB section of the size, and a
// solid fill of a rectangle of its pixels (clipped to it).
HBITMAP MakeDib32(HDC dc, int width, int height, uint8_t*& pixels);
void FillPixels(uint8_t* pixels, int width, int height, RECT area, COLORREF color);

// Registers the edit control's class "EDIT" (edit.cpp) once per process.
void RegisterEditClass();

// The fonts (text.cpp) as the DCs use them.
struct Font;
// smooth: grey levels (ANTIALIASED_QUALITY, CLEARTYPE_QUALITY), else one bit.
std::shared_ptr<Font> MakeFont(int height, int weight, bool italic, bool underline, bool smooth,
                               const std::wstring& face);
struct TextTarget {
  uint8_t* pixels;
  int width, height;  // of the DIB
  RECT clip;
};
SIZE MeasureText(Font& font, const std::wstring& text);
int FontCellHeight(Font& font);
// Draws one line with its cell's top left at (x, y); with an opaque background the cell is
// filled first.
void DrawText(Font& font, const std::wstring& text, int x, int y, COLORREF color, bool opaque, COLORREF background,
              const TextTarget& target);

}  // namespace lumetra::platform::display
