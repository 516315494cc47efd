// The graph's source when the registry names a DirectShow source filter for an address: the
// filter is created by class id, loaded with the address and connected to a PCM input pin of
// the graph, whose samples become frames at the output format: as they are when the stream has
// the output's rate and layout, resampled into floats otherwise. The stream is opened once, by
// the filter's thread when the graph runs; its format arrives with its first sample.
#include "ffmpeg_api.h"
#include "media_engine.h"

#include <win/registry.h>
#include <win/streams.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <deque>
#include <mutex>

namespace lumetra::media {
namespace {

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// A class id held as text in a value of HKCR.
bool ReadClassId(const std::wstring& path, const wchar_t* name, CLSID* clsid) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t text[64] = {};
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ && SUCCEEDED(CLSIDFromString(text, clsid));
}

// The extension of an address's path (".aac"), without its query; empty when none.
std::wstring Extension(const std::wstring& url) {
  std::wstring path = url.substr(0, url.find_first_of(L"?#"));
  size_t dot = path.rfind(L'.');
  size_t slash = path.find_last_of(L"/\\");
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
  return path.substr(dot);
}

// The graph's input pin: it takes PCM at any rate and channel count and keeps what it receives
// until the graph reads it. A full queue holds the filter's thread back, as a device would.
//
// The two threads meet seldom, not once a sample, for a wake costs far more than a sample's
// copy where they run on two cores: a reader that finds the queue empty is woken when the queue
// is full but for a batch (the filter's thread, faster than the reader, goes on while the reader
// wakes) or, when the filter's thread is slower than that (a network stream), once the bound of
// kBatchWait has passed and whatever came is there; a filter's thread held by a full queue goes
// on once a batch has been read. The reader takes up to a batch under one lock and the filter's
// thread copies a sample outside it, so neither waits long for the lock the other holds. The
// pieces' buffers are used again: the reader hands back those it is done with a batch at a time,
// and the filter's thread takes them all at once when its own stock runs out. The queue stays
// small enough that the buffers in use stay in a core's cache.
class PcmInputPin : public CBaseInputPin {
public:
  PcmInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* result)
      : CBaseInputPin(L"PCM input", filter, lock, result, L"In") {}

  HRESULT CheckMediaType(const CMediaType* type) override {
    if (*type->Type() != MEDIATYPE_Audio || *type->Subtype() != MEDIASUBTYPE_PCM ||
        *type->FormatType() != FORMAT_WaveFormatEx || type->FormatLength() < sizeof(WAVEFORMATEX))
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->Format());
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 || format->nChannels == 0 ||
        format->nChannels > 8 || format->nSamplesPerSec == 0)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  // What the filter delivered: 16-bit PCM, and the format from here on when the sample carried
  // one. The words are those the graph renders: a piece of a block's length becomes the block.
  struct Piece {
    std::vector<int16_t> samples;
    bool hasFormat = false;
    WAVEFORMATEX format{};
  };

  // A sample that meets a flush (a seek) is dropped, not refused: the filter's thread goes on.
  // A filter learns its stream's format when it opens the stream, after the connection: the
  // sample that carries a new format is where the frames change to it.
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr == S_FALSE) return S_OK;
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_POINTER;
    LONG length = sample->GetActualDataLength();
    Piece piece;
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
      CMediaType offered(*type);
      DeleteMediaType(type);
      if (CheckMediaType(&offered) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
      piece.hasFormat = true;
      std::memcpy(&piece.format, offered.Format(), sizeof piece.format);
    }
    const bool carries = length > 0 || piece.hasFormat;
    if (carries) {
      if (!m_stock.empty()) {
        piece.samples = std::move(m_stock.back());
        m_stock.pop_back();
      }
      const size_t words = static_cast<size_t>(length) / sizeof(int16_t);
      if (reinterpret_cast<uintptr_t>(data) % alignof(int16_t) == 0) {
        const auto* from = reinterpret_cast<const int16_t*>(data);
        piece.samples.assign(from, from + words);
      } else {
        piece.samples.resize(words);
        std::memcpy(piece.samples.data(), data, words * sizeof(int16_t));
      }
    }
    bool wake = false;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      if (m_queued >= kMaxQueued)
        m_room.wait(hold, [this] { return m_queued <= kRoomMark || m_closed || m_bFlushing; });
      if (m_stock.empty()) m_stock.swap(m_spare);
      if (m_closed) return S_FALSE;
      if (m_bFlushing) return S_OK;
      if (carries) {
        m_queued += Bytes(piece);
        m_queue.push_back(std::move(piece));
        wake = m_reader == kWaitsForAny || (m_reader == kWaitsForBatch && m_queued >= kWakeMark);
        if (wake) m_reader = kReading;  // one wake for it
      }
    }
    if (wake) m_changed.notify_all();
    return S_OK;
  }

  HRESULT EndOfStream() override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_ended = true;
    }
    m_changed.notify_all();
    return S_OK;
  }

  HRESULT BeginFlush() override {
    CBaseInputPin::BeginFlush();
    {
      std::lock_guard<std::mutex> hold(m_lock);
      Clear();
      m_ended = false;
    }
    m_room.notify_all();
    return S_OK;
  }

  HRESULT EndFlush() override {
    std::lock_guard<std::mutex> hold(m_lock);
    Clear();
    m_ended = false;
    return CBaseInputPin::EndFlush();
  }

  // The next received piece into piece, whose buffer is kept for a later one; false once the
  // stream has ended (or failed) and nothing is left. Called on the one reading thread.
  bool Take(Piece& piece) {
    if (piece.samples.capacity() > 0) m_done.push_back(std::move(piece.samples));
    piece.samples.clear();
    // what was taken before a flush is not the stream's any more
    if (m_takenAt != m_flushes.load(std::memory_order_acquire)) {
      for (Piece& dropped : m_taken) m_done.push_back(std::move(dropped.samples));
      m_taken.clear();
    }
    if (m_taken.empty() && !TakeBatch()) return false;
    piece = std::move(m_taken.front());
    m_taken.pop_front();
    return true;
  }

  void Fail(HRESULT hr) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_failed = true;
      m_failure = hr;
    }
    m_changed.notify_all();
  }
  HRESULT Failure() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failed ? m_failure : S_OK;
  }

  // No more deliveries: a thread waiting for room is let go.
  void Close() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_closed = true;
    }
    m_room.notify_all();
    m_changed.notify_all();
  }

