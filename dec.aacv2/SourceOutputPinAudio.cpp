// CSourceOutputPinAudio: opening and closing the source, the probe of a plain stream, the
// decoding loop that fills one sample per frame, time stamps at the stream's own byte rate,
// and the pin's seeking and duration.
//
// No audio is lost or replayed: when the byte source ends, the decoder is told the input
// ended and its last frames are delivered before the end of the stream; a closed source and a
// seek drop the input and PCM the pin still holds, and a seek starts a fresh decoder instance.
#include "dec.aacv2/SourceOutputPinAudio.h"

#include "dec.aacv2/HttpFile.h"
#include "dec.aacv2/ISOFile.h"
#include "dec.aacv2/SourceFilter.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kSeekCapabilities =
    AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
constexpr DWORD kCapabilities = kSeekCapabilities | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
constexpr int32_t kProbeBytes = 65536;
// A variable rate's first frames say little about the whole: the measured rate is told from a
// second of frames on, or once the source has given all it has.
constexpr double kMeteredSeconds = 1.0;

int FindUserInt(const wchar_t* name, int def, int least, int most) {
  lumetra::settings::CUserSettings settings;
  return std::clamp(settings.FindInt(name, def), least, most);
}

}  // namespace

CSourceOutputPinAudio::CSourceOutputPinAudio(CSourceFilter* filter, HRESULT* result)
    : CSourceStream(L"PCM Out", result, filter, L"PCM Out"), m_filter(filter) {
  SetFormat(2, 44100);
  int size = FindUserInt(L"AAC Input Buffer Size Bytes", 4096, kMinInputBytes, kMaxInputBytes);
  m_input.resize(static_cast<size_t>(size));
  m_readPosition = m_fillCount = static_cast<uint32_t>(m_input.size());
}

CSourceOutputPinAudio::~CSourceOutputPinAudio() { CloseSource(); }

void CSourceOutputPinAudio::SetFormat(int channels, int rate) {
  m_mt.SetType(&MEDIATYPE_Audio);
  m_mt.SetSubtype(&MEDIASUBTYPE_PCM);
  m_mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* format = reinterpret_cast<WAVEFORMATEX*>(m_mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!format) return;
  format->wFormatTag = WAVE_FORMAT_PCM;
  format->nChannels = static_cast<WORD>(channels);
  format->nSamplesPerSec = static_cast<DWORD>(rate);
  format->nBlockAlign = static_cast<WORD>(channels * 2);
  format->nAvgBytesPerSec = format->nBlockAlign * format->nSamplesPerSec;
  format->wBitsPerSample = 16;
  format->cbSize = 0;
}

HRESULT CSourceOutputPinAudio::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

HRESULT CSourceOutputPinAudio::CheckMediaType(const CMediaType* type) {
  if (!type || *type->Type() != *m_mt.Type() || *type->Subtype() != *m_mt.Subtype() ||
      *type->FormatType() != *m_mt.FormatType() || !type->Format() || type->FormatLength() < sizeof(WAVEFORMATEX))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return reinterpret_cast<const WAVEFORMATEX*>(type->Format())->wFormatTag == WAVE_FORMAT_PCM ? S_OK
                                                                                              : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSourceOutputPinAudio::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!type) return E_POINTER;
  CAutoLock hold(&m_sourceLock);
  *type = m_mt;
  return S_OK;
}

HRESULT CSourceOutputPinAudio::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  request->cBuffers = FindUserInt(L"AAC Output Buffer Count", 4, 1, kMaxOutputBuffers);
  // a sample holds the stream's largest frame, whatever the setting says
  request->cbBuffer = FindUserInt(L"AAC Output Buffer Size Bytes", 16384, static_cast<int>(kLargestFrameBytes),
                                  static_cast<int>(kMaxOutputBytes));
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return allocator->Commit();
}

// A sample filled before a seek is not delivered after it. The delivery lock, not the base
// lock, is held while the downstream pin takes the sample: a renderer whose queue is full holds
// the delivery, and the graph's Pause and Stop, which take the base lock, must not wait for it.
HRESULT CSourceOutputPinAudio::Deliver(IMediaSample* sample) {
  std::lock_guard<std::mutex> hold(m_deliverLock);
  if (m_filledGeneration != m_generation) return S_OK;
  return CSourceStream::Deliver(sample);
}

void CSourceOutputPinAudio::AbortRead() {
  m_stopping = true;
  std::lock_guard<std::mutex> hold(m_networkLock);
  if (m_network) m_network->Abort();
}

