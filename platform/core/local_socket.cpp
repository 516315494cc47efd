// Per-user stream sockets between processes of one user: framing, peer checks, connect and
// listen with the clean-up of socket files that dead processes left behind, and the one poll
// loop that serves every peer of a listening socket.
//
// Divisions: framing and text fields; blocking sends and receives with their limits; connect
// and listen; FrameReader; Peer; PeerServer.
#include "platform/core/local_socket.h"

#include "platform/core/errors.h"
#include "platform/core/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace lumetra::platform::localsock {

namespace {

// Connections a server's queue holds before connects must wait: enough for a burst of copies
// started at once, while the loop takes them as fast as they come.
constexpr int kListenQueue = 128;
// What one read of a peer takes before the loop turns to the others.
constexpr size_t kReadSlice = 256 * 1024;

// A socket's address. A path longer than an address holds (a deep sandbox, a long runtime
// folder) is reached through this process's descriptor of its folder, "/proc/self/fd/N/name",
// which the kernel follows to the same file: the socket stays where its path says, whatever the
// path's length. The folder is held open while the address is in use.
class Address {
public:
  explicit Address(const std::string& path) {
    m_address.sun_family = AF_UNIX;
    if (path.empty()) {
      errno = ENOENT;
      return;
    }
    std::string name = path;
    if (name.size() >= sizeof m_address.sun_path) {
      size_t slash = path.rfind('/');
      if (slash == std::string::npos || slash + 1 == path.size()) {
        errno = ENAMETOOLONG;
        return;
      }
      m_folder.Reset(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (m_folder.fd < 0) return;
      name = "/proc/self/fd/" + std::to_string(m_folder.fd) + path.substr(slash);
      if (name.size() >= sizeof m_address.sun_path) {
        errno = ENAMETOOLONG;
        return;
      }
    }
    std::memcpy(m_address.sun_path, name.c_str(), name.size() + 1);
    m_ok = true;
  }
  Address(const Address&) = delete;
  Address& operator=(const Address&) = delete;

  bool Ok() const { return m_ok; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_address); }
  socklen_t Size() const { return sizeof m_address; }

private:
  sockaddr_un m_address{};
  UniqueFd m_folder;
  bool m_ok = false;
};

// A server that cannot listen leaves its process out of reach of the others: that is said, with
// the socket and the reason, and the caller gets the error.
ListenResult Refused(const std::string& path, const char* what, int error) {
  ReportFailure("The socket " + path + " cannot be made (" + what + ": " + std::strerror(error) +
                "): other processes cannot reach this one through it.\n");
  SetLastError(ErrorFromErrno(error));
  return ListenResult::kFailed;
}

void SetSendWait(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads exactly size bytes unless the deadline passes first.
bool RecvAllBy(int fd, char* buffer, size_t size, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd, static_cast<int>(left.count()))) return false;
    ssize_t n = ::recv(fd, buffer + done, size - done, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

UniqueFd::~UniqueFd() { Reset(); }

void UniqueFd::Reset(int f) {
  if (fd >= 0) ::close(fd);
  fd = f;
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

void PutU64(std::string& out, uint64_t value) {
  PutU32(out, static_cast<uint32_t>(value));
  PutU32(out, static_cast<uint32_t>(value >> 32));
}

uint64_t GetU64(const char* p) { return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32); }

void PutText(std::string& out, std::wstring_view text) {
  out.push_back(1);
  std::string bytes = ToUtf16LE(text);
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
}

void PutText(std::string& out, const wchar_t* text) {
  if (text) return PutText(out, std::wstring_view(text));
  out.push_back(0);
  PutU32(out, 0);
}

bool GetText(const std::string& in, size_t& offset, bool& present, std::wstring& text) {
  if (in.size() < offset || in.size() - offset < 5) return false;
  present = in[offset] != 0;
  uint32_t length = GetU32(in.data() + offset + 1);
  offset += 5;
  if (in.size() - offset < length) return false;
  text = FromUtf16(std::string_view(in).substr(offset, length));
  offset += length;
  return true;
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

bool SendFrame(int fd, uint32_t kind, const std::string& payload) {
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

bool SendFrameNow(int fd, uint32_t kind, const std::string& payload) {
  std::string frame;
  PutU32(frame, kind);
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  for (;;) {
    // a stream socket may take part of a frame; a peer left with half a frame is dropped
    ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == static_cast<ssize_t>(frame.size())) return true;
    if (n > 0) ::shutdown(fd, SHUT_RDWR);
    return false;
  }
}

bool RecvFrame(int fd, uint32_t& kind, std::string& payload, uint32_t maxFrame) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerWaitMs);
  char header[8];
  if (!RecvAllBy(fd, header, sizeof header, deadline)) return false;
  kind = GetU32(header);
  uint32_t length = GetU32(header + 4);
  if (length > maxFrame) return false;
  payload.assign(length, '\0');
  return length == 0 || RecvAllBy(fd, payload.data(), length, deadline);
}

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

int Connect(const std::string& path) {
  Address address(path);
  if (!address.Ok()) return -1;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd < 0) return -1;
  // on a local socket the send time-out also bounds a connect to a server that does not accept
  SetSendWait(socket.fd, kPeerWaitMs);
  if (::connect(socket.fd, address.Get(), address.Size()) != 0) return -1;
  if (!PeerIsSameUser(socket.fd)) return -1;
  int fd = socket.fd;
  socket.fd = -1;
  return fd;
}

