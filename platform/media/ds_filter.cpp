// The DirectShow base classes, part two: the base filter with its pin and media-type
// enumerators, and the base, output and input pins.
#include <win/streams.h>

#include <algorithm>
#include <cwchar>

namespace {

// A COM object of this file alone, one reference count: the items it was made with, handed
// out in order from a cursor.
template <class I, class Item, class Out>
class Enumerator : public I {
public:
  // One version serves each enumerator, since __uuidof(I) yields the ID of the interface the
  // template was made with.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != __uuidof(I)) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;  // COM lifetime: the last Release frees the object
    return left;
  }
  virtual ~Enumerator() = default;

  // Fewer items than asked for give S_FALSE: with 5 items, the cursor at 3 and a count of 4, two
  // are handed out. If Give fails, the cursor stays on that item. A null fetched is allowed up to
  // a count of 1, where the return code alone tells whether an item came.
  HRESULT Next(ULONG count, Out* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    if (!fetched && count > 1) return E_INVALIDARG;
    ULONG n = 0;
    for (; n < count && m_at < m_items.size(); ++n, ++m_at)
      if (!Give(m_items[m_at], out[n])) break;
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // Clamped to the end: with 3 items and the cursor at 1, skipping 5 leaves it at 3.
    m_at = std::min(m_items.size(), m_at + count);
    return m_at < m_items.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_at = 0;
    return S_OK;
  }

protected:
  // One item as the caller receives it; false when it cannot be made.
  virtual bool Give(const Item& item, Out& out) = 0;

  std::vector<Item> m_items;
  size_t m_at = 0;

private:
  // Starts at 1 for whoever made the object, so EnumPins and Clone hand the new pointer out
  // without another AddRef.
  std::atomic<ULONG> m_refs{1};
};

// The filter's pins as they were when the enumerator was made; each holds the filter.
class CEnumPins : public Enumerator<IEnumPins, IPin*, IPin*> {
public:
  explicit CEnumPins(CBaseFilter* filter) {
    for (int i = 0; i < filter->GetPinCount(); ++i) {
      IPin* pin = filter->GetPin(i);
      // A CBasePin passes its references on to its filter, so this is what keeps the filter alive
      // while the enumerator exists.
      pin->AddRef();
      m_items.push_back(pin);
    }
  }
  CEnumPins(const std::vector<IPin*>& pins, size_t at) {
    m_items = pins;
    m_at = at;
    // The copy needs references of its own, because each enumerator's destructor releases its
    // whole list.
    for (IPin* pin : m_items) pin->AddRef();
  }
  ~CEnumPins() override {
    for (IPin* pin : m_items) pin->Release();
  }
  HRESULT Clone(IEnumPins** copy) override {
    if (!copy) return E_POINTER;
    *copy = new CEnumPins(m_items, m_at);
    return S_OK;
  }

private:
  // The caller gets its own reference, apart from the one the enumerator keeps.
  bool Give(IPin* const& pin, IPin*& out) override {
    out = pin;
    pin->AddRef();
    return true;
  }
};

// The types a pin offered when the enumerator was made.
class CEnumMediaTypes : public Enumerator<IEnumMediaTypes, CMediaType, AM_MEDIA_TYPE*> {
public:
  // Asks for index 0, 1, 2 and so on until the answer is not S_OK, so a pin's GetMediaType must
  // refuse some index or this never ends. CBasePin's own version refuses at once and gives an
  // empty list.
  explicit CEnumMediaTypes(CBasePin* pin) {
    for (int i = 0;; ++i) {
      CMediaType type;
      if (pin->GetMediaType(i, &type) != S_OK) break;
      m_items.push_back(type);
    }
  }
  CEnumMediaTypes(const std::vector<CMediaType>& types, size_t at) {
    m_items = types;
    m_at = at;
  }
  HRESULT Clone(IEnumMediaTypes** copy) override {
    if (!copy) return E_POINTER;
    *copy = new CEnumMediaTypes(m_items, m_at);
    return S_OK;
  }

private:
  // The caller owns the copy and frees it with DeleteMediaType. When there is no memory, Next
  // stops and reports S_FALSE.
  bool Give(const CMediaType& type, AM_MEDIA_TYPE*& out) override {
    out = CreateMediaType(&type);
    return out != nullptr;
  }
};

