// The objects of a player reached through libmtp: each storage's top level and every object
// below it, their metadata, references (albums and playlists), and the transfers.
//
// What MTP through libmtp cannot give is answered as plainly as it can be: objects directly
// below a storage have no parent (GetParent answers S_FALSE), so reference paths start at the
// top-level folder; a reference to nothing cannot be stored and is dropped; an album keeps no
// content of its own (its cover travels as the album's representative sample); only the
// metadata items that MTP object properties hold through libmtp are kept.
//
// Divisions:
//   sends under way [SendRecord]
//   metadata objects [Items, ItemReader]
//   progress [Relay]
//   objects [Info, ChildrenOf, FindChild, DeleteTree]
//   the enumerator and the globals [CStorageEnum, CGlobals]
//   the storage [CStorage: IWMDMStorage to IWMDMStorage4, IWMDMStorageControl to 3]
//   the storage's own parts: metadata written, inserts, reads [WriteItems, InsertFolder,
//     InsertObject, CreateAbstract, ReadTree]
//   making storages [MakeStorageEnum, MakeStorage]
//   the record of sends cut short [SendLine, ParseSendLine, PartialsOf, RemovePartialSends]
#include "platform/device/libmtp/mtp_session.h"

#include "platform/core/com_object.h"
#include "platform/core/places.h"
#include "platform/core/text.h"
#include "platform/device/device_internal.h"
#include "platform/device/metadata.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace lumetra::device::mtp {
namespace {

// ---- sends under way ------------------------------------------------------------------------------
// A file per player (by its canonical name) in the user's data folder, a line per send under
// way (SendLine).
std::string SendRecordFile(const Session& session) {
  std::string name;
  // Letters and digits stay as they are and each other byte becomes a percent sign with two hex
  // digits, so "My Player" gives "My%20Player". A slash or dot in the canonical name thus cannot
  // change the path, and since the percent sign is itself written as %25, two different names do
  // not meet in one file.
  for (unsigned char c : ToLibmtp(session.canonicalName)) {
    static const char hex[] = "0123456789abcdef";
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  return lumetra::platform::UnderSysroot(lumetra::platform::DataHome() + "/lumetra/player-sends/" + name);
}

// The constructor writes a line for the send and Done takes it out again. There is deliberately no
// destructor that does so: a record that goes away without Done leaves its line in the file, which
// is how RemovePartialSends learns of the send later. Whoever ends a send with the player still
// reachable must therefore call Done.
class SendRecord {
public:
  explicit SendRecord(const Session& session, const PendingSend& send) : m_path(SendRecordFile(session)) {
    // The file holds one send per line, so a name with a line break would be read back as two
    // broken records. Such a send goes unrecorded: m_line stays empty and Done then does nothing.
    if (send.name.find('\n') != std::string::npos) return;
    m_line = SendLine(send);
    lumetra::platform::MakeFolders(fs::path(m_path).parent_path().string(), 0700);
    // Opened for appending, since the file may still hold lines of other sends to the same player.
    std::ofstream out(m_path, std::ios::app);
    out << m_line << "\n";
    // The line has to be with the system before the transfer starts; text still in the stream's
    // buffer would be lost with the program, and the partial object would have no record.
    out.flush();
  }
  // The send ended with the player there: a failed one took its object away itself, a whole one
  // stays. Once.
  void Done() {
    // InsertObject can call this twice for one send, once when the new object is whole and once at
    // the end. The emptied m_line makes the second call do nothing, so it cannot take out an equal
    // line that belongs to another send.
    if (m_line.empty()) return;
    std::vector<std::string> kept;
    {
      std::ifstream in(m_path);
      bool dropped = false;
      for (std::string line; std::getline(in, line);) {
        // Two sends of the same name to the same folder can have identical lines, and each record
        // answers for one of them. Dropping just the first match leaves the other send recorded.
        if (!dropped && line == m_line) {
          dropped = true;
          continue;
        }
        kept.push_back(line);
      }
    }
    m_line.clear();
    std::error_code ec;
    // With no line left the file goes too, so the next connect finds nothing to open and
    // RemovePartialSends returns at once.
    if (kept.empty()) {
      fs::remove(m_path, ec);
      return;
    }
    std::ofstream out(m_path, std::ios::trunc);
    for (const std::string& line : kept) out << line << "\n";
  }

private:
  std::string m_path;
  std::string m_line;
};

using Guard = std::lock_guard<std::recursive_mutex>;

// Cuts a 64-bit size into the two halves the interface wants: 0x100000005 gives low 5 and high 1.
// Either pointer may be null when the caller does not want that half.
void Split(ULONGLONG value, DWORD* low, DWORD* high) {
  if (low) *low = static_cast<DWORD>(value);
  if (high) *high = static_cast<DWORD>(value >> 32);
}

// Progress counts are 32 bits wide, so larger ones stop at the top value instead of wrapping. A
// transfer of 5000000000 bytes is announced as 4294967295; a plain cast would announce 705032704.
DWORD Ticks(ULONGLONG bytes) { return static_cast<DWORD>(std::min<ULONGLONG>(bytes, 0xFFFFFFFFull)); }

// strdup for libmtp's records, which free their texts with free().
char* Dup(const std::wstring& text) { return text.empty() ? nullptr : strdup(ToLibmtp(text).c_str()); }

// ---- metadata objects ----------------------------------------------------------------------------
using Item = MetaItem;

// Builds the item list of an object.
class Items {
public:
  // The value holds the text's characters and its terminating null as raw bytes, so "Ab" is stored
  // as three wide characters. An empty text adds no item at all, which lets a reader tell a
  // missing title by the item's absence.
  void Text(const wchar_t* name, const std::wstring& text) {
    if (text.empty()) return;
    std::string bytes(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
    list.push_back({name, WMDM_TYPE_STRING, std::move(bytes)});
  }
  void Dword(const wchar_t* name, DWORD value) {
    list.push_back({name, WMDM_TYPE_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value)});
  }
  void Qword(const wchar_t* name, ULONGLONG value) {
    list.push_back({name, WMDM_TYPE_QWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value)});
  }
  std::vector<Item> list;
};

// The items another metadata object holds, and typed reads of them.
class ItemReader {
public:
  // Copies everything out at once, so the caller's object is not asked again later. A null object
  // or a failed count leaves the reader empty, and then Text gives an empty string and Number its
  // fallback; InsertObject relies on this when it is called without metadata.
  explicit ItemReader(IWMDMMetaData* metadata) {
    UINT count = 0;
    if (!metadata || FAILED(metadata->GetItemCount(&count))) return;
    for (UINT i = 0; i < count; ++i) {
      WCHAR* name = nullptr;
      WMDM_TAG_DATATYPE type = WMDM_TYPE_DWORD;
      BYTE* value = nullptr;
      UINT length = 0;
      if (SUCCEEDED(metadata->QueryByIndex(i, &name, &type, &value, &length)) && name)
        m_items.push_back({name, type, std::string(reinterpret_cast<const char*>(value), value ? length : 0)});
      // Name and value are allocated for the caller by QueryByIndex and must be freed on every
      // round, also when the item was not taken. Both start as null, which CoTaskMemFree accepts.
      CoTaskMemFree(name);
      CoTaskMemFree(value);
    }
  }
  // The first item of a name wins if there are duplicates. The pointer reaches into m_items, which
  // does not change after construction, so it holds as long as the reader does.
  const Item* Find(const wchar_t* name) const {
    for (const Item& item : m_items)
      if (item.name == name) return &item;
    return nullptr;
  }
  // An item that is missing or not a string reads as empty. Bytes beyond the last whole character
  // are ignored, and the text ends at its first null, so a value with or without a terminator
  // gives the same result.
  std::wstring Text(const wchar_t* name) const {
    const Item* item = Find(name);
    if (!item || item->type != WMDM_TYPE_STRING) return {};
    size_t chars = item->value.size() / sizeof(wchar_t);
    std::wstring text(chars, L'\0');
    std::memcpy(text.data(), item->value.data(), chars * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
  }
  // Takes either integer width, so callers need not know which one the application chose. A
  // missing item, another type or a value too short for its type gives the fallback. The bytes are
  // copied out with memcpy because the string's buffer promises no alignment for an integer.
  ULONGLONG Number(const wchar_t* name, ULONGLONG otherwise = 0) const {
    const Item* item = Find(name);
    if (!item) return otherwise;
    if (item->type == WMDM_TYPE_DWORD && item->value.size() >= 4) {
      DWORD v;
      std::memcpy(&v, item->value.data(), 4);
      return v;
    }
    if (item->type == WMDM_TYPE_QWORD && item->value.size() >= 8) {
      ULONGLONG v;
      std::memcpy(&v, item->value.data(), 8);
      return v;
    }
    return otherwise;
  }
  bool Empty() const { return m_items.empty(); }

private:
  std::vector<Item> m_items;
};

// ---- progress ------------------------------------------------------------------------------------
// The caller's progress object in its newest dialect, and libmtp's callback over it: a step that
// the caller does not answer with S_OK cancels the transfer, which then ends with that answer.
class Relay {
public:
  // Without the progress flag or without an object all three pointers stay null; Begin and End
  // then do nothing and Step answers S_OK, so transfers need no separate path for callers who want
  // no progress. Each pointer that is set holds its own reference, released in the destructor.
  Relay(UINT mode, IWMDMProgress* progress) {
    if (!(mode & WMDM_MODE_PROGRESS) || !progress) return;
    m_p1 = progress;
    m_p1->AddRef();
    if (FAILED(progress->QueryInterface(IID_IWMDMProgress3, reinterpret_cast<void**>(&m_p3)))) m_p3 = nullptr;
    if (FAILED(progress->QueryInterface(IID_IWMDMProgress2, reinterpret_cast<void**>(&m_p2)))) m_p2 = nullptr;
  }
  ~Relay() {
    if (m_p3) m_p3->Release();
    if (m_p2) m_p2->Release();
    if (m_p1) m_p1->Release();
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  void Begin(ULONGLONG total) {
    // Stored even when nobody listens, because Callback caps its count with it.
    m_total = total;
    if (m_p3)
      m_p3->Begin3(EVENT_WMDM_CONTENT_TRANSFER, Ticks(total), nullptr);
    else if (m_p1)
      m_p1->Begin(Ticks(total));
  }
  // The result goes to the newest interface that can carry it, and the oldest one learns just that
  // the transfer is over. This is the one place where m_p2 matters: Begin and Step go from the
  // third interface straight to the first.
  void End(HRESULT hr) {
    if (m_p3)
      m_p3->End3(EVENT_WMDM_CONTENT_TRANSFER, hr, nullptr);
    else if (m_p2)
      m_p2->End2(hr);
    else if (m_p1)
      m_p1->End();
  }
  // Bytes of earlier files of the same transfer (a folder read).
  void SetBase(ULONGLONG base) { m_base = base; }
  HRESULT Answer() const { return m_answer; }

  static int Callback(uint64_t const sent, uint64_t const, void const* const data) {
    // libmtp hands its user pointer back as const, but the answer must be kept in the relay. The
    // pointer given to libmtp is the address of a Relay that lives in the calling method for the
    // whole transfer.
    auto* self = const_cast<Relay*>(static_cast<const Relay*>(data));
    // In a folder read the count runs on over the files: with 3000 bytes of earlier files and 500
    // of this one, the caller sees 3500. The cap keeps it from passing the announced total, which
    // can be too low when TreeBytes could not list a folder.
    HRESULT hr = self->Step(std::min<ULONGLONG>(self->m_base + sent, self->m_total));
    if (hr == S_OK) return 0;
    // A nonzero return makes libmtp break off the transfer with an error of its own. The caller's
    // answer is kept here so that Send and ReadTree can return it instead of that error.
    self->m_answer = hr;
    return 1;
  }

private:
  HRESULT Step(ULONGLONG done) {
    if (m_p3) return m_p3->Progress3(EVENT_WMDM_CONTENT_TRANSFER, Ticks(done), nullptr);
    if (m_p1) return m_p1->Progress(Ticks(done));
    return S_OK;
  }

  IWMDMProgress* m_p1 = nullptr;
  IWMDMProgress2* m_p2 = nullptr;
  IWMDMProgress3* m_p3 = nullptr;
  ULONGLONG m_total = 0;
  ULONGLONG m_base = 0;
  HRESULT m_answer = S_OK;
};

// ---- objects -------------------------------------------------------------------------------------
struct Info {
  uint32_t storageId = 0;
  uint32_t id = 0;  // 0: the storage's top level
  // For an object directly below the storage this may be 0 or kTopLevel, and GetParent treats both
  // alike.
  uint32_t parentId = 0;
  std::wstring name;
  ULONGLONG size = 0;
  time_t modified = 0;
  // The default matters: MakeStorage fills in little more than the storage and a name for the top
  // level and relies on id 0 and the folder type being set here.
  LIBMTP_filetype_t type = LIBMTP_FILETYPE_FOLDER;

