// CMedia: the media item behind IMedia. Attributes nobody set are read on first use through the
// process-wide media editor; that read runs without the item's attribute lock, so a thread that
// waits for a library while loading an item never holds up a thread that only touches the item.
#pragma once

#include "shared/IMedia.h"
#include "shared/lumetra.thread.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace lumetra {

class CMedia : public IMedia {
public:
  explicit CMedia(const std::wstring& url);
  // Deletes the album-art file the item took from the art cache.
  ~CMedia() override;

  long AddRef() override;
  long Release() override;
  long GetRefCount() override;
  std::wstring GetUrl() override;
  void SetUrl(const std::wstring& url) override;
  std::wstring GetName() override;
  void SetName(const std::wstring& name) override;
  int GetAttributeCount() override;
  int GetAttributeValueCount(const std::wstring& key) override;
  std::wstring GetAttributeName(int index) override;
  std::wstring GetAttribute(const std::wstring& key, int index) override;
  void SetAttribute(const std::wstring& key, const std::wstring& value, int index) override;
  void RemoveAttribute(const std::wstring& key, int index) override;
  double GetDuration() override;
  void LoadAttributes(const std::vector<std::wstring>& keys, bool markOnly) override;
  int GetState() override;
  void SetState(int state) override;
  void SetMark(bool mark) override;
  bool IsDifferent(IMedia* other) override;
  bool Accept(IMediaFilter* filter) override;
  bool IsPausable() override;
  bool IsPrevable() override;
  bool GetEnabled() override;
  bool IsSeekable() override;
  bool GetMark() override;

private:
  // Asks the process-wide editor for the request's keys; false (every answer empty) when there
  // is no editor. Called without the attribute lock.
  bool AskEditor(std::map<std::wstring, std::wstring>& request);
  // Under the attribute lock: the value a present key answers.
  std::wstring ValueOf(const std::vector<std::wstring>& values, int index) const;
  bool Flag(const wchar_t* key);

  // Guarded by m_stateLock, taken alone or inside m_attributeLock, never the other way round.
  std::wstring m_url;
  // Guarded by m_attributeLock.
  std::wstring m_name;
  std::map<std::wstring, std::vector<std::wstring>> m_attributes;
  double m_duration = 0;
  bool m_enabled = true;
  // Guarded by m_stateLock.
  bool m_mark = false;
  int m_state = 0;
  lumetra::thread::CMutex m_stateLock;
  lumetra::thread::CMutex m_attributeLock;
  std::atomic<long> m_refCount{1};
};

}  // namespace lumetra
