// Inside the shell facility: the desktop side of the notification area. The core of
// notify_icon.cpp keeps the icons and their records; a host, when the build has one and a
// desktop answers, shows them and reports their clicks by posting the owner's callback message.
#pragma once

#include <win/base.h>

#include <string>

namespace lumetra::platform::shell {

class NotifyHost {
public:
  virtual ~NotifyHost() = default;
  // The host keeps the icon from now on, docking it whenever a tray is there; true when it
  // went to a tray at once.
  virtual bool Add(HWND window, UINT id, UINT callbackMessage) = 0;
  virtual void SetCallback(HWND window, UINT id, UINT callbackMessage) = 0;
  virtual void Remove(HWND window, UINT id) = 0;
  virtual void Balloon(HWND window, UINT id, const std::wstring& title, const std::wstring& text, UINT timeout) = 0;
};

// Called by a host's own thread when an icon docks later or loses its tray.
void SetDocked(HWND window, UINT id, bool docked);

// The X11 system tray of $DISPLAY (whether a tray runs there yet or not), or null without a
// display.
NotifyHost* XSystemTray();

}  // namespace lumetra::platform::shell