int ConnectNow(const std::string& path) {
  Address address(path);
  if (!address.Ok()) return -1;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd < 0) return -1;
  // on a local socket a connect either gets into the server's queue at once or fails
  if (::connect(socket.fd, address.Get(), address.Size()) != 0) return -1;
  if (!PeerIsSameUser(socket.fd)) {
    errno = EACCES;
    return -1;
  }
  int fd = socket.fd;
  socket.fd = -1;
  return fd;
}

void LimitSendWait(int fd) { SetSendWait(fd, kPeerWaitMs); }

ListenResult Listen(const std::string& path, UniqueFd& listener, ino_t& inode) {
  Address address(path);
  if (!address.Ok()) return Refused(path, "its address", errno);
  // Between another server's bind and its listen, our probe would take its socket for a dead
  // one: the probe, the removal and our bind happen under this lock. The file stays.
  UniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) return Refused(path, "its lock file", errno);
  while (::flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) return Refused(path, "its lock", errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return Refused(path, "something else has its name", EEXIST);
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.fd >= 0 && ::connect(probe.fd, address.Get(), address.Size()) == 0) return ListenResult::kTaken;
    ::unlink(path.c_str());  // left by a process that died
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return Refused(path, "a socket", errno);
  if (::bind(fd.fd, address.Get(), address.Size()) != 0) return Refused(path, "bind", errno);
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd.fd, kListenQueue) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return Refused(path, "listen", error);
  }
  inode = st.st_ino;
  listener.fd = fd.fd;
  fd.fd = -1;
  return ListenResult::kListening;
}

void RemoveOwnSocket(const std::string& path, ino_t inode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
}

// ---- FrameReader ---------------------------------------------------------------------------

