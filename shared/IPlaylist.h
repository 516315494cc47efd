// lumetra::IPlaylist: the ordered list of media items that the player plays from and the user
// interface shows as now playing; every index is a position in the shown order.
// Threads: the GUI thread only; the radio's playlist alone also lets another thread read an
// item (GetMedia, for the album-art handler).
#pragma once

#include "shared/IMedia.h"

#include <boost/signals2/signal.hpp>

#include <list>
#include <string>
#include <vector>

namespace lumetra {

class IPlaylist {
public:
  virtual int GetAttributeCount() = 0;
  virtual int GetCount(bool shown) = 0;
  virtual std::wstring GetName() = 0;
  virtual void SetName(const std::wstring& name) = 0;
  virtual void AddGroup(const std::list<std::wstring>& urls) = 0;
  virtual void Add(IMedia* media) = 0;  // takes over the caller's reference
  virtual void Insert(IMedia* media, int index) = 0;
  virtual void Move(const std::vector<int>& indices, int target) = 0;
  virtual void Remove(int index) = 0;
  virtual void Replace(IMedia* media, int index) = 0;
  virtual void Clear() = 0;
  virtual void Shuffle() = 0;
  virtual void GetUrls(std::list<std::wstring>& urls) = 0;
  virtual void SetUser(const std::wstring& user) = 0;
  virtual void ResetPlayState() = 0;
  // The item at a shown index; null when the index is negative or not below the shown count.
  virtual IMedia* GetMedia(int index) = 0;
  virtual std::wstring GetAttribute(const std::wstring& name, int index) = 0;
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value, int index) = 0;
  virtual void RemoveAttribute(const std::wstring& name, int index) = 0;
  virtual bool IsEmpty() = 0;
  virtual bool IsEqual(IPlaylist* other) = 0;
  virtual bool Contains(IMedia* media) = 0;
  virtual bool IsRadio() = 0;
  virtual ~IPlaylist() {}

  boost::signals2::signal<void(IMedia*, int)> OnAdded;
  boost::signals2::signal<void(int oldCount, int newCount)> OnAddedGroup;
  boost::signals2::signal<void(const std::vector<int>&, int)> OnMoved;
  boost::signals2::signal<void(int)> OnRemoved;
  boost::signals2::signal<void(IMedia*, int)> OnReplaced;
  boost::signals2::signal<void()> OnCleared;
  boost::signals2::signal<void(const std::vector<int>&)> OnShuffle;  // old shown position per new one
  boost::signals2::signal<void(const std::wstring&, int, const std::wstring&)> OnAttributeSet;
  boost::signals2::signal<void(const std::wstring&, int)> OnAttributeRemoved;
  boost::signals2::signal<void(int, const std::wstring&)> OnError;
};

}  // namespace lumetra

namespace lumetra::factory {

// An ".m3u" path (any case) is read into the list; an empty path gives an empty list.
IPlaylist* CreatePlaylist(const std::wstring& path);
// Deletes playlists that CreatePlaylist made; ignores anything else, the radio playlist included.
void DestroyPlaylist(IPlaylist* playlist);

}  // namespace lumetra::factory
