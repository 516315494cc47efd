// Per-user stream sockets between processes of one user: framing, peer checks, connect and
// listen with the clean-up of socket files that dead processes left behind.
#include "platform/core/local_socket.h"

#include "platform/core/text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace lumetra::platform::localsock {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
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

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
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
  sockaddr_un address;
  if (!MakeAddress(path, address)) return -1;
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd < 0) return -1;
  // on a local socket the send time-out also bounds a connect to a server that does not accept
  SetSendWait(socket.fd, kPeerWaitMs);
  if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (!PeerIsSameUser(socket.fd)) return -1;
  int fd = socket.fd;
  socket.fd = -1;
  return fd;
}

void LimitSendWait(int fd) { SetSendWait(fd, kPeerWaitMs); }

ListenResult Listen(const std::string& path, UniqueFd& listener, ino_t& inode) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) return ListenResult::kFailed;
  // Between another server's bind and its listen, our probe would take its socket for a dead
  // one: the probe, the removal and our bind happen under this lock. The file stays.
  UniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) return ListenResult::kFailed;
  while (::flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) return ListenResult::kFailed;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return ListenResult::kFailed;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.fd >= 0 && ::connect(probe.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      return ListenResult::kTaken;
    ::unlink(path.c_str());  // left by a process that died
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return ListenResult::kFailed;
  if (::bind(fd.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return ListenResult::kFailed;
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd.fd, 16) != 0) {
    ::unlink(path.c_str());
    return ListenResult::kFailed;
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

}  // namespace lumetra::platform::localsock
