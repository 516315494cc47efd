// Windows across the user's processes: each process that has a top-level window answers, on
// "windows/<pid>.sock" in the runtime folder, who has a window of a class and title, whether a
// window still exists, and posts to it; the foreground window is one record for the user.
#include "platform/window/window_core.h"

#include "platform/core/local_socket.h"
#include "platform/core/places.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lumetra::platform {

namespace {

using namespace localsock;

enum Request : uint32_t { kFind = 1, kQuery = 2, kPost = 3, kReply = 4 };
constexpr uint32_t kMaxRequest = 64 * 1024;
// Proxy handles are odd, our own windows' handles even: the two never meet.
constexpr uintptr_t kFirstProxy = 0x40000001;

struct Server {
  std::mutex lock;
  pid_t pid = 0;  // the process that runs the server; a forked child starts its own. Guarded by lock.
  std::string path;
  ino_t inode = 0;
};

Server& TheServer() {
  static Immortal<Server> server;
  return server.Get();
}

struct Proxy {
  DWORD processId = 0;
  HWND remote = nullptr;
};

struct Proxies {
  std::mutex lock;
  std::map<HWND, Proxy> byHandle;                   // guarded by lock
  std::map<std::pair<DWORD, HWND>, HWND> byTarget;  // guarded by lock
  uintptr_t next = kFirstProxy;                     // guarded by lock
};

Proxies& TheProxies() {
  static Immortal<Proxies> proxies;
  return proxies.Get();
}

std::string WindowsFolder() {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  folder += "/windows";
  if (MakeFolders(folder, 0700) != 0) return {};
  return folder;
}

std::string SocketOf(const std::string& folder, DWORD processId) {
  return folder + "/" + std::to_string(processId) + ".sock";
}

HWND HandleOf(uint64_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }
uint64_t ValueOf(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// Only messages that carry no pointer can cross; the rest mean nothing in another process.
bool CanCross(UINT message) {
  return message >= WM_USER || message == WM_NULL || message == WM_CLOSE || message == WM_COMMAND ||
         message == WM_SYSCOMMAND;
}

// The reply to a request, and for a post the message to post once the reply is sent: the
// window's thread may end the process as soon as it has the message, and the sender must not
// be left without an answer.
struct Answered {
  std::string reply;
  HWND postTo = nullptr;
  MSG message{};
};

Answered Answer(uint32_t kind, const std::string& request) {
  Answered answered;
  std::string& reply = answered.reply;
  if (kind == kFind) {
    size_t offset = 0;
    bool hasClass = false, hasTitle = false;
    std::wstring className, title;
    if (!GetText(request, offset, hasClass, className) || !GetText(request, offset, hasTitle, title)) return {};
    HWND found = FindTopLevelWindow(hasClass ? className.c_str() : nullptr, hasTitle ? title.c_str() : nullptr);
    DWORD threadId = 0;
    if (found && !IsTopLevelWindow(found, &threadId)) found = nullptr;
    PutU64(reply, ValueOf(found));
    PutU32(reply, threadId);
  } else if (kind == kQuery) {
    if (request.size() != 8) return {};
    DWORD threadId = 0;
    bool alive = IsTopLevelWindow(HandleOf(GetU64(request.data())), &threadId);
    PutU32(reply, alive ? 1 : 0);
    PutU32(reply, threadId);
  } else if (kind == kPost) {
    if (request.size() != 28) return {};
    HWND hwnd = HandleOf(GetU64(request.data()));
    UINT message = GetU32(request.data() + 8);
    DWORD error = CanCross(message) ? CheckPostToTopLevel(hwnd) : ERROR_MESSAGE_SYNC_ONLY;
    if (error == ERROR_SUCCESS) {
      answered.postTo = hwnd;
      answered.message.message = message;
      answered.message.wParam = static_cast<WPARAM>(GetU64(request.data() + 12));
      answered.message.lParam = static_cast<LPARAM>(GetU64(request.data() + 20));
    }
    PutU32(reply, error);
  }
  return answered;
}

void Serve(int listener) {
  for (;;) {
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno != EINTR && errno != ECONNABORTED) ::usleep(10000);
        continue;
      }
      return;
    }
    if (!PeerIsSameUser(peer.fd) || !WaitReadable(peer.fd, kPeerWaitMs)) continue;
    LimitSendWait(peer.fd);
    uint32_t kind = 0;
    std::string request;
    if (!RecvFrame(peer.fd, kind, request, kMaxRequest)) continue;
    Answered answered = Answer(kind, request);
    if (!answered.reply.empty()) SendFrame(peer.fd, kReply, answered.reply);
    // a window destroyed in between loses the message, as one destroyed after a post does
    if (answered.postTo)
      PostMessageW(answered.postTo, answered.message.message, answered.message.wParam, answered.message.lParam);
  }
}

