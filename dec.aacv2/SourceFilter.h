// CSourceFilter: the AAC stream source filter the media graph creates by class id for
// "lumetra:" and "lumetras:" addresses, http addresses of .aac and .m4a files and local .aac
// and .m4a files. Load keeps the address in its one pin, "PCM Out", which does the rest.
#pragma once

#include <win/streams.h>

class CSourceOutputPinAudio;

inline constexpr CLSID CLSID_AacSourceFilter = lumetra::com_detail::ParseGuid("EC9E87ED-A176-4DDD-AC73-EA4F21D79EAB");
inline constexpr const wchar_t* kAacSourceFilterName = L"zadAzuzA2 Source Decoder";

class CSourceFilter : public CSource, public IFileSourceFilter {
public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // A stop does not wait for a stalled server: the pin's read is ended before the stop waits
  // for the pin's thread, which holds the pins' state lock while it reads.
  HRESULT Stop() override;

  // IFileSourceFilter
  HRESULT Load(LPCOLESTR address, const AM_MEDIA_TYPE* type) override;
  HRESULT GetCurFile(LPOLESTR* address, AM_MEDIA_TYPE* type) override;

private:
  CSourceFilter(LPUNKNOWN outer, HRESULT* result);
  ~CSourceFilter() override;

  CCritSec* m_filterLock;        // owned; the base filter's lock
  CSourceOutputPinAudio* m_pin;  // owned
};
