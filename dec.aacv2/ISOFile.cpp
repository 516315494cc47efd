// CISOFile: MP4 tracks through the box reader, plain ADTS files through the C runtime. The
// audio of a plain stream starts after a cached radio track's header: its duration estimate
// and its seeks count only the bytes from there, so the header's pictures and texts neither
// lengthen the track nor move a seek. The estimate is made once per open.
#include "dec.aacv2/ISOFile.h"

#include "dec.aacv2/SourceOutputPinAudio.h"
#include "dec.aacv2/dedududiziz/aacdec.h"
#include "shared/AdtsMeter.h"

#include <win/file.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kReadAheadBytes = 64 * 1024;

int64_t FileLength(FILE* stream) {
  long at = std::ftell(stream);
  if (at < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(stream);
  std::fseek(stream, at, SEEK_SET);
  return end;
}

}  // namespace

CISOFile::~CISOFile() { Close(); }

HRESULT CISOFile::Open(const wchar_t* path) {
  if (!path) return E_POINTER;
  Close();
  m_trackSource = false;
  m_stream = nullptr;
  m_atEnd = false;
  m_storedValue = 0;
  m_seekTarget = -1;
  m_signalOffset = 0;
  m_estimateMs = -1;
  m_seekTimeMs = 0;
  m_info = Mp4TrackInfo{};
  m_gapless = Mp4Gapless{};
  m_seekShown = 0;
  int result = Mp4Open(path, &m_track, &m_info);
  if (result == 0) {
    m_path = path;
    m_open = true;
    m_trackSource = true;
    if (Mp4ReadGapless(m_track, &m_info, &m_gapless) != 0) m_gapless = Mp4Gapless{};
    m_trimSkip = m_gapless.skip;
    m_trimLength = m_gapless.length;
    return S_OK;
  }
  if (result != MP4_ERR_NOT_MP4) return E_FAIL;  // looks like MP4 but cannot be used
  m_header.ProcessFile(path);
  int64_t offset =
      static_cast<uint32_t>(m_header.GetSOF()) == CTrackHdr::kStartOfFrame ? m_header.GetSignalOffset() : 0;
  m_stream = _wfopen(path, L"rb");
  if (!m_stream) return E_FAIL;
  // the pin asks for its input buffer's size (4,096 bytes) a frame or so at a time: a larger
  // buffer here makes that one read of the file in sixteen
  std::setvbuf(m_stream, nullptr, _IOFBF, kReadAheadBytes);
  m_path = path;
  m_open = true;
  m_signalOffset = offset;
  if (offset > 0) std::fseek(m_stream, static_cast<long>(offset), SEEK_SET);
  return S_OK;
}

HRESULT CISOFile::Read(BYTE* buffer, DWORD count, DWORD* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  if (!m_open) return E_FAIL;
  if (m_trackSource) {
    int result = Mp4ReadSample(m_track, buffer, count, m_seekTarget);
    m_seekTarget = -1;
    if (result == MP4_ERR_END) {
      m_atEnd = true;
      return S_FALSE;
    }
    if (result < 0) return E_FAIL;
    *read = static_cast<DWORD>(result);
    return S_OK;
  }
  if (!m_stream) return E_POINTER;
  *read = static_cast<DWORD>(std::fread(buffer, 1, count, m_stream));
  if (*read) return S_OK;
  m_atEnd = std::feof(m_stream) != 0;
  return m_atEnd ? S_FALSE : S_OK;
}

HRESULT CISOFile::Close() {
  if (!m_open) return S_OK;
  m_open = false;
  HRESULT hr = S_OK;
  if (m_track) {
    if (Mp4Close(m_track) != 0) hr = E_FAIL;
    m_track = nullptr;
  }
  if (m_stream) {
    std::fclose(m_stream);
    m_stream = nullptr;
  }
  return hr;
}

HRESULT CISOFile::GetTrackSource(int32_t* trackSource) {
  if (!trackSource) return E_POINTER;
  *trackSource = m_trackSource ? 1 : 0;
  return S_OK;
}

HRESULT CISOFile::GetLength(int64_t* length) {
  if (!length) return E_POINTER;
  if (!m_open) return E_FAIL;
  if (!m_trackSource) {
    int64_t bytes = m_stream ? FileLength(m_stream) : -1;
    if (bytes < 0) return E_FAIL;
    *length = bytes;
    return S_OK;
  }
  FILE* again = _wfopen(m_path.c_str(), L"rb");
  if (!again) return E_FAIL;
  int64_t bytes = FileLength(again);
  std::fclose(again);
  if (bytes < 0) return E_FAIL;
  *length = bytes;
  return S_OK;
}

