// A tone source filter for the tests (test_filter.h), with the entry points of an in-process
// server that the base classes give a library.
#include "platform/media/tests/test_filter.h"

#include <win/streams.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Produces a computed PCM tone as a DirectShow push source, with seeking. Load turns the name into
// a rate, a channel count, a length and a behaviour, and Configure hands them to the pin, so
// loading comes before streaming. The base class's thread then calls OnThreadCreate and,
// repeatedly, FillBuffer, which derives every value from the frame number. Seek and duration calls
// reach the pin through an IMediaSeeking object that forwards to it. The position m_next, under
// m_positionLock, is what both sides share, and the factory table at the end makes the filter
// creatable.
class ToneFilter;

class TonePin : public CSourceStream {
public:
  TonePin(HRESULT* result, CSource* filter) : CSourceStream(L"Tone pin", result, filter, L"Out") {}

  // Serves the connection and, through FillBuffer, the samples. FillBuffer calls it with
  // m_positionLock held, so locking that mutex here would deadlock.
  HRESULT GetMediaType(CMediaType* type) override {
    // a late stream is connected with a default format; its own is known once it is open
    bool own = (!m_late || m_opened) && (!m_turn || Part(m_next) == 1);
    DWORD rate = own ? m_rate : 44100;
    int channels = own ? m_channels : 2;
    type->SetType(&MEDIATYPE_Audio);
    type->SetSubtype(&MEDIASUBTYPE_PCM);
    type->SetFormatType(&FORMAT_WaveFormatEx);
    auto* format = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!format) return E_OUTOFMEMORY;
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = static_cast<WORD>(channels);
    format->nSamplesPerSec = rate;
    format->nBlockAlign = static_cast<WORD>(2 * channels);
    // Two bytes a value: stereo at 44,100 Hz has 4-byte frames and 176,400 bytes a second.
    format->nAvgBytesPerSec = rate * format->nBlockAlign;
    format->wBitsPerSample = 16;
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 3;
    // The largest sample: 1024 frames of 2-byte values in 8 channels, 16,384 bytes. Load's channel
    // limit and FillBuffer's frame limit both rely on it.
    request->cbBuffer = 1024 * 2 * 8;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(request, &actual);
    return FAILED(hr) ? hr : S_OK;
  }

  // Runs once as the streaming thread starts. SeekTo halts and resumes the thread without ending
  // it, so the position it sets is not reset here.
  HRESULT OnThreadCreate() override {
    m_next = 0;
    m_opened = true;
    // A late stream was connected with the default format, so its first sample has to announce the
    // real one.
    m_formatPending = m_late;
    m_lastPart = 0;
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* sample) override {
    std::lock_guard<std::mutex> hold(m_positionLock);
    // S_FALSE makes the base class deliver the end of the stream; an error code ends it as a
    // failure.
    if (m_next >= m_frames) return S_FALSE;
    // The position is still 0 on the first call, so exactly one sample gets out before the
    // failure.
    if (m_fail && m_next > 0) return E_ABORT;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    long count = std::min(1024L, m_frames - m_next);
    int channels = m_channels;
    if (m_turn) {
      // a sample holds frames of one third only, the first of a third carries its format
      long end = Part(m_next) == 0 ? m_frames / 3 : Part(m_next) == 1 ? 2 * m_frames / 3 : m_frames;
      // With 4500 frames the first third ends at 1500: its samples hold 1024 and 476 frames, and
      // the next one starts the middle third.
      count = std::min(count, end - m_next);
      channels = Part(m_next) == 1 ? m_channels : 2;
      // Compared with the third last delivered, so a seek into another third announces its format
      // too.
      m_formatPending = m_formatPending || Part(m_next) != m_lastPart;
      m_lastPart = Part(m_next);
    }
    auto* out = reinterpret_cast<short*>(data);
    for (long i = 0; i < count; ++i)
      for (int c = 0; c < channels; ++c) out[i * channels + c] = TestToneValue(m_next + i, c);
    sample->SetActualDataLength(static_cast<LONG>(count * 2 * channels));
    if (m_formatPending) {
      CMediaType own;
      // Has to come before m_next advances, because a turning stream's format is chosen by the
      // third m_next is in.
      GetMediaType(&own);
      sample->SetMediaType(&own);
      m_formatPending = false;
    }
    // In units of 100 ns: 1024 frames at 44,100 Hz end at 232199. Both times come from the
    // absolute frame number, so rounding does not add up and the next sample starts where this one
    // ends.
    REFERENCE_TIME start = m_next * 10000000LL / m_rate, end = (m_next + count) * 10000000LL / m_rate;
    sample->SetTime(&start, &end);
    m_next += count;
    return S_OK;
  }

  // Takes no lock, so the streaming thread must not be running.
  void Configure(DWORD rate, int channels, long frames, bool fail, bool late, bool grow, bool turn) {
    m_rate = rate;
    m_channels = channels;
    m_frames = frames;
    m_fail = fail;
    m_late = late;
    m_grow = grow;
    m_turn = turn;
  }

  // Seeking: a flush drops what is on its way, the thread stops, the position moves to the
  // frame of the time and the thread runs again (also after the end of the stream).
  HRESULT SeekTo(REFERENCE_TIME time) {
    DeliverBeginFlush();
    // The flush has to begin first: it frees a thread blocked in a delivery downstream, which Stop
    // would otherwise wait for.
    if (ThreadExists()) Stop();
    {
      std::lock_guard<std::mutex> hold(m_positionLock);
      // Half a second, 5,000,000 units, at 44,100 Hz is frame 22050. A position past the end makes
      // the next FillBuffer end the stream.
      m_next = static_cast<long>(time * m_rate / 10000000LL);
    }
    // Ended before the thread runs again, since samples arriving during a flush are refused.
    DeliverEndFlush();
    if (ThreadExists()) Run();
    return S_OK;
  }
  REFERENCE_TIME Duration() {
    std::lock_guard<std::mutex> hold(m_positionLock);
    // Follows the position, not the most ever delivered: of 10000 frames, a seek back below 5000
    // gives 0 again.
    if (m_grow && m_next < m_frames / 2) return 0;
    return m_frames * 10000000LL / m_rate;
  }
  // A late stream's duration is known once its thread opened it; asked before, it would have
  // to open the stream a second time.
  bool Opened() const { return !m_late || m_opened; }