// Removes our socket file when the process ends normally.
void RemoveServerSocket() {
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  if (server.pid != ::getpid()) return;
  RemoveOwnSocket(server.path, server.inode);
  ::unlink((server.path + ".lock").c_str());  // no other process starts a server of our pid
}

// One request to the process's server; false when it cannot be reached or gave no answer.
// A socket whose process is gone is removed on the way.
bool Ask(const std::string& folder, DWORD processId, uint32_t kind, const std::string& request, std::string& reply) {
  std::string path = SocketOf(folder, processId);
  UniqueFd socket(Connect(path));
  if (socket.fd < 0) {
    if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH) {
      ::unlink(path.c_str());
      ::unlink((path + ".lock").c_str());
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  uint32_t replyKind = 0;
  if (!SendFrame(socket.fd, kind, request)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (!WaitReadable(socket.fd, kPeerWaitMs) || !RecvFrame(socket.fd, replyKind, reply, kMaxRequest) ||
      replyKind != kReply) {
    // the process is there but did not answer in time: what became of the request is unknown
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  return true;
}

std::string ForegroundFile(const std::string& folder) { return folder + "/foreground"; }

}  // namespace

void EnsureWindowServer() {
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  pid_t self = ::getpid();
  if (server.pid == self) return;
  std::string folder = WindowsFolder();
  if (folder.empty()) return;
  std::string path = SocketOf(folder, static_cast<DWORD>(self));
  // A socket under our pid is left by a dead process that had it before us.
  ::unlink(path.c_str());
  auto listener = std::make_shared<UniqueFd>();
  ino_t inode = 0;
  if (Listen(path, *listener, inode) != ListenResult::kListening) return;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(RemoveServerSocket); });
  server.pid = self;
  server.path = path;
  server.inode = inode;
  // Serves for the rest of the process; it holds no lock while it waits.
  std::thread([listener] { Serve(listener->fd); }).detach();
}

HWND ProxyFor(DWORD processId, HWND remote) {
  Proxies& proxies = TheProxies();
  std::lock_guard<std::mutex> guard(proxies.lock);
  auto key = std::make_pair(processId, remote);
  auto it = proxies.byTarget.find(key);
  if (it != proxies.byTarget.end()) return it->second;
  HWND proxy = reinterpret_cast<HWND>(proxies.next);
  proxies.next += 2;
  proxies.byTarget[key] = proxy;
  proxies.byHandle[proxy] = Proxy{processId, remote};
  return proxy;
}

bool ProxyTarget(HWND proxy, DWORD& processId, HWND& remote) {
  Proxies& proxies = TheProxies();
  std::lock_guard<std::mutex> guard(proxies.lock);
  auto it = proxies.byHandle.find(proxy);
  if (it == proxies.byHandle.end()) return false;
  processId = it->second.processId;
  remote = it->second.remote;
  return true;
}

bool IsProxyWindow(HWND hwnd) {
  DWORD processId = 0;
  HWND remote = nullptr;
  return ProxyTarget(hwnd, processId, remote);
}

