// The album-art cache: one folder of images named by the MD5 of their artist and album, kept
// below a size limit by deleting the least recently accessed images.
#pragma once

#include "shared/IArtCacheMgr.h"
#include "shared/lumetra.file.h"

#include <memory>
#include <mutex>
#include <string>

class CArtCacheMgr : public lumetra::IArtCacheMgr {
public:
  // Reads the folder from the registered application object and the limit from the settings.
  CArtCacheMgr();
  ~CArtCacheMgr() override;
  CArtCacheMgr(const CArtCacheMgr&) = delete;
  CArtCacheMgr& operator=(const CArtCacheMgr&) = delete;

  void AddArt(const std::wstring& downloadedFile, const std::wstring& firstKey, const std::wstring& secondKey,
              const std::wstring& fallbackKey) override;
  bool HasArt(const std::wstring& firstKey, const std::wstring& secondKey, const std::wstring& fallbackKey) override;
  int GetArtCount() override;
  void BeginEnum() override;
  std::wstring NextEnum() override;
  std::wstring GetArt(const std::wstring& firstKey, const std::wstring& secondKey, const std::wstring& fallbackKey,
                      bool useDefault) override;
  int GetCacheSize() override;
  int GetMaxCacheSize() override;
  void SetMaxCacheSize(int bytes) override;

  // The entry file of these keys (the folder, "/" and the digest name); names are hex digits,
  // so no key can reach outside the folder.
  std::wstring GetEntryPath(const std::wstring& firstKey, const std::wstring& secondKey,
                            const std::wstring& fallbackKey) const;

private:
  int MeasureFolder() const;
  void Prune(int measured, int maximum);

  const std::wstring m_folder;  // fixed at construction
  std::mutex m_lock;            // guards the three fields below and serialises adding and pruning
  int m_cacheSize = -1;         // bytes in the folder, -1 until first measured
  int m_maxCacheSize;
  std::unique_ptr<lumetra::file::CFinder> m_enum;  // the running enumeration, null when none
};
