// The simulated player: a device source whose players keep their storage "NAND Flash" in a real
// folder and their object properties in one SQLite file beside it. Tests drive the players
// through the hooks of win/lumetra_test_hooks.h; the machine setting "PortablePlayerFolder"
// names a folder that the running program sees as a plugged player.
#include <win/lumetra_test_hooks.h>
#include <win/mswmdm.h>
#include <win/registry.h>

#include "platform/core/com_object.h"
#include "platform/core/pending_file.h"
#include "platform/core/text.h"
#include "platform/device/device_internal.h"
#include "platform/device/metadata.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using lumetra::platform::FromUtf8;
using lumetra::platform::ToUtf8;

namespace lumetra::device {
namespace {

constexpr wchar_t kStorageName[] = L"NAND Flash";
constexpr wchar_t kPartialPrefix[] = L".~";  // transfers under way; never listed
constexpr char kPartialName[] = ".~";
constexpr size_t kMaxCalls = 100000;

// ---- metadata objects --------------------------------------------------------------------------
using Item = MetaItem;

// The items another metadata object holds (any implementation).
std::vector<Item> ItemsOf(IWMDMMetaData* metadata) {
  // the layer's own metadata objects hand their items over as they hold them, not each copied
  // into task memory and out again
  if (auto* own = dynamic_cast<CMetaData*>(metadata)) return own->Items();
  std::vector<Item> items;
  UINT count = 0;
  if (!metadata || FAILED(metadata->GetItemCount(&count))) return items;
  for (UINT i = 0; i < count; ++i) {
    WCHAR* name = nullptr;
    WMDM_TAG_DATATYPE type = WMDM_TYPE_DWORD;
    BYTE* value = nullptr;
    UINT length = 0;
    if (SUCCEEDED(metadata->QueryByIndex(i, &name, &type, &value, &length)) && name)
      items.push_back({name, type, std::string(reinterpret_cast<const char*>(value), value ? length : 0)});
    CoTaskMemFree(name);
    CoTaskMemFree(value);
  }
  return items;
}

std::string DwordBytes(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

DWORD FormatOfName(const std::wstring& name, bool folder) {
  if (folder) return WMDM_FORMATCODE_ASSOCIATION;
  std::wstring ext = name.substr(name.find_last_of(L'.') == std::wstring::npos ? name.size() : name.find_last_of(L'.'));
  ext = lumetra::platform::AsciiLowered(ext);
  if (ext == L".mp3") return WMDM_FORMATCODE_MP3;
  if (ext == L".m4a" || ext == L".aac" || ext == L".mp4") return WMDM_FORMATCODE_AAC;
  if (ext == L".wma") return WMDM_FORMATCODE_WMA;
  if (ext == L".jpg" || ext == L".jpeg") return WMDM_FORMATCODE_EXIF;
  if (ext == L".alb") return WMDM_FORMATCODE_ABSTRACTAUDIOALBUM;
  if (ext == L".pla") return WMDM_FORMATCODE_ABSTRACTAUDIOVIDEOPLAYLIST;
  return WMDM_FORMATCODE_UNDEFINED;
}

// The names in the folder open at fd (to read, not read from before, or rewound): its files
// and folders, never links, by the types the listing gives; or, when all is true, every entry,
// links and all.
// The entries are read into a buffer of the stack: a copy or a scan lists folders thousands of
// times, and a listing's own heap block of tens of KiB made the thread's heap grow and shrink
// with each.
std::vector<std::string> EntriesIn(int fd, bool all = false) {
  std::vector<std::string> names;
  if (fd < 0) return names;
  alignas(8) char buffer[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN && !all) {  // a file system that does not say: looked at on its own
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
      if (all || type == DT_REG || type == DT_DIR) names.emplace_back(entry->d_name);
    }
  }
  return names;
}
// The files and folders of the folder open at fd, which this closes.
std::vector<std::string> ObjectsIn(int fd) {
  std::vector<std::string> names = EntriesIn(fd);
  if (fd >= 0) ::close(fd);
  return names;
}

// ---- the players --------------------------------------------------------------------------------
struct Player {
  int id = 0;
  LumetraSimPlayerConfig config;
  std::string root;  // the storage's folder
  int rootFd = -1;   // the folder as it was when the player was made (-1 when it cannot be opened)
  std::mutex lock;   // guards everything below, and the database
  std::condition_variable changed;
  bool plugged = false;
  unsigned generation = 0;  // objects made before the last plug or unplug are dead
  DWORD deviceStatus = WMDM_STATUS_READY;
  DWORD storageStatus = WMDM_STATUS_READY;
  std::map<std::wstring, std::deque<HRESULT>, std::less<>> script;  // looked up by the calls' literals
  bool hold = false;
  int held = 0;
  DWORD chunk = 1024 * 1024;  // a progress step per MiB: few calls per file, cancel still soon
  // The call log, its call names the literals of the calls: an entry costs its detail only.
  struct LoggedCall {
    const wchar_t* call;
    std::wstring detail;
    HRESULT result;
  };
  std::vector<LoggedCall> calls;
  std::atomic<bool> logging{true};  // config.logCalls && calls.size() < kMaxCalls, read without the lock
  std::vector<std::string> blocks;
  bool networkMode = false;
  sqlite3* db = nullptr;
  long long nextSeq = 1;

  ~Player() {
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    if (db) sqlite3_close(db);
    if (rootFd >= 0) ::close(rootFd);
  }

  std::string Disk(const std::wstring& rel) const { return rel.empty() ? root : root + "/" + ToUtf8(rel); }