void CSourceOutputPinAudio::SetSourceAddress(const std::wstring& address) {
  std::lock_guard<std::mutex> hold(m_addressLock);
  m_address = address;
}

std::wstring CSourceOutputPinAudio::GetSourceAddress() {
  std::lock_guard<std::mutex> hold(m_addressLock);
  return m_address;
}

bool CSourceOutputPinAudio::IsNetworkAddress(const std::wstring& address) {
  std::wstring protocol = lumetra::str::GetProtocol(address);
  for (const wchar_t* scheme : {L"http", L"https", L"lumetra", L"lumetras"})
    if (lumetra::str::Compare(protocol, scheme, true) == 0) return true;
  return false;
}

HRESULT CSourceOutputPinAudio::OnThreadCreate() {
  m_stopping = false;
  std::wstring address = GetSourceAddress();
  HRESULT hr = OpenSource(address.c_str());
  if (SUCCEEDED(hr) && !m_source) return E_POINTER;
  return hr;
}

HRESULT CSourceOutputPinAudio::OnThreadDestroy() { return CloseSource(); }

HRESULT CSourceOutputPinAudio::OpenSource(const wchar_t* address) {
  CAutoLock source(&m_sourceLock);
  if (!address) return E_POINTER;
  HRESULT hr = CloseSource();
  if (FAILED(hr)) return hr;
  {
    CAutoLock decoder(&m_decoderLock);
    if (m_decoder || m_params || m_info) return E_FAIL;
  }
  m_streamClock = m_mediaClock = 0;
  std::wstring text(address);
  if (IsNetworkAddress(text)) {
    auto network = std::make_unique<CHttpFile>();
    std::lock_guard<std::mutex> hold(m_networkLock);
    m_network = network.get();
    m_source = std::move(network);
  } else {
    m_source = std::make_unique<CISOFile>();
  }
  // "lumetra:" is http and "lumetras:" https; a scheme in capitals is taken as it is, and a
  // local path that merely begins with the word is a path
  if (text.rfind(L"lumetra:", 0) == 0 || text.rfind(L"lumetras:", 0) == 0) text = L"http" + text.substr(7);
  hr = m_source->Open(text.c_str());
  if (FAILED(hr)) return hr;
  AacDecGetVersion();
  {
    CAutoLock decoder(&m_decoderLock);
    hr = OpenDecoder();
    if (FAILED(hr)) return hr;
  }
  if (m_source->IsTrackSource() != S_OK) {
    hr = Probe();
    if (FAILED(hr)) return hr;
  }
  FetchTrim();
  CAutoLock decoder(&m_decoderLock);
  if (m_info && m_info->programCount >= 1) {
    const AacDecProgramInfo& program = m_info->programs[0];
    if (program.outputChannels > 0 && program.sampleRate > 0) SetFormat(program.outputChannels, program.sampleRate);
  }
  m_formatPending = true;
  return S_OK;
}

HRESULT CSourceOutputPinAudio::OpenDecoder() {
  if (AacDecOpen(&m_decoder, 0, kDecoderChannels) != 0) return E_FAIL;
  m_params = AacDecGetParams(m_decoder);
  if (!m_params) return E_FAIL;
  m_params->concealment = 1;
  m_params->limiter = 1;
  m_params->implicitSbr = 1;
  if (AacDecConfigure(m_decoder) != 0) return E_FAIL;
  m_info = AacDecGetStreamInfo(m_decoder);
  if (!m_info) return E_FAIL;
  if (m_source && m_source->IsTrackSource() == S_OK) {
    const BYTE* config = nullptr;
    int32_t length = 0;
    HRESULT hr = m_source->GetDecoderConfig(&config, &length);
    if (FAILED(hr)) return hr;
    AacDecInput input{length, 0, 0};
    if (AacDecSetDecoderConfig(m_decoder, config, &input, AACDEC_CONFIG_DECODER_CONFIG_DESCR, 0,
                               AACDEC_TRANSPORT_RAW) != 0)
      return E_FAIL;
  }
  return S_OK;
}

