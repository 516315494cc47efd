// DDE management over Unix sockets: each registered service listens on a socket in the user's
// runtime folder; a listener thread reads frames and hands them to the server's own thread
// through a message-only window, whose dispatch calls the instance's callback.
#include <win/ddeml.h>
#include <win/thread.h>
#include <win/window.h>

#include "../thread/KernelObject.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frame: u32 kind, u32 length, then length bytes.
enum FrameKind : uint32_t { kConnect = 1, kTransaction = 2, kAck = 3 };
constexpr uint32_t kMaxFrame = 4u << 20;
constexpr int kConnectWaitMs = 5000;
constexpr int kFrameReadTimeoutSec = 2;
constexpr UINT kWakeMessage = WM_USER + 1;
const wchar_t kWindowClass[] = L"LumetraDdeWindow";

std::string ToUtf16Bytes(const std::wstring& text) {
  std::string out;
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xff));
    out.push_back(static_cast<char>((unit >> 8) & 0xff));
  };
  for (wchar_t ch : text) {
    uint32_t c = static_cast<uint32_t>(ch);
    if (c >= 0x10000) {
      c -= 0x10000;
      put(0xD800 + (c >> 10));
      put(0xDC00 + (c & 0x3ff));
    } else {
      put(c);
    }
  }
  return out;
}

std::wstring FromUtf16Bytes(const std::string& bytes) {
  std::wstring out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(unit));
  }
  return out;
}

std::wstring Folded(const std::wstring& text) {
  std::wstring out(text);
  for (auto& ch : out) ch = static_cast<wchar_t>(std::towlower(ch));
  return out;
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SendFrame(int fd, FrameKind kind, const std::string& payload) {
  std::string frame;
  PutU32(frame, kind);
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  return SendAll(fd, frame);
}

bool RecvAll(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, buffer + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool RecvFrame(int fd, uint32_t& kind, std::string& payload) {
  char header[8];
  if (!RecvAll(fd, header, sizeof header)) return false;
  kind = GetU32(header);
  uint32_t length = GetU32(header + 4);
  if (length > kMaxFrame) return false;
  payload.assign(length, '\0');
  return length == 0 || RecvAll(fd, payload.data(), length);
}

// Waits up to ms for fd to become readable.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Keeps alphanumerics and '.', '-', '_'; the rest as hexadecimal, so every name is a file name.
std::string SocketPath(const std::wstring& service) {
  std::string folder = lumetra::platform::RuntimeFolder();
  if (folder.empty()) return {};
  std::string name;
  for (wchar_t ch : Folded(service)) {
    if ((ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9') || ch == L'.' || ch == L'-' || ch == L'_') {
      name.push_back(static_cast<char>(ch));
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%%%x", static_cast<unsigned>(ch));
      name += hex;
    }
  }
  return folder + "/dde." + name + ".sock";
}

struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f = -1) : fd(f) {}
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
};

// The server side of one conversation: the listener thread reads, the server thread writes acks.
struct ServerConv {
  explicit ServerConv(int f) : socket(f) {}
  UniqueFd socket;
  HCONV handle = nullptr;
  std::wstring topic;  // set when the connect frame arrived
};

struct Event {
  enum Kind { kConnectEvent, kTransactionEvent, kDisconnectEvent } kind;
  std::shared_ptr<ServerConv> conv;
  std::string payload;
};

struct DataHandle {
  std::string bytes;
};

struct StringHandle {
  std::wstring text;
  int references = 0;
};

struct Service {
  std::wstring name;
  std::string path;
  ino_t inode = 0;
  UniqueFd listener;
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::thread thread;
};

struct ClientConv {
  DWORD instance = 0;
  std::shared_ptr<UniqueFd> socket;
  int unreadAcks = 0;  // answers to transactions sent without waiting
};

struct Instance {
  DWORD id = 0;
  PFNCALLBACK callback = nullptr;
  DWORD commands = 0;
  DWORD threadId = 0;
  HWND window = nullptr;
  std::atomic<UINT> lastError{DMLERR_NO_ERROR};
  // All below guarded by Instance::lock.
  std::mutex lock;
  std::map<std::wstring, std::unique_ptr<StringHandle>> strings;  // folded text -> handle
  std::map<std::wstring, std::unique_ptr<Service>> services;      // folded name -> service
  std::deque<Event> events;
  bool wakePosted = false;
};

// The process's instances and client conversations; guarded by g_lock.
std::mutex g_lock;
std::map<DWORD, std::shared_ptr<Instance>> g_instances;
std::map<HCONV, ClientConv> g_clientConvs;
DWORD g_nextInstance = 1;
uintptr_t g_nextConv = 1;

std::shared_ptr<Instance> FindInstance(DWORD id) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_instances.find(id);
  return it == g_instances.end() ? nullptr : it->second;
}

