// One registry hive: a SQLite file of keys and values that several processes read and write at
// once (WAL, busy timeout, one transaction per call). Private to the registry facility.
#pragma once

#include <win/registry.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace lumetra::platform::registry {

// A key's row id; the hive's root key is kRootKey, 0 is "no key". Ids are never reused, so a
// handle to a deleted key cannot reach a newer key.
typedef int64_t KeyId;
constexpr KeyId kRootKey = 1;

struct ValueRow {
  std::wstring name;
  DWORD type = REG_NONE;
  std::string data;  // stored bytes (REG_SZ as UTF-16LE)
};

struct ChildRow {
  KeyId id = 0;
  std::wstring name;
};

// The statements of one transaction, run while the hive's lock is held. Each returns a Win32
// error code.
class HiveTxn {
public:
  explicit HiveTxn(sqlite3* db, const std::string& path) : db_(db), path_(path) {}
  LSTATUS Exists(KeyId id, bool& exists);
  // 0 in id when there is no such child.
  LSTATUS Child(KeyId parent, const std::wstring& name, KeyId& id);
  LSTATUS AddChild(KeyId parent, const std::wstring& name, KeyId& id);
  LSTATUS GetValue(KeyId key, const std::wstring& name, bool& found, ValueRow& row);
  LSTATUS SetValue(KeyId key, const std::wstring& name, DWORD type, const std::string& data);
  LSTATUS DeleteValue(KeyId key, const std::wstring& name, bool& deleted);
  LSTATUS Values(KeyId key, std::vector<ValueRow>& rows);
  LSTATUS Children(KeyId key, std::vector<ChildRow>& rows);
  // Deletes the key, its values and everything below it.
  LSTATUS DeleteTree(KeyId id);

private:
  LSTATUS Fail(int rc);
  sqlite3* db_;
  const std::string& path_;
};

class Hive {
public:
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  // The hive file at path, from the per-process cache; opens (and for a missing file creates)
  // it. A new hive starts with the keys of startKeys (each a path of key names below the root),
  // made in the transaction that makes its tables. The first open in a process checks the whole
  // file; a damaged file (or a folder in its place) is never written: ERROR_REGISTRY_CORRUPT,
  // naming the file. A file that cannot be created gives a null hive and ERROR_SUCCESS (an
  // empty, read-only hive).
  static LSTATUS Get(const std::string& path, std::shared_ptr<Hive>& out,
                     const std::vector<std::vector<std::wstring>>& startKeys = {});

  // Runs fn in one transaction: write takes the write lock at once (BEGIN IMMEDIATE).
  template <typename Fn>
  LSTATUS Run(bool write, Fn&& fn) {
    std::lock_guard<std::mutex> hold(lock_);
    LSTATUS rc = Begin(write);
    if (rc != 0) return rc;
    HiveTxn txn(db_, path_);
    rc = fn(txn);
    return End(rc);
  }

  const std::string& Path() const { return path_; }

private:
  Hive(const std::string& path, sqlite3* db);
  LSTATUS Begin(bool write);
  LSTATUS End(LSTATUS rc);

  const std::string path_;
  sqlite3* db_;                      // guarded by lock_
  const int pid_;                    // the process that opened db_; a forked child opens its own
  uint64_t device_ = 0, inode_ = 0;  // the file db_ has open, to notice a replaced file
  std::mutex lock_;                  // one transaction at a time on db_
};

}  // namespace lumetra::platform::registry
