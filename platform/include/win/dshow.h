// DirectShow of the platform layer: the media types, the filter, pin, sample, allocator,
// seeking, file-source and filter-mapper interfaces, the graph's event sink, and the ids and
// codes they use. A source filter in a library of its own (found through the registry) is
// built on the base classes of streams.h; the media-player control's graphs (wmp.h) load it by
// class id and connect it to their renderer. The layer offers two classes of its own here:
// the memory allocator and the filter mapper.
#pragma once

#include <win/ocidl.h>
#include <win/unknwn.h>

typedef LONGLONG REFERENCE_TIME;  // 100 ns units

// ---- media types -----------------------------------------------------------------------------
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // CoTaskMemAlloc'd, cbFormat bytes
};

#pragma pack(push, 1)
struct WAVEFORMATEX {  // 18 bytes, as the format block stores it
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "the format block's size");
#define WAVE_FORMAT_PCM 1

inline constexpr GUID MEDIATYPE_Audio = ::lumetra::com_detail::ParseGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Video = ::lumetra::com_detail::ParseGuid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_PCM = ::lumetra::com_detail::ParseGuid("00000001-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_RGB24 = ::lumetra::com_detail::ParseGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID FORMAT_WaveFormatEx = ::lumetra::com_detail::ParseGuid("05589F81-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = ::lumetra::com_detail::ParseGuid("7B785574-8C82-11CF-BC0C-00AA00AC74F6");
inline constexpr GUID TIME_FORMAT_NONE = GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// ---- codes -----------------------------------------------------------------------------------
#define VFW_E_INVALIDMEDIATYPE (static_cast<HRESULT>(0x80040200L))
#define VFW_E_NO_ACCEPTABLE_TYPES (static_cast<HRESULT>(0x80040207L))
#define VFW_E_ALREADY_CONNECTED (static_cast<HRESULT>(0x80040204L))
#define VFW_E_INVALID_DIRECTION (static_cast<HRESULT>(0x80040208L))
#define VFW_E_NOT_CONNECTED (static_cast<HRESULT>(0x80040209L))
#define VFW_E_NO_ALLOCATOR (static_cast<HRESULT>(0x8004020AL))
#define VFW_E_BADALIGN (static_cast<HRESULT>(0x8004020EL))
#define VFW_E_NOT_COMMITTED (static_cast<HRESULT>(0x80040211L))
#define VFW_E_SIZENOTSET (static_cast<HRESULT>(0x80040212L))
#define VFW_E_NOT_FOUND (static_cast<HRESULT>(0x80040216L))
#define VFW_E_CANNOT_RENDER (static_cast<HRESULT>(0x80040218L))
#define VFW_E_NOT_STOPPED (static_cast<HRESULT>(0x80040224L))
#define VFW_E_BUFFERS_OUTSTANDING (static_cast<HRESULT>(0x80040225L))
#define VFW_E_ALREADY_COMMITTED (static_cast<HRESULT>(0x80040226L))
#define VFW_E_WRONG_STATE (static_cast<HRESULT>(0x80040227L))
#define VFW_E_TYPE_NOT_ACCEPTED (static_cast<HRESULT>(0x8004022AL))
#define VFW_E_TIMEOUT (static_cast<HRESULT>(0x8004022EL))
#define VFW_E_SAMPLE_TIME_NOT_SET (static_cast<HRESULT>(0x80040249L))
#define VFW_E_MEDIA_TIME_NOT_SET (static_cast<HRESULT>(0x80040251L))
#define VFW_S_NO_STOP_TIME (static_cast<HRESULT>(0x00040270L))
#define VFW_S_NO_MORE_ITEMS (static_cast<HRESULT>(0x00040103L))

// ---- filters and pins ------------------------------------------------------------------------
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

struct IBaseFilter;
struct IFilterGraph;
struct IPin;

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference added
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // with a reference added; null outside a graph
};

struct IEnumMediaTypes : IUnknown {
  LUMETRA_UUID("89C31040-846B-11CE-97D3-00AA0055595A");
  // Each type is made with CreateMediaType-style allocation; the caller deletes them.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;

protected:
  ~IEnumMediaTypes() = default;
};