private:
  static constexpr size_t kMaxQueued = 256 * 1024;  // 1.5 s of 44.1 kHz stereo
  static constexpr size_t kBatchBytes = 64 * 1024;  // 16 frames of AAC stereo, 0.37 s
  static constexpr size_t kRoomMark = kMaxQueued - kBatchBytes;
  static constexpr size_t kWakeMark = kMaxQueued - kBatchBytes;  // a reader's that waits
  static constexpr std::chrono::milliseconds kBatchWait{10};     // far less than a device holds
  enum Reader { kReading, kWaitsForBatch, kWaitsForAny };

  bool Over() const { return m_ended || m_closed || m_failed; }
  static size_t Bytes(const Piece& piece) { return piece.samples.size() * sizeof(int16_t); }
  void Clear() {
    for (Piece& piece : m_queue) m_spare.push_back(std::move(piece.samples));
    m_queue.clear();
    m_queued = 0;
    m_begun = false;
    m_flushes.fetch_add(1, std::memory_order_release);
  }

  // Up to a batch of the queue into m_taken, waiting as the class's comment says; the buffers
  // done with go back with the same lock. False once the stream is over and nothing is left.
  bool TakeBatch() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (std::vector<int16_t>& samples : m_done) m_spare.push_back(std::move(samples));
    m_done.clear();
    if (m_queue.empty() && !Over()) {
      // the stream's first frames (and the first after a seek) go on at once
      m_reader = m_begun ? kWaitsForBatch : kWaitsForAny;
      if (m_begun) m_changed.wait_for(hold, kBatchWait, [this] { return m_queued >= kWakeMark || Over(); });
      if (m_queue.empty() && !Over()) {
        m_reader = kWaitsForAny;
        m_changed.wait(hold, [this] { return !m_queue.empty() || Over(); });
      }
      m_reader = kReading;
    }
    if (m_queue.empty()) return false;
    m_takenAt = m_flushes.load(std::memory_order_relaxed);
    const size_t before = m_queued;
    size_t taken = 0;
    while (!m_queue.empty() && (taken == 0 || taken + Bytes(m_queue.front()) <= kBatchBytes)) {
      taken += Bytes(m_queue.front());
      m_taken.push_back(std::move(m_queue.front()));
      m_queue.pop_front();
    }
    m_begun = true;
    m_queued -= taken;
    const bool room = before > kRoomMark && m_queued <= kRoomMark;
    hold.unlock();
    if (room) m_room.notify_all();
    return true;
  }

  std::mutex m_lock;
  std::condition_variable m_changed, m_room;
  std::deque<Piece> m_queue;  // guarded by m_lock, as are the rest but the three below
  std::vector<std::vector<int16_t>> m_spare;
  std::vector<std::vector<int16_t>> m_stock;  // the delivering thread's buffers, its own
  std::deque<Piece> m_taken;                  // the reading thread's, as is m_done
  std::vector<std::vector<int16_t>> m_done;
  std::atomic<uint64_t> m_flushes{0};  // counted under m_lock, read by the reader without it
  uint64_t m_takenAt = 0;              // the reader's: m_flushes when it took m_taken
  size_t m_queued = 0;
  Reader m_reader = kReading;
  bool m_begun = false;  // a piece was taken since the start or the last flush
  bool m_ended = false, m_closed = false, m_failed = false;
  HRESULT m_failure = S_OK;
};

