// CHttpFile: a network stream read through WinINet as it arrives. It cannot be repositioned;
// its duration comes from its Content-Length and the bit rate the pin tells it.
#pragma once

#include "dec.aacv2/IFile.h"

#include <win/wininet.h>

#include <atomic>
#include <mutex>
#include <string>

class CHttpFile : public IFile {
public:
  // How long a read waits for the next bytes of a stalled server before it fails.
  static constexpr DWORD kReceiveTimeoutMs = 10000;

  CHttpFile();
  ~CHttpFile() override;

  HRESULT Open(const wchar_t* address) override;
  HRESULT Read(BYTE* buffer, DWORD count, DWORD* read) override;
  HRESULT Close() override;
  HRESULT IsEndOfStream() override { return m_atEnd ? S_OK : S_FALSE; }
  HRESULT IsTrackSource() override { return S_FALSE; }
  HRESULT IsOpen() override { return m_open ? S_OK : S_FALSE; }
  HRESULT GetTrackSource(int32_t* trackSource) override;
  HRESULT GetLength(int64_t* length) override;
  HRESULT GetDuration(int64_t* durationMs) override;
  HRESULT GetPosition(int64_t* position) override;
  HRESULT GetSeekTime(int64_t* time) override;
  HRESULT GetDecoderConfig(const BYTE** config, int32_t* length) override;
  HRESULT Seek(const int64_t* timeMs) override;
  HRESULT SetBitrate(int32_t bitsPerSecond) override;

  // From any thread: ends the request, so that a read blocked on a stalled server returns at
  // once (failing); the source then only closes. What a stop calls.
  void Abort();

private:
  HINTERNET Request();

  HINTERNET m_internet = nullptr;
  std::mutex m_requestLock;  // the request handle, which Abort closes from another thread
  HINTERNET m_request = nullptr;
  std::atomic<bool> m_aborted{false};
  bool m_atEnd = false;
  bool m_open = false;
  std::wstring m_address;
  uint64_t m_bytesRead = 0;
  int64_t m_contentLength = 0;
  int32_t m_bitrate = 0;
};