  // Albums and playlists are not folders here, although they refer to other objects. They are
  // listed as files with no children, and deleting one does not touch its tracks.
  bool IsFolder() const { return id == 0 || type == LIBMTP_FILETYPE_FOLDER; }
  // What libmtp takes as the parent of a new object inside this one.
  uint32_t ParentForChildren() const { return id == 0 ? kTopLevel : id; }
};

// Copies all it needs, so the libmtp record can be destroyed right after the call, as ChildrenOf
// and MakeStorage do.
Info InfoOf(const LIBMTP_file_t& file) {
  Info info;
  info.storageId = file.storage_id;
  info.id = file.item_id;
  info.parentId = file.parent_id;
  info.name = FromLibmtp(file.filename);
  info.size = file.filesize;
  info.modified = file.modificationdate;
  info.type = file.filetype;
  return info;
}

// Searches the list kept in the device record without asking the player. The pointer is good until
// the next LIBMTP_Get_Storage, which builds the list anew, and the free space in it is as old as
// the last such call. Callers that need a current figure fetch first.
LIBMTP_devicestorage_t* StorageRecord(const SessionPtr& session, uint32_t storageId) {
  for (LIBMTP_devicestorage_t* s = session->device->storage; s; s = s->next)
    if (s->id == storageId) return s;
  return nullptr;
}

// Under LibmtpLock, on a live session: the children of an object, in the device's order.
HRESULT ChildrenOf(const SessionPtr& session, const Info& parent, std::vector<Info>* children) {
  if (!session->Alive()) return WMDM_E_INTERFACEDEAD;  // a failure on the way closed it
  // Errors left by an earlier call would make an empty folder look like a failed listing at the
  // end of this function.
  LIBMTP_Clear_Errorstack(session->device);
  LIBMTP_file_t* files =
      LIBMTP_Get_Files_And_Folders(session->device, parent.storageId, parent.id == 0 ? kTopLevel : parent.id);
  for (LIBMTP_file_t* f = files; f;) {
    children->push_back(InfoOf(*f));
    // The link has to be read before the record that holds it is destroyed.
    LIBMTP_file_t* next = f->next;
    LIBMTP_destroy_file_t(f);
    f = next;
  }
  // No list at all is either an empty folder or a failure; the error stack tells which.
  if (!files && LIBMTP_Get_Errorstack(session->device)) return FailureOf(session);
  return S_OK;
}

// Compares names exactly, upper and lower case included, and takes the first match in the device's
// order. No match gives S_FALSE and leaves the output untouched. S_FALSE passes a FAILED test, so
// callers must check for it or for S_OK before they use the output.
HRESULT FindChild(const SessionPtr& session, const Info& parent, const std::wstring& name, Info* found) {
  std::vector<Info> children;
  HRESULT hr = ChildrenOf(session, parent, &children);
  if (FAILED(hr)) return hr;
  for (const Info& child : children)
    if (child.name == name) {
      *found = child;
      return S_OK;
    }
  return S_FALSE;
}

// Deletes depth first, the folder itself after all that is in it. The first failure ends the walk:
// what was already deleted stays deleted, while the folders above the failure remain, so the rest
// can still be reached and the deletion tried again.
HRESULT DeleteTree(const SessionPtr& session, const Info& object) {
  if (!session->Alive()) return WMDM_E_INTERFACEDEAD;
  if (object.IsFolder()) {
    std::vector<Info> children;
    HRESULT hr = ChildrenOf(session, object, &children);
    if (FAILED(hr)) return hr;
    for (const Info& child : children) {
      hr = DeleteTree(session, child);
      if (FAILED(hr)) return hr;
    }
  }
  if (LIBMTP_Delete_Object(session->device, object.id) != 0) return FailureOf(session);
  return S_OK;
}

// Sums the sizes for the progress total before a read: a folder with files of 300 and 700 bytes
// gives 1000. A folder that cannot be listed counts as 0 and is no error here; ReadTree lists it
// again and reports the failure itself.
ULONGLONG TreeBytes(const SessionPtr& session, const Info& object) {
  if (!object.IsFolder()) return object.size;
  std::vector<Info> children;
  if (FAILED(ChildrenOf(session, object, &children))) return 0;
  ULONGLONG total = 0;
  for (const Info& child : children) total += TreeBytes(session, child);
  return total;
}

// Applied to names going to the player and, in ReadTree, to names coming from it, where each one
// is joined to a local path. A name like "AC/DC" would become two path parts there, and ".." would
// lead out of the target folder.
bool ValidName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find(L'/') == std::wstring::npos;
}

// ---- the enumerator and the globals -------------------------------------------------------------

IWMDMStorage* Make(const SessionPtr& session, const Info& info);

// Walks a list that was fixed when the enumerator was made; Reset goes back to its start and does
// not ask the player again. Children added or deleted later show up in a new EnumStorage. The
// enumerator takes over one reference for each storage passed in and gives them back in its
// destructor.
class CStorageEnum : public com::CUnknownImpl<IWMDMEnumStorage> {
public:
  CStorageEnum(SessionPtr session, std::vector<IWMDMStorage*> storages)
      : m_session(std::move(session)), m_storages(std::move(storages)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IWMDMEnumStorage, IUnknown>(riid, object);
  }
  HRESULT Next(ULONG count, IWMDMStorage** storages, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!storages) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    // Each storage handed out gets a reference of its own, which the caller must release. With
    // three storages and a count of 2, the first call gives two and S_OK, the second gives one and
    // S_FALSE.
    ULONG got = 0;
    while (got < count && m_next < m_storages.size()) {
      storages[got] = m_storages[m_next++];
      storages[got++]->AddRef();
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count, ULONG* skipped) override {
    // Cut to what is left: skipping 5 with 2 remaining moves by 2, reports 2 and answers S_FALSE.
    ULONG n = static_cast<ULONG>(std::min<size_t>(count, m_storages.size() - m_next));
    m_next += n;
    if (skipped) *skipped = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    m_next = 0;
    return S_OK;
  }
  HRESULT Clone(IWMDMEnumStorage** enumerator) override {
    if (!enumerator) return E_INVALIDARG;
    // The copy's destructor releases every storage just as this one's does, so the copy needs
    // references of its own before it gets the list.
    for (IWMDMStorage* storage : m_storages) storage->AddRef();
    auto* copy = new CStorageEnum(m_session, m_storages);
    // The copy goes on from the same position, and from then on the two move independently.
    copy->m_next = m_next;
    *enumerator = copy;
    return S_OK;
  }

private:
  ~CStorageEnum() override {
    for (IWMDMStorage* storage : m_storages) storage->Release();
  }

