// The SQLite store of one registry hive (see hive.h): schema, the per-process connection cache,
// transactions and the statements the registry calls are built from.
#include "platform/registry/hive.h"

#include <win/lumetra_test_hooks.h>

#include "platform/core/errors.h"
#include "platform/core/places.h"
#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace lumetra::platform::registry {

namespace {

constexpr int kApplicationId = 0x4C4D5247;  // "LMRG": marks our hive files
constexpr int kBusyTimeoutMs = 20000;

const char kSchema[] =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL);"
    "CREATE UNIQUE INDEX keys_child ON keys(parent, fold);"
    "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX vals_name ON vals(key, fold);"
    "INSERT INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');";

// Set by a test program, read by every open.
std::atomic<bool> g_sandboxOnly{false};
using OutsideHooks = lumetra::platform::Hooks<LumetraRegistryOutsideRecord>;

// Whether path lies below $LUMETRA_SYSROOT (never, while it is unset).
bool InsideSysroot(const std::string& path) {
  const char* root = std::getenv("LUMETRA_SYSROOT");
  if (!root || !*root) return false;
  std::string prefix(root);
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  return path.compare(0, prefix.size(), prefix) == 0;
}

// Key and value names compare with ASCII case folded; other characters as they are.
std::string Fold(const std::string& utf8) { return AsciiLowered(utf8); }

LSTATUS MapSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

LSTATUS Report(LSTATUS code, const std::string& path, const std::string& detail) {
  if (code == ERROR_REGISTRY_CORRUPT)
    SetHiveFailureText(L"The registry hive file " + Wide(path) + L" is damaged: " + Wide(detail) + L".");
  else if (code == ERROR_REGISTRY_IO_FAILED)
    SetHiveFailureText(L"The registry hive file " + Wide(path) + L" could not be used: " + Wide(detail) + L".");
  return code;
}

