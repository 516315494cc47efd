// The radio-track commands of the player's buttons: rating a track or its artist and saving a
// track, sent to the service on the "net" queue. What they need of the item is read (and the
// new rating written into it) when they are made, on the GUI thread where the now-playing list
// lives; the worker only talks to the service and posts the results back.
#pragma once

#include "gui/controller/GuiCommands.h"
#include "shared/IRadio.h"

#include <map>
#include <string>

namespace lumetra {
class IMedia;
}

namespace lumetra::cmd {

// kind "track" or "artist" (anything else does nothing); index -1 is the current item.
class CCommandRateTrack : public CGuiCommand {
public:
  CCommandRateTrack(CGui* gui, const std::wstring& kind, int rating, int index);
  void Execute() override;

private:
  void RateTrack();
  void RateArtist();

  std::wstring m_kind;
  int m_rating, m_index;
  TrackRating m_track;
  ArtistRating m_artist;
  bool m_current = false;  // the index is the player's current one
};

// Saves the item on the service and, for a signed-in user, into the local library as a job.
class CCommandSaveRadioTrack : public CGuiCommand {
public:
  CCommandSaveRadioTrack(CGui* gui, IMedia* media);
  ~CCommandSaveRadioTrack() override;
  CCommandSaveRadioTrack(const CCommandSaveRadioTrack&) = delete;
  CCommandSaveRadioTrack& operator=(const CCommandSaveRadioTrack&) = delete;
  void Execute() override;
  IMedia* GetMedia() const { return m_media; }

private:
  IMedia* m_media;  // one reference held
  int m_trackId = 0;
  std::wstring m_userName;
  std::map<std::wstring, std::wstring> m_attributes;
};

}  // namespace lumetra::cmd