private:
  // The third of a turning stream a frame is in.
  int Part(long frame) const { return frame < m_frames / 3 ? 0 : frame < 2 * m_frames / 3 ? 1 : 2; }

  std::mutex m_positionLock;
  DWORD m_rate = 44100;
  int m_channels = 2;
  long m_frames = 0;
  long m_next = 0;  // guarded by m_positionLock
  bool m_fail = false;
  bool m_late = false;
  bool m_grow = false;
  bool m_turn = false;
  // Set by the streaming thread and read by others, hence atomic; it is not reset when the thread
  // ends.
  std::atomic<bool> m_opened{false};
  bool m_formatPending = false;  // the streaming thread's
  int m_lastPart = 0;            // the streaming thread's
};

// Has no reference count of its own: the IUnknown calls go to the pin, so both are one COM object
// with one lifetime.
class ToneSeeking : public IMediaSeeking {
public:
  explicit ToneSeeking(TonePin* pin) : m_pin(pin) {}
  HRESULT QueryInterface(REFIID riid, void** object) override { return m_pin->QueryInterface(riid, object); }
  ULONG AddRef() override { return m_pin->AddRef(); }
  ULONG Release() override { return m_pin->Release(); }
  HRESULT GetCapabilities(DWORD* capabilities) override {
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  HRESULT QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT GetDuration(LONGLONG* duration) override {
    if (!m_pin->Opened()) return E_UNEXPECTED;
    *duration = m_pin->Duration();
    return S_OK;
  }
  HRESULT GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  // The flags and the stop position are ignored; the current position is read as an absolute time.
  HRESULT SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD) override { return m_pin->SeekTo(*current); }
  HRESULT GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double*) override { return E_NOTIMPL; }
  HRESULT GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

private:
  TonePin* const m_pin;
};

// Joins the two: ToneSeeking's inline bodies need TonePin complete, so the pin class itself cannot
// hold one.
class TonePinWithSeeking : public TonePin {
public:
  using TonePin::TonePin;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IMediaSeeking) return GetInterface(&m_seeking, object);
    return TonePin::NonDelegatingQueryInterface(riid, object);
  }

private:
  ToneSeeking m_seeking{this};
};

class ToneFilter : public CSource, public IFileSourceFilter {
public:
  ToneFilter(LPUNKNOWN outer, HRESULT* result) : CSource(L"Tone source", outer, CLSID_TestToneSource, result) {
    m_pLock = &m_filterLock;  // the pin's state lock stays apart from the filter's
    m_pin = new TonePinWithSeeking(result, this);
  }
  // The pin's destructor takes it off the filter's list, so the CSource destructor that follows
  // does not delete it again.
  ~ToneFilter() override { delete m_pin; }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CSource::NonDelegatingQueryInterface(riid, object);
  }

  HRESULT Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    if (!name) return E_POINTER;
    CAutoLock hold(m_pLock);
    std::wstring text(name);
    bool fail = text.rfind(L"fail:", 0) == 0, late = text.rfind(L"late:", 0) == 0, grow = text.rfind(L"grow:", 0) == 0;
    bool turn = text.rfind(L"turn:", 0) == 0;
    if (!fail && !late && !grow && !turn && text.rfind(L"tone:", 0) != 0) return VFW_E_CANNOT_RENDER;
    wchar_t* at = nullptr;
    // Each prefix is five characters long. "turn:48000:6:9000" gives 48000 Hz, 6 channels and 9000
    // frames.
    unsigned long rate = std::wcstoul(text.c_str() + 5, &at, 10);
    int channels = static_cast<int>(std::wcstol(at + 1, &at, 10));
    long frames = std::wcstol(at + 1, nullptr, 10);
    // The rate is a divisor in the time calculations, and the buffers have room for 8 channels.
    if (rate == 0 || channels < 1 || channels > 8) return VFW_E_CANNOT_RENDER;
    m_pin->Configure(rate, channels, frames, fail, late, grow, turn);
    m_name = text;
    return S_OK;
  }
  // The caller frees the copy with CoTaskMemFree. Before a Load it is an empty text, and the media
  // type is left untouched.
  HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) override {
    if (!name) return E_POINTER;
    CAutoLock hold(m_pLock);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(wchar_t)));
    if (!*name) return E_OUTOFMEMORY;
    std::memcpy(*name, m_name.c_str(), (m_name.size() + 1) * sizeof(wchar_t));
    return S_OK;
  }

  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* result) { return new ToneFilter(outer, result); }

private:
  CCritSec m_filterLock;
  TonePinWithSeeking* m_pin = nullptr;
  std::wstring m_name;
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {L"Lumetra test tone source", &CLSID_TestToneSource, ToneFilter::CreateInstance, nullptr, nullptr},
};
// Has to equal the number of entries in g_Templates, which the base classes walk by this count.
int g_cTemplates = 1;

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