FrameReader::Status FrameReader::Read(int fd, uint32_t maxFrame) {
  size_t taken = 0;
  for (;;) {
    if (taken >= kReadSlice) return kPartial;  // the others get their turn; poll says there is more
    ssize_t n = 0;
    if (have_ < sizeof header_) {
      n = ::recv(fd, header_ + have_, sizeof header_ - have_, MSG_DONTWAIT);
      if (n > 0) {
        have_ += static_cast<size_t>(n);
        taken += static_cast<size_t>(n);
        if (have_ < sizeof header_) continue;
        uint32_t length = GetU32(header_ + 4);
        if (length > maxFrame) return kTooLarge;
        payload_.clear();
        if (length == 0) return kFrame;
        continue;
      }
    } else {
      // the payload grows with what arrives, never with what a header announces
      size_t length = GetU32(header_ + 4);
      size_t want = std::min(length - payload_.size(), kReadSlice - taken);
      size_t at = payload_.size();
      payload_.resize(at + want);
      n = ::recv(fd, payload_.data() + at, want, MSG_DONTWAIT);
      payload_.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) {
        taken += static_cast<size_t>(n);
        if (payload_.size() == length) return kFrame;
        continue;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kPartial;
    return kEnd;
  }
}

std::string FrameReader::TakePayload() {
  have_ = 0;
  std::string out;
  out.swap(payload_);
  return out;
}

// ---- Peer ----------------------------------------------------------------------------------

Peer::Peer(int fd) : fd_(fd) {}

Peer::~Peer() { Close(); }

bool Peer::SendNow(uint32_t kind, const std::string& payload) {
  std::lock_guard<std::mutex> guard(lock_);
  return fd_ >= 0 && SendFrameNow(fd_, kind, payload);
}

void Peer::Shutdown() {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void Peer::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- PeerServer ----------------------------------------------------------------------------

PeerServer::PeerServer(const Limits& limits, Handler& handler) : limits_(limits), handler_(handler) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_.fd = fds[0];
    wakeWrite_.fd = fds[1];
  }
}

PeerServer::~PeerServer() = default;

void PeerServer::Stop() {
  stop_ = true;
  Wake();
}

void PeerServer::Wake() {
  char byte = 1;
  // a full pipe already holds a wake-up
  if (wakeWrite_.fd >= 0 && ::write(wakeWrite_.fd, &byte, 1) < 0) return;
}

void PeerServer::Finish(const std::shared_ptr<Peer>& peer, End how) {
  size_t lost = peer->reader_.Held();
  peer->Close();
  handler_.Ended(peer, how, lost);
}

// Reads the peer's frames until it has no more now, it ends, or reading pauses. False when the
// conversation is over (how says why).
bool PeerServer::Serve(const std::shared_ptr<Peer>& peer, Clock::time_point now, bool& paused, End& how) {
  for (;;) {
    bool started = peer->reader_.Started();
    int fd = peer->fd_;  // only this thread changes it
    switch (peer->reader_.Read(fd, limits_.maxFrame)) {
      case FrameReader::kPartial:
        if (!started && peer->reader_.Started() && peer->framed_)
          peer->deadline_ = now + std::chrono::milliseconds(limits_.frameMs);
        return true;
      case FrameReader::kEnd:
        how = End::kClosed;
        return false;
      case FrameReader::kTooLarge:
        how = End::kTooLarge;
        return false;
      case FrameReader::kFrame: {
        uint32_t kind = peer->reader_.Kind();
        peer->framed_ = true;
        if (!handler_.Frame(peer, kind, peer->reader_.TakePayload())) {
          how = End::kDone;
          return false;
        }
        peer->deadline_ =
            limits_.idleMs > 0 ? now + std::chrono::milliseconds(limits_.idleMs) : Clock::time_point::max();
        if (handler_.Paused()) {
          paused = true;  // the next frame waits in the socket
          return true;
        }
        break;
      }
    }
  }
}

