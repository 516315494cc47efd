// The base tree feeder: shows one table kind of a media library as a tree of the view's browse
// levels. It keeps the tree of rows, its expanded and selected state across rebuilds, pages
// rows to the grid, reports metrics, and turns clicks, keys, drops and deletes into commands
// and jobs. The library, playlists, now-playing and portable feeders derive from it.
#pragma once

#include "gui/feeders/FeederCommands.h"
#include "gui/feeders/FeederHost.h"
#include "gui/feeders/TreeNode.h"
#include "gui/guilib/widgets/DbGridTypes.h"
#include "gui/jobs/FeederJobs.h"
#include "shared/ILibrary.h"
#include "shared/lumetra.thread.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumetra {

class IApp;
class IJukebox;
class IPlaylist;
class IRadio;
class CMtpDevice;

class CDatabaseControlFeeder : public GuiLib::IDatabaseControlFeeder, public virtual IFeederJobs {
public:
  CDatabaseControlFeeder(IApp* app, IFeederHost* host, GuiLib::IDatabaseControl* grid, IJukebox* jukebox);
  ~CDatabaseControlFeeder() override;
  CDatabaseControlFeeder(const CDatabaseControlFeeder&) = delete;
  CDatabaseControlFeeder& operator=(const CDatabaseControlFeeder&) = delete;

  // ---- GuiLib::IDatabaseControlFeeder (GUI thread)
  bool SetSchema(const GuiLib::DbGridSchema& schema) override;
  void SetSortOrder(const GuiLib::DbGridSortOrder& order) override;
  int32_t GetRowCount() override { return -1; }
  void DeleteSelected() override;
  bool SyncGetConsecutiveDbRequestRows(int32_t, int32_t, std::vector<GuiLib::DbGridRow>&) override { return false; }
  void OnRowsChanged(int32_t) override {}
  void MoveSelectedRows(int32_t) override {}
  void DroppedDbRequestItems(int32_t column, int32_t row, const std::vector<std::wstring>& paths) override;
  void DoubleClick(int32_t row, int32_t displayRow) override;
  void Execute() override;
  int32_t Expand(int32_t row, int32_t displayRow) override;
  int32_t Collapse(int32_t row, int32_t displayRow) override;
  void CollapseAll() override;
  void ExpandAll() override;
  void SelectRows(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount, bool refresh,
                  bool rightClick) override;
  void SelectRange(int32_t first, int32_t count, int32_t topRow, int32_t visibleRows,
                   std::vector<bool>& visibleSelection) override;
  void DeselectRange(int32_t first, int32_t count, int32_t topRow, int32_t visibleRows,
                     std::vector<bool>& visibleSelection) override;
  void OnDisplayChanged(int32_t, int32_t, int32_t, int32_t) override {}
  int32_t Query(int32_t first, int32_t count) override;
  void ExecuteCommand(const std::wstring&, GuiLib::CPropBag&) override {}

  // ---- own operations
  virtual void SetLibrary(ILibrary* library);
  virtual void SetSearchText(const std::wstring& text);
  virtual void ScanAddFiles();
  virtual void Help() {}
  virtual void Save() {}
  virtual void Cancel() {}
  virtual void UpdateMetrics();
  virtual void PrepareQuery() {}
  // Transfer events of the portable (device manager's threads); nothing in the base.
  virtual void OnMediaTransferBegin(CMtpDevice*, const std::wstring&, bool) {}
  virtual void OnMediaTransferProgress(CMtpDevice*, const std::wstring&, bool, double) {}
  virtual void OnMediaTransferEnd(CMtpDevice*, const std::wstring&, bool, HRESULT) {}

  // ---- IFeederJobs: what the jobs ask (job threads)
  IMediaHelper* GetMediaHelper() override;
  ILibrary* GetLibrary() override;
  IJobHost* GetJobHost() override;
  std::vector<int> GetSelectedIds(bool selectNext) override;
  void AddAndRefresh(const std::vector<std::wstring>& files, int pending) override;
  void AddPlaylistAndRefresh(const std::vector<std::wstring>& contents, const std::wstring& playlistFile) override;
  void AddRadioTracksAndRefresh(const FeederAttributes& attributes, const std::wstring& url) override;
  void AddMetadataAndRefresh(const std::vector<FeederAttributes>& items) override;
  void DeleteUrlsAndRefresh(const std::vector<std::wstring>& urls) override;
  void DeleteMediaIds(const std::vector<int>& ids, int mode) override;
  void RemovePlaylistsAndRefresh(const std::vector<int>& ids) override;
  void CancelPendingChangesAndRefresh() override;
  int CopyTracksFromDevice(const std::vector<std::wstring>& devicePaths) override;
  int CopyPlaylistsFromDevice(const std::vector<std::vector<std::wstring>>& contents,
                              const std::vector<std::wstring>& playlistIds) override;
  void RefreshFull() override;

