// CISOFile: a local file, read either as the AAC track of an MP4 file (one access unit per
// read) or as a plain ADTS stream that starts after a cached radio track's header.
#pragma once

#include "dec.aacv2/IFile.h"
#include "dec.aacv2/Mp4Reader.h"
#include "shared/TrackHdr.h"

#include <cstdio>
#include <string>

class CISOFile : public IFile {
public:
  // Frames the duration estimate decodes without a bit rate before it measures the stream's
  // frame headers instead.
  static constexpr int64_t kMaxUnratedFrames = 8;

  CISOFile() = default;
  ~CISOFile() override;

  HRESULT Open(const wchar_t* path) override;
  HRESULT Read(BYTE* buffer, DWORD count, DWORD* read) override;
  HRESULT Close() override;
  HRESULT IsEndOfStream() override { return m_atEnd ? S_OK : S_FALSE; }
  HRESULT IsTrackSource() override { return m_trackSource ? S_OK : S_FALSE; }
  HRESULT IsOpen() override { return m_open ? S_OK : S_FALSE; }
  HRESULT GetTrackSource(int32_t* trackSource) override;
  HRESULT GetLength(int64_t* length) override;
  HRESULT GetDuration(int64_t* durationMs) override;
  HRESULT GetPosition(int64_t* position) override;
  HRESULT GetSeekTime(int64_t* time) override;
  HRESULT GetDecoderConfig(const BYTE** config, int32_t* length) override;
  HRESULT Seek(const int64_t* timeMs) override;
  HRESULT SetBitrate(int32_t bitsPerSecond) override;
  // An MP4 track's encoder delay and padding as the file states them (Mp4ReadGapless), from
  // the start or from the last seek's target.
  HRESULT GetTrim(int64_t* skip, int64_t* length, uint32_t* timescale) override;

private:
  // The plain stream's duration, estimated from the bit rate its first frames report.
  HRESULT EstimateDuration(int64_t* durationMs);
  // The average bit rate of the plain stream from its ADTS frame headers; 0 when none is found.
  int64_t MeasureFromHeaders();

  std::wstring m_path;
  bool m_open = false;
  Mp4Track* m_track = nullptr;
  Mp4TrackInfo m_info{};
  int32_t m_seekTarget = -1;  // ms of the track's media, the delay included
  int32_t m_seekShown = 0;    // ms of what plays: the last seek's target
  Mp4Gapless m_gapless;       // what the track states
  int64_t m_trimSkip = 0;     // from the next read on, in the track's time scale
  int64_t m_trimLength = -1;
  bool m_trackSource = false;
  bool m_atEnd = false;
  FILE* m_stream = nullptr;
  int64_t m_signalOffset = 0;  // where the audio of a plain stream starts
  CTrackHdr m_header;
  int32_t m_storedValue = 0;
  int64_t m_estimateMs = -1;  // the plain stream's duration once estimated
  int64_t m_seekTimeMs = 0;   // the plain stream's last seek target
};
