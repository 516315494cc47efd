// The feeder of "NowPlayingList": the player's current playlist, one row per visible item,
// delivered at once from memory. Tags an item does not hold yet are read on the feeder's own
// "tagfetcher" worker, newest requests first; each item read refreshes the grid. Double clicks,
// Enter, drops and drags become player and playlist operations.
#pragma once

#include "gui/feeders/DatabaseControlFeeder.h"
#include "shared/lumetra.cmd.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {

class IMedia;
class IPlayer;

class CPlaylistFeeder : public CDatabaseControlFeeder {
public:
  CPlaylistFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox);
  ~CPlaylistFeeder() override;

  bool SetSchema(const GuiLib::DbGridSchema& schema) override;
  void SetSortOrder(const GuiLib::DbGridSortOrder&) override {}
  int32_t GetRowCount() override;
  void DeleteSelected() override;
  bool SyncGetConsecutiveDbRequestRows(int32_t first, int32_t count, std::vector<GuiLib::DbGridRow>& rows) override;
  void MoveSelectedRows(int32_t target) override;
  void DroppedDbRequestItems(int32_t column, int32_t row, const std::vector<std::wstring>& paths) override;
  void DoubleClick(int32_t row, int32_t displayRow) override;
  void Execute() override;
  int32_t Expand(int32_t, int32_t) override { return 0; }
  int32_t Collapse(int32_t, int32_t) override { return 0; }
  void CollapseAll() override {}
  void ExpandAll() override {}
  void GetSelectedURLs(std::vector<std::wstring>& urls) override;
  void SelectRows(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount, bool refresh,
                  bool rightClick) override;
  void SelectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void DeselectRange(int32_t, int32_t, int32_t, int32_t, std::vector<bool>&) override {}
  void ScanAddFiles() override {}
  void UpdateMetrics() override {}

  // The visible indexes of the marked items, in order.
  std::vector<int> GetSelectedRows();
  // The tag read of one item (the "tagfetcher" command's body).
  void LoadTags(IMedia* media);
  // The feeder lock, also taken by the command that deletes the selected rows.
  lumetra::thread::CMutex& Lock() { return m_lock; }
  // For tests: how many tag reads are queued or running.
  int PendingTagReads() const { return m_pendingTags.load(); }
  // Replaces the pause after each tag read (tests look at the feeder meanwhile).
  void SetTagReadPause(std::function<void()> pause) { m_tagPause = std::move(pause); }

private:
  bool IsRadioMode();
  bool IsRadioAddress(const std::wstring& url);
  IPlayer* Player();
  IMediaHelper* Helper();
  std::wstring MediaTypeText(const std::wstring& url);
  void InsertDropped(const std::wstring& path, int& at);

  std::vector<std::wstring> m_columns;  // the view's first level: node name, then columns
  lumetra::thread::CMutex m_lock;
  std::shared_ptr<std::atomic<int>> m_pendingTagsShared = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& m_pendingTags = *m_pendingTagsShared;
  // Set at destruction: tag reads still queued end without reading.
  std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<lumetra::cmd::CCommandSerializer> m_tags;        // "tagfetcher"
  std::unique_ptr<lumetra::cmd::CCommandGuiSerializer> m_refresh;  // the feeder's own GUI-thread queue
  std::function<void()> m_tagPause;                                // set before the first tag read
};

}  // namespace lumetra
