// The user-interface controller as the main program sees it: the queue of commands run on the
// GUI thread, the message loop, and the factory that builds and takes down the user interface.
#pragma once

#include "shared/lumetra.cmd.h"

#include <string>

namespace lumetra {

class IApp;
class IJukebox;

class IGui {
public:
  // Takes ownership; the command runs and is deleted later on the GUI thread, in queued order.
  virtual void AddGuiCommand(lumetra::cmd::CCommand* command) = 0;
  // Takes ownership; the "net" worker runs it, in queued order.
  virtual void AddNetCommand(lumetra::cmd::CCommand* command) = 0;
  // Takes ownership; the "query" worker runs it. With replace, queued commands of the same
  // type id (not -1) are dropped first.
  virtual void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) = 0;
  // Runs the GUI thread's message loop until the user quits; returns the process exit code.
  virtual int Run() = 0;
  virtual ~IGui() {}
};

// The registered message that ends the message loop; its wParam is the exit code. It may be
// posted to the user interface's message window, a skin window (class "GuiLibWindowClass") or
// the GUI thread.
inline constexpr wchar_t kShutdownMessageName[] = L"LumetraShutdownMessage";

}  // namespace lumetra

namespace lumetra::factory {

// Builds the user interface on the calling thread, which becomes the GUI thread. An empty skin
// file means the default skin. Failures arrive as lumetra::err::CException, never as null.
IGui* CreateGui(IApp* app, IJukebox* jukebox, const std::wstring& skinFile);
void DestroyGui(IGui* gui);

}  // namespace lumetra::factory
