// The user-interface commands that the main program's command line posts to the "gui" queue.
// Each carries the user interface it was made for (null when the interface is another class)
// and its arguments; the library, now-playing list and skin they act on come with the
// controller, so until then running one changes nothing.
#pragma once

#include "shared/lumetra.cmd.h"

#include <map>
#include <string>
#include <vector>

namespace lumetra {
class CGui;
}

namespace lumetra::cmd {

class CGuiCommand : public CCommand {
public:
  explicit CGuiCommand(CGui* gui) : m_gui(gui) {}
  void Execute() override {}
  CGui* const m_gui;  // not owned
};

class CCommandAddToLibrary : public CGuiCommand {
public:
  CCommandAddToLibrary(CGui* gui, const std::wstring& path) : CGuiCommand(gui), m_path(path) {}
  const std::wstring m_path;
};

class CCommandAddToPlaylist : public CGuiCommand {
public:
  CCommandAddToPlaylist(CGui* gui, const std::wstring& address) : CGuiCommand(gui), m_address(address) {}
  const std::wstring m_address;
};

class CCommandFeedback : public CGuiCommand {
public:
  CCommandFeedback(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  const std::wstring m_text;
};

class CCommandExecute : public CGuiCommand {
public:
  CCommandExecute(CGui* gui, const std::vector<std::wstring>& arguments) : CGuiCommand(gui), m_arguments(arguments) {}
  const std::vector<std::wstring> m_arguments;
};

class CCommandAddAndPlay : public CGuiCommand {
public:
  CCommandAddAndPlay(CGui* gui, const std::wstring& address, bool clear)
      : CGuiCommand(gui), m_address(address), m_clear(clear) {}
  const std::wstring m_address;
  const bool m_clear;
};

class CCommandResetAccount : public CGuiCommand {
public:
  explicit CCommandResetAccount(CGui* gui) : CGuiCommand(gui) {}
};

// Fires a skin event: the property bag holds "fire.event" = the name and, in the second form,
// key = value.
class CCommandSkinEvent : public CGuiCommand {
public:
  CCommandSkinEvent(CGui* gui, const std::wstring& name) : CGuiCommand(gui), m_bag{{L"fire.event", name}} {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, const std::wstring& key, const std::wstring& value)
      : CGuiCommand(gui), m_bag{{L"fire.event", name}, {key, value}} {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, std::map<std::wstring, std::wstring> values)
      : CGuiCommand(gui), m_bag(Named(std::move(values), name)) {}
  const std::map<std::wstring, std::wstring> m_bag;

private:
  static std::map<std::wstring, std::wstring> Named(std::map<std::wstring, std::wstring> values,
                                                    const std::wstring& name) {
    values[L"fire.event"] = name;
    return values;
  }
};

}  // namespace lumetra::cmd