// Decodes the first frame of a plain stream, so that its format (and bit rate) is known; the
// PCM it gives is held and delivered first.
HRESULT CSourceOutputPinAudio::Probe() {
  m_held.assign(kProbeBytes, 0);
  int32_t held = 0;
  for (;;) {
    HRESULT hr = RefillInput();
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) break;
    hr = FeedDecoder();
    if (FAILED(hr)) return hr;
    CAutoLock decoder(&m_decoderLock);
    AacDecOutput output{kProbeBytes - held, 0, 0};
    int32_t result = AacDecDecodeFrame(m_decoder, m_held.data() + held, &output, nullptr, nullptr);
    held += output.written;
    if ((result != AACDEC_OK && result != AACDEC_ERR_NEED_INPUT) || m_info->status == AACDEC_STATUS_FIRST_FRAME ||
        held >= kProbeBytes)
      break;
  }
  m_held.resize(static_cast<size_t>(held));  // decoded PCM only
  CAutoLock decoder(&m_decoderLock);
  PassBitRate();
  return S_OK;
}

// The decoder's rate when its frames state one; a variable-rate ADTS stream's is measured.
void CSourceOutputPinAudio::PassBitRate() {
  if (!m_source || !m_info) return;
  int32_t rate = m_info->bitRate;
  if (rate <= 0 && m_info->transport == AACDEC_TRANSPORT_ADTS &&
      (m_meter.Seconds() >= kMeteredSeconds || m_source->IsEndOfStream() == S_OK))
    rate = m_meter.BitRate();
  if (rate > 0) m_source->SetBitrate(rate);
}

void CSourceOutputPinAudio::FetchTrim() {
  m_trim = Trim{};
  if (!m_source || m_source->IsTrackSource() != S_OK) return;
  m_trim.active = true;
  if (m_source->GetTrim(&m_trim.skip, &m_trim.length, &m_trim.timescale) != S_OK) m_trim.timescale = 0;
}

int32_t CSourceOutputPinAudio::TrimFrame(BYTE* data, int32_t bytes) {
  if (!m_trim.active || bytes <= 0 || !m_info || m_info->programCount < 1) return bytes;
  const AacDecProgramInfo& program = m_info->programs[0];
  if (program.outputChannels <= 0) return bytes;
  if (!m_trim.ready) {
    // the stated times are of the track's time scale, the frames of the decoder's output rate
    // (twice the track's for SBR stated at the core rate); the limiter's delay comes on top
    const int64_t rate = program.sampleRate, scale = m_trim.timescale;
    m_trim.skipFrames = AACDEC_LIMITER_DELAY + (scale ? m_trim.skip * rate / scale : 0);
    m_trim.leftFrames = scale && m_trim.length >= 0 ? m_trim.length * rate / scale : -1;
    m_trim.ready = true;
  }
  const int32_t frameBytes = program.outputChannels * 2;
  int64_t frames = bytes / frameBytes;
  const int64_t drop = std::min(frames, m_trim.skipFrames);
  if (drop > 0) {
    std::memmove(data, data + drop * frameBytes, static_cast<size_t>((frames - drop) * frameBytes));
    frames -= drop;
    m_trim.skipFrames -= drop;
  }
  if (m_trim.leftFrames >= 0) {
    frames = std::min(frames, m_trim.leftFrames);
    m_trim.leftFrames -= frames;
  }
  return static_cast<int32_t>(frames * frameBytes);
}

void CSourceOutputPinAudio::DropBuffered() {
  m_readPosition = m_fillCount = static_cast<uint32_t>(m_input.size());
  m_held.clear();
  m_inputEnded = false;
  m_emptySamples = 0;
  m_meter.Reset();
}

HRESULT CSourceOutputPinAudio::CloseSource() {
  CAutoLock source(&m_sourceLock);
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> hold(m_networkLock);
    m_network = nullptr;
  }
  if (m_source) {
    try {
      hr = m_source->Close();
    } catch (const lumetra::err::CException&) {
      hr = E_FAIL;  // the exception logged itself when it was made
    }
    m_source.reset();
  }
  {
    CAutoLock decoder(&m_decoderLock);
    AacDecClose(&m_decoder);
    m_params = nullptr;
    m_info = nullptr;
  }
  m_streamClock = m_mediaClock = 0;
  DropBuffered();  // nothing of this source reaches the next
  return hr;
}

HRESULT CSourceOutputPinAudio::RefillInput() {
  CAutoLock source(&m_sourceLock);
  if (!m_source) return E_FAIL;
  if (m_readPosition != m_fillCount) return S_OK;
  DWORD read = 0;
  HRESULT hr = m_source->Read(m_input.data(), static_cast<DWORD>(m_input.size()), &read);
  if (FAILED(hr)) return hr;
  m_readPosition = 0;
  m_fillCount = read;
  return hr;
}

