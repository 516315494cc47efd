// The media library as the rest of the system sees it: a local library and a portable-mirror
// library, each over one database file and run on a worker thread of its own; the scope guards
// over a library, the query records, and the factories that make and delete libraries.
#pragma once

#include "shared/NativeEvent.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumetra {

class IApp;
class IArtCacheMgr;
class IDeviceMgr;
class CDbTransaction;

// Views: 1 the library view, 2 the playlist view, 3 the portable view.
enum eLibraryView { kLibraryView = 1, kPlaylistView = 2, kPortableView = 3 };

// A browse tree: level i is its node name followed by the columns to select; the sort table has
// for level i a list of (ascending, column) entries.
typedef std::vector<std::vector<std::wstring>> LevelTable;
typedef std::pair<bool, std::wstring> SortEntry;
typedef std::vector<std::vector<SortEntry>> SortTable;

struct QueryParams {
  LevelTable levels;
  SortTable sorts;
};

// What a query returns: the requested column names and the rows, each a list of value texts in
// the order of the columns (a NULL value reads as the empty text).
struct QueryResult {
  std::vector<std::wstring> columns;
  std::vector<std::vector<std::wstring>> rows;
};

typedef std::vector<std::pair<std::wstring, std::wstring>> ConditionList;

// Every operation but SetView and CheckDatabase takes the library's lock or waits for its
// worker, so none may be called on the library's own worker thread (from an OnDelete handler,
// say) nor while holding a lock that the worker's current operation may need.
class ILibrary {
public:
  virtual void Open(const std::wstring& path) = 0;
  virtual void Backup(const std::wstring& databasePath, const std::wstring& backupPath) = 0;
  virtual void WaitForIdle(const std::wstring& label) = 0;
  virtual void WaitForIdle2(const std::wstring& label) = 0;
  virtual void Restore() = 0;
  virtual bool CheckDatabase(const std::wstring& path) = 0;
  virtual void Close() = 0;
  virtual void Add(int view, const std::vector<std::wstring>& urls, int pending) = 0;
  virtual void AddMetadata(int view, const std::vector<std::map<std::wstring, std::wstring>>& items) = 0;
  virtual void AddRadioTracks(int view, const std::wstring& url,
                              const std::map<std::wstring, std::wstring>& attributes) = 0;
  virtual void DeleteNodeIds(int view, int level, const std::vector<std::wstring>& values) = 0;
  virtual void DeleteMediaIDs(int view, const std::set<int>& mediaIds, int kind) = 0;
  virtual void DeleteUrls(int view, const std::vector<std::wstring>& urls) = 0;
  virtual void DeleteAll(int view, int kind) = 0;
  // The URLs of the rows with these ids, in the order the database gives them: ids without a
  // row give nothing, so the list is not aligned with the ids.
  virtual std::vector<std::wstring> TranslateMediaIdToUrl(const std::set<int>& mediaIds) = 0;
  virtual void SetQueryParams(int view, const QueryParams& params) = 0;
  virtual void SetQuerySearchText(int view, const std::wstring& text) = 0;
  virtual void SetUser(const std::wstring& user) = 0;
  virtual std::wstring GetTableNameID(int view, int level) = 0;
  virtual int GetTableCount(int view, const std::wstring& node) = 0;
  virtual void GetMetrics(int view, const std::vector<std::vector<std::wstring>>& requests,
                          const std::vector<std::vector<std::pair<int, std::wstring>>>& filters,
                          QueryResult& result) = 0;
  virtual void SetView(int view, int = 0, int = 0, int = 0, int = 0, int = 0) = 0;
  virtual void QueryTableIDs(int view, std::vector<std::wstring>& ids, int level, const int* paging,
                             const std::vector<std::wstring>& parentValues) = 0;
  virtual void QueryMetadataForParent(int view, QueryResult& result, int level, const int* paging,
                                      const std::vector<std::wstring>& parentValues) = 0;
  virtual void QueryMetadata(int view, QueryResult& result, int level, const int* paging,
                             const ConditionList& filter) = 0;
  virtual void Query(QueryResult& result, int level, const int* paging, const ConditionList& conditions, int view,
                     const QueryParams& params, const std::wstring& searchText) = 0;
  virtual void AddPlaylist(const std::wstring& name, const std::vector<std::wstring>& urls) = 0;
  virtual void RemovePlaylistByName(const std::wstring& name) = 0;
  virtual void RemovePlaylist(int playlistId) = 0;
  virtual void GetPendingDeletes(std::set<int>& mediaIds) = 0;
  virtual void GetPendingAdds(std::map<int, std::wstring>& urlsById) = 0;
  virtual void CancelPendingChanges() = 0;
  virtual CDbTransaction* BeginTransaction() = 0;
  virtual void EndTransaction(CDbTransaction* transaction) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual CDbTransaction* GetTransaction(const std::wstring& label) = 0;
  // Commits the shared transaction of the write operations; a commit that fails throws.
  virtual void ReleaseTransaction() = 0;
  virtual ~ILibrary() {}

  // Raised on the worker, once per media row a delete handled (url, MEDIA_ID), while the caller
  // of the delete still waits holding the library's lock: handlers hand their work elsewhere.
  CNativeEvent<const std::wstring&, int> OnDelete;
};

// Holds the library's lock for its scope.
class CSafeDbLock {
public:
  explicit CSafeDbLock(ILibrary* library) : m_library(library) { m_library->Lock(); }
  virtual ~CSafeDbLock() { m_library->Unlock(); }
  CSafeDbLock(const CSafeDbLock&) = delete;
  CSafeDbLock& operator=(const CSafeDbLock&) = delete;

private:
  ILibrary* m_library;  // not owned
};

// A transaction of the caller's own, committed when End is called or the scope ends.
class CSafeTransaction {
public:
  explicit CSafeTransaction(ILibrary* library) : m_library(library), m_transaction(library->BeginTransaction()) {}
  virtual ~CSafeTransaction() {
    try {
      End();
    } catch (...) {
      // the failure was logged when its exception was built; End reports it to callers
    }
  }
  virtual void End() {
    CDbTransaction* transaction = m_transaction;
    m_transaction = nullptr;
    if (transaction) m_library->EndTransaction(transaction);
  }
  CSafeTransaction(const CSafeTransaction&) = delete;
  CSafeTransaction& operator=(const CSafeTransaction&) = delete;

private:
  ILibrary* m_library;            // not owned
  CDbTransaction* m_transaction;  // handed to EndTransaction
};

}  // namespace lumetra

namespace lumetra::factory {

// Both return a library not yet open, or throw; never null.
ILibrary* CreateLibrary(IApp* app, IArtCacheMgr* artCache);
ILibrary* CreateDeviceLibrary(IApp* app, IArtCacheMgr* artCache, IDeviceMgr* deviceMgr);
// Each ignores a pointer of the other kind.
void DestroyLibrary(ILibrary* library);
void DestroyDeviceLibrary(ILibrary* library);

}  // namespace lumetra::factory
