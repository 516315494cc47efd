// The DirectShow base classes of the platform layer, for source filters in libraries of their
// own: objects with an owner (aggregation), critical sections and events, media types, the
// base filter and pins, the source filter whose output pins each push samples from a thread of
// their own, the memory allocator and its samples, and the plumbing of an in-process server
// (the class-factory templates a library lists in g_Templates, DllGetClassObject,
// DllCanUnloadNow, AMovieDllRegisterServer2).
//
// A library links lumetra.strmbase, whose objects become part of it. Everything declared here
// stays inside the library that holds it (hidden): each library has its own object count.
#pragma once

#include <win/dshow.h>
#include <win/ocidl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#pragma GCC visibility push(hidden)

typedef const wchar_t* LPCTSTR;

// ---- locks and events ------------------------------------------------------------------------
// A re-entrant lock.
class CCritSec {
public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }

private:
  std::recursive_mutex m_lock;
};

class CAutoLock {
public:
  explicit CAutoLock(CCritSec* lock) : m_lock(lock) { m_lock->Lock(); }
  ~CAutoLock() { m_lock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

private:
  CCritSec* const m_lock;
};

// An event: an auto-reset one wakes one waiter and resets itself.
class CAMEvent {
public:
  explicit CAMEvent(BOOL manualReset = FALSE) : m_manual(manualReset != FALSE) {}
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  void Set();
  void Reset();
  void Wait();
  // Whether the event is set (consuming it when auto-reset), without waiting.
  BOOL Check();

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_set = false;  // guarded by m_lock
  const bool m_manual;
};

// ---- objects ---------------------------------------------------------------------------------
// Counts the library's live objects (class factories included): DllCanUnloadNow answers from it.
class CBaseObject {
public:
  explicit CBaseObject(LPCTSTR name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive() { return m_cObjects; }

private:
  static std::atomic<LONG> m_cObjects;
};

// The reference counting and interface queries of the object itself, apart from its owner's.
struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// An object that may be part of another (aggregation): its IUnknown calls go to the owner
// (GetOwner), which is the object itself when it stands alone. Made with count 0.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
  CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* result = nullptr);
  ~CUnknown() override = default;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The object's own IUnknown, which an aggregating owner holds.
  LPUNKNOWN GetInner() { return &m_inner; }

private:
  // The non-delegating methods as an IUnknown face of their own.
  struct Inner : IUnknown {
    explicit Inner(CUnknown* object) : m_object(object) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
      return m_object->NonDelegatingQueryInterface(riid, out);
    }
    ULONG AddRef() override { return m_object->NonDelegatingAddRef(); }
    ULONG Release() override { return m_object->NonDelegatingRelease(); }
    CUnknown* const m_object;
  };
  Inner m_inner{this};
  const LPUNKNOWN m_pUnknown;

protected:
  std::atomic<LONG> m_cRef{0};
};

// The IUnknown methods of a class derived from CUnknown: through the owner.
#define DECLARE_IUNKNOWN                                                                                           \
  HRESULT QueryInterface(REFIID riid, void** object) override { return GetOwner()->QueryInterface(riid, object); } \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                                                         \
  ULONG Release() override { return GetOwner()->Release(); }

// Hands out one face of an object with a reference added.
HRESULT GetInterface(LPUNKNOWN face, void** object);

// ---- media types -----------------------------------------------------------------------------
class CMediaType : public AM_MEDIA_TYPE {
public:
  CMediaType();
  explicit CMediaType(const GUID* majorType);
  CMediaType(const AM_MEDIA_TYPE& type);  // NOLINT: implicit, as a copy
  CMediaType(const CMediaType& type);
  ~CMediaType();
  CMediaType& operator=(const AM_MEDIA_TYPE& type);
  CMediaType& operator=(const CMediaType& type);
  bool operator==(const CMediaType& other) const;
  bool operator!=(const CMediaType& other) const { return !(*this == other); }

  HRESULT Set(const AM_MEDIA_TYPE& type);
  BOOL IsValid() const { return majortype != GUID_NULL; }
  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* type) { majortype = *type; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
  void SetSampleSize(ULONG size);
  void SetVariableSize() { bFixedSizeSamples = FALSE; }
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Copies the block in; FALSE when there is no memory for it.
  BOOL SetFormat(const BYTE* format, ULONG length);
  // A zero-filled block of that length (the old one kept when it is as long); null on failure.
  BYTE* AllocFormatBuffer(ULONG length);
  void ResetFormatBuffer();
  // Whether this type (which may leave fields as GUID_NULL) matches the given complete one.
  BOOL MatchesPartial(const CMediaType* partial) const;
  BOOL IsPartiallySpecified() const;
};