  // What rel names inside the folder. A "." or ".." part, or a symbolic link (or anything but a
  // file or a folder) on the way or at its end, is outside it: such an entry is no object of
  // the player, so nothing the player does reads, writes or removes through one.
  enum class Kind { kNothing, kFile, kFolder, kOutside };
  Kind At(const std::wstring& rel) const {
    struct stat st {};
    return At(rel, st);
  }
  // The same, with what the entry's own stat said (for a file or a folder).
  // Whether rel has no empty, "." or ".." part; the parts are looked at where they are: a copy
  // asks this of a dozen paths per file.
  static bool Plain(const std::wstring& rel) {
    for (size_t at = 0; !rel.empty();) {
      size_t slash = rel.find(L'/', at);
      size_t length = (slash == std::wstring::npos ? rel.size() : slash) - at;
      if (length == 0 || (length <= 2 && rel.compare(at, length, L"..", length) == 0)) return false;
      if (slash == std::wstring::npos) break;
      at = slash + 1;
    }
    return true;
  }
  // Whether the folder the player was made on is still there (not removed behind it).
  bool RootAlive() const {
    struct stat st {};
    return rootFd >= 0 && ::fstat(rootFd, &st) == 0 && st.st_nlink > 0;
  }
  Kind At(const std::wstring& rel, struct stat& st) const {
    if (!Plain(rel)) return Kind::kOutside;
    if (!rel.empty() && rootFd >= 0) {
      // one walk in the kernel, confined to the folder and refusing every link
      open_how how{};
      how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
      int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, ToUtf8(rel).c_str(), &how, sizeof how));
      if (fd >= 0) {
        bool read = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!read) return Kind::kNothing;
        if (S_ISDIR(st.st_mode)) return Kind::kFolder;
        return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOutside;  // a link at the end is opened as itself
      }
      if (errno == ELOOP || errno == EXDEV) return Kind::kOutside;
      // the folder itself still there: nothing at that path (else the walk below looks again)
      if ((errno == ENOENT || errno == ENOTDIR) && RootAlive()) return Kind::kNothing;
    }
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Kind::kNothing;
    std::string path = root;
    for (size_t at = 0; !rel.empty();) {
      size_t slash = rel.find(L'/', at);
      path += '/';
      path += ToUtf8(rel.substr(at, slash == std::wstring::npos ? std::wstring::npos : slash - at));
      if (::lstat(path.c_str(), &st) != 0) return Kind::kNothing;
      if (S_ISLNK(st.st_mode)) return Kind::kOutside;
      if (slash == std::wstring::npos) break;
      if (!S_ISDIR(st.st_mode)) return Kind::kNothing;
      at = slash + 1;
    }
    if (S_ISDIR(st.st_mode)) return Kind::kFolder;
    return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOutside;
  }
  bool Exists(const std::wstring& rel) const {
    Kind kind = At(rel);
    return kind == Kind::kFile || kind == Kind::kFolder;
  }
  // What the entry name (one part) in the folder open at folder is, by its own stat.
  static Kind KindIn(int folder, const std::string& name, struct stat& st) {
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::kNothing;
    if (S_ISDIR(st.st_mode)) return Kind::kFolder;
    return S_ISREG(st.st_mode) ? Kind::kFile : Kind::kOutside;
  }
  // The folder rel of the player opened to work in (O_PATH), found as At finds it: -1 when it
  // is no folder of the player.
  int OpenFolder(const std::wstring& rel) const {
    if (!Plain(rel)) return -1;
    if (!rel.empty() && rootFd >= 0) {
      open_how how{};
      how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
      int fd = static_cast<int>(::syscall(SYS_openat2, rootFd, ToUtf8(rel).c_str(), &how, sizeof how));
      if (fd >= 0) return fd;
      if (errno == ELOOP || errno == EXDEV || ((errno == ENOENT || errno == ENOTDIR) && RootAlive())) return -1;
    }
    // the storage itself (its own path may pass through links, as the folder the player was
    // made on), or a folder of it replaced behind the player
    if (At(rel) != Kind::kFolder) return -1;
    return ::open(Disk(rel).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
  }
  struct Descriptor {  // closed when it goes
    explicit Descriptor(int fd) : fd(fd) {}
    int fd;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
  };
  // Every interface call starts here: the call log, a dead interface, a scripted answer.
  HRESULT Enter(unsigned objectGeneration, const wchar_t* call, std::wstring detail) {
    std::lock_guard<std::mutex> guard(lock);
    HRESULT hr = S_OK;
    if (!plugged || objectGeneration != generation) {
      hr = WMDM_E_INTERFACEDEAD;
    } else if (!script.empty()) {
      auto it = script.find(call);
      if (it != script.end() && !it->second.empty()) {
        hr = it->second.front();
        it->second.pop_front();
      }
    }
    if (config.logCalls && calls.size() < kMaxCalls) calls.push_back({call, std::move(detail), hr});
    logging = config.logCalls && calls.size() < kMaxCalls;
    return hr;
  }
  // Whether the call log takes more calls (callers spare themselves its texts when it does not).
  bool Logging() const { return logging; }
  // A player that reports itself busy refuses transfers, as a device answering "busy" does.
  bool Busy() {
    std::lock_guard<std::mutex> guard(lock);
    return deviceStatus == WMDM_STATUS_BUSY || (storageStatus & WMDM_STATUS_BUSY) != 0;
  }
  bool Alive(unsigned objectGeneration) {
    std::lock_guard<std::mutex> guard(lock);
    return plugged && objectGeneration == generation;
  }
  // Stops here while transfers are held; false when the player went away meanwhile.
  bool Gate(unsigned objectGeneration) {
    std::unique_lock<std::mutex> guard(lock);
    if (hold) {
      ++held;
      changed.notify_all();
      changed.wait(guard, [&] { return !hold || !plugged || objectGeneration != generation; });
      --held;
    }
    return plugged && objectGeneration == generation;
  }

  // ---- the database (callers hold the lock) ----
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  // Each statement is compiled once and kept: a scan or a copy runs the same few statements
  // thousands of times. The texts are literals, so their addresses name them.
  std::map<const char*, sqlite3_stmt*> statements;
  // The kept statement of that text, or null while it is running (a caller compiles its own).
  sqlite3_stmt* Kept(const char* sql) {
    sqlite3_stmt*& kept = statements[sql];
    if (!kept) sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr);
    return kept && !sqlite3_stmt_busy(kept) ? kept : nullptr;
  }
  struct Stmt {
    sqlite3_stmt* s = nullptr;
    bool own = false;
    Stmt(Player& player, const char* sql) : s(player.Kept(sql)) {
      if (!s) own = sqlite3_prepare_v2(player.db, sql, -1, &s, nullptr) == SQLITE_OK;
    }
    ~Stmt() {
      if (own) {
        sqlite3_finalize(s);
      } else if (s) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& Text(int i, const std::wstring& t) {
      std::string u = ToUtf8(t);
      sqlite3_bind_text(s, i, u.c_str(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
      return *this;
    }
    Stmt& Int(int i, long long v) {
      sqlite3_bind_int64(s, i, v);
      return *this;
    }
    Stmt& Blob(int i, const std::string& b) {
      sqlite3_bind_blob(s, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      return *this;
    }
    bool Row() {
      last = s ? sqlite3_step(s) : SQLITE_ERROR;
      return last == SQLITE_ROW;
    }
    // Whether the rows read ran to their end (a read that failed on the way did not).
    bool Ended() const { return last == SQLITE_DONE; }
    bool Done() { return s && sqlite3_step(s) == SQLITE_DONE; }
    int last = SQLITE_ERROR;
    std::wstring ColText(int i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      return t ? FromUtf8(reinterpret_cast<const char*>(t)) : std::wstring();
    }
    long long ColInt(int i) { return sqlite3_column_int64(s, i); }
    std::string ColBlob(int i) {
      const void* b = sqlite3_column_blob(s, i);
      return b ? std::string(static_cast<const char*>(b), sqlite3_column_bytes(s, i)) : std::string();
    }
    bool ColNull(int i) { return sqlite3_column_type(s, i) == SQLITE_NULL; }
  };
  // One change of the player's objects is one transaction: one journal write and one lock for
  // all its statements, not one each. A change made while another is open (a call from the end
  // callback of an insert, in the insert's batch) is a savepoint in it, its rows written when it
  // ends; the outermost one commits. A change succeeds only when its rows are written and, the
  // outermost, committed; one that fails is rolled back, and what the player keeps of its
  // objects is read again from the file, so the two agree.
  int openChanges = 0;
  bool changeFailed = false;  // a statement of the innermost open change failed
  // Begins a change; what the change around it had failed, to be given back to EndChange.
  bool BeginChange() {
    bool outer = changeFailed;
    if (openChanges++ == 0) {
      changeFailed = !Stmt(*this, "begin").Done();
      return outer;
    }
    outer = !WriteRows() || outer;  // what the outer change did so far is its own
    changeFailed = !Stmt(*this, "savepoint change").Done();
    return outer;
  }
  bool EndChange(bool outer) {
    bool kept = WriteRows();
    if (--openChanges == 0) {
      kept = kept && Stmt(*this, "commit").Done();
      if (!kept && !sqlite3_get_autocommit(db)) Stmt(*this, "rollback").Done();
    } else {
      if (!kept) Stmt(*this, "rollback to change").Done();
      Stmt(*this, "release change").Done();
    }
    if (!kept) ReadObjects();
    changeFailed = outer;
    return kept;
  }
  // Runs a statement that changes the file in the open change. A change one of whose
  // statements failed runs no more (each would wait for the file's lock again) and is rolled
  // back when it ends.
  bool Write(Stmt& statement) {
    if (changeFailed || !statement.Done()) changeFailed = true;
    return !changeFailed;
  }
  struct Transaction {  // the caller holds the lock
    Player& player;
    bool outer;
    bool open = true;
    explicit Transaction(Player& player) : player(player), outer(player.BeginChange()) {}
    // Writes the rows of the change so far: whether the file took them. A change that acts on
    // the disk writes its record first, so a file that does not take it leaves the disk alone.
    bool Flush() { return player.WriteRows(); }
    // What the change did on the disk failed: it is rolled back when it ends.
    void Abandon() { player.changeFailed = true; }
    // Ends the change: whether it was recorded (committed, or kept in the change around it).
    bool End() {
      open = false;
      return player.EndChange(outer);
    }
    ~Transaction() {
      if (open) player.EndChange(outer);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
  };
  // A transaction over a call that lets go of the lock on the way (its callbacks come without
  // it): what the end callback of an insert changes (an album rewritten for the track just
  // copied) is committed once, when the call is over. Each change in it reports whether its
  // own rows were written; the commit itself can then fail only as the disk fails (the file's
  // write lock is held from the first row on), and is rolled back so.
  // The device calls come from one worker thread: a change of a second thread made meanwhile
  // would join the batch's transaction.
  struct Batch {
    Player& player;
    bool outer = false;
    explicit Batch(Player& player) : player(player) {
      std::lock_guard<std::mutex> guard(player.lock);
      outer = player.BeginChange();
    }
    ~Batch() {
      std::lock_guard<std::mutex> guard(player.lock);
      player.EndChange(outer);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

  bool Open() {
    std::error_code ec;
    fs::create_directories(root, ec);
    rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string dbPath = root + ".player.db3";
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_busy_timeout(db, 5000);
    // What is committed holds when the program stops at any point (a crash, a kill), not when
    // the power goes: with this journal a normal sync leaves the last commits to the system's
    // cache, and a copy is put in place by a rename that is not synced either.
    Exec("pragma journal_mode=wal");
    Exec("pragma synchronous=normal");
    // A checkpoint syncs the journal and the file, tens of milliseconds on a busy disk: once per
    // 32 MiB of journal rather than per 4 MiB (a hundred tracks copied).
    Exec("pragma wal_autocheckpoint=8192");
    // One row per object, kept by its path alone, with its items and references in it: a copy
    // writes one row of the file per object it changes, one page each. A file of an older form
    // (the items and references in tables of their own) is moved over once.
    // A file that cannot be read whole makes no player: one made from part of it would drop the
    // rest with its next change.
    bool older = false;
    {
      Stmt form(*this, "select 1 from sqlite_master where type = 'table' and name = 'meta'");
      older = form.Row();
      if (!older && !form.Ended()) return false;
    }
    if (older) return MoveOver();
    if (sqlite3_exec(db, kObjectsTable, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    return ReadObjects();
  }
  // What the file holds read into memory, anew; false when it cannot be read whole.
  bool ReadObjects() {
    seqOf.clear();
    itemsOf.clear();
    refsOf.clear();
    dirty.clear();
    listings.clear();  // their children's order came from what was kept
    usedKnown = false;
    Stmt objects(*this, "select path, seq, items, refs from objects");
    while (objects.Row()) {
      std::wstring rel = objects.ColText(0);
      if (!objects.ColNull(1)) {
        seqOf[rel] = objects.ColInt(1);
        nextSeq = std::max(nextSeq, objects.ColInt(1) + 1);
      }
      std::vector<Item> items = DecodeItems(objects.ColBlob(2));
      if (!items.empty()) itemsOf[rel] = std::move(items);
      Refs refs = DecodeRefs(objects.ColBlob(3));
      if (!refs.empty()) refsOf[rel] = std::move(refs);
    }
    return objects.Ended();
  }
  static constexpr const char* kObjectsTable =
      "create table if not exists objects(path text primary key, seq integer, items blob, refs blob) without rowid";
  // The file of an older form read as it is, whole, then written in the new one in one
  // transaction: a move that fails, or a file that cannot be read whole, leaves the file as it
  // was, and no player.
  bool MoveOver() {
    bool rowids = false;  // the oldest form keeps the items' order in row numbers
    {
      Stmt form(*this,
                "select 1 from sqlite_master where type = 'table' and name = 'meta' and "
                "instr(lower(sql), 'without rowid') = 0");
      rowids = form.Row();
      if (!rowids && !form.Ended()) return false;
    }
    {
      Stmt objects(*this, "select path, seq from objects");
      while (objects.Row()) {
        seqOf[objects.ColText(0)] = objects.ColInt(1);
        nextSeq = std::max(nextSeq, objects.ColInt(1) + 1);
      }
      if (!objects.Ended()) return false;
    }
    {
      std::string sql =
          std::string("select path, name, type, value from meta order by path, ") + (rowids ? "rowid" : "ord");
      sqlite3_stmt* meta = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &meta, nullptr) != SQLITE_OK) return false;
      int step = SQLITE_ERROR;
      while ((step = sqlite3_step(meta)) == SQLITE_ROW) {
        auto text = [&](int i) {
          const unsigned char* t = sqlite3_column_text(meta, i);
          return t ? FromUtf8(reinterpret_cast<const char*>(t)) : std::wstring();
        };
        const void* value = sqlite3_column_blob(meta, 3);
        itemsOf[text(0)].push_back(
            {text(1), static_cast<WMDM_TAG_DATATYPE>(sqlite3_column_int64(meta, 2)),
             value ? std::string(static_cast<const char*>(value), sqlite3_column_bytes(meta, 3)) : std::string()});
      }
      sqlite3_finalize(meta);
      if (step != SQLITE_DONE) return false;
    }
    {
      Stmt refs(*this, "select path, target from refs order by path, idx");
      while (refs.Row())
        refsOf[refs.ColText(0)].push_back(refs.ColNull(1) ? std::nullopt : std::optional(refs.ColText(1)));
      if (!refs.Ended()) return false;
    }
    for (auto& entry : statements) sqlite3_finalize(entry.second);
    statements.clear();
    bool moved = true;
    auto step = [&](const char* sql) {
      moved = moved && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    step("begin");
    for (const char* sql : {"drop index if exists objects_parent", "drop table objects", "drop table meta",
                            "drop table refs", kObjectsTable})
      step(sql);
    for (const auto& entry : seqOf) dirty.insert(entry.first);
    for (const auto& entry : itemsOf) dirty.insert(entry.first);
    for (const auto& entry : refsOf) dirty.insert(entry.first);
    if (moved) moved = WriteRows();
    changeFailed = false;
    if (moved) step("commit");
    if (!moved) Exec("rollback");
    return moved;
  }

  // What the file holds, kept here too (guarded by lock): every change is written to both, and
  // reads come from here, so a scan costs no query per object. The player is the file's one
  // writer while it lives; the file is read when it is made.
  using Refs = std::vector<std::optional<std::wstring>>;
  std::map<std::wstring, long long> seqOf;            // recorded objects: path -> seq
  std::map<std::wstring, std::vector<Item>> itemsOf;  // items, in the order set
  std::map<std::wstring, Refs> refsOf;                // references: target or none

  // ---- an object's row ----
  // Items: per item the name's length and UTF-8 bytes, the type, the value's length and bytes;
  // references: per reference 0 for none, or 1 and the target's length and UTF-8 bytes. Numbers
  // are four bytes, low byte first. No items or no references: null.
  static void PutNumber(std::string& out, size_t n) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    out.append(bytes, 4);
  }
  static void PutText(std::string& out, std::string_view text) {
    PutNumber(out, text.size());
    out.append(text);
  }
  // Reads what was put, in order; false once the value ends early.
  struct Reader {
    const std::string& in;
    size_t at = 0;
    bool Number(size_t& n) {
      if (in.size() - at < 4) return false;
      n = 0;
      for (int i = 0; i < 4; ++i) n |= static_cast<size_t>(static_cast<unsigned char>(in[at++])) << (8 * i);
      return true;
    }
    bool Text(std::string& text) {
      size_t n = 0;
      if (!Number(n) || in.size() - at < n) return false;
      text.assign(in, at, n);
      at += n;
      return true;
    }
  };
  static std::string EncodeItems(const std::vector<Item>& items) {
    std::string out;
    size_t size = 0;
    for (const Item& item : items) size += 12 + item.name.size() + item.value.size();
    out.reserve(size);
    for (const Item& item : items) {
      PutText(out, ToUtf8(item.name));
      PutNumber(out, static_cast<size_t>(item.type));
      PutText(out, item.value);
    }
    return out;
  }
  static std::vector<Item> DecodeItems(const std::string& in) {
    std::vector<Item> items;
    Reader read{in};
    std::string name, value;
    size_t type = 0;
    while (read.at < in.size() && read.Text(name) && read.Number(type) && read.Text(value))
      items.push_back({FromUtf8(name), static_cast<WMDM_TAG_DATATYPE>(type), value});
    return items;
  }
  static std::string EncodeRefs(const Refs& refs) {
    std::string out;
    size_t size = 0;
    for (const std::optional<std::wstring>& target : refs) size += 5 + (target ? target->size() : 0);
    out.reserve(size);
    for (const std::optional<std::wstring>& target : refs) {
      out += target ? '\1' : '\0';
      if (target) PutText(out, ToUtf8(*target));
    }
    return out;
  }
  static Refs DecodeRefs(const std::string& in) {
    Refs refs;
    Reader read{in};
    std::string target;
    while (read.at < in.size()) {
      bool present = in[read.at++] != 0;
      if (present && !read.Text(target)) break;
      refs.push_back(present ? std::optional(FromUtf8(target)) : std::nullopt);
    }
    return refs;
  }

  // Erases the key and every key below it (the range ["a/", "a0"), '0' following '/'); whether
  // there was any.
  template <class Map>
  static bool EraseTree(Map& map, const std::wstring& rel) {
    bool erased = map.erase(rel) != 0;
    auto first = map.lower_bound(rel + L"/"), last = map.lower_bound(rel + L"0");
    erased |= first != last;
    map.erase(first, last);
    return erased;
  }
  // Gives the key and every key below it the new beginning.
  template <class Map>
  static void MoveTree(Map& map, const std::wstring& from, const std::wstring& to) {
    std::vector<typename Map::node_type> moved;
    if (auto node = map.extract(from)) moved.push_back(std::move(node));
    for (auto it = map.lower_bound(from + L"/"); it != map.end() && it->first < from + L"0";)
      moved.push_back(map.extract(it++));
    for (auto& node : moved) {
      node.key() = to + node.key().substr(from.size());
      map.insert(std::move(node));
    }
  }

  static std::wstring ParentOf(const std::wstring& rel) {
    size_t slash = rel.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : rel.substr(0, slash);
  }
  static std::wstring NameOf(const std::wstring& rel) {
    size_t slash = rel.find_last_of(L'/');
    return slash == std::wstring::npos ? rel : rel.substr(slash + 1);
  }
  // The path of the entry name (UTF-8, as a listing gives it) in the folder parent, in one block.
  static std::wstring JoinName(const std::wstring& parent, const std::string& name) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return Join(parent, FromUtf8(name));
    std::wstring joined;
    joined.reserve(parent.size() + 1 + name.size());
    joined.append(parent);
    if (!parent.empty()) joined.push_back(L'/');
    joined.append(name.begin(), name.end());
    return joined;
  }
  static std::wstring Join(const std::wstring& parent, const std::wstring& name) {
    if (parent.empty()) return name;
    std::wstring joined;
    joined.reserve(parent.size() + 1 + name.size());
    joined.append(parent).append(1, L'/').append(name);
    return joined;
  }

  // ---- rows written when the change ends ----
  // The objects a change touched have their rows written once, from what they hold at its end:
  // an album rewritten for each track copied into it is one row written per call, not one per
  // item. (The row is the album's whole list, so an album of n tracks costs n rows of up to n
  // references: nothing for the tens of tracks an album holds.)
  std::set<std::wstring> dirty;
  // Whether the rows were written (and every statement of the change before them ran).
  bool WriteRows() {
    for (const std::wstring& rel : dirty) {
      if (changeFailed) break;
      auto seq = seqOf.find(rel);
      auto items = itemsOf.find(rel);
      auto refs = refsOf.find(rel);
      if (seq == seqOf.end() && items == itemsOf.end() && refs == refsOf.end()) {
        Stmt row(*this, "delete from objects where path = ?1");
        Write(row.Text(1, rel));
        continue;
      }
      Stmt row(*this,
               "insert into objects(path, seq, items, refs) values(?1, ?2, ?3, ?4) on conflict(path) do update "
               "set seq = excluded.seq, items = excluded.items, refs = excluded.refs");
      row.Text(1, rel);
      if (seq != seqOf.end()) row.Int(2, seq->second);
      if (items != itemsOf.end() && !items->second.empty()) row.Blob(3, EncodeItems(items->second));
      if (refs != refsOf.end() && !refs->second.empty()) row.Blob(4, EncodeRefs(refs->second));
      Write(row);
    }
    dirty.clear();
    return !changeFailed;
  }
  // A change outside any transaction is written at once.
  void Written() {
    if (openChanges == 0) WriteRows();
  }

  // An object recorded again is the newest of its folder.
  void Record(const std::wstring& rel) {
    seqOf[rel] = nextSeq++;
    Reorder(ParentOf(rel));
    dirty.insert(rel);
    Written();
  }
  // An item of a name the object has replaces it, and comes last.
  void SetItems(const std::wstring& rel, const std::vector<Item>& items) {
    if (items.empty()) return;
    std::vector<Item>& kept = itemsOf[rel];
    for (const Item& item : items) {
      kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Item& old) { return old.name == item.name; }),
                 kept.end());
      kept.push_back(item);
    }
    dirty.insert(rel);
    Written();
  }
  std::vector<Item> ItemsAt(const std::wstring& rel) {
    std::vector<Item> items;
    auto kept = itemsOf.find(rel);
    if (kept != itemsOf.end()) items = kept->second;
    bool hasFormat =
        std::any_of(items.begin(), items.end(), [](const Item& item) { return item.name == L"WMDM/FormatCode"; });
    if (!hasFormat) {
      bool folder = At(rel) == Kind::kFolder;
      items.insert(items.begin(),
                   Item{L"WMDM/FormatCode", WMDM_TYPE_DWORD, DwordBytes(FormatOfName(NameOf(rel), folder))});
    }
    return items;
  }
  void SetReferences(const std::wstring& rel, std::vector<std::wstring> targets, const std::vector<bool>& null) {
    Refs refs;
    refs.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i)
      refs.push_back(null[i] ? std::nullopt : std::optional(std::move(targets[i])));
    if (refs.empty())
      refsOf.erase(rel);
    else
      refsOf[rel] = std::move(refs);
    dirty.insert(rel);
    Written();
  }
  // The paths of the references, an empty path for a null reference or an object that is gone.
  std::vector<std::wstring> ReferencesAt(const std::wstring& rel) {
    std::vector<std::wstring> out;
    auto kept = refsOf.find(rel);
    if (kept == refsOf.end()) return out;
    // the targets by their folders, each folder looked at once
    std::map<std::wstring, std::optional<std::vector<std::string>>> folders;
    for (const std::optional<std::wstring>& reference : kept->second) {
      std::wstring target = reference.value_or(std::wstring());
      if (!target.empty()) {
        auto folder = folders.find(ParentOf(target));
        if (folder == folders.end()) {
          const std::vector<std::string>* names = Listed(ParentOf(target));
          folder = folders.emplace(ParentOf(target), names ? std::optional(*names) : std::nullopt).first;
        }
        if (!folder->second ||
            !std::binary_search(folder->second->begin(), folder->second->end(), ToUtf8(NameOf(target))))
          target.clear();
      }
      out.push_back(target);
    }
    return out;
  }
  // Forgets the object and everything below it. What lies below "a" is the range ["a/", "a0")
  // ('0' follows '/'): a whole-name match, whatever the names' characters, and one the index
  // serves. The rows below go at once, the object's own when the change ends; an object about
  // to be recorded again (replaced) keeps only its record.
  void Forget(const std::wstring& rel, bool replaced = false) {
    bool own = !replaced && seqOf.erase(rel) != 0;
    own |= itemsOf.erase(rel) != 0;
    own |= refsOf.erase(rel) != 0;
    if (own) {
      dirty.insert(rel);
      Reorder(ParentOf(rel));
    }
    std::wstring first = rel + L"/", last = rel + L"0";
    bool any = false;
    auto below = [&](auto& map) {
      auto from = map.lower_bound(first), to = map.lower_bound(last);
      any |= from != to;
      map.erase(from, to);
    };
    below(seqOf);
    below(itemsOf);
    below(refsOf);
    // an object below with its row still to be written in this change (one forgotten before
    // it, its row not yet deleted) has its row in the file too
    below(dirty);
    if (any) {
      Stmt rows(*this, "delete from objects where path >= ?1 and path < ?2");
      Write(rows.Text(1, first).Text(2, last));
      UnlistTree(rel);
    }
    Written();
  }
  // Moves the object and everything below it, and the references to them: their rows are
  // written again under the new paths when the change commits.
  void Move(const std::wstring& from, const std::wstring& to) {
    UnlistTree(from);
    UnlistTree(to);
    Reorder(ParentOf(from));
    Reorder(ParentOf(to));
    std::wstring first = from + L"/", last = from + L"0";
    auto moved = [&](const std::wstring& rel) { return rel == from || (rel >= first && rel < last); };
    for (auto it = dirty.begin(); it != dirty.end();) it = moved(*it) ? dirty.erase(it) : std::next(it);
    Stmt rows(*this, "delete from objects where path = ?1 or (path >= ?2 and path < ?3)");
    Write(rows.Text(1, from).Text(2, first).Text(3, last));
    MoveTree(seqOf, from, to);
    MoveTree(itemsOf, from, to);
    MoveTree(refsOf, from, to);
    std::wstring toFirst = to + L"/", toLast = to + L"0";
    auto mark = [&](const auto& map) {
      if (map.count(to)) dirty.insert(to);
      for (auto it = map.lower_bound(toFirst); it != map.end() && it->first < toLast; ++it) dirty.insert(it->first);
    };
    mark(seqOf);
    mark(itemsOf);
    mark(refsOf);
    for (auto& entry : refsOf) {
      for (std::optional<std::wstring>& target : entry.second) {
        if (target && moved(*target)) {
          *target = to + target->substr(from.size());
          dirty.insert(entry.first);
        }
      }
    }
    Written();
  }
  // Children in the device's own order: recorded ones by their sequence, then the others by name.
  // A folder listed again is ordered once and keeps the order with its listing until an object
  // of it is recorded or forgotten: the folders a copy walks through on its way are not ordered
  // again for each file. A folder listed once (a scan lists each once) keeps no order: memory the
  // thread takes anew costs a page fault a page.
  using Paths = std::shared_ptr<const std::vector<std::wstring>>;
  Paths Children(const std::wstring& rel) {
    Listing* listing = ListingOf(rel);
    if (!listing) return std::make_shared<const std::vector<std::wstring>>();
    if (listing->children) return listing->children;
    bool keep = listing->listedBefore && listing != &scratch;
    listing->listedBefore = true;
    std::vector<std::pair<long long, std::wstring>> order;
    order.reserve(listing->names.size());
    for (const std::string& name : listing->names) {
      if (name.rfind(kPartialName, 0) == 0) continue;
      std::wstring child = JoinName(rel, name);
      auto it = seqOf.find(child);
      order.emplace_back(it == seqOf.end() ? (1LL << 62) : it->second, std::move(child));
    }
    std::sort(order.begin(), order.end());
    auto children = std::make_shared<std::vector<std::wstring>>();
    children->reserve(order.size());
    for (auto& entry : order) children->push_back(std::move(entry.second));
    if (keep) listing->children = children;
    return children;
  }
  // An object of the folder rel was recorded or forgotten: the order of its children goes.
  void Reorder(const std::wstring& rel) {
    auto kept = listings.find(rel);
    if (kept != listings.end()) kept->second.children.reset();
  }
  // ---- the folders' listings (guarded by lock) ----
  // A folder's files and folders are listed once and kept while the folder's own stat says it is
  // unchanged: a copy lists the same few folders several times per file, and a scan checks each
  // reference of a playlist. Any change of its entries, by the player or behind it, moves the
  // folder's change times; the player's own changes and a plug or unplug also drop what is kept.
  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{}, changed{};
    std::vector<std::string> names;  // sorted
    Paths children;                  // in the device's order; null until asked again
    bool listedBefore = false;       // its children were asked for since it was listed
  };
  std::map<std::wstring, Listing> listings;
  static bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
  static bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }
  // The names in the folder rel, null when it is no folder of the player.
  const std::vector<std::string>* Listed(const std::wstring& rel) {
    Listing* listing = ListingOf(rel);
    return listing ? &listing->names : nullptr;
  }
  Listing* ListingOf(const std::wstring& rel) {
    // The clock the file system stamps changes with, read before the folder is looked at: a
    // listing is kept only when the folder's times are older, so a change after the listing
    // cannot carry the same time. Times of whole seconds come from a coarse file system, which
    // rounds a later change down to them: such a folder is kept only once a few seconds passed.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    struct stat st {};
    // A folder below the storage is opened in one walk confined to it, and the folder looked
    // at is the one listed; the storage itself, and a folder the walk cannot open, are looked at
    // as At finds them.
    int fd = -1;
    bool folder = false;
    if (!rel.empty() && rootFd >= 0 && Plain(rel)) {
      open_how how{};
      how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
      fd = static_cast<int>(::syscall(SYS_openat2, rootFd, ToUtf8(rel).c_str(), &how, sizeof how));
      if (fd >= 0) {
        folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
      } else if (errno == ELOOP || errno == EXDEV || ((errno == ENOENT || errno == ENOTDIR) && RootAlive())) {
        UnlistTree(rel);
        return nullptr;
      }
    }
    if (fd < 0) folder = At(rel, st) == Kind::kFolder;
    if (!folder) {
      if (fd >= 0) ::close(fd);
      UnlistTree(rel);
      return nullptr;
    }
    auto kept = listings.find(rel);
    if (kept != listings.end() && kept->second.device == st.st_dev && kept->second.inode == st.st_ino &&
        SameTime(kept->second.modified, st.st_mtim) && SameTime(kept->second.changed, st.st_ctim)) {
      if (fd >= 0) ::close(fd);
      return &kept->second;
    }
    if (fd < 0) fd = ::open(Disk(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Listing listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, ObjectsIn(fd), nullptr};
    std::sort(listing.names.begin(), listing.names.end());
    bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    timespec settled = now;
    if (coarse) settled.tv_sec -= 3;
    if (Before(st.st_mtim, settled) && Before(st.st_ctim, settled)) {
      Listing& entry = listings[rel];
      entry = std::move(listing);
      return &entry;
    }
    listings.erase(rel);
    scratch = std::move(listing);  // answered, not kept
    return &scratch;
  }
  // The player changed the entries of the folder rel (an entry added, removed or renamed), or
  // the whole tree at rel: what is kept of them goes.
  void Unlist(const std::wstring& rel) { listings.erase(rel); }
  void UnlistTree(const std::wstring& rel) {
    if (rel.empty())
      listings.clear();
    else
      EraseTree(listings, rel);
  }
  Listing scratch;

  // What the storage's files take, counted on the disk.
  ULONGLONG CountUsedBytes() {
    ULONGLONG used = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code e2;
      if (it->symlink_status(e2).type() == fs::file_type::regular) used += it->file_size(e2);
    }
    usedBytes = used;
    usedKnown = true;
    return used;
  }
  // The same for the capacity test of an insert: counted once, then kept by the inserts, so a
  // copy costs no walk of the whole storage. Deletes, puts and plugging count again.
  ULONGLONG UsedBytes() { return usedKnown ? usedBytes : CountUsedBytes(); }
  void Inserted(ULONGLONG replaced, ULONGLONG added) {
    if (usedKnown) usedBytes = usedBytes - std::min(usedBytes, replaced) + added;
  }
  ULONGLONG usedBytes = 0;
  bool usedKnown = false;
};

