// DDE management over Unix sockets: each registered service listens on a socket in the user's
// runtime folder; a thread per service serves all its conversations from one poll loop and
// hands what they send to the instance's own thread through a message-only window, whose
// dispatch calls the instance's callback.
//
// No accepted transaction is dropped: when the instance's queue is full (by count or by bytes)
// the services stop reading, and what peers send waits in their sockets until the instance's
// thread has caught up. What cannot be taken at all (a frame cut off, too large or out of
// order) is written to the debugger output.
#include <win/ddeml.h>
#include <win/thread.h>
#include <win/window.h>

#include "platform/core/kernel.h"
#include "platform/core/local_socket.h"
#include "platform/core/native_window_seam.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lumetra::platform::localsock;
namespace localsock = lumetra::platform::localsock;

// Frame: u32 kind, u32 length, then length bytes.
// kUserTime (u32, before a transaction): the server time of the client's latest user action,
// handed over so that what the transaction asks for may come to the front.
enum FrameKind : uint32_t { kConnect = 1, kTransaction = 2, kAck = 3, kUserTime = 4 };
constexpr uint32_t kMaxFrame = 4u << 20;
constexpr int kConnectWaitMs = 5000;
constexpr UINT kWakeMessage = WM_USER + 1;
// Undelivered events an instance holds, by count and by bytes: at either the services stop
// reading, and they read again once the queue is down to half of both.
constexpr size_t kMaxQueuedEvents = 1000;
constexpr size_t kMaxQueuedBytes = size_t{16} << 20;
// Conversations a service holds at once; a conversation may be idle this long between frames.
constexpr size_t kMaxConversations = 64;
constexpr int kIdleConversationMs = 30000;
const wchar_t kWindowClass[] = L"LumetraDdeWindow";

// Service, topic and item names compare without regard to ASCII case.
std::wstring Folded(const std::wstring& text) { return lumetra::platform::AsciiLowered(text); }

bool SendFrame(int fd, FrameKind kind, const std::string& payload) { return localsock::SendFrame(fd, kind, payload); }

bool RecvFrame(int fd, uint32_t& kind, std::string& payload) {
  return localsock::RecvFrame(fd, kind, payload, kMaxFrame);
}

std::string SocketPath(const std::wstring& service) {
  std::string folder = lumetra::platform::RuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/dde." + lumetra::platform::EncodeObjectName(Folded(service)) + ".sock";
}

// The server side of one conversation. The service's thread reads it (core's PeerServer); the
// instance's thread answers on it.
struct ServerConv : Peer {
  enum Answer { kPending, kAccepted, kRefused };
  ServerConv(int fd, const std::wstring& serviceName) : Peer(fd), service(serviceName) {}
  const std::wstring service;  // the service the peer connected to, as it registered
  HCONV handle = nullptr;
  // Set by the service's thread when the connect frame arrives, before the connect event is
  // queued; read by the instance's thread after it takes that event.
  bool connected = false;
  std::wstring topic;
  // The callback's answer to the connect, given on the instance's thread; transactions of a
  // refused conversation are never delivered.
  std::atomic<int> answer{kPending};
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

struct Instance;

// The service's side of its conversations, on the service's thread (core's PeerServer).
class ServiceHandler : public PeerServer::Handler {
public:
  ServiceHandler(std::shared_ptr<Instance> inst, std::wstring name) : inst_(std::move(inst)), name_(std::move(name)) {}
  std::shared_ptr<Peer> Accept(int fd) override;
  bool Frame(const std::shared_ptr<Peer>& peer, uint32_t kind, std::string payload) override;
  void Ended(const std::shared_ptr<Peer>& peer, PeerServer::End how, size_t lostBytes) override;
  bool Paused() override;

private:
  std::shared_ptr<Instance> inst_;
  const std::wstring name_;
};

struct Service {
  Service(std::shared_ptr<Instance> inst, const std::wstring& serviceName)
      : name(serviceName), handler(std::move(inst), serviceName), server(Limits(), handler) {}
  static PeerServer::Limits Limits() {
    PeerServer::Limits limits;
    limits.maxPeers = kMaxConversations;
    limits.maxFrame = kMaxFrame;
    limits.idleMs = kIdleConversationMs;
    return limits;
  }
  std::wstring name;
  std::string path;
  ino_t inode = 0;
  UniqueFd listener;
  ServiceHandler handler;
  PeerServer server;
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
  size_t queuedBytes = 0;  // payload bytes of events
  bool readingPaused = false;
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
    inst->queuedBytes += event.payload.size();
    inst->events.push_back(std::move(event));
    if (!inst->wakePosted) {
      inst->wakePosted = true;
      post = true;
      window = inst->window;
    }
  }
  if (post) PostMessageW(window, kWakeMessage, 0, 0);
}