HRESULT CISOFile::GetDuration(int64_t* durationMs) {
  if (!durationMs) return E_POINTER;
  if (!m_open) return E_FAIL;
  if (m_trackSource) {
    // what plays: the stated length, else the media less the delay
    const int64_t scale = m_gapless.timescale;
    if (scale && m_gapless.length >= 0)
      *durationMs = m_gapless.length * 1000 / scale;
    else
      *durationMs = std::max<int64_t>(int64_t{m_info.durationMs} - (scale ? m_gapless.skip * 1000 / scale : 0), 0);
    return S_OK;
  }
  return EstimateDuration(durationMs);
}

HRESULT CISOFile::EstimateDuration(int64_t* durationMs) {
  if (!m_stream) return E_FAIL;
  if (m_estimateMs >= 0) {
    *durationMs = m_estimateMs;
    return S_OK;
  }
  int64_t length = 0;
  HRESULT hr = GetLength(&length);
  if (FAILED(hr)) return hr;
  long position = std::ftell(m_stream);
  AacDecHandle decoder = nullptr;
  if (AacDecOpen(&decoder, 0, CSourceOutputPinAudio::kDecoderChannels) != 0) return E_FAIL;
  AacDecParams* params = AacDecGetParams(decoder);
  if (!params) {
    AacDecClose(&decoder);
    return E_FAIL;
  }
  params->concealment = 1;
  params->limiter = 1;
  params->implicitSbr = 1;
  if (AacDecConfigure(decoder) != 0 || !AacDecGetStreamInfo(decoder)) {
    AacDecClose(&decoder);
    return E_FAIL;
  }
  const AacDecStreamInfo* info = AacDecGetStreamInfo(decoder);
  std::fseek(m_stream, static_cast<long>(m_signalOffset), SEEK_SET);
  // the output holds the largest frame: one that does not fit is never decoded, and a stream
  // of such frames (5.1 with SBR, say) would have no duration
  std::vector<uint8_t> chunk(4096), pcm(CSourceOutputPinAudio::kLargestFrameBytes);
  size_t filled = 0, accepted = 0;
  bool exhausted = false, endSignalled = false;
  int64_t sum = 0, count = 0, average = 0;
  int64_t frames = 0;  // decoded without a bit rate: a variable-rate stream's frames state none
  int idle = 0;        // rounds in a row in which the decoder took no byte and gave no sample
  hr = S_OK;
  while (count < 10 && frames < kMaxUnratedFrames) {
    if (accepted == filled && !exhausted) {
      filled = std::fread(chunk.data(), 1, chunk.size(), m_stream);
      accepted = 0;
      exhausted = filled < chunk.size();
    }
    if (accepted < filled || !endSignalled) {
      AacDecInput input{static_cast<int32_t>(filled - accepted), 0, 0};
      if (AacDecFill(decoder, chunk.data() + accepted, &input) != 0) {
        hr = E_FAIL;
        break;
      }
      if (accepted == filled && exhausted) endSignalled = true;  // an empty offer ends the input
      accepted += static_cast<size_t>(input.used);
      if (input.used > 0) idle = 0;
    }
    AacDecOutput output{static_cast<int32_t>(pcm.size()), 0, 0};
    int32_t result = AacDecDecodeFrame(decoder, pcm.data(), &output, nullptr, nullptr);
    if (result == AACDEC_ERR_END_OF_STREAM) break;
    if (result == AACDEC_OK && info->bitRate > 0) {
      ++count;
      sum += info->bitRate;
      average = sum / count;
    } else if (output.written > 0) {
      ++frames;
    }
    // a decoder that neither takes nor gives anything any more ends the estimate
    if (output.written > 0)
      idle = 0;
    else if (++idle > 64)
      break;
  }
  // Frames that state no bit rate (variable-rate ADTS): the bytes of the frames over the time
  // they play, from their headers alone, over the whole stream.
  if (SUCCEEDED(hr) && average <= 0 && frames > 0) average = MeasureFromHeaders();
  AacDecClose(&decoder);
  std::fseek(m_stream, position, SEEK_SET);
  if (FAILED(hr)) return hr;
  int64_t audio = length - m_signalOffset;
  *durationMs = average > 0 && audio > 0 ? audio * 8000 / average : 0;
  m_estimateMs = *durationMs;
  return S_OK;
}

int64_t CISOFile::MeasureFromHeaders() {
  CAdtsMeter meter;
  std::fseek(m_stream, static_cast<long>(m_signalOffset), SEEK_SET);
  std::vector<uint8_t> chunk(1 << 16);
  for (size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), m_stream)) > 0;) meter.Take(chunk.data(), got);
  return meter.BitRate();
}

