// The album-art cache as the libraries and the user interface see it: images stored under names
// derived from artist and album, looked up by the same keys, and the size limit of the folder.
// Threads: any thread may call it; one lock serialises adding and pruning.
#pragma once

#include <string>

namespace lumetra {

class IArtCacheMgr {
public:
  virtual void AddArt(const std::wstring& downloadedFile, const std::wstring& firstKey, const std::wstring& secondKey,
                      const std::wstring& fallbackKey) = 0;
  virtual bool HasArt(const std::wstring& firstKey, const std::wstring& secondKey, const std::wstring& fallbackKey) = 0;
  virtual int GetArtCount() = 0;
  virtual void BeginEnum() = 0;
  virtual std::wstring NextEnum() = 0;
  virtual std::wstring GetArt(const std::wstring& firstKey, const std::wstring& secondKey,
                              const std::wstring& fallbackKey, bool useDefault) = 0;
  virtual int GetCacheSize() = 0;
  virtual int GetMaxCacheSize() = 0;
  virtual void SetMaxCacheSize(int bytes) = 0;
  virtual ~IArtCacheMgr() {}
};

}  // namespace lumetra