  SessionPtr m_session;
  std::vector<IWMDMStorage*> m_storages;  // one reference each
  // Stays at or below the number of storages; the subtraction in Skip depends on that, since it
  // would wrap otherwise.
  size_t m_next = 0;
};

// Keeps the storage's id and not a pointer to its record, because the records are replaced
// whenever the storage list is fetched. Read looks the record up again each time.
class CGlobals : public com::CUnknownImpl<IWMDMStorageGlobals> {
public:
  CGlobals(SessionPtr session, uint32_t storageId) : m_session(std::move(session)), m_storageId(storageId) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return QueryAs<IWMDMStorageGlobals, IUnknown>(riid, object);
  }
  HRESULT GetCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    *capabilities = WMDM_STORAGE_ATTR_FILESYSTEM | WMDM_STORAGE_ATTR_FOLDERS;
    return S_OK;
  }
  HRESULT GetSerialNumber(PWMDMID, BYTE*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetTotalSize(DWORD* low, DWORD* high) override {
    return Read([](const LIBMTP_devicestorage_t& s) { return s.MaxCapacity; }, low, high);
  }
  HRESULT GetTotalFree(DWORD* low, DWORD* high) override {
    return Read([](const LIBMTP_devicestorage_t& s) { return s.FreeSpaceInBytes; }, low, high);
  }
  HRESULT GetTotalBad(DWORD*, DWORD*) override { return WMDM_E_NOTSUPPORTED; }  // MTP does not tell
  HRESULT GetStatus(DWORD* status) override {
    if (!status) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    *status = WMDM_STATUS_READY;
    return S_OK;
  }
  HRESULT Initialize(UINT, IWMDMProgress*) override { return WMDM_E_NOTSUPPORTED; }

private:
  // Shared by the total and the free size; the field argument picks which number of the record is
  // returned. The lock covers the fetch, the lookup and the read, so no other thread can replace
  // the list in between.
  template <class F>
  HRESULT Read(F field, DWORD* low, DWORD* high) {
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    // Asks the player for its storages again, since the free space changes with each transfer and
    // deletion.
    if (LIBMTP_Get_Storage(m_session->device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return FailureOf(m_session);
    LIBMTP_devicestorage_t* record = StorageRecord(m_session, m_storageId);
    if (!record) return WMDM_E_INTERFACEDEAD;  // the storage went away
    Split(field(*record), low, high);
    return S_OK;
  }

  SessionPtr m_session;
  uint32_t m_storageId;
};

// ---- the storage --------------------------------------------------------------------------------

class CStorage : public com::CUnknownImpl<IWMDMStorage4>, public IWMDMStorageControl3 {
public:
  // The info is a snapshot: name, size, date and type are answered from it without asking the
  // player. Rename updates the name in this object, but another storage object made earlier for
  // the same id keeps the old one.
  CStorage(SessionPtr session, Info info) : m_session(std::move(session)), m_info(std::move(info)) {}

  // IUnknown is answered through the IWMDMStorage4 side whichever interface the call came in on,
  // because COM compares objects by that pointer. The control interfaces need the cast to the
  // other base, whose address differs.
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
  // Both bases declare AddRef and Release. These overrides lead them to one count, so a reference
  // taken through a control interface keeps the whole object alive.
  ULONG AddRef() override { return com::CUnknownImpl<IWMDMStorage4>::AddRef(); }
  ULONG Release() override { return com::CUnknownImpl<IWMDMStorage4>::Release(); }

  uint32_t ObjectId() const { return m_info.id; }
  const Session* Owner() const { return m_session.get(); }

  // ---- IWMDMStorage ----
  HRESULT SetAttributes(DWORD, _WAVEFORMATEX*) override { return WMDM_E_NOTSUPPORTED; }
  HRESULT GetStorageGlobals(IWMDMStorageGlobals** globals) override {
    if (!globals) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    *globals = new CGlobals(m_session, m_info.storageId);
    return S_OK;
  }
  HRESULT GetAttributes(DWORD* attributes, _WAVEFORMATEX* format) override {
    if (!attributes) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    // No audio format is told here, so a caller's structure comes back zeroed instead of with
    // whatever it held.
    if (format) std::memset(format, 0, sizeof *format);
    if (m_info.id == 0)
      *attributes = WMDM_STORAGE_ATTR_FILESYSTEM | WMDM_STORAGE_ATTR_FOLDERS | WMDM_FILE_ATTR_FOLDER;
    else
      *attributes = m_info.IsFolder() ? WMDM_FILE_ATTR_FOLDER : WMDM_FILE_ATTR_FILE;
    return S_OK;
  }
  HRESULT GetName(LPWSTR name, UINT maxChars) override {
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    return CopyText(m_info.name, name, maxChars);
  }
  HRESULT GetDate(PWMDMDATETIME date) override {
    if (!date) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    // A zero or negative time means no usable date, and the caller gets an error instead of a date
    // in 1970 or before.
    if (m_info.modified <= 0) return WMDM_E_NOTSUPPORTED;
    std::tm local = {};
    time_t when = m_info.modified;
    // The broken-down time counts years from 1900 and months from 0, hence the additions below: a
    // year of 124 and a month of 0 become 2024 and 1.
    localtime_r(&when, &local);
    *date = {static_cast<WORD>(local.tm_year + 1900), static_cast<WORD>(local.tm_mon + 1),
             static_cast<WORD>(local.tm_mday),        static_cast<WORD>(local.tm_hour),
             static_cast<WORD>(local.tm_min),         static_cast<WORD>(local.tm_sec)};
    return S_OK;
  }
  HRESULT GetSize(DWORD* low, DWORD* high) override {
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    Split(m_info.IsFolder() ? 0 : m_info.size, low, high);
    return S_OK;
  }
  HRESULT EnumStorage(IWMDMEnumStorage** enumerator) override {
    if (!enumerator) return E_INVALIDARG;
    *enumerator = nullptr;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    std::vector<Info> children;
    // A file gets an empty enumerator and not an error, so a caller can walk a tree without
    // checking attributes first.
    if (m_info.IsFolder()) {
      HRESULT hr = ChildrenOf(m_session, m_info, &children);
      if (FAILED(hr)) return hr;
    }
    std::vector<IWMDMStorage*> storages;
    // The listing already holds what a storage object needs, so no further request per child is
    // made. The references created here pass to the enumerator.
    for (const Info& child : children) storages.push_back(Make(m_session, child));
    *enumerator = MakeStorageEnum(m_session, std::move(storages));
    return S_OK;
  }
  // ---- IWMDMStorage2 ----
  HRESULT GetStorage(LPCWSTR name, IWMDMStorage** storage) override {
    if (!name || !storage) return E_INVALIDARG;
    *storage = nullptr;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    Info child;
    HRESULT hr = FindChild(m_session, m_info, name, &child);
    if (FAILED(hr)) return hr;
    // FindChild's S_FALSE would count as success for the caller, who would then use a null
    // storage; it has to become an error here.
    if (hr == S_FALSE) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *storage = Make(m_session, child);
    return S_OK;
  }
  // ---- IWMDMStorage3 ----
  HRESULT GetMetadata(IWMDMMetaData** metadata) override {
    if (!metadata) return E_INVALIDARG;
    *metadata = nullptr;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    Items items;
    // The top level is no MTP object and has no properties to read, so it answers with an empty
    // set of items.
    if (m_info.id == 0) {
      *metadata = new CMetaData(std::move(items.list));
      return S_OK;
    }
    // Format, name and size come from the snapshot and are there even if the reads below fail.
    // Those reads add the texts and numbers for tracks, albums and playlists; when one gives
    // nothing, its items are simply missing and the call still succeeds.
    items.Dword(L"WMDM/FormatCode", FormatOf(m_info.type));
    items.Text(L"WMDM/FileName", m_info.name);
    if (!m_info.IsFolder()) items.Qword(L"WMDM/FileSize", m_info.size);
    LIBMTP_mtpdevice_t* device = m_session->device;
    if (LIBMTP_FILETYPE_IS_AUDIO(m_info.type)) {
      if (LIBMTP_track_t* track = LIBMTP_Get_Trackmetadata(device, m_info.id)) {
        std::wstring artist = FromLibmtp(track->artist);
        std::wstring albumArtist =
            TakeText(LIBMTP_Get_String_From_Object(device, m_info.id, LIBMTP_PROPERTY_AlbumArtist));
        items.Text(L"WMDM/Title", FromLibmtp(track->title));
        items.Text(L"WMDM/Author", artist);
        items.Text(L"WMDM/AlbumArtist", albumArtist.empty() ? artist : albumArtist);
        items.Text(L"WMDM/AlbumTitle", FromLibmtp(track->album));
        items.Text(L"WMDM/Genre", FromLibmtp(track->genre));
        items.Text(L"WMDM/Composer", FromLibmtp(track->composer));
        items.Dword(L"WMDM/Track", track->tracknumber);
        items.Dword(L"WMDM/Bitrate", track->bitrate);
        // A track of three minutes, 180000 ms, becomes 1800000000. The duration is widened before
        // the multiplication because the product would overflow 32 bits for tracks longer than
        // about 429 seconds.
        items.Qword(L"WMDM/Duration", ULONGLONG{track->duration} * 10000);  // ms to 100 ns
        LIBMTP_destroy_track_t(track);
      }
    } else if (m_info.type == LIBMTP_FILETYPE_ALBUM) {
      if (LIBMTP_album_t* album = LIBMTP_Get_Album(device, m_info.id)) {
        items.Text(L"WMDM/Title", FromLibmtp(album->name));
        items.Text(L"WMDM/Author", FromLibmtp(album->artist));
        items.Text(L"WMDM/AlbumArtist", FromLibmtp(album->artist));
        items.Text(L"WMDM/Genre", FromLibmtp(album->genre));
        LIBMTP_destroy_album_t(album);
      }
    } else if (m_info.type == LIBMTP_FILETYPE_PLAYLIST) {
      if (LIBMTP_playlist_t* playlist = LIBMTP_Get_Playlist(device, m_info.id)) {
        items.Text(L"WMDM/Title", FromLibmtp(playlist->name));
        LIBMTP_destroy_playlist_t(playlist);
      }
    }
    LIBMTP_Clear_Errorstack(device);  // a property the player lacks is no failure of the read
    *metadata = new CMetaData(std::move(items.list));
    return S_OK;
  }
  HRESULT SetMetadata(IWMDMMetaData* metadata) override {
    if (!metadata) return E_INVALIDARG;
    // Read before the lock is taken, so the caller's metadata object does its work without holding
    // up other threads that want libmtp.
    ItemReader items(metadata);
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    if (m_info.id == 0) return WMDM_E_NOTSUPPORTED;
    return WriteItems(items);
  }
  HRESULT CreateEmptyMetadataObject(IWMDMMetaData** metadata) override {
    if (!metadata) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    *metadata = new CMetaData;
    return S_OK;
  }
  HRESULT SetEnumPreference(DWORD*, DWORD, void*) override { return S_OK; }
  // ---- IWMDMStorage4 ----
  HRESULT SetReferences(DWORD count, IWMDMStorage** references) override {
    if (count && !references) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    std::vector<uint32_t> ids;
    for (DWORD i = 0; i < count; ++i) {
      auto* mine = references[i] ? dynamic_cast<CStorage*>(references[i]) : nullptr;
      // Null entries, storages of another class or another session, and top levels are left out
      // without an error. An id means something just within its own player, which is why the owner
      // is compared. The order of the rest is kept, and so are duplicates.
      if (mine && mine->Owner() == m_session.get() && mine->ObjectId() != 0) ids.push_back(mine->ObjectId());
    }
    LIBMTP_mtpdevice_t* device = m_session->device;
    int rc = -1;
    if (m_info.type == LIBMTP_FILETYPE_ALBUM) {
      // The whole record is read first and sent back with a new track list, because the update
      // takes a complete album. Starting from an empty record would lose its name, artist and
      // genre.
      LIBMTP_album_t* album = LIBMTP_Get_Album(device, m_info.id);
      if (!album) return FailureOf(m_session);
      SetTracks(&album->tracks, &album->no_tracks, ids);
      rc = LIBMTP_Update_Album(device, album);
      LIBMTP_destroy_album_t(album);
    } else if (m_info.type == LIBMTP_FILETYPE_PLAYLIST) {
      LIBMTP_playlist_t* playlist = LIBMTP_Get_Playlist(device, m_info.id);
      if (!playlist) return FailureOf(m_session);
      SetTracks(&playlist->tracks, &playlist->no_tracks, ids);
      rc = LIBMTP_Update_Playlist(device, playlist);
      LIBMTP_destroy_playlist_t(playlist);
    } else {
      return WMDM_E_NOTSUPPORTED;  // libmtp sets references of albums and playlists only
    }
    return rc == 0 ? S_OK : FailureOf(m_session);
  }
  HRESULT GetReferences(DWORD* count, IWMDMStorage*** references) override {
    if (!count || !references) return E_INVALIDARG;
    *count = 0;
    *references = nullptr;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    std::vector<uint32_t> ids;
    LIBMTP_mtpdevice_t* device = m_session->device;
    if (m_info.type == LIBMTP_FILETYPE_ALBUM) {
      if (LIBMTP_album_t* album = LIBMTP_Get_Album(device, m_info.id)) {
        ids.assign(album->tracks, album->tracks + album->no_tracks);
        LIBMTP_destroy_album_t(album);
      }
    } else if (m_info.type == LIBMTP_FILETYPE_PLAYLIST) {
      if (LIBMTP_playlist_t* playlist = LIBMTP_Get_Playlist(device, m_info.id)) {
        ids.assign(playlist->tracks, playlist->tracks + playlist->no_tracks);
        LIBMTP_destroy_playlist_t(playlist);
      }
    }
    // An album or playlist that cannot be read is answered like one with no references: S_OK,
    // count 0 and a null array.
    LIBMTP_Clear_Errorstack(device);
    if (ids.empty()) return S_OK;
    // The array is allocated for the caller, who frees it and releases each entry. Entries can be
    // null, so they must be checked before use; the count includes them, which keeps the positions
    // equal to those in the album or playlist.
    auto** out = static_cast<IWMDMStorage**>(CoTaskMemAlloc(ids.size() * sizeof(IWMDMStorage*)));
    if (!out) return E_OUTOFMEMORY;
    for (size_t i = 0; i < ids.size(); ++i) out[i] = MakeStorage(m_session, m_info.storageId, ids[i]);
    LIBMTP_Clear_Errorstack(device);  // a reference to an object that is gone comes back null
    *count = static_cast<DWORD>(ids.size());
    *references = out;
    return S_OK;
  }
  HRESULT GetParent(IWMDMStorage** parent) override {
    if (!parent) return E_INVALIDARG;
    *parent = nullptr;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    // Nothing stands above the top-level objects: the storage is not a folder of the tree.
    if (m_info.id == 0 || m_info.parentId == 0 || m_info.parentId == kTopLevel) return S_FALSE;
    *parent = MakeStorage(m_session, m_info.storageId, m_info.parentId);
    return *parent ? S_OK : FailureOf(m_session);
  }

  // ---- IWMDMStorageControl ----
  HRESULT Insert(UINT mode, LPWSTR file, IWMDMOperation*, IWMDMProgress* progress, IWMDMStorage** newObject) override {
    if (newObject) *newObject = nullptr;
    std::wstring name = file ? file : L"";
    // For a folder the text is the new folder's name, not a path on the PC. For a file it is the
    // source path, and the empty destination lets InsertObject take the name from the path's last
    // part.
    if (mode & WMDM_CONTENT_FOLDER) return InsertFolder(name, newObject);
    return InsertObject(mode, WMDM_FILE_ATTR_FILE, name, L"", progress, nullptr, newObject);
  }
  HRESULT Delete(UINT mode, IWMDMProgress*) override {
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    if (m_info.id == 0) return E_INVALIDARG;  // a storage is not deleted
    // Without the recursive flag a folder must be empty. The check and the deletion are under one
    // lock, so no other thread of this program can put something in between them.
    if (m_info.IsFolder() && !(mode & WMDM_MODE_RECURSIVE)) {
      std::vector<Info> children;
      HRESULT hr = ChildrenOf(m_session, m_info, &children);
      if (FAILED(hr)) return hr;
      if (!children.empty()) return HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY);
    }
    return DeleteTree(m_session, m_info);
  }
  HRESULT Rename(UINT, LPWSTR newName, IWMDMProgress*) override {
    std::wstring name = newName ? newName : L"";
    if (!ValidName(name)) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    if (m_info.id == 0) return E_INVALIDARG;
    std::string bytes = ToLibmtp(name);
    // libmtp takes the name as a writable char pointer, so it gets a buffer of its own with a
    // terminating null.
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    if (LIBMTP_Set_Object_Filename(m_session->device, m_info.id, text.data()) != 0) return FailureOf(m_session);
    // Changed after the player accepted the name, so a failed rename leaves the snapshot as it
    // was.
    m_info.name = name;
    return S_OK;
  }
  HRESULT Read(UINT mode, LPWSTR file, IWMDMProgress* progress, IWMDMOperation*) override {
    std::wstring target = file ? file : L"";
    if (target.empty()) return E_INVALIDARG;
    bool overwrite = (mode & WMDM_FILE_CREATE_OVERWRITE) != 0;
    std::error_code ec;
    // Looks at the path itself without following a link, so a dangling link counts as existing
    // too. The test comes before any request to the player; the overwrite flag is also passed on,
    // because each file below the target is put in place on its own.
    if (!overwrite && fs::symlink_status(ToLibmtp(target), ec).type() != fs::file_type::not_found) return WMDM_E_EXISTS;
    Relay relay(mode, progress);
    HRESULT hr;
    {
      Guard hold(LibmtpLock());
      if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
      // The sizes of the whole tree are added up first, so a folder read shows one run of progress
      // from start to end and not one per file.
      relay.Begin(TreeBytes(m_session, m_info));
      ULONGLONG done = 0;
      hr = ReadTree(m_info, ToLibmtp(target), overwrite, relay, done);
    }
    // Called after the lock is released, with the result of the read. The early returns all stand
    // before Begin, so a caller who saw the start also sees the end.
    relay.End(hr);
    return hr;
  }
  HRESULT Move(UINT, IWMDMStorage*, IWMDMProgress*) override { return WMDM_E_NOTSUPPORTED; }
  // ---- IWMDMStorageControl2 and 3 ----
  HRESULT Insert2(UINT mode, LPWSTR sourceFile, LPWSTR destinationName, IWMDMOperation*, IWMDMProgress* progress,
                  IUnknown*, IWMDMStorage** newObject) override {
    return InsertObject(mode, WMDM_FILE_ATTR_FILE, sourceFile ? sourceFile : L"",
                        destinationName ? destinationName : L"", progress, nullptr, newObject);
  }
  HRESULT Insert3(UINT mode, UINT type, LPWSTR sourceFile, LPWSTR destinationName, IWMDMOperation*,
                  IWMDMProgress* progress, IWMDMMetaData* metadata, IUnknown*, IWMDMStorage** newObject) override {
    return InsertObject(mode, type, sourceFile ? sourceFile : L"", destinationName ? destinationName : L"", progress,
                        metadata, newObject);
  }

  // ---- the storage's own parts: metadata written, inserts, reads ----

private:
  ~CStorage() override = default;

  static void SetTracks(uint32_t** tracks, uint32_t* count, const std::vector<uint32_t>& ids) {
    // The old array came from libmtp, which allocates with malloc, so it is freed with free and
    // the new one comes from malloc in turn. The count is set after the array is filled, so the
    // two agree at every exit.
    std::free(*tracks);
    *tracks = nullptr;
    *count = 0;
    if (ids.empty()) return;
    *tracks = static_cast<uint32_t*>(std::malloc(ids.size() * sizeof(uint32_t)));  // libmtp frees it
    if (!*tracks) return;
    std::memcpy(*tracks, ids.data(), ids.size() * sizeof(uint32_t));
    *count = static_cast<uint32_t>(ids.size());
  }

  // Under LibmtpLock: the items that MTP object properties can hold; the rest is not kept.
  HRESULT WriteItems(const ItemReader& items) {
    LIBMTP_mtpdevice_t* device = m_session->device;
    struct TextRow {
      const wchar_t* item;
      LIBMTP_property_t property;
    } texts[] = {
        {L"WMDM/Title", LIBMTP_PROPERTY_Name},
        {L"WMDM/Author", LIBMTP_PROPERTY_Artist},
        {L"WMDM/AlbumArtist", LIBMTP_PROPERTY_AlbumArtist},
        {L"WMDM/AlbumTitle", LIBMTP_PROPERTY_AlbumName},
        {L"WMDM/Genre", LIBMTP_PROPERTY_Genre},
        {L"WMDM/Composer", LIBMTP_PROPERTY_Composer},
    };
    for (const TextRow& row : texts) {
      // An item that is absent leaves the player's property as it was, while one that is present
      // but empty overwrites it with an empty text. This lets a caller change the genre alone.
      if (!items.Find(row.item)) continue;
      LIBMTP_Set_Object_String(device, m_info.id, row.property, ToLibmtp(items.Text(row.item)).c_str());
    }
    LIBMTP_Clear_Errorstack(device);  // properties the player does not keep are no failure
    const Item* cover = items.Find(L"WMDM/AlbumCoverData");
    if (!cover || cover->value.empty()) return S_OK;
    LIBMTP_filesampledata_t* sample = LIBMTP_new_filesampledata_t();
    if (!sample) return E_OUTOFMEMORY;
    // Has to come from malloc, since destroying the sample frees the data with free.
    sample->data = static_cast<char*>(std::malloc(cover->value.size()));  // freed by libmtp
    if (!sample->data) {
      LIBMTP_destroy_filesampledata_t(sample);
      return E_OUTOFMEMORY;
    }
    std::memcpy(sample->data, cover->value.data(), cover->value.size());
    sample->size = cover->value.size();
    sample->width = static_cast<uint32_t>(items.Number(L"WMDM/AlbumCoverWidth"));
    sample->height = static_cast<uint32_t>(items.Number(L"WMDM/AlbumCoverHeight"));
    LIBMTP_filetype_t format = TypeOfFormat(static_cast<DWORD>(items.Number(L"WMDM/AlbumCoverFormat", 0x3801)));
    // A cover format that has no libmtp type is sent as JPEG instead of being refused.
    sample->filetype = format == LIBMTP_FILETYPE_UNKNOWN ? LIBMTP_FILETYPE_JPEG : format;
    int rc = LIBMTP_Send_Representative_Sample(device, m_info.id, sample);
    LIBMTP_destroy_filesampledata_t(sample);
    // The cover is the one part whose failure reaches the caller. By then the texts have been
    // sent, so an error here does not mean that nothing was changed.
    return rc == 0 ? S_OK : FailureOf(m_session);
  }

  HRESULT InsertFolder(const std::wstring& name, IWMDMStorage** newObject) {
    if (!ValidName(name)) return E_INVALIDARG;
    Guard hold(LibmtpLock());
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    if (!m_info.IsFolder()) return E_INVALIDARG;
    Info existing;
    HRESULT hr = FindChild(m_session, m_info, name, &existing);
    if (FAILED(hr)) return hr;
    // A name already used in this folder is refused whatever kind of object has it, and there is
    // no overwrite for folders.
    if (hr == S_OK) return WMDM_E_EXISTS;
    std::string bytes = ToLibmtp(name);
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    uint32_t id = LIBMTP_Create_Folder(m_session->device, text.data(), m_info.ParentForChildren(), m_info.storageId);
    if (id == 0) return FailureOf(m_session);
    if (newObject) *newObject = MakeStorage(m_session, m_info.storageId, id);
    return S_OK;
  }

  // An object of this folder: a file sent from the PC (with the track's metadata when it is
  // audio), or an album or playlist. The new object is sent before an old one of that name is
  // deleted, so a failed overwrite keeps the old one; a failed send leaves no partial object.
  HRESULT InsertObject(UINT mode, UINT type, const std::wstring& source, const std::wstring& dest,
                       IWMDMProgress* progress, IWMDMMetaData* metadata, IWMDMStorage** newObject) {
    if (newObject) *newObject = nullptr;
    std::wstring name = dest;
    // With no destination name the last part of the source path is used: "/music/a.mp3" gives
    // "a.mp3". A path ending in a slash has an empty last part, which the next check refuses.
    if (name.empty() && !source.empty()) name = FromLibmtp(fs::path(ToLibmtp(source)).filename().c_str());
    if (!ValidName(name)) return E_INVALIDARG;
    if ((type & WMDM_FILE_ATTR_FILE) && source.empty()) return E_INVALIDARG;
    ItemReader items(metadata);
    DWORD format = static_cast<DWORD>(items.Number(L"WMDM/FormatCode"));
    // The format code in the metadata decides this, not the type flags. An album or playlist is
    // made from its metadata alone, so its source, if one is given, is not opened.
    bool abstract =
        format == WMDM_FORMATCODE_ABSTRACTAUDIOALBUM || format == WMDM_FORMATCODE_ABSTRACTAUDIOVIDEOPLAYLIST;
    if (!(type & WMDM_FILE_ATTR_FILE) && !abstract && source.empty()) return WMDM_E_NOTSUPPORTED;
    ULONGLONG size = 0;
    std::string from = ToLibmtp(source);
    if (!abstract) {
      struct stat st = {};
      // Checked before the lock and before any request, so a missing source costs no traffic to
      // the player. Links are followed; folders and devices are refused, since the size must be
      // known before sending.
      if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      size = static_cast<ULONGLONG>(st.st_size);
    }

    Relay relay(mode, progress);
    IWMDMStorage* created = nullptr;
    HRESULT hr;
    {
      Guard hold(LibmtpLock());
      if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
      if (!m_info.IsFolder()) return E_INVALIDARG;
      std::vector<Info> children;
      hr = ChildrenOf(m_session, m_info, &children);
      if (FAILED(hr)) return hr;
      Info existing;
      std::vector<uint32_t> sameName;
      // A player can hold several objects of one name in a folder. The first is the one an
      // overwrite replaces; all their ids are collected so that the send's record can tell each of
      // them from the new object.
      for (const Info& child : children)
        if (child.name == name) {
          if (sameName.empty()) existing = child;
          sameName.push_back(child.id);
        }
      bool replace = !sameName.empty();
      // A folder is not replaced by a file even when the caller asks for overwriting.
      if (replace && (!(mode & WMDM_FILE_CREATE_OVERWRITE) || existing.IsFolder())) return WMDM_E_EXISTS;
      if (!abstract) {
        if (LIBMTP_Get_Storage(m_session->device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) return FailureOf(m_session);
        LIBMTP_devicestorage_t* record = StorageRecord(m_session, m_info.storageId);
        if (!record) return WMDM_E_INTERFACEDEAD;
        // The full size must be free even for an overwrite, because the old object stays until the
        // new one is whole. Replacing a file of 40 MB with one of the same size needs another 40
        // MB.
        if (size > record->FreeSpaceInBytes) return WMDM_E_STORAGEFULL;
      }
      // A send the program or the player does not live through leaves what reached the player:
      // its record takes it away at the next connect. The objects of that name there before it
      // (the one an overwrite replaces) are in the record, and stay.
      std::optional<SendRecord> record;
      // Albums and playlists carry no file content that could be cut short, so they get no record.
      // The parent is stored in the form libmtp takes, because RemovePartialSends passes it to the
      // listing unchanged.
      if (!abstract)
        record.emplace(*m_session, PendingSend{m_info.storageId, m_info.ParentForChildren(), sameName, ToLibmtp(name)});
      relay.Begin(size);
      uint32_t id = 0;
      hr = abstract ? CreateAbstract(format, name, items, &id) : Send(from, name, size, items, relay, &id);
      // The new object is whole: from here on an end of the program leaves it, and at worst the
      // old one beside it.
      if (hr == S_OK && record) record->Done();
      // If the old object cannot be deleted the whole insert counts as failed, and the next step
      // then takes the new one away again. The folder ends as it was and not with two objects of
      // one name.
      if (hr == S_OK && replace && LIBMTP_Delete_Object(m_session->device, existing.id) != 0) hr = FailureOf(m_session);
      // An id can be set although the send failed, when the player had already made the object.
      // The session is tested because handling a failure may have closed it, and then the device
      // must not be used.
      if (hr != S_OK && id != 0 && m_session->Alive()) {
        LIBMTP_Delete_Object(m_session->device, id);
        LIBMTP_Clear_Errorstack(m_session->device);
      }
      // After a failure with the player still there the cleanup above has been done, so the record
      // can go. If the session died, the line stays in the file for the next connect.
      if (record && m_session->Alive()) record->Done();
      if (hr == S_OK) {
        created = MakeStorage(m_session, m_info.storageId, id);
        if (!created) hr = FailureOf(m_session);
      }
    }
    // Outside the lock, like the end of a read. No return stands between Begin and this line, so
    // each start is followed by its end.
    relay.End(hr);
    if (newObject)
      *newObject = created;
    else if (created)
      created->Release();
    return hr;
  }

  // Under LibmtpLock.
  HRESULT Send(const std::string& from, const std::wstring& name, ULONGLONG size, const ItemReader& items, Relay& relay,
               uint32_t* id) {
    LIBMTP_mtpdevice_t* device = m_session->device;
    LIBMTP_filetype_t type = TypeOfFormat(static_cast<DWORD>(items.Number(L"WMDM/FormatCode")));
    // The format code from the metadata comes first; when it is missing, unknown or names a
    // folder, the type is taken from the file name.
    if (type == LIBMTP_FILETYPE_UNKNOWN || type == LIBMTP_FILETYPE_FOLDER) type = TypeOfName(name);
    int rc;
    // Audio goes as a track, so its metadata travels with the file in one call. Everything else is
    // sent as a plain file, and of the metadata just the format code has a say in it.
    if (LIBMTP_FILETYPE_IS_AUDIO(type)) {
      LIBMTP_track_t* track = LIBMTP_new_track_t();
      if (!track) return E_OUTOFMEMORY;
      track->filename = Dup(name);
      track->title = Dup(items.Text(L"WMDM/Title"));
      track->artist =
          Dup(items.Text(L"WMDM/Author").empty() ? items.Text(L"WMDM/AlbumArtist") : items.Text(L"WMDM/Author"));
      track->album = Dup(items.Text(L"WMDM/AlbumTitle"));
      track->genre = Dup(items.Text(L"WMDM/Genre"));
      track->composer = Dup(items.Text(L"WMDM/Composer"));
      // Track numbers have 16 bits in libmtp: 70000 is sent as 65535, where a plain cast would
      // give 4464.
      track->tracknumber = static_cast<uint16_t>(std::min<ULONGLONG>(items.Number(L"WMDM/Track"), 0xFFFF));
      // The reverse of GetMetadata, from units of 100 ns to milliseconds: 1800000000 becomes
      // 180000. The division comes before the cap, so durations are cut just when they exceed 32
      // bits of milliseconds.
      track->duration =
          static_cast<uint32_t>(std::min<ULONGLONG>(items.Number(L"WMDM/Duration") / 10000, 0xFFFFFFFFull));
      track->bitrate = static_cast<uint32_t>(items.Number(L"WMDM/Bitrate"));
      track->filesize = size;
      track->filetype = type;
      track->parent_id = m_info.ParentForChildren();
      track->storage_id = m_info.storageId;
      // The relay's address goes along as the callback's data. The new id is copied out afterwards
      // whatever the result, and before the record is destroyed, because InsertObject needs it to
      // delete what a failed send left.
      rc = LIBMTP_Send_Track_From_File(device, from.c_str(), track, Relay::Callback, &relay);
      *id = track->item_id;
      LIBMTP_destroy_track_t(track);
    } else {
      LIBMTP_file_t* file = LIBMTP_new_file_t();
      if (!file) return E_OUTOFMEMORY;
      file->filename = Dup(name);
      file->filesize = size;
      file->filetype = type;
      file->parent_id = m_info.ParentForChildren();
      file->storage_id = m_info.storageId;
      rc = LIBMTP_Send_File_From_File(device, from.c_str(), file, Relay::Callback, &relay);
      *id = file->item_id;
      LIBMTP_destroy_file_t(file);
    }
    // Success needs both a zero result and an id, since without the id the new object could be
    // neither returned nor deleted.
    if (rc == 0 && *id != 0) return S_OK;
    // When the caller stopped the transfer, its own answer is the result. The errors libmtp noted
    // for the cancelled transfer are cleared, so they are not taken for the failure of a later
    // call.
    if (relay.Answer() != S_OK) {
      LIBMTP_Clear_Errorstack(device);
      return relay.Answer();
    }
    return FailureOf(m_session);
  }

  // Under LibmtpLock: an album or playlist with no references yet.
  HRESULT CreateAbstract(DWORD format, const std::wstring& name, const ItemReader& items, uint32_t* id) {
    LIBMTP_mtpdevice_t* device = m_session->device;
    int rc;
    if (format == WMDM_FORMATCODE_ABSTRACTAUDIOALBUM) {
      LIBMTP_album_t* album = LIBMTP_new_album_t();
      if (!album) return E_OUTOFMEMORY;
      album->name = Dup(name);
      // Albums prefer the album artist and fall back to the author, the other way round from a
      // track in Send.
      std::wstring artist = items.Text(L"WMDM/AlbumArtist");
      album->artist = Dup(artist.empty() ? items.Text(L"WMDM/Author") : artist);
      album->genre = Dup(items.Text(L"WMDM/Genre"));
      album->parent_id = m_info.ParentForChildren();
      album->storage_id = m_info.storageId;
      rc = LIBMTP_Create_New_Album(device, album);
      *id = album->album_id;
      LIBMTP_destroy_album_t(album);
    } else {
      // InsertObject comes here with one of two format codes, so what is not an album is a
      // playlist. A further abstract format would need its own branch here as well as in that
      // test.
      LIBMTP_playlist_t* playlist = LIBMTP_new_playlist_t();
      if (!playlist) return E_OUTOFMEMORY;
      playlist->name = Dup(name);
      playlist->parent_id = m_info.ParentForChildren();
      playlist->storage_id = m_info.storageId;
      rc = LIBMTP_Create_New_Playlist(device, playlist);
      *id = playlist->playlist_id;
      LIBMTP_destroy_playlist_t(playlist);
    }
    return rc == 0 && *id != 0 ? S_OK : FailureOf(m_session);
  }

  // Under LibmtpLock: a file to the PC path, a folder as a folder tree. Each file is put in
  // place only when whole, over an existing one only with overwrite: a read that fails or is
  // cancelled leaves what the PC had.
  HRESULT ReadTree(const Info& object, const std::string& target, bool overwrite, Relay& relay, ULONGLONG& done) {
    if (!m_session->Alive()) return WMDM_E_INTERFACEDEAD;
    if (!object.IsFolder()) {
      // Callback adds this to libmtp's count, which starts from 0 again for each file.
      relay.SetBase(done);
      HRESULT hr = WriteWholeFile(target, ".~", overwrite, [&](int fd) {
        if (LIBMTP_Get_File_To_File_Descriptor(m_session->device, object.id, fd, Relay::Callback, &relay) == 0)
          return S_OK;
        // As in Send, the caller's own answer goes before libmtp's error. FailureOf can close the
        // session, which is why the next line tests it before touching the device.
        HRESULT failure = relay.Answer() != S_OK ? relay.Answer() : FailureOf(m_session);
        if (m_session->Alive()) LIBMTP_Clear_Errorstack(m_session->device);
        return failure;
      });
      // Advanced by the size from the listing, the same number TreeBytes added to the total, so
      // the sum matches even if a different count of bytes arrived.
      if (hr == S_OK) done += object.size;
      return hr;
    }
    std::error_code ec;
    // A folder that is already there is accepted, so a tree can be read over an earlier copy. A
    // file standing in its place is an error.
    fs::create_directories(target, ec);
    if (ec) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    std::vector<Info> children;
    HRESULT hr = ChildrenOf(m_session, object, &children);
    if (FAILED(hr)) return hr;
    for (const Info& child : children) {
      if (!ValidName(child.name)) continue;  // a name that cannot be a file name here
      hr = ReadTree(child, target + "/" + ToLibmtp(child.name), overwrite, relay, done);
      // Files put in place before the failure stay on the PC; the walk undoes nothing.
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  SessionPtr m_session;
  Info m_info;
};

IWMDMStorage* Make(const SessionPtr& session, const Info& info) {
  return static_cast<IWMDMStorage4*>(new CStorage(session, info));
}

}  // namespace

// ---- making storages ----------------------------------------------------------------------------

IWMDMEnumStorage* MakeStorageEnum(const SessionPtr& session, std::vector<IWMDMStorage*> storages) {
  // The enumerator takes over the references held in the list, so the caller must not release
  // them.
  return new CStorageEnum(session, std::move(storages));
}

// Under LibmtpLock, on a live session. Null when the object cannot be read (it is gone).
IWMDMStorage* MakeStorage(const SessionPtr& session, uint32_t storageId, uint32_t objectId) {
  if (!session->Alive()) return nullptr;
  if (objectId == 0) {
    LIBMTP_devicestorage_t* record = StorageRecord(session, storageId);
    if (!record) return nullptr;
    // Id, parent, size, date and type keep their defaults, which mark the top level: id 0, a
    // folder, no size, and no date for GetDate to tell.
    Info top;
    top.storageId = storageId;
    top.name = FromLibmtp(record->StorageDescription);
    // Many players leave one of the two texts empty, so the volume's identifier stands in when
    // there is no description. If both are empty the storage has no name.
    if (top.name.empty()) top.name = FromLibmtp(record->VolumeIdentifier);
    return Make(session, top);
  }
  // For an object the storage id passed in is not used; the player's record says where it lies,
  // and a bad object id shows as a null record.
  LIBMTP_file_t* file = LIBMTP_Get_Filemetadata(session->device, objectId);
  if (!file) return nullptr;
  IWMDMStorage* storage = Make(session, InfoOf(*file));
  LIBMTP_destroy_file_t(file);
  return storage;
}

// ---- the record of sends cut short --------------------------------------------------------------

std::string SendLine(const PendingSend& send) {
  // Storage, parent, the number of spared ids, the ids and then the name. Storage 65537, parent
  // 12, spared 40 and 41 and the name "My song.mp3" give "65537 12 2 40 41 My song.mp3". The count
  // tells where the ids end, so a name may contain spaces or begin with digits.
  std::string line =
      std::to_string(send.storage) + " " + std::to_string(send.parent) + " " + std::to_string(send.spared.size());
  for (uint32_t id : send.spared) line += " " + std::to_string(id);
  return line + " " + send.name;
}

std::optional<PendingSend> ParseSendLine(const std::string& line) {
  // Numbers in decimal, one space after each; the name is the rest of the line.
  size_t at = 0;
  auto number = [&](uint32_t& out) {
    size_t start = at;
    uint64_t value = 0;
    // Ten digits hold every 32-bit number and cannot overflow the 64-bit sum. 4294967295 is
    // accepted, 4294967296 fails the range test, and an eleventh digit fails because a space must
    // follow.
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - start < 10)
      value = value * 10 + static_cast<uint64_t>(line[at++] - '0');
    if (at == start || at >= line.size() || line[at] != ' ' || value > 0xFFFFFFFFull) return false;
    ++at;
    out = static_cast<uint32_t>(value);
    return true;
  };
  PendingSend send;
  uint32_t count = 0;
  if (!number(send.storage) || !number(send.parent) || !number(count)) return std::nullopt;
  // Nothing is reserved from the count, which comes from a file: a huge one on a short line ends
  // at the first number that is not there.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (!number(id)) return std::nullopt;
    send.spared.push_back(id);
  }
  // Each number read moved past its space, so the position is at most the line's length and substr
  // cannot throw. Spaces within the name, also leading ones, are kept.
  send.name = line.substr(at);
  if (send.name.empty()) return std::nullopt;
  return send;
}

std::vector<uint32_t> PartialsOf(const PendingSend& send, const std::vector<PlayerObject>& objects) {
  // Whatever size the player gives the one cut short (often the size announced), it is the
  // object of that name that was not there before the send.
  std::vector<uint32_t> partials;
  // With id 40 spared and objects 40 and 57 both named "a.mp3", the result is 57 alone. Folders
  // are passed over, because records are written for file sends.
  for (const PlayerObject& object : objects)
    if (!object.folder && object.name == send.name &&
        std::find(send.spared.begin(), send.spared.end(), object.id) == send.spared.end())
      partials.push_back(object.id);
  return partials;
}

void RemovePartialSends(const Session& session) {
  std::string path = SendRecordFile(session);
  std::ifstream in(path);
  // No file means that no send to this player was cut short, and the player is not asked anything.
  if (!in) return;
  for (std::string line; std::getline(in, line);) {
    std::optional<PendingSend> send = ParseSendLine(line);
    // A line that does not parse is passed over, and the lines after it are still handled.
    // Deleting on a half-read record could hit the wrong object.
    if (!send) continue;
    std::vector<PlayerObject> objects;
    LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(session.device, send->storage, send->parent);
    // The listing is copied and freed completely before anything is deleted. An object without a
    // name gets an empty one, which matches no record, since ParseSendLine refuses empty names.
    while (files) {
      LIBMTP_file_t* next = files->next;
      objects.push_back(
          {files->item_id, files->filename ? files->filename : "", files->filetype == LIBMTP_FILETYPE_FOLDER});
      LIBMTP_destroy_file_t(files);
      files = next;
    }
    for (uint32_t id : PartialsOf(*send, objects)) LIBMTP_Delete_Object(session.device, id);
  }
  // Errors from listing or deleting here must not be taken for the failure of the first call made
  // after connecting.
  LIBMTP_Clear_Errorstack(session.device);
  in.close();
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace lumetra::device::mtp
