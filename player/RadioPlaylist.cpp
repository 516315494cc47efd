// CRadioPlaylist: the two operations the player fills it with, the refused interface
// operations, and the attribute map kept as in CPlaylist.
#include "player/RadioPlaylist.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

namespace lumetra {

CRadioPlaylist::~CRadioPlaylist() {
  // By now nothing else holds an item (the player goes after the user interface); a holder
  // that does keeps its item alive, since only this list's own reference is dropped.
  for (IMedia* media : m_items) factory::DestroyMedia(media);
  m_items.clear();
}

int CRadioPlaylist::GetAttributeCount() { return m_attributes.Count(); }

int CRadioPlaylist::GetCount(bool) {
  thread::CLock lock(m_lock);
  return static_cast<int>(m_items.size());
}

void CRadioPlaylist::Add(IMedia* media) { OnError(1, media ? media->GetUrl() : std::wstring()); }

void CRadioPlaylist::Clear() {
  thread::CLock lock(m_lock);
  for (IMedia* media : m_items) factory::DestroyMedia(media);
  m_items.clear();
  OnCleared();
}

IMedia* CRadioPlaylist::GetMedia(int index) {
  thread::CLock lock(m_lock);
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[index];
}

std::wstring CRadioPlaylist::GetAttribute(const std::wstring& name, int index) { return m_attributes.Get(name, index); }

void CRadioPlaylist::SetAttribute(const std::wstring& name, const std::wstring& value, int index) {
  m_attributes.Set(name, value, index);
  OnAttributeSet(name, index, value);
}

void CRadioPlaylist::RemoveAttribute(const std::wstring& name, int index) {
  m_attributes.Remove(name, index);
  OnAttributeRemoved(name, index);
}

bool CRadioPlaylist::IsEmpty() { return GetCount(true) == 0; }

bool CRadioPlaylist::Contains(IMedia* media) {
  if (!media) return false;
  std::wstring url = media->GetUrl();
  thread::CLock lock(m_lock);
  for (IMedia* item : m_items)
    if (str::Compare(item->GetUrl(), url, true) == 0) return true;
  return false;
}

void CRadioPlaylist::RadioAdd(IMedia* media) {
  int index = 0;
  {
    thread::CLock lock(m_lock);
    m_items.push_back(media);
    index = static_cast<int>(m_items.size()) - 1;
  }
  OnAdded(media, index);
}

void CRadioPlaylist::RadioReplace(int index, IMedia* media) {
  if (!media) LUMETRA_THROW_MSG_IN("CRadioPlaylist::RadioReplace", L"radio replace: bad media ptr.");
  IMedia* old = nullptr;
  {
    thread::CLock lock(m_lock);
    if (index < 0 || index >= static_cast<int>(m_items.size()))
      LUMETRA_THROW_MSG_IN("CRadioPlaylist::RadioReplace", L"INDEX_OUT_OF_RANGE");
    old = m_items[index];
    m_items[index] = media;
  }
  factory::DestroyMedia(old);
  OnReplaced(media, index);
}

}  // namespace lumetra