struct Players {
  std::mutex lock;
  std::map<int, std::shared_ptr<Player>> byId;
  int nextId = 1;
  int settingPlayer = 0;  // the player of the machine setting, 0 for none
  std::wstring settingFolder;
};

Players& ThePlayers() {
  static Players* players = new Players;
  return *players;
}

std::shared_ptr<Player> Find(int id) {
  Players& players = ThePlayers();
  std::lock_guard<std::mutex> guard(players.lock);
  auto it = players.byId.find(id);
  return it == players.byId.end() ? nullptr : it->second;
}

HRESULT CopyText(std::wstring_view text, LPWSTR out, UINT maxChars) {
  if (!out) return E_INVALIDARG;
  if (text.size() + 1 > maxChars) return WMDM_E_BUFFERTOOSMALL;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return S_OK;
}

void Split(ULONGLONG value, DWORD* low, DWORD* high) {
  if (low) *low = static_cast<DWORD>(value);
  if (high) *high = static_cast<DWORD>(value >> 32);
}

// The progress object of a call, in its newest dialect.
struct Progress {
  IWMDMProgress* p1 = nullptr;
  IWMDMProgress2* p2 = nullptr;
  IWMDMProgress3* p3 = nullptr;
  Progress(UINT mode, IWMDMProgress* progress) {
    if (!(mode & WMDM_MODE_PROGRESS) || !progress) return;
    p1 = progress;
    p1->AddRef();
    if (FAILED(progress->QueryInterface(IID_IWMDMProgress3, reinterpret_cast<void**>(&p3)))) p3 = nullptr;
    if (FAILED(progress->QueryInterface(IID_IWMDMProgress2, reinterpret_cast<void**>(&p2)))) p2 = nullptr;
  }
  ~Progress() {
    if (p3) p3->Release();
    if (p2) p2->Release();
    if (p1) p1->Release();
  }
  // A callback that throws is a failed report: the transfer ends and cleans up as for any other.
  void Begin(DWORD ticks) {
    try {
      if (p3)
        p3->Begin3(EVENT_WMDM_CONTENT_TRANSFER, ticks, nullptr);
      else if (p1)
        p1->Begin(ticks);
    } catch (...) {
      failed = true;
    }
  }
  HRESULT Step(DWORD ticks) {
    if (failed) return E_UNEXPECTED;
    try {
      if (p3) return p3->Progress3(EVENT_WMDM_CONTENT_TRANSFER, ticks, nullptr);
      if (p1) return p1->Progress(ticks);
    } catch (...) {
      failed = true;
      return E_UNEXPECTED;
    }
    return S_OK;
  }
  void End(HRESULT hr) {
    try {
      if (p3)
        p3->End3(EVENT_WMDM_CONTENT_TRANSFER, hr, nullptr);
      else if (p2)
        p2->End2(hr);
      else if (p1)
        p1->End();
    } catch (...) {}
  }
  bool failed = false;
};