void PeerServer::Run(int listener) {
  if (!Ready()) return;
  int flags = ::fcntl(listener, F_GETFL);
  if (flags >= 0) ::fcntl(listener, F_SETFL, flags | O_NONBLOCK);
  std::vector<std::shared_ptr<Peer>> peers;  // this thread's own
  bool paused = false;
  Clock::time_point acceptAgain{};  // after running out of descriptors
  auto firstWait = std::chrono::milliseconds(limits_.firstFrameMs);
  auto idleWait = std::chrono::milliseconds(limits_.idleMs);
  // Whether the loop reads the peer now, and so whether its deadline runs.
  auto reads = [&](const Peer& peer) { return !paused || peer.reader_.Started(); };
  auto givesWay = [](const Peer& peer) { return !peer.framed_; };

  while (!stop_) {
    Clock::time_point now = Clock::now();
    bool wasPaused = paused;
    paused = handler_.Paused();
    if (wasPaused && !paused) {
      // the time spent paused was ours, not the peers'
      for (auto& peer : peers) {
        if (peer->reader_.Started()) continue;
        if (!peer->framed_)
          peer->deadline_ = now + firstWait;
        else if (limits_.idleMs > 0)
          peer->deadline_ = now + idleWait;
      }
    }
    bool room = peers.size() < limits_.maxPeers ||
                std::any_of(peers.begin(), peers.end(), [&](const auto& p) { return givesWay(*p); });
    bool accepting = !paused && room && now >= acceptAgain;

    std::vector<pollfd> fds;
    fds.push_back({wakeRead_.fd, POLLIN, 0});
    fds.push_back({accepting ? listener : -1, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (auto& peer : peers) {
      bool reading = reads(*peer);
      fds.push_back({reading ? peer->fd_ : -1, POLLIN, 0});
      if (reading) next = std::min(next, peer->deadline_);
    }
    if (!accepting && room && !paused) next = std::min(next, acceptAgain);
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && fds[0].revents) {
      char drain[64];
      while (::read(wakeRead_.fd, drain, sizeof drain) > 0) {}
    }
    if (stop_) break;
    now = Clock::now();

    // 2, 3: the peers with something to read (or an end to see)
    std::vector<std::pair<std::shared_ptr<Peer>, End>> ended;
    std::vector<std::shared_ptr<Peer>> kept;
    for (size_t i = 0; i < peers.size(); ++i) {
      auto& peer = peers[i];
      End how = End::kClosed;
      if (r > 0 && fds[i + 2].fd >= 0 && fds[i + 2].revents && reads(*peer) && !Serve(peer, now, paused, how)) {
        ended.emplace_back(peer, how);
        continue;
      }
      kept.push_back(peer);
    }
    peers.swap(kept);

    // 1: new peers, each read at once (a well-behaved one has sent its first frame already)
    if (r > 0 && fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      for (int taken = 0; taken < 64 && !paused; ++taken) {
        if (peers.size() >= limits_.maxPeers) {
          auto oldest = peers.end();
          for (auto it = peers.begin(); it != peers.end(); ++it)
            if (givesWay(**it) && (oldest == peers.end() || (*it)->accepted_ < (*oldest)->accepted_)) oldest = it;
          if (oldest == peers.end()) break;
          ended.emplace_back(*oldest, End::kGaveWay);
          peers.erase(oldest);
        }
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EMFILE || errno == ENFILE)  // the listener stays readable: try again a little later
            acceptAgain = now + std::chrono::milliseconds(50);
          break;
        }
        if (!PeerIsSameUser(fd)) {  // another user's process may not talk to this one
          ::close(fd);
          continue;
        }
        std::shared_ptr<Peer> peer = handler_.Accept(fd);
        if (!peer) continue;
        peer->accepted_ = now;
        peer->deadline_ = now + firstWait;
        End how = End::kClosed;
        if (Serve(peer, now, paused, how))
          peers.push_back(peer);
        else
          ended.emplace_back(peer, how);
      }
    }

    // deadlines of the peers being read
    kept.clear();
    for (auto& peer : peers) {
      if (reads(*peer) && now >= peer->deadline_)
        ended.emplace_back(peer, End::kTimedOut);
      else
        kept.push_back(peer);
    }
    peers.swap(kept);

    // 4: the peers that ended are finished
    for (auto& [peer, how] : ended) Finish(peer, how);
  }
  for (auto& peer : peers) Finish(peer, End::kStopped);
}

}  // namespace lumetra::platform::localsock
