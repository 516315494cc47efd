// The DirectShow base classes, part three: media samples and the memory allocator.
#include <win/streams.h>

// ---- samples ---------------------------------------------------------------------------------

CMediaSample::CMediaSample(CBaseAllocator* allocator, BYTE* buffer, LONG size)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(size), m_lActual(size) {}

// The buffer is not freed here: it lies inside a block that CMemAllocator keeps in m_blocks and
// deletes in Free.
CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IMediaSample) return E_NOINTERFACE;
  *object = static_cast<IMediaSample*>(this);
  AddRef();
  return S_OK;
}

ULONG CMediaSample::AddRef() { return ++m_cRef; }

// A count of 0 does not delete the sample but puts it back on the allocator's free list. The count
// is copied to a local first, because ReleaseBuffer may free the samples and even the allocator,
// after which no member may be touched.
ULONG CMediaSample::Release() {
  ULONG left = --m_cRef;
  if (left == 0) m_pAllocator->ReleaseBuffer(this);  // back to its allocator, which may go now
  return left;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_pBuffer;
  return S_OK;
}

// A sample with a start but no end still succeeds, with a made-up end one unit later: after
// SetTime with start 500 and a null end, this gives 500 and 501 and returns VFW_S_NO_STOP_TIME.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  if (!m_hasTime) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_start;
  if (!m_hasEnd) {
    *end = m_start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = m_end;
  return S_OK;
}

// A null start clears both times, and an end given without a start is ignored, so m_hasEnd implies
// m_hasTime.
HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  m_hasTime = start != nullptr;
  m_hasEnd = start && end;
  m_start = start ? *start : 0;
  m_end = m_hasEnd ? *end : 0;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!m_hasMediaTime) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = m_mediaStart;
  *end = m_mediaEnd;
  return S_OK;
}

// Unlike SetTime, a start here needs an end: a null end is refused and the earlier values stay. A
// null start clears the pair whatever the end is.
HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (!start) {
    m_hasMediaTime = false;
    return S_OK;
  }
  if (!end) return E_POINTER;
  m_hasMediaTime = true;
  m_mediaStart = *start;
  m_mediaEnd = *end;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  m_sync = sync != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
  m_preroll = preroll != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  m_discontinuity = discontinuity != FALSE;
  return S_OK;
}

// The full buffer size is allowed: with a buffer of 1024 bytes, 0 and 1024 are taken, -1 and 1025
// are refused and the old length stays.
HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return E_INVALIDARG;
  m_lActual = length;
  return S_OK;
}

// S_FALSE with a null pointer means the sample carries no type. Otherwise the caller owns the copy
// and frees it with DeleteMediaType.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (!m_pMediaType) return S_FALSE;
  *type = CreateMediaType(m_pMediaType);
  return *type ? S_OK : E_OUTOFMEMORY;
}

// The old type goes before the new one is copied, so when memory runs out the sample is left with
// no type rather than the earlier one.
HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  if (!type) return S_OK;
  m_pMediaType = CreateMediaType(type);
  return m_pMediaType ? S_OK : E_OUTOFMEMORY;
}

// GetBuffer runs this on each sample it hands out, so times, flags and type of the previous use do
// not leak into the next. The data length goes back to the whole buffer, not to 0.
void CMediaSample::ResetProperties() {
  m_hasTime = m_hasEnd = m_hasMediaTime = false;
  m_sync = m_preroll = m_discontinuity = false;
  m_lActual = m_cbBuffer;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
}

