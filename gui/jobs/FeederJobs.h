// What the background jobs ask of the feeders behind the grids: the library, media helper and
// user interface of a feeder, its selection, and the library writes that refresh the grid and
// wait for the refresh. The feeders themselves fill in these operations.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lumetra {

class CMtpDevice;
class IDeviceMgr;
class IJobHost;
class ILibrary;
class IMediaHelper;

typedef std::map<std::wstring, std::wstring> FeederAttributes;

class IFeederJobs {
public:
  virtual ~IFeederJobs() {}

  virtual IMediaHelper* GetMediaHelper() = 0;
  virtual ILibrary* GetLibrary() = 0;
  // The user interface that runs the feeder's jobs: their skin events go there.
  virtual IJobHost* GetJobHost() = 0;
  // Ids of the selected rows, group rows expanded to their members; on the GUI thread. With
  // selectNext the row after the last selected one on its level is selected as well, so the
  // selection moves there once the selected rows are deleted.
  virtual std::vector<int> GetSelectedIds(bool selectNext) = 0;

  // Each of these returns once the library has done the write and the grid has refreshed.
  virtual void AddAndRefresh(const std::vector<std::wstring>& files, int pending) = 0;
  virtual void AddPlaylistAndRefresh(const std::vector<std::wstring>& contents, const std::wstring& playlistFile) = 0;
  virtual void AddRadioTracksAndRefresh(const FeederAttributes& attributes, const std::wstring& url) = 0;
  virtual void AddMetadataAndRefresh(const std::vector<FeederAttributes>& items) = 0;
  virtual void DeleteUrlsAndRefresh(const std::vector<std::wstring>& urls) = 0;
  virtual void DeleteMediaIds(const std::vector<int>& ids, int mode) = 0;
  virtual void RemovePlaylistsAndRefresh(const std::vector<int>& ids) = 0;
  virtual void CancelPendingChangesAndRefresh() = 0;
  // Copies from the connected portable into the music folder and the library. Each returns
  // the number of copies handed to the device manager: each is answered by one transfer-end
  // event of the portable, also one refused before it started.
  virtual int CopyTracksFromDevice(const std::vector<std::wstring>& devicePaths) = 0;
  virtual int CopyPlaylistsFromDevice(const std::vector<std::vector<std::wstring>>& contents,
                                      const std::vector<std::wstring>& playlistIds) = 0;
  // Posts a full refresh of the grid and returns at once.
  virtual void RefreshFull() = 0;
};

// The portable library's feeder: the device connection and the transfers to the player.
class IDeviceFeederJobs : public virtual IFeederJobs {
public:
  virtual CMtpDevice* GetConnectedDevice() = 0;
  virtual IDeviceMgr* GetDeviceMgr() = 0;
  // Deletes the rows' objects from the player and the rows from the portable library. Returns
  // the paths handed to the device manager, each answered by a delete event of that path: a
  // row whose address is no device path (a pending add's PC file) is refused by the device
  // layer with a failed one and deletes nothing on the player.
  virtual std::vector<std::wstring> DeleteFromDevice(const std::vector<int>& ids, bool savedRadioTracks) = 0;
  // Hands each file to the device manager; returns how many copies were handed over, each
  // answered by one transfer-end event.
  virtual int CopyToDevice(const std::vector<std::wstring>& urls) = 0;
  virtual void ShowPortableMustSync() = 0;
};

// The portable playlists' feeder; the device and its manager are the portable library's.
class IDevicePlaylistFeederJobs : public virtual IFeederJobs {
public:
  virtual std::wstring GetSelectedPlaylistName() = 0;
  virtual CMtpDevice* GetConnectedDevice() = 0;
  virtual IDeviceMgr* GetDeviceMgr() = 0;
  // Removes the portable playlists of these ids from the portable library and the player.
  virtual void RemoveDevicePlaylists(const std::vector<int>& ids) = 0;
  // Sends the files to the player as the named playlist; returns the number of transfer-end
  // events of the portable to count for them.
  virtual int CopyPlaylistToDevice(const std::wstring& name, const std::vector<std::wstring>& files) = 0;
};

}  // namespace lumetra