DWORD Ticks(ULONGLONG bytes) { return static_cast<DWORD>(std::min<ULONGLONG>(bytes, 0xFFFFFFFFull)); }

// Up to want bytes from in to out: the count, 0 at the end of in, -1 with errno. The kernel
// copies them where the two files allow it, else they pass through buffer.
ssize_t CopySome(int in, int out, size_t want, bool& kernelCopy, std::vector<char>& buffer) {
  for (;;) {
    if (kernelCopy) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
      kernelCopy = false;
    }
    buffer.resize(want);
    ssize_t n = ::read(in, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    for (ssize_t written = 0; n > 0 && written < n;) {
      ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return -1;
      written += w;
    }
    return n;
  }
}

// Copies the file open at in to out a chunk at a time between gate and progress steps; the
// answer of a step that is not S_OK, or the player going away, ends it.
HRESULT CopyChunked(Player& player, unsigned generation, int in, int out, Progress& progress, ULONGLONG& done,
                    ULONGLONG total) {
  std::vector<char> buffer;
  bool kernelCopy = true;
  bool first = true;
  for (;;) {
    if (!player.Gate(generation)) return WMDM_E_INTERFACEDEAD;
    DWORD chunk;
    {
      std::lock_guard<std::mutex> guard(player.lock);
      chunk = player.chunk;
    }
    size_t got = 0;
    while (got < chunk) {
      ssize_t n = CopySome(in, out, chunk - got, kernelCopy, buffer);
      if (n < 0) return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? WMDM_E_STORAGEFULL : E_FAIL;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0 && !first) break;
    first = false;
    done += got;
    HRESULT step = progress.Step(Ticks(std::min(done, total)));
    if (step != S_OK) return step;
    if (got < chunk) break;
  }
  return S_OK;
}

