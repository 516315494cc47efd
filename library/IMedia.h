// lumetra::IMedia: one track as the rest of the system sees it (an address and lists of
// attribute values), reference-counted and shared across threads; made and freed only by the
// media library's factories.
#pragma once

#include <boost/signals2/signal.hpp>

#include <string>
#include <vector>

namespace lumetra {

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
  // "URL" answers the address; an absent key answers the empty text.
  virtual std::wstring GetAttribute(const std::wstring& key, int index) = 0;
  // Replaces the value at an index inside the key's list, else appends.
  virtual void SetAttribute(const std::wstring& key, const std::wstring& value, int index) = 0;
  virtual void RemoveAttribute(const std::wstring& key, int index) = 0;
  virtual double GetDuration() = 0;  // milliseconds
  virtual void LoadAttributes(const std::vector<std::wstring>& keys, bool markOnly) = 0;
  virtual int GetState() = 0;
  virtual void SetState(int state) = 0;
  virtual void SetMark(bool mark) = 0;
  virtual bool IsDifferent(IMedia* other) = 0;
  virtual bool Accept(void* visitor) = 0;
  virtual bool IsPausable() = 0;
  virtual bool IsPrevable() = 0;
  virtual bool GetEnabled() = 0;
  virtual bool IsSeekable() = 0;
  virtual bool GetMark() = 0;
  virtual ~IMedia() {}

  boost::signals2::signal<void(const std::wstring& key, const std::wstring& value, int index)> OnAttributeChanged;
  boost::signals2::signal<void(const std::wstring& key, int index)> OnAttributeRemoved;
};

}  // namespace lumetra

namespace lumetra::factory {

// A new item with reference count 1 and state 0.
IMedia* CreateMedia(const std::wstring& url);
// Releases one reference.
void DestroyMedia(IMedia* media);

}  // namespace lumetra::factory
