// CLibraryBase: everything a library object does. The interface operations run their database
// work as commands on the library's worker while the caller waits; the internal operations
// below run there. The divisions of the class, each in a source file of its own:
//   LibraryBase.cpp   the call protocol, locks, the shared transaction, open and close
//   LibraryWrite.cpp  writes and pending changes
//   LibraryBackup.cpp backup, restore and integrity
//   LibraryQuery.cpp  query operations and query state
//   LibrarySchema.cpp the schema script and database versions
//   QueryBuilder.cpp  the vocabulary tables and the statement of every read
//   RowStatements.cpp the statements that write and read single rows
#pragma once

#include "library/Db.h"
#include "shared/ILibrary.h"
#include "shared/lumetra.cmd.h"
#include "shared/lumetra.thread.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lumetra {

class IMediaEditor;

// Deletes every per-user settings value whose name holds ",lmtime": time stamps the user
// interface keeps per item, dropped whenever a library database is made anew.
void DeleteLmtimeSettings();

// The process-wide media editor, made and destroyed by the local library. A use holds it alive:
// the destroying library waits for the uses in progress.
class CMediaEditorUse {
public:
  CMediaEditorUse();
  ~CMediaEditorUse();
  CMediaEditorUse(const CMediaEditorUse&) = delete;
  CMediaEditorUse& operator=(const CMediaEditorUse&) = delete;
  // Null when no local library exists.
  IMediaEditor* Get() const { return m_editor; }

  // False when another editor is installed already (that one stays).
  static bool Install(IMediaEditor* editor);
  // Takes the editor out when it is the installed one, and returns once no use of it remains.
  static void Uninstall(IMediaEditor* editor);

private:
  IMediaEditor* m_editor;
};

// The worker queue of one library; it knows its thread, so that a call from the worker itself
// can be refused instead of waiting for ever.
class CLibraryWorker : public lumetra::cmd::CCommandSerializer {
public:
  // Started once complete, so that its thread runs this class's Init.
  explicit CLibraryWorker(const std::wstring& name) : CCommandSerializer(name, false, false) { Resume(); }
  bool IsCurrentThread() { return m_thread.GetID() == GetCurrentThreadId(); }

protected:
  // The worker's own connections share one cache (the query connection reads what the shared
  // transaction has not committed yet).
  void Init() override {
    AllowSharedCacheOnThisThread();
    CCommandSerializer::Init();
  }
};

class CLibraryBase;

// The shared write transaction of one library and the count of its uses.
class CTransactionHolder {
public:
  explicit CTransactionHolder(ILibrary* library) : m_library(library) {}
  CDbTransaction* Acquire();
  CDbTransaction* Get();
  // A commit that fails throws, after the transaction is forgotten and the count lowered.
  void Release();
  // The held transaction, taken out of the holder (for the destructor); null when none.
  CDbTransaction* TakeHeld();
  // Acquires, then runs use with the transaction while no release can end it.
  void UseHeld(const std::function<void(CDbTransaction*)>& use);

private:
  ILibrary* m_library;                      // not owned
  CDbTransaction* m_transaction = nullptr;  // owned through the library's EndTransaction
  int m_count = 0;
};

class CLibraryBase : public ILibrary {
public:
  CLibraryBase(IApp* app, const std::wstring& name);
  ~CLibraryBase() override;

