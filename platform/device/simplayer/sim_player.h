// Inside the simulated player: a player's state (its folder, its records in the SQLite file
// beside it, its call log and scripted answers) and what the files of the simulation share.
// The files of the folder are listed in its README.md.
#pragma once

#include <win/lumetra_test_hooks.h>
#include <win/mswmdm.h>

#include "platform/core/text.h"
#include "platform/device/metadata.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::device::sim {

using lumetra::platform::FromUtf8;
using lumetra::platform::ToUtf8;

constexpr wchar_t kStorageName[] = L"NAND Flash";
constexpr wchar_t kPartialPrefix[] = L".~";  // transfers under way; never listed
constexpr char kPartialName[] = ".~";
constexpr size_t kMaxCalls = 100000;

// ---- metadata objects (sim_records.cpp) ---------------------------------------------------------
using Item = MetaItem;

// The items another metadata object holds (any implementation).
std::vector<Item> ItemsOf(IWMDMMetaData* metadata);
std::string DwordBytes(DWORD value);
DWORD FormatOfName(const std::wstring& name, bool folder);

// ---- folders on disk (sim_folder.cpp) -----------------------------------------------------------
// The names in the folder open at fd (to read, not read from before, or rewound): its files
// and folders, never links, by the types the listing gives; or, when all is true, every entry,
// links and all.
// The entries are read into a buffer of the stack: a copy or a scan lists folders thousands of
// times, and a listing's own heap block of tens of KiB made the thread's heap grow and shrink
// with each.
std::vector<std::string> EntriesIn(int fd, bool all = false);
// The files and folders of the folder open at fd, which this closes.
std::vector<std::string> ObjectsIn(int fd);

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

  ~Player();

  std::string Disk(const std::wstring& rel) const { return rel.empty() ? root : root + "/" + ToUtf8(rel); }

  // What rel names inside the folder. A "." or ".." part, or a symbolic link (or anything but a
  // file or a folder) on the way or at its end, is outside it: such an entry is no object of
  // the player, so nothing the player does reads, writes or removes through one.
  enum class Kind { kNothing, kFile, kFolder, kOutside };
  Kind At(const std::wstring& rel) const {
    struct stat st {};
    return At(rel, st);
  }
  // Whether rel has no empty, "." or ".." part; the parts are looked at where they are: a copy
  // asks this of a dozen paths per file.
  static bool Plain(const std::wstring& rel);
  // Whether the folder the player was made on is still there (not removed behind it).
  bool RootAlive() const;
  // The same, with what the entry's own stat said (for a file or a folder).
  Kind At(const std::wstring& rel, struct stat& st) const;
  bool Exists(const std::wstring& rel) const {
    Kind kind = At(rel);
    return kind == Kind::kFile || kind == Kind::kFolder;
  }
  // What the entry name (one part) in the folder open at folder is, by its own stat.
  static Kind KindIn(int folder, const std::string& name, struct stat& st);
  // The folder rel of the player opened to work in (O_PATH), found as At finds it: -1 when it
  // is no folder of the player.
  int OpenFolder(const std::wstring& rel) const;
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
  HRESULT Enter(unsigned objectGeneration, const wchar_t* call, std::wstring detail);
  // Whether the call log takes more calls (callers spare themselves its texts when it does not).
  bool Logging() const { return logging; }
  // A player that reports itself busy refuses transfers, as a device answering "busy" does.
  bool Busy();
  bool Alive(unsigned objectGeneration);
  // Stops here while transfers are held; false when the player went away meanwhile.
  bool Gate(unsigned objectGeneration);

  // ---- the database (callers hold the lock) ----
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  // Each statement is compiled once and kept: a scan or a copy runs the same few statements
  // thousands of times. The texts are literals, so their addresses name them.
  std::map<const char*, sqlite3_stmt*> statements;
  // The kept statement of that text, or null while it is running (a caller compiles its own).
  sqlite3_stmt* Kept(const char* sql);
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
  bool BeginChange();
  bool EndChange(bool outer);
  // Runs a statement that changes the file in the open change. A change one of whose
  // statements failed runs no more (each would wait for the file's lock again) and is rolled
  // back when it ends.
  bool Write(Stmt& statement);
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

  bool Open();
  // What the file holds read into memory, anew; false when it cannot be read whole.
  bool ReadObjects();
  static constexpr const char* kObjectsTable =
      "create table if not exists objects(path text primary key, seq integer, items blob, refs blob) without rowid";
  // The file of an older form read as it is, whole, then written in the new one in one
  // transaction: a move that fails, or a file that cannot be read whole, leaves the file as it
  // was, and no player.
  bool MoveOver();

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
  static void PutNumber(std::string& out, size_t n);
  static void PutText(std::string& out, std::string_view text);
  // Reads what was put, in order; false once the value ends early.
  struct Reader;
  static std::string EncodeItems(const std::vector<Item>& items);
  static std::vector<Item> DecodeItems(const std::string& in);
  static std::string EncodeRefs(const Refs& refs);
  static Refs DecodeRefs(const std::string& in);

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

  static std::wstring ParentOf(const std::wstring& rel);
  static std::wstring NameOf(const std::wstring& rel);
  // The path of the entry name (UTF-8, as a listing gives it) in the folder parent, in one block.
  static std::wstring JoinName(const std::wstring& parent, const std::string& name);
  static std::wstring Join(const std::wstring& parent, const std::wstring& name);

  // ---- rows written when the change ends ----
  // The objects a change touched have their rows written once, from what they hold at its end:
  // an album rewritten for each track copied into it is one row written per call, not one per
  // item. (The row is the album's whole list, so an album of n tracks costs n rows of up to n
  // references: nothing for the tens of tracks an album holds.)
  std::set<std::wstring> dirty;
  // Whether the rows were written (and every statement of the change before them ran).
  bool WriteRows();
  // A change outside any transaction is written at once.
  void Written() {
    if (openChanges == 0) WriteRows();
  }

  // An object recorded again is the newest of its folder.
  void Record(const std::wstring& rel);
  // An item of a name the object has replaces it, and comes last.
  void SetItems(const std::wstring& rel, const std::vector<Item>& items);
  std::vector<Item> ItemsAt(const std::wstring& rel);
  void SetReferences(const std::wstring& rel, std::vector<std::wstring> targets, const std::vector<bool>& null);
  // The paths of the references, an empty path for a null reference or an object that is gone.
  std::vector<std::wstring> ReferencesAt(const std::wstring& rel);
  // Forgets the object and everything below it. What lies below "a" is the range ["a/", "a0")
  // ('0' follows '/'): a whole-name match, whatever the names' characters, and one the index
  // serves. The rows below go at once, the object's own when the change ends; an object about
  // to be recorded again (replaced) keeps only its record.
  void Forget(const std::wstring& rel, bool replaced = false);
  // Moves the object and everything below it, and the references to them: their rows are
  // written again under the new paths when the change commits.
  void Move(const std::wstring& from, const std::wstring& to);
  // Children in the device's own order: recorded ones by their sequence, then the others by name.
  // A folder listed again is ordered once and keeps the order with its listing until an object
  // of it is recorded or forgotten: the folders a copy walks through on its way are not ordered
  // again for each file. A folder listed once (a scan lists each once) keeps no order: memory the
  // thread takes anew costs a page fault a page.
  using Paths = std::shared_ptr<const std::vector<std::wstring>>;
  Paths Children(const std::wstring& rel);
  // An object of the folder rel was recorded or forgotten: the order of its children goes.
  void Reorder(const std::wstring& rel);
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
  const std::vector<std::string>* Listed(const std::wstring& rel);
  Listing* ListingOf(const std::wstring& rel);
  // The player changed the entries of the folder rel (an entry added, removed or renamed), or
  // the whole tree at rel: what is kept of them goes.
  void Unlist(const std::wstring& rel) { listings.erase(rel); }
  void UnlistTree(const std::wstring& rel);
  Listing scratch;

  // What the storage's files take, counted on the disk.
  ULONGLONG CountUsedBytes();
  // The same for the capacity test of an insert: counted once, then kept by the inserts, so a
  // copy costs no walk of the whole storage. Deletes, puts and plugging count again.
  ULONGLONG UsedBytes() { return usedKnown ? usedBytes : CountUsedBytes(); }
  void Inserted(ULONGLONG replaced, ULONGLONG added);
  ULONGLONG usedBytes = 0;
  bool usedKnown = false;
};

