// The user-interface commands that the main program's command line and every part of the user
// interface post to the "gui" queue. Each carries the user interface it was made for (null when
// the interface is another class, and then running it changes nothing) and copies of its
// arguments; the exported ones can be copied and assigned whole.
#pragma once

#include "gui/guilib/base/PropBag.h"
#include "shared/lumetra.cmd.h"

#include <functional>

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
  CGui* m_gui;  // not owned
};

// Work of another thread that belongs on the GUI thread.
class CCommandGuiWork : public CGuiCommand {
public:
  CCommandGuiWork(CGui* gui, std::function<void()> work) : CGuiCommand(gui), m_work(std::move(work)) {}
  void Execute() override {
    if (m_work) m_work();
  }

private:
  std::function<void()> m_work;
};

// Adds the entries (playlist files expanded, unplayable types dropped) to the now-playing list
// in local mode.
class CCommandAdd : public CGuiCommand {
public:
  CCommandAdd(CGui* gui, const std::vector<std::wstring>& urls) : CGuiCommand(gui), m_urls(urls) {}
  void Execute() override;
  std::vector<std::wstring> m_urls;
};

// The path as a radio track of the local library; the library grid is refreshed.
class CCommandAddToLibrary : public CGuiCommand {
public:
  CCommandAddToLibrary(CGui* gui, const std::wstring& path) : CGuiCommand(gui), m_path(path) {}
  void Execute() override;
  std::wstring m_path;
};

// The same on the portable's library, whose grid is refreshed.
class CCommandAddToDeviceLibrary : public CGuiCommand {
public:
  CCommandAddToDeviceLibrary(CGui* gui, const std::wstring& path) : CGuiCommand(gui), m_path(path) {}
  void Execute() override;
  std::wstring m_path;
};

class CCommandAddToPlaylist : public CGuiCommand {
public:
  CCommandAddToPlaylist(CGui* gui, const std::wstring& address) : CGuiCommand(gui), m_address(address) {}
  void Execute() override;
  std::wstring m_address;
};

// The feedback report of the user's text, without the logs.
class CCommandFeedback : public CGuiCommand {
public:
  CCommandFeedback(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  void Execute() override;
  std::wstring m_text;
};

// Runs the skin command named first with the name/value pairs that follow as its bag.
class CCommandExecute : public CGuiCommand {
public:
  CCommandExecute(CGui* gui, const std::vector<std::wstring>& arguments) : CGuiCommand(gui), m_arguments(arguments) {}
  void Execute() override;
  std::vector<std::wstring> m_arguments;
};

// A lumetra: web command goes to the service page; anything else replaces or extends the
// now-playing list and plays from the first entry added.
class CCommandAddAndPlay : public CGuiCommand {
public:
  CCommandAddAndPlay(CGui* gui, const std::wstring& address, bool clear)
      : CGuiCommand(gui), m_address(address), m_clear(clear), m_urls{address} {}
  CCommandAddAndPlay(CGui* gui, const std::vector<std::wstring>& urls, bool clear)
      : CGuiCommand(gui), m_address(urls.empty() ? std::wstring() : urls.front()), m_clear(clear), m_urls(urls) {}
  void Execute() override;
  std::wstring m_address;  // the first entry
  bool m_clear;
  std::vector<std::wstring> m_urls;
};

// Resets the signed-in user's account on the service; given while nobody is signed in, it waits
// for the next sign-in.
class CCommandResetAccount : public CGuiCommand {
public:
  explicit CCommandResetAccount(CGui* gui) : CGuiCommand(gui) {}
  void Execute() override;
};

// Fires a skin event: the property bag holds "fire.event" = the name and, in the second form,
// key = value.
class CCommandSkinEvent : public CGuiCommand {
public:
  CCommandSkinEvent(CGui* gui, const std::wstring& name) : CGuiCommand(gui), m_bag{{L"fire.event", name}} {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, const std::wstring& key, const std::wstring& value)
      : CGuiCommand(gui), m_bag{{L"fire.event", name}, {key, value}} {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, const std::wstring& key, const wchar_t* value)
      : CGuiCommand(gui), m_bag{{L"fire.event", name}, {key, value ? value : L""}} {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, const std::wstring& key, int value)
      : CGuiCommand(gui),
        m_bag(Named(One(key, [value](GuiLib::CPropBag& b, const std::wstring& k) { b.SetInt(k, value); }), name)) {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, const std::wstring& key, double value)
      : CGuiCommand(gui),
        m_bag(Named(One(key, [value](GuiLib::CPropBag& b, const std::wstring& k) { b.SetDouble(k, value); }), name)) {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, const std::wstring& key, bool value)
      : CGuiCommand(gui),
        m_bag(Named(One(key, [value](GuiLib::CPropBag& b, const std::wstring& k) { b.SetBool(k, value); }), name)) {}
  CCommandSkinEvent(CGui* gui, const std::wstring& name, std::map<std::wstring, std::wstring> values)
      : CGuiCommand(gui), m_bag(Named(std::move(values), name)) {}
  // The name wins over a "fire.event" of the bag.
  CCommandSkinEvent(CGui* gui, const std::wstring& name, const GuiLib::CPropBag& bag)
      : CGuiCommand(gui), m_bag(Named(Entries(bag), name)) {}
  // Hands the bag to the skin application's event receiver; the skin's bindings run now.
  void Execute() override;
  std::map<std::wstring, std::wstring> m_bag;

private:
  // One value in the bag's own text form.
  template <typename Set>
  static std::map<std::wstring, std::wstring> One(const std::wstring& key, Set set) {
    GuiLib::CPropBag bag;
    set(bag, key);
    return Entries(bag);
  }
  static std::map<std::wstring, std::wstring> Entries(const GuiLib::CPropBag& bag) {
    std::map<std::wstring, std::wstring> values;
    for (const auto& [key, value] : bag) values[key] = value;
    return values;
  }
  static std::map<std::wstring, std::wstring> Named(std::map<std::wstring, std::wstring> values,
                                                    const std::wstring& name) {
    values[L"fire.event"] = name;
    return values;
  }
};

// The last stage of an accepted shutdown, on the GUI thread.
class CCommandShutdown : public CGuiCommand {
public:
  CCommandShutdown(CGui* gui, const GuiLib::CPropBag& bag) : CGuiCommand(gui), m_bag(bag) {}
  void Execute() override;

private:
  GuiLib::CPropBag m_bag;
};

// The USB recovery's question and its progress, shown by the skin's "UsbRecovery" dialog; the
// question's number goes with it, so its dialog answers that question only.
class CCommandShowUsbRecovery : public CGuiCommand {
public:
  CCommandShowUsbRecovery(CGui* gui, const std::wstring& text, uint32_t question)
      : CGuiCommand(gui), m_text(text), m_question(question) {}
  void Execute() override;

private:
  std::wstring m_text;  // carried, not shown
  uint32_t m_question;
};

class CCommandUpdateUsbRecovery : public CGuiCommand {
public:
  CCommandUpdateUsbRecovery(CGui* gui, const std::wstring& text) : CGuiCommand(gui), m_text(text) {}
  void Execute() override;

private:
  std::wstring m_text;
};

}  // namespace lumetra::cmd
