// The registry calls over the hive files: handles, the predefined roots, the merged HKCR view,
// access rights, typed values with UTF-16 strings, enumeration and tree delete/copy.
//
// HKEY_CLASSES_ROOT merges HKCU\Software\Classes over HKLM\Software\Classes, by Windows' rule:
// reads and enumeration see the user's key and values first, then the machine's; a value is
// written to (and deleted from) the user's key when that key exists, else the machine's; a new
// key is made on the side where its deepest existing ancestor is, the machine's when both
// have it. A key is deleted on every side that has it. A predefined key the process overrode
// (RegOverridePredefKey) stands for the key it was mapped onto until the override is lifted.
#include <win/registry.h>

#include "platform/core/errors.h"
#include "platform/core/places.h"
#include "platform/core/text.h"
#include "platform/registry/hive.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using lumetra::platform::registry::ChildRow;
using lumetra::platform::registry::Hive;
using lumetra::platform::registry::HiveTxn;
using lumetra::platform::registry::KeyId;
using lumetra::platform::registry::kRootKey;
using lumetra::platform::registry::ValueRow;

namespace {

constexpr uint32_t kKeyMagic = 0x4B474552;  // "REGK"
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr size_t kMaxTreeDepth = 512;

struct Side {
  std::shared_ptr<Hive> hive;  // null: a hive that does not exist and cannot be made
  KeyId id = 0;                // 0: the key is not on this side
  bool writable = false;
};

// What an HKEY addresses: the key on each side in read order (one side, or the user's and
// the machine's classes), and the access it was opened with.
struct KeyObject {
  uint32_t magic = kKeyMagic;
  std::vector<Side> sides;
  REGSAM access = 0;
};

// Every open handle, so that a closed or foreign one is refused. Guarded by g_handlesLock.
std::mutex g_handlesLock;
std::set<KeyObject*>& Handles() {
  static auto* handles = new std::set<KeyObject*>();  // lives to the process's end
  return *handles;
}

// The predefined keys this process mapped onto other keys (RegOverridePredefKey), each with
// the key it stands for. Guarded by g_handlesLock.
std::vector<std::pair<HKEY, KeyObject>>& Overrides() {
  static auto* overrides = new std::vector<std::pair<HKEY, KeyObject>>();  // lives to the process's end
  return *overrides;
}

using lumetra::platform::UnderSysroot;

// Paths are resolved at each use, so a test's sandbox is honoured.
std::string MachineHivePath() { return UnderSysroot(lumetra::platform::MachineDataFolder() + "/registry/machine.db"); }
std::string UserHivePath() { return UnderSysroot(lumetra::platform::ConfigHome() + "/lumetra/registry/user.db"); }

bool Administrator() {
  const char* v = std::getenv("LUMETRA_ADMIN");
  return !(v && std::strcmp(v, "0") == 0);
}

bool FileWritable(const std::shared_ptr<Hive>& hive) { return hive && access(hive->Path().c_str(), W_OK) == 0; }

std::wstring FoldW(const std::wstring& s) { return lumetra::platform::AsciiLowered(s); }

// "\a\\b\" gives a, b: empty components (a leading backslash included) are ignored.
std::vector<std::wstring> Components(LPCWSTR subKey) {
  std::vector<std::wstring> out;
  if (!subKey) return out;
  std::wstring part;
  for (const wchar_t* p = subKey; *p; ++p) {
    if (*p == L'\\') {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += *p;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

REGSAM MapGeneric(REGSAM access) {
  if (access & GENERIC_ALL) access |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
  return access & ~static_cast<REGSAM>(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// wchar_t text to the UTF-16LE bytes that are stored and back, by the layer's one codec: what
// UTF-16 cannot carry becomes U+FFFD, and never more characters come back than UTF-16 units.
std::string ToUtf16(const wchar_t* text, size_t count) {
  return lumetra::platform::ToUtf16LE(std::wstring_view(text, count));
}
std::wstring FromUtf16(const std::string& bytes) { return lumetra::platform::FromUtf16(bytes); }

// ---- sides and keys ---------------------------------------------------------------------

// Walks comps below start on one side: depth receives how many components exist, id the
// last existing key (start itself for depth 0). ERROR_KEY_DELETED when start is gone.
LSTATUS Walk(HiveTxn& txn, KeyId start, const std::vector<std::wstring>& comps, size_t& depth, KeyId& id) {
  bool exists = false;
  LSTATUS rc = txn.Exists(start, exists);
  if (rc != ERROR_SUCCESS) return rc;
  if (!exists) return ERROR_KEY_DELETED;
  depth = 0;
  id = start;
  for (const std::wstring& c : comps) {
    KeyId child = 0;
    rc = txn.Child(id, c, child);
    if (rc != ERROR_SUCCESS) return rc;
    if (child == 0) break;
    id = child;
    ++depth;
  }
  return ERROR_SUCCESS;
}

LSTATUS CreatePath(HiveTxn& txn, KeyId start, const std::vector<std::wstring>& comps, KeyId& id, bool& created) {
  size_t depth = 0;
  LSTATUS rc = Walk(txn, start, comps, depth, id);
  if (rc != ERROR_SUCCESS) return rc;
  created = depth < comps.size();
  for (size_t i = depth; i < comps.size(); ++i) {
    rc = txn.AddChild(id, comps[i], id);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// The id of root\comps on a hive, made when create is set; 0 when missing.
LSTATUS HivePath(const std::shared_ptr<Hive>& hive, const std::vector<std::wstring>& comps, bool create, KeyId& id) {
  id = 0;
  if (!hive) return ERROR_SUCCESS;
  size_t depth = 0;
  KeyId found = 0;
  LSTATUS rc = hive->Run(false, [&](HiveTxn& txn) { return Walk(txn, kRootKey, comps, depth, found); });
  if (rc != ERROR_SUCCESS) return rc;
  if (depth == comps.size()) {
    id = found;
    return ERROR_SUCCESS;
  }
  if (!create) return ERROR_SUCCESS;
  bool created = false;
  return hive->Run(true, [&](HiveTxn& txn) { return CreatePath(txn, kRootKey, comps, id, created); });
}

// The machine's keys that every Windows machine has and that installers only add below: the
// source filters' extension table of HKCR and the media player's tables.
const std::vector<std::vector<std::wstring>>& MachineStartKeys() {
  static const auto* keys = new std::vector<std::vector<std::wstring>>{
      // lives to the process's end
      {L"Software", L"Classes", L"Media Type", L"Extensions"},
      {L"Software", L"Microsoft", L"Multimedia", L"WMPlayer", L"Schemes"},
      {L"Software", L"Microsoft", L"Multimedia", L"WMPlayer", L"Extensions"},
      {L"Software", L"Microsoft", L"MediaPlayer", L"MLS", L"Extensions"},
  };
  return *keys;
}

LSTATUS MachineSide(Side& side) {
  LSTATUS rc = Hive::Get(MachineHivePath(), side.hive, MachineStartKeys());
  side.writable = Administrator() && FileWritable(side.hive);
  return rc;
}

LSTATUS UserSide(Side& side) {
  LSTATUS rc = Hive::Get(UserHivePath(), side.hive);
  side.writable = FileWritable(side.hive);
  return rc;
}

bool IsPredefined(HKEY key) {
  intptr_t v = reinterpret_cast<intptr_t>(key);
  return v >= static_cast<int32_t>(0x80000000u) && v <= static_cast<int32_t>(0x800000FFu);
}

LSTATUS ResolvePredefined(HKEY key, KeyObject& out) {
  {
    std::lock_guard<std::mutex> hold(g_handlesLock);
    for (const auto& [predefined, object] : Overrides()) {
      if (predefined != key) continue;
      out = object;
      return ERROR_SUCCESS;
    }
  }
  out.sides.clear();
  out.access = KEY_ALL_ACCESS;
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    Side side;
    LSTATUS rc = key == HKEY_LOCAL_MACHINE ? MachineSide(side) : UserSide(side);
    if (rc != ERROR_SUCCESS) return rc;
    side.id = side.hive ? kRootKey : 0;
    out.sides.push_back(side);
  } else if (key == HKEY_CLASSES_ROOT) {
    const std::vector<std::wstring> classes = {L"Software", L"Classes"};
    Side user, machine;
    LSTATUS rc = UserSide(user);
    if (rc == ERROR_SUCCESS) rc = MachineSide(machine);
    if (rc == ERROR_SUCCESS) rc = HivePath(user.hive, classes, user.writable, user.id);
    if (rc == ERROR_SUCCESS) rc = HivePath(machine.hive, classes, machine.writable, machine.id);
    if (rc != ERROR_SUCCESS) return rc;
    out.sides.push_back(user);
    out.sides.push_back(machine);
  }
  // The other predefined roots hold nothing here.
  return ERROR_SUCCESS;
}

LSTATUS Resolve(HKEY key, KeyObject& out) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (IsPredefined(key)) return ResolvePredefined(key, out);
  std::lock_guard<std::mutex> hold(g_handlesLock);
  KeyObject* object = reinterpret_cast<KeyObject*>(key);
  if (!Handles().count(object) || object->magic != kKeyMagic) return ERROR_INVALID_HANDLE;
  out = *object;
  return ERROR_SUCCESS;
}

HKEY Register(const KeyObject& object) {
  KeyObject* made = new KeyObject(object);  // freed by RegCloseKey
  std::lock_guard<std::mutex> hold(g_handlesLock);
  Handles().insert(made);
  return reinterpret_cast<HKEY>(made);
}

bool HasAnySide(const KeyObject& k) {
  for (const Side& s : k.sides)
    if (s.id != 0) return true;
  return false;
}

// Why a key has no side to write to: no hive to hold it, or the key is gone.
LSTATUS NoSideError(const KeyObject& k) {
  for (const Side& s : k.sides)
    if (s.hive) return ERROR_KEY_DELETED;
  return ERROR_ACCESS_DENIED;
}

// The side that value writes go to: the first that has the key.
const Side* WriteSide(const KeyObject& k) {
  for (const Side& s : k.sides)
    if (s.id != 0) return &s;
  return nullptr;
}

// Opens comps below base on every side that has them.
LSTATUS OpenSub(const KeyObject& base, const std::vector<std::wstring>& comps, KeyObject& out) {
  out.sides = base.sides;
  bool deleted = false;
  for (Side& s : out.sides) {
    if (s.id == 0) continue;
    size_t depth = 0;
    KeyId id = 0;
    LSTATUS rc = s.hive->Run(false, [&](HiveTxn& txn) { return Walk(txn, s.id, comps, depth, id); });
    if (rc == ERROR_KEY_DELETED) {
      deleted = true;
      s.id = 0;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    s.id = depth == comps.size() ? id : 0;
  }
  if (!HasAnySide(out)) return deleted ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  return ERROR_SUCCESS;
}

LSTATUS ReadValue(const KeyObject& k, const std::wstring& name, bool& found, ValueRow& row) {
  found = false;
  bool anyLive = false;
  for (const Side& s : k.sides) {
    if (s.id == 0) continue;
    LSTATUS rc = s.hive->Run(false, [&](HiveTxn& txn) {
      bool exists = false;
      LSTATUS r = txn.Exists(s.id, exists);
      if (r != ERROR_SUCCESS) return r;
      if (!exists) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
      return txn.GetValue(s.id, name, found, row);
    });
    if (rc == ERROR_KEY_DELETED) continue;
    if (rc != ERROR_SUCCESS) return rc;
    anyLive = true;
    if (found) return ERROR_SUCCESS;
  }
  return anyLive || k.sides.empty() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LSTATUS ListValues(const KeyObject& k, std::vector<ValueRow>& rows) {
  std::set<std::wstring> seen;
  for (const Side& s : k.sides) {
    if (s.id == 0) continue;
    std::vector<ValueRow> side;
    LSTATUS rc = s.hive->Run(false, [&](HiveTxn& txn) { return txn.Values(s.id, side); });
    if (rc != ERROR_SUCCESS) return rc;
    for (ValueRow& r : side)
      if (seen.insert(FoldW(r.name)).second) rows.push_back(std::move(r));
  }
  return ERROR_SUCCESS;
}

LSTATUS ListChildren(const KeyObject& k, std::vector<std::wstring>& names) {
  std::set<std::wstring> seen;
  for (const Side& s : k.sides) {
    if (s.id == 0) continue;
    std::vector<ChildRow> side;
    LSTATUS rc = s.hive->Run(false, [&](HiveTxn& txn) { return txn.Children(s.id, side); });
    if (rc != ERROR_SUCCESS) return rc;
    for (ChildRow& r : side)
      if (seen.insert(FoldW(r.name)).second) names.push_back(r.name);
  }
  return ERROR_SUCCESS;
}

LSTATUS WriteValue(const KeyObject& k, const std::wstring& name, DWORD type, const std::string& data) {
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const Side* s = WriteSide(k);
  if (!s) return NoSideError(k);
  if (!s->writable) return ERROR_ACCESS_DENIED;
  return s->hive->Run(true, [&](HiveTxn& txn) {
    bool exists = false;
    LSTATUS r = txn.Exists(s->id, exists);
    if (r != ERROR_SUCCESS) return r;
    if (!exists) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    return txn.SetValue(s->id, name, type, data);
  });
}

LSTATUS CreateSub(const KeyObject& base, const std::vector<std::wstring>& comps, REGSAM desired, KeyObject& out,
                  bool& created) {
  created = false;
  LSTATUS rc = OpenSub(base, comps, out);
  if (rc == ERROR_SUCCESS) {
    out.access = desired;
    const Side* target = WriteSide(out);
    if ((desired & kWriteRights) && !target->writable) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
  }
  if (rc != ERROR_FILE_NOT_FOUND) return rc;
  // Pick the side of the deepest existing ancestor; the later (machine) side on a tie.
  int chosen = -1;
  size_t best = 0;
  for (size_t i = 0; i < base.sides.size(); ++i) {
    const Side& s = base.sides[i];
    if (s.id == 0) continue;
    size_t depth = 0;
    KeyId id = 0;
    rc = s.hive->Run(false, [&](HiveTxn& txn) { return Walk(txn, s.id, comps, depth, id); });
    if (rc == ERROR_KEY_DELETED) continue;
    if (rc != ERROR_SUCCESS) return rc;
    if (chosen < 0 || depth >= best) {
      chosen = static_cast<int>(i);
      best = depth;
    }
  }
  if (chosen < 0) return NoSideError(base);
  const Side& target = base.sides[static_cast<size_t>(chosen)];
  if (!(base.access & KEY_CREATE_SUB_KEY) || !target.writable) return ERROR_ACCESS_DENIED;
  KeyId id = 0;
  rc = target.hive->Run(true, [&](HiveTxn& txn) { return CreatePath(txn, target.id, comps, id, created); });
  if (rc != ERROR_SUCCESS) return rc;
  out.sides = base.sides;
  for (Side& s : out.sides) s.id = 0;
  out.sides[static_cast<size_t>(chosen)].id = id;
  out.access = desired;
  return ERROR_SUCCESS;
}

// Deletes comps below base on every side that has them; with tree, everything below too.
LSTATUS DeleteSub(const KeyObject& base, LPCWSTR subKey, bool tree) {
  std::vector<std::wstring> comps = Components(subKey);
  if (comps.empty()) return ERROR_INVALID_PARAMETER;  // never the key itself, nor a root
  KeyObject target;
  LSTATUS rc = OpenSub(base, comps, target);
  if (rc != ERROR_SUCCESS) return rc;
  for (const Side& s : target.sides) {
    if (s.id == 0) continue;
    if (!s.writable) return ERROR_ACCESS_DENIED;
    if (!tree) {
      std::vector<ChildRow> children;
      rc = s.hive->Run(false, [&](HiveTxn& txn) { return txn.Children(s.id, children); });
      if (rc != ERROR_SUCCESS) return rc;
      if (!children.empty()) return ERROR_ACCESS_DENIED;  // as Windows: subkeys must go first
    }
  }
  for (const Side& s : target.sides) {
    if (s.id == 0) continue;
    rc = s.hive->Run(true, [&](HiveTxn& txn) {
      if (!tree) {
        std::vector<ChildRow> children;
        LSTATUS r = txn.Children(s.id, children);
        if (r != ERROR_SUCCESS) return r;
        if (!children.empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
      }
      return txn.DeleteTree(s.id);
    });
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Hands data out in the caller's units (see registry.h): strings as wchar_t, sizes reported
// in stored bytes.
LSTATUS Deliver(const ValueRow& row, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  if (type) *type = row.type;
  std::wstring text;
  const void* source = row.data.data();
  size_t need = row.data.size();
  if (IsStringType(row.type)) {
    text = FromUtf16(row.data);
    source = text.data();
    need = text.size() * sizeof(wchar_t);
  }
  if (!cbData) return ERROR_SUCCESS;
  DWORD reported = static_cast<DWORD>(row.data.size());
  if (data) {
    if (*cbData < need) {
      *cbData = reported;
      return ERROR_MORE_DATA;
    }
    if (need) std::memcpy(data, source, need);
  }
  *cbData = reported;
  return ERROR_SUCCESS;
}

// A child is a struct of its own rather than a pair: a pair may not hold the incomplete Tree.
struct Tree {
  struct Child;
  std::vector<ValueRow> values;
  std::vector<Child> children;
};
struct Tree::Child {
  std::wstring name;
  Tree tree;
};

LSTATUS ReadTree(const KeyObject& k, Tree& tree, size_t depth) {
  if (depth > kMaxTreeDepth) {
    for (const Side& side : k.sides) {
      if (!side.hive) continue;
      lumetra::platform::SetHiveFailureText(L"The registry hive file " + lumetra::platform::Wide(side.hive->Path()) +
                                            L" is damaged: its keys nest deeper than a copy may go.");
      break;
    }
    return ERROR_REGISTRY_CORRUPT;
  }
  LSTATUS rc = ListValues(k, tree.values);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::wstring> names;
  rc = ListChildren(k, names);
  if (rc != ERROR_SUCCESS) return rc;
  for (const std::wstring& n : names) {
    KeyObject child;
    rc = OpenSub(k, {n}, child);
    if (rc != ERROR_SUCCESS) return rc;
    tree.children.push_back(Tree::Child{n, Tree()});
    rc = ReadTree(child, tree.children.back().tree, depth + 1);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

LSTATUS WriteTree(const KeyObject& k, const Tree& tree) {
  for (const ValueRow& v : tree.values) {
    LSTATUS rc = WriteValue(k, v.name, v.type, v.data);
    if (rc != ERROR_SUCCESS) return rc;
  }
  for (const auto& [name, sub] : tree.children) {
    KeyObject child;
    bool created = false;
    LSTATUS rc = CreateSub(k, {name}, KEY_ALL_ACCESS, child, created);
    if (rc != ERROR_SUCCESS) return rc;
    rc = WriteTree(child, sub);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

void CopyName(const std::wstring& name, LPWSTR out) {
  std::memcpy(out, name.data(), name.size() * sizeof(wchar_t));
  out[name.size()] = L'\0';
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  KeyObject base;
  LSTATUS rc = Resolve(key, base);
  if (rc != ERROR_SUCCESS) return rc;
  KeyObject opened;
  rc = OpenSub(base, Components(subKey), opened);
  if (rc != ERROR_SUCCESS) return rc;
  opened.access = MapGeneric(desired);
  if ((opened.access & kWriteRights) && !WriteSide(opened)->writable) return ERROR_ACCESS_DENIED;
  *result = Register(opened);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/, DWORD /*options*/,
                        REGSAM desired, const LPSECURITY_ATTRIBUTES /*security*/, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  KeyObject base;
  LSTATUS rc = Resolve(key, base);
  if (rc != ERROR_SUCCESS) return rc;
  KeyObject made;
  bool created = false;
  rc = CreateSub(base, Components(subKey), MapGeneric(desired), made, created);
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = Register(made);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD /*reserved*/, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  if (data && !cbData) return ERROR_INVALID_PARAMETER;
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  bool found = false;
  ValueRow row;
  rc = ReadValue(k, valueName ? valueName : L"", found, row);
  if (rc != ERROR_SUCCESS) return rc;
  if (!found) return ERROR_FILE_NOT_FOUND;
  return Deliver(row, type, data, cbData);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD cbData) {
  if (!data && cbData) return ERROR_NOACCESS;
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  std::string bytes;
  if (IsStringType(type))
    bytes = ToUtf16(reinterpret_cast<const wchar_t*>(data), cbData / sizeof(wchar_t));
  else if (cbData)
    bytes.assign(reinterpret_cast<const char*>(data), cbData);
  return WriteValue(k, valueName ? valueName : L"", type, bytes);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::wstring name = valueName ? valueName : L"";
  for (const Side& s : k.sides) {
    if (s.id == 0) continue;
    bool found = false;
    ValueRow row;
    rc = s.hive->Run(false, [&](HiveTxn& txn) { return txn.GetValue(s.id, name, found, row); });
    if (rc != ERROR_SUCCESS) return rc;
    if (!found) continue;
    if (!s.writable) return ERROR_ACCESS_DENIED;
    bool deleted = false;
    rc = s.hive->Run(true, [&](HiveTxn& txn) { return txn.DeleteValue(s.id, name, deleted); });
    if (rc != ERROR_SUCCESS) return rc;
    return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  return DeleteSub(k, subKey, false);
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey) {
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  return DeleteSub(k, subKey, true);
}

LSTATUS SHCopyKeyW(HKEY source, LPCWSTR sourceSubKey, HKEY destination, DWORD /*reserved*/) {
  KeyObject from, to;
  LSTATUS rc = Resolve(source, from);
  if (rc == ERROR_SUCCESS) rc = Resolve(destination, to);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(to.access & KEY_SET_VALUE) || !(to.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  KeyObject start;
  rc = OpenSub(from, Components(sourceSubKey), start);
  if (rc != ERROR_SUCCESS) return rc;
  // The whole source is read first, so a copy into its own subtree ends.
  Tree tree;
  rc = ReadTree(start, tree, 0);
  if (rc != ERROR_SUCCESS) return rc;
  return WriteTree(to, tree);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD /*reserved*/, LPDWORD type,
                      LPBYTE data, LPDWORD cbData) {
  if (!valueName || !cchValueName || (data && !cbData)) return ERROR_INVALID_PARAMETER;
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<ValueRow> rows;
  rc = ListValues(k, rows);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= rows.size()) return ERROR_NO_MORE_ITEMS;
  const ValueRow& row = rows[index];
  if (row.name.size() + 1 > *cchValueName) return ERROR_MORE_DATA;
  CopyName(row.name, valueName);
  *cchValueName = static_cast<DWORD>(row.name.size());
  return Deliver(row, type, data, cbData);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD /*reserved*/, LPWSTR keyClass,
                      LPDWORD cchClass, PFILETIME lastWriteTime) {
  if (!name || !cchName) return ERROR_INVALID_PARAMETER;
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::vector<std::wstring> names;
  rc = ListChildren(k, names);
  if (rc != ERROR_SUCCESS) return rc;
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  if (names[index].size() + 1 > *cchName) return ERROR_MORE_DATA;
  CopyName(names[index], name);
  *cchName = static_cast<DWORD>(names[index].size());
  if (keyClass && cchClass && *cchClass > 0) keyClass[0] = L'\0';
  if (cchClass) *cchClass = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD /*reserved*/, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptor, PFILETIME lastWriteTime) {
  KeyObject k;
  LSTATUS rc = Resolve(key, k);
  if (rc != ERROR_SUCCESS) return rc;
  if (!(k.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<ValueRow> rows;
  std::vector<std::wstring> names;
  rc = ListValues(k, rows);
  if (rc == ERROR_SUCCESS) rc = ListChildren(k, names);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD maxName = 0, maxData = 0, maxKey = 0;
  for (const ValueRow& r : rows) {
    maxName = std::max<DWORD>(maxName, static_cast<DWORD>(r.name.size()));
    maxData = std::max<DWORD>(maxData, static_cast<DWORD>(r.data.size()));
  }
  for (const std::wstring& n : names) maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(n.size()));
  if (keyClass && cchClass && *cchClass > 0) keyClass[0] = L'\0';
  if (cchClass) *cchClass = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(names.size());
  if (maxSubKeyLen) *maxSubKeyLen = maxKey;
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = static_cast<DWORD>(rows.size());
  if (maxValueNameLen) *maxValueNameLen = maxName;
  if (maxValueLen) *maxValueLen = maxData;
  if (securityDescriptor) *securityDescriptor = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS RegOverridePredefKey(HKEY key, HKEY newKey) {
  if (!key || !IsPredefined(key) || (newKey && IsPredefined(newKey))) return ERROR_INVALID_HANDLE;
  KeyObject object;
  if (newKey) {
    LSTATUS rc = Resolve(newKey, object);
    if (rc != ERROR_SUCCESS) return rc;
  }
  std::lock_guard<std::mutex> hold(g_handlesLock);
  auto& overrides = Overrides();
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    if (it->first != key) continue;
    overrides.erase(it);
    break;
  }
  if (newKey) overrides.emplace_back(key, object);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (IsPredefined(key)) return ERROR_SUCCESS;
  KeyObject* object = reinterpret_cast<KeyObject*>(key);
  {
    std::lock_guard<std::mutex> hold(g_handlesLock);
    if (!Handles().erase(object)) return ERROR_INVALID_HANDLE;
  }
  object->magic = 0;
  delete object;  // made by Register
  return ERROR_SUCCESS;
}
