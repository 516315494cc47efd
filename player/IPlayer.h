// The playback engine as the application shell and the radio client see it: the player with its
// current playlist and position, and the factory that makes and deletes players.
#pragma once

namespace lumetra {

class IApp;
class IRadio;

class IMedia {
public:
  virtual ~IMedia() {}
};

class IPlaylist {
public:
  // The item at a visible index; null when the index is negative or not below the visible count.
  virtual IMedia* GetMedia(int index) = 0;
  virtual ~IPlaylist() {}
};

class IPlayer {
public:
  // -1 when the current playlist has no current item.
  virtual int GetCurrentIndex() = 0;
  // Not owned by the caller.
  virtual IPlaylist* GetPlaylist() = 0;
  virtual bool IsRadio() = 0;
  virtual ~IPlayer() {}
};

}  // namespace lumetra

namespace lumetra::factory {

// The player keeps the radio client for radio mode; playlist may be null.
IPlayer* CreatePlayer(IApp* app, IRadio* radio, IPlaylist* playlist);
// Ignores a pointer that CreatePlayer did not make.
void DestroyPlayer(IPlayer* player);

}  // namespace lumetra::factory