HCONV NewConvHandle() {
  std::lock_guard<std::mutex> guard(g_lock);
  return reinterpret_cast<HCONV>(g_nextConv++);
}

bool IsOwnHsz(Instance& inst, HSZ hsz) {
  for (auto& [key, handle] : inst.strings)
    if (reinterpret_cast<HSZ>(handle.get()) == hsz) return true;
  return false;
}

// The handle of text in the instance, made when missing (with no reference of its own).
HSZ HszOf(Instance& inst, const std::wstring& text) {
  auto& slot = inst.strings[Folded(text)];
  if (!slot) {
    slot = std::make_unique<StringHandle>();
    slot->text = text;
  }
  return reinterpret_cast<HSZ>(slot.get());
}

void PushEvent(const std::shared_ptr<Instance>& inst, Event event) {
  bool post = false;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> guard(inst->lock);
    inst->events.push_back(std::move(event));
    if (!inst->wakePosted) {
      inst->wakePosted = true;
      post = true;
      window = inst->window;
    }
  }
  if (post) PostMessageW(window, kWakeMessage, 0, 0);
}

void Listen(std::shared_ptr<Instance> inst, Service* service) {
  std::vector<std::shared_ptr<ServerConv>> convs;  // owned by this thread
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({service->wakeRead.fd, POLLIN, 0});
    fds.push_back({service->listener.fd, POLLIN, 0});
    for (auto& conv : convs) fds.push_back({conv->socket.fd, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(service->listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        auto conv = std::make_shared<ServerConv>(fd);
        if (!PeerIsSameUser(fd)) {
          continue;  // another user's process may not talk to this one; the fd closes here
        }
        timeval tv{kFrameReadTimeoutSec, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        conv->handle = NewConvHandle();
        convs.push_back(conv);
      }
    }
    std::vector<std::shared_ptr<ServerConv>> kept;
    for (size_t i = 0; i < convs.size(); ++i) {
      auto& conv = convs[i];
      if (!fds[i + 2].revents) {
        kept.push_back(conv);
        continue;
      }
      uint32_t kind = 0;
      std::string payload;
      bool ok = RecvFrame(conv->socket.fd, kind, payload);
      if (ok && kind == kConnect && conv->topic.empty()) {
        conv->topic = FromUtf16Bytes(payload);
        PushEvent(inst, Event{Event::kConnectEvent, conv, {}});
        kept.push_back(conv);
      } else if (ok && kind == kTransaction && !conv->topic.empty() && payload.size() >= 12) {
        PushEvent(inst, Event{Event::kTransactionEvent, conv, std::move(payload)});
        kept.push_back(conv);
      } else {
        // end of the conversation, or a frame out of order: drop the peer
        ::shutdown(conv->socket.fd, SHUT_RDWR);
        if (!conv->topic.empty()) PushEvent(inst, Event{Event::kDisconnectEvent, conv, {}});
      }
    }
    convs.swap(kept);
  }
  for (auto& conv : convs) ::shutdown(conv->socket.fd, SHUT_RDWR);
}

void SendAck(ServerConv& conv, uint32_t value) {
  std::string payload;
  PutU32(payload, value);
  SendFrame(conv.socket.fd, kAck, payload);
}

void Deliver(Instance& inst, Event& event) {
  HSZ topic = nullptr;
  HSZ service = nullptr;
  {
    std::lock_guard<std::mutex> guard(inst.lock);
    topic = HszOf(inst, event.conv->topic);
    if (!inst.services.empty()) service = HszOf(inst, inst.services.begin()->second->name);
  }
  HCONV hconv = event.conv->handle;
  switch (event.kind) {
    case Event::kConnectEvent: {
      HDDEDATA accepted = inst.callback(XTYP_CONNECT, 0, nullptr, topic, service, nullptr, 0, 0);
      SendAck(*event.conv, accepted ? 1 : 0);
      if (accepted && !(inst.commands & CBF_SKIP_CONNECT_CONFIRMS))
        inst.callback(XTYP_CONNECT_CONFIRM, 0, hconv, topic, service, nullptr, 0, 0);
      break;
    }
    case Event::kTransactionEvent: {
      // payload: u32 type, u32 format, u32 item length, item (UTF-16), data
      const std::string& p = event.payload;
      UINT type = GetU32(p.data());
      UINT format = GetU32(p.data() + 4);
      uint32_t itemLength = GetU32(p.data() + 8);
      if (itemLength > p.size() - 12) {
        SendAck(*event.conv, DDE_FNOTPROCESSED);
        break;
      }
      HSZ item = nullptr;
      if (itemLength) {
        std::lock_guard<std::mutex> guard(inst.lock);
        item = HszOf(inst, FromUtf16Bytes(p.substr(12, itemLength)));
      }
      DataHandle data{p.substr(12 + itemLength)};
      HDDEDATA result = inst.callback(type, format, hconv, topic, item, reinterpret_cast<HDDEDATA>(&data), 0, 0);
      SendAck(*event.conv, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result)));
      break;
    }
    case Event::kDisconnectEvent:
      if (!(inst.commands & CBF_SKIP_DISCONNECTS))
        inst.callback(XTYP_DISCONNECT, 0, hconv, nullptr, nullptr, nullptr, 0, 0);
      break;
  }
}