// Cuts the name to fit and ends it with a zero: size 4 and "video" give "vid". The size must be at
// least 1, as size - 1 would wrap round at 0.
void CopyName(WCHAR* target, size_t size, const std::wstring& name) {
  size_t n = std::min(name.size(), size - 1);
  name.copy(target, n);
  target[n] = L'\0';
}

// The string comes from CoTaskMemAlloc, and the caller frees it with CoTaskMemFree.
HRESULT TaskCopy(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!*out) return E_OUTOFMEMORY;
  CopyName(*out, text.size() + 1, text);
  return S_OK;
}

}  // namespace

// ---- the filter ------------------------------------------------------------------------------

CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* result)
    : CUnknown(name, outer, result), m_clsid(clsid), m_pLock(lock) {}

// The clock is the only pointer released: the graph and its sink are kept without references.
CBaseFilter::~CBaseFilter() {
  if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), object);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), object);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), object);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// A pin that fails does not keep the others from being stopped. The first failure is what the
// caller gets, yet the state is State_Stopped in any case.
HRESULT CBaseFilter::Stop() {
  CAutoLock hold(m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin->IsConnected()) continue;
      HRESULT hr = pin->Inactive();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
  }
  m_State = State_Stopped;
  return result;
}

// Connected pins are activated only on the way up from stopped; from running, just the state
// changes. If a pin fails, m_State stays State_Stopped.
HRESULT CBaseFilter::Pause() {
  CAutoLock hold(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin->IsConnected()) continue;
      HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock hold(m_pLock);
  m_tStart = start;
  // Going through Pause makes the pins active, and so commits their allocators, before they are
  // told to run. Pause takes m_pLock again, so the lock must allow the same thread to enter twice.
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // A filter already running takes the new start time for itself, but its pins are not told.
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin->IsConnected()) continue;
      HRESULT hr = pin->Run(start);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  CAutoLock hold(m_pLock);
  // The new reference comes before the old one is dropped, so setting the same clock again cannot
  // destroy it in between.
  if (clock) clock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = clock;
  return S_OK;
}

// Succeeds with a null pointer when no clock is set, so the caller must test the pointer too.
HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  CAutoLock hold(m_pLock);
  *clock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  *pins = new CEnumPins(this);
  return S_OK;
}

// A pin's ID is its name, the same string that QueryId returns, compared with case. The pin found
// comes with a reference for the caller.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  CAutoLock hold(m_pLock);
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* candidate = GetPin(i);
    if (std::wcscmp(candidate->Name(), id) == 0)
      return GetInterface(static_cast<IPin*>(candidate), reinterpret_cast<void**>(pin));
  }
  return VFW_E_NOT_FOUND;
}

// The caller must release pGraph if it is not null.
HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(info->achName, MAX_FILTER_NAME, m_pName);
  info->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

// A null graph means the filter leaves: the graph, the sink and the name are all cleared.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock hold(m_pLock);
  m_pGraph = graph;
  m_pSink = nullptr;
  if (graph) {
    // kept without a reference: the graph outlives its filters
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
      m_pSink->Release();
    else
      m_pSink = nullptr;
  }
  m_pName = name && graph ? name : L"";
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Outside a graph, or in one without an event sink, this returns E_NOTIMPL. For EC_COMPLETE the
// caller's param2 is replaced by this filter's IBaseFilter, so whatever was passed there is lost.
HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  if (code == EC_COMPLETE) param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(code, param1, param2);
}

// ---- pins ------------------------------------------------------------------------------------

CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR name,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr, result),
      m_pName(name ? name : L""),
      m_dir(direction),
      m_pLock(lock),
      m_pFilter(filter) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// A pin has no lifetime of its own: references to it keep the filter alive, and the value returned
// is the filter's count. m_cRef is only kept in step, and reaching 0 deletes nothing.
ULONG CBasePin::NonDelegatingAddRef() {
  ++m_cRef;
  return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
  --m_cRef;
  return m_pFilter->Release();  // the filter deletes its pins
}