// The helpers for types held in plain AM_MEDIA_TYPE records.
void FreeMediaType(AM_MEDIA_TYPE& type);                      // the format block and the held object
void DeleteMediaType(AM_MEDIA_TYPE* type);                    // those and the record (CoTaskMemFree)
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);  // a CoTaskMemAlloc'd copy
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

// ---- filters ---------------------------------------------------------------------------------
class CBasePin;

// A filter: its state, its pins (the class counts and hands them out), the graph it is in and
// the events it sends there. State changes hold the filter's lock (m_pLock, which a class may
// replace with its own before use).
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
  CBaseFilter(LPCTSTR name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* result = nullptr);
  ~CBaseFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* info) override;
  // IAMovieSetup: nothing to register of its own (the library's DllRegisterServer does it)
  HRESULT Register() override { return S_FALSE; }
  HRESULT Unregister() override { return S_FALSE; }

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  // Sends an event to the graph's event sink, if the filter is in a graph that has one.
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  BOOL IsStopped() const { return m_State == State_Stopped; }
  BOOL IsActive() const { return m_State != State_Stopped; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }

protected:
  FILTER_STATE m_State = State_Stopped;
  IReferenceClock* m_pClock = nullptr;  // one reference held
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::wstring m_pName;                // the name in the graph
  IFilterGraph* m_pGraph = nullptr;    // no reference: the graph owns the filter
  IMediaEventSink* m_pSink = nullptr;  // no reference, for the same reason
};

// ---- pins ------------------------------------------------------------------------------------
// A pin: its connection, the connection's media type and the segment it was told about. The
// media types it offers and accepts are its class's (GetMediaType, CheckMediaType).
class CBasePin : public CUnknown, public IPin {
public:
  CBasePin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR name,
           PIN_DIRECTION direction);
  ~CBasePin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  // A pin lives as long as its filter: its count is the filter's.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // What the class decides: the types it accepts, the ones it offers (position 0, 1 ... until
  // VFW_S_NO_MORE_ITEMS), and its part in connecting, disconnecting and the filter's states.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* type);
  virtual HRESULT SetMediaType(const CMediaType* type);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receivePin);
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  CMediaType& CurrentMediaType() { return m_mt; }
  LPCWSTR Name() const { return m_pName.c_str(); }

protected:
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
  HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);

  std::wstring m_pName;
  IPin* m_Connected = nullptr;  // one reference held while connected
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  CBaseFilter* m_pFilter;
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0, m_tStop = 0;
  double m_dRate = 1.0;
};

// An output pin that delivers samples from an allocator to a connected IMemInputPin.
class CBaseOutputPin : public CBasePin {
public:
  CBaseOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR name);
  ~CBaseOutputPin() override;

  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it, which wakes a waiting GetDeliveryBuffer
  // The downstream pin's allocator when it has one, else a memory allocator; sized by
  // DecideBufferSize with the downstream pin's alignment and prefix, then announced to it.
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // An output pin receives no stream calls.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }

protected:
  IMemAllocator* m_pAllocator = nullptr;  // one reference held while connected
  IMemInputPin* m_pInputPin = nullptr;    // the connected pin's, one reference held
};

// An input pin that takes samples through IMemInputPin; it offers a memory allocator of its
// own. Receive refuses samples while the filter is stopped or the pin flushes.
class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
  CBaseInputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR name);
  ~CBaseInputPin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* sample) override;  // checks the state; the class does the rest
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }
  // IPin
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT EndOfStream() override { return S_OK; }

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  BOOL IsFlushing() const { return m_bFlushing; }

protected:
  // S_OK when a sample may be received now; S_FALSE while flushing, VFW_E_WRONG_STATE stopped.
  HRESULT CheckStreaming();

  IMemAllocator* m_pAllocator = nullptr;  // the one in use, one reference held
  std::atomic<bool> m_bFlushing{false};
  BOOL m_bReadOnly = FALSE;
};

// ---- samples and the memory allocator -------------------------------------------------------
class CBaseAllocator;

// A buffer of an allocator; its last Release hands it back.
class CMediaSample : public IMediaSample {
public:
  CMediaSample(CBaseAllocator* allocator, BYTE* buffer, LONG size);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return m_cbBuffer; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override { return m_lActual; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

  // What a new delivery starts from: no times, no flags, no type of its own.
  void ResetProperties();

private:
  friend class CBaseAllocator;
  CBaseAllocator* const m_pAllocator;
  BYTE* const m_pBuffer;
  const LONG m_cbBuffer;
  LONG m_lActual;
  std::atomic<ULONG> m_cRef{0};
  REFERENCE_TIME m_start = 0, m_end = 0;
  LONGLONG m_mediaStart = 0, m_mediaEnd = 0;
  bool m_hasTime = false, m_hasEnd = false, m_hasMediaTime = false;
  bool m_sync = false, m_preroll = false, m_discontinuity = false;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // its own, when the format changed
};

// Buffers of one size, handed out one sample each; GetBuffer waits for a free one.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
  CBaseAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result);
  ~CBaseAllocator() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

