// CPlaylist: all items, the shown order kept in step with every change, the attribute map and
// the events; and the factories, which read ".m3u" files.
#include "player/Playlist.h"

#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace lumetra {

// Each entry in m_items holds one reference, dropped here without OnCleared, unlike Clear.
CPlaylist::~CPlaylist() {
  for (IMedia* media : m_items) factory::DestroyMedia(media);
}

int CPlaylist::GetAttributeCount() { return m_attributes.Count(); }

int CPlaylist::GetCount(bool shown) { return static_cast<int>(shown ? m_shown.size() : m_items.size()); }

// Schemes other than the two named are visible to everyone. For those two an unset user sees
// nothing: without the empty test, an address with an empty username would match an empty m_user.
bool CPlaylist::IsVisible(const std::wstring& url) {
  std::wstring protocol = str::GetProtocol(url);
  if (str::Compare(protocol, L"radio", true) != 0 && str::Compare(protocol, L"lumetra", true) != 0) return true;
  return !m_user.empty() && str::Compare(m_user, str::GetUrlArg(url, L"username"), true) == 0;
}

// Walking m_items from front to back keeps m_shown ascending, which Insert and Remove rely on when
// they shift its tail. With the middle of three items hidden the result is {0, 2}.
void CPlaylist::RebuildShownOrder() {
  m_shown.clear();
  for (size_t i = 0; i < m_items.size(); ++i)
    if (IsVisible(m_items[i]->GetUrl())) m_shown.push_back(static_cast<int>(i));
}

// One event covers the whole group and carries the shown count before and after. Four addresses,
// one of them hidden, added to three shown items give OnAddedGroup(3, 6).
void CPlaylist::AddGroup(const std::list<std::wstring>& urls) {
  int oldShown = GetCount(true);
  for (const std::wstring& url : urls) {
    IMedia* media = factory::CreateMedia(url);
    m_items.push_back(media);
    if (IsVisible(url)) m_shown.push_back(static_cast<int>(m_items.size()) - 1);
  }
  OnAddedGroup(oldShown, GetCount(true));
}

void CPlaylist::Add(IMedia* media) {
  m_items.push_back(media);
  if (IsVisible(media->GetUrl())) m_shown.push_back(static_cast<int>(m_items.size()) - 1);
  OnAdded(media, GetCount(true) - 1);
}

// The index counts shown items, and the list keeps the caller's reference. An index out of range
// does not fail: the item goes to the end and the event carries -1.
void CPlaylist::Insert(IMedia* media, int index) {
  int shownCount = GetCount(true);
  if (index < 0 || index > shownCount) {
    m_items.push_back(media);
    if (IsVisible(media->GetUrl())) m_shown.push_back(static_cast<int>(m_items.size()) - 1);
    OnAdded(media, -1);
    return;
  }
  // Translates the shown index into a position in m_items; the index just past the last shown item
  // means the very end, behind hidden items too.
  int p = index == shownCount ? static_cast<int>(m_items.size()) : m_shown[index];
  m_items.insert(m_items.begin() + p, media);
  if (IsVisible(media->GetUrl())) {
    // With m_shown {0, 2} and index 1, p is 2: the new entry gives {0, 2, 2}, and shifting what
    // follows gives {0, 2, 3}.
    m_shown.insert(m_shown.begin() + index, p);
    for (size_t i = index + 1; i < m_shown.size(); ++i) ++m_shown[i];
  } else {
    for (size_t i = index; i < m_shown.size(); ++i) ++m_shown[i];
  }
  OnAdded(media, index);
}

// Indices and target count shown items as they stand before the move. Every check comes before the
// first change, so a throw leaves the list as it was.
void CPlaylist::Move(const std::vector<int>& requested, int target) {
  int shownCount = GetCount(true);
  if (target < 0 || target > shownCount) LUMETRA_THROW_MSG_IN("CPlaylist::Move", L"INDEX_OUT_OF_RANGE");
  std::vector<int> indices;  // a repeated index moves its item once: the list never holds it twice
  for (int index : requested) {
    if (index < 0 || index >= shownCount) LUMETRA_THROW_MSG_IN("CPlaylist::Move", L"INDEX_OUT_OF_RANGE");
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
  }
  int t = target == shownCount ? static_cast<int>(m_items.size()) : m_shown[target];
  std::vector<int> moved;
  for (int index : indices) moved.push_back(m_shown[index]);
  auto isMoved = [&moved](int p) { return std::find(moved.begin(), moved.end(), p) != moved.end(); };
  // Unmoved items before t, then the moved ones in the requested order, then the rest. Moving {0,
  // 2} to 3 in A B C D gives B A C D.
  std::vector<IMedia*> order;
  for (int p = 0; p < t; ++p)
    if (!isMoved(p)) order.push_back(m_items[p]);
  for (int p : moved) order.push_back(m_items[p]);
  for (int p = t; p < static_cast<int>(m_items.size()); ++p)
    if (!isMoved(p)) order.push_back(m_items[p]);
  m_items.swap(order);
  RebuildShownOrder();
  OnMoved(indices, target);
}

