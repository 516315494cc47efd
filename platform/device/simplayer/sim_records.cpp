// The simulated player's records: one row per object in the SQLite file beside the storage's
// folder (its sequence, metadata items and references), kept in memory too; changes are
// transactions, written once when they end.
#include "platform/device/simplayer/sim_player.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace lumetra::device::sim {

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

Player::~Player() {
  for (auto& entry : statements) sqlite3_finalize(entry.second);
  if (db) sqlite3_close(db);
  if (rootFd >= 0) ::close(rootFd);
}

sqlite3_stmt* Player::Kept(const char* sql) {
  sqlite3_stmt*& kept = statements[sql];
  if (!kept) sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr);
  return kept && !sqlite3_stmt_busy(kept) ? kept : nullptr;
}

bool Player::BeginChange() {
  bool outer = changeFailed;
  if (openChanges++ == 0) {
    changeFailed = !Stmt(*this, "begin").Done();
    return outer;
  }
  outer = !WriteRows() || outer;  // what the outer change did so far is its own
  changeFailed = !Stmt(*this, "savepoint change").Done();
  return outer;
}

bool Player::EndChange(bool outer) {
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

bool Player::Write(Stmt& statement) {
  if (changeFailed || !statement.Done()) changeFailed = true;
  return !changeFailed;
}

bool Player::Open() {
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

bool Player::ReadObjects() {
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

bool Player::MoveOver() {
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
  auto step = [&](const char* sql) { moved = moved && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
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

void Player::PutNumber(std::string& out, size_t n) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  out.append(bytes, 4);
}

void Player::PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size());
  out.append(text);
}

struct Player::Reader {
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

std::string Player::EncodeItems(const std::vector<Item>& items) {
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

std::vector<Item> Player::DecodeItems(const std::string& in) {
  std::vector<Item> items;
  Reader read{in};
  std::string name, value;
  size_t type = 0;
  while (read.at < in.size() && read.Text(name) && read.Number(type) && read.Text(value))
    items.push_back({FromUtf8(name), static_cast<WMDM_TAG_DATATYPE>(type), value});
  return items;
}

std::string Player::EncodeRefs(const Refs& refs) {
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

Player::Refs Player::DecodeRefs(const std::string& in) {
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

bool Player::WriteRows() {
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

void Player::Record(const std::wstring& rel) {
  seqOf[rel] = nextSeq++;
  Reorder(ParentOf(rel));
  dirty.insert(rel);
  Written();
}

void Player::SetItems(const std::wstring& rel, const std::vector<Item>& items) {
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

std::vector<Item> Player::ItemsAt(const std::wstring& rel) {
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

void Player::SetReferences(const std::wstring& rel, std::vector<std::wstring> targets, const std::vector<bool>& null) {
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

std::vector<std::wstring> Player::ReferencesAt(const std::wstring& rel) {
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

void Player::Forget(const std::wstring& rel, bool replaced) {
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

void Player::Move(const std::wstring& from, const std::wstring& to) {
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

}  // namespace lumetra::device::sim
