// The library's call protocol: the interface operations, the commands that carry them to the
// worker, the locks, the shared write transaction, the process-wide media editor slot, and the
// internal open and close.
//
// Locks, outermost first; no thread takes them in another order:
//   1. the API lock (one per library, re-entrant): held by a caller for the whole of a worker
//      operation, the wait included, and by TranslateMediaIdToUrl, Backup and WaitForIdle. The
//      worker never takes it.
//   2. the transaction-holder mutex (one for the module): held around Acquire, Get and Release,
//      the begin or end they post to the worker included. The worker never takes it.
//   3. the operation mutex (one per library, re-entrant): held on the worker by the internal
//      operations that touch the database or the query state, and on callers' threads by
//      Backup, WaitForIdle, SetView and the destructor.
// A call that would wait for the worker is refused on the worker's own thread instead of
// waiting for ever; the media editor reads the library in place there (QueryFromAnyThread).
#include "library/LibraryBase.h"

#include "library/Library.h"
#include "library/MediaKeys.h"
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace lumetra {

const wchar_t* const CLibraryBase::kExpectedVersion = L"0.20";

// ---- the process-wide media editor ------------------------------------------------------------

namespace {
std::mutex g_editorLock;  // guards the two fields below
// Signalled when the last counted use ends; Uninstall is what waits on it.
std::condition_variable g_editorIdle;
IMediaEditor* g_editor = nullptr;  // owned by the local library
// Counts the CMediaEditorUse objects that got an editor. A use made while the slot is empty is not
// counted, so it must not lower the number either.
int g_editorUses = 0;
}  // namespace

// Reads the slot and raises the count under one lock, so Uninstall cannot see a count of zero
// between the two steps and let the editor be destroyed under a new user. With no editor installed
// the use holds null.
CMediaEditorUse::CMediaEditorUse() {
  std::lock_guard<std::mutex> guard(g_editorLock);
  m_editor = g_editor;
  if (m_editor) ++g_editorUses;
}

// A use that found no editor returns early. Decrementing for it would take the count below the
// number of real users, and Uninstall could return while one of them still reads tags.
CMediaEditorUse::~CMediaEditorUse() {
  if (!m_editor) return;
  std::lock_guard<std::mutex> guard(g_editorLock);
  if (--g_editorUses == 0) g_editorIdle.notify_all();
}

// False means that another editor already holds the slot, and the one passed stays with the
// caller. The constructor of CLibrary then leaves it in its unique_ptr, which destroys it. On
// true, the caller must keep the editor alive until Uninstall returns.
bool CMediaEditorUse::Install(IMediaEditor* editor) {
  std::lock_guard<std::mutex> guard(g_editorLock);
  if (g_editor) return false;
  g_editor = editor;
  return true;
}

// Blocks until the uses already counted have ended, so the caller may destroy the editor
// afterwards. A thread that itself still holds a CMediaEditorUse with this editor must not call
// it, since it would wait for its own use to end.
void CMediaEditorUse::Uninstall(IMediaEditor* editor) {
  std::unique_lock<std::mutex> guard(g_editorLock);
  // An editor that is not the installed one is ignored, so it cannot empty the slot of another
  // library.
  if (!editor || g_editor != editor) return;
  g_editor = nullptr;  // new uses see none and never wait
  g_editorIdle.wait(guard, [] { return g_editorUses == 0; });
}

// ---- the commands -----------------------------------------------------------------------------

namespace {

// Empty means success. An exception cannot cross from the worker to the waiting thread by itself,
// so it is copied here and thrown again by the caller.
typedef std::optional<lumetra::err::CException> Failure;

// One operation carried to the worker: runs its body there, keeps a failure for the waiting
// caller, and always signals the caller's event.
class CLibraryCommand : public lumetra::cmd::CCommand {
public:
  // The event and the failure belong to the caller's stack frame, and the body usually captures
  // more of it by reference. The command may only be queued by a caller that waits for the event
  // before it leaves that frame.
  CLibraryCommand(ILibrary* library, lumetra::thread::CEvent* event, std::function<void(CLibraryBase&)> body,
                  Failure* failure)
      : m_library(library), m_event(event), m_body(std::move(body)), m_failure(failure) {}
  ~CLibraryCommand() override {}

  // Lets no exception out to the worker's loop: each kind is turned into a Failure, so the caller
  // sees one exception type whatever the body threw.
  void Execute() override {
    try {
      // The body needs the implementation class, not the interface. A new library class must be
      // added to these casts, or each of its calls through a command ends in the throw below,
      // which the first handler hands to the caller.
      CLibraryBase* library = dynamic_cast<CLibrary*>(m_library);
      if (!library) library = dynamic_cast<CDeviceLibrary*>(m_library);
      if (!library) LUMETRA_THROW_MSG(L"bad lib ptr.");
      m_body(*library);
    } catch (const lumetra::err::CException& e) {
      *m_failure = e;  // it was logged when it was built
    } catch (const std::exception& e) {
      *m_failure = lumetra::err::CException(L"error: " + lumetra::str::ConvertA2W(e.what(), CP_ACP), __FILE__,
                                            "CLibraryCommand::Execute", __LINE__);
    } catch (const char* text) {
      *m_failure = lumetra::err::CException(L"error: " + lumetra::str::ConvertA2W(text, CP_ACP), __FILE__,
                                            "CLibraryCommand::Execute", __LINE__);
    } catch (...) {
      *m_failure = lumetra::err::CException(L"error: unknown failure.", __FILE__, "CLibraryCommand::Execute", __LINE__);
    }
    // Must stay the last step. Once the event is set the caller may return, and the event, the
    // failure and the captured locals are gone; the failure must therefore be stored before it.
    m_event->Set();
  }

private:
  ILibrary* m_library;               // not owned
  lumetra::thread::CEvent* m_event;  // the waiting caller's
  std::function<void(CLibraryBase&)> m_body;
  Failure* m_failure;  // in the waiting caller's frame
};

// Gives each operation its own type without behaviour of its own: constructor and Execute come
// from CLibraryCommand. CallWorker takes the type as its first template argument, so a new
// operation needs a line in the list below.
#define LUMETRA_LIBRARY_COMMAND(name)         \
  class name final : public CLibraryCommand { \
  public:                                     \
    using CLibraryCommand::CLibraryCommand;   \
  }

LUMETRA_LIBRARY_COMMAND(CCommandOpen);
LUMETRA_LIBRARY_COMMAND(CCommandRestore);
LUMETRA_LIBRARY_COMMAND(CCommandClose);
LUMETRA_LIBRARY_COMMAND(CCommandAdd);
LUMETRA_LIBRARY_COMMAND(CCommandAddMetadata);
LUMETRA_LIBRARY_COMMAND(CCommandAddRadioTracks);
LUMETRA_LIBRARY_COMMAND(CCommandDeleteNodeIds);
LUMETRA_LIBRARY_COMMAND(CCommandDeleteMediaIDs);
LUMETRA_LIBRARY_COMMAND(CCommandDeleteUrls);
LUMETRA_LIBRARY_COMMAND(CCommandDeleteAll);
LUMETRA_LIBRARY_COMMAND(CCommandSetQueryParams);
LUMETRA_LIBRARY_COMMAND(CCommandSetQuerySearchText);
LUMETRA_LIBRARY_COMMAND(CCommandSetUser);
LUMETRA_LIBRARY_COMMAND(CCommandGetTableNameID);
LUMETRA_LIBRARY_COMMAND(CCommandGetTableCount);
LUMETRA_LIBRARY_COMMAND(CCommandGetMetrics);
LUMETRA_LIBRARY_COMMAND(CCommandQueryTableIDs);
LUMETRA_LIBRARY_COMMAND(CCommandQueryMetadataForParent);
LUMETRA_LIBRARY_COMMAND(CCommandQueryMetadata);
LUMETRA_LIBRARY_COMMAND(CCommandQuery);
LUMETRA_LIBRARY_COMMAND(CCommandAddPlaylist);
LUMETRA_LIBRARY_COMMAND(CCommandRemovePlaylistByName);
LUMETRA_LIBRARY_COMMAND(CCommandRemovePlaylist);
LUMETRA_LIBRARY_COMMAND(CCommandGetPendingDeletes);
LUMETRA_LIBRARY_COMMAND(CCommandGetPendingAdds);
LUMETRA_LIBRARY_COMMAND(CCommandCancelPendingChanges);
LUMETRA_LIBRARY_COMMAND(CCommandBeginTransaction);
LUMETRA_LIBRARY_COMMAND(CCommandEndTransaction);

#undef LUMETRA_LIBRARY_COMMAND

// Shared by every library object of the process.
lumetra::thread::CMutex& HolderMutex() {
  // Built on the first call, which C++ makes thread-safe for a local static. As there is one for
  // all libraries, a begin or commit that is slow in one library also holds up the transaction
  // calls of the others.
  static lumetra::thread::CMutex mutex;
  return mutex;
}

}  // namespace

// ---- the shared transaction -------------------------------------------------------------------

CDbTransaction* CTransactionHolder::Acquire() {
  // Called by CallWorker for each write. The transaction it returns stays held after that write,
  // so following writes join it until ReleaseTransaction or CommitHeldTransaction ends it.
  lumetra::thread::CLock lock(HolderMutex());
  if (!m_transaction) {
    // If the begin throws, for example because no database is open, the holder stays empty and the
    // next call tries again.
    m_transaction = m_library->BeginTransaction();
    ++m_count;
  }
  return m_transaction;
}

CDbTransaction* CTransactionHolder::Get() {
  lumetra::thread::CLock lock(HolderMutex());
  // Posts to the worker and waits when nothing is held yet, as Acquire does, so it too must not
  // run on the worker's thread.
  if (!m_transaction) m_transaction = m_library->BeginTransaction();
  ++m_count;
  return m_transaction;
}

void CTransactionHolder::Release() {
  lumetra::thread::CLock lock(HolderMutex());
  if (m_count <= 0) return;
  CDbTransaction* transaction = m_transaction;
  // The pointer is cleared before the end is posted. EndTransaction destroys the transaction even
  // when the commit is refused, so a pointer kept here would dangle after the throw.
  m_transaction = nullptr;
  --m_count;
  if (transaction) m_library->EndTransaction(transaction);
}

CDbTransaction* CTransactionHolder::TakeHeld() {
  // Passes ownership to the caller without ending anything; null when no transaction is held.
  // Unlike Release it posts nothing to the worker, so the destructor can use it after the worker
  // has been killed.
  lumetra::thread::CLock lock(HolderMutex());
  CDbTransaction* transaction = m_transaction;
  m_transaction = nullptr;
  return transaction;
}

void CTransactionHolder::UseHeld(const std::function<void(CDbTransaction*)>& use) {
  // The holder mutex stays held, so no release from another thread ends the transaction while
  // the caller reads through it.
  lumetra::thread::CLock lock(HolderMutex());
  if (!m_transaction) {
    m_transaction = m_library->BeginTransaction();
    ++m_count;
  }
  // Runs on the calling thread, not on the worker. If it throws, the transaction stays held for
  // the next user.
  use(m_transaction);
}

// ---- construction and destruction -------------------------------------------------------------

CLibraryBase::CLibraryBase(IApp* app, const std::wstring& name) : m_app(app), m_name(name) {
  // The API lock and the holder come first and the worker last, so that no command can run against
  // a library whose members are not set up yet.
  InitializeCriticalSection(&m_apiLock);
  m_holder = std::make_unique<CTransactionHolder>(this);
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  // ShutdownBackup compares the two: it goes on once the count has reached the frequency. With a
  // frequency of 10 and a stored count of 7, three more writes give 10 and the backup is due. With
  // the default frequency of 0 the count never holds it back.
  m_backupFrequency = settings.FindInt(L"library.dbbackupfrequency", 0);
  m_operationCount = settings.FindInt(L"library.dboperations", 0);
  m_worker = std::make_unique<CLibraryWorker>(name);
}

CLibraryBase::~CLibraryBase() {
  try {
    // Comes before all other teardown: the connections and the holder below are used by the
    // commands on the worker, so none may still be running when they go.
    m_worker->Kill();  // the commands still queued run first
  } catch (...) {
    lumetra::thread::LogTaskException(m_name);
  }
  {
    lumetra::thread::CLock lock(m_operationMutex);
    int count = m_operationCount.load();
    // A destructor that lets an exception out ends the process, so a settings failure is only
    // logged.
    try {
      lumetra::settings::CUserSettings().SetInt(L"library.dboperations", count <= m_backupFrequency ? count : 0);
    } catch (...) {
      LogDiag(L"The operation count of " + m_name + L" could not be stored.");
    }
    // The held transaction is committed before the connections go.
    std::unique_ptr<CDbTransaction> held(m_holder->TakeHeld());
    // EndTransaction cannot be used here, because the worker that would run it is already dead.
    // The local library has normally emptied the holder through CommitHeldTransaction; for the
    // device library this is where an open transaction goes.
    held.reset();
    m_main.reset();
    m_query.reset();
    m_holder.reset();
  }
  m_worker.reset();
  DeleteCriticalSection(&m_apiLock);
}

void CLibraryBase::LogDiag(const std::wstring& text) {
  if (m_app) m_app->Log(text, IApp::LOGGER_DIAG);
}

bool CLibraryBase::IsOpen() {
  // Waits for a running open or close to finish, so the answer never comes from the middle of one,
  // when only one of the two connections exists.
  lumetra::thread::CLock lock(m_operationMutex);
  return m_main != nullptr && m_query != nullptr;
}

// ---- the call protocol ------------------------------------------------------------------------

void CLibraryBase::RefuseOnWorker(const wchar_t* operation) {
  if (IsWorkerThread())
    LUMETRA_THROW_MSG(std::wstring(L"The library operation ") + operation + L" was called on the worker of " + m_name +
                      L", which would wait for itself.");
}

template <typename Command, typename Body>
void CLibraryBase::CallWorker(const wchar_t* eventName, bool write, Body&& body) {
  // Must precede the API lock. A caller holds that lock while it waits for the worker, so a worker
  // blocking on it would leave both waiting for each other.
  RefuseOnWorker(eventName);
  CSafeDbLock lock(this);
  CDbTransaction* transaction = nullptr;
  if (write) {
    // Counts attempts, not successes: the number has gone up even if the transaction cannot begin
    // or the body fails.
    ++m_operationCount;
    // Acquire may itself post a begin to the worker and wait for it, so it has to finish before
    // this command is queued. If it throws, the command is never queued.
    transaction = m_holder->Acquire();
  }
  lumetra::thread::CEvent event(eventName, false);
  Failure failure;
  m_worker->Add(std::make_unique<Command>(
                    this, &event,
                    [&](CLibraryBase& library) {
                      // the rows a write moves are no anchors of a page any more
                      if (write) library.forgetPageAnchors();
                      // Anchors are dropped on both sides of the body: before it, so that a body
                      // that throws half-way leaves no old ones, and after it, so that none set
                      // while it ran survive.
                      body(library, transaction);
                      if (write) library.forgetPageAnchors();
                    },
                    &failure)
                    .release());
  // No timeout, because the queued command points into this frame. Returning early would leave the
  // worker writing to dead locals.
  event.Wait(INFINITE);
  // Thrown on the caller's thread, with the API lock released on the way out. The shared
  // transaction is not rolled back here; it stays held.
  if (failure) throw *failure;
}

void CLibraryBase::Open(const std::wstring& path) {
  m_app->GetLogStream(IApp::LOGGER_DIAG) << L" CLibraryBase::Open( " << path << L" )" << L"\n";
  // Not marked as a write: CallWorker would first ask for a transaction, and BeginTransaction
  // refuses while no database path is set.
  CallWorker<CCommandOpen>(L"library.open", false, [&](CLibraryBase& l, CDbTransaction*) { l.InternalOpen(path); });
}

// Taking the API lock waits for the call in progress, and taking the operation mutex for the work
// on the worker. Both are free again on return, so another thread may start an operation at once.
// The held transaction is not committed, and the label is ignored.
void CLibraryBase::WaitForIdle(const std::wstring&) {
  RefuseOnWorker(L"WaitForIdle");
  CSafeDbLock lock(this);
  lumetra::thread::CLock operation(m_operationMutex);
}

void CLibraryBase::WaitForIdle2(const std::wstring& label) { WaitForIdle(label); }

void CLibraryBase::Restore() {
  // The result is dropped: false only says that the backup was not copied while the database
  // passes its check. A missing backup file, or a database that fails the check afterwards,
  // reaches the caller as an exception.
  CallWorker<CCommandRestore>(L"library.restore", false,
                              [](CLibraryBase& l, CDbTransaction*) { (void)l.InternalRestore(); });
}

void CLibraryBase::Close() {
  CallWorker<CCommandClose>(L"library.close", false, [](CLibraryBase& l, CDbTransaction*) { l.InternalClose(); });
}

// The pattern of the write operations: the arguments are captured by reference, which holds
// because CallWorker waits, and the body works in the shared transaction. CallWorker does not
// commit, so the change becomes final only when that transaction ends.
void CLibraryBase::Add(int view, const std::vector<std::wstring>& urls, int pending) {
  CallWorker<CCommandAdd>(L"library.add", true,
                          [&](CLibraryBase& l, CDbTransaction* t) { l.InternalAdd(t, view, urls, pending); });
}

void CLibraryBase::AddMetadata(int view, const std::vector<std::map<std::wstring, std::wstring>>& items) {
  CallWorker<CCommandAddMetadata>(L"library.addMetadata", true,
                                  [&](CLibraryBase& l, CDbTransaction* t) { l.InternalAddMetadata(t, view, items); });
}

void CLibraryBase::AddRadioTracks(int view, const std::wstring& url,
                                  const std::map<std::wstring, std::wstring>& attributes) {
  CallWorker<CCommandAddRadioTracks>(L"library.addRadioTrack", true, [&](CLibraryBase& l, CDbTransaction* t) {
    l.InternalAddRadioTracks(t, view, url, attributes);
  });
}

void CLibraryBase::DeleteNodeIds(int view, int level, const std::vector<std::wstring>& values) {
  CallWorker<CCommandDeleteNodeIds>(L"library.deleteNodeIds", true, [&](CLibraryBase& l, CDbTransaction* t) {
    l.InternalDeleteNodeIds(t, view, level, values);
  });
}

void CLibraryBase::DeleteMediaIDs(int view, const std::set<int>& mediaIds, int kind) {
  CallWorker<CCommandDeleteMediaIDs>(L"library.deleteMediaIds", true, [&](CLibraryBase& l, CDbTransaction* t) {
    l.InternalDeleteMediaIDs(t, view, mediaIds, kind);
  });
}

void CLibraryBase::DeleteUrls(int view, const std::vector<std::wstring>& urls) {
  CallWorker<CCommandDeleteUrls>(L"library.deleteUrls", true,
                                 [&](CLibraryBase& l, CDbTransaction* t) { l.InternalDeleteUrls(t, view, urls); });
}

void CLibraryBase::DeleteAll(int view, int kind) {
  CallWorker<CCommandDeleteAll>(L"library.deleteAll", true,
                                [&](CLibraryBase& l, CDbTransaction* t) { l.InternalDeleteAll(t, view, kind); });
}

std::vector<std::wstring> CLibraryBase::TranslateMediaIdToUrl(const std::set<int>& mediaIds) {
  RefuseOnWorker(L"TranslateMediaIdToUrl");
  CSafeDbLock lock(this);
  std::vector<std::wstring> urls;
  // Reads through the held transaction rather than the query connection, so rows written earlier
  // in it but not yet committed are found too. One is begun if none is held, even for an empty set
  // of ids.
  m_holder->UseHeld([&](CDbTransaction* transaction) {
    if (mediaIds.empty()) return;
    std::vector<CSql::Value> ids(mediaIds.begin(), mediaIds.end());
    DbRows rows;
    runAll(transaction->GetStatement(), makeSelectIn(keys::MEDIA, {keys::MEDIA_ID, keys::URL}, keys::MEDIA_ID, ids),
           &rows);
    // One entry per row found, not per id asked for: with ids 3 and 7 and a row only for 7, the
    // result has one address. Positions therefore cannot be matched to the set.
    for (const auto& row : rows) urls.push_back(row.size() > 1 ? row[1] : std::wstring());
  });
  return urls;
}

// Changes query state and not rows, so no transaction is taken. Going through the worker still
// puts the change in order with the queries of other callers.
void CLibraryBase::SetQueryParams(int view, const QueryParams& params) {
  CallWorker<CCommandSetQueryParams>(L"library::setQueryParams", false,
                                     [&](CLibraryBase& l, CDbTransaction*) { l.InternalSetQueryParams(view, params); });
}

void CLibraryBase::SetQuerySearchText(int view, const std::wstring& text) {
  CallWorker<CCommandSetQuerySearchText>(L"library::setSearchText", false, [&](CLibraryBase& l, CDbTransaction*) {
    l.InternalSetQuerySearchText(view, text);
  });
}

void CLibraryBase::SetUser(const std::wstring& user) {
  CallWorker<CCommandSetUser>(L"library::setUser", false,
                              [&](CLibraryBase& l, CDbTransaction*) { l.InternalSetUser(user); });
}

std::wstring CLibraryBase::GetTableNameID(int view, int level) {
  // Filled on the worker and read only after the wait. When the body fails CallWorker throws, so
  // this initial value is not returned as if it were an answer.
  std::wstring result;
  CallWorker<CCommandGetTableNameID>(L"library.getTableNameID", false, [&](CLibraryBase& l, CDbTransaction*) {
    result = l.InternalGetTableNameID(view, level);
  });
  return result;
}

int CLibraryBase::GetTableCount(int view, const std::wstring& node) {
  int result = 0;
  CallWorker<CCommandGetTableCount>(
      L"library.gtc", false, [&](CLibraryBase& l, CDbTransaction*) { result = l.InternalGetTableCount(view, node); });
  return result;
}

void CLibraryBase::GetMetrics(int view, const std::vector<std::vector<std::wstring>>& requests,
                              const std::vector<std::vector<std::pair<int, std::wstring>>>& filters,
                              QueryResult& result) {
  CallWorker<CCommandGetMetrics>(L"library::getMetrics", false, [&](CLibraryBase& l, CDbTransaction*) {
    l.InternalGetMetrics(view, requests, filters, result);
  });
}

void CLibraryBase::SetView(int view, int, int, int, int, int) {
  // Runs on the caller's thread; the operation mutex keeps it from changing the query state
  // under an operation that reads it.
  lumetra::thread::CLock lock(m_operationMutex);
  setupView(view);
}

void CLibraryBase::QueryTableIDs(int view, std::vector<std::wstring>& ids, int level, const int* paging,
                                 const std::vector<std::wstring>& parentValues) {
  CallWorker<CCommandQueryTableIDs>(L"library.queryMetadata", false, [&](CLibraryBase& l, CDbTransaction*) {
    l.InternalQueryTableIDs(view, ids, level, paging, parentValues);
  });
}

void CLibraryBase::QueryMetadataForParent(int view, QueryResult& result, int level, const int* paging,
                                          const std::vector<std::wstring>& parentValues) {
  CallWorker<CCommandQueryMetadataForParent>(
      L"library.queryMetadataForParent", false, [&](CLibraryBase& l, CDbTransaction*) {
        l.InternalQueryMetadataForParent(view, result, level, paging, parentValues);
      });
}

void CLibraryBase::QueryMetadata(int view, QueryResult& result, int level, const int* paging,
                                 const ConditionList& filter) {
  CallWorker<CCommandQueryMetadata>(L"library.queryMetadata", false, [&](CLibraryBase& l, CDbTransaction*) {
    l.InternalQueryMetadata(view, result, level, paging, filter);
  });
}

void CLibraryBase::Query(QueryResult& result, int level, const int* paging, const ConditionList& conditions, int view,
                         const QueryParams& params, const std::wstring& searchText) {
  // View, parameters and search text travel with the query as one operation, so no other caller's
  // worker operation can come between setting them and reading the rows.
  CallWorker<CCommandQuery>(L"library.query", false, [&](CLibraryBase& l, CDbTransaction*) {
    l.InternalQuery(result, level, paging, conditions, view, params, searchText);
  });
}

void CLibraryBase::QueryFromAnyThread(QueryResult& result, const int& level, const int* paging,
                                      const ConditionList& conditions, int view, const QueryParams& params,
                                      const std::wstring& searchText) {
  // On the worker the read happens in place, inside the operation already running there, and a
  // failure goes straight up to that operation's code. Elsewhere it takes the normal route with
  // lock and wait.
  if (IsWorkerThread())
    InternalQuery(result, level, paging, conditions, view, params, searchText);
  else
    Query(result, level, paging, conditions, view, params, searchText);
}

void CLibraryBase::AddPlaylist(const std::wstring& name, const std::vector<std::wstring>& urls) {
  // A second way to report failure beside exceptions: the body stores a code here, and any value
  // but 0 is thrown below, on the caller's thread. If the body throws instead, CallWorker rethrows
  // and the check is not reached.
  int error = 0;
  CallWorker<CCommandAddPlaylist>(L"library.addPlaylist", true, [&](CLibraryBase& l, CDbTransaction* t) {
    l.InternalAddPlaylist(t, name, urls, error);
  });
  if (error != 0) LUMETRA_THROW_CODE_IN("CLibraryBase::AddPlaylist", error, L"AddPlaylist() failed.");
}

void CLibraryBase::RemovePlaylistByName(const std::wstring& name) {
  CallWorker<CCommandRemovePlaylistByName>(
      L"library.removePlaylistByName", true,
      [&](CLibraryBase& l, CDbTransaction* t) { l.InternalRemovePlaylistByName(t, name); });
}

void CLibraryBase::RemovePlaylist(int playlistId) {
  CallWorker<CCommandRemovePlaylist>(L"library.removePlaylist", true, [&](CLibraryBase& l, CDbTransaction* t) {
    l.InternalRemovePlaylist(t, playlistId);
  });
}

void CLibraryBase::GetPendingDeletes(std::set<int>& mediaIds) {
  CallWorker<CCommandGetPendingDeletes>(L"library.getPendingDeletes", false, [&](CLibraryBase& l, CDbTransaction*) {
    l.InternalGetPendingDeletes(mediaIds);
  });
}

void CLibraryBase::GetPendingAdds(std::map<int, std::wstring>& urlsById) {
  CallWorker<CCommandGetPendingAdds>(L"library.getPendingAdds", false,
                                     [&](CLibraryBase& l, CDbTransaction*) { l.InternalGetPendingAdds(urlsById); });
}

void CLibraryBase::CancelPendingChanges() {
  CallWorker<CCommandCancelPendingChanges>(
      L"library.cancelPendingChanges", true,
      [](CLibraryBase& l, CDbTransaction* t) { l.InternalCancelPendingChanges(t); });
}

// Does not go through CallWorker, and takes no API lock: the holder calls it with its own mutex
// held, and that lock ranks above the mutex. The caller owns the returned transaction and must
// pass it to EndTransaction or destroy it.
CDbTransaction* CLibraryBase::BeginTransaction() {
  RefuseOnWorker(L"BeginTransaction");
  lumetra::thread::CEvent event(L"library.begintrans", false);
  Failure failure;
  CDbTransaction* transaction = nullptr;
  m_worker->Add(std::make_unique<CCommandBeginTransaction>(
                    this, &event,
                    [&](CLibraryBase& l) {
                      // The path is read here, on the worker that owns it.
                      if (l.m_databasePath.empty())
                        LUMETRA_THROW_MSG_IN("CLibraryBase::BeginTransaction",
                                             L"The library " + l.m_name + L" has no database open.");
                      transaction = std::make_unique<CDbTransaction>(l.m_databasePath).release();
                      // Reached only when the constructor above did not throw, so a failed begin
                      // leaves the number unchanged.
                      ++l.m_openTransactions;
                    },
                    &failure)
                    .release());
  event.Wait(INFINITE);
  if (failure) throw *failure;
  return transaction;
}

void CLibraryBase::EndTransaction(CDbTransaction* transaction) {
  RefuseOnWorker(L"EndTransaction");
  lumetra::thread::CEvent event(L"library.endtrans", false);
  Failure failure;
  m_worker->Add(std::make_unique<CCommandEndTransaction>(
                    this, &event,
                    [&](CLibraryBase& l) {
                      // Ownership is taken first, so the transaction is destroyed on the worker
                      // whether the commit succeeds or throws. The caller must not use the pointer
                      // after this call.
                      std::unique_ptr<CDbTransaction> owned(transaction);
                      if (!owned) return;
                      // Lowered before the commit: a transaction whose commit is refused is gone
                      // all the same and must not go on being counted as open.
                      if (l.m_openTransactions > 0) --l.m_openTransactions;
                      owned->End(true);  // a refused commit throws to the caller
                    },
                    &failure)
                    .release());
  event.Wait(INFINITE);
  if (failure) throw *failure;
}

void CLibraryBase::Lock() {
  RefuseOnWorker(L"Lock");
  // A free lock, or one this thread already holds, is entered at once, so m_apiLockWaiters counts
  // only threads that really block. Each Lock needs its own Unlock, as a critical section counts
  // its entries.
  if (TryEnterCriticalSection(&m_apiLock)) return;
  ++m_apiLockWaiters;
  EnterCriticalSection(&m_apiLock);
  --m_apiLockWaiters;
}

void CLibraryBase::Unlock() { LeaveCriticalSection(&m_apiLock); }

CDbTransaction* CLibraryBase::GetTransaction(const std::wstring&) {
  RefuseOnWorker(L"GetTransaction");
  return m_holder->Get();
}

void CLibraryBase::ReleaseTransaction() {
  RefuseOnWorker(L"ReleaseTransaction");
  // Commits the held transaction, if there is one; a refused commit is thrown to the caller.
  m_holder->Release();
}

void CLibraryBase::CommitHeldTransaction() {
  // Has to run while the worker lives, as EndTransaction posts to it; the destructor of CLibrary
  // calls it before the base destructor kills the worker. A library exception from the commit is
  // logged and not thrown, so that the shutdown goes on to the backup.
  std::unique_ptr<CDbTransaction> held(m_holder->TakeHeld());
  if (!held) return;
  try {
    EndTransaction(held.release());
  } catch (const lumetra::err::CException& e) {
    LogDiag(L"The last changes of " + m_name + L" could not be committed: " + e.GetErrorCodeString());
  }
}

// ---- open and close ---------------------------------------------------------------------------

void CLibraryBase::InternalOpen(const std::wstring& path) {
  lumetra::thread::CLock lock(m_operationMutex);
  forgetPageAnchors();
  m_databasePath = path;
  bool madeAnew = false;
  try {
    // The steps build on each other: the connection first, then the tables it must hold, then the
    // query forms. The second connection is opened only after the schema has passed.
    openDBConnection(path, madeAnew);
    checkRequiredTables();
    detectQueryForms();
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    m_main->SetCacheSize(settings.FindInt(L"library.dbcachesize", 4000));
    m_main->SetSynchronous(settings.FindBool(L"library.dbsynchronous", false));
    if (!m_query) m_query = std::make_unique<CDbConnection>(path);
    m_query->SizeForDatabase();
    // Set last, so it is true only after a complete open. ShutdownBackup reads it and makes no
    // backup when the last open failed.
    m_opened = true;
  } catch (...) {
    // No half-open library: without its schema nothing may read or write the file, and a file
    // made by this open is not left behind to fail the next one the same way.
    m_query.reset();
    // Both connections must be closed before the file is deleted below, since Windows normally
    // refuses to delete a file that is still open.
    m_main.reset();
    m_databasePath.clear();
    m_opened = false;
    m_tallyReady = m_shownReady = m_searchReady = m_browseReady = false;
    // Only a file this open created is removed. A user's existing database stays on disk however
    // the open failed.
    if (madeAnew) DeleteDatabaseFile(path);
    // The failure stops the program's start: it names the file, with the engine's own text.
    try {
      // Rethrown inside its own try so that library exceptions can be given a better text. Other
      // exceptions have no handler here and go on unchanged.
      throw;
    } catch (const lumetra::err::CException& e) {
      const std::wstring text = e.GetErrorCodeString();
      // An error of this type that already names the file passes as it is; the rest are wrapped
      // with the path, so the path does not appear twice.
      if (e.GetErrorType() == 2 && text.find(path) != std::wstring::npos) throw;
      LUMETRA_THROW_MSG_IN("CLibraryBase::InternalOpen",
                           L"The library database " + path + L" could not be opened.\n" + text);
    }
  }
}

void CLibraryBase::InternalClose() {
  lumetra::thread::CLock lock(m_operationMutex);
  forgetPageAnchors();
  EnableSharedCache(false);
  m_main.reset();
  m_tallyReady = m_shownReady = m_searchReady = m_browseReady = false;
  // Already closed, or never opened: there is no connection left for the downgrade, and a repeated
  // Close ends here.
  if (!m_query) return;
  struct CloseQuery {
    std::unique_ptr<CDbConnection>& query;
    ~CloseQuery() { query.reset(); }  // also when the downgrade throws
  } closeQuery{m_query};
  // The query connection is still open during this call and is closed by closeQuery when the
  // function is left, so the call must stay after that declaration.
  MakeBackwardCompatible(L"", L"");
}

}  // namespace lumetra