HRESULT CISOFile::GetPosition(int64_t* position) {
  if (!position) return E_POINTER;
  if (!m_trackSource) {
    if (!m_stream) return E_FAIL;
    *position = std::ftell(m_stream);
    return S_OK;
  }
  if (!m_track) return E_FAIL;
  // The seek target is -1 once read: the track then stands after the last sample read.
  if (m_seekTarget < 0) {
    *position = m_track->lastSample ? int64_t{m_track->file->position} : 0;
    return S_OK;
  }
  int64_t length = 0, duration = 0;
  HRESULT hr = GetLength(&length);
  if (FAILED(hr)) return hr;
  hr = GetDuration(&duration);
  if (FAILED(hr)) return hr;
  if (duration == 0) return E_FAIL;
  *position = static_cast<int64_t>(static_cast<__int128>(m_seekShown) * length / duration);
  return S_OK;
}

HRESULT CISOFile::GetSeekTime(int64_t* time) {
  if (!time) return E_POINTER;
  if (m_trackSource) {
    *time = int64_t{m_seekShown} * 10000;
    return S_OK;
  }
  if (!m_stream) return E_FAIL;
  *time = m_seekTimeMs * 10000;  // media times go on from the target, as a track's do
  return S_OK;
}

HRESULT CISOFile::GetDecoderConfig(const BYTE** config, int32_t* length) {
  if (!config || !length) return E_POINTER;
  if (m_trackSource) {
    *config = m_info.config;
    *length = static_cast<int32_t>(m_info.configLength);
    return S_OK;
  }
  *config = nullptr;
  *length = 0;
  return S_FALSE;
}

HRESULT CISOFile::Seek(const int64_t* timeMs) {
  if (!timeMs) return E_POINTER;
  // a time before the start is the start: not "the next sample" (-1), nor inside the header
  const int64_t target = std::max<int64_t>(*timeMs, 0);
  if (m_trackSource) {
    // the reader takes 32-bit times; a later one is past every track's end (and never -1)
    m_seekShown = static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX));
    m_seekTarget = m_seekShown;
    m_atEnd = false;
    const int64_t scale = m_gapless.timescale;
    if (scale) {
      // the target is a time of what plays: in the media it lies the delay later, inside the
      // sample that holds it, whose earlier part is left out
      const int64_t shown = std::min<int64_t>(target, INT32_MAX) * scale / 1000;
      const int64_t media = shown + m_gapless.skip;
      m_seekTarget = static_cast<int32_t>(std::min<int64_t>(media * 1000 / scale, INT32_MAX));
      const int64_t sample = Mp4SampleForTime(m_track, static_cast<uint32_t>(m_seekTarget));
      const int64_t start = sample > 0 ? Mp4SampleTime(m_track, static_cast<uint64_t>(sample)) : -1;
      m_trimSkip = start >= 0 && start <= media ? media - start : 0;
      m_trimLength = m_gapless.length >= 0 ? std::max<int64_t>(m_gapless.length - shown, 0) : -1;
    }
    return S_OK;
  }
  if (!m_stream) return E_POINTER;
  int64_t length = 0, duration = 0;
  HRESULT hr = GetLength(&length);
  if (FAILED(hr)) return hr;
  hr = EstimateDuration(&duration);
  if (FAILED(hr)) return hr;
  if (duration == 0) return E_FAIL;
  // a time past the end is the end; the share of the bytes is taken wide, as a huge time
  // times the length overflows 64 bits
  const int64_t within = std::min(target, duration);
  const int64_t audio = std::max<int64_t>(length - m_signalOffset, 0);
  const int64_t at = m_signalOffset + static_cast<int64_t>(static_cast<__int128>(within) * audio / duration);
  if (std::fseek(m_stream, static_cast<long>(at), SEEK_SET) != 0) return E_FAIL;
  m_seekTimeMs = within;
  m_atEnd = false;
  return S_OK;
}

HRESULT CISOFile::GetTrim(int64_t* skip, int64_t* length, uint32_t* timescale) {
  if (!skip || !length || !timescale) return E_POINTER;
  if (!m_trackSource || !m_gapless.timescale) return IFile::GetTrim(skip, length, timescale);
  *skip = m_trimSkip;
  *length = m_trimLength;
  *timescale = m_gapless.timescale;
  return S_OK;
}

HRESULT CISOFile::SetBitrate(int32_t bitsPerSecond) {
  m_storedValue = bitsPerSecond;
  return S_OK;
}