struct IPin : IUnknown {
  LUMETRA_UUID("56A86891-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;  // CoTaskMemAlloc'd
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  LUMETRA_UUID("56A86892-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** copy) = 0;

protected:
  ~IEnumPins() = default;
};

struct IReferenceClock : IUnknown {
  LUMETRA_UUID("56A86897-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;

protected:
  ~IReferenceClock() = default;
};

struct IPersist : IUnknown {
  LUMETRA_UUID("0000010C-0000-0000-C000-000000000046");
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

protected:
  ~IPersist() = default;
};

struct IMediaFilter : IPersist {
  LUMETRA_UUID("56A86899-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;

protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
  LUMETRA_UUID("56A86895-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // The filter keeps the graph without a reference: the graph owns its filters.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;

protected:
  ~IBaseFilter() = default;
};

struct IEnumFilters : IUnknown {
  LUMETRA_UUID("56A86893-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** copy) = 0;

protected:
  ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
  LUMETRA_UUID("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

protected:
  ~IFilterGraph() = default;
};

// Events a filter sends its graph (IMediaEventSink::Notify).
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03  // param1: the failure's HRESULT

struct IMediaEventSink : IUnknown {
  LUMETRA_UUID("56A868A2-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
  ~IMediaEventSink() = default;
};

// ---- samples and allocators ------------------------------------------------------------------
struct IMediaSample : IUnknown {
  LUMETRA_UUID("56A8689A-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;  // null start: no time
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // S_FALSE and null when the sample's type is the connection's.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

protected:
  ~IMediaSample() = default;
};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

#define AM_GBF_NOWAIT 4  // GetBuffer: VFW_E_TIMEOUT instead of waiting for a free buffer

struct IMemAllocator : IUnknown {
  LUMETRA_UUID("56A8689C-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT Commit() = 0;
  // Waiters and later GetBuffer calls fail; the memory goes once every sample is back.
  virtual HRESULT Decommit() = 0;
  // Waits for a free buffer unless AM_GBF_NOWAIT.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

protected:
  ~IMemAllocator() = default;
};

struct IMemInputPin : IUnknown {
  LUMETRA_UUID("56A8689D-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
  // S_OK: go on; S_FALSE: deliver nothing more (flushing, stopping); a failure: the stream ends.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;

protected:
  ~IMemInputPin() = default;
};

// ---- seeking and file sources ----------------------------------------------------------------
enum AM_SEEKING_SEEKING_CAPABILITIES {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
};
enum AM_SEEKING_SEEKING_FLAGS {
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
};

struct IMediaSeeking : IUnknown {
  LUMETRA_UUID("36B73880-C2C8-11CF-8B46-00805F6CEF60");
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                    const GUID* sourceFormat) = 0;
  virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;

protected:
  ~IMediaSeeking() = default;
};

struct IFileSourceFilter : IUnknown {
  LUMETRA_UUID("56A868A6-0AD4-11CE-B03A-0020AF0BA770");
  virtual HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) = 0;  // CoTaskMemAlloc'd

protected:
  ~IFileSourceFilter() = default;
};

struct IAMovieSetup : IUnknown {
  LUMETRA_UUID("A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20");
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;

protected:
  ~IAMovieSetup() = default;
};

// ---- the filter mapper -----------------------------------------------------------------------
// Keeps what filters register about themselves under HKCR\CLSID\{category}\Instance\{id}:
// "FriendlyName", "CLSID", "Merit" and a "Pins" key with one key per pin (its flags as DWORDs
// "Rendered", "Output", "Zero", "Many", and a "Types" key of "Major"/"Minor" pairs, one key
// per type numbered from 0). A null category is the legacy filters' category.
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

struct REGFILTER2 {
  DWORD dwVersion;  // 1: the pins are REGFILTERPINS
  DWORD dwMerit;
  ULONG cPins;
  const REGFILTERPINS* rgPins;
};

struct IMoniker;

struct IFilterMapper2 : IUnknown {
  LUMETRA_UUID("B79BB0B0-33C1-11D1-ABE1-00A0C905F375");
  virtual HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) = 0;
  // The moniker is not made (a null out-pointer is expected); an instance name keys the entry
  // in place of the filter's class id.
  virtual HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                 LPCOLESTR instance, const REGFILTER2* information) = 0;

protected:
  ~IFilterMapper2() = default;
};

inline constexpr CLSID CLSID_FilterMapper2 = ::lumetra::com_detail::ParseGuid("CDA42200-BD88-11D0-BD4E-00A0C911CE86");
inline constexpr CLSID CLSID_MemoryAllocator = ::lumetra::com_detail::ParseGuid("1E651CC0-B199-11D0-8212-00C04FC32C45");
inline constexpr CLSID CLSID_LegacyAmFilterCategory =
    ::lumetra::com_detail::ParseGuid("083863F1-70DE-11D0-BD40-00A0C911CE86");

inline constexpr IID IID_IPin = __uuidof(IPin);
inline constexpr IID IID_IEnumPins = __uuidof(IEnumPins);
inline constexpr IID IID_IEnumMediaTypes = __uuidof(IEnumMediaTypes);
inline constexpr IID IID_IPersist = __uuidof(IPersist);
inline constexpr IID IID_IMediaFilter = __uuidof(IMediaFilter);
inline constexpr IID IID_IBaseFilter = __uuidof(IBaseFilter);
inline constexpr IID IID_IFilterGraph = __uuidof(IFilterGraph);
inline constexpr IID IID_IMediaEventSink = __uuidof(IMediaEventSink);
inline constexpr IID IID_IMediaSample = __uuidof(IMediaSample);
inline constexpr IID IID_IMemAllocator = __uuidof(IMemAllocator);
inline constexpr IID IID_IMemInputPin = __uuidof(IMemInputPin);
inline constexpr IID IID_IMediaSeeking = __uuidof(IMediaSeeking);
inline constexpr IID IID_IFileSourceFilter = __uuidof(IFileSourceFilter);
inline constexpr IID IID_IAMovieSetup = __uuidof(IAMovieSetup);
inline constexpr IID IID_IFilterMapper2 = __uuidof(IFilterMapper2);
inline constexpr IID IID_IReferenceClock = __uuidof(IReferenceClock);