LSTATUS ReportSqlite(sqlite3* db, int rc, const std::string& path) {
  LSTATUS code = MapSqlite(rc);
  // The connection's own message belongs to its last call, which may not be the one that
  // failed here (a check that found damage returns a code of ours): then the code's text.
  bool own = db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff);
  return Report(code, path, own ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// A prepared statement, finalized by scope.
class Stmt {
public:
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  int Prepared() const { return rc_; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, const std::string& v) {
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, const std::string& v) {
    sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(stmt_); }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::string Blob(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Hives by file path, for this process. Guarded by g_cacheLock.
std::mutex g_cacheLock;
std::map<std::string, std::shared_ptr<Hive>>& Cache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<Hive>>();  // lives to the process's end
  return *cache;
}

bool IsDenied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// 0, or the step's code: appId and tables receive what the file holds.
int ReadHeader(sqlite3* db, int& appId, int64_t& tables) {
  Stmt a(db, "PRAGMA application_id");
  if (a.Prepared() != SQLITE_OK) return a.Prepared();
  int rc = a.Step();
  if (rc != SQLITE_ROW) return rc;
  appId = static_cast<int>(a.Int(0));
  Stmt t(db, "SELECT count(*) FROM sqlite_master");
  if (t.Prepared() != SQLITE_OK) return t.Prepared();
  rc = t.Step();
  if (rc != SQLITE_ROW) return rc;
  tables = t.Int(0);
  return 0;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// 0 when the file's pages and indexes hold together, else the step's code (SQLITE_CORRUPT for a
// damage found, with detail saying what). Damaged pages would otherwise read as keys that are
// not there, or not be noticed at all.
int QuickCheck(sqlite3* db, std::string& detail) {
  Stmt s(db, "PRAGMA quick_check(3)");
  if (s.Prepared() != SQLITE_OK) return s.Prepared();
  int rc = s.Step();
  if (rc != SQLITE_ROW) return rc;
  if (s.Text(0) == "ok") return 0;
  // What the check found, without the heading that names the schema ("*** in database main
  // ***"), each finding on one line.
  for (; rc == SQLITE_ROW; rc = s.Step()) {
    std::string finding = s.Text(0);
    const std::string heading = "*** in database main ***";
    if (finding.rfind(heading, 0) == 0) finding.erase(0, heading.size());
    for (char& c : finding)
      if (c == '\n') c = ' ';
    size_t start = finding.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (!detail.empty()) detail += "; ";
    detail += finding.substr(start);
  }
  if (detail.empty()) detail = "its pages do not hold together";
  return SQLITE_CORRUPT;
}

// Makes the tables and the first keys of a new hive, unless another process has just done so.
int Initialize(sqlite3* db, const std::string& path, const std::vector<std::vector<std::wstring>>& startKeys) {
  int rc = Exec(db, "PRAGMA journal_mode=WAL");
  if (rc != SQLITE_OK) return rc;
  rc = Exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  int appId = 0;
  int64_t tables = 0;
  rc = ReadHeader(db, appId, tables);
  if (rc == 0 && appId == 0 && tables == 0) {
    rc = Exec(db, kSchema);
    if (rc == SQLITE_OK) rc = Exec(db, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    HiveTxn txn(db, path);
    for (size_t k = 0; rc == SQLITE_OK && k < startKeys.size(); ++k) {
      KeyId id = kRootKey;
      for (const std::wstring& name : startKeys[k]) {
        KeyId child = 0;
        if (txn.Child(id, name, child) != ERROR_SUCCESS ||
            (child == 0 && txn.AddChild(id, name, child) != ERROR_SUCCESS)) {
          rc = SQLITE_ERROR;
          break;
        }
        id = child;
      }
    }
  } else if (rc == 0 && appId != kApplicationId) {
    rc = SQLITE_NOTADB;
  }
  if (rc != 0) {
    Exec(db, "ROLLBACK");
    return rc;
  }
  return Exec(db, "COMMIT");
}

}  // namespace

Hive::Hive(const std::string& path, sqlite3* db) : path_(path), db_(db), pid_(static_cast<int>(getpid())) {}

Hive::~Hive() {
  // A connection inherited through fork belongs to the parent and is left alone.
  if (db_ && pid_ == static_cast<int>(getpid())) sqlite3_close_v2(db_);
}

LSTATUS Hive::Get(const std::string& path, std::shared_ptr<Hive>& out,
                  const std::vector<std::vector<std::wstring>>& startKeys) {
  out.reset();
  if (g_sandboxOnly.load() && !InsideSysroot(path)) {
    OutsideHooks::Get().records.Add(LumetraRegistryOutsideRecord{path});
    return ERROR_ACCESS_DENIED;
  }
  std::lock_guard<std::mutex> hold(g_cacheLock);
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  auto& cache = Cache();
  auto it = cache.find(path);
  if (it != cache.end()) {
    const std::shared_ptr<Hive>& h = it->second;
    if (exists && h->pid_ == static_cast<int>(getpid()) && h->device_ == static_cast<uint64_t>(st.st_dev) &&
        h->inode_ == static_cast<uint64_t>(st.st_ino)) {
      out = h;
      return ERROR_SUCCESS;
    }
    // The file was removed or replaced, or the connection came through fork: start again.
    cache.erase(it);
  }
  // Drop connections to hive files that are gone (each test's sandbox is removed after it)
  // and that no open key uses any more, so descriptors do not pile up.
  for (auto i = cache.begin(); i != cache.end();) {
    struct stat other;
    bool gone = stat(i->first.c_str(), &other) != 0 || static_cast<uint64_t>(other.st_ino) != i->second->inode_;
    if (gone && i->second.use_count() == 1)
      i = cache.erase(i);
    else
      ++i;
  }
  std::string folder = path.substr(0, path.rfind('/'));
  if (!exists) {
    int error = MakeFolders(folder);
    if (error != 0) {
      if (IsDenied(error)) return ERROR_SUCCESS;  // an empty hive that this user cannot create
      return Report(ERROR_REGISTRY_IO_FAILED, path, "cannot create its folder");
    }
    if (access(folder.c_str(), W_OK) != 0) return ERROR_SUCCESS;
  } else if (!S_ISREG(st.st_mode)) {
    return Report(ERROR_REGISTRY_CORRUPT, path, "it is not a file");
  } else if (access(path.c_str(), R_OK) != 0) {
    return Report(ERROR_REGISTRY_IO_FAILED, path, "the file cannot be read");
  }
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    LSTATUS code = ReportSqlite(db, rc, path);
    // a file this user may not open is still a hive that cannot be used, and says which
    if (code == ERROR_ACCESS_DENIED) code = Report(ERROR_REGISTRY_IO_FAILED, path, db ? sqlite3_errmsg(db) : "");
    sqlite3_close_v2(db);
    return code;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 0);
  int appId = 0;
  int64_t tables = 0;
  rc = ReadHeader(db, appId, tables);
  if (rc == 0 && appId != kApplicationId) {
    // Only an empty file becomes a hive; anything else is left exactly as it is.
    rc = (appId == 0 && tables == 0) ? Initialize(db, path, startKeys) : SQLITE_NOTADB;
  }
  // The first open in this process checks the whole file; a damaged one is closed unwritten.
  std::string damage;
  if (rc == 0) rc = QuickCheck(db, damage);
  if (rc != 0) {
    LSTATUS code = ReportSqlite(db, rc, path);
    if (rc == SQLITE_NOTADB && (appId != 0 || tables != 0)) Report(code, path, "not a registry hive");
    if (!damage.empty()) Report(code, path, damage);
    sqlite3_close_v2(db);
    return code;
  }
  Exec(db, "PRAGMA synchronous=NORMAL");
  if (stat(path.c_str(), &st) != 0) {
    sqlite3_close_v2(db);
    return Report(ERROR_REGISTRY_IO_FAILED, path, "the file vanished");
  }
  std::shared_ptr<Hive> hive(new Hive(path, db));
  hive->device_ = static_cast<uint64_t>(st.st_dev);
  hive->inode_ = static_cast<uint64_t>(st.st_ino);
  cache[path] = hive;
  out = hive;
  return ERROR_SUCCESS;
}

LSTATUS Hive::Begin(bool write) {
  if (pid_ != static_cast<int>(getpid()))
    return Report(ERROR_REGISTRY_IO_FAILED, path_, "the key was opened by the parent process");
  int rc = Exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
  if (rc != SQLITE_OK) return ReportSqlite(db_, rc, path_);
  return ERROR_SUCCESS;
}

LSTATUS Hive::End(LSTATUS rc) {
  if (rc != ERROR_SUCCESS) {
    Exec(db_, "ROLLBACK");
    return rc;
  }
  int src = Exec(db_, "COMMIT");
  if (src != SQLITE_OK) {
    LSTATUS code = ReportSqlite(db_, src, path_);
    Exec(db_, "ROLLBACK");
    return code;
  }
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::Fail(int rc) { return ReportSqlite(db_, rc, path_); }

LSTATUS HiveTxn::Exists(KeyId id, bool& exists) {
  Stmt s(db_, "SELECT 1 FROM keys WHERE id = ?");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  s.Bind(1, id);
  int rc = s.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(rc);
  exists = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::Child(KeyId parent, const std::wstring& name, KeyId& id) {
  Stmt s(db_, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  s.Bind(1, parent);
  s.Bind(2, Fold(Utf8(name)));
  int rc = s.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(rc);
  id = rc == SQLITE_ROW ? s.Int(0) : 0;
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::AddChild(KeyId parent, const std::wstring& name, KeyId& id) {
  Stmt s(db_, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  std::string utf8 = Utf8(name);
  s.Bind(1, parent);
  s.Bind(2, utf8);
  s.Bind(3, Fold(utf8));
  int rc = s.Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  id = sqlite3_last_insert_rowid(db_);
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::GetValue(KeyId key, const std::wstring& name, bool& found, ValueRow& row) {
  Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, Fold(Utf8(name)));
  int rc = s.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Fail(rc);
  found = rc == SQLITE_ROW;
  if (found) {
    row.name = Wide(s.Text(0));
    row.type = static_cast<DWORD>(s.Int(1));
    row.data = s.Blob(2);
  }
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::SetValue(KeyId key, const std::wstring& name, DWORD type, const std::string& data) {
  // An update keeps the value's place in the enumeration order, and the case first written.
  Stmt s(db_,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
         " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  std::string utf8 = Utf8(name);
  s.Bind(1, key);
  s.Bind(2, utf8);
  s.Bind(3, Fold(utf8));
  s.Bind(4, static_cast<int64_t>(type));
  s.BindBlob(5, data);
  int rc = s.Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::DeleteValue(KeyId key, const std::wstring& name, bool& deleted) {
  Stmt s(db_, "DELETE FROM vals WHERE key = ? AND fold = ?");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, Fold(Utf8(name)));
  int rc = s.Step();
  if (rc != SQLITE_DONE) return Fail(rc);
  deleted = sqlite3_changes(db_) > 0;
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::Values(KeyId key, std::vector<ValueRow>& rows) {
  Stmt s(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  s.Bind(1, key);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    ValueRow row;
    row.name = Wide(s.Text(0));
    row.type = static_cast<DWORD>(s.Int(1));
    row.data = s.Blob(2);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return Fail(rc);
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::Children(KeyId key, std::vector<ChildRow>& rows) {
  Stmt s(db_, "SELECT id, name FROM keys WHERE parent = ? ORDER BY id");
  if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
  s.Bind(1, key);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) rows.push_back(ChildRow{s.Int(0), Wide(s.Text(1))});
  if (rc != SQLITE_DONE) return Fail(rc);
  return ERROR_SUCCESS;
}

LSTATUS HiveTxn::DeleteTree(KeyId id) {
  const char* sql[2] = {
      "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id)"
      " DELETE FROM vals WHERE key IN t",
      "WITH RECURSIVE t(id) AS (SELECT ? UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id)"
      " DELETE FROM keys WHERE id IN t"};
  for (const char* q : sql) {
    Stmt s(db_, q);
    if (s.Prepared() != SQLITE_OK) return Fail(s.Prepared());
    s.Bind(1, id);
    int rc = s.Step();
    if (rc != SQLITE_DONE) return Fail(rc);
  }
  return ERROR_SUCCESS;
}

}  // namespace lumetra::platform::registry

const wchar_t* LumetraRegistryLastErrorText() { return lumetra::platform::HiveFailureText().c_str(); }

void LumetraRegistrySetSandboxOnly(BOOL on) { lumetra::platform::registry::g_sandboxOnly = on != FALSE; }

std::vector<LumetraRegistryOutsideRecord> LumetraRegistryOutsideTakeRecords() {
  return lumetra::platform::registry::OutsideHooks::Get().records.Take();
}