void Dropped(const std::wstring& service, const std::wstring& what) {
  OutputDebugStringW((L"DDE service " + service + L": " + what + L"\n").c_str());
}

std::shared_ptr<Peer> ServiceHandler::Accept(int fd) {
  auto conv = std::make_shared<ServerConv>(fd, name_);
  conv->handle = NewConvHandle();
  return conv;
}

bool ServiceHandler::Frame(const std::shared_ptr<Peer>& peer, uint32_t kind, std::string payload) {
  auto conv = std::static_pointer_cast<ServerConv>(peer);
  if (kind == kConnect && !conv->connected) {
    conv->topic = lumetra::platform::FromUtf16(payload);
    conv->connected = true;
    PushEvent(inst_, Event{Event::kConnectEvent, conv, {}});
    return true;
  }
  if (kind == kUserTime && conv->connected && payload.size() == 4) {
    lumetra::platform::HandOverUserTime(GetU32(payload.data()));
    return true;
  }
  if (kind == kTransaction && conv->connected && payload.size() >= 12) {
    if (conv->answer == ServerConv::kRefused) return false;  // never delivered
    PushEvent(inst_, Event{Event::kTransactionEvent, conv, std::move(payload)});
    return true;
  }
  // a frame out of order: the peer does not follow the conversation
  if (kind == kTransaction)
    Dropped(name_, L"a transaction of " + std::to_wstring(payload.size()) + L" bytes out of order was dropped");
  return false;
}

void ServiceHandler::Ended(const std::shared_ptr<Peer>& peer, PeerServer::End how, size_t lostBytes) {
  auto conv = std::static_pointer_cast<ServerConv>(peer);
  if (how == PeerServer::End::kTooLarge)
    Dropped(name_, L"a frame larger than " + std::to_wstring(kMaxFrame) + L" bytes was refused");
  else if (lostBytes > 0)
    Dropped(name_, L"a frame cut off after " + std::to_wstring(lostBytes) + L" bytes was dropped (" +
                       (how == PeerServer::End::kTimedOut ? L"not complete in time" : L"the peer went") + L")");
  if (conv->connected) PushEvent(inst_, Event{Event::kDisconnectEvent, conv, {}});
}

bool ServiceHandler::Paused() {
  std::lock_guard<std::mutex> guard(inst_->lock);
  if (inst_->events.size() >= kMaxQueuedEvents || inst_->queuedBytes >= kMaxQueuedBytes) inst_->readingPaused = true;
  return inst_->readingPaused;
}

// On the instance's thread, which must not wait for a peer that does not read its answers:
// such a peer loses the conversation instead.
void SendAck(ServerConv& conv, uint32_t value) {
  std::string payload;
  PutU32(payload, value);
  conv.SendNow(kAck, payload);
}