LRESULT DdeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kWakeMessage) return DefWindowProcW(hwnd, message, wParam, lParam);
  auto inst = FindInstance(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
  if (!inst) return 0;
  {
    std::lock_guard<std::mutex> guard(inst->lock);
    inst->wakePosted = false;
  }
  for (;;) {
    Event event;
    {
      std::lock_guard<std::mutex> guard(inst->lock);
      if (inst->events.empty()) break;
      event = std::move(inst->events.front());
      inst->events.pop_front();
    }
    Deliver(*inst, event);
  }
  return 0;
}

bool EnsureWindowClass() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DdeWindowProc;
    wc.lpszClassName = kWindowClass;
    registered = RegisterClassExW(&wc) != 0;
  });
  return registered;
}

void StopService(Service& service) {
  char byte = 1;
  if (::write(service.wakeWrite.fd, &byte, 1) < 0) {
    // the pipe cannot be full with one byte; nothing else to do
  }
  if (service.thread.joinable()) service.thread.join();
  struct stat st{};
  // Only our own socket file: a later server may have taken the name since.
  if (::lstat(service.path.c_str(), &st) == 0 && st.st_ino == service.inode) ::unlink(service.path.c_str());
}

UINT StartService(const std::shared_ptr<Instance>& inst, const std::wstring& name) {
  auto service = std::make_unique<Service>();
  service->name = name;
  service->path = SocketPath(name);
  if (service->path.empty()) return DMLERR_SYS_ERROR;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (service->path.size() >= sizeof address.sun_path) return DMLERR_SYS_ERROR;
  std::memcpy(address.sun_path, service->path.c_str(), service->path.size() + 1);

  struct stat st{};
  if (::lstat(service->path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return DMLERR_SYS_ERROR;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.fd >= 0 && ::connect(probe.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return DMLERR_DLL_USAGE;  // a live server has the name
    ::unlink(service->path.c_str());  // left by a process that died
  }
  service->listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (service->listener.fd < 0) return DMLERR_SYS_ERROR;
  if (::bind(service->listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return DMLERR_SYS_ERROR;
  if (::chmod(service->path.c_str(), 0600) != 0 || ::lstat(service->path.c_str(), &st) != 0 ||
      ::listen(service->listener.fd, 16) != 0) {
    ::unlink(service->path.c_str());
    return DMLERR_SYS_ERROR;
  }
  service->inode = st.st_ino;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::unlink(service->path.c_str());
    return DMLERR_SYS_ERROR;
  }
  service->wakeRead.fd = pipeFds[0];
  service->wakeWrite.fd = pipeFds[1];
  Service* raw = service.get();
  service->thread = std::thread(Listen, inst, raw);
  std::lock_guard<std::mutex> guard(inst->lock);
  inst->services[Folded(name)] = std::move(service);
  return DMLERR_NO_ERROR;
}

bool HszText(Instance& inst, HSZ hsz, std::wstring& text) {
  std::lock_guard<std::mutex> guard(inst.lock);
  if (!hsz || !IsOwnHsz(inst, hsz)) return false;
  text = reinterpret_cast<StringHandle*>(hsz)->text;
  return true;
}

}  // namespace

UINT DdeInitializeW(LPDWORD instance, PFNCALLBACK callback, DWORD commands, DWORD) {
  if (!instance || !callback) return DMLERR_INVALIDPARAMETER;
  if (*instance != 0) return DMLERR_INVALIDPARAMETER;  // re-initialisation is not supported
  if (!EnsureWindowClass()) return DMLERR_SYS_ERROR;
  auto inst = std::make_shared<Instance>();
  inst->callback = callback;
  inst->commands = commands;
  inst->threadId = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    inst->id = g_nextInstance++;
  }
  inst->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!inst->window) return DMLERR_SYS_ERROR;
  SetWindowLongPtrW(inst->window, GWLP_USERDATA, static_cast<LONG_PTR>(inst->id));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_instances[inst->id] = inst;
  }
  *instance = inst->id;
  return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD instance) {
  std::shared_ptr<Instance> inst;
  std::vector<HCONV> convs;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_instances.find(instance);
    if (it == g_instances.end()) return FALSE;
    inst = it->second;
    g_instances.erase(it);
    for (auto& [handle, conv] : g_clientConvs)
      if (conv.instance == instance) convs.push_back(handle);
    for (HCONV handle : convs) g_clientConvs.erase(handle);
  }
  std::map<std::wstring, std::unique_ptr<Service>> services;
  {
    std::lock_guard<std::mutex> guard(inst->lock);
    services.swap(inst->services);
  }
  for (auto& [key, service] : services) StopService(*service);
  DestroyWindow(inst->window);
  return TRUE;
}

