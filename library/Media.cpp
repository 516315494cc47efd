// The interim media item: address, attribute lists, state and reference count, without the tag
// reading that the media library adds behind the same factories (absent keys read as empty).
#include "library/IMedia.h"


#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace lumetra {
namespace {

class CMedia : public IMedia {
public:
  explicit CMedia(const std::wstring& url) : m_url(url) {}

  long AddRef() override { return ++m_refs; }
  long Release() override {
    long count = --m_refs;
    if (count == 0) delete this;
    return count;
  }
  long GetRefCount() override { return m_refs; }

  std::wstring GetUrl() override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_url;
  }
  void SetUrl(const std::wstring& url) override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_url = url;
  }
  std::wstring GetName() override {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    return m_name;
  }
  void SetName(const std::wstring& name) override {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    m_name = name;
  }
  int GetAttributeCount() override {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    int count = 0;
    for (const auto& entry : m_attributes) count += static_cast<int>(entry.second.size());
    return count;
  }
  int GetAttributeValueCount(const std::wstring& key) override {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    auto it = m_attributes.find(key);
    return it == m_attributes.end() ? 0 : static_cast<int>(it->second.size());
  }
  std::wstring GetAttributeName(int index) override {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    if (index < 0 || index >= static_cast<int>(m_attributes.size())) return L"";
    auto it = m_attributes.begin();
    std::advance(it, index);
    return it->first;
  }
  std::wstring GetAttribute(const std::wstring& key, int index) override {
    if (key == L"URL" || key == L"USERTRACK.PATH") return GetUrl();
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    auto it = m_attributes.find(key);
    if (it == m_attributes.end() || it->second.empty()) return L"";
    if (index >= 0 && index < static_cast<int>(it->second.size())) return it->second[index];
    return it->second.front();
  }
  void SetAttribute(const std::wstring& key, const std::wstring& value, int index) override {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    std::vector<std::wstring>& values = m_attributes[key];
    if (index >= 0 && index < static_cast<int>(values.size()))
      values[index] = value;
    else
      values.push_back(value);
    OnAttributeChanged(key, value, index);
  }
  void RemoveAttribute(const std::wstring& key, int index) override {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    auto it = m_attributes.find(key);
    if (it != m_attributes.end() && index >= 0 && index < static_cast<int>(it->second.size()))
      it->second.erase(it->second.begin() + index);
    OnAttributeRemoved(key, index);
  }
  double GetDuration() override {
    std::wstring text = GetAttribute(L"DURATION_MSECS", 0);
    return text.empty() ? 0.0 : std::wcstod(text.c_str(), nullptr);
  }
  void LoadAttributes(const std::vector<std::wstring>&, bool) override { SetState(2); }
  int GetState() override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_state;
  }
  void SetState(int state) override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_state = state;
  }
  void SetMark(bool mark) override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_mark = mark;
  }
  bool IsDifferent(IMedia* other) override { return !other || other->GetUrl() != GetUrl(); }
  bool Accept(void*) override { return false; }
  bool IsPausable() override { return Flag(L"media.pausable"); }
  bool IsPrevable() override { return Flag(L"media.prevable"); }
  bool GetEnabled() override { return true; }
  bool IsSeekable() override { return Flag(L"media.seekable"); }
  bool GetMark() override {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_mark;
  }

private:
  // An absent flag allows; a present one must read "true".
  bool Flag(const std::wstring& key) {
    std::lock_guard<std::recursive_mutex> guard(m_attrLock);
    auto it = m_attributes.find(key);
    if (it == m_attributes.end()) return true;
    return !it->second.empty() && it->second.front() == L"true";
  }

  std::atomic<long> m_refs{1};
  std::mutex m_stateLock;  // guards m_url, m_state, m_mark
  std::wstring m_url;
  int m_state = 0;
  bool m_mark = false;
  std::recursive_mutex m_attrLock;  // guards m_name, m_attributes; events are raised under it
  std::wstring m_name;
  std::map<std::wstring, std::vector<std::wstring>> m_attributes;
};

}  // namespace
}  // namespace lumetra

namespace lumetra::factory {

IMedia* CreateMedia(const std::wstring& url) { return new CMedia(url); }

void DestroyMedia(IMedia* media) { media->Release(); }

}  // namespace lumetra::factory
