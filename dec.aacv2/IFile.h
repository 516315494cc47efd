// IFile: the byte source the PCM pin reads its compressed input through, over HTTP
// (CHttpFile) or from a local file (CISOFile). COM results: S_OK, S_FALSE for "no" or "the
// end", failures as HRESULTs. No lock of its own: the pin calls it under its source lock.
#pragma once

#include <win/base.h>

#include <cstdint>

class IFile {
public:
  virtual HRESULT Open(const wchar_t* address) = 0;
  virtual HRESULT Read(BYTE* buffer, DWORD count, DWORD* read) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT IsEndOfStream() = 0;
  virtual HRESULT IsTrackSource() = 0;
  virtual HRESULT IsOpen() = 0;
  virtual HRESULT GetTrackSource(int32_t* trackSource) = 0;
  virtual HRESULT GetLength(int64_t* length) = 0;
  virtual HRESULT GetDuration(int64_t* durationMs) = 0;
  virtual HRESULT GetPosition(int64_t* position) = 0;
  virtual HRESULT GetSeekTime(int64_t* time) = 0;  // 100 ns units
  virtual HRESULT GetDecoderConfig(const BYTE** config, int32_t* length) = 0;
  virtual HRESULT Seek(const int64_t* timeMs) = 0;
  virtual HRESULT SetBitrate(int32_t bitsPerSecond) = 0;
  // What plays of the decoded track from the next read on: the samples to leave out first and
  // those that play after them (-1: all to the end), in units of which timescale make a second.
  // S_FALSE when the source states nothing of the kind (a plain stream).
  virtual HRESULT GetTrim(int64_t* skip, int64_t* length, uint32_t* timescale) {
    if (!skip || !length || !timescale) return E_POINTER;
    *skip = 0;
    *length = -1;
    *timescale = 0;
    return S_FALSE;
  }
  virtual ~IFile() = default;
};
