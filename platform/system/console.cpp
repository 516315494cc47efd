// Console control handlers over SIGINT, SIGTERM and SIGHUP: the signal handler only writes the signal's
// number to a pipe; a watcher thread reads it and calls the handlers outside the signal.
#include <win/console.h>

#include "platform/core/immortal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The handler list and the set-up flag are guarded by the lock; the pipe's ends are written
// once under it, before the signals are hooked, and never change after. A signal may come while
// the process ends, after its static objects are gone: the list is never destroyed.
struct Handlers {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> list;  // the last added first
};

Handlers& TheHandlers() {
  static lumetra::platform::Immortal<Handlers> handlers;
  return handlers.Get();
}

bool g_installed = false;
int g_pipe[2] = {-1, -1};

void OnSignal(int signal) {
  int saved = errno;  // write may change it under the interrupted code
  unsigned char byte = static_cast<unsigned char>(signal);
  ssize_t written = write(g_pipe[1], &byte, 1);
  (void)written;  // a full pipe already holds a pending request
  errno = saved;
}

void Deliver(int signal) {
  DWORD type = signal == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  bool handled = false;
  {
    // held across the calls, so that a handler being removed is not called after its removal
    Handlers& handlers = TheHandlers();
    std::lock_guard<std::mutex> hold(handlers.lock);
    for (PHANDLER_ROUTINE handler : handlers.list) {
      if (handler(type)) {
        handled = true;
        break;
      }
    }
  }
  if (!handled) {
    ::signal(signal, SIG_DFL);
    raise(signal);
  }
}

void Watch() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t got = read(g_pipe[0], &byte, 1);
    if (got == 1)
      Deliver(byte);
    else if (got < 0 && errno == EINTR)
      continue;
    else
      return;
  }
}

bool Install() {
  if (g_installed) return true;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  // the reading end blocks; only the signal's write must never wait
  fcntl(g_pipe[0], F_SETFL, fcntl(g_pipe[0], F_GETFL) & ~O_NONBLOCK);
  std::thread(Watch).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // a closed terminal ends the program in order too, as closing a console window does
  sigaction(SIGHUP, &action, nullptr);
  g_installed = true;
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Handlers& handlers = TheHandlers();
  std::lock_guard<std::mutex> hold(handlers.lock);
  if (add) {
    if (!Install()) {
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return FALSE;
    }
    handlers.list.insert(handlers.list.begin(), handler);
    return TRUE;
  }
  auto found = std::find(handlers.list.begin(), handlers.list.end(), handler);
  if (found == handlers.list.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  handlers.list.erase(found);
  return TRUE;
}
