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

// Stops the control only; the radio service is told nothing.
class CCommandStopPlayback : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandSkip : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// Plays the last entry again.
class CCommandReplay : public CGuiCommand {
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

class CCommandRepeat : public CGuiCommand {
public:
  CCommandRepeat(CGui* gui, bool repeat) : CGuiCommand(gui), m_repeat(repeat) {}
  void Execute() override;

private:
  bool m_repeat;
};

class CCommandNextVis : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

class CCommandPrevVis : public CGuiCommand {
public:
  using CGuiCommand::CGuiCommand;
  void Execute() override;
};

// Tunes to the station: the skin hears "OnRadioTuning", the station becomes the current one and
// the player plays it in radio mode.
class CCommandSetStation : public CGuiCommand {
public:
  CCommandSetStation(CGui* gui, const std::wstring& name, const std::wstring& id, const std::wstring& preset)
      : CGuiCommand(gui), m_name(name), m_id(id), m_preset(preset) {}
  void Execute() override;

private:
  std::wstring m_name, m_id, m_preset;
};

// The station changes once the playing track ends.
class CCommandUpdateStation : public CGuiCommand {
public:
  CCommandUpdateStation(CGui* gui, const std::wstring& name, const std::wstring& id, const std::wstring& preset,
                        const std::wstring& finishCurrentTrack)
      : CGuiCommand(gui), m_name(name), m_id(id), m_preset(preset), m_finishCurrentTrack(finishCurrentTrack) {}
  void Execute() override;

private:
  std::wstring m_name, m_id, m_preset;
  std::wstring m_finishCurrentTrack;  // the page's, kept but not used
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
