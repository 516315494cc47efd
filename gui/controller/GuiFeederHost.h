// What the grid feeders ask of the controller, answered by the controller: its queues, the job
// manager, skin events and the player commands a click, a key or a drop turns into. It is a
// part of CGui kept apart so the feeders' vocabulary does not mix with the controller's own.
#pragma once

#include "gui/feeders/FeederHost.h"

#include <functional>

namespace lumetra {

class CGui;

class CGuiFeederHost final : public IFeederHost {
public:
  explicit CGuiFeederHost(CGui* gui) : m_gui(gui) {}

  IJobHost* GetJobHost() override;
  void AddGuiCommand(lumetra::cmd::CCommand* command) override;
  void AddQueryCommand(lumetra::cmd::CCommand* command, bool replace) override;
  int32_t AddJob(CJob* job) override;
  void PostSkinEvent(const std::wstring& name, const SkinBag& values) override;
  void FireSkinEvent(const std::wstring& name, const SkinBag& values) override;
  void PostDialog(const std::wstring& id) override;
  void ShowDeviceLibraryManagerFull(const std::wstring& capacity) override;
  void PostPlaylistMetrics() override;
  void PostPlaylistChange(const std::wstring& name) override;
  void RefreshPlaylistsGrid() override;
  void SetPlayerMode(int mode) override;
  bool IsRadioPlaying() override;
  void PlayUrls(const std::vector<std::wstring>& urls) override;
  void EnqueueUrls(const std::vector<std::wstring>& urls) override;
  void ShufflePlayUrls(const std::vector<std::wstring>& urls) override;
  void AddAndPlay(const std::wstring& path, bool clear) override;
  void StopAndNotifyPage() override;
  void PlayAtIndex(int index) override;
  void DeleteSelectedPlaylistTracks() override;
  int GetTrackRating(const std::wstring& url) override;
  void ScanAddFiles() override;
  void ConfirmDeleteRadioTracks() override;
  void ShowSavedRadioTracksOnPortable(std::shared_ptr<CCompletion> done) override;
  void CopySavedRadioTrackToPortable(const std::wstring& url) override;
  void RemoveRadioTrackFromPortable(const std::wstring& url) override;
  void FireDeviceConnectionEvent(bool connected) override;
  int GetUserLevel() override;
  std::wstring GetUserName() override;
  CFeeders* GetFeeders() override;

private:
  // Runs work now on the GUI thread, else posts it to the "gui" queue.
  void OnGuiThread(std::function<void()> work);

  CGui* m_gui;  // not owned
};

}  // namespace lumetra
