// What the source filter's tests share: the plug-in registered by the register tool into the
// sandbox, a filter made by class id, a capturing renderer that keeps every sample with its
// times and media type, the little graph that hears the filter's events, and the streams
// made in the test run (LC by ffmpeg, HE-AAC by the decoder's SBR payload writer).
#pragma once

#include "dec.aacv2/SourceFilter.h"
#include "dec.aacv2/tools/AacFileDecoder.h"
#include "platform/com/tests/register_tool.h"
#include "shared/lumetra.string.h"
#include "testing/AudioFiles.h"
#include "testing/Sandbox.h"

#include <win/com.h>
#include <win/registry.h>
#include <win/streams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::filtertest {

struct Captured {
  std::vector<uint8_t> bytes;
  REFERENCE_TIME start = 0, end = 0;
  LONGLONG mediaStart = 0, mediaEnd = 0;
  LONG room = 0;  // the sample's buffer size
  bool hasMediaTime = false;
  bool hasType = false;
  WAVEFORMATEX format{};
};

// The renderer's input pin: takes PCM of any format and keeps each sample.
class CapturePin : public CBaseInputPin {
public:
  CapturePin(CBaseFilter* filter, CCritSec* lock, HRESULT* result)
      : CBaseInputPin(L"capture", filter, lock, result, L"In") {}

  HRESULT CheckMediaType(const CMediaType* type) override {
    return *type->Type() == MEDIATYPE_Audio && *type->Subtype() == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    {
      // a renderer whose queue is full: the delivery waits
      std::unique_lock<std::mutex> hold(m_lock);
      m_receiving = true;
      m_changed.notify_all();
      m_changed.wait(hold, [this] { return !m_holding; });
      m_receiving = false;
    }
    Captured c;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    c.bytes.assign(data, data + sample->GetActualDataLength());
    c.room = sample->GetSize();
    sample->GetTime(&c.start, &c.end);
    c.hasMediaTime = sample->GetMediaTime(&c.mediaStart, &c.mediaEnd) == S_OK;
    AM_MEDIA_TYPE* type = nullptr;
    if (sample->GetMediaType(&type) == S_OK && type) {
      c.hasType = true;
      if (type->pbFormat && type->cbFormat >= sizeof(WAVEFORMATEX))
        std::memcpy(&c.format, type->pbFormat, sizeof c.format);
      DeleteMediaType(type);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (IsFlushing()) return S_FALSE;  // a flush began while this sample was on its way
    m_samples.push_back(std::move(c));
    m_changed.notify_all();
    return S_OK;
  }
  HRESULT EndOfStream() override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
    m_changed.notify_all();
    return S_OK;
  }
  HRESULT BeginFlush() override {
    CBaseInputPin::BeginFlush();
    std::lock_guard<std::mutex> hold(m_lock);
    m_samples.clear();
    m_ended = false;
    return S_OK;
  }
  // While held, each delivery waits in Receive.
  void HoldReceives(bool hold) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holding = hold;
    m_changed.notify_all();
  }
  // Waits until a delivery waits in Receive; the bound only catches a hang.
  bool WaitForHeldReceive() {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(120), [this] { return m_receiving; });
  }
  // The number of buffers of the allocator the connection settled on; 0 when none.
  LONG AllocatorBuffers() {
    ALLOCATOR_PROPERTIES properties{};
    return m_pAllocator && m_pAllocator->GetProperties(&properties) == S_OK ? properties.cBuffers : 0;
  }
  void Abort(HRESULT hr) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_aborted = hr;
    m_ended = true;
    m_changed.notify_all();
  }
  // Waits until the stream ended (or count samples arrived); the bound only catches a hang.
  bool WaitFor(size_t count = static_cast<size_t>(-1)) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::seconds(120), [&] { return m_ended || m_samples.size() >= count; });
  }
  // Waits for the graph's abort event, which comes after the end of the stream; the bound
  // only catches a hang.
  HRESULT WaitForAbort() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::seconds(120), [this] { return m_aborted != S_OK; });
    return m_aborted;
  }
  std::vector<Captured> Samples() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_samples;
  }
  bool Ended() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ended;
  }
  HRESULT Aborted() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_aborted;
  }
  // The PCM of every sample, in order.
  std::vector<int16_t> Pcm() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<int16_t> all;
    for (const Captured& c : m_samples) {
      size_t at = all.size();
      all.resize(at + c.bytes.size() / 2);
      std::memcpy(all.data() + at, c.bytes.data(), c.bytes.size() / 2 * 2);
    }
    return all;
  }

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Captured> m_samples;  // guarded by m_lock, as are the rest
  bool m_ended = false;
  HRESULT m_aborted = S_OK;
  bool m_holding = false, m_receiving = false;
};

