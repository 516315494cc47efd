// Threads and synchronisation (see lumetra.thread.h): thin wrappers over the platform's
// events, critical sections and threads, the message-pumping waits and the task entry that
// keeps a worker's failure on its own thread.
#include "shared/lumetra.thread.h"

#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.logger.h"
#include "shared/lumetra.win32.h"

#include <bsu.h>
#include <win/comdef.h>

#include <cstring>

namespace lumetra::thread {

namespace {

void WriteDiagnostics(const std::wstring& line) {
  try {
    if (lumetra::IApp* app = lumetra::win32::GetApp()) {
      lumetra::logger::CLogStream stream = app->GetLogStream(lumetra::IApp::LOGGER_DIAG);
      stream.Level(lumetra::logger::CLogger::LOG_ERROR) << line << std::endl;
    }
  } catch (...) {
    // The line is lost; a worker must not fail because its log cannot be written.
    OutputDebugStringW(L"lumetra::thread: a diagnostics line was lost\n");
  }
}

// The message-pumping wait loop shared by CEvent and CThread. With stopAtMessage the first
// message taken ends the wait and is left in *message. With the queue empty it sleeps until
// the handle is signalled or new input comes, as GetMessage sleeps: a waiting worker takes
// no time of its own.
DWORD PumpingWait(HANDLE handle, DWORD timeout, MSG* message, bool stopAtMessage) {
  lumetra::win32::CStopwatch stopwatch;
  MSG local{};
  MSG& msg = message ? *message : local;
  for (;;) {
    const bool took = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
    if (took) {
      if (stopAtMessage) return WAIT_TIMEOUT;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (stopAtMessage) msg.message = 0;
    DWORD left = INFINITE;
    if (timeout != INFINITE) {
      const double elapsed = stopwatch.elapsed() * 1000.0;
      left = elapsed >= static_cast<double>(timeout) ? 0 : timeout - static_cast<DWORD>(elapsed);
    }
    // after a message the handle is looked at before the next one; with the queue empty the
    // wait ends at the handle or at the next message, sent message, timer or paint
    DWORD result =
        took ? WaitForSingleObject(handle, 0) : MsgWaitForMultipleObjectsEx(1, &handle, left, QS_ALLINPUT, 0);
    if (result == WAIT_OBJECT_0 + 1 && !took) continue;  // input: the next look takes it
    if (result != WAIT_TIMEOUT) return result;
    if (left == 0) return WAIT_TIMEOUT;
  }
}

}  // namespace

void SetCurrentThreadName(const std::wstring& name) { BSUSetCurrentThreadNameW(name.c_str()); }

namespace {
std::atomic<DWORD> g_guiThread{0};  // written at start-up, read by any thread
}  // namespace

void SetGuiThread(DWORD threadId) { g_guiThread = threadId; }

bool IsGuiThread() {
  DWORD gui = g_guiThread.load();
  return gui != 0 && gui == GetCurrentThreadId();
}

void LogTaskException(const std::wstring& name) {
  std::wstring line;
  try {
    throw;
  } catch (const _com_error& e) {
    _bstr_t description = e.Description();
    const wchar_t* text = description;
    line = L"error (com) in threadtask: " + name + L", error: " + (text ? text : L"");
  } catch (const lumetra::err::CException& e) {
    line = L"error (cexception) in threadtask: " + name + L", error: " + e.GetDisplayString();
  } catch (...) {
    line = L"error (...) in threadtask: " + name;
  }
  WriteDiagnostics(line);
}

// ---- CEvent --------------------------------------------------------------------------------

CEvent::CEvent(const std::wstring& name, bool manualReset) : m_name(name) {
  m_handle = CreateEventW(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr);
  if (!m_handle) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(GetLastError()));
}

CEvent::~CEvent() { CloseHandle(m_handle); }

void CEvent::Set() {
  m_lastResult = 0xFFFFFFFF;
  if (!SetEvent(m_handle)) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(GetLastError()));
}

void CEvent::Reset() {
  m_lastResult = 0xFFFFFFFF;
  if (!ResetEvent(m_handle)) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(GetLastError()));
}

DWORD CEvent::Wait(DWORD timeout) {
  DWORD result = WaitForSingleObject(m_handle, timeout);
  m_lastResult = result;
  return result;
}

DWORD CEvent::MsgWait(MSG& msg, DWORD timeout) { return PumpingWait(m_handle, timeout, &msg, true); }

DWORD CEvent::MsgWait(DWORD timeout) { return PumpingWait(m_handle, timeout, nullptr, false); }