// The file or folder name (one part) of the folder open at folder, opened to read, never
// through a link: -1 when it is neither (kind says which it is). An entry that became another
// kind since it was looked at (a link, a pipe) is not opened, nor waited on.
int OpenObject(int folder, const std::string& name, Player::Kind& kind) {
  kind = Player::Kind::kNothing;
  struct stat st {};
  Player::Kind found = folder < 0 ? Player::Kind::kNothing : Player::KindIn(folder, name, st);
  if (found != Player::Kind::kFile && found != Player::Kind::kFolder) return -1;
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (found == Player::Kind::kFolder ? O_DIRECTORY : 0);
  int fd = ::openat(folder, name.c_str(), flags);
  struct stat opened {};
  if (fd >= 0 && ::fstat(fd, &opened) == 0 && (opened.st_mode & S_IFMT) == (st.st_mode & S_IFMT)) {
    kind = found;
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// The bytes of the files in the folder open at folder (to read; rewound after) and in the
// folders below it; links are not followed, and transfers under way are not counted.
ULONGLONG TreeBytes(int folder) {
  ULONGLONG total = 0;
  for (const std::string& name : EntriesIn(folder)) {
    if (name.rfind(kPartialName, 0) == 0) continue;
    struct stat st {};
    Player::Kind kind = Player::KindIn(folder, name, st);
    if (kind == Player::Kind::kFile) total += static_cast<ULONGLONG>(st.st_size);
    if (kind != Player::Kind::kFolder) continue;
    Player::Descriptor child{::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    total += TreeBytes(child.fd);
  }
  ::lseek(folder, 0, SEEK_SET);
  return total;
}

// Removes the folder name of the folder open at parent, itself open at fd (to read), with
// everything in it: a link in it is removed itself, never followed. Whether all of it went.
bool RemoveTree(int parent, const std::string& name, int fd) {
  bool removed = true;
  for (const std::string& entry : EntriesIn(fd, true)) {
    struct stat st {};
    if (::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      removed = removed && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      Player::Descriptor child{::openat(fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      removed = child.fd >= 0 && RemoveTree(fd, entry, child.fd) && removed;
    } else if (::unlinkat(fd, entry.c_str(), 0) != 0 && errno != ENOENT) {
      removed = false;
    }
  }
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

// ---- storages ------------------------------------------------------------------------------------
class CStorage;
IWMDMStorage* MakeStorage(const std::shared_ptr<Player>& player, unsigned generation, const std::wstring& rel);

class CStorageEnum : public com::CUnknownImpl<IWMDMEnumStorage> {
public:
  // The paths are shared with the folder's listing (and with clones): never changed.
  CStorageEnum(std::shared_ptr<Player> player, unsigned generation, Player::Paths paths)
      : m_player(std::move(player)), m_generation(generation), m_paths(std::move(paths)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IWMDMEnumStorage, IUnknown>(riid, object);
  }
  HRESULT Next(ULONG count, IWMDMStorage** storages, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!storages) return E_INVALIDARG;
    HRESULT hr = m_player->Enter(m_generation, L"IWMDMEnumStorage::Next", {});
    if (hr != S_OK) return hr;
    ULONG got = 0;
    while (got < count && m_next < m_paths->size())
      storages[got++] = MakeStorage(m_player, m_generation, (*m_paths)[m_next++]);
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count, ULONG* skipped) override {
    ULONG n = static_cast<ULONG>(std::min<size_t>(count, m_paths->size() - m_next));
    m_next += n;
    if (skipped) *skipped = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    HRESULT hr = m_player->Enter(m_generation, L"IWMDMEnumStorage::Reset", {});
    if (hr != S_OK) return hr;
    m_next = 0;
    return S_OK;
  }
  HRESULT Clone(IWMDMEnumStorage** enumerator) override {
    if (!enumerator) return E_INVALIDARG;
    auto* copy = new CStorageEnum(m_player, m_generation, m_paths);
    copy->m_next = m_next;
    *enumerator = copy;
    return S_OK;
  }

private:
  std::shared_ptr<Player> m_player;
  unsigned m_generation;
  Player::Paths m_paths;
  size_t m_next = 0;
};

class CGlobals : public com::CUnknownImpl<IWMDMStorageGlobals> {
public:
  CGlobals(std::shared_ptr<Player> player, unsigned generation)
      : m_player(std::move(player)), m_generation(generation) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IWMDMStorageGlobals, IUnknown>(riid, object);
  }
  HRESULT GetCapabilities(DWORD* capabilities) override {
    HRESULT hr = m_player->Enter(m_generation, L"IWMDMStorageGlobals::GetCapabilities", {});
    if (hr == S_OK && capabilities) *capabilities = WMDM_STORAGE_ATTR_FILESYSTEM | WMDM_STORAGE_ATTR_FOLDERS;
    return hr;
  }
  HRESULT GetSerialNumber(PWMDMID, BYTE*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetTotalSize(DWORD* low, DWORD* high) override {
    HRESULT hr = m_player->Enter(m_generation, L"IWMDMStorageGlobals::GetTotalSize", {});
    if (hr != S_OK) return hr;
    std::lock_guard<std::mutex> guard(m_player->lock);
    Split(m_player->config.capacity, low, high);
    return S_OK;
  }
  HRESULT GetTotalFree(DWORD* low, DWORD* high) override {
    HRESULT hr = m_player->Enter(m_generation, L"IWMDMStorageGlobals::GetTotalFree", {});
    if (hr != S_OK) return hr;
    std::lock_guard<std::mutex> guard(m_player->lock);
    ULONGLONG used = m_player->CountUsedBytes();
    Split(used >= m_player->config.capacity ? 0 : m_player->config.capacity - used, low, high);
    return S_OK;
  }
  HRESULT GetTotalBad(DWORD* low, DWORD* high) override {
    HRESULT hr = m_player->Enter(m_generation, L"IWMDMStorageGlobals::GetTotalBad", {});
    if (hr == S_OK) Split(0, low, high);
    return hr;
  }
  HRESULT GetStatus(DWORD* status) override {
    HRESULT hr = m_player->Enter(m_generation, L"IWMDMStorageGlobals::GetStatus", {});
    if (hr != S_OK) return hr;
    if (!status) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_player->lock);
    *status = m_player->storageStatus;
    return S_OK;
  }
  HRESULT Initialize(UINT, IWMDMProgress*) override { return WMDM_E_NOTSUPPORTED; }

private:
  std::shared_ptr<Player> m_player;
  unsigned m_generation;
};

class CStorage : public com::CUnknownImpl<IWMDMStorage4>, public IWMDMStorageControl3 {
public:
  CStorage(std::shared_ptr<Player> player, unsigned generation, std::wstring rel)
      : m_player(std::move(player)), m_generation(generation), m_rel(std::move(rel)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWMDMStorage || riid == IID_IWMDMStorage2 || riid == IID_IWMDMStorage3 ||
        riid == IID_IWMDMStorage4)
      *object = static_cast<IWMDMStorage4*>(this);
    else if (riid == IID_IWMDMStorageControl || riid == __uuidof(IWMDMStorageControl2) ||
             riid == IID_IWMDMStorageControl3)
      *object = static_cast<IWMDMStorageControl3*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return com::CUnknownImpl<IWMDMStorage4>::AddRef(); }
  ULONG Release() override { return com::CUnknownImpl<IWMDMStorage4>::Release(); }

  // ---- IWMDMStorage ----
  HRESULT SetAttributes(DWORD, _WAVEFORMATEX*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetStorageGlobals(IWMDMStorageGlobals** globals) override {
    HRESULT hr = Enter(L"IWMDMStorage::GetStorageGlobals");
    if (hr != S_OK) return hr;
    if (!globals) return E_INVALIDARG;
    *globals = new CGlobals(m_player, m_generation);
    return S_OK;
  }
  HRESULT GetAttributes(DWORD* attributes, _WAVEFORMATEX* format) override {
    HRESULT hr = Enter(L"IWMDMStorage::GetAttributes");
    if (hr != S_OK) return hr;
    if (!attributes) return E_INVALIDARG;
    if (format) std::memset(format, 0, sizeof(*format));
    Player::Kind kind = m_player->At(m_rel);
    if (m_rel.empty())
      *attributes = WMDM_STORAGE_ATTR_FILESYSTEM | WMDM_STORAGE_ATTR_FOLDERS | WMDM_FILE_ATTR_FOLDER;
    else if (kind == Player::Kind::kFolder)
      *attributes = WMDM_FILE_ATTR_FOLDER;
    else if (kind == Player::Kind::kFile)
      *attributes = WMDM_FILE_ATTR_FILE;
    else
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return S_OK;
  }
  HRESULT GetName(LPWSTR name, UINT maxChars) override {
    HRESULT hr = Enter(L"IWMDMStorage::GetName");
    if (hr != S_OK) return hr;
    // the name is the path's last part, handed over without a copy of its own: a copy or a scan
    // asks the name of every object it walks past
    std::wstring_view rel = m_rel;
    return CopyText(rel.empty() ? std::wstring_view(kStorageName) : rel.substr(rel.find_last_of(L'/') + 1), name,
                    maxChars);
  }
  HRESULT GetDate(PWMDMDATETIME date) override {
    HRESULT hr = Enter(L"IWMDMStorage::GetDate");
    if (hr != S_OK) return hr;
    if (!date) return E_INVALIDARG;
    struct stat st = {};
    Player::Kind kind = m_player->At(m_rel, st);
    if (kind != Player::Kind::kFile && kind != Player::Kind::kFolder) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::tm local = {};
    time_t when = st.st_mtime;
    localtime_r(&when, &local);
    *date = {static_cast<WORD>(local.tm_year + 1900), static_cast<WORD>(local.tm_mon + 1),
             static_cast<WORD>(local.tm_mday),        static_cast<WORD>(local.tm_hour),
             static_cast<WORD>(local.tm_min),         static_cast<WORD>(local.tm_sec)};
    return S_OK;
  }
  HRESULT GetSize(DWORD* low, DWORD* high) override {
    HRESULT hr = Enter(L"IWMDMStorage::GetSize");
    if (hr != S_OK) return hr;
    struct stat st = {};
    ULONGLONG size = m_player->At(m_rel, st) == Player::Kind::kFile ? static_cast<ULONGLONG>(st.st_size) : 0;
    Split(size, low, high);
    return S_OK;
  }
  HRESULT EnumStorage(IWMDMEnumStorage** enumerator) override {
    HRESULT hr = Enter(L"IWMDMStorage::EnumStorage");
    if (hr != S_OK) return hr;
    if (!enumerator) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_player->lock);
    *enumerator = new CStorageEnum(m_player, m_generation, m_player->Children(m_rel));
    return S_OK;
  }
  // ---- IWMDMStorage2 ----
  HRESULT GetStorage(LPCWSTR name, IWMDMStorage** storage) override {
    HRESULT hr = Enter(L"IWMDMStorage2::GetStorage");
    if (hr != S_OK) return hr;
    if (!name || !storage) return E_INVALIDARG;
    *storage = nullptr;
    // a name below this storage, one part or several, never one that leads out of it
    std::wstring path = name;
    if (!ValidPath(path)) return E_INVALIDARG;
    std::wstring child = Player::Join(m_rel, path);
    if (!m_player->Exists(child)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *storage = MakeStorage(m_player, m_generation, child);
    return S_OK;
  }
  // ---- IWMDMStorage3 ----
  HRESULT GetMetadata(IWMDMMetaData** metadata) override {
    HRESULT hr = Enter(L"IWMDMStorage3::GetMetadata");
    if (hr != S_OK) return hr;
    if (!metadata) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_player->lock);
    *metadata = new CMetaData(m_player->ItemsAt(m_rel));
    return S_OK;
  }
  HRESULT SetMetadata(IWMDMMetaData* metadata) override {
    HRESULT hr = Enter(L"IWMDMStorage3::SetMetadata");
    if (hr != S_OK) return hr;
    if (!metadata) return E_INVALIDARG;
    std::vector<Item> items = ItemsOf(metadata);
    std::lock_guard<std::mutex> guard(m_player->lock);
    Player::Transaction change(*m_player);
    m_player->SetItems(m_rel, items);
    return change.End() ? S_OK : E_FAIL;
  }
  HRESULT CreateEmptyMetadataObject(IWMDMMetaData** metadata) override {
    HRESULT hr = Enter(L"IWMDMStorage3::CreateEmptyMetadataObject");
    if (hr != S_OK) return hr;
    if (!metadata) return E_INVALIDARG;
    *metadata = new CMetaData;
    return S_OK;
  }
  HRESULT SetEnumPreference(DWORD*, DWORD, void*) override { return S_OK; }
  // ---- IWMDMStorage4 ----
  HRESULT SetReferences(DWORD count, IWMDMStorage** references) override {
    HRESULT hr = Enter(L"IWMDMStorage4::SetReferences");
    if (hr != S_OK) return hr;
    if (count && !references) return E_INVALIDARG;
    std::vector<std::wstring> targets;
    std::vector<bool> null;
    targets.reserve(count);
    null.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      auto* mine = references[i] ? dynamic_cast<CStorage*>(references[i]) : nullptr;
      targets.push_back(mine ? mine->m_rel : std::wstring());
      null.push_back(!mine);
    }
    std::lock_guard<std::mutex> guard(m_player->lock);
    Player::Transaction change(*m_player);
    m_player->SetReferences(m_rel, std::move(targets), null);
    return change.End() ? S_OK : E_FAIL;
  }
  HRESULT GetReferences(DWORD* count, IWMDMStorage*** references) override {
    HRESULT hr = Enter(L"IWMDMStorage4::GetReferences");
    if (hr != S_OK) return hr;
    if (!count || !references) return E_INVALIDARG;
    std::vector<std::wstring> targets;
    {
      std::lock_guard<std::mutex> guard(m_player->lock);
      targets = m_player->ReferencesAt(m_rel);
    }
    *count = static_cast<DWORD>(targets.size());
    *references = nullptr;
    if (targets.empty()) return S_OK;
    *references = static_cast<IWMDMStorage**>(CoTaskMemAlloc(targets.size() * sizeof(IWMDMStorage*)));
    if (!*references) return E_OUTOFMEMORY;
    for (size_t i = 0; i < targets.size(); ++i)
      (*references)[i] = targets[i].empty() ? nullptr : MakeStorage(m_player, m_generation, targets[i]);
    return S_OK;
  }
  HRESULT GetParent(IWMDMStorage** parent) override {
    HRESULT hr = Enter(L"IWMDMStorage4::GetParent");
    if (hr != S_OK) return hr;
    if (!parent) return E_INVALIDARG;
    *parent = nullptr;
    if (m_rel.empty()) return S_FALSE;
    *parent = MakeStorage(m_player, m_generation, Player::ParentOf(m_rel));
    return S_OK;
  }

  // ---- IWMDMStorageControl ----
  HRESULT Insert(UINT mode, LPWSTR file, IWMDMOperation*, IWMDMProgress* progress, IWMDMStorage** newObject) override {
    std::wstring name = file ? file : L"";
    HRESULT hr = Enter(L"IWMDMStorageControl::Insert", ModeDetail(mode, name));
    if (hr != S_OK) return hr;
    if (mode & WMDM_CONTENT_FOLDER) return InsertFolder(name, newObject);
    return InsertObject(mode, WMDM_FILE_ATTR_FILE, name, L"", progress, nullptr, newObject);
  }
  HRESULT Delete(UINT mode, IWMDMProgress*) override {
    HRESULT hr = Enter(L"IWMDMStorageControl::Delete", ModeDetail(mode, m_rel));
    if (hr != S_OK) return hr;
    if (m_player->Busy()) return WMDM_E_BUSY;
    if (m_rel.empty()) return E_INVALIDARG;  // the storage itself
    std::lock_guard<std::mutex> guard(m_player->lock);
    // The object is looked at and removed in its folder, opened in the player's folder once: a
    // folder on the way that a link takes the place of meanwhile leads nowhere.
    Player::Descriptor parent{m_player->OpenFolder(Player::ParentOf(m_rel))};
    std::string leaf = ToUtf8(Player::NameOf(m_rel));
    struct stat st {};
    Player::Kind kind = parent.fd < 0 ? Player::Kind::kNothing : Player::KindIn(parent.fd, leaf, st);
    Player::Descriptor folder{kind == Player::Kind::kFolder
                                  ? ::openat(parent.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                  : -1};
    if (kind != Player::Kind::kFile && (kind != Player::Kind::kFolder || folder.fd < 0))
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (folder.fd >= 0 && !(mode & WMDM_MODE_RECURSIVE) && !EntriesIn(folder.fd, true).empty())
      return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
    if (folder.fd >= 0) ::lseek(folder.fd, 0, SEEK_SET);
    // recorded first: a file that does not take the record leaves the objects where they are
    Player::Transaction change(*m_player);
    m_player->Forget(m_rel);
    if (!change.Flush()) return E_FAIL;
    bool removed =
        folder.fd >= 0 ? RemoveTree(parent.fd, leaf, folder.fd) : ::unlinkat(parent.fd, leaf.c_str(), 0) == 0;
    m_player->usedKnown = false;
    m_player->UnlistTree(m_rel);
    m_player->Unlist(Player::ParentOf(m_rel));
    if (!removed) change.Abandon();
    return change.End() && removed ? S_OK : E_FAIL;
  }
  HRESULT Rename(UINT mode, LPWSTR newName, IWMDMProgress*) override {
    std::wstring name = newName ? newName : L"";
    HRESULT hr = Enter(L"IWMDMStorageControl::Rename", ModeDetail(mode, name));
    if (hr != S_OK) return hr;
    if (m_rel.empty() || !ValidName(name)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_player->lock);
    std::wstring target = Player::Join(Player::ParentOf(m_rel), name);
    // the object is looked at and renamed in its folder, opened in the player's folder once
    Player::Descriptor parent{m_player->OpenFolder(Player::ParentOf(m_rel))};
    std::string from = ToUtf8(Player::NameOf(m_rel));
    std::string to = ToUtf8(name);
    struct stat st {};
    Player::Kind kind = parent.fd < 0 ? Player::Kind::kNothing : Player::KindIn(parent.fd, from, st);
    if (kind != Player::Kind::kFile && kind != Player::Kind::kFolder) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (Player::KindIn(parent.fd, to, st) != Player::Kind::kNothing) return WMDM_E_EXISTS;
    // recorded first: a file that does not take the record leaves the object where it is
    Player::Transaction change(*m_player);
    m_player->Move(m_rel, target);
    if (!change.Flush()) return E_FAIL;
    int error = lumetra::platform::RenameNoReplaceAt(parent.fd, from, parent.fd, to);
    m_player->UnlistTree(m_rel);
    m_player->Unlist(Player::ParentOf(m_rel));
    if (error) {
      change.Abandon();
      change.End();
      return error == EEXIST ? WMDM_E_EXISTS : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (!change.End()) {
      lumetra::platform::RenameNoReplaceAt(parent.fd, to, parent.fd, from);  // as it was, with its record
      return E_FAIL;
    }
    m_rel = target;
    return S_OK;
  }
  HRESULT Read(UINT mode, LPWSTR file, IWMDMProgress* progress, IWMDMOperation*) override {
    std::wstring pcPath = file ? file : L"";
    HRESULT hr = Enter(L"IWMDMStorageControl::Read", ModeDetail(mode, pcPath));
    if (hr != S_OK) return hr;
    if (m_player->Busy()) return WMDM_E_BUSY;
    std::string to = ToUtf8(pcPath);
    std::error_code ec;
    // The object is opened here, in its folder opened in the player's folder, and what is copied
    // is read from it (and from what is opened in it): nothing is reached by its path again, so
    // a link that takes a place on the way meanwhile leads nowhere.
    Player::Kind kind = Player::Kind::kNothing;
    Player::Descriptor object{-1};
    {
      Player::Descriptor parent{m_player->OpenFolder(Player::ParentOf(m_rel))};
      object.fd = OpenObject(parent.fd, m_rel.empty() ? std::string(".") : ToUtf8(Player::NameOf(m_rel)), kind);
    }
    if (pcPath.empty() || object.fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    bool overwrite = (mode & WMDM_FILE_CREATE_OVERWRITE) != 0;
    if (!overwrite && fs::symlink_status(to, ec).type() != fs::file_type::not_found) return WMDM_E_EXISTS;
    Progress report(mode, progress);
    struct stat st {};
    ULONGLONG total = kind == Player::Kind::kFolder  ? TreeBytes(object.fd)
                      : ::fstat(object.fd, &st) == 0 ? static_cast<ULONGLONG>(st.st_size)
                                                     : 0;
    report.Begin(Ticks(total));
    ULONGLONG done = 0;
    if (kind == Player::Kind::kFolder)
      hr = ReadFolder(object.fd, to, overwrite, report, done, total);
    else
      hr = ReadFile(object.fd, to, overwrite, report, done, total);
    report.End(hr);
    return hr;
  }
  HRESULT Move(UINT, IWMDMStorage*, IWMDMProgress*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT Insert2(UINT mode, LPWSTR sourceFile, LPWSTR destinationName, IWMDMOperation*, IWMDMProgress* progress,
                  IUnknown*, IWMDMStorage** newObject) override {
    return Insert3(mode, WMDM_FILE_ATTR_FILE, sourceFile, destinationName, nullptr, progress, nullptr, nullptr,
                   newObject);
  }
  HRESULT Insert3(UINT mode, UINT type, LPWSTR sourceFile, LPWSTR destinationName, IWMDMOperation*,
                  IWMDMProgress* progress, IWMDMMetaData* metadata, IUnknown*, IWMDMStorage** newObject) override {
    std::wstring source = sourceFile ? sourceFile : L"";
    std::wstring dest = destinationName ? destinationName : L"";
    HRESULT hr = Enter(L"IWMDMStorageControl3::Insert3", ModeDetail(mode, source.empty() ? dest : source, &type));
    if (hr != S_OK) return hr;
    if (mode & WMDM_CONTENT_FOLDER) return InsertFolder(dest.empty() ? source : dest, newObject);
    return InsertObject(mode, type, source, dest, progress, metadata, newObject);
  }

  const std::wstring& Rel() const { return m_rel; }

private:
  HRESULT Enter(const wchar_t* call, const std::wstring& detail = {}) {
    if (!m_player->Logging()) return m_player->Enter(m_generation, call, {});
    return m_player->Enter(m_generation, call, detail.empty() ? L"/" + m_rel : L"/" + m_rel + L" " + detail);
  }
  std::string Disk() const { return m_player->Disk(m_rel); }
  // The detail of a call that changes the player, built only for the call log.
  std::wstring ModeDetail(UINT mode, const std::wstring& name, const UINT* type = nullptr) const {
    if (!m_player->Logging()) return {};
    std::wstring detail = L"mode " + std::to_wstring(mode) + L" " + name;
    if (type) detail += L" type " + std::to_wstring(*type);
    return detail;
  }
  static bool ValidName(const std::wstring& name) {
    return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.rfind(kPartialPrefix, 0) != 0;
  }
  // Names joined by "/", each a valid name.
  static bool ValidPath(const std::wstring& path) {
    for (size_t at = 0;;) {
      size_t slash = path.find(L'/', at);
      if (!ValidName(path.substr(at, slash == std::wstring::npos ? std::wstring::npos : slash - at))) return false;
      if (slash == std::wstring::npos) return true;
      at = slash + 1;
    }
  }
  bool IsFolder() const { return m_player->At(m_rel) == Player::Kind::kFolder; }

  HRESULT InsertFolder(const std::wstring& name, IWMDMStorage** newObject) {
    if (newObject) *newObject = nullptr;
    if (!ValidName(name) || !IsFolder()) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_player->lock);
    std::wstring rel = Player::Join(m_rel, name);
    // looked at and made in this folder, opened in the player's folder once
    Player::Descriptor folder{m_player->OpenFolder(m_rel)};
    std::string leaf = ToUtf8(name);
    struct stat st {};
    if (folder.fd < 0) return E_INVALIDARG;
    if (Player::KindIn(folder.fd, leaf, st) != Player::Kind::kNothing) return WMDM_E_EXISTS;
    // recorded first: a file that does not take the record gets no folder made
    Player::Transaction change(*m_player);
    m_player->Record(rel);
    if (!change.Flush()) return E_FAIL;
    bool made = ::mkdirat(folder.fd, leaf.c_str(), 0777) == 0;
    m_player->Unlist(m_rel);
    if (!made) change.Abandon();
    if (!change.End()) {
      if (made) ::unlinkat(folder.fd, leaf.c_str(), AT_REMOVEDIR);
      return E_FAIL;
    }
    if (newObject) *newObject = MakeStorage(m_player, m_generation, rel);
    return S_OK;
  }

  // The new object is written under a name of its own and takes its place only when whole, so a
  // failed or cancelled insert leaves the object that was there, with its metadata.
  HRESULT InsertObject(UINT mode, UINT type, const std::wstring& source, const std::wstring& dest,
                       IWMDMProgress* progress, IWMDMMetaData* metadata, IWMDMStorage** newObject) {
    if (newObject) *newObject = nullptr;
    if (m_player->Busy()) return WMDM_E_BUSY;
    std::wstring name = dest;
    if (name.empty() && !source.empty()) name = FromUtf8(fs::path(ToUtf8(source)).filename().string());
    if (!ValidName(name)) return E_INVALIDARG;
    // The folder is opened once: the object is looked at, written and put in place in it, and
    // nothing on the way there is looked up again.
    Player::Descriptor folder{m_player->OpenFolder(m_rel)};
    if (folder.fd < 0) return E_INVALIDARG;
    if ((type & WMDM_FILE_ATTR_FILE) && source.empty()) return E_INVALIDARG;
    std::wstring rel = Player::Join(m_rel, name);
    std::string leaf = ToUtf8(name);
    std::string from = ToUtf8(source);
    bool overwrite = (mode & WMDM_FILE_CREATE_OVERWRITE) != 0;
    ULONGLONG size = 0;
    if (!source.empty()) {
      struct stat st {};
      if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      size = static_cast<ULONGLONG>(st.st_size);
    }
    // An object without content put over an empty file (an album rewritten for each track
    // copied) keeps the file: replacing nothing with nothing would make and remove a file.
    bool keepEmpty = false;
    {
      std::lock_guard<std::mutex> guard(m_player->lock);
      struct stat st {};
      Player::Kind kind = Player::KindIn(folder.fd, leaf, st);
      if (kind == Player::Kind::kOutside) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);  // a link has the name
      bool exists = kind != Player::Kind::kNothing;
      keepEmpty = source.empty() && overwrite && kind == Player::Kind::kFile && st.st_size == 0;
      if (exists && (!overwrite || kind == Player::Kind::kFolder)) return WMDM_E_EXISTS;
      // what the file there takes, as its stat just said
      ULONGLONG used = m_player->UsedBytes() - (exists ? static_cast<ULONGLONG>(st.st_size) : 0);
      if (used + size > m_player->config.capacity) return WMDM_E_STORAGEFULL;
    }
    std::vector<Item> items = ItemsOf(metadata);
    Progress report(mode, progress);
    report.Begin(Ticks(size));
    lumetra::platform::PendingFile partial;
    HRESULT hr = keepEmpty || partial.CreateIn(folder.fd, leaf, kPartialName) == 0 ? S_OK : E_FAIL;
    ULONGLONG done = 0;
    if (hr == S_OK && !source.empty()) {
      int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);  // the PC's own file
      hr = in < 0 ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                  : CopyChunked(*m_player, m_generation, in, partial.Descriptor(), report, done, size);
      if (in >= 0) ::close(in);
    } else if (hr == S_OK) {
      if (!m_player->Gate(m_generation)) hr = WMDM_E_INTERFACEDEAD;
      if (hr == S_OK) hr = report.Step(0);
    }
    if (hr == S_OK) {
      std::lock_guard<std::mutex> guard(m_player->lock);
      // The folder at the path now, to place the file in: one the folder moved from while the
      // copy ran (renamed, or out of the player's folder) does not hold the file, and the copy
      // fails as it is placed, rather than be no object at the path recorded, or none of the
      // player's at all.
      Player::Descriptor now{keepEmpty ? -1 : m_player->OpenFolder(m_rel)};
      if (!m_player->plugged || m_generation != m_player->generation) {
        hr = WMDM_E_INTERFACEDEAD;
      } else if (!keepEmpty && now.fd < 0) {
        hr = E_FAIL;
      } else {
        // what is at the name now, as its own stat says (without overwrite nothing is there: the
        // rename refuses a target that is)
        struct stat st {};
        Player::Kind there = overwrite && !keepEmpty ? Player::KindIn(folder.fd, leaf, st) : Player::Kind::kNothing;
        ULONGLONG replaced = there == Player::Kind::kFile ? static_cast<ULONGLONG>(st.st_size) : 0;
        // The object is recorded before it is placed, and the record committed before its end is
        // reported: a file that does not take the record fails the copy with nothing replaced,
        // and a copy the user is told is done keeps its record whatever becomes of the program
        // (short of a loss of power: see Open).
        Player::Transaction change(*m_player);
        if (!keepEmpty) m_player->Unlist(m_rel);
        m_player->Forget(rel, true);
        m_player->Record(rel);
        m_player->SetItems(rel, items);
        if (!change.Flush()) {
          hr = E_FAIL;
        } else {
          // the kept file was looked at in this call, and nothing here reaches it by its path
          int error = keepEmpty ? 0 : partial.PlaceIn(now.fd, overwrite);
          if (error == EEXIST && !overwrite) {
            hr = WMDM_E_EXISTS;
          } else if (error) {
            hr = error == ENOSPC || error == EDQUOT ? WMDM_E_STORAGEFULL : E_FAIL;
          }
          if (error) change.Abandon();
        }
        if (!change.End() && hr == S_OK) {
          // placed, but not recorded: a file that took an empty name is taken away again
          hr = E_FAIL;
          if (!keepEmpty && there == Player::Kind::kNothing) ::unlinkat(folder.fd, leaf.c_str(), 0);
        }
        if (hr == S_OK) m_player->Inserted(replaced, done);
      }
    }
    if (hr == S_OK && newObject) *newObject = MakeStorage(m_player, m_generation, rel);
    // What the end callback changes (the album of a track just copied) is one transaction.
    std::optional<Player::Batch> after;
    if (report.p1) after.emplace(*m_player);
    report.End(hr);
    return hr;
  }

  // A file of the player, open at in, to the PC: whole, or nothing changed there.
  HRESULT ReadFile(int in, const std::string& to, bool overwrite, Progress& report, ULONGLONG& done, ULONGLONG total) {
    return WriteWholeFile(to, kPartialName, overwrite,
                          [&](int out) { return CopyChunked(*m_player, m_generation, in, out, report, done, total); });
  }

  // A folder of the player, open at folder, to the PC, its files each whole; each is opened in
  // the folder opened before it, and links in it are not followed.
  HRESULT ReadFolder(int folder, const std::string& to, bool overwrite, Progress& report, ULONGLONG& done,
                     ULONGLONG total) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return E_FAIL;
    for (const std::string& name : EntriesIn(folder)) {
      if (name.rfind(kPartialName, 0) == 0) continue;
      Player::Kind kind = Player::Kind::kNothing;
      Player::Descriptor child{OpenObject(folder, name, kind)};
      if (child.fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      std::string into = to + "/" + name;
      HRESULT hr = kind == Player::Kind::kFolder ? ReadFolder(child.fd, into, overwrite, report, done, total)
                                                 : ReadFile(child.fd, into, overwrite, report, done, total);
      if (hr != S_OK) return hr;
    }
    return S_OK;
  }

  std::shared_ptr<Player> m_player;
  unsigned m_generation;
  std::wstring m_rel;  // "" for the storage itself
};

IWMDMStorage* MakeStorage(const std::shared_ptr<Player>& player, unsigned generation, const std::wstring& rel) {
  return static_cast<IWMDMStorage4*>(new CStorage(player, generation, rel));
}

// ---- devices --------------------------------------------------------------------------------------
class CDevice : public com::CUnknownImpl<IWMDMDevice3> {
public:
  CDevice(std::shared_ptr<Player> player, unsigned generation) : m_player(std::move(player)), m_generation(generation) {
    m_config = m_player->config;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWMDMDevice || (riid == IID_IWMDMDevice2 && m_config.hasDevice2) ||
        (riid == IID_IWMDMDevice3 && m_config.hasDevice3))
      *object = static_cast<IWMDMDevice3*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  HRESULT GetName(LPWSTR name, UINT maxChars) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetName");
    return hr != S_OK ? hr : CopyText(m_config.name, name, maxChars);
  }
  HRESULT GetManufacturer(LPWSTR name, UINT maxChars) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetManufacturer");
    return hr != S_OK ? hr : CopyText(m_config.manufacturer, name, maxChars);
  }
  HRESULT GetVersion(DWORD* version) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetVersion");
    if (hr == S_OK && version) *version = m_config.version;
    return hr;
  }
  HRESULT GetType(DWORD* type) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetType");
    if (hr == S_OK && type) *type = m_config.type;
    return hr;
  }
  HRESULT GetSerialNumber(PWMDMID serialNumber, BYTE*) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetSerialNumber");
    if (hr != S_OK) return hr;
    if (!serialNumber) return E_INVALIDARG;
    std::memset(serialNumber, 0, sizeof(*serialNumber));
    serialNumber->cbSize = sizeof(WMDMID);
    serialNumber->dwVendorID = m_config.vendorId;
    size_t n = std::min<size_t>(m_config.serial.size(), WMDMID_LENGTH);
    std::memcpy(serialNumber->pID, m_config.serial.data(), n);
    serialNumber->SerialNumberLength = static_cast<UINT>(m_config.serial.size());
    return S_OK;
  }
  HRESULT GetPowerSource(DWORD* capabilities, DWORD* percentRemaining) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetPowerSource");
    if (hr != S_OK) return hr;
    if (capabilities) *capabilities = m_config.powerSource;
    if (percentRemaining) *percentRemaining = m_config.powerPercent;
    return S_OK;
  }
  HRESULT GetStatus(DWORD* status) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetStatus");
    if (hr != S_OK) return hr;
    if (!status) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_player->lock);
    *status = m_player->deviceStatus;
    return S_OK;
  }
  HRESULT GetDeviceIcon(ULONG*) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetDeviceIcon");
    return hr != S_OK ? hr : WMDM_E_NOTSUPPORTED;
  }
  HRESULT EnumStorage(IWMDMEnumStorage** enumerator) override {
    HRESULT hr = Enter(L"IWMDMDevice::EnumStorage");
    if (hr != S_OK) return hr;
    if (!enumerator) return E_INVALIDARG;
    *enumerator = new CStorageEnum(m_player, m_generation, std::make_shared<const std::vector<std::wstring>>(1));
    return S_OK;
  }
  HRESULT GetFormatSupport(_WAVEFORMATEX** formats, UINT* formatCount, LPWSTR** mimeTypes,
                           UINT* mimeTypeCount) override {
    HRESULT hr = Enter(L"IWMDMDevice::GetFormatSupport");
    if (hr != S_OK) return hr;
    if (!formats || !formatCount || !mimeTypes || !mimeTypeCount) return E_INVALIDARG;
    _WAVEFORMATEX format = {0x55, 2, 44100, 16000, 1, 0, 0};
    *formats = TaskCopyBytes<_WAVEFORMATEX>(&format, sizeof(format));
    *formatCount = 1;
    const wchar_t* mimes[] = {L"audio/mpeg", L"audio/mp4"};
    *mimeTypes = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * 2));
    for (int i = 0; i < 2; ++i)
      (*mimeTypes)[i] = TaskCopyBytes<WCHAR>(mimes[i], (std::wcslen(mimes[i]) + 1) * sizeof(WCHAR));
    *mimeTypeCount = 2;
    return S_OK;
  }
  HRESULT SendOpaqueCommand(OPAQUECOMMAND*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetStorage(LPCWSTR, IWMDMStorage**) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetCanonicalName(LPWSTR name, UINT maxChars) override {
    HRESULT hr = Enter(L"IWMDMDevice2::GetCanonicalName");
    return hr != S_OK ? hr : CopyText(m_config.canonicalName, name, maxChars);
  }
  HRESULT GetProperty(LPCWSTR name, PROPVARIANT* value) override {
    std::wstring key = name ? name : L"";
    HRESULT hr = Enter(L"IWMDMDevice3::GetProperty", key);
    if (hr != S_OK) return hr;
    if (!value) return E_INVALIDARG;
    PropVariantInit(value);
    auto text = [&](const std::wstring& t) {
      value->vt = VT_LPWSTR;
      value->pwszVal = TaskCopyBytes<WCHAR>(t.c_str(), (t.size() + 1) * sizeof(WCHAR));
      return S_OK;
    };
    if (key == L"WMDM/DeviceFriendlyName") return text(m_config.friendlyName);
    if (key == L"WMDM/DeviceModelName") return text(m_config.modelName);
    if (key == L"WMDM/DeviceVendorExtension") return text(m_config.vendorExtension);
    if (key == L"WMDM/DeviceFirmwareVersion") {
      value->vt = VT_UI4;
      value->ulVal = m_config.firmwareVersion;
      return S_OK;
    }
    if (key == L"WMDM/FormatsSupported" || key == L"WMDM/SupportedDeviceProperties") {
      std::vector<std::wstring> names = {L"WMDM/DeviceFriendlyName", L"WMDM/DeviceModelName",
                                         L"WMDM/DeviceFirmwareVersion", L"WMDM/FormatsSupported"};
      bool formats = key == L"WMDM/FormatsSupported";
      size_t count = formats ? m_config.formatsSupported.size() : names.size();
      value->vt =
          static_cast<VARTYPE>(VT_ARRAY | (formats ? static_cast<VARTYPE>(VT_UI4) : static_cast<VARTYPE>(VT_LPWSTR)));
      value->parray.cElems = static_cast<ULONG>(count);
      value->parray.pElems = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT) * (count ? count : 1)));
      for (size_t i = 0; i < count; ++i) {
        PROPVARIANT& element = value->parray.pElems[i];
        PropVariantInit(&element);
        if (formats) {
          element.vt = VT_UI4;
          element.ulVal = m_config.formatsSupported[i];
        } else {
          element.vt = VT_LPWSTR;
          element.pwszVal = TaskCopyBytes<WCHAR>(names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
        }
      }
      return S_OK;
    }
    return WMDM_E_NOTSUPPORTED;
  }
  HRESULT SetProperty(LPCWSTR, const PROPVARIANT*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT DeviceIoControl(DWORD ioControlCode, BYTE* in, DWORD inSize, BYTE* out, DWORD* outSize) override {
    HRESULT hr = Enter(L"IWMDMDevice3::DeviceIoControl", std::to_wstring(ioControlCode));
    if (hr != S_OK) return hr;
    if (ioControlCode != IOCTL_MTP_CUSTOM_COMMAND) return WMDM_E_NOTSUPPORTED;
    if (!in || inSize < SIZEOF_REQUIRED_COMMAND_DATA_IN || !out || !outSize ||
        *outSize < SIZEOF_REQUIRED_COMMAND_DATA_OUT)
      return E_INVALIDARG;
    MTP_COMMAND_DATA_IN command;
    std::memcpy(&command, in, SIZEOF_REQUIRED_COMMAND_DATA_IN);
    std::string reply;
    {
      std::lock_guard<std::mutex> guard(m_player->lock);
      m_player->blocks.emplace_back(reinterpret_cast<const char*>(in), inSize);
      if (command.OpCode == 0x9701 && command.NumParams >= 1 && command.Params[0] == 1) reply = m_config.identityReply;
      if (command.OpCode == 0x9701 && command.NumParams >= 1 && command.Params[0] == 2) m_player->networkMode = true;
    }
    MTP_COMMAND_DATA_OUT header = {};
    header.ResponseCode = command.OpCode == 0x9701 ? 0x2001 : 0x2005;  // OK, operation not supported
    header.CommandReadDataSize = static_cast<DWORD>(reply.size());
    std::memset(out, 0, *outSize);
    std::memcpy(out, &header, SIZEOF_REQUIRED_COMMAND_DATA_OUT);
    size_t room = *outSize - SIZEOF_REQUIRED_COMMAND_DATA_OUT;
    size_t copied = std::min(room, reply.size());
    std::memcpy(out + SIZEOF_REQUIRED_COMMAND_DATA_OUT, reply.data(), copied);
    *outSize = static_cast<DWORD>(SIZEOF_REQUIRED_COMMAND_DATA_OUT + copied);
    return S_OK;
  }

private:
  HRESULT Enter(const wchar_t* call, const std::wstring& detail = {}) {
    return m_player->Enter(m_generation, call, detail);
  }

  std::shared_ptr<Player> m_player;
  unsigned m_generation;
  LumetraSimPlayerConfig m_config;  // a copy: identity does not change while plugged
};