HRESULT CSourceOutputPinAudio::FeedDecoder() {
  CAutoLock source(&m_sourceLock);
  if (m_fillCount == m_readPosition) return S_OK;
  CAutoLock decoder(&m_decoderLock);
  AacDecInput input{static_cast<int32_t>(m_fillCount - m_readPosition), 0, 0};
  if (AacDecFill(m_decoder, m_input.data() + m_readPosition, &input) != 0) return E_FAIL;
  m_meter.Take(m_input.data() + m_readPosition, static_cast<size_t>(input.used));
  m_readPosition += static_cast<uint32_t>(input.used);
  return S_OK;
}

// The frame decodes under the decoder lock alone: a duration query, which takes the source
// lock, runs beside the decode instead of waiting for it.
HRESULT CSourceOutputPinAudio::DecodeIntoSample(IMediaSample* sample, int32_t* result) {
  *result = AACDEC_OK;
  LONG size = sample->GetSize();
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  {
    CAutoLock source(&m_sourceLock);
    if (!m_held.empty()) {
      size_t n = std::min(m_held.size(), static_cast<size_t>(size));
      std::memcpy(data, m_held.data(), n);
      sample->SetActualDataLength(static_cast<LONG>(n));
      m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(n));
      return S_OK;
    }
  }
  int32_t written = 0;
  {
    CAutoLock decoder(&m_decoderLock);
    AacDecOutput output{size, 0, 0};
    *result = AacDecDecodeFrame(m_decoder, data, &output, nullptr, nullptr);
    written = output.written;
  }
  CAutoLock source(&m_sourceLock);
  CAutoLock decoder(&m_decoderLock);
  sample->SetActualDataLength(TrimFrame(data, written));
  PassBitRate();
  return S_OK;
}

HRESULT CSourceOutputPinAudio::StampSample(IMediaSample* sample, int64_t duration) {
  if (m_formatPending) {
    // the renderer learns the format the source found, even one it was not connected with
    sample->SetMediaType(&m_mt);
    m_formatPending = false;
  }
  LONGLONG mediaStart = m_mediaClock, mediaEnd = mediaStart + duration;
  HRESULT hr = sample->SetMediaTime(&mediaStart, &mediaEnd);
  if (FAILED(hr)) return hr;
  m_mediaClock = mediaEnd;
  REFERENCE_TIME start = m_streamClock, end = start + duration;
  hr = sample->SetTime(&start, &end);
  if (FAILED(hr)) return hr;
  m_streamClock = end;
  return sample->SetSyncPoint(TRUE);
}

// The base lock keeps a seek out of a fill. A network stream cannot seek, and its read may block
// until the receive time-out: its fills go without the base lock, which the graph's Pause, Run
// and pin enumeration take, so that a stalled server does not hold the graph. The source lock is
// held for the steps before and after the decode, not across it (DecodeIntoSample).
HRESULT CSourceOutputPinAudio::FillBuffer(IMediaSample* sample) {
  bool network = false;
  {
    std::lock_guard<std::mutex> hold(m_networkLock);
    network = m_network != nullptr;
  }
  if (!network) m_pLock->Lock();
  struct BaseHold {
    CCritSec* lock;
    ~BaseHold() {
      if (lock) lock->Unlock();
    }
  } base{network ? nullptr : m_pLock};
  auto endOfStream = [sample] {
    LONGLONG zero = 0, zeroEnd = 0;
    HRESULT hr = sample->SetMediaTime(&zero, &zeroEnd);
    if (SUCCEEDED(hr)) hr = sample->SetTime(&zero, &zeroEnd);
    return FAILED(hr) ? hr : S_FALSE;
  };
  uint32_t before = 0, filledBefore = 0;
  bool sourceEnded = false;
  {
    CAutoLock source(&m_sourceLock);
    m_filledGeneration = m_generation;
    if (!m_source || m_source->IsOpen() != S_OK || TrimmedToEnd()) return endOfStream();
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    before = m_readPosition;
    filledBefore = m_fillCount;
    sourceEnded = m_source->IsEndOfStream() == S_OK && m_readPosition == m_fillCount && m_held.empty();
    if (sourceEnded && !m_inputEnded) {
      // the decoder gives what it still holds once it knows no more input comes
      CAutoLock decoder(&m_decoderLock);
      AacDecInput input{0, 0, 0};
      AacDecFill(m_decoder, m_input.data(), &input);
      m_inputEnded = true;
    }
    if (!sourceEnded) {
      hr = RefillInput();
      if (FAILED(hr)) return m_stopping ? S_FALSE : hr;
      hr = FeedDecoder();
      if (FAILED(hr)) return hr;
    }
  }
  int32_t result = AACDEC_OK;
  HRESULT hr = DecodeIntoSample(sample, &result);
  if (FAILED(hr)) return hr;
  CAutoLock source(&m_sourceLock);
  LONG length = sample->GetActualDataLength();
  if (length == 0) {
    if (sourceEnded && result == AACDEC_ERR_END_OF_STREAM) return endOfStream();
    // nothing taken, nothing read, nothing given: a stream that goes on like this has ended
    bool moved = m_readPosition != before || m_fillCount != filledBefore;
    if (moved && !sourceEnded)
      m_emptySamples = 0;
    else if (++m_emptySamples > kMaxEmptySamples)
      return endOfStream();
  } else {
    m_emptySamples = 0;
  }
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(m_mt.Format());
  int64_t byteRate = format && format->nAvgBytesPerSec ? format->nAvgBytesPerSec : 176400;
  int64_t duration = int64_t{length} * 10000000 / byteRate;
  m_lastDuration = duration;
  return StampSample(sample, duration);
}

