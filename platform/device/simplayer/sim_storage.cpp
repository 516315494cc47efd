// The simulated player's storage objects: the storage "NAND Flash" and the files and folders in
// it, their metadata and references, inserts (whole or nothing), reads, deletes and renames.
#include "platform/device/simplayer/sim_player.h"

#include "platform/core/com_object.h"
#include "platform/core/pending_file.h"
#include "platform/device/device_internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace lumetra::device::sim {

namespace {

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

}  // namespace

IWMDMStorage* MakeStorage(const std::shared_ptr<Player>& player, unsigned generation, const std::wstring& rel) {
  return static_cast<IWMDMStorage4*>(new CStorage(player, generation, rel));
}

IWMDMEnumStorage* MakeStorageEnum(const std::shared_ptr<Player>& player, unsigned generation, Player::Paths paths) {
  return new CStorageEnum(player, generation, std::move(paths));
}

}  // namespace lumetra::device::sim