// ---- the source -----------------------------------------------------------------------------------
std::wstring SettingFolder() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  LSTATUS status =
      RegQueryValueExW(key, L"PortablePlayerFolder", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  return std::wstring(buffer.data());
}

void Plug(int id, bool plugged);

class CSimSource : public com::CUnknownImpl<ILumetraDeviceSource> {
public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<ILumetraDeviceSource, IUnknown>(riid, object);
  }
  HRESULT Refresh() override {
    std::wstring folder = SettingFolder();
    Players& players = ThePlayers();
    int stale = 0;
    {
      std::lock_guard<std::mutex> guard(players.lock);
      if (folder == players.settingFolder) return S_OK;
      stale = players.settingPlayer;
      players.settingPlayer = 0;
      players.settingFolder = folder;
    }
    if (stale) LumetraSimPlayerRemove(stale);
    if (!folder.empty()) {
      LumetraSimPlayerConfig config;
      config.folder = folder;
      config.logCalls = false;  // no test takes the calls of the setting's player
      int id = LumetraSimPlayerCreate(config);
      if (id) {
        {
          std::lock_guard<std::mutex> guard(players.lock);
          players.settingPlayer = id;
        }
        LumetraSimPlayerPlug(id);
      }
    }
    return S_OK;
  }
  HRESULT GetDevices(std::vector<IWMDMDevice*>* devices) override {
    if (!devices) return E_POINTER;
    std::vector<std::shared_ptr<Player>> list;
    {
      Players& players = ThePlayers();
      std::lock_guard<std::mutex> guard(players.lock);
      for (auto& entry : players.byId) list.push_back(entry.second);
    }
    for (auto& player : list) {
      std::lock_guard<std::mutex> guard(player->lock);
      if (player->plugged) devices->push_back(new CDevice(player, player->generation));
    }
    return S_OK;
  }
};

