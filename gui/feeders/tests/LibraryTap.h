// A real library seen through a tap: every call goes on to the library below, counted by name,
// and a test can make a chosen call fail (or do part of its work, then fail) where it happens.
#pragma once

#include "shared/ILibrary.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {

// Puts a counting and failing layer in front of another library, so that feeders can be tested
// against errors at a chosen call. Nearly all operations pass through Tap, which counts the call
// and runs the test's hook, and only then reach the real library; an exception from the hook
// therefore leaves the real library untouched by that call. Lock and Unlock skip Tap, and
// ReleaseTransaction uses it last. Deletion events travel the other way, from the real library up
// to whoever listens on the tap. The real library is not owned and must outlive the tap.
class LibraryTap : public ILibrary {
public:
  // Listeners hook the tap's own OnDelete, so each deletion event from below has to be raised
  // again here. Deletions made through Real() are announced in the same way.
  explicit LibraryTap(ILibrary* real) : m_real(real) {
    m_cookie = m_real->OnDelete.Hook([this](const std::wstring& url, int id) { OnDelete.Raise(url, id); });
  }
  // The hooked function holds a pointer to this tap and would be called on a dead object if it
  // stayed hooked.
  ~LibraryTap() override { m_real->OnDelete.Unhook(m_cookie); }
  // A copy would hold the same cookie and unhook the original's handler when destroyed.
  LibraryTap(const LibraryTap&) = delete;
  LibraryTap& operator=(const LibraryTap&) = delete;

  // Runs before each call with the operation's name; what it throws is the call's failure.
  std::function<void(const std::string& operation)> before;
  // Stands in for AddPlaylist when set (it may write through Real() and then throw).
  std::function<void(const std::wstring& name, const std::vector<std::wstring>& urls)> addPlaylist;

  // Calls made through this pointer are neither counted nor failed, so a test can prepare or
  // inspect data without disturbing its counts.
  ILibrary* Real() { return m_real; }
  // The name is the method's own, spelled exactly, such as "DeleteUrls"; an unknown or uncalled
  // one gives 0. Calls that the hook made fail are included.
  int Calls(const std::string& operation) {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_calls.find(operation);
    return it == m_calls.end() ? 0 : it->second;
  }