void Deliver(Instance& inst, Event& event) {
  HSZ topic = nullptr;
  HSZ service = nullptr;
  {
    std::lock_guard<std::mutex> guard(inst.lock);
    topic = HszOf(inst, event.conv->topic);
    service = HszOf(inst, event.conv->service);  // the one this conversation connected to
  }
  HCONV hconv = event.conv->handle;
  switch (event.kind) {
    case Event::kConnectEvent: {
      HDDEDATA accepted = inst.callback(XTYP_CONNECT, 0, nullptr, topic, service, nullptr, 0, 0);
      event.conv->answer = accepted ? ServerConv::kAccepted : ServerConv::kRefused;
      SendAck(*event.conv, accepted ? 1 : 0);
      if (!accepted) {
        event.conv->Shutdown();
        break;
      }
      if (!(inst.commands & CBF_SKIP_CONNECT_CONFIRMS))
        inst.callback(XTYP_CONNECT_CONFIRM, 0, hconv, topic, service, nullptr, 0, 0);
      break;
    }
    case Event::kTransactionEvent: {
      if (event.conv->answer != ServerConv::kAccepted) {  // sent before the refusal arrived
        Dropped(event.conv->service, L"a transaction of a refused conversation was not delivered");
        break;
      }
      // payload: u32 type, u32 format, u32 item length, item (UTF-16), data
      const std::string& p = event.payload;
      UINT type = GetU32(p.data());
      UINT format = GetU32(p.data() + 4);
      uint32_t itemLength = GetU32(p.data() + 8);
      if (itemLength > p.size() - 12) {
        Dropped(event.conv->service, L"a transaction with a damaged item was not delivered");
        SendAck(*event.conv, DDE_FNOTPROCESSED);
        break;
      }
      HSZ item = nullptr;
      if (itemLength) {
        std::lock_guard<std::mutex> guard(inst.lock);
        item = HszOf(inst, lumetra::platform::FromUtf16(p.substr(12, itemLength)));
      }
      DataHandle data{p.substr(12 + itemLength)};
      HDDEDATA result = inst.callback(type, format, hconv, topic, item, reinterpret_cast<HDDEDATA>(&data), 0, 0);
      SendAck(*event.conv, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result)));
      break;
    }
    case Event::kDisconnectEvent:
      if (event.conv->answer == ServerConv::kAccepted && !(inst.commands & CBF_SKIP_DISCONNECTS))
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
      inst->queuedBytes -= event.payload.size();
      if (inst->readingPaused && inst->events.size() <= kMaxQueuedEvents / 2 &&
          inst->queuedBytes <= kMaxQueuedBytes / 2) {
        inst->readingPaused = false;
        for (auto& [key, service] : inst->services) service->server.Wake();
      }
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
  service.server.Stop();
  if (service.thread.joinable()) service.thread.join();
  // Only our own socket file: a later server may have taken the name since.
  RemoveOwnSocket(service.path, service.inode);
}

UINT StartService(const std::shared_ptr<Instance>& inst, const std::wstring& name) {
  auto service = std::make_unique<Service>(inst, name);
  service->path = SocketPath(name);
  if (service->path.empty() || !service->server.Ready()) return DMLERR_SYS_ERROR;
  switch (localsock::Listen(service->path, service->listener, service->inode)) {
    case ListenResult::kListening:
      break;
    case ListenResult::kTaken:
      return DMLERR_DLL_USAGE;  // a live server has the name
    case ListenResult::kFailed:
      return DMLERR_SYS_ERROR;
  }
  Service* raw = service.get();
  service->thread = std::thread([raw] { raw->server.Run(raw->listener.fd); });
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
  if (path.empty()) {  // no runtime folder to reach any service in: no retry can help
    inst->lastError = DMLERR_SYS_ERROR;
    return nullptr;
  }
  auto socket = std::make_shared<UniqueFd>(localsock::Connect(path));
  uint32_t kind = 0;
  std::string answer;
  bool ok = socket->fd >= 0 && SendFrame(socket->fd, kConnect, lumetra::platform::ToUtf16LE(topicName)) &&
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
  std::string itemBytes = lumetra::platform::ToUtf16LE(itemName);
  std::string payload;
  PutU32(payload, type);
  PutU32(payload, format);
  PutU32(payload, static_cast<uint32_t>(itemBytes.size()));
  payload += itemBytes;
  payload.append(reinterpret_cast<const char*>(data), size);
  std::string userTime;
  if (unsigned long time = lumetra::platform::LastUserTime()) PutU32(userTime, static_cast<uint32_t>(time));
  if ((!userTime.empty() && !SendFrame(conv.socket->fd, kUserTime, userTime)) ||
      !SendFrame(conv.socket->fd, kTransaction, payload)) {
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