const CLSID kGraphRendererClass = GUID{0x6c1f0e8a, 0x2b41, 0x4e0b, {0x9d, 0x52, 0x7a, 0x30, 0x11, 0xe4, 0x5c, 0x01}};

// The graph's end of the connection: a filter with the one input pin.
class PcmRenderer : public CBaseFilter {
public:
  PcmRenderer()
      : CBaseFilter(L"PCM renderer", nullptr, &m_filterLock, kGraphRendererClass), m_pin(this, &m_filterLock, &m_hr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  PcmInputPin& Pin() { return m_pin; }

private:
  CCritSec m_filterLock;
  HRESULT m_hr = S_OK;
  PcmInputPin m_pin;
};

// The little graph a source filter joins: it hears the filter's events.
class Graph : public IFilterGraph, public IMediaEventSink {
public:
  explicit Graph(PcmInputPin* pin) : m_pin(pin) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph)
      *object = static_cast<IFilterGraph*>(this);
    else if (riid == IID_IMediaEventSink)
      *object = static_cast<IMediaEventSink*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Lives as long as its source, which holds it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }

  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR) override {
    if (code == EC_ERRORABORT) m_pin->Fail(static_cast<HRESULT>(param1));
    return S_OK;
  }

private:
  PcmInputPin* const m_pin;
};

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

class FilterSource : public Source {
public:
  FilterSource() : m_renderer(new PcmRenderer), m_graph(&m_renderer->Pin()) { m_renderer->NonDelegatingAddRef(); }

  ~FilterSource() override {
    if (m_filter) {
      m_renderer->Pin().Close();
      m_filter->Stop();
      m_renderer->Stop();
      if (m_output) m_output->Disconnect();
      m_renderer->Pin().Disconnect();
      m_filter->JoinFilterGraph(nullptr, nullptr);
    }
    if (m_seeking) m_seeking->Release();
    if (m_output) m_output->Release();
    if (m_filter) m_filter->Release();
    if (rs) rs->swr_free(&m_resampler);
    m_renderer->NonDelegatingRelease();
  }

