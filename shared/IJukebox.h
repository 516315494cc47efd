// The assembled jukebox as the user interface, its feeders and jobs see it: every component of
// the main program's core, handed out by one object.
// Threads: any thread may call it; the components are set on the GUI thread before the other
// threads start and stay until they have ended (each component keeps its own rule).
#pragma once

namespace lumetra {

class IApp;
class IArtCacheMgr;
class IDeviceMgr;
class ILibrary;
class IMedia;
class IMediaHelper;
class IPlayer;
class IPlaylist;
class IRadio;

class IJukebox {
public:
  virtual IArtCacheMgr* GetArtCacheMgr() = 0;
  virtual IPlayer* GetPlayer() = 0;
  // The player's current playlist, asked each time.
  virtual IPlaylist* GetPlaylist() = 0;
  virtual ILibrary* GetLibrary() = 0;
  virtual ILibrary* GetDeviceLibrary() = 0;
  // The item at the current play position, or null.
  virtual IMedia* GetMedia() = 0;
  virtual IMediaHelper* GetMediaHelper() = 0;
  virtual IRadio* GetRadio() = 0;
  virtual IDeviceMgr* GetDeviceMgr() = 0;
  virtual IApp* GetApp() = 0;
  virtual ~IJukebox() {}
};

}  // namespace lumetra
