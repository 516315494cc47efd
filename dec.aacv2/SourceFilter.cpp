// CSourceFilter: creation, the address it is loaded with, and the library's one class.
#include "dec.aacv2/SourceFilter.h"

#include "dec.aacv2/SourceOutputPinAudio.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <cstring>
#include <new>

// Creates the filter and answers for its address: Load checks the text and leaves it with the pin,
// and GetCurFile reads it back from there. No source is opened here; the pin does that when its
// thread starts or its duration is asked for.
CUnknown* CSourceFilter::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
  auto* filter = new (std::nothrow) CSourceFilter(outer, result);
  if (!filter && result) *result = E_OUTOFMEMORY;
  return filter;
}

CSourceFilter::CSourceFilter(LPUNKNOWN outer, HRESULT* result)
    : CSource(kAacSourceFilterName, outer, CLSID_AacSourceFilter, result), m_filterLock(new CCritSec) {
  m_pLock = m_filterLock;
  m_pin = new CSourceOutputPinAudio(this, result);
}

CSourceFilter::~CSourceFilter() {
  delete m_pin;
  delete m_filterLock;
}

HRESULT CSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return CSource::NonDelegatingQueryInterface(riid, object);
}

HRESULT CSourceFilter::Stop() {
  CAutoLock hold(m_pLock);
  // Also marks the pin as stopping, so a read that fails from here on ends the stream in
  // FillBuffer instead of returning an error.
  if (m_State != State_Stopped) m_pin->AbortRead();
  return CSource::Stop();
}

HRESULT CSourceFilter::Load(LPCOLESTR address, const AM_MEDIA_TYPE*) {
  if (!address) return E_POINTER;
  CAutoLock hold(m_pLock);
  std::wstring text(address);
  std::wstring protocol = lumetra::str::ToLower(lumetra::str::GetProtocol(text));
  bool network = protocol == L"http" || protocol == L"https" || protocol == L"lumetra" || protocol == L"lumetras";
  // Only a local path is checked here; a network address that cannot be reached fails later, in
  // the pin's OpenSource.
  if (!network && !lumetra::file::DoesFileExist(text)) return VFW_E_CANNOT_RENDER;
  m_pin->SetSourceAddress(text);
  return S_OK;
}

HRESULT CSourceFilter::GetCurFile(LPOLESTR* address, AM_MEDIA_TYPE*) {
  CAutoLock hold(m_pLock);
  if (!address) return E_POINTER;
  std::wstring text = m_pin->GetSourceAddress();
  if (text.empty()) return E_FAIL;
  // Room for the terminator: "a.aac" takes 6 wide characters, 12 bytes on Windows. The caller
  // frees the copy with CoTaskMemFree.
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *address = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*address) return E_OUTOFMEMORY;
  std::memset(*address, 0, bytes);
  std::memcpy(*address, text.c_str(), text.size() * sizeof(wchar_t));
  return S_OK;
}

CFactoryTemplate g_Templates[] = {
    {kAacSourceFilterName, &CLSID_AacSourceFilter, CSourceFilter::CreateInstance, nullptr, nullptr},
};
// Must equal the number of entries in g_Templates.
int g_cTemplates = 1;