inline const CLSID kCaptureClass = lumetra::com_detail::ParseGuid("5A0C4E11-7B2D-4F60-9E13-2C8D4B6A7F01");

class CaptureFilter : public CBaseFilter, public IMediaEventSink, public IFilterGraph {
public:
  CaptureFilter() : CBaseFilter(L"capture", nullptr, &m_filterLock, kCaptureClass), m_pin(this, &m_filterLock, &m_hr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CapturePin& Pin() { return m_pin; }

  // The graph's faces, for the source filter's events.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IMediaEventSink) {
      *object = static_cast<IMediaEventSink*>(this);
      return S_OK;
    }
    if (riid == IID_IFilterGraph) {
      *object = static_cast<IFilterGraph*>(this);
      return S_OK;
    }
    return CBaseFilter::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR) override {
    if (code == EC_ERRORABORT) m_pin.Abort(static_cast<HRESULT>(param1));
    return S_OK;
  }
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }

private:
  CCritSec m_filterLock;
  HRESULT m_hr = S_OK;
  CapturePin m_pin;
};

// A source filter made by class id, its pin and seeking, connected to a capture filter.
struct Chain {
  IBaseFilter* filter = nullptr;
  IPin* pin = nullptr;
  IMediaSeeking* seeking = nullptr;
  CaptureFilter capture;

  ~Chain() {
    if (filter) {
      filter->Stop();
      capture.Stop();
      if (pin) pin->Disconnect();
      capture.Pin().Disconnect();
      filter->JoinFilterGraph(nullptr, nullptr);
    }
    if (seeking) seeking->Release();
    if (pin) pin->Release();
    if (filter) filter->Release();
  }
  HRESULT Create() {
    HRESULT hr = CoCreateInstance(CLSID_AacSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) return hr;
    filter->JoinFilterGraph(static_cast<IFilterGraph*>(&capture), L"Source");
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    pins->Next(1, &pin, nullptr);
    pins->Release();
    return pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
  }
  HRESULT Load(const std::wstring& address) {
    IFileSourceFilter* file = nullptr;
    HRESULT hr = filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file));
    if (FAILED(hr)) return hr;
    hr = file->Load(address.c_str(), nullptr);
    file->Release();
    return hr;
  }
  // The graph's order: the connection, running (the streaming thread opens the stream), then
  // the duration. Asked for first, the duration opens the stream before the connection, which
  // then has the stream's own format.
  HRESULT Start(LONGLONG* duration, bool durationFirst = false) {
    HRESULT hr = durationFirst ? seeking->GetDuration(duration) : S_OK;
    if (FAILED(hr)) return hr;
    hr = pin->Connect(&capture.Pin(), nullptr);
    if (FAILED(hr)) return hr;
    hr = capture.Run(0);
    if (SUCCEEDED(hr)) hr = filter->Run(0);
    if (FAILED(hr) || durationFirst) return hr;
    return seeking->GetDuration(duration);
  }
  const WAVEFORMATEX& ConnectedFormat() {
    return *reinterpret_cast<const WAVEFORMATEX*>(capture.Pin().CurrentMediaType().Format());
  }
};

// Makes each key; the first that cannot be made fails.
inline ::testing::AssertionResult MakeKeys(std::initializer_list<std::pair<HKEY, const wchar_t*>> keys) {
  for (auto [root, path] : keys) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return ::testing::AssertionFailure() << lumetra::str::ConvertW2UTF8(path) << " cannot be made";
    RegCloseKey(key);
  }
  return ::testing::AssertionSuccess();
}