UINT DdeGetLastError(DWORD instance) {
  auto inst = FindInstance(instance);
  if (!inst) return DMLERR_DLL_NOT_INITIALIZED;
  return inst->lastError.exchange(DMLERR_NO_ERROR);
}

HSZ DdeCreateStringHandleW(DWORD instance, LPCWSTR text, int codePage) {
  auto inst = FindInstance(instance);
  if (!inst) return nullptr;
  if (!text || (codePage != 0 && codePage != CP_WINUNICODE)) {
    inst->lastError = DMLERR_INVALIDPARAMETER;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(inst->lock);
  HSZ hsz = HszOf(*inst, text);
  reinterpret_cast<StringHandle*>(hsz)->references++;
  return hsz;
}

BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz) {
  auto inst = FindInstance(instance);
  if (!inst) return FALSE;
  std::lock_guard<std::mutex> guard(inst->lock);
  if (!hsz || !IsOwnHsz(*inst, hsz)) {
    inst->lastError = DMLERR_INVALIDPARAMETER;
    return FALSE;
  }
  // Handles stay valid for the instance's life: callbacks may still hold them.
  auto* handle = reinterpret_cast<StringHandle*>(hsz);
  if (handle->references > 0) handle->references--;
  return TRUE;
}

HDDEDATA DdeNameService(DWORD instance, HSZ service, HSZ, UINT command) {
  auto inst = FindInstance(instance);
  if (!inst) return nullptr;
  std::wstring name;
  if (!HszText(*inst, service, name) || (command != DNS_REGISTER && command != DNS_UNREGISTER)) {
    inst->lastError = DMLERR_INVALIDPARAMETER;
    return nullptr;
  }
  if (command == DNS_REGISTER) {
    {
      std::lock_guard<std::mutex> guard(inst->lock);
      if (inst->services.count(Folded(name))) return reinterpret_cast<HDDEDATA>(1);
    }
    UINT error = StartService(inst, name);
    if (error != DMLERR_NO_ERROR) {
      inst->lastError = error;
      return nullptr;
    }
    return reinterpret_cast<HDDEDATA>(1);
  }
  std::unique_ptr<Service> stopped;
  {
    std::lock_guard<std::mutex> guard(inst->lock);
    auto it = inst->services.find(Folded(name));
    if (it == inst->services.end()) {
      inst->lastError = DMLERR_INVALIDPARAMETER;
      return nullptr;
    }
    stopped = std::move(it->second);
    inst->services.erase(it);
  }
  StopService(*stopped);
  return reinterpret_cast<HDDEDATA>(1);
}

HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT context) {
  auto inst = FindInstance(instance);
  if (!inst) return nullptr;
  std::wstring serviceName, topicName;
  if (context || !HszText(*inst, service, serviceName) || !HszText(*inst, topic, topicName) || topicName.empty()) {
    inst->lastError = DMLERR_INVALIDPARAMETER;
    return nullptr;
  }
  std::string path = SocketPath(serviceName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    inst->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  auto socket = std::make_shared<UniqueFd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  uint32_t kind = 0;
  std::string answer;
  bool ok = socket->fd >= 0 && ::connect(socket->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            PeerIsSameUser(socket->fd) && SendFrame(socket->fd, kConnect, ToUtf16Bytes(topicName)) &&
            WaitReadable(socket->fd, kConnectWaitMs) && RecvFrame(socket->fd, kind, answer) && kind == kAck &&
            answer.size() == 4 && GetU32(answer.data()) != 0;
  if (!ok) {
    inst->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return nullptr;
  }
  HCONV handle = NewConvHandle();
  std::lock_guard<std::mutex> guard(g_lock);
  g_clientConvs[handle] = ClientConv{instance, socket, 0};
  return handle;
}

BOOL DdeDisconnect(HCONV conversation) {
  std::lock_guard<std::mutex> guard(g_lock);
  // the socket closes with the record; the server sees the end after the frames already sent
  return g_clientConvs.erase(conversation) ? TRUE : FALSE;
}

HDDEDATA DdeClientTransaction(LPBYTE data, DWORD size, HCONV conversation, HSZ item, UINT format, UINT type,
                              DWORD timeout, LPDWORD result) {
  ClientConv conv;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_clientConvs.find(conversation);
    if (it == g_clientConvs.end()) return nullptr;
    conv = it->second;
  }
  auto inst = FindInstance(conv.instance);
  if (!inst) return nullptr;
  std::wstring itemName;
  bool validItem = type == XTYP_EXECUTE ? true : HszText(*inst, item, itemName);
  if ((type != XTYP_EXECUTE && type != XTYP_POKE) || !validItem || (size && !data) || timeout == TIMEOUT_ASYNC ||
      size > kMaxFrame - 64) {
    inst->lastError = DMLERR_INVALIDPARAMETER;
    return nullptr;
  }
  std::string itemBytes = ToUtf16Bytes(itemName);
  std::string payload;
  PutU32(payload, type);
  PutU32(payload, format);
  PutU32(payload, static_cast<uint32_t>(itemBytes.size()));
  payload += itemBytes;
  payload.append(reinterpret_cast<const char*>(data), size);
  if (!SendFrame(conv.socket->fd, kTransaction, payload)) {
    inst->lastError = DMLERR_SERVER_DIED;
    return nullptr;
  }
  UINT timeoutError = type == XTYP_EXECUTE ? DMLERR_EXECACKTIMEOUT : DMLERR_POKEACKTIMEOUT;
  auto remember = [&](int unread) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_clientConvs.find(conversation);
    if (it != g_clientConvs.end()) it->second.unreadAcks = unread;
  };
  if (timeout == 0) {
    remember(conv.unreadAcks + 1);
    inst->lastError = timeoutError;
    return nullptr;
  }
  auto deadline = lumetra::platform::Clock::now() + std::chrono::milliseconds(timeout);
  int unread = conv.unreadAcks + 1;
  uint32_t answer = 0;
  while (unread > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - lumetra::platform::Clock::now());
    uint32_t kind = 0;
    std::string frame;
    if (left.count() <= 0 || !WaitReadable(conv.socket->fd, static_cast<int>(left.count()))) {
      remember(unread);
      inst->lastError = timeoutError;
      return nullptr;
    }
    if (!RecvFrame(conv.socket->fd, kind, frame) || kind != kAck || frame.size() != 4) {
      remember(0);
      inst->lastError = DMLERR_SERVER_DIED;
      return nullptr;
    }
    answer = GetU32(frame.data());
    --unread;
  }
  remember(0);
  if (result) *result = answer & 0xffff;
  if (!(answer & DDE_FACK)) {
    inst->lastError = (answer & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED;
    return nullptr;
  }
  return reinterpret_cast<HDDEDATA>(1);
}

DWORD DdeGetData(HDDEDATA data, LPBYTE buffer, DWORD maxBytes, DWORD offset) {
  if (!data || reinterpret_cast<uintptr_t>(data) == 1) return 0;
  const auto* handle = reinterpret_cast<const DataHandle*>(data);
  if (offset > handle->bytes.size()) return 0;
  DWORD available = static_cast<DWORD>(handle->bytes.size() - offset);
  if (!buffer) return available;
  DWORD count = std::min(available, maxBytes);
  std::memcpy(buffer, handle->bytes.data() + offset, count);
  return count;
}