void CPlaylist::Remove(int index) {
  if (index < 0 || index >= GetCount(true)) LUMETRA_THROW_MSG_IN("CPlaylist::Remove", L"INDEX_OUT_OF_RANGE");
  int p = m_shown[index];
  factory::DestroyMedia(m_items[p]);
  m_items.erase(m_items.begin() + p);
  m_shown.erase(m_shown.begin() + index);
  // Items behind the erased one slid down by one. Removing index 1 from {0, 2, 3} leaves {0, 3},
  // corrected to {0, 2}.
  for (size_t i = index; i < m_shown.size(); ++i) --m_shown[i];
  OnRemoved(index);
}

void CPlaylist::Replace(IMedia* media, int index) {
  if (!media) LUMETRA_THROW_MSG_IN("CPlaylist::Replace", L"replace: bad media ptr.");
  if (index < 0 || index >= GetCount(true)) LUMETRA_THROW_MSG_IN("CPlaylist::Replace", L"INDEX_OUT_OF_RANGE");
  if (!IsVisible(media->GetUrl())) {
    // the list takes over the caller's reference even when it refuses the item
    factory::DestroyMedia(media);
    return;
  }
  // The new item is visible and takes the same position, so m_shown stays valid untouched.
  int p = m_shown[index];
  factory::DestroyMedia(m_items[p]);
  m_items[p] = media;
  OnReplaced(media, index);
}

void CPlaylist::Clear() {
  std::vector<IMedia*> items;
  // The list is already empty while its items are being destroyed.
  items.swap(m_items);
  m_shown.clear();
  for (IMedia* media : items) factory::DestroyMedia(media);
  OnCleared();
}

// Only shown items trade places; hidden ones keep their positions and m_shown does not change.
// order follows the same swaps, so order[k] is the former shown index of the item now at k. An
// empty list never reaches the modulo by n.
void CPlaylist::Shuffle() {
  win32::CHourglass hourglass;
  int n = GetCount(true);
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  srand(static_cast<unsigned>(time(nullptr)));
  for (int i = 0; i < n; ++i) {
    int r = rand() % n;
    std::swap(m_items[m_shown[i]], m_items[m_shown[r]]);
    std::swap(order[i], order[r]);
  }
  OnShuffle(order);
}

// Appends to the caller's list and includes hidden items, unlike GetMedia.
void CPlaylist::GetUrls(std::list<std::wstring>& urls) {
  for (IMedia* media : m_items) urls.push_back(media->GetUrl());
}

void CPlaylist::SetUser(const std::wstring& user) {
  m_user = user;
  RebuildShownOrder();
}

void CPlaylist::ResetPlayState() {
  for (IMedia* media : m_items)
    if (media->GetState() == 3) media->SetState(0);
}

// The list keeps its reference; the pointer is only lent.
IMedia* CPlaylist::GetMedia(int index) {
  if (index < 0 || index >= GetCount(true)) return nullptr;
  return m_items[m_shown[index]];
}

std::wstring CPlaylist::GetAttribute(const std::wstring& name, int index) { return m_attributes.Get(name, index); }

void CPlaylist::SetAttribute(const std::wstring& name, const std::wstring& value, int index) {
  m_attributes.Set(name, value, index);
  OnAttributeSet(name, index, value);
}

void CPlaylist::RemoveAttribute(const std::wstring& name, int index) {
  m_attributes.Remove(name, index);
  OnAttributeRemoved(name, index);
}

// Compares shown items pairwise by address, so order counts and hidden items do not.
bool CPlaylist::IsEqual(IPlaylist* other) {
  int count = GetCount(true);
  if (!other || other->GetCount(true) != count) return false;
  for (int k = 0; k < count; ++k) {
    IMedia* theirs = other->GetMedia(k);
    if (!theirs || str::Compare(GetMedia(k)->GetUrl(), theirs->GetUrl(), true) != 0) return false;
  }
  return true;
}

bool CPlaylist::Contains(IMedia* media) {
  if (!media) return false;
  std::wstring url = media->GetUrl();
  for (int index : m_shown)
    if (str::Compare(m_items[index]->GetUrl(), url, true) == 0) return true;
  return false;
}

}  // namespace lumetra

namespace lumetra::factory {

// An empty path or another extension gives an empty playlist. The unique_ptr frees the playlist if
// reading or adding throws; on success the caller owns it.
IPlaylist* CreatePlaylist(const std::wstring& path) {
  auto playlist = std::make_unique<CPlaylist>();
  if (!path.empty() && str::Compare(str::GetExt(path), L"m3u", true) == 0) {
    std::vector<std::wstring> lines;
    file::LoadFileNameList(path, lines);
    std::list<std::wstring> urls;
    for (std::wstring line : lines) {
      // Lines of a file with CR LF endings can keep the CR, which would otherwise become part of
      // the address.
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      // "#EXTM3U", "#EXTINF:..." and blank lines carry no address
      if (line.empty() || line[0] == L'#') continue;
      urls.push_back(line);
    }
    playlist->AddGroup(urls);
  }
  return playlist.release();
}

// A null pointer stays null through the cast, and then nothing is deleted.
void DestroyPlaylist(IPlaylist* playlist) { std::unique_ptr<CPlaylist> owned(dynamic_cast<CPlaylist*>(playlist)); }

}  // namespace lumetra::factory
