// A media item: one track as the rest of the system sees it, an address, a display name and a
// map of attribute names to lists of values, shared by reference count across threads. Items are
// made and freed only by the media library; attributes nobody set are read on first use.
#pragma once

#include <boost/signals2/signal.hpp>

#include <string>
#include <vector>

namespace lumetra {

class IMedia;

// What IMedia::Accept hands the item to.
class IMediaFilter {
public:
  virtual bool Test(IMedia* media) = 0;
  virtual ~IMediaFilter() {}
};

class IMedia {
public:
  virtual long AddRef() = 0;
  virtual long Release() = 0;  // deletes the item at 0
  virtual long GetRefCount() = 0;
  virtual std::wstring GetUrl() = 0;
  virtual void SetUrl(const std::wstring& url) = 0;
  virtual std::wstring GetName() = 0;
  virtual void SetName(const std::wstring& name) = 0;
  virtual int GetAttributeCount() = 0;
  virtual int GetAttributeValueCount(const std::wstring& key) = 0;
  virtual std::wstring GetAttributeName(int index) = 0;
  // "URL" answers the address; an absent key is read once through the media editor and kept.
  virtual std::wstring GetAttribute(const std::wstring& key, int index) = 0;
  // Replaces the value at an index inside the key's list, else appends.
  virtual void SetAttribute(const std::wstring& key, const std::wstring& value, int index) = 0;
  virtual void RemoveAttribute(const std::wstring& key, int index) = 0;
  virtual double GetDuration() = 0;  // milliseconds
  virtual void LoadAttributes(const std::vector<std::wstring>& keys, bool markOnly) = 0;
  // 0 new, 1 loading, 2 loaded, 3 loading failed.
  virtual int GetState() = 0;
  virtual void SetState(int state) = 0;
  virtual void SetMark(bool mark) = 0;
  virtual bool IsDifferent(IMedia* other) = 0;
  virtual bool Accept(IMediaFilter* filter) = 0;
  virtual bool IsPausable() = 0;
  virtual bool IsPrevable() = 0;
  virtual bool GetEnabled() = 0;
  virtual bool IsSeekable() = 0;
  virtual bool GetMark() = 0;
  virtual ~IMedia() {}

  // Raised on the setting thread after every store (key, value stored, index passed).
  boost::signals2::signal<void(const std::wstring& key, const std::wstring& value, int index)> OnAttributeChanged;
  // Raised after every RemoveAttribute (key, index), whether or not a value went.
  boost::signals2::signal<void(const std::wstring& key, int index)> OnAttributeRemoved;
};

}  // namespace lumetra

namespace lumetra::factory {

// A new item of reference count 1 and state 0; throws rather than return null.
IMedia* CreateMedia(const std::wstring& url);
// Drops one reference (IMedia::Release); takes no null.
void DestroyMedia(IMedia* media);

}  // namespace lumetra::factory