  // The addresses of the selected rows' tracks, in row order (GUI thread or "query").
  std::vector<std::wstring> GetSelectedMedia();
  void EnqueueUrls(const std::vector<std::wstring>& urls);
  void PlayUrls(const std::vector<std::wstring>& urls);
  // Posts the show-location, shuffle-play-all and rename requests to the "query" queue.
  void PostShowLocation();
  void PostShufflePlayAll();
  void PostRenamePlaylist(const std::wstring& oldName, const std::wstring& newName,
                          const std::vector<std::wstring>& urls, bool overwrite);
  // Posts a refresh and waits until it ran; throws when it could not run.
  void RefreshAndWait(bool full);
  // One add job per fixed data drive, each walking the whole drive.
  void AddDataDriveTracks();
  // Drops the subscriptions to other threads' events; the controller calls it before it stops
  // the job manager and the queues, so no event reaches a feeder that can no longer post.
  // The waits give up first: a handler waiting for the GUI thread would hold the unhook.
  virtual void Unhook() {
    GiveUpWaits();
    UnhookTransferEvents();
  }
  // From now on every wait of this feeder for another queue (a grid refresh, the saved radio
  // tracks) ends at once as failed, those running included: the GUI thread that stops the
  // program runs no more refreshes, and a handler or job waiting for one must let go.
  void GiveUpWaits();

  // ---- the bodies of the commands
  void InternalQuery(int32_t first, int32_t count);
  void InternalSetSchema(const GuiLib::DbGridSchema& schema);
  void InternalSetSortOrder(const GuiLib::DbGridSortOrder& order);
  void InternalSetSearchText(const std::wstring& text);
  void InternalRefresh(bool full);
  void InternalSelectRows(int32_t selectFirst, int32_t selectCount, int32_t deselectFirst, int32_t deselectCount,
                          bool refresh);
  virtual void InternalDoubleClick(int32_t row, int32_t displayRow);
  virtual void InternalExecute();
  void InternalExpand(int32_t row, int32_t displayRow);
  void InternalCollapse(int32_t row);
  void InternalExpandAll();
  void InternalCollapseAll();
  void InternalShowLocation();
  void InternalShufflePlayAll();
  void InternalRenamePlaylist(const std::wstring& oldName, const std::wstring& newName,
                              const std::vector<std::wstring>& urls, bool overwrite);
  void InternalFitDisplay();

  // For tests and the controller.
  int32_t GetTableKind() const { return m_tableKind; }
  int32_t GetSelectedCount();
  int32_t GetTreeRowCount();
  GuiLib::IDatabaseControl* GetGrid() const { return m_grid; }
  IFeederHost* GetHost() const { return m_host; }
  IJukebox* GetJukebox() const { return m_jukebox; }
  const std::wstring& GetSearchText() const { return m_searchText; }
  int RowQueryType() const { return m_rowQueryType; }
  IPlaylist* GetPlaylist();
  IRadio* GetRadio();
  IApp* GetApp();
  // Replaces how the shuffle orders its list (tests give a seeded one).
  void SetShuffle(std::function<void(std::vector<std::wstring>&)> shuffle) { m_shuffle = std::move(shuffle); }

