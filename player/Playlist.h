// CPlaylist: the general playlist (the player's local list and every list the user interface
// makes): all items in insertion order beside the shown order of the items the current user
// may see. Radio addresses of other users stay in the list but out of the shown order.
#pragma once

#include "player/PlaylistAttributes.h"
#include "shared/IPlaylist.h"

#include <map>
#include <string>
#include <vector>

namespace lumetra {

class CPlaylist : public IPlaylist {
public:
  CPlaylist() = default;
  ~CPlaylist() override;
  CPlaylist(const CPlaylist&) = delete;
  CPlaylist& operator=(const CPlaylist&) = delete;

  int GetAttributeCount() override;
  int GetCount(bool shown) override;
  std::wstring GetName() override { return m_name; }
  void SetName(const std::wstring& name) override { m_name = name; }
  void AddGroup(const std::list<std::wstring>& urls) override;
  void Add(IMedia* media) override;
  void Insert(IMedia* media, int index) override;
  void Move(const std::vector<int>& indices, int target) override;
  void Remove(int index) override;
  void Replace(IMedia* media, int index) override;
  void Clear() override;
  void Shuffle() override;
  void GetUrls(std::list<std::wstring>& urls) override;
  void SetUser(const std::wstring& user) override;
  void ResetPlayState() override;
  IMedia* GetMedia(int index) override;
  std::wstring GetAttribute(const std::wstring& name, int index) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value, int index) override;
  void RemoveAttribute(const std::wstring& name, int index) override;
  bool IsEmpty() override { return m_shown.empty(); }
  bool IsEqual(IPlaylist* other) override;
  bool Contains(IMedia* media) override;
  bool IsRadio() override { return false; }

  virtual std::wstring GetUser() { return m_user; }
  // Addresses of the "radio" and "lumetra" schemes are visible only to the user they name.
  virtual bool IsVisible(const std::wstring& url);

private:
  void RebuildShownOrder();

  // GUI thread only: no locks.
  std::wstring m_name;
  std::wstring m_user;
  CPlaylistAttributes m_attributes;
  std::vector<int> m_shown;      // ascending positions into m_items of the visible items
  std::vector<IMedia*> m_items;  // one reference each
};

}  // namespace lumetra