struct Registrar {
  Registrar() {
    auto* source = new CSimSource;
    DWORD cookie = 0;
    LumetraRegisterDeviceSource(source, &cookie);
    source->Release();
  }
};
const Registrar kRegistrar;

void Plug(int id, bool plugged) {
  std::shared_ptr<Player> player = Find(id);
  if (!player) return;
  std::wstring name;
  {
    std::lock_guard<std::mutex> guard(player->lock);
    if (player->plugged == plugged) return;
    player->plugged = plugged;
    ++player->generation;
    player->usedKnown = false;
    player->listings.clear();
    name = player->config.canonicalName;
    player->changed.notify_all();
  }
  LumetraPostDeviceMessage(plugged ? WMDM_MSG_DEVICE_ARRIVAL : WMDM_MSG_DEVICE_REMOVAL, name.c_str());
}

std::wstring Relative(const std::wstring& path) {
  std::wstring rel;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find(L'/', at);
    if (slash == std::wstring::npos) slash = path.size();
    std::wstring part = path.substr(at, slash - at);
    if (!part.empty()) rel = Player::Join(rel, part);
    at = slash + 1;
  }
  return rel;
}

}  // namespace
}  // namespace lumetra::device

using lumetra::device::Find;
using lumetra::device::Player;

int LumetraSimPlayerCreate(const LumetraSimPlayerConfig& config) {
  auto player = std::make_shared<Player>();
  player->config = config;
  player->logging = config.logCalls;
  player->root = lumetra::platform::ToUtf8(config.folder);
  while (player->root.size() > 1 && player->root.back() == '/') player->root.pop_back();
  if (player->root.empty() || !player->Open()) return 0;
  auto& players = lumetra::device::ThePlayers();
  std::lock_guard<std::mutex> guard(players.lock);
  player->id = players.nextId++;
  players.byId[player->id] = player;
  return player->id;
}