// The folders' and files' walks of sim_folder.cpp that the storage's calls use.
// The file or folder name (one part) of the folder open at folder, opened to read, never
// through a link: -1 when it is neither (kind says which it is). An entry that became another
// kind since it was looked at (a link, a pipe) is not opened, nor waited on.
int OpenObject(int folder, const std::string& name, Player::Kind& kind);
// The bytes of the files in the folder open at folder (to read; rewound after) and in the
// folders below it; links are not followed, and transfers under way are not counted.
ULONGLONG TreeBytes(int folder);
// Removes the folder name of the folder open at parent, itself open at fd (to read), with
// everything in it: a link in it is removed itself, never followed. Whether all of it went.
bool RemoveTree(int parent, const std::string& name, int fd);
// Removes the files of transfers cut short (a program stopped during a copy leaves its partial
// file) in the folder open at folder (to read) and the folders below it, never through a link.
void RemovePartials(int folder);

// ---- the players of the process (sim_player.cpp) ------------------------------------------------
struct Players {
  std::mutex lock;
  std::map<int, std::shared_ptr<Player>> byId;
  int nextId = 1;
  int settingPlayer = 0;  // the player of the machine setting, 0 for none
  std::wstring settingFolder;
};
Players& ThePlayers();
std::shared_ptr<Player> Find(int id);
void Plug(int id, bool plugged);

