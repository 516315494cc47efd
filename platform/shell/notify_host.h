// Inside the shell facility: the desktop side of the notification area. The core of
// notify_icon.cpp keeps the icons and their records; a host, when the build has one and a
// desktop answers, shows them and reports their clicks by posting the owner's callback message.
#pragma once

#include <win/base.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::platform::shell {

// An icon's picture: rows top-down, BGRA with straight alpha; empty without one.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  bool Empty() const { return width <= 0 || height <= 0; }
  // The picture at another size (each pixel the mean of those it covers); empty when this one
  // is.
  IconImage Scaled(int toWidth, int toHeight) const;
};

// What a host shows of an icon.
struct IconLook {
  UINT callbackMessage = 0;
  IconImage image;
  std::wstring tip;
};

class NotifyHost {
public:
  virtual ~NotifyHost() = default;
  // The host keeps the icon from now on, showing it whenever a tray is there; true when it
  // went to a tray at once.
  virtual bool Add(HWND window, UINT id, const IconLook& look) = 0;
  virtual void Update(HWND window, UINT id, const IconLook& look) = 0;
  virtual void Remove(HWND window, UINT id) = 0;
  // An empty text takes the balloon there is down. infoFlags is NIIF_*.
  virtual void Balloon(HWND window, UINT id, const std::wstring& title, const std::wstring& text, DWORD infoFlags,
                       UINT timeout) = 0;
};

// Called by a host's own thread when an icon docks later or loses its tray.
void SetDocked(HWND window, UINT id, bool docked);

// The X11 system tray of $DISPLAY (whether a tray runs there yet or not), or null without a
// display.
NotifyHost* XSystemTray();

// The session bus's StatusNotifierItem host and notification server, falling back to
// `fallback` (may be null) for icons while no StatusNotifierWatcher runs and for balloons while
// no notification server does; null without a session bus (and in headless runs unless
// LUMETRA_NOTIFY_DBUS=1).
NotifyHost* SessionBusTray(NotifyHost* fallback);

// The host the notification area uses (one of the above), or null.
NotifyHost* DesktopTray();

}  // namespace lumetra::platform::shell
