// The command queues (see lumetra.cmd.h): the worker queue's add, flush and worker loop, and
// the GUI-thread queue's window, posted messages and window procedure.
#include "shared/lumetra.cmd.h"

#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.logger.h"
#include "shared/lumetra.win32.h"

#include <win/com.h>

#include <memory>

namespace lumetra::cmd {

namespace {

// An address inside the foundation library stands for its module, as the module functions
// take it; the queue's class is registered and unregistered under it.
void ModuleMarker() {}
HINSTANCE FoundationInstance() { return reinterpret_cast<HINSTANCE>(&ModuleMarker); }

}  // namespace

// ---- CCommand ------------------------------------------------------------------------------

CCommand::~CCommand() {}

int CCommand::GetTypeID() { return -1; }

// ---- CCommandSerializer --------------------------------------------------------------------

CCommandSerializer::CCommandSerializer(const std::wstring& name, bool messageWait)
    : CCommandSerializer(name, messageWait, true) {}

CCommandSerializer::CCommandSerializer(const std::wstring& name, bool messageWait, bool start)
    : lumetra::thread::CThreadTask(name), m_event(name + L".event", false), m_messageWait(messageWait) {
  if (start) Resume();
}

CCommandSerializer::~CCommandSerializer() {
  try {
    Kill();
  } catch (...) {
    lumetra::thread::LogTaskException(m_thread.GetName());
  }
  // Commands added after the kill were never run; the queue owns them all the same.
  lumetra::thread::CLock lock(m_mutex);
  for (CCommand* command : m_commands) delete command;
  m_commands.clear();
}

void CCommandSerializer::Kill() { lumetra::thread::CThreadTask::Kill(); }

void CCommandSerializer::Add(CCommand* command, bool atFront, bool replaceSameType) {
  if (!command) return;
  {
    lumetra::thread::CLock lock(m_mutex);
    if (replaceSameType) {
      int type = command->GetTypeID();
      for (auto it = m_commands.begin(); it != m_commands.end();) {
        // The very command, should it be queued already, is only unlinked below, never deleted.
        if (*it != command && (*it)->GetTypeID() != -1 && (*it)->GetTypeID() == type) {
          delete *it;
          it = m_commands.erase(it);
        } else {
          ++it;
        }
      }
      m_commands.remove(command);
    }
    if (atFront)
      m_commands.push_front(command);
    else
      m_commands.push_back(command);
  }
  // Set once the queue is free, so the woken worker does not at once block on it; a wake that
  // finds the command taken already only finds the queue empty.
  m_event.Set();
}

void CCommandSerializer::Init() {}

void CCommandSerializer::Run() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) {
    try {
      LUMETRA_THROW_HR(hr, L"command queue " + m_thread.GetName() + L" cannot initialise COM.");
    } catch (...) {
      lumetra::thread::LogTaskException(m_thread.GetName());
    }
    return;
  }
  for (;;) {
    if (m_messageWait)
      m_event.MsgWait(INFINITE);
    else
      m_event.Wait(INFINITE);
    if (m_cancelCount != 0) break;
    Flush();
  }
  Flush();
  if (hr == S_OK) CoUninitialize();
}

void CCommandSerializer::Quit() { m_event.Set(); }

void CCommandSerializer::Flush() {
  bool more = true;
  while (more) {
    std::unique_ptr<CCommand> command;
    {
      lumetra::thread::CLock lock(m_mutex);
      if (m_commands.empty()) return;
      command.reset(m_commands.front());
      m_commands.pop_front();
      more = !m_commands.empty();
    }
    // Run without the lock, so a command may add to its own queue.
    try {
      command->Execute();
    } catch (...) {
      lumetra::thread::LogTaskException(m_thread.GetName());
    }
  }
}

// ---- CCommandGuiSerializer -----------------------------------------------------------------

CCommandGuiSerializer::CCommandGuiSerializer(const std::wstring& className) : m_className(className) {
  m_message = RegisterWindowMessageW(L"CCommandGuiSerializer.Add");
  WNDCLASSW windowClass{};
  windowClass.style = 0;
  windowClass.lpfnWndProc = &CCommandGuiSerializer::WndProc;
  windowClass.hInstance = FoundationInstance();
  windowClass.lpszClassName = m_className.c_str();
  RegisterClassW(&windowClass);  // a class of this name may exist already: it serves as well
  m_window = CreateWindowExW(0, m_className.c_str(), m_className.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             FoundationInstance(), this);
  // Without its window the queue never runs a command: say so where the failure can be found.
  if (!m_window) {
    const std::wstring reason = lumetra::win32::FormatLastError(GetLastError());
    try {
      if (IApp* app = lumetra::win32::GetApp()) {
        app->GetLogStream(IApp::LOGGER_DIAG).Level(lumetra::logger::CLogger::LOG_ERROR)
            << L"unable to create the window of gui queue: " << m_className << L", error: " << reason << std::endl;
      }
    } catch (...) {
      OutputDebugStringW((L"unable to create the window of gui queue: " + m_className + L"\n").c_str());
    }
  }
}

CCommandGuiSerializer::~CCommandGuiSerializer() {
  if (m_window) {
    // Should the window outlive this object (destroyed from another thread), later messages
    // must not reach a freed queue.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
  }
  UnregisterClassW(m_className.c_str(), FoundationInstance());
  lumetra::thread::CLock lock(m_mutex);
  for (CCommand* command : m_commands) delete command;
  m_commands.clear();
}

void CCommandGuiSerializer::Add(CCommand* command) {
  if (!command) return;
  {
    lumetra::thread::CLock lock(m_mutex);
    if (!m_closed) {
      m_commands.push_back(command);
      // A full queue refuses the post; the message is posted again when a command has run, so
      // no command is left without one.
      if (!PostMessageW(m_window, m_message, 0, 0)) ++m_unposted;
      return;
    }
  }
  delete command;
}

void CCommandGuiSerializer::Kill() {
  lumetra::thread::CLock lock(m_mutex);
  for (CCommand* command : m_commands) delete command;
  m_commands.clear();
  m_unposted = 0;
}

void CCommandGuiSerializer::Close() {
  {
    lumetra::thread::CLock lock(m_mutex);
    m_closed = true;
  }
  Kill();
}

void CCommandGuiSerializer::RunOne() {
  std::unique_ptr<CCommand> command;
  {
    lumetra::thread::CLock lock(m_mutex);
    if (m_commands.empty()) return;
    command.reset(m_commands.front());
    m_commands.pop_front();
    if (m_unposted > 0 && PostMessageW(m_window, m_message, 0, 0)) --m_unposted;
  }
  // A failing command is logged and deleted; it must not end the thread's message loop.
  try {
    command->Execute();
  } catch (...) {
    lumetra::thread::LogTaskException(m_className);
  }
}

LRESULT CALLBACK CCommandGuiSerializer::WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CCommandGuiSerializer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  if (message != self->m_message) return 0;
  self->RunOne();
  return 0;
}

}  // namespace lumetra::cmd