  // ---- ILibrary
  void Open(const std::wstring& path) override;
  void Backup(const std::wstring& databasePath, const std::wstring& backupPath) override;
  void WaitForIdle(const std::wstring& label) override;
  void WaitForIdle2(const std::wstring& label) override;
  void Restore() override;
  bool CheckDatabase(const std::wstring& path) override;
  void Close() override;
  void Add(int view, const std::vector<std::wstring>& urls, int pending) override;
  void AddMetadata(int view, const std::vector<std::map<std::wstring, std::wstring>>& items) override;
  void AddRadioTracks(int view, const std::wstring& url,
                      const std::map<std::wstring, std::wstring>& attributes) override;
  void DeleteNodeIds(int view, int level, const std::vector<std::wstring>& values) override;
  void DeleteMediaIDs(int view, const std::set<int>& mediaIds, int kind) override;
  void DeleteUrls(int view, const std::vector<std::wstring>& urls) override;
  void DeleteAll(int view, int kind) override;
  std::vector<std::wstring> TranslateMediaIdToUrl(const std::set<int>& mediaIds) override;
  void SetQueryParams(int view, const QueryParams& params) override;
  void SetQuerySearchText(int view, const std::wstring& text) override;
  void SetUser(const std::wstring& user) override;
  std::wstring GetTableNameID(int view, int level) override;
  int GetTableCount(int view, const std::wstring& node) override;
  void GetMetrics(int view, const std::vector<std::vector<std::wstring>>& requests,
                  const std::vector<std::vector<std::pair<int, std::wstring>>>& filters, QueryResult& result) override;
  void SetView(int view, int, int, int, int, int) override;
  void QueryTableIDs(int view, std::vector<std::wstring>& ids, int level, const int* paging,
                     const std::vector<std::wstring>& parentValues) override;
  void QueryMetadataForParent(int view, QueryResult& result, int level, const int* paging,
                              const std::vector<std::wstring>& parentValues) override;
  void QueryMetadata(int view, QueryResult& result, int level, const int* paging, const ConditionList& filter) override;
  void Query(QueryResult& result, int level, const int* paging, const ConditionList& conditions, int view,
             const QueryParams& params, const std::wstring& searchText) override;
  void AddPlaylist(const std::wstring& name, const std::vector<std::wstring>& urls) override;
  void RemovePlaylistByName(const std::wstring& name) override;
  void RemovePlaylist(int playlistId) override;
  void GetPendingDeletes(std::set<int>& mediaIds) override;
  void GetPendingAdds(std::map<int, std::wstring>& urlsById) override;
  void CancelPendingChanges() override;
  CDbTransaction* BeginTransaction() override;
  void EndTransaction(CDbTransaction* transaction) override;
  void Lock() override;
  void Unlock() override;
  CDbTransaction* GetTransaction(const std::wstring& label) override;
  void ReleaseTransaction() override;

  // ---- internal operations, run on the worker
  void InternalAdd(CDbTransaction* transaction, int view, const std::vector<std::wstring>& urls, int pending);
  void InternalAddMetadata(CDbTransaction* transaction, int view,
                           const std::vector<std::map<std::wstring, std::wstring>>& items);
  void InternalAddPlaylist(CDbTransaction* transaction, const std::wstring& name, const std::vector<std::wstring>& urls,
                           int& error);
  void InternalAddRadioTracks(CDbTransaction* transaction, int view, const std::wstring& url,
                              const std::map<std::wstring, std::wstring>& attributes);
  void InternalClose();
  void InternalDeleteAll(CDbTransaction* transaction, int view, int kind);
  void InternalDeleteMediaIDs(CDbTransaction* transaction, int view, const std::set<int>& mediaIds, int kind);
  void InternalDeleteNodeIds(CDbTransaction* transaction, int view, const int& level,
                             const std::vector<std::wstring>& values);
  void InternalDeleteUrls(CDbTransaction* transaction, int view, const std::vector<std::wstring>& urls);
  int InternalGetTableCount(int view, const std::wstring& node);
  void InternalGetMetrics(int view, const std::vector<std::vector<std::wstring>>& requests,
                          const std::vector<std::vector<std::pair<int, std::wstring>>>& filters, QueryResult& result);
  std::wstring InternalGetTableNameID(int view, const int& level);
  void InternalOpen(const std::wstring& path);
  void InternalQuery(QueryResult& result, const int& level, const int* paging, const ConditionList& conditions,
                     int view, const QueryParams& params, const std::wstring& searchText);
  void InternalQueryMetadata(int view, QueryResult& result, const int& level, const int* paging,
                             const ConditionList& filter);
  void InternalQueryMetadataForParent(int view, QueryResult& result, const int& level, const int* paging,
                                      const std::vector<std::wstring>& parentValues);
  void InternalQueryTableIDs(int view, std::vector<std::wstring>& ids, const int& level, const int* paging,
                             const std::vector<std::wstring>& parentValues);
  void InternalRemovePlaylist(CDbTransaction* transaction, const int& playlistId);
  void InternalRemovePlaylistByName(CDbTransaction* transaction, const std::wstring& name);
  void InternalGetPendingDeletes(std::set<int>& mediaIds);
  void InternalGetPendingAdds(std::map<int, std::wstring>& urlsById);
  void InternalCancelPendingChanges(CDbTransaction* transaction);
  // True when the backup was copied over the database (a restore that throws copied nothing
  // sound; one that answers false found the backup damaged and left the database as it was).
  bool InternalRestore();
  // The backup file a restore copies from.
  std::wstring RestoreSource();
  // The backup of the database file at path: RestoreSource when path is the library's own file,
  // else none (empty). A file opened by another name has no backup, and a restore would write
  // the backup over the library's own file, not over it.
  std::wstring BackupOf(const std::wstring& path);
  // The MEDIA and PLAYLIST rows a database file holds (a table it lacks holds none); -1 when
  // the file is missing or cannot be read. Opens a connection of its own.
  static int64_t RowsHeld(const std::wstring& path);
  // Moves a database file (and its journal) aside under a free name beside it, and returns
  // that name; empty when it could not be moved.
  static std::wstring KeepAside(const std::wstring& path);
  virtual std::wstring GetDbKey();
  virtual std::wstring GetBackupPathKey();
  void InternalSetQueryParams(int view, const QueryParams& params);
  void InternalSetQuerySearchText(int view, const std::wstring& text);
  void InternalSetUser(const std::wstring& user);