void LumetraSimPlayerPlug(int id) { lumetra::device::Plug(id, true); }
void LumetraSimPlayerUnplug(int id) { lumetra::device::Plug(id, false); }

void LumetraSimPlayerRemove(int id) {
  lumetra::device::Plug(id, false);
  auto& players = lumetra::device::ThePlayers();
  std::lock_guard<std::mutex> guard(players.lock);
  players.byId.erase(id);
}

void LumetraSimPlayerSetCapacity(int id, ULONGLONG bytes) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    player->config.capacity = bytes;
    player->usedKnown = false;
  }
}

void LumetraSimPlayerSetStatus(int id, DWORD deviceStatus, DWORD storageStatus) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    player->deviceStatus = deviceStatus;
    player->storageStatus = storageStatus;
  }
}

void LumetraSimPlayerScript(int id, const std::wstring& call, const std::vector<HRESULT>& answers) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    auto& queue = player->script[call];
    queue.insert(queue.end(), answers.begin(), answers.end());
  }
}

void LumetraSimPlayerHoldTransfers(int id, bool hold) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    player->hold = hold;
    player->changed.notify_all();
  }
}

bool LumetraSimPlayerWaitHeld(int id, DWORD timeoutMs) {
  auto player = Find(id);
  if (!player) return false;
  std::unique_lock<std::mutex> guard(player->lock);
  return player->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return player->held > 0; });
}

void LumetraSimPlayerSetChunk(int id, DWORD bytes) {
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    player->chunk = bytes ? bytes : 1;
  }
}

std::vector<LumetraSimPlayerCall> LumetraSimPlayerTakeCalls(int id) {
  std::vector<Player::LoggedCall> logged;
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    logged.swap(player->calls);
    player->logging = player->config.logCalls;
  }
  std::vector<LumetraSimPlayerCall> calls;
  calls.reserve(logged.size());
  for (Player::LoggedCall& entry : logged) calls.push_back({entry.call, std::move(entry.detail), entry.result});
  return calls;
}

std::vector<std::string> LumetraSimPlayerTakeCommandBlocks(int id) {
  std::vector<std::string> blocks;
  if (auto player = Find(id)) {
    std::lock_guard<std::mutex> guard(player->lock);
    blocks.swap(player->blocks);
  }
  return blocks;
}

bool LumetraSimPlayerNetworkMode(int id) {
  auto player = Find(id);
  if (!player) return false;
  std::lock_guard<std::mutex> guard(player->lock);
  return player->networkMode;
}

HRESULT LumetraSimPlayerPut(int id, const std::wstring& path, bool isFolder, const std::string& bytes,
                            const std::vector<LumetraSimPlayerItem>& items,
                            const std::vector<std::wstring>& references) {
  namespace dev = lumetra::device;
  auto player = Find(id);
  if (!player) return E_INVALIDARG;
  std::wstring rel = dev::Relative(path);
  if (rel.empty() || player->At(rel) == Player::Kind::kOutside) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(player->lock);
  Player::Transaction change(*player);
  player->usedKnown = false;
  player->listings.clear();
  std::error_code ec;
  // Missing folders along the way, recorded in order.
  std::wstring folder;
  std::wstring parent = Player::ParentOf(rel);
  for (size_t at = 0; at <= parent.size() && !parent.empty();) {
    size_t slash = parent.find(L'/', at);
    if (slash == std::wstring::npos) slash = parent.size();
    folder = Player::Join(folder, parent.substr(at, slash - at));
    if (player->At(folder) == Player::Kind::kNothing) {
      fs::create_directory(player->Disk(folder), ec);
      player->Record(folder);
    }
    at = slash + 1;
  }
  if (player->At(rel) == Player::Kind::kOutside) return E_INVALIDARG;  // made meanwhile
  if (isFolder) {
    fs::create_directories(player->Disk(rel), ec);
  } else {
    lumetra::platform::PendingFile file;
    if (file.Create(player->Disk(rel), dev::kPartialName) != 0) return E_FAIL;
    for (size_t written = 0; written < bytes.size();) {
      ssize_t n = ::write(file.Descriptor(), bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return E_FAIL;
      written += static_cast<size_t>(n);
    }
    if (file.Place(true) != 0) return E_FAIL;
  }
  player->Forget(rel, true);
  player->Record(rel);
  std::vector<dev::Item> converted;
  for (const LumetraSimPlayerItem& item : items) {
    std::string value = item.bytes;
    if (item.type == WMDM_TYPE_STRING) {
      value.assign(reinterpret_cast<const char*>(item.text.c_str()), (item.text.size() + 1) * sizeof(wchar_t));
    } else if (item.type == WMDM_TYPE_DWORD && value.empty()) {
      value = dev::DwordBytes(static_cast<DWORD>(std::wcstoul(item.text.c_str(), nullptr, 10)));
    } else if (item.type == WMDM_TYPE_QWORD && value.empty()) {
      ULONGLONG q = std::wcstoull(item.text.c_str(), nullptr, 10);
      value.assign(reinterpret_cast<const char*>(&q), 8);
    }
    converted.push_back({item.name, item.type, value});
  }
  player->SetItems(rel, converted);
  if (!references.empty()) {
    std::vector<std::wstring> targets;
    std::vector<bool> null;
    for (const std::wstring& ref : references) {
      targets.push_back(dev::Relative(ref));
      null.push_back(targets.back().empty());
    }
    player->SetReferences(rel, std::move(targets), null);
  }
  return change.End() ? S_OK : E_FAIL;
}

std::vector<LumetraSimPlayerItem> LumetraSimPlayerItems(int id, const std::wstring& path) {
  std::vector<LumetraSimPlayerItem> out;
  auto player = Find(id);
  if (!player) return out;
  std::wstring rel = lumetra::device::Relative(path);
  std::lock_guard<std::mutex> guard(player->lock);
  if (!player->Exists(rel)) return out;
  for (const auto& item : player->ItemsAt(rel)) {
    LumetraSimPlayerItem converted{item.name, item.type, {}, item.value};
    if (item.type == WMDM_TYPE_STRING) {
      size_t n = item.value.size() / sizeof(wchar_t);
      std::wstring text(reinterpret_cast<const wchar_t*>(item.value.data()), n);
      converted.text = text.substr(0, text.find(L'\0'));
    } else if (item.type == WMDM_TYPE_DWORD && item.value.size() >= 4) {
      DWORD d;
      std::memcpy(&d, item.value.data(), 4);
      converted.text = std::to_wstring(d);
    } else if (item.type == WMDM_TYPE_QWORD && item.value.size() >= 8) {
      ULONGLONG q;
      std::memcpy(&q, item.value.data(), 8);
      converted.text = std::to_wstring(q);
    }
    out.push_back(std::move(converted));
  }
  return out;
}

std::vector<std::wstring> LumetraSimPlayerReferences(int id, const std::wstring& path) {
  auto player = Find(id);
  if (!player) return {};
  std::lock_guard<std::mutex> guard(player->lock);
  std::vector<std::wstring> out;
  for (const std::wstring& target : player->ReferencesAt(lumetra::device::Relative(path)))
    out.push_back(target.empty() ? std::wstring() : L"/" + target);
  return out;
}

void LumetraDeviceSetRevision(DWORD revision) { lumetra::device::SetRevision(revision); }
