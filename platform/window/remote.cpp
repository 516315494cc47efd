// Windows across the user's processes: each process that has a top-level window answers, on
// "windows/<pid>.sock" in the runtime folder, who has a window of a class and title, whether a
// window still exists, and posts to it; the foreground window is one record for the user.
// Every ask across processes waits at most kPeerWaitMs in all, however many processes it asks:
// they are asked at once.
#include "platform/window/window_core.h"

#include "platform/core/local_socket.h"
#include "platform/core/places.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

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

// One request per conversation, answered on the server's thread.
class WindowServer : public PeerServer::Handler {
public:
  std::shared_ptr<Peer> Accept(int fd) override { return std::make_shared<Peer>(fd); }
  bool Frame(const std::shared_ptr<Peer>& peer, uint32_t kind, std::string request) override {
    Answered answered = Answer(kind, request);
    if (!answered.reply.empty()) peer->SendNow(kReply, answered.reply);
    // a window destroyed in between loses the message, as one destroyed after a post does
    if (answered.postTo)
      PostMessageW(answered.postTo, answered.message.message, answered.message.wParam, answered.message.lParam);
    return false;
  }
  void Ended(const std::shared_ptr<Peer>&, PeerServer::End, size_t) override {}
};

void Serve(int listener) {
  WindowServer handler;
  PeerServer::Limits limits;
  limits.maxFrame = kMaxRequest;
  PeerServer server(limits, handler);
  server.Run(listener);
}

// Removes our socket file when the process ends normally.
void RemoveServerSocket() {
  Server& server = TheServer();
  std::lock_guard<std::mutex> guard(server.lock);
  if (server.pid != ::getpid()) return;
  RemoveOwnSocket(server.path, server.inode);
  ::unlink((server.path + ".lock").c_str());  // no other process starts a server of our pid
}

// One request to each of the processes, all at once, within kPeerWaitMs in all. A socket whose
// process is gone is removed on the way.
struct Asked {
  DWORD processId = 0;
  enum State { kWaiting, kAnswered, kGone, kSilent } state = kWaiting;
  std::string reply;
  UniqueFd socket;
  FrameReader reader;
  bool sent = false;
};

void ForgetDeadServer(const std::string& path, DWORD processId) {
  if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno == ESRCH) {
    ::unlink(path.c_str());
    ::unlink((path + ".lock").c_str());
  }
}

// Asks until every process has answered or cannot, until enough(asked) says the answers so far
// decide, or until the time is up (those still waiting are kSilent).
template <class Enough>
void AskAll(const std::string& folder, std::vector<Asked>& asked, uint32_t kind, const std::string& request,
            Enough enough) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  std::string frame;
  PutU32(frame, kind);
  PutU32(frame, static_cast<uint32_t>(request.size()));
  frame += request;
  for (;;) {
    bool queueFull = false;
    std::vector<pollfd> fds;
    std::vector<Asked*> polled;
    for (Asked& a : asked) {
      if (a.state != Asked::kWaiting) continue;
      std::string path = SocketOf(folder, a.processId);
      if (a.socket.fd < 0) {
        a.socket.Reset(ConnectNow(path));
        if (a.socket.fd < 0) {
          if (errno == EAGAIN) {  // its queue of connections is full: again in a moment
            queueFull = true;
            continue;
          }
          a.state = Asked::kGone;
          ForgetDeadServer(path, a.processId);
          continue;
        }
      }
      if (!a.sent) {
        // a request is far smaller than a socket's buffer: it goes whole or not at all
        ssize_t n = ::send(a.socket.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n != static_cast<ssize_t>(frame.size())) {
          a.state = n < 0 && errno == EAGAIN ? Asked::kSilent : Asked::kGone;
          continue;
        }
        a.sent = true;
      }
      fds.push_back({a.socket.fd, POLLIN, 0});
      polled.push_back(&a);
    }
    if (enough(asked)) return;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if ((fds.empty() && !queueFull) || left <= 0) break;
    int wait = static_cast<int>(queueFull ? std::min<long long>(left, 20) : left);
    int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0 && errno != EINTR) break;
    for (size_t i = 0; r > 0 && i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Asked& a = *polled[i];
      switch (a.reader.Read(a.socket.fd, kMaxRequest)) {
        case FrameReader::kPartial:
          break;
        case FrameReader::kFrame:
          if (a.reader.Kind() == kReply) {
            a.reply = a.reader.TakePayload();
            a.state = Asked::kAnswered;
          } else {
            a.state = Asked::kSilent;  // what became of the request is unknown
          }
          a.socket.Reset();
          break;
        case FrameReader::kEnd:
        case FrameReader::kTooLarge:
          // the process took the request and gave no answer
          a.state = Asked::kSilent;
          a.socket.Reset();
          break;
      }
    }
  }
  for (Asked& a : asked) {
    if (a.state == Asked::kWaiting) a.state = Asked::kSilent;
    a.socket.Reset();
  }
}

// One request to the process's server; false when it cannot be reached or gave no answer.
bool Ask(const std::string& folder, DWORD processId, uint32_t kind, const std::string& request, std::string& reply) {
  std::vector<Asked> asked(1);
  asked[0].processId = processId;
  AskAll(folder, asked, kind, request, [](const std::vector<Asked>& a) { return a[0].state != Asked::kWaiting; });
  switch (asked[0].state) {
    case Asked::kAnswered:
      reply = std::move(asked[0].reply);
      return true;
    case Asked::kSilent:
      // the process is there but did not answer in time: what became of the request is unknown
      SetLastError(ERROR_TIMEOUT);
      return false;
    default:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
  }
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
  auto found = [](const Asked& a) {
    return a.state == Asked::kAnswered && a.reply.size() == 12 && GetU64(a.reply.data()) != 0;
  };
  std::vector<Asked> asked(processes.size());
  for (size_t i = 0; i < processes.size(); ++i) asked[i].processId = processes[i];
  // the lowest process id with such a window, once every lower one has answered or cannot
  AskAll(folder, asked, kFind, request, [&](const std::vector<Asked>& all) {
    for (const Asked& a : all) {
      if (a.state == Asked::kWaiting) return false;
      if (found(a)) return true;
    }
    return true;
  });
  for (const Asked& a : asked)
    if (found(a)) return ProxyFor(a.processId, HandleOf(GetU64(a.reply.data())));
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
  // a window of this process is brought forward on the display too
  if (target == hwnd && processId == GetCurrentProcessId())
    if (auto* backend = WindowBackend()) backend->WindowToForeground(hwnd);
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