HRESULT CopyText(std::wstring_view text, LPWSTR out, UINT maxChars);
void Split(ULONGLONG value, DWORD* low, DWORD* high);

// ---- transfers (sim_transfer.cpp) ---------------------------------------------------------------
// The progress object of a call, in its newest dialect.
struct Progress {
  IWMDMProgress* p1 = nullptr;
  IWMDMProgress2* p2 = nullptr;
  IWMDMProgress3* p3 = nullptr;
  Progress(UINT mode, IWMDMProgress* progress);
  ~Progress();
  // A callback that throws is a failed report: the transfer ends and cleans up as for any other.
  void Begin(DWORD ticks);
  HRESULT Step(DWORD ticks);
  void End(HRESULT hr);
  bool failed = false;
};

DWORD Ticks(ULONGLONG bytes);
// Up to want bytes from in to out: the count, 0 at the end of in, -1 with errno. The kernel
// copies them where the two files allow it, else they pass through buffer.
ssize_t CopySome(int in, int out, size_t want, bool& kernelCopy, std::vector<char>& buffer);
// Copies the file open at in to out a chunk at a time between gate and progress steps; the
// answer of a step that is not S_OK, or the player going away, ends it.
HRESULT CopyChunked(Player& player, unsigned generation, int in, int out, Progress& progress, ULONGLONG& done,
                    ULONGLONG total);

// ---- the COM objects ----------------------------------------------------------------------------
// An object of the player's storage; rel "" is the storage itself (sim_storage.cpp).
IWMDMStorage* MakeStorage(const std::shared_ptr<Player>& player, unsigned generation, const std::wstring& rel);
// The paths are shared with the folder's listing (and with clones): never changed.
IWMDMEnumStorage* MakeStorageEnum(const std::shared_ptr<Player>& player, unsigned generation, Player::Paths paths);
// The player itself (sim_device.cpp).
IWMDMDevice* MakeDevice(const std::shared_ptr<Player>& player, unsigned generation);

// The path given to a test hook, its empty parts dropped (sim_hooks.cpp).
std::wstring Relative(const std::wstring& path);

}  // namespace lumetra::device::sim