bool CEvent::DidSignal() { return m_lastResult == WAIT_OBJECT_0; }

bool CEvent::DidTimeout() { return m_lastResult == WAIT_TIMEOUT; }

// ---- CMutex and CLock ----------------------------------------------------------------------

CMutex::CMutex() {
  std::memset(&m_section, 0, sizeof(m_section));
  InitializeCriticalSection(&m_section);
}

CMutex::~CMutex() { DeleteCriticalSection(&m_section); }

void CMutex::Acquire() { EnterCriticalSection(&m_section); }

void CMutex::Release() { LeaveCriticalSection(&m_section); }

CLock::CLock(CMutex& mutex) : m_number(0), m_mutex(&mutex) { m_mutex->Acquire(); }

CLock::CLock(CMutex& mutex, const std::wstring& name, int32_t number)
    : m_name(name), m_number(number), m_mutex(&mutex) {
  m_mutex->Acquire();
}

CLock::~CLock() { m_mutex->Release(); }

// ---- CThread -------------------------------------------------------------------------------

CThread::CThread(const std::wstring& name, StartFunction start, void* argument) : m_name(name) {
  unsigned id = 0;
  m_handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, start, argument, CREATE_SUSPENDED, &id));
  m_id = id;
}

CThread::~CThread() {
  if (m_handle) CloseHandle(m_handle);
}

std::wstring CThread::GetName() { return m_name; }

HANDLE CThread::GetHandle() { return m_handle; }

DWORD CThread::GetID() { return m_id; }

void CThread::Pause() {
  if (SuspendThread(m_handle) == 0xFFFFFFFF) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(GetLastError()));
  m_paused = true;
}

void CThread::Resume() {
  if (ResumeThread(m_handle) == 0xFFFFFFFF) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(GetLastError()));
  m_paused = false;
}

bool CThread::IsPaused() { return m_paused; }

void CThread::Wait(DWORD timeout) {
  if (WaitForSingleObject(m_handle, timeout) != WAIT_OBJECT_0) LUMETRA_THROW_FAILED();
}

void CThread::MsgWait(DWORD timeout) { PumpingWait(m_handle, timeout, nullptr, false); }

// ---- CThreadTask ---------------------------------------------------------------------------

CThreadTask::CThreadTask(const std::wstring& name) : m_thread(name, &CThreadTask::ThreadFunc, this) {}

CThreadTask::~CThreadTask() {
  // Only the base's empty Quit can run here; a task whose Run waits for Quit kills itself in
  // its own destructor. Whatever goes wrong is logged: a destructor that throws ends the program.
  try {
    Kill();
  } catch (...) {
    LogTaskException(m_thread.GetName());
  }
}

bool CThreadTask::IsPaused() { return m_thread.IsPaused(); }

void CThreadTask::Pause() { m_thread.Pause(); }

void CThreadTask::Resume() {
  m_thread.Resume();
  m_resumed = true;
}

void CThreadTask::Cancel() { ++m_cancelCount; }

void CThreadTask::Kill() {
  ++m_cancelCount;
  Quit();
  ReleaseUnstarted();
  // a task killed from its own thread (its work destroyed it) cannot wait for its own end
  if (GetCurrentThreadId() == m_thread.GetID()) return;
  m_thread.Wait(INFINITE);
}

void CThreadTask::MsgKill() {
  ++m_cancelCount;
  Quit();
  ReleaseUnstarted();
  if (GetCurrentThreadId() == m_thread.GetID()) return;
  m_thread.MsgWait(INFINITE);
}

// A thread still held at its start would be waited for without end: let it go. One that was
// never resumed goes to an entry that returns at once, without Init or Run.
void CThreadTask::ReleaseUnstarted() {
  if (m_entered) return;
  if (!m_resumed) m_skipBody = true;
  HANDLE handle = m_thread.GetHandle();
  if (!handle) return;
  for (int i = 0; i < 128; ++i) {
    DWORD previous = ResumeThread(handle);
    if (previous == 0xFFFFFFFF || previous <= 1) break;
  }
}

void CThreadTask::Init() {}

void CThreadTask::Run() {}

void CThreadTask::Quit() {}

unsigned __stdcall CThreadTask::ThreadFunc(void* argument) {
  auto* task = static_cast<CThreadTask*>(argument);
  task->m_entered = true;
  if (task->m_skipBody) return 0;
  std::wstring name = task->m_thread.GetName();
  BSUSetCurrentThreadNameW(name.c_str());
  try {
    task->Init();
    task->Run();
  } catch (...) {
    LogTaskException(name);
  }
  return 0;
}

}  // namespace lumetra::thread
