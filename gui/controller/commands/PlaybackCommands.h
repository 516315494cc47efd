// The playback commands: what the skin's player buttons and the player's own events ask of the
// player, run on the GUI thread where the player lives.
#pragma once

#include "gui/controller/GuiCommands.h"

#include <string>

namespace lumetra::cmd {

class CCommandPlay : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// Pauses a playing player; with Shift held it stops instead.
class CCommandPause : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandStop : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// The next entry: playing (or paused radio) moves on unless the track may not be skipped; a
// paused local list wraps to the next entry and plays; a stopped player is left alone.
class CCommandNext : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// The previous entry, or the same one from its start past "PreviousRestartSecs".
class CCommandPrev : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandSkip : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandSetCurrent : public CGuiCommand {
public:
  CCommandSetCurrent(CGui* gui, int index) : CGuiCommand(gui), m_index(index) {}
  void Execute() override;

private:
  int m_index;
};

class CCommandSetVolume : public CGuiCommand {
public:
  CCommandSetVolume(CGui* gui, double volume) : CGuiCommand(gui), m_volume(volume) {}
  void Execute() override;

private:
  double m_volume;  // 0.0 to 1.0
};

// The current item's album art; the skin hears of it as "OnPlayerArtReady".
class CCommandUpdateAlbumArt : public CGuiCommand {
public:
  // A null user interface throws lumetra::err::CException "bad gui ptr.".
  CCommandUpdateAlbumArt(CGui* gui, const std::wstring& path);
  void Execute() override;

private:
  std::wstring m_path;
};

// Removes every now-playing entry of that address (compared case-sensitively).
class CCommandDeletePlaylistUrl : public CGuiCommand {
public:
  CCommandDeletePlaylistUrl(CGui* gui, const std::wstring& url) : CGuiCommand(gui), m_url(url) {}
  void Execute() override;

private:
  std::wstring m_url;
};

}  // namespace lumetra::cmd