HWND FindRemoteWindow(LPCWSTR className, LPCWSTR windowName) {
  // class atoms are numbers of this process only
  if (className && reinterpret_cast<uintptr_t>(className) < 0x10000) return nullptr;
  std::string folder = WindowsFolder();
  if (folder.empty()) return nullptr;
  std::vector<DWORD> processes;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      unsigned long pid = 0;
      char tail[8] = {};
      if (std::sscanf(entry->d_name, "%lu%7s", &pid, tail) == 2 && std::string(tail) == ".sock" &&
          pid != static_cast<unsigned long>(::getpid()))
        processes.push_back(static_cast<DWORD>(pid));
    }
    ::closedir(dir);
  }
  std::sort(processes.begin(), processes.end());
  std::string request;
  PutText(request, className);
  PutText(request, windowName);
  for (DWORD processId : processes) {
    std::string reply;
    if (!Ask(folder, processId, kFind, request, reply) || reply.size() != 12) continue;
    if (HWND remote = HandleOf(GetU64(reply.data()))) return ProxyFor(processId, remote);
  }
  return nullptr;
}

bool QueryRemoteWindow(HWND proxy, DWORD* threadId, DWORD* processId) {
  DWORD owner = 0;
  HWND remote = nullptr;
  std::string folder = WindowsFolder();
  if (!ProxyTarget(proxy, owner, remote) || folder.empty()) return false;
  std::string request, reply;
  PutU64(request, ValueOf(remote));
  if (!Ask(folder, owner, kQuery, request, reply) || reply.size() != 8 || GetU32(reply.data()) == 0) return false;
  if (threadId) *threadId = GetU32(reply.data() + 4);
  if (processId) *processId = owner;
  return true;
}

BOOL PostRemoteMessage(HWND proxy, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD owner = 0;
  HWND remote = nullptr;
  std::string folder = WindowsFolder();
  if (!ProxyTarget(proxy, owner, remote) || folder.empty()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::string request, reply;
  PutU64(request, ValueOf(remote));
  PutU32(request, message);
  PutU64(request, static_cast<uint64_t>(wParam));
  PutU64(request, static_cast<uint64_t>(lParam));
  if (!Ask(folder, owner, kPost, request, reply)) return FALSE;  // gone, or no answer in time
  if (reply.size() != 4) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  DWORD error = GetU32(reply.data());
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace lumetra::platform

using namespace lumetra::platform;

HWND GetForegroundWindow() {
  std::string folder = WindowsFolder();
  if (folder.empty()) return nullptr;
  FILE* file = std::fopen(ForegroundFile(folder).c_str(), "re");
  if (!file) return nullptr;
  unsigned long processId = 0;
  unsigned long long value = 0;
  int fields = std::fscanf(file, "%lu %llu", &processId, &value);
  std::fclose(file);
  if (fields != 2 || value == 0) return nullptr;
  HWND hwnd = HandleOf(value);
  if (processId == static_cast<unsigned long>(::getpid())) return IsTopLevelWindow(hwnd, nullptr) ? hwnd : nullptr;
  HWND proxy = ProxyFor(static_cast<DWORD>(processId), hwnd);
  return QueryRemoteWindow(proxy, nullptr, nullptr) ? proxy : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
  DWORD processId = GetCurrentProcessId();
  HWND target = hwnd;
  if (!IsTopLevelWindow(hwnd, nullptr) && !(ProxyTarget(hwnd, processId, target) && IsWindow(hwnd))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::string folder = WindowsFolder();
  if (folder.empty()) return FALSE;  // the runtime folder set the error
  // written whole and renamed into place, so a reader never sees half a record
  std::string path = ForegroundFile(folder);
  std::string temporary = path + "." + std::to_string(::getpid()) + "." + std::to_string(GetCurrentThreadId()) + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "we");
  if (!file) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool written = std::fprintf(file, "%lu %llu\n", static_cast<unsigned long>(processId),
                              static_cast<unsigned long long>(ValueOf(target))) > 0;
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
  DWORD threadId = 0;
  if (!IsTopLevelWindow(hwnd, &threadId)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto queue = CurrentQueue();
  std::lock_guard<std::mutex> guard(KernelLock());
  HWND previous = queue->active;
  queue->active = hwnd;
  return previous;
}

BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL) {
  // Without a display there is no input state to share; what can be checked is that both
  // threads exist and differ.
  auto exists = [](DWORD threadId) {
    return threadId != 0 && ::access(("/proc/" + std::to_string(threadId)).c_str(), F_OK) == 0;
  };
  if (attach == attachTo || !exists(attach) || !exists(attachTo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