protected:
  virtual HRESULT Alloc() = 0;  // makes the samples of the committed properties
  virtual void Free() = 0;      // frees them; every sample is back

  std::mutex m_lock;
  std::condition_variable m_freed;
  std::vector<CMediaSample*> m_free;  // guarded by m_lock
  std::vector<CMediaSample*> m_all;   // guarded by m_lock
  LONG m_lCount = 0, m_lSize = 0, m_lAlignment = 1, m_lPrefix = 0;
  bool m_bCommitted = false;
  bool m_bDecommitInProgress = false;
};

class CMemAllocator : public CBaseAllocator {
public:
  CMemAllocator(LPCTSTR name, LPUNKNOWN outer, HRESULT* result);
  ~CMemAllocator() override;
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result);

protected:
  HRESULT Alloc() override;
  void Free() override;

private:
  std::vector<BYTE*> m_blocks;  // one per sample, with room for the prefix and the alignment
};

// ---- the source filter and its pushing pins --------------------------------------------------
// A worker thread that the creating thread talks to in requests and replies.
class CAMThread {
public:
  CAMThread() = default;
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  BOOL Create();  // FALSE when it runs already
  // Sends a request and waits for the thread's reply; one caller at a time.
  DWORD CallWorker(DWORD request);
  void Close();  // waits for the thread to end
  BOOL ThreadExists() const { return m_thread.joinable(); }

  // On the worker: wait for the next request, look for one without waiting, answer it.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* request);
  void Reply(DWORD result);

  virtual DWORD ThreadProc() = 0;

protected:
  CCritSec m_AccessLock;  // serializes CallWorker
  CCritSec m_WorkerLock;

private:
  std::thread m_thread;
  CAMEvent m_EventSend{TRUE};  // stays set until the reply, so a request seen by CheckRequest is
                               // still there for GetRequest
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
};

class CSourceStream;

// A filter whose pins are source streams; m_cStateLock is the lock of its pins.
class CSource : public CBaseFilter {
public:
  CSource(LPCTSTR name, LPUNKNOWN outer, CLSID clsid, HRESULT* result);
  CSource(LPCTSTR name, LPUNKNOWN outer, CLSID clsid);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  CCritSec* pStateLock() { return &m_cStateLock; }
  HRESULT AddPin(CSourceStream* pin);
  HRESULT RemovePin(CSourceStream* pin);
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  int FindPinNumber(IPin* pin);

protected:
  int m_iPins = 0;
  std::vector<CSourceStream*> m_paStreams;
  CCritSec m_cStateLock;
};

// An output pin with a thread of its own that fills samples and delivers them while the filter
// is paused or running: OnThreadCreate when the filter leaves the stopped state, then
// FillBuffer and Deliver over and over until FillBuffer answers S_FALSE (end of stream
// delivered) or fails (end of stream delivered, then EC_ERRORABORT to the graph), or until the
// filter stops; OnThreadDestroy last.
class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
  CSourceStream(LPCTSTR objectName, HRESULT* result, CSource* filter, LPCWSTR pinName);
  ~CSourceStream() override;

  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

  // The class fills each sample: S_OK delivers it, S_FALSE ends the stream.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // One media type at position 0 (GetMediaType(CMediaType*)); CheckMediaType accepts exactly it.
  HRESULT GetMediaType(int position, CMediaType* type) override;
  virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }
  HRESULT CheckMediaType(const CMediaType* type) override;

  HRESULT Active() override;
  HRESULT Inactive() override;

protected:
  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

  CSource* m_pFilter;
};

// ---- the library's classes -------------------------------------------------------------------
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* result);
typedef void (*LPFNInitRoutine)(BOOL loading, const CLSID* clsid);
struct AMOVIESETUP_FILTER;

// One class the library serves; the library lists them in g_Templates and their number in
// g_cTemplates. The initialisation routine and the set-up data are not used by this layer.
class CFactoryTemplate {
public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result) const { return m_lpfnNew(outer, result); }
};
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Registers (or removes) the COM class keys of every class in g_Templates: HKCR\CLSID\{id}
// named after the class, InprocServer32 naming this library with ThreadingModel "Both".
HRESULT AMovieDllRegisterServer2(BOOL registering);

#pragma GCC visibility pop

// The entry points the base classes give a library (their definitions are exported).
STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
STDAPI DllCanUnloadNow();
