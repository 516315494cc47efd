// What the feeders ask of the user interface that owns them: its queues, the job manager, skin
// events and the player commands that a click, a key or a drop turns into. The controller
// implements it; tests give a recording one. Calls may come from any thread unless noted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {

class CJob;
class IJobHost;
class CFeeders;
class CCompletion;

namespace cmd {
class CCommand;
}

typedef std::map<std::wstring, std::wstring> SkinBag;

class IFeederHost {
public:
  // The user interface as the feeders' jobs see it.
  virtual IJobHost* GetJobHost() = 0;
  // Both take ownership. The "gui" queue runs on the GUI thread, "query" on its own worker;
  // with replace, queued commands of the same type and target are dropped first.
  virtual void AddGuiCommand(lumetra::cmd::CCommand* command) = 0;
  virtual void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) = 0;
  // Takes the creator's reference; starts the job now or when a place frees up.
  virtual int32_t AddJob(CJob* job) = 0;
  // A skin event posted to the "gui" queue ("fire.event" = name), or, on the GUI thread only,
  // handed straight to the skin.
  virtual void PostSkinEvent(const std::wstring& name, const SkinBag& values) = 0;
  virtual void FireSkinEvent(const std::wstring& name, const SkinBag& values) = 0;
  // "Dialog" with "id" = the dialog's name, posted.
  virtual void PostDialog(const std::wstring& id) = 0;
  // The portable library's "full" dialog with the capacity text the feeder computed, posted.
  virtual void ShowDeviceLibraryManagerFull(const std::wstring& capacity) = 0;

  virtual void PostPlaylistMetrics() = 0;
  virtual void PostPlaylistChange(const std::wstring& name) = 0;
  virtual void RefreshPlaylistsGrid() = 0;
  // 1 local, 2 radio.
  virtual void SetPlayerMode(int mode) = 0;
  virtual bool IsRadioPlaying() = 0;
  // Posted player commands: add and play (clearing the list), add at the end, and the
  // shuffle-play sequence (stop, clear, add, play).
  virtual void PlayUrls(const std::vector<std::wstring>& urls) = 0;
  virtual void EnqueueUrls(const std::vector<std::wstring>& urls) = 0;
  virtual void ShufflePlayUrls(const std::vector<std::wstring>& urls) = 0;
  virtual void AddAndPlay(const std::wstring& path, bool clear) = 0;
  // The now-playing list's own commands (GUI thread).
  virtual void StopAndNotifyPage() = 0;
  virtual void PlayAtIndex(int index) = 0;
  virtual void DeleteSelectedPlaylistTracks() = 0;
  virtual int GetTrackRating(const std::wstring& url) = 0;
  // The offer to look for music, posted once for an empty library.
  virtual void ScanAddFiles() = 0;
  virtual void ConfirmDeleteRadioTracks() = 0;

  // Fetches the saved radio tracks kept on the portable into the portable library (on the
  // "net" queue) and then releases the scan's library transaction; finishes done on every path,
  // also when the command fails or never runs.
  virtual void ShowSavedRadioTracksOnPortable(std::shared_ptr<CCompletion> done) = 0;
  // Copies one saved radio track to the portable (on the "net" queue).
  virtual void CopySavedRadioTrackToPortable(const std::wstring& url) = 0;
  virtual void RemoveRadioTrackFromPortable(const std::wstring& url) = 0;
  // "OnDeviceConnected" or "OnDeviceDisconnected", and the dismissal of the portable dialogs.
  virtual void FireDeviceConnectionEvent(bool connected) = 0;

  // -1 while nobody is signed in.
  virtual int GetUserLevel() = 0;
  virtual std::wstring GetUserName() = 0;
  // The feeders the controller built, for the ones that work with a partner.
  virtual CFeeders* GetFeeders() = 0;

protected:
  ~IFeederHost() = default;
};

}  // namespace lumetra