// The side that starts the connection. The pin must be free and its filter stopped, and the lock
// is held through the whole negotiation. A null type leaves the choice to the two pins.
HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (!receivePin) return E_POINTER;
  CAutoLock hold(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!type) return AgreeMediaType(receivePin, nullptr);
  CMediaType wanted(*type);
  return AgreeMediaType(receivePin, &wanted);
}

// A complete type is tried as it is; otherwise this pin's types, then the other pin's, each
// that matches what was given.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type) {
  // The result is final for a complete type: if it is refused, no other type is tried.
  if (type && !type->IsPartiallySpecified()) return AttemptConnection(receivePin, type);
  // Returned when no candidate was tried at all; after that, the error of the latest attempt takes
  // its place.
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0;; ++i) {
    CMediaType offered;
    if (GetMediaType(i, &offered) != S_OK) break;
    if (type && !offered.MatchesPartial(type)) continue;
    HRESULT hr = AttemptConnection(receivePin, &offered);
    if (SUCCEEDED(hr)) return hr;
    last = hr;
  }
  IEnumMediaTypes* types = nullptr;
  if (SUCCEEDED(receivePin->EnumMediaTypes(&types)) && types) {
    AM_MEDIA_TYPE* next = nullptr;
    // Next may be called without a fetched count because one item is asked for.
    while (types->Next(1, &next, nullptr) == S_OK) {
      CMediaType offered(*next);
      // The copy in offered is enough from here on, so the task memory goes at once and no path
      // below has to free it.
      DeleteMediaType(next);
      if (type && !offered.MatchesPartial(type)) continue;
      HRESULT hr = AttemptConnection(receivePin, &offered);
      if (SUCCEEDED(hr)) {
        types->Release();
        return hr;
      }
      last = hr;
    }
    types->Release();
  }
  return last;
}

// One attempt with one type. The order is direction and interfaces, own approval of the type, own
// state, the other pin's approval, then CompleteConnect. A failure at any step undoes the earlier
// ones, so AgreeMediaType can start afresh with the next type.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // Needed even though the check failed, since an overridden CheckConnect may already have taken
    // something, as the output pin does with m_pInputPin.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(type);
  // S_FALSE also means no, and is turned into an error here. Passed on as it is, SUCCEEDED would
  // take it for a finished connection.
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = receivePin;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) {
    // The other pin accepts before CompleteConnect runs, so the allocator is settled when both
    // ends know the type.
    hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return hr;
      // The other pin already counts itself connected at this point, so it has to be told; the
      // release below clears this end alone.
      receivePin->Disconnect();
    }
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

// The receiving side of AttemptConnection, with the same checks and the same undoing on failure.
// The type is copied, so the connector's structure is not kept.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  CAutoLock hold(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType offered(*type);
  hr = CheckMediaType(&offered);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Set before SetMediaType and CompleteConnect, so overrides of those already see the connected
  // pin.
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&offered);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (FAILED(hr)) {
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
  }
  return hr;
}

// Undoes this end only; the other pin needs its own Disconnect. S_FALSE means there was nothing to
// undo. If BreakConnect fails, the connection stays.
HRESULT CBasePin::Disconnect() {
  CAutoLock hold(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

// The caller gets a copy and frees its contents with FreeMediaType. Unconnected, the structure is
// zeroed, so freeing it then does no harm.
HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CAutoLock hold(m_pLock);
  if (!m_Connected) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &m_mt);
}

// The caller must release pFilter.
HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  info->dir = m_dir;
  CopyName(info->achName, MAX_PIN_NAME, m_pName);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) { return TaskCopy(m_pName, id); }

// Refusals and errors from CheckMediaType alike become S_FALSE, so callers must compare with S_OK
// and not use SUCCEEDED.
HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CMediaType offered(*type);
  return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  *types = new CEnumMediaTypes(this);
  return S_OK;
}

// Only stores the values; passing a segment on downstream is a separate call to DeliverNewSegment
// on an output pin.
HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_tStart = start;
  m_tStop = stop;
  m_dRate = rate;
  return S_OK;
}

// By default a pin offers no types, so AgreeMediaType goes straight on to the other pin's list.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

// Two inputs or two outputs cannot be joined; the other pin must run the opposite way.
HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  HRESULT hr = pin->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Overrides must cope with a connection that was only partly made, since failed attempts call this
// at different stages.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// ---- output pins -----------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