  void Open(const std::wstring& path) override {
    Tap("Open");
    m_real->Open(path);
  }
  void Backup(const std::wstring& db, const std::wstring& backup) override {
    Tap("Backup");
    m_real->Backup(db, backup);
  }
  void WaitForIdle(const std::wstring& label) override {
    Tap("WaitForIdle");
    m_real->WaitForIdle(label);
  }
  // Counted apart from WaitForIdle, so a test can tell which of the two waits was used.
  void WaitForIdle2(const std::wstring& label) override {
    Tap("WaitForIdle2");
    m_real->WaitForIdle2(label);
  }
  void Restore() override {
    Tap("Restore");
    m_real->Restore();
  }
  bool CheckDatabase(const std::wstring& path) override {
    Tap("CheckDatabase");
    return m_real->CheckDatabase(path);
  }
  void Close() override {
    Tap("Close");
    m_real->Close();
  }
  void Add(int view, const std::vector<std::wstring>& urls, int pending) override {
    Tap("Add");
    m_real->Add(view, urls, pending);
  }
  void AddMetadata(int view, const std::vector<std::map<std::wstring, std::wstring>>& items) override {
    Tap("AddMetadata");
    m_real->AddMetadata(view, items);
  }
  void AddRadioTracks(int view, const std::wstring& url, const std::map<std::wstring, std::wstring>& a) override {
    Tap("AddRadioTracks");
    m_real->AddRadioTracks(view, url, a);
  }
  void DeleteNodeIds(int view, int level, const std::vector<std::wstring>& values) override {
    Tap("DeleteNodeIds");
    m_real->DeleteNodeIds(view, level, values);
  }
  void DeleteMediaIDs(int view, const std::set<int>& ids, int kind) override {
    Tap("DeleteMediaIDs");
    m_real->DeleteMediaIDs(view, ids, kind);
  }
  void DeleteUrls(int view, const std::vector<std::wstring>& urls) override {
    Tap("DeleteUrls");
    m_real->DeleteUrls(view, urls);
  }
  void DeleteAll(int view, int kind) override {
    Tap("DeleteAll");
    m_real->DeleteAll(view, kind);
  }
  // When the hook throws, the caller gets the exception and no list, not an empty one.
  std::vector<std::wstring> TranslateMediaIdToUrl(const std::set<int>& ids) override {
    Tap("TranslateMediaIdToUrl");
    return m_real->TranslateMediaIdToUrl(ids);
  }
  void SetQueryParams(int view, const QueryParams& params) override {
    Tap("SetQueryParams");
    m_real->SetQueryParams(view, params);
  }
  void SetQuerySearchText(int view, const std::wstring& text) override {
    Tap("SetQuerySearchText");
    m_real->SetQuerySearchText(view, text);
  }
  void SetUser(const std::wstring& user) override {
    Tap("SetUser");
    m_real->SetUser(user);
  }
  std::wstring GetTableNameID(int view, int level) override {
    Tap("GetTableNameID");
    return m_real->GetTableNameID(view, level);
  }
  int GetTableCount(int view, const std::wstring& node) override {
    Tap("GetTableCount");
    return m_real->GetTableCount(view, node);
  }
  // The result is filled only by the real library, so a failure from the hook leaves the caller's
  // object as it was.
  void GetMetrics(int view, const std::vector<std::vector<std::wstring>>& requests,
                  const std::vector<std::vector<std::pair<int, std::wstring>>>& filters, QueryResult& result) override {
    Tap("GetMetrics");
    m_real->GetMetrics(view, requests, filters, result);
  }
  void SetView(int view, int a, int b, int c, int d, int e) override {
    Tap("SetView");
    m_real->SetView(view, a, b, c, d, e);
  }
  void QueryTableIDs(int view, std::vector<std::wstring>& ids, int level, const int* paging,
                     const std::vector<std::wstring>& parents) override {
    Tap("QueryTableIDs");
    m_real->QueryTableIDs(view, ids, level, paging, parents);
  }
  void QueryMetadataForParent(int view, QueryResult& result, int level, const int* paging,
                              const std::vector<std::wstring>& parents) override {
    Tap("QueryMetadataForParent");
    m_real->QueryMetadataForParent(view, result, level, paging, parents);
  }
  void QueryMetadata(int view, QueryResult& result, int level, const int* paging,
                     const ConditionList& filter) override {
    Tap("QueryMetadata");
    m_real->QueryMetadata(view, result, level, paging, filter);
  }
  // The three metadata queries and this one have separate counts; a call the real library makes to
  // itself does not pass the tap and is not counted.
  void Query(QueryResult& result, int level, const int* paging, const ConditionList& conditions, int view,
             const QueryParams& params, const std::wstring& searchText) override {
    Tap("Query");
    m_real->Query(result, level, paging, conditions, view, params, searchText);
  }
  void AddPlaylist(const std::wstring& name, const std::vector<std::wstring>& urls) override {
    Tap("AddPlaylist");
    if (addPlaylist)
      addPlaylist(name, urls);
    else
      m_real->AddPlaylist(name, urls);
  }
  void RemovePlaylistByName(const std::wstring& name) override {
    Tap("RemovePlaylistByName");
    m_real->RemovePlaylistByName(name);
  }
  void RemovePlaylist(int id) override {
    Tap("RemovePlaylist");
    m_real->RemovePlaylist(id);
  }
  void GetPendingDeletes(std::set<int>& ids) override {
    Tap("GetPendingDeletes");
    m_real->GetPendingDeletes(ids);
  }
  void GetPendingAdds(std::map<int, std::wstring>& urls) override {
    Tap("GetPendingAdds");
    m_real->GetPendingAdds(urls);
  }
  void CancelPendingChanges() override {
    Tap("CancelPendingChanges");
    m_real->CancelPendingChanges();
  }
  CDbTransaction* BeginTransaction() override {
    Tap("BeginTransaction");
    // The caller gets the real library's own transaction object, which is why EndTransaction can
    // hand it straight back.
    return m_real->BeginTransaction();
  }
  void EndTransaction(CDbTransaction* t) override {
    Tap("EndTransaction");
    // Not reached when the hook throws, so a failure made here leaves the real transaction
    // unended.
    m_real->EndTransaction(t);
  }
  // Locking goes straight through: Calls("Lock") stays 0, and the hook can neither see it nor make
  // it fail, so a failure test cannot upset the pairing of the two.
  void Lock() override { m_real->Lock(); }
  void Unlock() override { m_real->Unlock(); }
  CDbTransaction* GetTransaction(const std::wstring& label) override {
    Tap("GetTransaction");
    return m_real->GetTransaction(label);
  }
  void ReleaseTransaction() override {
    // Released below first, as the library does even when its commit fails; then the tap's failure.
    m_real->ReleaseTransaction();
    // If the real release throws, this line is not reached, and the call is neither counted nor
    // shown to the hook.
    Tap("ReleaseTransaction");
  }

private:
  // Counts the call, then lets the test fail it.
  void Tap(const std::string& operation) {
    {
      // The lock covers only the count. It is free again before the hook runs, so the hook may ask
      // Calls() or use the tap itself without blocking on this mutex; the count it reads already
      // includes the current call, so "fail the second Add" can test for 2.
      std::lock_guard<std::mutex> hold(m_lock);
      ++m_calls[operation];
    }
    // The hook is read without the lock, so it should be set before other threads use the tap.
    if (before) before(operation);
  }

  ILibrary* m_real;  // not owned
  // Names the handler hooked in the constructor, for the destructor to remove.
  CNativeEvent<const std::wstring&, int>::Cookie m_cookie = 0;
  std::mutex m_lock;
  std::map<std::string, int> m_calls;  // guarded by m_lock
};

}  // namespace lumetra::testing