// ---- IMediaSeeking ---------------------------------------------------------------------------

// A network stream cannot move, so it does not claim to.
DWORD CSourceOutputPinAudio::Capabilities() {
  return IsNetworkAddress(GetSourceAddress()) ? kCapabilities & ~kSeekCapabilities : kCapabilities;
}

HRESULT CSourceOutputPinAudio::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = Capabilities();
  return S_OK;
}

HRESULT CSourceOutputPinAudio::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  DWORD own = Capabilities();
  if (*capabilities == own) return S_OK;
  return (*capabilities & own) ? S_FALSE : E_FAIL;
}

HRESULT CSourceOutputPinAudio::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceOutputPinAudio::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSourceOutputPinAudio::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
HRESULT CSourceOutputPinAudio::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

HRESULT CSourceOutputPinAudio::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceOutputPinAudio::GetDuration(LONGLONG* duration) {
  if (!duration || !m_filter) return E_POINTER;
  CAutoLock source(&m_sourceLock);
  if (!m_source || m_source->IsOpen() != S_OK) {
    std::wstring address = GetSourceAddress();
    HRESULT hr = OpenSource(address.c_str());
    if (FAILED(hr)) return hr;
  }
  int64_t ms = 0;
  if (m_source) {
    HRESULT hr = m_source->GetDuration(&ms);
    if (FAILED(hr)) return hr;
  }
  *duration = ms * 10000;
  return S_OK;
}

HRESULT CSourceOutputPinAudio::GetStopPosition(LONGLONG* stop) { return GetDuration(stop); }

HRESULT CSourceOutputPinAudio::SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD) {
  if (!current) return E_POINTER;
  // a network stream cannot move: the seek fails and the stream goes on untouched
  if (IsNetworkAddress(GetSourceAddress())) return E_NOTIMPL;
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // the flush begins before the base lock is taken: it lets go a delivery that waits for room
  HRESULT hr = DeliverBeginFlush();
  if (FAILED(hr)) return hr;
  {
    CAutoLock base(m_pLock);
    CAutoLock source(&m_sourceLock);
    {
      std::lock_guard<std::mutex> deliver(m_deliverLock);  // the flush has let a waiting delivery go
      ++m_generation;
    }
    m_mediaClock = 0;
    m_lastDuration = 0;
    m_streamClock = 0;
    DropBuffered();
    hr = DeliverEndFlush();
    if (FAILED(hr)) return hr;
    m_streamClock = 0;
    if (m_source) {
      int64_t ms = *current / 10000;
      hr = m_source->Seek(&ms);
      if (FAILED(hr)) return hr;
      hr = m_source->GetSeekTime(&m_mediaClock);
      if (FAILED(hr)) return hr;
      FetchTrim();
      // a fresh decoder: nothing it held from before the seek is decoded after it
      CAutoLock decoder(&m_decoderLock);
      AacDecClose(&m_decoder);
      m_params = nullptr;
      m_info = nullptr;
      hr = OpenDecoder();
      if (FAILED(hr)) return hr;
    }
  }
  // a stream that had ended plays again from the new place
  if (ThreadExists()) Run();
  return S_OK;
}

HRESULT CSourceOutputPinAudio::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (!current || !stop) return E_POINTER;
  return E_NOTIMPL;
}

HRESULT CSourceOutputPinAudio::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}

HRESULT CSourceOutputPinAudio::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  return S_OK;
}