  // Held (after the library lock) by every operation that reads or changes a feeder's tree.
  static lumetra::thread::CMutex s_TreeLock;

protected:
  // Attaches to the grid; derived constructors call it once their table kind is set.
  void Attach();
  void SetTableKind(int32_t kind) { m_tableKind = kind; }
  void SetTreeRowCount(int32_t n);
  void ApplyQueryParams();
  void BuildTopLevel();
  void LoadTopLevelTexts(size_t start, size_t n);
  void LoadChildren(CTreeNode* node, int32_t level);
  void CreateTopLevelTree();
  void SaveNodeStates();
  void RestoreNodeStates();
  // The key columns' values from the root to the node.
  std::vector<std::wstring> KeyPath(const CTreeNode* node);
  int32_t LevelCount() const { return static_cast<int32_t>(m_schema.size()); }
  std::wstring KeyColumn(int32_t level) const;
  // The query record with each level's key column last.
  QueryParams KeyedParams() const;
  std::vector<std::wstring> CollectNodeUrls(const CTreeNode* node, int32_t level);
  std::vector<int> CollectNodeIds(const CTreeNode* node, int32_t level);
  ConditionList NodeConditions(const CTreeNode* node, int32_t level);
  std::wstring ReadPlaylistName(const CTreeNode* node);
  // The figures of the view and the selection and the skin event that carries them; empty
  // when there is none (under both locks).
  std::wstring ReadMetrics(SkinBag& bag);
  // The addresses of a saved playlist in its order.
  std::vector<std::wstring> PlaylistUrls(const std::wstring& name);
  // Writes urls as the playlist of that name in place of the one there. A failure on the way
  // writes the old entries back before it goes on to the caller: the old list is never lost.
  void ReplacePlaylist(const std::wstring& name, const std::vector<std::wstring>& urls);
  // Visible rows whose node is selected, in row order (under both locks).
  std::vector<CTreeRowIterator::Row> SelectedRows();
  // Selects the visible row that follows last on its level, counts it and remembers it (under
  // both locks); nothing when last is the end of its level.
  void SelectNextAfter(const CTreeRowIterator::Row& last);
  void PostFullRefresh();
  void PostScroll(int32_t row, int32_t position);
  void HookTransferEvents();
  void UnhookTransferEvents();
  // Waits for done (timeoutMs 0: no limit) unless the feeder gave up its waits; true only when
  // the command ran.
  bool WaitFor(const CompletionPtr& done, unsigned timeoutMs = 0);
  // The folder below base built from a player's artist and album: each name cleaned on its
  // own, so the result stays inside base.
  static std::wstring SafeFolder(const std::wstring& base, const std::wstring& artist, const std::wstring& album);
  // Copies one track of the player into its artist and album folder below base and returns
  // the file it went to, empty when nothing was handed to the player (no end event follows).
  std::wstring CopyOneFromDevice(const std::wstring& devicePath, const std::wstring& base);
  // The copy when its name is taken: to the first free "Name (k).ext", reusing instead the file
  // met on the way that holds the very same bytes; the end reaches this feeder's own handler
  // once the file is settled.
  std::wstring CopyBesideTaken(IDeviceMgr* mgr, CMtpDevice* device, const std::wstring& devicePath,
                               const std::wstring& destination);
  // Both ends of a transfer event are PC paths (the source of a copy to the player, the
  // destination of one from it): a feeder knows its own transfers by the paths it handed over.
  void NoteTransfer(const std::wstring& path);
  // True once for a noted path (at its end event), false for any other.
  bool IsNotedTransfer(const std::wstring& path, bool end);
  // The one filter of the transfer events: a transfer of the connected player, no playlist,
  // its path no path on the player, and one this feeder handed over (the end uses the note up).
  bool IsOwnTransfer(CMtpDevice* device, const std::wstring& path, bool flag, bool end);

  IApp* m_app;
  IFeederHost* m_host;
  GuiLib::IDatabaseControl* m_grid;
  IJukebox* m_jukebox;
  bool m_queryParamsChanged = true;
  int32_t m_tableKind = 0;
  GuiLib::DbGridSchema m_schema;
  GuiLib::DbGridSortOrder m_sortOrder;
  std::vector<std::wstring> m_keyColumns;  // per level, read from the library with the schema
  ILibrary* m_library = nullptr;
  std::wstring m_searchText;
  CNodeStateMemory m_memory;
  lumetra::thread::CMutex m_mutex;  // guards m_treeRowCount and m_scanOffered
  std::atomic<int32_t> m_selectedCount{0};
  int32_t m_treeRowCount = -1;
  TreeNodes m_top;
  bool m_scanOffered = false;
  std::atomic<bool> m_transferHooked{false};
  // The figures change only with the data, the view or the selection: a row query that follows
  // none of these (a scroll) reports nothing new.
  std::atomic<bool> m_metricsStale{true};
  // A scroll asked for by an expand, made once the grid has the rows and row count of the
  // expanded tree: the grid clamps a scroll to the count it has (under s_TreeLock).
  std::optional<std::pair<int32_t, int32_t>> m_scrollAfterRows;
  IDeviceMgr* m_hookedMgr = nullptr;
  int m_hookCookies[3] = {0, 0, 0};
  int m_rowQueryType;
  std::function<void(std::vector<std::wstring>&)> m_shuffle;
  std::mutex m_transferLock;
  std::multiset<std::wstring> m_transfers;  // guarded by m_transferLock
  std::mutex m_waitLock;
  bool m_waitsGivenUp = false;         // guarded by m_waitLock
  std::vector<CompletionPtr> m_waits;  // the running waits; guarded by m_waitLock
};

}  // namespace lumetra
