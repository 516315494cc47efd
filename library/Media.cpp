// The media item (see Media.h) and its factories.
#include "library/Media.h"

#include "library/IMediaEditor.h"
#include "library/LibraryBase.h"
#include "library/MediaKeys.h"
#include "shared/IApp.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <memory>

namespace lumetra {

// Keeps one media item's address, name, attributes, play time and load state, and asks the media
// editor for what nobody has set. A getter looks under the attribute lock, lets it go to ask the
// editor, then locks again and looks once more, so a value stored in between wins. The address,
// state and mark sit behind a second lock that may be taken inside the first. An item starts with
// one reference and deletes itself when the last is released.
CMedia::CMedia(const std::wstring& url) : m_url(url) {}

CMedia::~CMedia() {
  // Gives the first value of a key, or an empty text when the key is absent or its list was
  // emptied.
  auto first = [this](const wchar_t* key) {
    auto it = m_attributes.find(key);
    return it == m_attributes.end() || it->second.empty() ? std::wstring() : it->second[0];
  };
  const std::wstring art = first(keys::ALBUMART);
  if (art.empty() || first(keys::ALBUMART_FROM_CACHE) != L"true" || !lumetra::file::DoesFileExist(art)) return;
  // The shipped default art is never the item's own to delete, whatever its flag says.
  try {
    // Destructors are noexcept by default, so an exception leaving this one would end the process;
    // the catch keeps it inside.
    if (IApp* app = lumetra::win32::GetApp(); app && app->GetAppDataFile(L"albumart.default") == art) return;
  } catch (...) {
    // an application object without that data file has no default art to protect
  }
  lumetra::file::DeleteFileW(art);
}

long CMedia::AddRef() { return ++m_refCount; }

// The count is kept in a local because the members are gone after the delete. A new item is at 1;
// AddRef makes it 2, and two releases bring it to 1 and then 0, which deletes it.
long CMedia::Release() {
  long count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

long CMedia::GetRefCount() { return m_refCount.load(); }

std::wstring CMedia::GetUrl() {
  lumetra::thread::CLock lock(m_stateLock);
  return m_url;
}

void CMedia::SetUrl(const std::wstring& url) {
  lumetra::thread::CLock lock(m_stateLock);
  m_url = url;
}

// Passes true for fromLibrary, so a radio address is answered from its library row. The answers
// are written into the caller's map.
bool CMedia::AskEditor(std::map<std::wstring, std::wstring>& request) {
  CMediaEditorUse editor;
  if (!editor.Get()) return false;
  editor.Get()->GetAttributes(GetUrl(), request, true);
  return true;
}

// The name is worked out once and kept. It starts as the base name of the address; title Blue and
// artist Ann together make it "Blue" by Ann, while either one missing leaves the base name.
std::wstring CMedia::GetName() {
  {
    lumetra::thread::CLock lock(m_attributeLock);
    if (!m_name.empty()) return m_name;
  }
  const std::wstring url = GetUrl();
  std::wstring name = lumetra::str::GetBasename(url);
  std::map<std::wstring, std::wstring> request = {{keys::TITLE, L""}, {keys::ARTIST_NAME, L""}};
  AskEditor(request);
  if (!request[keys::TITLE].empty() && !request[keys::ARTIST_NAME].empty())
    name = L"\"" + request[keys::TITLE] + L"\" by " + request[keys::ARTIST_NAME];
  lumetra::thread::CLock lock(m_attributeLock);
  if (m_name.empty()) m_name = name;  // a name set meanwhile wins
  return m_name;
}

// Setting an empty name makes the next GetName work it out afresh.
void CMedia::SetName(const std::wstring& name) {
  lumetra::thread::CLock lock(m_attributeLock);
  m_name = name;
}

// Counts values, not keys: one key with two values and another with one give 3.
int CMedia::GetAttributeCount() {
  lumetra::thread::CLock lock(m_attributeLock);
  int count = 0;
  for (const auto& entry : m_attributes) count += static_cast<int>(entry.second.size());
  return count;
}

int CMedia::GetAttributeValueCount(const std::wstring& key) {
  lumetra::thread::CLock lock(m_attributeLock);
  auto it = m_attributes.find(key);
  return it == m_attributes.end() ? 0 : static_cast<int>(it->second.size());
}

// The index is a position in the map's sorted key order, so a newly stored key can shift the names
// after it.
std::wstring CMedia::GetAttributeName(int index) {
  lumetra::thread::CLock lock(m_attributeLock);
  if (index < 0 || index >= static_cast<int>(m_attributes.size())) return std::wstring();
  auto it = m_attributes.begin();
  std::advance(it, index);
  return it->first;
}

// An index out of range falls back to the first value: of two values, index 1 gives the second,
// while 5 or -1 gives the first.
std::wstring CMedia::ValueOf(const std::vector<std::wstring>& values, int index) const {
  if (values.empty()) return std::wstring();
  if (index >= 0 && index < static_cast<int>(values.size())) return values[index];
  return values[0];
}

std::wstring CMedia::GetAttribute(const std::wstring& key, int index) {
  if (key == keys::URL || key == keys::USERTRACK_PATH) return GetUrl();
  {
    lumetra::thread::CLock lock(m_attributeLock);
    auto it = m_attributes.find(key);
    // A key whose values were all removed still counts as present: it answers empty and the editor
    // is not asked.
    if (it != m_attributes.end()) return ValueOf(it->second, index);
  }
  std::map<std::wstring, std::wstring> request = {{key, L""}};
  const bool asked = AskEditor(request);
  const std::wstring answer = request[key];
  lumetra::thread::CLock lock(m_attributeLock);
  auto it = m_attributes.find(key);
  if (it != m_attributes.end()) return ValueOf(it->second, index);  // stored meanwhile
  // Kept, even empty, so the editor is asked once per key; without an editor nothing is kept.
  if (asked) m_attributes[key].push_back(answer);
  return answer;
}

// An index within the list replaces that value; any other appends. With one value stored, index 0
// replaces it and index 7 adds a second at position 1. The notification carries the index as
// passed, not the position used.
void CMedia::SetAttribute(const std::wstring& key, const std::wstring& value, int index) {
  lumetra::thread::CLock lock(m_attributeLock);
  auto it = m_attributes.find(key);
  if (it == m_attributes.end())
    m_attributes[key].push_back(value);
  else if (index >= 0 && index < static_cast<int>(it->second.size()))
    it->second[index] = value;
  else
    it->second.push_back(value);
  OnAttributeChanged(key, value, index);
}

// The key stays even when its last value goes, which GetAttribute and Flag rely on. The
// notification is sent even if nothing was removed.
void CMedia::RemoveAttribute(const std::wstring& key, int index) {
  lumetra::thread::CLock lock(m_attributeLock);
  auto it = m_attributes.find(key);
  if (it != m_attributes.end() && index >= 0 && index < static_cast<int>(it->second.size()))
    it->second.erase(it->second.begin() + index);
  OnAttributeRemoved(key, index);
}

// Zero stands for not yet known, so while the result stays 0 each call asks the editor again.
double CMedia::GetDuration() {
  {
    lumetra::thread::CLock lock(m_attributeLock);
    if (m_duration != 0) return m_duration;
  }
  std::map<std::wstring, std::wstring> request = {{keys::DURATION_MSECS, L""}};
  AskEditor(request);
  const double duration = lumetra::str::ToDouble(request[keys::DURATION_MSECS]);
  lumetra::thread::CLock lock(m_attributeLock);
  if (m_duration == 0) m_duration = duration;
  return m_duration;
}

// State 1 means loading; the call ends in 2, or in 3 for a radio item without an artist. With
// markOnly it goes to 2 without asking the editor.
void CMedia::LoadAttributes(const std::vector<std::wstring>& keys, bool markOnly) {
  SetState(1);
  if (markOnly) {
    lumetra::thread::CLock lock(m_attributeLock);
    SetState(2);
    return;
  }
  std::map<std::wstring, std::wstring> request;
  for (const std::wstring& key : keys) request[key] = L"";
  AskEditor(request);
  lumetra::thread::CLock lock(m_attributeLock);
  const bool radio = lumetra::str::Compare(lumetra::str::GetProtocol(GetUrl()), keys::TYPE_RADIO, true) == 0;
  // The artist counts as missing also when the caller did not list ARTIST_NAME among the keys, so
  // a radio item then ends in state 3 with none of the answers stored.
  auto artist = request.find(keys::ARTIST_NAME);
  if (radio && (artist == request.end() || artist->second.empty())) {
    SetState(3);
    return;
  }
  for (const auto& answer : request) {
    // An answer replaces all values the key had. An empty one is not stored, so an absent key
    // stays absent and GetAttribute can ask for it later.
    if (!answer.second.empty()) m_attributes[answer.first] = {answer.second};
  }
  SetState(2);
}

int CMedia::GetState() {
  lumetra::thread::CLock lock(m_stateLock);
  return m_state;
}

void CMedia::SetState(int state) {
  lumetra::thread::CLock lock(m_stateLock);
  m_state = state;
}

void CMedia::SetMark(bool mark) {
  lumetra::thread::CLock lock(m_stateLock);
  m_mark = mark;
}

// Only the addresses are compared; the other item must not be null.
bool CMedia::IsDifferent(IMedia* other) {
  lumetra::thread::CLock lock(m_attributeLock);
  return lumetra::str::Compare(GetUrl(), other->GetUrl(), false) != 0;
}

bool CMedia::Accept(IMediaFilter* filter) {
  lumetra::thread::CLock lock(m_attributeLock);
  return filter->Test(this);
}

// Reads stored values only and never asks the editor. Just the exact text "true" means yes; "True"
// or an empty text means no.
bool CMedia::Flag(const wchar_t* key) {
  lumetra::thread::CLock lock(m_attributeLock);
  auto it = m_attributes.find(key);
  // absent, or emptied by RemoveAttribute: the item allows it
  if (it == m_attributes.end() || it->second.empty()) return true;
  return it->second[0] == L"true";
}

bool CMedia::IsPausable() { return Flag(keys::MEDIA_PAUSABLE); }

bool CMedia::IsPrevable() { return Flag(keys::MEDIA_PREVABLE); }

bool CMedia::GetEnabled() {
  lumetra::thread::CLock lock(m_attributeLock);
  return m_enabled;
}

bool CMedia::IsSeekable() { return Flag(keys::MEDIA_SEEKABLE); }

bool CMedia::GetMark() {
  lumetra::thread::CLock lock(m_stateLock);
  return m_mark;
}

}  // namespace lumetra

namespace lumetra::factory {

// The caller receives the item's first reference and gives it back through DestroyMedia.
IMedia* CreateMedia(const std::wstring& url) { return std::make_unique<CMedia>(url).release(); }

// Drops one reference; the item lives on while others hold it.
void DestroyMedia(IMedia* media) { media->Release(); }

}  // namespace lumetra::factory