  // For the media editor: ILibrary::Query from any thread, run in place on this library's own
  // worker (which must not wait for itself) and through the worker everywhere else.
  void QueryFromAnyThread(QueryResult& result, const int& level, const int* paging, const ConditionList& conditions,
                          int view, const QueryParams& params, const std::wstring& searchText);
  bool IsWorkerThread() { return m_worker && m_worker->IsCurrentThread(); }

  // Diagnostics for tests of the lock order: callers waiting for the API lock right now.
  int GetApiLockWaiters() const { return m_apiLockWaiters.load(); }
  // True while the library has its connections.
  bool IsOpen();

  // The shipped schema version, the target of every open.
  static const wchar_t* const kExpectedVersion;

protected:
  // The request of one composed read.
  struct QueryRequest {
    QueryRequest() = default;
    // paging: (offset, limit), null for none.
    QueryRequest(CDbStatement* on, const QueryParams* with, DbRows* into, int atLevel = 0, const int* paging = nullptr,
                 bool withSearch = false)
        : statement(on),
          level(atLevel),
          offset(paging ? paging[0] : 0),
          limit(paging ? paging[1] : 0),
          rows(into),
          params(with),
          search(withSearch) {}
    CDbStatement* statement = nullptr;
    int level = 0;
    int offset = 0;
    int limit = 0;  // 0 or less: no paging
    std::wstring combinator;
    DbRows* rows = nullptr;
    const QueryParams* params = nullptr;
    bool search = false;
  };
  typedef std::map<std::wstring, std::wstring> RowMap;

  // ---- the call protocol
  template <typename Command, typename Body>
  void CallWorker(const wchar_t* eventName, bool write, Body&& body);
  void RefuseOnWorker(const wchar_t* operation);
  // The shared transaction committed before a shutdown backup; a failure is logged.
  void CommitHeldTransaction();
  void LogDiag(const std::wstring& text);

  // ---- write helpers
  // URL -> LIBRARY_VIEW of the MEDIA rows with these URLs.
  std::map<std::wstring, int> selectViews(CDbStatement* statement, const std::vector<std::wstring>& urls);
  void deleteSelectedRows(CDbTransaction* transaction, const DbRows& rows, int kind);

