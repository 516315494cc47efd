// The DirectShow base classes, part four: worker threads, the source filter and its pushing
// output pins.
#include <win/streams.h>

#include <algorithm>
#include <chrono>
#include <cwchar>

// ---- worker threads --------------------------------------------------------------------------

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock hold(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  m_thread = std::thread([this] { ThreadProc(); });
  return TRUE;
}

DWORD CAMThread::CallWorker(DWORD request) {
  CAutoLock hold(&m_AccessLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = request;
  m_EventSend.Set();
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

void CAMThread::Close() {
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* request) {
  if (!m_EventSend.Check()) return FALSE;
  if (request) *request = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD result) {
  m_dwReturnVal = result;
  m_EventSend.Reset();
  m_EventComplete.Set();
}

// ---- the source filter -----------------------------------------------------------------------

CSource::CSource(LPCTSTR name, LPUNKNOWN outer, CLSID clsid, HRESULT* result)
    : CBaseFilter(name, outer, &m_cStateLock, clsid, result) {}

CSource::CSource(LPCTSTR name, LPUNKNOWN outer, CLSID clsid) : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

// The pins are the class's to delete; each removes itself.
CSource::~CSource() = default;

int CSource::GetPinCount() {
  CAutoLock hold(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock hold(&m_cStateLock);
  return n >= 0 && n < m_iPins ? m_paStreams[n] : nullptr;
}

HRESULT CSource::AddPin(CSourceStream* pin) {
  CAutoLock hold(&m_cStateLock);
  m_paStreams.push_back(pin);
  m_iPins = static_cast<int>(m_paStreams.size());
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
  CAutoLock hold(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pin);
  if (it == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(it);
  m_iPins = static_cast<int>(m_paStreams.size());
  return S_OK;
}

HRESULT CSource::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  CAutoLock hold(&m_cStateLock);
  for (CSourceStream* stream : m_paStreams)
    if (std::wcscmp(stream->Name(), id) == 0)
      return GetInterface(static_cast<IPin*>(stream), reinterpret_cast<void**>(pin));
  return VFW_E_NOT_FOUND;
}

int CSource::FindPinNumber(IPin* pin) {
  CAutoLock hold(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i)
    if (static_cast<IPin*>(m_paStreams[i]) == pin) return i;
  return -1;
}

// ---- source streams --------------------------------------------------------------------------

CSourceStream::CSourceStream(LPCTSTR objectName, HRESULT* result, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), result, pinName), m_pFilter(filter) {
  HRESULT hr = m_pFilter->AddPin(this);
  if (result) *result = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT CSourceStream::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(type);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* type) {
  CAutoLock hold(m_pLock);
  CMediaType offered;
  if (FAILED(GetMediaType(&offered))) return VFW_E_TYPE_NOT_ACCEPTED;
  return offered == *type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Leaving the stopped state: the allocator is committed, the thread made and started paused.
HRESULT CSourceStream::Active() {
  CAutoLock hold(m_pLock);
  if (m_pFilter->IsActive()) return S_FALSE;  // already running
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) return S_FALSE;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  return Pause();
}

// Entering the stopped state: decommitting wakes a thread waiting for a buffer, then the thread
// is told to stop and to end, and joined. The pin's lock is not held while the thread is waited
// for: a FillBuffer that holds it may be on its way.
HRESULT CSourceStream::Inactive() {
  {
    CAutoLock hold(m_pLock);
    if (!IsConnected()) return S_OK;
    HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = S_OK;
  if (ThreadExists()) {
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    Close();
  }
  return S_OK;
}

DWORD CSourceStream::ThreadProc() {
  DWORD command;
  do {
    command = GetRequest();
    if (command != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (command != CMD_INIT);
  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(static_cast<DWORD>(S_OK));
  do {
    command = GetRequest();
    switch (command) {
      case CMD_EXIT:
      case CMD_STOP:
        Reply(static_cast<DWORD>(S_OK));
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        Reply(static_cast<DWORD>(S_OK));
        DoBufferProcessingLoop();
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (command != CMD_EXIT);
  OnThreadDestroy();
  return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  DWORD command = CMD_STOP;
  do {
    while (!CheckRequest(&command)) {
      IMediaSample* sample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // the allocator is decommitted: a stop is on its way
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      hr = FillBuffer(sample);
      if (hr == S_OK) {
        hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) return S_OK;  // the downstream pin takes nothing more
      } else if (hr == S_FALSE) {
        sample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        sample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // a request between samples: run and pause go on, a stop ends the loop
    if (command == CMD_RUN || command == CMD_PAUSE)
      Reply(static_cast<DWORD>(S_OK));
    else if (command != CMD_STOP)
      Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (command != CMD_STOP);
  return S_FALSE;
}
