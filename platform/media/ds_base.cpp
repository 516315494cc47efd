// The DirectShow base classes, part one: events, the object count, objects with an owner, and
// media types.
#include <win/streams.h>

#include <cstring>

// A manual event stays set and lets all waiters through. An automatic one wakes a single waiter,
// which clears the flag again itself.
void CAMEvent::Set() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_set = true;
  }
  if (m_manual)
    m_changed.notify_all();
  else
    m_changed.notify_one();
}

void CAMEvent::Reset() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_set = false;
}

// The flag is the condition, so a Set that came before the Wait is not lost and a spurious wake
// goes back to sleep. Clearing it under the same lock lets one waiter through for an automatic
// event.
void CAMEvent::Wait() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait(hold, [this] { return m_set; });
  if (!m_manual) m_set = false;
}

// A Wait that does not block. On an automatic event a TRUE answer uses the signal up, so asking
// twice gives TRUE and then FALSE unless Set came between.
BOOL CAMEvent::Check() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_set) return FALSE;
  if (!m_manual) m_set = false;
  return TRUE;
}

// ---- objects ---------------------------------------------------------------------------------

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(LPCTSTR) { ++m_cObjects; }

CBaseObject::~CBaseObject() { --m_cObjects; }

// Without an outer object m_pUnknown points at the object's own m_inner, so it is set either way.
// The result argument is left as the caller set it.
CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*) : CBaseObject(name), m_pUnknown(outer ? outer : &m_inner) {}

// The end of the chain: derived classes test their own interfaces first and pass the rest here.
// IUnknown answers with m_inner and not with m_pUnknown, so an outer object can reach this one's
// own count.
HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown) return GetInterface(&m_inner, object);
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG left = --m_cRef;
  if (left == 0) {
    // With the count at 1, an AddRef and Release pair during destruction runs 1, 2, 1 and never
    // gets back here.
    m_cRef = 1;   // what the destructor does cannot bring it back to 0 and delete it twice
    delete this;  // COM lifetime: the last Release frees the object
    return 0;
  }
  return static_cast<ULONG>(left);
}

// The reference is taken through the interface being handed out, so it is counted wherever that
// interface counts, which for an aggregated object is the outer one.
HRESULT GetInterface(LPUNKNOWN face, void** object) {
  if (!object) return E_POINTER;
  *object = face;
  face->AddRef();
  return S_OK;
}

// ---- media types -----------------------------------------------------------------------------

namespace {

// Overwrites without freeing, so the type must own nothing at this point. The zeroed GUIDs equal
// GUID_NULL, which makes a cleared type match as unspecified.
void Clear(AM_MEDIA_TYPE& type) {
  std::memset(&type, 0, sizeof type);
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
}

}  // namespace

// Frees what the type points to but not the structure itself, so it also suits types on the stack
// or inside objects. The pointers are reset, so a second call does nothing.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0 || type.pbFormat) CoTaskMemFree(type.pbFormat);
  type.cbFormat = 0;
  type.pbFormat = nullptr;
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

// For structures that came from CoTaskMemAlloc, as CreateMediaType makes them. Null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

// The target's old contents are overwritten, not freed, so the caller must have freed them. The
// plain copy first shares the format block and pUnk with the source; the steps after it give the
// target its own block and its own reference.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      // No reference was taken yet, so the pointer is dropped; otherwise freeing the target later
      // would release the source's reference.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    // A length without a block, or a block without a length, becomes no format at all, so the
    // copy's two fields agree.
    target->cbFormat = 0;
    target->pbFormat = nullptr;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

CMediaType::CMediaType() { Clear(*this); }

CMediaType::CMediaType(const GUID* majorType) : CMediaType() { majortype = *majorType; }

// The default constructor runs first because Set frees the old contents, which must not be
// uninitialised pointers. If the copy fails, the type is left cleared.
CMediaType::CMediaType(const AM_MEDIA_TYPE& type) : CMediaType() { Set(type); }

CMediaType::CMediaType(const CMediaType& type) : CMediaType() { Set(type); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
  Set(type);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
  Set(type);
  return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
  // Freeing first would destroy the source when a type is assigned to itself.
  if (&type == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &type);
  // A failed copy has already brought over the GUIDs, so the type is cleared rather than left half
  // filled.
  if (FAILED(hr)) Clear(*this);
  return hr;
}

// Sample size, the flags and pUnk take no part in the comparison; two types differing only in
// those are equal.
bool CMediaType::operator==(const CMediaType& other) const {
  return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
         cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

// On FALSE the old format is untouched, because AllocFormatBuffer replaces the block only once the
// new one exists. A length of 0 removes the format.
BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length && !AllocFormatBuffer(length)) return FALSE;
  if (length)
    std::memcpy(pbFormat, format, length);
  else
    ResetFormatBuffer();
  return TRUE;
}

// A block of the same length is returned with its bytes as they are; a new block is zeroed and the
// old bytes are not carried over.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (cbFormat == length && pbFormat) return pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  std::memset(block, 0, length);
  CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::ResetFormatBuffer() {
  CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// A one-way test in which GUID_NULL in partial matches anything. If partial names only a major
// type, the subtype and format are not looked at; its format bytes count only when it names a
// format type.
BOOL CMediaType::MatchesPartial(const CMediaType* partial) const {
  if (partial->majortype != GUID_NULL && partial->majortype != majortype) return FALSE;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype) return FALSE;
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != formattype || partial->cbFormat != cbFormat) return FALSE;
    if (cbFormat && std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return FALSE;
  }
  return TRUE;
}