  // ---- query builder and browse views
  std::wstring getViewValue();
  void setupView(int view);
  std::wstring getViewCondition();
  bool isDistinctLevel(int view, int level);
  static std::wstring getKeyColumn(const std::wstring& node);
  static bool isKnownNode(const std::wstring& node);  // in the node key table
  ConditionList parentConditions(int level, const std::vector<std::wstring>& parentValues);
  // A read of one level on the query connection, with the search, into the result.
  void queryLevel(QueryResult& result, int level, const int* paging, const ConditionList& conditions,
                  const QueryParams& params);
  static bool isKeyColumn(const std::wstring& column);
  std::wstring getParentLinkColumn(int level);
  bool tableExists(const std::wstring& name);
  std::wstring getSearchClause(const std::wstring& searchText, int view, std::vector<CSql::Value>& values);
  void buildQuery(const ConditionList& conditions, QueryRequest& request);
  // How a read may use the tally: not at all; in place of MEDIA; or so that each row it gives
  // is a group of its own (or the one row of counts), and "distinct" has nothing to remove.
  enum class eTally { kNo, kYes, kRowsUnique };
  std::wstring buildSelect(int level, const ConditionList& conditions, std::vector<std::wstring>& groupBy,
                           eTally tally = eTally::kNo);
  // The quicker forms of a read (QueryBuilder.cpp): what the schema offers them, found at open;
  // how a request may use the tally; the statement of a page of shown tracks, false when the
  // request is not one.
  void detectQueryForms();
  eTally readsTally(const ConditionList& conditions, const QueryRequest& request);
  // The artist list (its key, counts and sorts, no filter or search) from the stored tallies;
  // false when the request is not one.
  bool buildStoredTally(const ConditionList& conditions, const QueryRequest& request, CSql& sql);
  // A page of the albums by track count, most first (no filter or search), from the stored
  // album tally; false when the request is not one.
  bool buildStoredAlbumPage(const ConditionList& conditions, const QueryRequest& request, CSql& sql);
  // Whether the stored tallies may give a read's rows: the library or portable view, no search
  // or filter, a level of MEDIA rows whose columns are all of the family, the key among them.
  bool readsStoredRows(const ConditionList& conditions, const QueryRequest& request, const std::wstring& key,
                       const std::set<std::wstring>& family);
  // A page of shown tracks carries each row's MEDIA_ID as its last column, which keepPageAnchors
  // takes off after noting it; a page read backwards comes in reverse.
  struct ShownPage {
    std::wstring shape;  // what the pages of one grid share
    bool backwards = false;
    uint64_t generation = 0;  // the anchors' validity when the page was asked for
    int64_t dataVersion = -1;
    bool anchorsValid = false;
  };
  bool buildShownPage(const ConditionList& conditions, const QueryRequest& request, CSql& sql, ShownPage& page);
  void keepPageAnchors(const ShownPage& page, const QueryRequest& request, size_t firstRow);
  // Pages read since the library last changed stay anchors; a write forgets them.
  void forgetPageAnchors() { ++m_writeGeneration; }
  int64_t readDataVersion();
  // The condition that narrows a search to the rows the search index names, its value added to
  // values; empty when the index cannot narrow it (no trigram rare enough, or a transaction of
  // the library is open), or when reading the index's candidates could meet the rows in another
  // order than the plain statement.
  std::wstring searchCandidates(const ConditionList& conditions, const QueryRequest& request,
                                const std::vector<std::wstring>& groupBy, std::vector<CSql::Value>& values);
  // The text that counts the distinct values of a column, as GetTableCount asks it.
  static std::wstring countOfKeys(const std::wstring& column);
  std::wstring lookupValue(const std::wstring& node, const std::wstring& column, const std::wstring& keyColumn,
                           const std::wstring& keyValue);
  // Names that reach statement text come from the vocabulary only; others are refused.
  static void checkColumn(const std::wstring& name);
  static void checkNode(const std::wstring& name);
  static void checkQueryParams(const QueryParams& params);

  // ---- row statements
  static std::wstring normalizeValue(const std::wstring& value);
  // A path on this computer that names no file that can be read (a folder, say) is no track:
  // the refusal is logged with its reason.
  bool Refused(const std::wstring& url);
  void addMediaRow(const std::wstring& url, CDbTransaction* transaction,
                   const std::map<std::wstring, std::wstring>& attributes, int mode, int pending);
  void addRow(const std::wstring& table, const RowMap& keyMap, CDbTransaction* transaction, const RowMap& rowMap,
              int mode, const RowMap* updateMap = nullptr);
  void insertRow(CDbTransaction* transaction, const std::wstring& table, const RowMap& rowMap, const RowMap& keyMap,
                 const RowMap* updateMap = nullptr);
  int selectOrInsertRow(CDbTransaction* transaction, const std::wstring& keyColumn, const std::wstring& table,
                        const RowMap& keyMap, const RowMap& rowMap);
  void deleteMediaRow(CDbTransaction* transaction, int mediaId, int flag, int kind);
  void updateColumn(CDbTransaction* transaction, const std::wstring& table, const std::wstring& column,
                    const std::wstring& value, const RowMap& keyMap);
  static CSql makeUpdateByKey(const std::wstring& keyColumn, const std::wstring& table, const std::wstring& column,
                              const std::wstring& value, const std::wstring& keyValue);
  static CSql makeDeleteWhere(const std::wstring& table, const RowMap& keyMap);
  // The "in" statements come in pieces of a bounded number of values; an empty list gives none.
  static std::vector<CSql> makeDeleteIn(const std::wstring& table, const std::wstring& keyColumn,
                                        const std::vector<CSql::Value>& keys);
  static std::vector<CSql> makeSelectIn(const std::wstring& table, const std::vector<std::wstring>& columns,
                                        const std::wstring& keyColumn, const std::vector<CSql::Value>& keys);
  static void runAll(CDbStatement* statement, const std::vector<CSql>& sqls, DbRows* rows = nullptr);

