// CSourceOutputPinAudio, "PCM Out": the source filter's one pin. On its streaming thread it
// opens the loaded address through a byte source, drives a decoder instance over the bytes and
// fills each sample with one decoded frame of 16-bit PCM; it also answers IMediaSeeking.
//
// Locks, always in this order: the pin's base lock (the state lock CSource keeps for its
// pins), the source lock, the decoder lock. The address has a lock of its own, taken alone; a
// delivery holds only the delivery lock.
#pragma once

#include "dec.aacv2/IFile.h"
#include "dec.aacv2/dedududiziz/aacdec.h"
#include "shared/AdtsMeter.h"

#include <win/streams.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CHttpFile;
class CSourceFilter;

class CSourceOutputPinAudio : public CSourceStream, public IMediaSeeking {
public:
  // The channels the filter's decoder instances (the pin's, the duration estimate's) are opened
  // for; such an instance also takes an LFE beside them.
  static constexpr int32_t kDecoderChannels = 6;
  // The largest frame such an instance gives: 2,048 samples (SBR) of 7 channels (a 6.1 or 7.0
  // programme; 7.1 is refused), 16 bits each.
  static constexpr LONG kLargestFrameBytes = 2048 * (kDecoderChannels + 1) * 2;
  // Samples in a row that carry nothing while no input is taken: the stream has stalled.
  static constexpr int kMaxEmptySamples = 64;
  // The buffer settings are the user's: a value outside these bounds is held to the nearer one,
  // so that a bad setting cannot ask for a giant allocation (or none).
  static constexpr int kMinInputBytes = 1024, kMaxInputBytes = 1 << 20;
  static constexpr int kMaxOutputBuffers = 64;
  static constexpr LONG kMaxOutputBytes = 1 << 20;

  CSourceOutputPinAudio(CSourceFilter* filter, HRESULT* result);
  ~CSourceOutputPinAudio() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Deliver(IMediaSample* sample) override;
  // From the stopping thread, before the stop waits for the streaming thread: ends a read that
  // waits for a stalled server, and the read it ends is the stream's end, not an error.
  void AbortRead();

  // The loaded address (Load and GetCurFile of the filter).
  void SetSourceAddress(const std::wstring& address);
  std::wstring GetSourceAddress();

  // IMediaSeeking
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT CheckCapabilities(DWORD* capabilities) override;
  HRESULT IsFormatSupported(const GUID* format) override;
  HRESULT QueryPreferredFormat(GUID* format) override;
  HRESULT GetTimeFormat(GUID* format) override;
  HRESULT IsUsingTimeFormat(const GUID* format) override;
  HRESULT SetTimeFormat(const GUID* format) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT SetRate(double) override { return E_NOTIMPL; }
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;

private:
  HRESULT OpenSource(const wchar_t* address);
  HRESULT CloseSource();
  // Opens and configures the decoder instance (with the track's configuration); decoder lock held.
  HRESULT OpenDecoder();
  HRESULT Probe();
  HRESULT RefillInput();
  HRESULT FeedDecoder();
  HRESULT DecodeIntoSample(IMediaSample* sample, int32_t* result);
  // Tells the byte source the stream's bit rate, when one is known; source and decoder locks held.
  void PassBitRate();
  HRESULT StampSample(IMediaSample* sample, int64_t duration);
  // Drops what the pin holds of the stream: input bytes, held PCM, the end-of-input mark.
  void DropBuffered();
  // A track's trim from its byte source (after an open or a seek), applied from the next frame.
  void FetchTrim();
  // Leaves out of a decoded frame what the track does not play: its encoder delay (and the
  // limiter's) at the start, its padding at the end. The frame's bytes left.
  int32_t TrimFrame(BYTE* data, int32_t bytes);
  // Whether a trimmed track has given all it plays.
  bool TrimmedToEnd() const { return m_trim.active && m_trim.ready && m_trim.leftFrames == 0; }
  void SetFormat(int channels, int rate);
  DWORD Capabilities();
  static bool IsNetworkAddress(const std::wstring& address);

  CSourceFilter* const m_filter;
  std::mutex m_addressLock;
  std::wstring m_address;  // guarded by m_addressLock
  // The open network source, which a stop aborts from its own thread; guarded by m_networkLock.
  std::mutex m_networkLock;
  CHttpFile* m_network = nullptr;
  std::atomic<bool> m_stopping{false};  // a read that fails now was ended by the stop

  CCritSec m_sourceLock;
  CCritSec m_decoderLock;
  // Guarded by m_sourceLock:
  std::unique_ptr<IFile> m_source;
  std::vector<BYTE> m_input;
  uint32_t m_readPosition = 0;
  uint32_t m_fillCount = 0;
  std::vector<BYTE> m_held;   // PCM decoded by the probe, delivered first
  bool m_inputEnded = false;  // the decoder was told the input ended
  int m_emptySamples = 0;
  bool m_formatPending = false;  // the next sample carries the media type
  // What plays of an MP4 track: its stated trim in the track's time scale, then, from its first
  // decoded frame on, in frames of the output.
  struct Trim {
    bool active = false;  // a track source
    bool ready = false;   // the frames below are known
    int64_t skip = 0, length = -1;
    uint32_t timescale = 0;
    int64_t skipFrames = 0, leftFrames = -1;
  } m_trim;
  CAdtsMeter m_meter;  // over the bytes the decoder took
  // Guarded by m_decoderLock:
  AacDecHandle m_decoder = nullptr;
  AacDecParams* m_params = nullptr;
  AacDecStreamInfo* m_info = nullptr;
  // Guarded by the base lock:
  int64_t m_lastDuration = 0;
  int64_t m_streamClock = 0;
  int64_t m_mediaClock = 0;
  uint64_t m_filledGeneration = 0;  // the seek count when the sample on its way was filled
  // Held by a delivery; m_generation (which counts seeks) is written under it and the base lock.
  std::mutex m_deliverLock;
  uint64_t m_generation = 0;
};