// Besides checking, this stores the other pin's IMemInputPin with a reference. Each failed attempt
// drops it in BreakConnect, before the next attempt would overwrite it.
HRESULT CBaseOutputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// Also runs after attempts that never got an allocator, hence the null tests. The allocator is
// decommitted first, which ends any wait for a buffer; if that fails, both pointers are kept.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// Tries the input pin's allocator first and falls back to a new CMemAllocator. Each must pass
// DecideBufferSize and be accepted by the input pin. On success the caller owns the reference in
// *allocator; on failure it is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request{};
  pin->GetAllocatorRequirements(&request);
  // A pin that states no requirement leaves 0 here, which CBaseAllocator::SetProperties would
  // refuse as a bad alignment.
  if (request.cbAlign == 0) request.cbAlign = 1;
  HRESULT hr = pin->GetAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  // Dropped before the second try, because InitAllocator overwrites the pointer.
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  hr = InitAllocator(allocator);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
  }
  if (*allocator) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  // The error is the one from the second try; why the input pin's own allocator failed is not
  // reported.
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
  HRESULT hr = S_OK;
  CUnknown* made = CMemAllocator::CreateInstance(nullptr, &hr);
  if (!made) return E_OUTOFMEMORY;
  // Holds the object through the query. Once this reference is dropped, the one taken by the
  // successful query is the caller's.
  made->NonDelegatingAddRef();
  hr = made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
  made->NonDelegatingRelease();
  return hr;
}

// CBaseFilter::Pause calls this when leaving the stopped state, so the buffers exist before any
// sample is asked for.
HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

// With a CBaseAllocator, samples still downstream stay valid: the memory is freed when the last of
// them comes back.
HRESULT CBaseOutputPin::Inactive() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// With a CBaseAllocator this can block until a sample comes back, unless flags has AM_GBF_NOWAIT.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

// The caller's reference is not released here, so the caller must still release the sample
// afterwards.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(sample);
}

// Stream events go through the other pin's IPin in m_Connected, while samples go through its
// IMemInputPin in m_pInputPin.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(start, stop, rate);
}

// ---- input pins ------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

// CBaseOutputPin::CheckConnect asks for IMemInputPin and refuses pins without it.
HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(riid, object);
}

// The allocator is made on first request and kept, so later calls return the same one. It can
// still be replaced, since NotifyAllocator has the last word.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock hold(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    CUnknown* made = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!made) return E_OUTOFMEMORY;
    made->NonDelegatingAddRef();
    hr = made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    made->NonDelegatingRelease();
    if (FAILED(hr)) return hr;
  }
  *allocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock hold(m_pLock);
  // The output pin often passes back the allocator it got from GetAllocator. Releasing first could
  // then drop the last reference to the one being stored.
  allocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = allocator;
  m_bReadOnly = readOnly;
  return S_OK;
}

// A stopped filter is an error, while S_FALSE during a flush tells the sender to stop without
// anything having failed. The stopped test comes first, so it wins when both hold.
HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  return S_OK;
}

// Only decides whether a sample may be taken; its data is not touched. An override should go on
// only when this returns S_OK, as S_FALSE also passes SUCCEEDED.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return CheckStreaming();
}

// Stops at the first answer other than S_OK and returns it. If the third of 5 samples gets
// S_FALSE, processed is 2. A count of 0 gives S_OK.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (!samples || !processed) return E_POINTER;
  *processed = 0;
  HRESULT hr = S_OK;
  while (*processed < count) {
    hr = Receive(samples[*processed]);
    if (hr != S_OK) break;
    ++*processed;
  }
  return hr;
}

// From here until EndFlush, CheckStreaming turns samples away with S_FALSE.
HRESULT CBaseInputPin::BeginFlush() {
  m_bFlushing = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  m_bFlushing = false;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    // The result is not looked at, so unlike the output pin this end lets go of the allocator in
    // any case. The output pin may decommit the same one as well; for a CBaseAllocator the second
    // call just returns S_OK.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // Cleared before the allocator test, so that a flush cut short by a stop does not make the pin
  // refuse samples after the next start.
  m_bFlushing = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}
