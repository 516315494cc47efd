// The commands the radio client's and the player's events post: what the service page is told
// (bumped, forced sign-up, illegal skipping, can the artist be added), the idle time-out dialog,
// and the removal of a deleted radio track from the service.
#pragma once

#include "gui/controller/GuiCommands.h"

#include <string>
#include <utility>
#include <vector>

namespace lumetra::cmd {

// A page command: "command" named so, with its parameters in order; sent with a result when
// asked.
class CCommandPageMessage : public CGuiCommand {
public:
  CCommandPageMessage(CGui* gui, const std::wstring& name,
                      std::vector<std::pair<std::wstring, std::wstring>> params = {}, bool withResult = false);
  void Execute() override;

private:
  std::wstring m_name;
  std::vector<std::pair<std::wstring, std::wstring>> m_params;
  bool m_withResult;
};

class CCommandBumpUser : public CCommandPageMessage {
public:
  explicit CCommandBumpUser(CGui* gui) : CCommandPageMessage(gui, L"BumpUser") {}
};

class CCommandForceSignUp : public CCommandPageMessage {
public:
  explicit CCommandForceSignUp(CGui* gui) : CCommandPageMessage(gui, L"RadioLogout", {{L"status", L"445"}}) {}
};

class CCommandIllegalSkipping : public CCommandPageMessage {
public:
  explicit CCommandIllegalSkipping(CGui* gui) : CCommandPageMessage(gui, L"RadioLogout", {{L"status", L"403"}}) {}
};

class CCommandCanAddArtist : public CCommandPageMessage {
public:
  CCommandCanAddArtist(CGui* gui, const std::wstring& stationId, const std::wstring& artistId)
      : CCommandPageMessage(gui, L"CanAddArtistToStation", {{L"sid", stationId}, {L"aid", artistId}}, true) {}
};

// Opens the skin's "TimeoutSettings" dialog.
class CCommandIdleTimeout : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// On the "net" queue: the service forgets the radio track of the address's "tid".
class CCommandDeleteRadioTrack : public CGuiCommand {
public:
  CCommandDeleteRadioTrack(CGui* gui, const std::wstring& url) : CGuiCommand(gui), m_url(url) {}
  void Execute() override;

private:
  std::wstring m_url;
};

}  // namespace lumetra::cmd
