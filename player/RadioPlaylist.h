// CRadioPlaylist: the playlist of the radio mode, the player's window on the station session
// (played tracks, the current track, the up-next track last). Only the player fills it; the
// interface's reordering operations are refused or do nothing.
#pragma once

#include "player/PlaylistAttributes.h"
#include "shared/IPlaylist.h"

#include "shared/lumetra.thread.h"

#include <map>
#include <string>
#include <vector>

namespace lumetra {

class CRadioPlaylist : public IPlaylist {
public:
  CRadioPlaylist() = default;
  ~CRadioPlaylist() override;
  CRadioPlaylist(const CRadioPlaylist&) = delete;
  CRadioPlaylist& operator=(const CRadioPlaylist&) = delete;

  int GetAttributeCount() override;
  int GetCount(bool) override;
  std::wstring GetName() override { return m_name; }
  void SetName(const std::wstring& name) override { m_name = name; }
  void AddGroup(const std::list<std::wstring>&) override {}
  void Add(IMedia* media) override;
  void Insert(IMedia*, int) override {}
  void Move(const std::vector<int>&, int) override {}
  void Remove(int) override {}
  void Replace(IMedia*, int) override {}
  void Clear() override;
  void Shuffle() override {}
  void GetUrls(std::list<std::wstring>&) override {}
  void SetUser(const std::wstring&) override {}
  void ResetPlayState() override {}
  IMedia* GetMedia(int index) override;
  std::wstring GetAttribute(const std::wstring& name, int index) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value, int index) override;
  void RemoveAttribute(const std::wstring& name, int index) override;
  bool IsEmpty() override;
  bool IsEqual(IPlaylist*) override { return false; }
  bool Contains(IMedia* media) override;
  bool IsRadio() override { return true; }

  // Both take over the caller's reference.
  virtual void RadioAdd(IMedia* media);
  virtual void RadioReplace(int index, IMedia* media);

private:
  std::wstring m_name;
  CPlaylistAttributes m_attributes;
  // m_items changes on the GUI thread only; every change and every read from another thread
  // (the album-art handler's GetMedia) holds m_lock.
  thread::CMutex m_lock;
  std::vector<IMedia*> m_items;  // one reference each
};

}  // namespace lumetra
