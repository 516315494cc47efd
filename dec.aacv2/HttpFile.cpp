// CHttpFile: one GET per open, its body read in blocking pieces. A response that is not a
// success (an error page) is never taken as audio, and a stalled server ends the read after
// the receive time-out, so closing the filter never waits for ever; a stop does not wait even
// that long, since Abort ends the request from the stopping thread.
#include "dec.aacv2/HttpFile.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.win32.h"

CHttpFile::CHttpFile() { m_internet = InternetOpenW(L"lumetra.agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0); }

CHttpFile::~CHttpFile() {
  if (m_internet) InternetCloseHandle(m_internet);  // ends an open request too
}

HRESULT CHttpFile::Open(const wchar_t* address) {
  if (!address) return E_POINTER;
  m_atEnd = false;
  m_open = false;
  m_address.clear();
  m_bytesRead = 0;
  m_contentLength = 0;
  m_bitrate = 0;
  {
    std::lock_guard<std::mutex> hold(m_requestLock);
    if (m_request) InternetCloseHandle(m_request);
    m_request = nullptr;
  }
  DWORD connectMs = 2000, receiveMs = kReceiveTimeoutMs;
  InternetSetOptionW(m_internet, INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs, sizeof connectMs);
  InternetSetOptionW(m_internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs);
  HINTERNET request = InternetOpenUrlW(m_internet, address, nullptr, 0, 0, reinterpret_cast<DWORD_PTR>(this));
  if (!request) return E_FAIL;
  {
    std::lock_guard<std::mutex> hold(m_requestLock);
    if (m_aborted) {
      InternetCloseHandle(request);
      return E_ABORT;
    }
    m_request = request;
  }
  DWORD status = 0, size = sizeof status;
  if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ||
      status < 200 || status > 299) {
    std::lock_guard<std::mutex> hold(m_requestLock);
    if (m_request) InternetCloseHandle(m_request);
    m_request = nullptr;
    return E_FAIL;
  }
  DWORD length = 0;
  size = sizeof length;
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr))
    return HRESULT_FROM_WIN32(GetLastError());
  m_contentLength = length;
  m_open = true;
  m_address = address;
  return S_OK;
}

HRESULT CHttpFile::Read(BYTE* buffer, DWORD count, DWORD* read) {
  if (!buffer || !read) return E_POINTER;
  *read = 0;
  if (!m_open) return E_FAIL;
  if (m_atEnd) return S_FALSE;
  HINTERNET request = Request();
  if (!request) return HRESULT_FROM_WIN32(ERROR_INTERNET_OPERATION_CANCELLED);  // aborted
  if (!InternetReadFile(request, buffer, count, read)) return HRESULT_FROM_WIN32(GetLastError());
  if (*read) {
    m_bytesRead += *read;
    return S_OK;
  }
  m_atEnd = true;
  return S_FALSE;
}

HRESULT CHttpFile::Close() {
  if (!m_open) return S_OK;
  m_open = false;
  std::lock_guard<std::mutex> hold(m_requestLock);  // an aborted request is closed already
  if (m_request && !InternetCloseHandle(m_request))
    throw lumetra::err::CException(lumetra::win32::FormatLastError(), "HttpFile", "CHttpFile::Close", 126);
  m_request = nullptr;
  return S_OK;
}

void CHttpFile::Abort() {
  std::lock_guard<std::mutex> hold(m_requestLock);
  m_aborted = true;
  if (m_request) InternetCloseHandle(m_request);  // wakes a blocked read
  m_request = nullptr;
}

HINTERNET CHttpFile::Request() {
  std::lock_guard<std::mutex> hold(m_requestLock);
  return m_request;
}

HRESULT CHttpFile::GetTrackSource(int32_t* trackSource) {
  if (!trackSource) return E_POINTER;
  *trackSource = 0;
  return S_OK;
}

HRESULT CHttpFile::GetLength(int64_t* length) {
  if (!length) return E_POINTER;
  if (!m_open) return E_FAIL;
  *length = m_contentLength;
  return S_OK;
}

HRESULT CHttpFile::GetDuration(int64_t* durationMs) {
  if (!durationMs) return E_POINTER;
  if (!m_open) return E_FAIL;
  *durationMs = m_contentLength <= 0 || m_bitrate <= 0 ? 0 : m_contentLength * 8000 / m_bitrate;
  return S_OK;
}

HRESULT CHttpFile::GetPosition(int64_t* position) {
  if (!position) return E_POINTER;
  if (!Request()) return E_FAIL;
  *position = static_cast<int64_t>(m_bytesRead);
  return S_OK;
}

HRESULT CHttpFile::GetSeekTime(int64_t* time) {
  if (!time) return E_POINTER;
  return Request() ? S_OK : E_FAIL;  // a network stream has no seek time
}

HRESULT CHttpFile::GetDecoderConfig(const BYTE** config, int32_t* length) {
  if (!config || !length) return E_POINTER;
  *config = nullptr;
  *length = 0;
  return S_FALSE;
}

// A network stream cannot be repositioned (no range request is made): the seek fails rather
// than let the caller believe the stream moved.
HRESULT CHttpFile::Seek(const int64_t* timeMs) { return timeMs ? E_NOTIMPL : E_POINTER; }

HRESULT CHttpFile::SetBitrate(int32_t bitsPerSecond) {
  m_bitrate = bitsPerSecond;
  return S_OK;
}