  bool Open(REFCLSID clsid, const std::wstring& url, std::string& error) {
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&m_filter));
    if (FAILED(hr)) return Fail(error, "its source filter cannot be created", hr);
    m_filter->JoinFilterGraph(&m_graph, L"Source");
    IFileSourceFilter* file = nullptr;
    hr = m_filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    if (FAILED(hr)) return Fail(error, "its source filter loads no address", hr);
    hr = file->Load(url.c_str(), nullptr);
    file->Release();
    if (FAILED(hr)) return Fail(error, "its source filter refuses it", hr);
    if (!FindOutput()) return Fail(error, "its source filter has no output", E_FAIL);
    hr = m_output->Connect(&m_renderer->Pin(), nullptr);
    if (FAILED(hr)) return Fail(error, "its source filter's output cannot be connected", hr);
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(m_renderer->Pin().CurrentMediaType().Format());
    if (!SetFormat(format->nChannels, format->nSamplesPerSec))
      return Fail(error, "its audio cannot be resampled", E_FAIL);
    // running opens the stream (the filter's thread does)
    hr = m_renderer->Run(0);
    if (SUCCEEDED(hr)) hr = m_filter->Run(0);
    if (FAILED(hr)) return Fail(error, "its stream cannot be opened", hr);
    // the duration only now: asked before, a filter opens its stream for it, and once more
    // when its thread starts (a second request for a network stream)
    if (SUCCEEDED(m_output->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking)))) {
      AskDuration();
      DWORD capabilities = 0;
      m_seekable = SUCCEEDED(m_seeking->GetCapabilities(&capabilities)) && (capabilities & AM_SEEKING_CanSeekAbsolute);
    }
    return true;
  }

  size_t Read(std::vector<float>& out, size_t frames) override {
    size_t got = ReadBlock(m_block, frames);
    if (m_block.words) {
      out.resize(m_block.samples16.size());
      S16ToFloat(m_block.samples16.data(), out.data(), out.size());
    } else {
      out.swap(m_block.floats);
    }
    return got;
  }

  // A block is of one form: it ends where the stream's frames change between 16-bit frames of
  // the output's format and resampled ones.
  size_t ReadBlock(Block& block, size_t frames) override {
    size_t filled = 0;
    while (filled < frames) {
      const size_t direct = m_piece.samples.size() / kOutputChannels - m_pieceAt;
      const size_t pending = m_pending.size() / kOutputChannels - m_pendingAt;
      if (direct > 0 || pending > 0) {
        const bool words = direct > 0;
        if (filled == 0)
          block.words = words;
        else if (block.words != words)
          break;
        const size_t take = std::min(frames - filled, words ? direct : pending);
        if (words && filled == 0 && m_pieceAt == 0 && take == frames && direct == frames) {
          // a whole piece is the whole block: handed over, not copied (its buffer goes back
          // to the pin for a later piece)
          block.samples16.swap(m_piece.samples);
          m_piece.samples.clear();
        } else if (words) {
          block.samples16.resize(frames * kOutputChannels);
          std::memcpy(&block.samples16[filled * kOutputChannels], &m_piece.samples[m_pieceAt * kOutputChannels],
                      take * kOutputChannels * sizeof(int16_t));
          m_pieceAt += take;
        } else {
          block.floats.resize(frames * kOutputChannels);
          std::memcpy(&block.floats[filled * kOutputChannels], &m_pending[m_pendingAt * kOutputChannels],
                      take * kOutputChannels * sizeof(float));
          m_pendingAt += take;
        }
        filled += take;
        continue;
      }
      if (!TakeMore()) break;
    }
    if (filled == 0) block.words = false;
    if (block.words)
      block.samples16.resize(filled * kOutputChannels);
    else
      block.floats.resize(filled * kOutputChannels);
    return filled;
  }

  bool Seek(double seconds) override {
    if (!m_seeking || !m_seekable) return false;
    LONGLONG target = static_cast<LONGLONG>(seconds * 1e7);
    if (FAILED(m_seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
      return false;
    if (m_resampler) rs->swr_init(m_resampler);
    m_pending.clear();
    m_pendingAt = 0;
    m_piece.samples.clear();
    m_pieceAt = 0;
    m_ended = false;
    return true;
  }

  double Duration() const override { return m_duration; }
  bool Seekable() const override { return m_seekable; }

private:
  // A stream may learn its length only as it is decoded (a network stream's follows from its bit
  // rate), so it is asked again while the stream comes; a length once known is kept.
  void AskDuration() {
    LONGLONG duration = 0;
    if (m_seeking && SUCCEEDED(m_seeking->GetDuration(&duration)) && duration > 0) m_duration = duration / 1e7;
  }

  bool Fail(std::string& error, const std::string& text, HRESULT hr) {
    error = text + " (" + Hex(hr) + ")";
    return false;
  }

  bool FindOutput() {
    IEnumPins* pins = nullptr;
    if (FAILED(m_filter->EnumPins(&pins)) || !pins) return false;
    IPin* pin = nullptr;
    while (!m_output && pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_DIRECTION direction = PINDIR_INPUT;
      if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
        m_output = pin;
      else
        pin->Release();
    }
    pins->Release();
    return m_output != nullptr;
  }

  bool Direct() const { return m_channels == kOutputChannels && m_rate == static_cast<DWORD>(kOutputRate); }

  // The stream's format from here on: its frames pass as they are when it is the output's, and
  // are resampled otherwise.
  bool SetFormat(int channels, DWORD rate) {
    m_channels = channels;
    m_rate = rate;
    rs->swr_free(&m_resampler);
    if (Direct()) return true;
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in{};
    rs->av_channel_layout_default(&in, m_channels);
    int rc = rs->swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_FLT, kOutputRate, &in, AV_SAMPLE_FMT_S16,
                                     static_cast<int>(rate), 0, nullptr);
    rs->av_channel_layout_uninit(&in);
    return rc >= 0 && rs->swr_init(m_resampler) >= 0;
  }

  // The next piece of the stream: its frames as they are, or resampled into the pending floats;
  // false once nothing more comes.
  bool TakeMore() {
    if (m_ended) return false;
    m_pieceAt = 0;
    const uint8_t* in = nullptr;
    int samples = 0;
    if (m_renderer->Pin().Take(m_piece)) {
      const PcmInputPin::Piece& piece = m_piece;
      bool changed = piece.hasFormat && (piece.format.nChannels != m_channels || piece.format.nSamplesPerSec != m_rate);
      if (changed && !SetFormat(piece.format.nChannels, piece.format.nSamplesPerSec)) {
        m_piece.samples.clear();
        m_ended = true;
        return false;
      }
      in = reinterpret_cast<const uint8_t*>(piece.samples.data());
      samples = static_cast<int>(piece.samples.size() / static_cast<size_t>(m_channels));
      // every half second of the stream: often enough for a display, seldom enough that a
      // filter's lock is rarely met while its thread reads
      m_sinceAsked += static_cast<uint64_t>(samples);
      if (m_sinceAsked >= m_rate / 2) {
        m_sinceAsked = 0;
        AskDuration();
      }
      if (Direct()) return true;  // the output's rate and layout already: the frames pass as they are
    } else {
      m_ended = true;  // the resampler's tail is all that is left
      if (!m_resampler) return false;
    }
    int capacity = rs->swr_get_out_samples(m_resampler, samples);
    m_pending.resize(capacity > 0 ? static_cast<size_t>(capacity) * kOutputChannels : 0);
    m_pendingAt = 0;
    if (capacity <= 0) {
      m_piece.samples.clear();
      return !m_ended;
    }
    uint8_t* target = reinterpret_cast<uint8_t*>(m_pending.data());
    int made = rs->swr_convert(m_resampler, &target, capacity, in ? &in : nullptr, samples);
    m_pending.resize(made > 0 ? static_cast<size_t>(made) * kOutputChannels : 0);
    m_piece.samples.clear();  // taken into the pending floats
    return !m_ended || !m_pending.empty();
  }

  const ResamplerApi* const rs = Resampler();
  PcmRenderer* const m_renderer;
  Graph m_graph;
  IBaseFilter* m_filter = nullptr;
  IPin* m_output = nullptr;
  IMediaSeeking* m_seeking = nullptr;
  SwrContext* m_resampler = nullptr;
  int m_channels = 2;
  DWORD m_rate = 0;
  double m_duration = 0;
  uint64_t m_sinceAsked = 0;  // frames of the stream since the duration was asked
  bool m_seekable = false;
  bool m_ended = false;
  PcmInputPin::Piece m_piece;  // frames of the output's format, passed on from m_pieceAt
  size_t m_pieceAt = 0;
  std::vector<float> m_pending;  // resampled frames, passed on from m_pendingAt
  size_t m_pendingAt = 0;
  Block m_block;  // Read's
};

}  // namespace

bool FindSourceFilter(const std::wstring& url, CLSID* clsid) {
  size_t colon = url.find(L':');
  // one letter before the colon is a drive, not a scheme
  std::wstring scheme = colon != std::wstring::npos && colon > 1 ? Lower(url.substr(0, colon)) : L"";
  std::wstring extension = Extension(url);
  if (!scheme.empty() && scheme != L"file") {
    if (!extension.empty() && ReadClassId(Upper(scheme) + L"\\Extensions", Upper(extension).c_str(), clsid))
      return true;
    return ReadClassId(scheme, L"Source Filter", clsid);
  }
  return !extension.empty() && ReadClassId(L"Media Type\\Extensions\\" + Lower(extension), L"Source Filter", clsid);
}

std::unique_ptr<Source> OpenFilterSource(REFCLSID clsid, const std::wstring& url, std::string& error) {
  if (!Resampler()) {
    error = "the resampler's libraries are missing";
    return nullptr;
  }
  RouteFfmpegLog();  // the resampler's
  auto source = std::make_unique<FilterSource>();
  if (!source->Open(clsid, url, error)) return nullptr;
  return source;
}

}  // namespace lumetra::media