// ---- allocators ------------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result) : CUnknown(name, outer, result) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// The layout can change only while decommitted and with all samples home, since samples still out
// point into the present blocks. The caller must read the actual values, because the buffer size
// may come back larger than requested.
HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_free.size() != m_all.size()) return VFW_E_BUFFERS_OUTSTANDING;
  LONG align = request->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
  // and is refused. Alloc's address mask relies on this.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  // each buffer with its prefix fills whole alignment units
  LONG size = request->cbBuffer + request->cbPrefix;
  // For 1000 bytes with a prefix of 10 and an alignment of 16, 1010 leaves 2 over, so 14 are
  // added: 1024 in all, and the buffer size becomes 1014.
  if (size % align) size += align - size % align;
  if (!m_all.empty() && (size - request->cbPrefix != m_lSize || request->cBuffers != m_lCount)) Free();
  m_lCount = request->cBuffers;
  m_lSize = size - request->cbPrefix;
  m_lAlignment = align;
  m_lPrefix = request->cbPrefix;
  actual->cBuffers = m_lCount;
  actual->cbBuffer = m_lSize;
  actual->cbAlign = m_lAlignment;
  actual->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  properties->cBuffers = m_lCount;
  properties->cbBuffer = m_lSize;
  properties->cbAlign = m_lAlignment;
  properties->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_bCommitted) return S_OK;
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  m_bDecommitInProgress = false;
  // The samples still exist if a decommit was waiting for some of them. Clearing
  // m_bDecommitInProgress above cancels that wait, and the same samples go on being used.
  if (m_all.empty()) {
    HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
  }
  m_bCommitted = true;
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (m_free.size() == m_all.size())
      Free();
    else
      m_bDecommitInProgress = true;  // the last sample back frees them
  }
  m_freed.notify_all();  // a waiting GetBuffer fails now
  return S_OK;
}

// Blocks until a sample is free, unless AM_GBF_NOWAIT is given. The loop tests m_bCommitted again
// after each wake, so a Decommit ends the wait with an error. The two times are not used.
HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* taken = nullptr;
  {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_free.empty()) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      m_freed.wait(hold);
    }
    taken = m_free.back();
    m_free.pop_back();
  }
  // Once off the free list the sample is this call's alone, so it can be reset without the lock.
  // The count is set to 1 directly because nobody else holds a reference yet.
  taken->ResetProperties();
  taken->m_cRef = 1;
  AddRef();  // every sample out holds its allocator
  *sample = taken;
  return S_OK;
}

// Reached from CMediaSample::Release at count 0. If a decommit was waiting and this was the last
// sample out, Free deletes the very sample passed in, so it must not be used after that.
HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_free.push_back(static_cast<CMediaSample*>(sample));
    if (m_bDecommitInProgress && m_free.size() == m_all.size()) {
      m_bDecommitInProgress = false;
      Free();
    }
  }
  // One sample came back, so one waiter is enough to wake.
  m_freed.notify_one();
  Release();  // outside the lock: this may be the allocator's last reference
  return S_OK;
}

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result) : CBaseAllocator(name, outer, result) {}

// The freeing has to happen here: by the time the base destructor runs, the CMemAllocator part
// with its Free and its blocks is gone. Samples that are out hold a reference, so none can be out
// now.
CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> hold(m_lock);
  Free();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT* result) {
  return new CMemAllocator(L"CMemAllocator", outer, result);
}

// Commit calls this with m_lock held and the sizes already checked.
HRESULT CMemAllocator::Alloc() {
  for (LONG i = 0; i < m_lCount; ++i) {
    auto* block = new BYTE[static_cast<size_t>(m_lPrefix) + m_lSize + m_lAlignment];
    uintptr_t at = reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(m_lPrefix);
    // Rounds the data address up to the alignment, leaving the prefix just before it. With a block
    // at 1003, a prefix of 10 and an alignment of 16, 1013 becomes 1024, and the prefix takes 1014
    // to 1023. The extra m_lAlignment bytes in the block leave room for the shift.
    at = (at + static_cast<uintptr_t>(m_lAlignment) - 1) & ~(static_cast<uintptr_t>(m_lAlignment) - 1);
    // The unrounded pointer is kept because delete[] needs the address that new[] returned.
    m_blocks.push_back(block);
    auto* sample = new CMediaSample(this, reinterpret_cast<BYTE*>(at), m_lSize);
    m_all.push_back(sample);
    m_free.push_back(sample);
  }
  return S_OK;
}

// The caller holds m_lock and has made sure that no sample is out. m_free repeats pointers from
// m_all, so only m_all is deleted from.
void CMemAllocator::Free() {
  for (CMediaSample* sample : m_all) delete sample;
  for (BYTE* block : m_blocks) delete[] block;
  m_all.clear();
  m_free.clear();
  m_blocks.clear();
}
