// CMtpMedia: storage objects and paths, the metadata mapping and album objects, and the
// transfers (copies both ways, delete with its clean-up, rename, playlists, references).
//
// Divisions:
//   the translation table [TheTable, AddString, TypeTag, ReadName]
//   value object: storage objects and paths [Root, Child, JoinPath, FindByPath, MakeFolders]
//   metadata [TranslateToMetaData, AlbumObjectName, IsTrackFolder, CreateAlbum]
//   transfers [CopyToDevice, CopyToPC, Delete, Rename, CreatePlaylist, GetReferencePaths]
#include "portable/mtpmedia.h"

#include <win/atlbase.h>

#include "portable/albumart.h"
#include "portable/devicelog.h"
#include "portable/mtpdevice.h"
#include "portable/mtpnotificationhandler.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <cstring>
#include <cwchar>
#include <fstream>
#include <set>
#include <string_view>
#include <utility>

namespace lumetra {
namespace {

// ReadName doubles its buffer from 1040 characters while the size is below this bound, so the
// sizes tried run 1040, 2080 and on to 66560, the first one not below 65536. "Too small" at that
// size is returned as an error.
constexpr UINT kMaxNameChars = 64 * 1024;  // name buffers grow up to this
// GetReferencePaths climbs at most this many parents for one reference, so a device that reports a
// parent loop cannot hang the caller.
constexpr int kMaxParentDepth = 1024;      // a reference's walk to its storage
// The climb in GetReferencePaths ends at a parent with this name, because the storage itself is
// not part of a device path.
constexpr wchar_t kStorageName[] = L"NAND Flash";
// Delete compares the object's FORMAT_NAME attribute with this number. A match skips both the
// delete notification and the search for a matching album object.
constexpr uint32_t kAlbumFormat = 47619;  // 0xBA03

// Accepts null, so Assign and Root can add references without testing each pointer first.
template <class T>
void AddRefIf(T* p) {
  if (p) p->AddRef();
}
// Sets the pointer to null after the release, so a second call on the same member does nothing.
// Clear relies on this, as it may run again in the destructor.
template <class T>
void ReleaseIf(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// ---- the translation table ----
struct Row {
  // The application's attribute name, as used in the attribute maps.
  std::wstring key;
  // The metadata item name the device uses for the same value.
  std::wstring wmdm;
  // The type the item is written with. When reading, an item of another type is not translated.
  WMDM_TAG_DATATYPE type;
};

// Holds each row twice, indexed for the two directions: byKey serves TranslateToMetaData, byName
// serves TranslateFromMetaData.
struct Table {
  std::map<std::wstring, Row> byKey;
  std::map<std::wstring, Row> byName;
  // Mixes attribute keys and device item names, since both translations test their own kind of
  // name against this one set.
  std::set<std::wstring> passedOver;
};

// Builds the table on the first call and shares it afterwards. The language makes the
// initialisation of a local static happen once even when threads race, and the table is const from
// then on, so readers need no lock.
const Table& TheTable() {
  static const Table table = [] {
    Table t;
    const Row rows[] = {
        {L"ALBUM_NAME", L"WMDM/AlbumTitle", WMDM_TYPE_STRING}, {L"ARTIST_NAME", L"WMDM/AlbumArtist", WMDM_TYPE_STRING},
        {L"AUTHOR", L"WMDM/Author", WMDM_TYPE_STRING},         {L"GENRE_NAME", L"WMDM/Genre", WMDM_TYPE_STRING},
        {L"TITLE", L"WMDM/Title", WMDM_TYPE_STRING},           {L"COMPOSER_NAME", L"WMDM/Composer", WMDM_TYPE_STRING},
        {L"BITRATE_KBPS", L"WMDM/Bitrate", WMDM_TYPE_DWORD},   {L"TRACK_NUMBER", L"WMDM/Track", WMDM_TYPE_DWORD},
        {L"FORMAT_NAME", L"WMDM/FormatCode", WMDM_TYPE_DWORD}, {L"SIZE_BYTES", L"WMDM/FileSize", WMDM_TYPE_QWORD},
    };
    // Both maps overwrite on a duplicate, so keys and device names must each stay unique in the
    // rows, or the later row silently replaces the earlier one.
    for (const Row& row : rows) {
      t.byKey[row.key] = row;
      t.byName[row.wmdm] = row;
    }
    // Names left out of the translation on purpose. Some are dealt with elsewhere: CopyToDevice
    // turns DURATION_MSECS into WMDM/Duration itself, and CreateAlbum reads ALBUMART as the path
    // of the cover file.
    t.passedOver = {L"COMMENT",
                    L"DURATION_MSECS",
                    L"TYPE",
                    L"ALBUMART",
                    L"WMDM/FileName",
                    L"WMDM/PersistentUniqueID",
                    L"WMDM/NonConsumable",
                    L"WMDM/PlayCount",
                    L"WMDM/Duration",
                    L"WMDM/UserRating",
                    L"WMDM/FileCreationDate",
                    L"WMDM/AudioWAVECodec",
                    L"WMDM/SampleRate",
                    L"WMDM/NumChannels",
                    L"WMDM/AlbumCoverFormat",
                    L"WMDM/AlbumCoverSize",
                    L"WMDM/AlbumCoverHeight",
                    L"WMDM/AlbumCoverWidth"};
    return t;
  }();
  return table;
}

// The length is in bytes and counts the terminating zero: with a two-byte wchar_t, "Rock" is
// passed as (4 + 1) * 2 = 10. The const_cast only satisfies AddItem's parameter type.
HRESULT AddString(IWMDMMetaData* metadata, const wchar_t* name, const std::wstring& text) {
  return metadata->AddItem(WMDM_TYPE_STRING, name, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(text.c_str())),
                           static_cast<UINT>((text.size() + 1) * sizeof(wchar_t)));
}
// The type can be overridden because a WMDM_TYPE_BOOL item also travels as four bytes; CreateAlbum
// uses that for WMDM/BuyNow.
HRESULT AddDword(IWMDMMetaData* metadata, const wchar_t* name, DWORD value, WMDM_TAG_DATATYPE type = WMDM_TYPE_DWORD) {
  return metadata->AddItem(type, name, reinterpret_cast<BYTE*>(&value), 4);
}
HRESULT AddQword(IWMDMMetaData* metadata, const wchar_t* name, uint64_t value) {
  return metadata->AddItem(WMDM_TYPE_QWORD, name, reinterpret_cast<BYTE*>(&value), 8);
}

// Reads an unsigned decimal number, skipping leading blanks and one plus sign and stopping at the
// first other character: " +42kb" gives 42. Text without digits, a minus sign included, gives 0,
// and a number too large gives UINT64_MAX. It does not throw.
uint64_t ToUInt64(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
  if (*p == L'+') ++p;
  uint64_t value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    uint64_t digit = static_cast<uint64_t>(*p - L'0');
    // Tests before multiplying, so the sum cannot wrap. With value 1844674407370955161 a digit 5
    // still fits and gives exactly UINT64_MAX, while a digit 6 lowers the limit to
    // 1844674407370955160 and returns the maximum.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// Converts a string item whose length is in bytes and whose terminator may be missing. The bytes
// are copied first and the text is then cut at the first zero; if there is none, find returns npos
// and the whole text is kept. An odd trailing byte is dropped by the division.
std::wstring TextOfItem(const BYTE* value, UINT length) {
  if (!value) return {};
  size_t chars = length / sizeof(wchar_t);
  std::wstring text(chars, L'\0');
  if (chars) std::memcpy(text.data(), value, chars * sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}
// Copies at most size bytes, and no more than the item really has, into a zeroed number, so a
// short item cannot cause a read past its end. The low bytes are filled first, which is right on a
// little-endian machine. The size must not exceed 8.
uint64_t NumberOfItem(const BYTE* value, UINT length, size_t size) {
  uint64_t number = 0;
  if (value) std::memcpy(&number, value, std::min<size_t>(length, size));
  return number;
}

// Gives the type label for the trace in TranslateFromMetaData. Types not listed get "(?)", so a
// device with unexpected items still leaves a readable line.
const wchar_t* TypeTag(WMDM_TAG_DATATYPE type) {
  switch (type) {
    case WMDM_TYPE_DWORD:
      return L"(WMDM_TYPE_DWORD) = ";
    case WMDM_TYPE_STRING:
      return L"(WMDM_TYPE_STRING) = ";
    case WMDM_TYPE_BINARY:
      return L"(WMDM_TYPE_BINARY) = ";
    case WMDM_TYPE_BOOL:
      return L"(WMDM_TYPE_BOOL) = ";
    case WMDM_TYPE_QWORD:
      return L"(WMDM_TYPE_QWORD) = ";
    case WMDM_TYPE_WORD:
      return L"(WMDM_TYPE_WORD) = ";
    case WMDM_TYPE_GUID:
      return L"(WMDM_TYPE_GUID) = ";
    case WMDM_TYPE_DATE:
      return L"(WMDM_TYPE_DATE) = ";
  }
  return L"(?) = ";
}

std::wstring Mode(UINT mode) { return std::to_wstring(mode); }

// A storage's name, its buffer grown while the device answers "too small", up to a bound.
HRESULT ReadName(IWMDMStorage* storage, std::wstring& name) {
  // Most names fit the first buffer, which lives on the stack.
  WCHAR first[520] = {};
  // The size passed to GetName is in characters, not bytes, and must match the array above.
  HRESULT hr = storage->GetName(first, 520);
  // Any answer other than "too small" is final: a failure goes back to the caller with name
  // untouched, and a success is copied out.
  if (hr != WMDM_E_BUFFERTOOSMALL) {
    if (FAILED(hr)) return hr;
    // Forces a terminator in case the device filled the buffer completely, since the assignment
    // below reads up to the first zero.
    first[519] = L'\0';
    name = first;
    return hr;
  }
  // The first retry is twice the stack buffer and each later one doubles again. Every round
  // allocates a fresh zeroed buffer, so nothing from a failed try is left in it.
  for (UINT chars = 1040;; chars *= 2) {
    std::vector<WCHAR> buffer(chars, L'\0');
    hr = storage->GetName(buffer.data(), chars);
    if (hr == WMDM_E_BUFFERTOOSMALL && chars < kMaxNameChars) continue;
    if (FAILED(hr)) return hr;
    buffer.back() = L'\0';
    name = buffer.data();
    return hr;
  }
}

}  // namespace

// ---- value object ---------------------------------------------------------------------------------

CMtpMedia::CMtpMedia(const CMtpMedia& other) { Assign(other); }

// The temporary takes its own references before Clear drops the old ones. This matters when
// releasing this object's pointers would otherwise free something that other still depends on.
CMtpMedia& CMtpMedia::operator=(const CMtpMedia& other) {
  if (this != &other) {
    CMtpMedia copy(other);
    Clear();
    Assign(copy);
  }
  return *this;
}

// Being noexcept lets a std::vector move its elements when it grows, without touching the COM
// reference counts.
CMtpMedia::CMtpMedia(CMtpMedia&& other) noexcept { Take(other); }

// The old references are released first, because Take overwrites the pointers without looking at
// them.
CMtpMedia& CMtpMedia::operator=(CMtpMedia&& other) noexcept {
  if (this != &other) {
    Clear();
    Take(other);
  }
  return *this;
}

CMtpMedia::~CMtpMedia() { Clear(); }

// Copies the fields and adds one reference for each of the four interface pointers. It releases
// nothing, so the target must be new or just cleared. A copy shares the same child enumerator, and
// so its position: NextChild on one object also advances the other.
void CMtpMedia::Assign(const CMtpMedia& other) {
  m_app = other.m_app;
  m_device = other.m_device;
  m_root = other.m_root;
  m_attributes = other.m_attributes;
  m_format = other.m_format;
  m_date = other.m_date;
  m_name = other.m_name;
  m_parentPath = other.m_parentPath;
  m_size = other.m_size;
  m_storage = other.m_storage;
  m_control = other.m_control;
  m_children = other.m_children;
  m_current = other.m_current;
  m_progress = other.m_progress;
  m_controlAsked = other.m_controlAsked;
  AddRefIf(m_storage);
  AddRefIf(m_control);
  AddRefIf(m_children);
  AddRefIf(m_current);
}

// Everything of other, which is left the empty object.
void CMtpMedia::Take(CMtpMedia& other) noexcept {
  // The app, device and progress pointers are not reference counted here, so leaving them in other
  // costs nothing. The interface pointers below are exchanged for null, which keeps other's
  // destructor from releasing references that now belong here.
  m_app = other.m_app;
  m_device = other.m_device;
  m_root = std::exchange(other.m_root, false);
  m_attributes = std::exchange(other.m_attributes, 0);
  m_format = other.m_format;
  m_date = std::exchange(other.m_date, WMDMDATETIME{});
  m_name = std::move(other.m_name);
  // A moved-from string is valid but its content is unspecified. Clearing it matters because an
  // empty m_name is what tells Name to ask the device.
  other.m_name.clear();
  m_parentPath = std::move(other.m_parentPath);
  other.m_parentPath.clear();
  m_size = std::exchange(other.m_size, 0);
  m_storage = std::exchange(other.m_storage, nullptr);
  m_control = std::exchange(other.m_control, nullptr);
  m_children = std::exchange(other.m_children, nullptr);
  m_current = std::exchange(other.m_current, nullptr);
  m_progress = other.m_progress;
  m_controlAsked = std::exchange(other.m_controlAsked, false);
}

// Drops the four COM references and leaves the other fields as they are. Both assignment operators
// overwrite those straight afterwards.
void CMtpMedia::Clear() {
  ReleaseIf(m_current);
  ReleaseIf(m_children);
  ReleaseIf(m_control);
  ReleaseIf(m_storage);
}

// Makes the object for the top of the device. It adds a reference of its own, so the caller keeps
// the one it passed in, unlike Child, which takes the caller's over. A null storage is accepted,
// and so is a null device, which leaves the object without progress.
CMtpMedia CMtpMedia::Root(IApp* app, CMtpDevice* device, IWMDMStorage* storage) {
  CMtpMedia root;
  root.m_app = app;
  root.m_device = device;
  root.m_root = true;
  // A root has an empty Name, so FullPath joins nothing to this and the result stays the device
  // root.
  root.m_parentPath = portable::kDeviceRoot;
  root.m_storage = storage;
  AddRefIf(storage);
  root.m_progress = device ? device->Progress() : nullptr;
  return root;
}

CMtpMedia CMtpMedia::Child(IWMDMStorage* storage) { return Child(storage, FullPath()); }

// Takes the parent's path ready made, so a loop over many children builds it once. The child
// inherits app, device and progress, and its name, size, date and attributes are read only when
// asked for.
CMtpMedia CMtpMedia::Child(IWMDMStorage* storage, std::wstring fullPath) {
  CMtpMedia child;
  child.m_app = m_app;
  child.m_device = m_device;
  child.m_parentPath = std::move(fullPath);
  child.m_storage = storage;  // takes over the reference
  child.m_progress = m_progress;
  return child;
}

// Asks the storage for its control interface once and remembers the answer, a refusal included, so
// the query is not repeated. The pointer belongs to this object: callers must not release it. Null
// means the object cannot be changed or transferred, and the operations below check for that
// first.
IWMDMStorageControl* CMtpMedia::Control() {
  if (!m_controlAsked && m_storage) {
    m_controlAsked = true;
    if (FAILED(m_storage->QueryInterface(IID_IWMDMStorageControl, reinterpret_cast<void**>(&m_control))))
      m_control = nullptr;
  }
  return m_control;
}

// Reads the name on first use and caches it. A root and an object without storage answer an empty
// name, which is how callers recognise "not found" or the end of a listing. A failed read throws.
const std::wstring& CMtpMedia::Name() {
  static const std::wstring kNone;
  if (m_root || !m_storage) return kNone;
  if (m_name.empty()) {
    HRESULT hr = ReadName(m_storage, m_name);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::Name", hr, L"");
  }
  return m_name;
}

// Adds a slash only when the base does not already end in one: "device:/" and "Music" give
// "device:/Music", and "device:/Music" and "A" give "device:/Music/A". An empty name leaves a
// trailing slash on the result.
std::wstring CMtpMedia::JoinPath(const std::wstring& base, const std::wstring& name) {
  bool separated = !base.empty() && base.back() == L'/';
  std::wstring joined;
  joined.reserve(base.size() + 1 + name.size());  // one block: a walk joins a path for every object
  joined.append(base);
  if (!separated) joined.push_back(L'/');
  joined.append(name);
  return joined;
}

// Orders two paths with their trailing slashes ignored, so "device:/Music/" equals "device:/Music"
// and gives 0. The comparison is case-sensitive.
int CMtpMedia::ComparePaths(const std::wstring& a, const std::wstring& b) {
  auto strip = [](std::wstring_view p) {
    while (!p.empty() && p.back() == L'/') p.remove_suffix(1);
    return p;
  };
  return strip(a).compare(strip(b));
}

std::wstring CMtpMedia::FullPath() { return JoinPath(m_parentPath, Name()); }

// Zero doubles as "not read yet", so an object that really is empty is asked again on every call.
uint64_t CMtpMedia::Size() {
  if (m_size == 0 && m_storage) {
    DWORD low = 0, high = 0;
    HRESULT hr = m_storage->GetSize(&low, &high);
    // These answers count as "no size" and give 0; other failures throw.
    if ((hr & 0xFFFF) == 13 || hr == WMDM_E_NOTSUPPORTED) return 0;
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::Size", hr, L"");
    // The device reports two 32-bit halves: high 1 and low 5 make 4294967296 + 5 = 4294967301. The
    // cast must come before the shift, as shifting a 32-bit value by 32 is undefined.
    m_size = (static_cast<uint64_t>(high) << 32) | low;
  }
  return m_size;
}

// Month 0 cannot occur in a real date, so it marks one that has not been read. A device without
// dates yields the zeroed value, which Time turns into -1.
WMDMDATETIME CMtpMedia::Date() {
  if (m_date.wMonth == 0 && m_storage) {
    WMDMDATETIME date = {};
    HRESULT hr = m_storage->GetDate(&date);
    if (hr == WMDM_E_NOTSUPPORTED) return WMDMDATETIME{};
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::Date", hr, L"");
    m_date = date;
  }
  return m_date;
}

// Converts the date, taken as local time, to the C library's time value, or -1 when there is none.
int64_t CMtpMedia::Time() {
  WMDMDATETIME date = Date();
  if (date.wMonth == 0) return -1;
  std::tm local = {};
  // std::tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
  local.tm_year = date.wYear - 1900;
  local.tm_mon = date.wMonth - 1;
  local.tm_mday = date.wDay;
  local.tm_hour = date.wHour;
  local.tm_min = date.wMinute;
  local.tm_sec = date.wSecond;
  // A negative value makes mktime work out itself whether daylight saving applied on that date.
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

// Fills attributes and format together with one device call. Attribute value 0 means "not read
// yet", so a later call asks again if the device gave nothing.
void CMtpMedia::RefreshAttributesAndFormat() {
  if (m_attributes != 0 || !m_storage) return;
  DWORD attributes = 0;
  _WAVEFORMATEX format = {};
  HRESULT hr = m_storage->GetAttributes(&attributes, &format);
  // This answer is tolerated and leaves both fields unset, so IsFile and IsFolder both say false
  // instead of throwing.
  if ((hr & 0xFFFF) == 21) return;
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::RefreshAttributesAndFormat", hr, L"");
  m_attributes = attributes;
  m_format = format;
}

bool CMtpMedia::IsFile() {
  RefreshAttributesAndFormat();
  return (m_attributes & WMDM_FILE_ATTR_FILE) != 0;
}

bool CMtpMedia::IsFolder() {
  RefreshAttributesAndFormat();
  return (m_attributes & WMDM_FILE_ATTR_FOLDER) != 0;
}

// Decides by the format code in the object's metadata, not by its name or attributes. A missing
// interface, missing metadata or a missing item each count as "not a playlist", so this does not
// throw.
bool CMtpMedia::IsPlaylist() {
  CComQIPtr<IWMDMStorage3> storage3(m_storage);
  if (!storage3) return false;
  CComPtr<IWMDMMetaData> metadata;
  if (FAILED(storage3->GetMetadata(&metadata)) || !metadata) return false;
  WMDM_TAG_DATATYPE type = WMDM_TYPE_DWORD;
  BYTE* value = nullptr;
  UINT length = 0;
  bool playlist = false;
  if (SUCCEEDED(metadata->QueryByName(L"WMDM/FormatCode", &type, &value, &length)) && value)
    playlist = NumberOfItem(value, length, 4) == WMDM_FORMATCODE_ABSTRACTAUDIOVIDEOPLAYLIST;
  // The query hands over the value's memory. It is freed on every path that reaches here, and
  // freeing null is allowed.
  CoTaskMemFree(value);
  return playlist;
}

// Returns the translated metadata, or an empty map when the storage has no IWMDMStorage3. With
// that interface present, failing to get the metadata throws, which Delete has to allow for.
std::map<std::wstring, std::wstring> CMtpMedia::GetAttributes() {
  std::map<std::wstring, std::wstring> attributes;
  CComQIPtr<IWMDMStorage3> storage3(m_storage);
  if (!storage3) return attributes;
  CComPtr<IWMDMMetaData> metadata;
  HRESULT hr = storage3->GetMetadata(&metadata);
  if (FAILED(hr) || !metadata) LUMETRA_THROW_HR_IN("CMtpMedia::GetAttributes", FAILED(hr) ? hr : E_FAIL, L"");
  TranslateFromMetaData(*this, metadata, attributes);
  return attributes;
}

// Starts a new listing and must be called before NextChild. The previous enumerator is released
// first, so a failure here leaves no old listing behind to continue by mistake.
void CMtpMedia::ResetChildren() {
  ReleaseIf(m_current);
  ReleaseIf(m_children);
  if (!m_storage) return;
  HRESULT hr = m_storage->EnumStorage(&m_children);
  if (FAILED(hr) || !m_children) {
    m_children = nullptr;
    LUMETRA_THROW_HR_IN("CMtpMedia::ResetChildren", FAILED(hr) ? hr : E_FAIL, L"");
  }
}

// Returns the next child, or the empty object at the end or when no listing was started. Callers
// test the child's Name to see which they got.
CMtpMedia CMtpMedia::NextChild() {
  ReleaseIf(m_current);
  if (!m_children) return {};
  IWMDMStorage* storage = nullptr;
  ULONG fetched = 0;
  HRESULT hr = m_children->Next(1, &storage, &fetched);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::NextChild", hr, L"");
  if (!fetched || !storage) return {};
  m_current = storage;
  // Two owners need two references: m_current keeps this one, and the object returned by Child
  // takes over the one Next handed out.
  m_current->AddRef();
  return Child(storage);
}

// Restarts this object's listing and stops at the first file, so it must not be called in the
// middle of a caller's own ResetChildren and NextChild loop.
bool CMtpMedia::HasFiles() {
  ResetChildren();
  for (CMtpMedia child = NextChild(); !child.Name().empty(); child = NextChild())
    if (child.IsFile()) return true;
  return false;
}

// Restarts the listing in the same way as HasFiles, so the two can be called one after the other.
bool CMtpMedia::HasFolders() {
  ResetChildren();
  for (CMtpMedia child = NextChild(); !child.Name().empty(); child = NextChild())
    if (child.IsFolder()) return true;
  return false;
}

// Searches from this object downwards and returns the match or the empty object. With create,
// missing folders along the path are made first. Device failures throw, so an empty result means
// "not there".
CMtpMedia CMtpMedia::FindByPath(const std::wstring& path, bool create) {
  if (!m_storage || (!m_root && Name().empty())) return {};
  std::wstring full = FullPath();
  std::wstring requested = portable::DevicePath(path);
  // The prefix ends in a slash so that only whole names match: from "device:/Mus" the request
  // "device:/Music/A" is refused, though the text begins the same.
  std::wstring prefix = full.back() == L'/' ? full : full + L"/";
  if (requested != full && requested.rfind(prefix, 0) != 0) return {};
  if (ComparePaths(full, requested) == 0) return *this;
  if (create) {
    // The folders just made or found are the answer: walking down from here again would list
    // every level a second time.
    CMtpMedia made = MakeFolders(requested.substr(prefix.size()));
    // When the folders could not be made, for example without a storage control, the ordinary
    // search below still runs and may find an existing object.
    if (!made.Name().empty() && ComparePaths(made.FullPath(), requested) == 0) return made;
  }
  // Uses a local enumerator instead of ResetChildren, so a lookup does not disturb a listing in
  // progress on this object.
  CComPtr<IWMDMEnumStorage> children;
  HRESULT hr = m_storage->EnumStorage(&children);
  if (FAILED(hr) || !children) LUMETRA_THROW_HR_IN("CMtpMedia::FindByPath", FAILED(hr) ? hr : E_FAIL, L"");
  for (;;) {
    IWMDMStorage* storage = nullptr;
    ULONG fetched = 0;
    hr = children->Next(1, &storage, &fetched);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::FindByPath", hr, L"");
    if (!fetched || !storage) return {};
    CMtpMedia child = Child(storage, full);
    // Only a child whose path begins the requested one can hold it: the others are passed over
    // on their names alone, without a walk of their own.
    const std::wstring& name = child.Name();
    // The end is where the child's name would stop in the request. For "device:/Music/A" from the
    // root, the prefix is 8 long: "Music" ends at 13, where a slash follows, so it is followed;
    // "Mus" ends at 11, before an "i", and is passed over.
    size_t end = prefix.size() + name.size();
    if (name.empty() || requested.compare(prefix.size(), name.size(), name) != 0 ||
        (end < requested.size() && requested[end] != L'/'))
      continue;
    // only separators after its name: the child is the object asked for, as its own lookup
    // would answer without asking the device anything
    if (requested.find_first_not_of(L'/', end) == std::wstring::npos) return child;
    // The descent passes false because creation has been dealt with above. If the branch does not
    // hold the object, the loop goes on to the remaining siblings.
    CMtpMedia found = child.FindByPath(requested, false);
    if (!found.Name().empty()) return found;
  }
}

void CMtpMedia::CreateFolder(const std::wstring& relative) { MakeFolders(relative); }

// Makes the first folder of the path if it is missing, then lets that child make the rest. It
// returns the last folder, or the empty object when it could not be reached; a failed insert
// throws.
CMtpMedia CMtpMedia::MakeFolders(const std::wstring& relative) {
  std::vector<std::wstring> parts;
  str::Tokenize(relative, L"/", parts);
  std::vector<std::wstring> names;
  for (const std::wstring& part : parts)
    if (!part.empty()) names.push_back(part);
  // Empty parts have been dropped, so "", "/" and the like name no folder and the answer is this
  // object itself.
  if (names.empty()) return *this;
  IWMDMStorageControl* control = Control();
  if (!control) {
    portable::Log(m_app, L"CMtpMedia::CreateFolder doing no-op because no storage for " + FullPath());
    return {};
  }
  const std::wstring& name = names.front();
  std::wstring target = JoinPath(FullPath(), name);
  // Looks first, so an existing folder is reused. Passing false is essential: with true,
  // FindByPath would call back here for the same name without end.
  CMtpMedia child = FindByPath(target, false);
  if (child.Name().empty()) {
    UINT mode = WMDM_MODE_BLOCK | WMDM_CONTENT_FOLDER | WMDM_STORAGECONTROL_INSERTINTO;
    portable::Log(m_app,
                  L"Folder -- IStorageControl::Insert( " + Mode(mode) + L" ) for " + name + L" under " + FullPath());
    CComPtr<IWMDMStorage> created;
    HRESULT hr = control->Insert(mode, const_cast<LPWSTR>(name.c_str()), nullptr, nullptr, &created);
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::CreateFolder", hr, L"");
    // The new folder is looked up by path, which gives a full object and confirms the device now
    // lists it under that name. If it does not, child is empty, has no control, and the recursion
    // below ends with the empty object.
    child = FindByPath(target, false);
  }
  if (names.size() == 1) return child;
  std::wstring rest;
  // Rebuilds the path without its first name: for "A/B/C", folder A is asked to make "B/C".
  for (size_t i = 1; i < names.size(); ++i) rest += (i > 1 ? L"/" : L"") + names[i];
  return child.MakeFolders(rest);
}

// ---- metadata --------------------------------------------------------------------------------------

void CMtpMedia::TranslateToMetaData(const std::map<std::wstring, std::wstring>& attributes, IWMDMMetaData* metadata) {
  CComPtr<IWMDMMetaData> owned;
  // Attach takes over one reference and releases it on return and on a throw alike. A caller that
  // still needs the metadata must add a reference before the call, as CopyToDevice does.
  owned.Attach(metadata);  // the caller's reference is ours now
  const Table& table = TheTable();
  for (const auto& [key, value] : attributes) {
    // Empty values are not written, so the device sees no item at all for them. Keys without a row
    // are ignored in the same way.
    if (value.empty() || table.passedOver.count(key)) continue;
    auto row = table.byKey.find(key);
    if (row == table.byKey.end()) continue;
    const wchar_t* name = row->second.wmdm.c_str();
    HRESULT hr = S_OK;
    if (row->second.type == WMDM_TYPE_STRING)
      hr = AddString(owned, name, value);
    else if (row->second.type == WMDM_TYPE_DWORD)
      hr = AddDword(owned, name, static_cast<DWORD>(str::ToInt(value)));
    else
      hr = AddQword(owned, name, ToUInt64(value));
    if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::TranslateToMetaData", hr, L"");
  }
}

void CMtpMedia::TranslateFromMetaData(CMtpMedia& object, IWMDMMetaData* metadata,
                                      std::map<std::wstring, std::wstring>& attributes) {
  // Goes through the metadata by index and stores each item that has a row under its application
  // key. Existing entries in the map are overwritten, others are kept.
  const Table& table = TheTable();
  UINT count = 0;
  HRESULT hr = metadata->GetItemCount(&count);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::TranslateFromMetaData", hr, L"");
  // The trace is for someone diagnosing a player; a scan of a large one spends much of its time
  // on it, so it is assembled only while verbose logging is on.
  bool tracing = object.m_app && object.m_app->IsVerboseLogging();
  std::wstring trace;
  // The path is built only for the trace, because it may need to ask the device for the name.
  std::wstring path = tracing ? object.FullPath() : std::wstring();
  for (UINT i = 0; i < count; ++i) {
    WCHAR* rawName = nullptr;
    WMDM_TAG_DATATYPE type = WMDM_TYPE_DWORD;
    BYTE* value = nullptr;
    UINT length = 0;
    hr = metadata->QueryByIndex(i, &rawName, &type, &value, &length);
    if (FAILED(hr)) {
      // Both pointers start as null, so they can be freed here whether or not the failed query set
      // them. The throw would skip the frees further down.
      CoTaskMemFree(rawName);
      CoTaskMemFree(value);
      LUMETRA_THROW_HR_IN("CMtpMedia::TranslateFromMetaData", hr, L"");
    }
    std::wstring name = rawName ? rawName : L"";
    CoTaskMemFree(rawName);
    std::wstring text;
    bool unparseable = false;
    switch (type) {
      case WMDM_TYPE_STRING:
        text = TextOfItem(value, length);
        break;
      case WMDM_TYPE_DWORD:
        text = std::to_wstring(static_cast<uint32_t>(NumberOfItem(value, length, 4)));
        break;
      case WMDM_TYPE_QWORD:
        text = std::to_wstring(NumberOfItem(value, length, 8));
        break;
      case WMDM_TYPE_BOOL:
        // A BOOL item is read as four bytes and shown as a number, but it only reaches the trace:
        // the condition below does not translate this type.
        text = std::to_wstring(static_cast<uint32_t>(NumberOfItem(value, length, 4)));
        break;
      case WMDM_TYPE_WORD:
        text = std::to_wstring(static_cast<uint16_t>(NumberOfItem(value, length, 2)));
        break;
      default:
        unparseable = true;
        break;
    }
    // The text has been copied out by now, so the device's buffer can go before the lookup.
    CoTaskMemFree(value);
    bool translated = false;
    if (!table.passedOver.count(name)) {
      auto row = table.byName.find(name);
      // The type must match the row as well as the name: WMDM/Track sent as DWORD 7 gives
      // TRACK_NUMBER "7", while the same name sent as a string is skipped.
      if (row != table.byName.end() && row->second.type == type &&
          (type == WMDM_TYPE_STRING || type == WMDM_TYPE_DWORD || type == WMDM_TYPE_QWORD)) {
        attributes[row->second.key] = text;
        translated = true;
      }
    }
    // The translation above must stay ahead of this line, which skips only the trace.
    if (!tracing) continue;
    // appended piece by piece: a scan writes this line for every item of every object
    trace.append(path).append(L" METADATA ").append(name).append(TypeTag(type));
    if (unparseable)
      trace.append(L" {UNPARSEABLE}");
    else
      trace.append(text).append(type == WMDM_TYPE_STRING ? L"" : L" ");
    trace.append(translated ? L"" : L"**skipped**").append(L"\n");
  }
  if (tracing) OutputDebugStringW(trace.c_str());
}

// Joins album, artist and ".alb" and replaces slashes, which would otherwise split the name into
// folders: "Live/Studio" by "Duo" gives "Live_StudioDuo.alb". CreateAlbum names the object with
// this and Delete searches by it, so a change here means older album objects are no longer found.
std::wstring CMtpMedia::AlbumObjectName(const std::wstring& album, const std::wstring& artist) {
  std::wstring name = album + artist + L".alb";
  for (wchar_t& c : name)
    if (c == L'/') c = L'_';
  return name;
}

// True for a path exactly two levels below Music: "device:/Music/Artist/Album" qualifies, while
// "device:/Music/Artist" and a track inside the album do not. Empty parts are not counted, so
// doubled or trailing slashes make no difference.
bool CMtpMedia::IsTrackFolder(const std::wstring& path) {
  std::wstring devicePath = portable::DevicePath(path);
  const std::wstring music = portable::kDeviceRoot + L"Music/";
  if (devicePath.rfind(music, 0) != 0) return false;
  std::vector<std::wstring> parts;
  str::Tokenize(devicePath.substr(music.size()), L"/", parts);
  size_t names = 0;
  for (const std::wstring& part : parts) names += !part.empty();
  return names == 2;
}

HRESULT CMtpMedia::CreateAlbum(const std::map<std::wstring, std::wstring>& attributes, CMtpMedia& albumFolder,
                               const std::vector<std::wstring>& trackPaths) {
  // Resolves the paths to objects and hands them to the overload below. The vector must outlive
  // that call, since the references are taken from it.
  std::vector<CMtpMedia> tracks;
  if (albumFolder.m_device)
    for (const std::wstring& path : trackPaths) tracks.push_back(albumFolder.m_device->GetMedia(path, false));
  return CreateAlbum(attributes, albumFolder, tracks);
}

HRESULT CMtpMedia::CreateAlbum(const std::map<std::wstring, std::wstring>& attributes, CMtpMedia& albumFolder,
                               std::vector<CMtpMedia>& tracks) {
  // Both names are required because the object's name is built from them; without either the
  // result is E_FAIL and the device is not touched. A folder without a storage control gives S_OK
  // with nothing created.
  auto album = attributes.find(L"ALBUM_NAME");
  auto artist = attributes.find(L"ARTIST_NAME");
  if (album == attributes.end() || artist == attributes.end()) return E_FAIL;
  auto art = attributes.find(L"ALBUMART");
  std::wstring artPath = art == attributes.end() ? std::wstring() : art->second;
  auto genre = attributes.find(L"GENRE_NAME");
  std::wstring name = AlbumObjectName(album->second, artist->second);
  IWMDMStorageControl* control = albumFolder.Control();
  if (!control) return S_OK;
  CComQIPtr<IWMDMStorage3> folder3(albumFolder.m_storage);
  CComPtr<IWMDMMetaData> metadata;
  if (folder3 && SUCCEEDED(folder3->CreateEmptyMetadataObject(&metadata)) && metadata) {
    AddDword(metadata, L"WMDM/FormatCode", WMDM_FORMATCODE_ABSTRACTAUDIOALBUM);
    AddString(metadata, L"WMDM/Author", artist->second);
    AddString(metadata, L"WMDM/Title", album->second);
    AddString(metadata, L"WMDM/AlbumArtist", artist->second);
    if (genre != attributes.end()) AddString(metadata, L"WMDM/Genre", genre->second);
    AddDword(metadata, L"WMDM/PlayCount", 0);
    AddDword(metadata, L"WMDM/UserRating", 0);
    AddDword(metadata, L"WMDM/BuyNow", 0, WMDM_TYPE_BOOL);
  }
  UINT mode = WMDM_FILE_CREATE_OVERWRITE | WMDM_STORAGECONTROL_INSERTINTO | WMDM_CONTENT_FILE | WMDM_MODE_BLOCK;
  // The cover file is the object's content only when it can be read: a missing cover gives an
  // album without one, not no album.
  std::wstring source = artPath;
  // Only tests whether the file can be opened. Clearing source makes the insert below pass a null
  // file.
  if (!source.empty() && !std::ifstream(str::ConvertW2A(source, CP_ACP), std::ios::binary)) source.clear();
  CComPtr<IWMDMStorage> created;
  HRESULT hr = S_OK;
  CComQIPtr<IWMDMStorageControl3> control3(control);
  if (control3) {
    portable::Log(albumFolder.m_app, L"File -- IStorageControl3::Insert3( " + Mode(mode) + L" ) for " + name +
                                         L" under " + albumFolder.FullPath());
    hr = control3->Insert3(mode, 0, source.empty() ? nullptr : const_cast<LPWSTR>(source.c_str()),
                           const_cast<LPWSTR>(name.c_str()), nullptr, nullptr, metadata, nullptr, &created);
  } else {
    portable::Log(albumFolder.m_app, L"File -- IStorageControl::Insert( " + Mode(mode) + L" ) for " + name +
                                         L" under " + albumFolder.FullPath());
    hr = control->Insert(mode, nullptr, nullptr, nullptr, &created);
  }
  CComQIPtr<IWMDMStorage4> created4(created.p);
  // References and cover need the newer interface on the created object. Without it the album
  // stays as inserted and the insert's result is returned.
  if (created4 && albumFolder.m_device) {
    std::vector<IWMDMStorage*> references;
    // These are borrowed pointers without a reference of their own; the tracks vector keeps the
    // storages alive during SetReferences.
    for (CMtpMedia& track : tracks) references.push_back(track.m_storage);
    created4->SetReferences(static_cast<DWORD>(references.size()), references.empty() ? nullptr : references.data());
    if (folder3) {
      CComPtr<IWMDMMetaData> cover;
      // The cover goes into a second, separate metadata object, applied after the insert. From
      // here on the function returns the result of SetMetadata.
      if (SUCCEEDED(folder3->CreateEmptyMetadataObject(&cover)) && cover) {
        if (!artPath.empty()) portable::AddCoverItems(artPath, cover);
        hr = created4->SetMetadata(cover);
      }
    }
  }
  return hr;
}

// ---- transfers -------------------------------------------------------------------------------------

void CMtpMedia::CopyToDevice(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& sourcePath,
                             bool overwrite) {
  IWMDMStorageControl* control = Control();
  if (!control) return;
  // Must come before the insert, because progress callbacks arrive while the blocking call is
  // running and need to know which transfer they belong to.
  if (m_progress) m_progress->SetTransfer(sourcePath, attributes, FullPath(), *this);
  CComQIPtr<IWMDMStorage3> storage3(m_storage);
  CComPtr<IWMDMMetaData> metadata;
  if (storage3) {
    HRESULT hr = storage3->CreateEmptyMetadataObject(&metadata);
    if (FAILED(hr) || !metadata) LUMETRA_THROW_HR_IN("CMtpMedia::CopyToDevice", FAILED(hr) ? hr : E_FAIL, L"");
    // TranslateToMetaData releases one reference when it ends. This extra one keeps the metadata
    // alive for the duration item and the insert.
    metadata->AddRef();
    TranslateToMetaData(attributes, metadata);
    auto duration = attributes.find(L"DURATION_MSECS");
    uint64_t ms = duration == attributes.end() ? 0 : ToUInt64(duration->second);
    // Converts milliseconds to units of 100 nanoseconds, 10000 to the millisecond: 180000 ms
    // becomes 1800000000. Without a duration attribute, 0 is written.
    HRESULT added = AddQword(metadata, L"WMDM/Duration", ms * 10000);
    if (FAILED(added)) LUMETRA_THROW_HR_IN("CMtpMedia::CopyToDevice", added, L"");
  }
  UINT mode = WMDM_MODE_BLOCK | WMDM_CONTENT_FILE | WMDM_STORAGECONTROL_INSERTINTO;
  if (m_progress) mode |= WMDM_MODE_PROGRESS;
  if (overwrite) mode |= WMDM_FILE_CREATE_OVERWRITE;
  CComPtr<IWMDMStorage> created;
  HRESULT hr = S_OK;
  CComQIPtr<IWMDMStorageControl3> control3(control);
  if (control3) {
    portable::Log(
        m_app, L"File -- IStorageControl3::Insert3( " + Mode(mode) + L" ) for " + sourcePath + L" under " + FullPath());
    hr = control3->Insert3(mode, WMDM_FILE_ATTR_FILE, const_cast<LPWSTR>(sourcePath.c_str()), nullptr, nullptr,
                           m_progress, metadata, nullptr, &created);
  } else {
    portable::Log(
        m_app, L"File -- IStorageControl::Insert( " + Mode(mode) + L" ) for " + sourcePath + L" under " + FullPath());
    hr = control->Insert(mode, const_cast<LPWSTR>(sourcePath.c_str()), nullptr, m_progress, &created);
  }
  // The outcome normally arrives through the end callback. An insert that failed without one,
  // or because the device went away, is reported to the caller, which raises the end event
  // that is missing and marks a dead device.
  bool ended = m_progress && m_progress->Ended();
  // Done before the throw, which would skip the release at the end of the function.
  if (FAILED(hr) && m_progress) m_progress->ReleaseFolder();
  if (FAILED(hr) && (!ended || hr == WMDM_E_INTERFACEDEAD)) LUMETRA_THROW_HR_IN("CMtpMedia::CopyToDevice", hr, L"");
  // A success without an end callback is concluded here, so listeners still get their end. The
  // test for ended prevents a second one.
  if (SUCCEEDED(hr) && !ended && m_progress) m_progress->Conclude(S_OK);
  if (m_progress) m_progress->ReleaseFolder();
}

void CMtpMedia::CopyToPC(const std::wstring& pcPath, bool overwrite) {
  // Copies this object, file or folder, to the given path. A failed read throws, and without a
  // storage control nothing happens.
  IWMDMStorageControl* control = Control();
  if (!control) return;
  if (m_progress) m_progress->SetTransfer(pcPath, {});
  UINT mode = WMDM_MODE_BLOCK;
  if (m_progress) mode |= WMDM_MODE_PROGRESS;
  // The device must be told which kind it is reading. IsFolder may ask the device for attributes
  // here, and may throw if that fails.
  mode |= IsFolder() ? WMDM_CONTENT_FOLDER : WMDM_CONTENT_FILE;
  if (overwrite) mode |= WMDM_FILE_CREATE_OVERWRITE;
  portable::Log(m_app, L"IStorageControl::Read( " + Mode(mode) + L" ) from " + FullPath() + L" to " + pcPath);
  HRESULT hr = control->Read(mode, const_cast<LPWSTR>(pcPath.c_str()), m_progress, nullptr);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::CopyToPC", hr, L"");
}

// Deletes the object, then tidies up: a parent folder left empty is deleted too, along with the
// matching album object. The optional own receives the result of this object's own delete, so a
// caller can tell it apart from a later failure in the clean-up. It is not written when an earlier
// step ends the call.
void CMtpMedia::Delete(HRESULT* own) {
  IWMDMStorageControl* control = Control();
  if (!control) return;
  // The path and the attributes are read before the delete, since the object can no longer be
  // asked afterwards.
  std::wstring path = FullPath();
  if (m_progress) m_progress->SetTransfer(path, {});
  // An object whose metadata cannot be read can still be deleted; only a dead device stops here.
  std::map<std::wstring, std::wstring> attributes;
  try {
    attributes = GetAttributes();
  } catch (const err::CException& e) {
    if (e.GetErrorCodeHresult() == WMDM_E_INTERFACEDEAD) throw;
  }
  // A missing key yields an empty string, which switches off the album clean-up below.
  std::wstring artist = attributes[L"ARTIST_NAME"];
  std::wstring album = attributes[L"ALBUM_NAME"];
  uint32_t format =
      attributes.count(L"FORMAT_NAME") ? static_cast<uint32_t>(str::ToInt(attributes[L"FORMAT_NAME"])) : 0;
  UINT mode = WMDM_MODE_BLOCK | WMDM_MODE_RECURSIVE;
  if (m_progress) mode |= WMDM_MODE_PROGRESS;
  portable::Log(m_app, L"IStorageControl::Delete( " + Mode(mode) + L" ) for " + path);
  HRESULT hr = control->Delete(mode, m_progress);
  // Set before the throw below, so the caller sees the code in the failing case as well.
  if (own) *own = hr;
  // Reports the outcome to the progress object, success or failure, but stays silent for album
  // objects.
  if (format != kAlbumFormat && m_progress) m_progress->EndDelete(hr);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::Delete", hr, L"");
  // The clean-up stops below the root: an object directly under it has no parent folder that may
  // be removed.
  if (m_parentPath.empty() || m_parentPath == portable::kDeviceRoot || !m_device) return;
  // The parent is looked up again from the device and listed after the delete, so the check for
  // emptiness sees the new state.
  CMtpMedia parent = m_device->GetMedia(m_parentPath, false);
  if (parent.Name().empty() || parent.HasFiles() || parent.HasFolders()) return;
  // The test for album format keeps an album object's own delete from searching for itself again.
  if (format != kAlbumFormat && !artist.empty() && !album.empty()) {
    CMtpMedia albumObject = m_device->GetMedia(JoinPath(L"device:/Albums", AlbumObjectName(album, artist)), false);
    if (!albumObject.Name().empty()) albumObject.Delete();
  }
  // Repeats the whole procedure one level up. Deleting the last track in
  // "device:/Music/Artist/Album" removes Album, then Artist if it is now empty, then Music if that
  // is empty too.
  parent.Delete();
}

void CMtpMedia::Rename(const std::wstring& newName) {
  IWMDMStorageControl* control = Control();
  if (!control) return;
  if (m_progress) m_progress->SetTransfer(FullPath(), {});
  UINT mode = WMDM_MODE_BLOCK;
  if (m_progress) mode |= WMDM_MODE_PROGRESS;
  // m_name is used directly here; with a progress object, the FullPath call above has already
  // filled it.
  portable::Log(m_app, L"IStorageControl::Rename( " + Mode(mode) + L" ) from " + m_name + L" to " + newName);
  HRESULT hr = control->Rename(mode, const_cast<LPWSTR>(newName.c_str()), m_progress);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::Rename", hr, L"");
  // Drops the cached name, so the next Name call reads the new one from the device. It stays in
  // place when the rename failed, because the throw comes first.
  m_name.clear();
}

// Inserts a playlist object without file content under this folder, then attaches the members to
// it as references to existing objects. A failure in either step throws, so a playlist without
// members can remain if the second one fails.
void CMtpMedia::CreatePlaylist(const std::wstring& name, const std::vector<std::wstring>& paths, bool overwrite) {
  IWMDMStorageControl* control = Control();
  if (!control) return;
  if (m_progress) m_progress->SetTransfer(name, {});
  CComQIPtr<IWMDMStorage3> storage3(m_storage);
  CComPtr<IWMDMMetaData> metadata;
  if (storage3) {
    HRESULT hr = storage3->CreateEmptyMetadataObject(&metadata);
    // Each step runs only if the one before succeeded, so hr holds the first failure for the
    // single check at the end.
    if (SUCCEEDED(hr) && metadata)
      hr = AddDword(metadata, L"WMDM/FormatCode", WMDM_FORMATCODE_ABSTRACTAUDIOVIDEOPLAYLIST);
    if (SUCCEEDED(hr)) hr = AddString(metadata, L"WMDM/Title", name);
    if (SUCCEEDED(hr)) hr = AddString(metadata, L"WMDM/FileName", name);
    if (FAILED(hr) || !metadata) LUMETRA_THROW_HR_IN("CMtpMedia::CreatePlaylist", FAILED(hr) ? hr : E_FAIL, L"");
  }
  UINT mode = WMDM_MODE_BLOCK | WMDM_CONTENT_FILE | WMDM_STORAGECONTROL_INSERTINTO;
  if (m_progress) mode |= WMDM_MODE_PROGRESS;
  if (overwrite) mode |= WMDM_FILE_CREATE_OVERWRITE;
  CComQIPtr<IWMDMStorageControl3> control3(control);
  if (!control3) {
    if (!storage3) LUMETRA_THROW_HR_IN("CMtpMedia::CreatePlaylist", E_FAIL, L"");
    return;
  }
  portable::Log(m_app,
                L"Playlist -- IStorageControl3::Insert3( " + Mode(mode) + L" ) for " + name + L" under " + FullPath());
  CComPtr<IWMDMStorage> created;
  if (m_device) m_device->SetPlaylistFlag(true);
  HRESULT hr = control3->Insert3(mode, 0, nullptr, const_cast<LPWSTR>(name.c_str()), nullptr, m_progress, metadata,
                                 nullptr, &created);
  // Lowered before hr is checked, so a failed insert cannot leave the flag raised for later
  // transfers.
  if (m_device) m_device->SetPlaylistFlag(false);
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::CreatePlaylist", hr, L"");
  CComQIPtr<IWMDMStorage4> created4(created.p);
  if (!created4 || !m_device) return;
  // Members owns the objects while references holds their bare pointers. Growth of the vector does
  // not upset this, because moving an object hands over the same storage pointer.
  std::vector<CMtpMedia> members;
  std::vector<IWMDMStorage*> references;
  for (const std::wstring& path : paths) {
    members.push_back(m_device->GetMedia(path, false));
    references.push_back(members.back().m_storage);
  }
  // An empty list is passed as a count of 0 and a null pointer, since references.data() need not
  // point to anything then.
  hr = created4->SetReferences(static_cast<DWORD>(references.size()), references.empty() ? nullptr : references.data());
  if (FAILED(hr)) LUMETRA_THROW_HR_IN("CMtpMedia::CreatePlaylist", hr, L"");
}

// Returns the device path of each object this one refers to, in the device's order. A reference
// that is null or whose own name cannot be read is left out, and an object without references
// gives an empty list.
std::vector<std::wstring> CMtpMedia::GetReferencePaths() {
  std::vector<std::wstring> paths;
  CComQIPtr<IWMDMStorage4> storage4(m_storage);
  if (!storage4) return paths;
  DWORD count = 0;
  IWMDMStorage** references = nullptr;
  if (FAILED(storage4->GetReferences(&count, &references)) || !references || count == 0) {
    CoTaskMemFree(references);
    return paths;
  }
  for (DWORD i = 0; i < count; ++i) {
    IWMDMStorage* reference = references[i];
    if (!reference) continue;
    std::wstring path;
    if (SUCCEEDED(ReadName(reference, path))) {
      CComQIPtr<IWMDMStorage4> walker(reference);
      // Climbs from the object to its storage, putting each parent's name in front: "x.mp3"
      // becomes "Album/x.mp3", then "Artist/Album/x.mp3", then "Music/Artist/Album/x.mp3", and
      // stops at the storage's name.
      for (int depth = 0; walker && depth < kMaxParentDepth; ++depth) {
        CComPtr<IWMDMStorage> parent;
        if (FAILED(walker->GetParent(&parent)) || !parent) break;
        std::wstring name;
        if (FAILED(ReadName(parent, name))) break;
        if (name == kStorageName) break;
        path = name + L"/" + path;
        // Becomes null when the parent lacks this interface, which ends the loop.
        walker = CComQIPtr<IWMDMStorage4>(parent.p);
      }
      paths.push_back(portable::kDeviceRoot + path);
    }
    // The caller owns each returned reference and the array that holds them. The references are
    // released one by one here, and the array is freed after the loop.
    reference->Release();
  }
  CoTaskMemFree(references);
  return paths;
}

}  // namespace lumetra
