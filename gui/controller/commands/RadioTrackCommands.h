// The radio-track commands, sent to the service on the "net" queue: rating a track or its
// artist, saving a track, the saved tracks kept for the portable, marking one for the portable
// or taking it off. What they need of a playlist item is read (and the new rating written into
// it) when they are made, on the GUI thread where the now-playing list lives, or the item is
// held by a reference; the worker only talks to the service, and what touches the skin or the
// jobs goes back to the GUI thread. Each logs its own service failures and goes on.
#pragma once

#include "gui/controller/GuiCommands.h"
#include "shared/IRadio.h"

#include <list>
#include <map>
#include <memory>
#include <string>

namespace lumetra {
class CCompletion;
class CDeviceLibraryFeeder;
class CMtpDevice;
class IDeviceMgr;
class IMedia;
}  // namespace lumetra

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

// The saved tracks the user marked for the portable, added to the portable library. The scan
// that waits on done goes on whatever happens: done is finished when the command returns, also
// after a failure, and when it is dropped unrun.
class CCommandGetSavedRadioTracksOnPortable : public CGuiCommand {
public:
  CCommandGetSavedRadioTracksOnPortable(CGui* gui, CDeviceLibraryFeeder* feeder, std::shared_ptr<CCompletion> done);
  ~CCommandGetSavedRadioTracksOnPortable() override;
  CCommandGetSavedRadioTracksOnPortable(const CCommandGetSavedRadioTracksOnPortable&) = delete;
  CCommandGetSavedRadioTracksOnPortable& operator=(const CCommandGetSavedRadioTracksOnPortable&) = delete;
  void Execute() override;

private:
  void AddToPortableLibrary();

  CDeviceLibraryFeeder* m_feeder;  // not owned
  std::list<SavedRadioTrack> m_saved, m_deleted;
  std::shared_ptr<CCompletion> m_done;
};

// The service marks the saved track for the portable.
class CCommandCopySavedRadioTrackToPortable : public CGuiCommand {
public:
  CCommandCopySavedRadioTrackToPortable(CGui* gui, int trackId) : CGuiCommand(gui), m_trackId(trackId) {}
  void Execute() override;

private:
  int m_trackId;
};

// The service takes the saved track off the portable; then the device manager's delete event
// is raised as if it had deleted the file, for the sync that counts the deletes. A failure
// before it leaves the event unraised.
class CCommandRemoveRadioTrackFromPortable : public CGuiCommand {
public:
  CCommandRemoveRadioTrackFromPortable(CGui* gui, int trackId, IDeviceMgr* deviceMgr, CMtpDevice* device,
                                       const std::wstring& url)
      : CGuiCommand(gui), m_trackId(trackId), m_deviceMgr(deviceMgr), m_device(device), m_url(url) {}
  void Execute() override;

private:
  int m_trackId;
  IDeviceMgr* m_deviceMgr;  // not owned
  CMtpDevice* m_device;     // not owned
  std::wstring m_url;
};

// Saves the item on the service and, for the user signed in when it runs, into the local library
// as a job; the item is read on the GUI thread, where the command is made.
class CCommandSaveRadioTrack : public CGuiCommand {
public:
  CCommandSaveRadioTrack(CGui* gui, IMedia* media);
  ~CCommandSaveRadioTrack() override;
  CCommandSaveRadioTrack(const CCommandSaveRadioTrack&) = delete;
  CCommandSaveRadioTrack& operator=(const CCommandSaveRadioTrack&) = delete;
  void Execute() override;
  IMedia* GetMedia() const { return m_media; }
  // What the library is given of the item (the user is added when the command runs).
  const std::map<std::wstring, std::wstring>& GetAttributes() const { return m_attributes; }

private:
  IMedia* m_media;  // one reference held
  int m_trackId = 0;
  std::map<std::wstring, std::wstring> m_attributes;
};

}  // namespace lumetra::cmd