  // ---- schema script and versions
  // madeAnew is set once the file is restored or created in this open.
  void openDBConnection(const std::wstring& path, bool& madeAnew);
  // A file found damaged (its reason the engine's text) or emptied is kept aside, the library
  // restored from its backup or made anew, and the user told which; madeAnew as above.
  void replaceDamagedFile(const std::wstring& path, const std::wstring& reason, bool emptied, bool& madeAnew);
  // Shows the user a box about the library's file.
  void tellUser(const std::wstring& text);
  // The file missing: restored from the backup, else made anew; true when the backup's rows
  // were restored.
  bool restoreOrCreate(const std::wstring& path);
  void openMainConnection(const std::wstring& path);
  std::wstring readExistingVersion();
  void CreateDB(const std::wstring& existing, const std::wstring& scriptPath, const std::wstring& expected);
  void MakeBackwardCompatible(const std::wstring& target, const std::wstring& existing);
  // A file of the given version below the revision the script gives that version runs the
  // version's upgrade statements again; false when there was nothing to run.
  bool bringToRevision(const std::wstring& scriptPath, const std::wstring& version);
  void checkRequiredTables();
  void runScriptStatements(CDbStatement* statement, const std::vector<std::wstring>& statements);

  IApp* m_app;                // not owned
  const std::wstring m_name;  // "library" or "device_library"
  std::unique_ptr<CLibraryWorker> m_worker;
  CRITICAL_SECTION m_apiLock;  // the API lock, re-entrant
  std::atomic<int> m_apiLockWaiters{0};
  lumetra::thread::CMutex m_operationMutex;  // re-entrant; see the lock order in LibraryBase.cpp
  std::wstring m_databasePath;               // worker; empty while not open
  // Whether the last open succeeded (what the shutdown backup may copy); under the operation
  // mutex.
  bool m_opened = false;
  std::unique_ptr<CDbConnection> m_main;   // worker only; null while closed
  std::unique_ptr<CDbConnection> m_query;  // worker only (and the lock holders); null while closed

  // Query state, read and changed under the operation mutex.
  struct QuerySet {
    LevelTable levels;
    SortTable sorts;
    std::wstring searchText;
  };
  QuerySet m_setA;      // the library and portable views
  QuerySet m_setB;      // the playlist view
  LevelTable m_levels;  // current
  SortTable m_sorts;    // current
  std::wstring m_searchText;
  int m_view = 0;
  std::wstring m_user;
  // What the open found for the quicker forms of a read; worker only.
  bool m_tallyReady = false;
  bool m_shownReady = false;
  bool m_searchReady = false;
  bool m_browseReady = false;
  bool m_albumReady = false;
  // Rows of the shown-track pages read last (offset -> MEDIA_ID), by the shape of their grid, so
  // that a page next to them is found from one of them by key; valid while the write generation
  // and the file's data version are those they were read at. Worker only, but the generation.
  struct PageAnchors {
    uint64_t generation = 0;
    int64_t dataVersion = -1;
    std::map<int, int> ids;
  };
  std::map<std::wstring, PageAnchors> m_anchors;
  int m_pagesByKey = 0;        // pages found from an anchor, since the library was made
  int m_albumPagesStored = 0;  // album pages read from the stored album tally, likewise
  std::atomic<uint64_t> m_writeGeneration{0};

  // The library's transactions begun and not yet ended (the shared one and callers' own); worker
  // only. While one is open the search index is not read (see searchCandidates).
  int m_openTransactions = 0;

  std::unique_ptr<CTransactionHolder> m_holder;
  std::atomic<int> m_operationCount{0};
  int m_backupFrequency = 0;
};

}  // namespace lumetra
