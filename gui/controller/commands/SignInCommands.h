// The sign-in and page commands: signing out tells the player, stops it, then the page; a
// token the page renewed goes to the radio client; an answer for the page's listener; and a
// page request that must run on the GUI thread.
#pragma once

#include "gui/controller/commands/RadioCommands.h"

#include <string>

namespace lumetra::cmd {

// The station change is reported before the player stops; the page hears "RadioLogout" last.
class CCommandLogout : public CCommandPageMessage {
public:
  explicit CCommandLogout(CGui* gui) : CCommandPageMessage(gui, L"RadioLogout") {}
  void Execute() override;
};

// The page's new web-service token for the radio client.
class CCommandReauthorize : public CGuiCommand {
public:
  CCommandReauthorize(CGui* gui, const std::wstring& token) : CGuiCommand(gui), m_token(token) {}
  void Execute() override;

private:
  std::wstring m_token;
};

// The page's listener hears the text ("async"); the answer is dropped.
class CCommandWebReturnCode : public CGuiCommand {
public:
  CCommandWebReturnCode(CGui* gui, const std::wstring& type, const std::wstring& text)
      : CGuiCommand(gui), m_type(type), m_text(text) {}
  void Execute() override;

private:
  std::wstring m_type, m_text;
};

// A page request whose handler touches what lives on the GUI thread (the player, the playlists,
// the jobs, the timers, the skin), or that came while such a one still waited, run there from a
// copy of the request's text; the user interface counts it as waiting until it is gone.
class CCommandWebRequest : public CGuiCommand {
public:
  CCommandWebRequest(CGui* gui, const std::wstring& name, const std::wstring& text, const std::wstring& type = L"sync");
  ~CCommandWebRequest() override;
  CCommandWebRequest(const CCommandWebRequest&) = delete;
  CCommandWebRequest& operator=(const CCommandWebRequest&) = delete;
  void Execute() override;

private:
  std::wstring m_name, m_text, m_type;
};

}  // namespace lumetra::cmd