// The machine's keys of the media player, below which registration adds its rows.
inline const std::pair<HKEY, const wchar_t*> kPlayerKeys[] = {
    {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Schemes"},
    {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions"},
    {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\MediaPlayer\\MLS\\Extensions"},
};

class FilterTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // the keys a machine with the media player has (HKCR\HTTP\Extensions stays missing: those
    // rows are skipped)
    ASSERT_TRUE(
        MakeKeys({kPlayerKeys[0], kPlayerKeys[1], kPlayerKeys[2], {HKEY_CLASSES_ROOT, L"Media Type\\Extensions"}}));
    ASSERT_EQ(lumetra::testing::RunRegisterTool(
                  L"-s " + lumetra::testing::Quoted(lumetra::testing::BinFolder() + L"/liblumetra.dec.aacv2.so")),
              0u);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
};

// A music-like test signal (a chord with vibrato and plucked notes) of seconds at rate, channels
// (more than two: ffmpeg's standard layout of that count, the two parts taking turns at half level).
inline std::string SignalInput(double seconds, int rate, int channels) {
  std::string left =
      "0.2*sin(2*PI*220*t+0.8*sin(2*PI*5*t))+0.1*sin(2*PI*331*t)+0.25*exp(-20*mod(t\\,0.5))*sin(2*PI*1250*t)";
  std::string right =
      "0.2*sin(2*PI*277*t+0.6*sin(2*PI*3*t))+0.1*sin(2*PI*441*t)+0.25*exp(-20*mod(t+0.2\\,0.5))*sin(2*PI*1875*t)";
  char text[64];
  std::snprintf(text, sizeof text, ":s=%d:d=%.2f", rate, seconds);
  // ffmpeg's standard layouts of three to eight channels
  static const char* const kLayouts[] = {"2.1", "4.0", "5.0", "5.1", "6.1", "7.1"};
  if (channels > 2 && channels <= 8) {
    // the two parts computed once and mixed into the other channels at half level: the same
    // samples as an expression per channel, at a third of the cost for 5.1
    std::string pan = std::string("pan=") + kLayouts[channels - 3] + "|c0=c0|c1=c1";
    for (int c = 2; c < channels; ++c) pan += "|c" + std::to_string(c) + "=0.5*c" + std::to_string(c % 2);
    return "-f lavfi -i \"aevalsrc=" + left + "|" + right + text + "," + pan + "\" ";
  }
  std::string parts = left;
  for (int c = 1; c < channels; ++c) {
    const std::string& part = c % 2 ? right : left;
    parts += "|" + (c < 2 ? part : "0.5*(" + part + ")");
  }
  return "-f lavfi -i \"aevalsrc=" + parts + text + "\" ";
}

// An LC stream made by ffmpeg: ADTS for a .aac path, MP4 for .m4a (faststart puts moov first).
// Without noise substitution, whose noise is each decoder's own, the decodes agree sample by sample.
inline bool MakeLc(const std::string& path, double seconds, int rate, int channels, const std::string& extra = "") {
  return lumetra::testing::Ffmpeg(SignalInput(seconds, rate, channels) + "-c:a aac -b:a 96k -aac_pns 0 " + extra + " " +
                                  path);
}

// The frames of one stream in another container (by the extension, with ffmpeg's options):
// ffmpeg rewraps them without encoding again.
inline bool Rewrap(const std::string& from, const std::string& to, const std::string& options = "") {
  return lumetra::testing::Ffmpeg("-i " + from + " -c copy " + options + " " + to);
}

// An HE-AAC stream: an LC core at half the rate into whose frames the decoder's payload writer
// puts SBR data (into each channel element's: a 5.1 frame carries three).
inline bool MakeHeAac(const std::string& path, double seconds, int channels = 2) {
  std::string core = path + ".core.aac";
  const std::string bitRate = std::to_string(24 * channels) + "k";
  if (!lumetra::testing::Ffmpeg(SignalInput(seconds, 22050, channels) + "-c:a aac -b:a " + bitRate + " -aac_pns 0 " +
                                core))
    return false;
  std::wstring tool = lumetra::testing::BinFolder() + L"/aacstreamconv";
  std::string command =
      lumetra::str::ConvertW2UTF8(tool) + " addsbr " + core + " " + path + " classes=0123 >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// An HE-AAC v2 stream: a mono LC core at half the rate into whose frames the payload writer
// puts SBR data with parametric stereo; it decodes to stereo at the full rate.
inline bool MakeHeAacV2(const std::string& path, double seconds) {
  std::string core = path + ".core.aac";
  if (!lumetra::testing::Ffmpeg(SignalInput(seconds, 22050, 1) + "-ac 1 -c:a aac -b:a 32k -aac_pns 0 " + core))
    return false;
  std::wstring tool = lumetra::testing::BinFolder() + L"/aacstreamconv";
  std::string command = lumetra::str::ConvertW2UTF8(tool) + " addsbr " + core + " " + path +
                        " classes=1 ps=1 psiid=1 psicc=1 psenv=3 psdt=tft >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The decoder's own output for a stream with the filter's parameters (concealment, the limiter,
// whose look-ahead delays the output and whose tail the end of the stream flushes, implicit
// SBR), as 16-bit PCM; empty when the decode fails.
inline std::vector<int16_t> DecodeAlone(const std::string& body) {
  lumetra::aactools::Bytes stream(body.begin(), body.end());
  lumetra::aactools::DecodeOptions options;
  options.mode = AACDEC_OUTPUT_PCM16;
  options.maxChannels = 6;
  options.params = [](AacDecParams& p) { p.concealment = p.limiter = p.implicitSbr = 1; };
  lumetra::aactools::DecodeResult decoded = lumetra::aactools::DecodeStream(stream, options);
  if (!decoded.ok) return {};
  std::vector<int16_t> pcm(decoded.pcm.size() / 2);
  std::memcpy(pcm.data(), decoded.pcm.data(), pcm.size() * 2);
  return pcm;
}

// The lag (in frames, reference frame = ours + lag) within +-maxLag that makes the two
// interleaved signals agree best, by the sum of absolute differences over their overlap.
inline long BestLag(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, int channels,
                    long maxLag) {
  long best = 0;
  double bestScore = -1;
  for (long lag = -maxLag; lag <= maxLag; ++lag) {
    double score = 0;
    size_t compared = 0;
    for (size_t i = 0; i < ours.size(); i += 7) {
      long j = static_cast<long>(i) + lag * channels;
      if (j < 0 || j >= static_cast<long>(reference.size())) continue;
      score += std::abs(ours[i] - reference[static_cast<size_t>(j)]);
      ++compared;
    }
    if (compared < ours.size() / 14) continue;
    score /= static_cast<double>(compared);
    if (bestScore < 0 || score < bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// The largest difference over the overlap at that lag.
inline int WorstAfterLag(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, int channels,
                         long lag) {
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    long j = static_cast<long>(i) + lag * channels;
    if (j < 0 || j >= static_cast<long>(reference.size())) continue;
    worst = std::max(worst, std::abs(ours[i] - reference[static_cast<size_t>(j)]));
  }
  return worst;
}

// Reference energy over difference energy (dB) over the overlap at that lag, leaving out edge
// frames at both ends (where decoders start and stop their filter banks differently).
inline double SnrAfterLag(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, int channels,
                          long lag, size_t edge = 0) {
  double signal = 0, noise = 0;
  size_t skip = edge * static_cast<size_t>(channels);
  for (size_t i = skip; i + skip < ours.size(); ++i) {
    long j = static_cast<long>(i) + lag * channels;
    if (j < 0 || j >= static_cast<long>(reference.size())) continue;
    double r = reference[static_cast<size_t>(j)], d = ours[i] - r;
    signal += r * r;
    noise += d * d;
  }
  return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

}  // namespace lumetra::filtertest
