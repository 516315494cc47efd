// Inside the platform layer: the per-user Unix stream sockets that carry conversations between
// processes of one user (DDE, cross-process window messages). Frames are a u32 kind, a u32
// length and the payload; numbers are little-endian; text is UTF-16LE by the layer's one codec
// (core/text.h), so what UTF-16 cannot carry arrives as U+FFFD, as it does in the registry.
// Servers serve all their peers from one poll loop (PeerServer), so no peer can hold another.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace lumetra::platform::localsock {

struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f = -1) : fd(f) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // Closes the descriptor held and takes f.
  void Reset(int f = -1);
};

void PutU32(std::string& out, uint32_t value);
uint32_t GetU32(const char* p);
void PutU64(std::string& out, uint64_t value);
uint64_t GetU64(const char* p);
// A text field: a presence byte (0 for a null text), a u32 byte count, the UTF-16LE bytes.
void PutText(std::string& out, std::wstring_view text);
void PutText(std::string& out, const wchar_t* text);
// Reads a field written by PutText at offset and moves past it; false when the payload is short.
bool GetText(const std::string& in, size_t& offset, bool& present, std::wstring& text);

// Every call below that waits for a peer waits at most this long in all: a peer that stops
// in the middle (or never reads) costs a conversation, never a thread.
constexpr int kPeerWaitMs = 2000;

bool SendAll(int fd, const std::string& bytes);
bool SendFrame(int fd, uint32_t kind, const std::string& payload);
// Sends only when the whole frame fits in the socket's buffer now; never waits.
bool SendFrameNow(int fd, uint32_t kind, const std::string& payload);
bool RecvAll(int fd, char* buffer, size_t size);
// False on a short read, a frame longer than maxFrame, or a frame not complete within
// kPeerWaitMs of its first byte being awaited.
bool RecvFrame(int fd, uint32_t& kind, std::string& payload, uint32_t maxFrame);
// Waits up to ms for fd to become readable.
bool WaitReadable(int fd, int ms);
// Whether the process at the other end runs as the same user as this one.
bool PeerIsSameUser(int fd);

// A connected socket to the server at path, whose peer runs as our user; -1 otherwise. A
// server whose queue of connections is full is given up after kPeerWaitMs, and sends on the
// socket wait no longer than that.
int Connect(const std::string& path);
// The same without any wait: a non-blocking socket, or -1 with errno (EAGAIN when the server's
// queue of connections is full, EACCES when its process runs as another user).
int ConnectNow(const std::string& path);
// Sends on an accepted socket wait at most kPeerWaitMs.
void LimitSendWait(int fd);

enum class ListenResult { kListening, kTaken, kFailed };
// Binds and listens at path (mode 0600). A socket file left by a dead server is replaced; one
// with a live server gives kTaken. inode identifies our file, so that only we remove it. Two
// servers starting at once settle it under a lock file beside the socket. kFailed is said (why,
// and where: see ReportFailure) and leaves the error as the last error.
//
// Paths of any length work, here and in the connects: one longer than a socket address holds is
// reached through a descriptor of its folder.
ListenResult Listen(const std::string& path, UniqueFd& listener, ino_t& inode);
// Removes path only while it is still the file that Listen made.
void RemoveOwnSocket(const std::string& path, ino_t inode);

using Clock = std::chrono::steady_clock;

// Assembles one frame at a time from non-blocking reads. It never reads past the end of the
// frame it is on, so later frames wait in the socket until they are asked for.
class FrameReader {
public:
  enum Status {
    kPartial,   // no more bytes now; the frame (if begun) is not complete
    kFrame,     // a whole frame: Kind() and TakePayload()
    kEnd,       // the peer closed its end or the socket failed
    kTooLarge,  // the frame announces more than maxFrame bytes
  };
  Status Read(int fd, uint32_t maxFrame);
  // Whether bytes of a frame not yet complete are held.
  bool Started() const { return have_ > 0; }
  // Bytes held of the frame not yet complete.
  size_t Held() const { return have_ < 8 ? have_ : 8 + payload_.size(); }
  uint32_t Kind() const { return GetU32(header_); }
  // The payload of the frame just read; the reader starts on the next frame.
  std::string TakePayload();

private:
  char header_[8] = {};
  size_t have_ = 0;  // header bytes read; 8 once the payload is being read
  std::string payload_;
};

// One peer of a PeerServer. Reads belong to the server's thread; SendNow and Shutdown may come
// from any thread, and the descriptor is closed only by the server's thread, under lock_.
class Peer {
public:
  explicit Peer(int fd);
  virtual ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The whole frame when it fits in the socket now, never a wait; a peer that cannot take it
  // loses the conversation, so no peer is left with part of a frame.
  bool SendNow(uint32_t kind, const std::string& payload);
  // Ends the conversation from any thread: the server sees the end and lets the peer go.
  void Shutdown();

private:
  friend class PeerServer;
  void Close();

  std::mutex lock_;
  int fd_;  // guarded by lock_; -1 once closed
  // The server's thread only.
  FrameReader reader_;
  Clock::time_point accepted_;
  Clock::time_point deadline_;
  bool framed_ = false;  // a whole frame has come
};

// The server side of a socket: every peer served from one poll loop with non-blocking reads.
//
// A peer's life (numbered as the loop checks it, in PeerServer::Run):
//  1. ACCEPTED [Accept]: a peer of our user; the first whole frame must come within
//     firstFrameMs. At maxPeers, the oldest peer still in this state gives way to a new one.
//  2. IN A FRAME [Serve]: its first byte started the frame; the last must come within frameMs.
//  3. BETWEEN FRAMES: after a whole frame [Handler::Frame]; it may stay idle for idleMs (0:
//     without a limit).
//  4. ENDED [Finish]: closed by the peer, a frame too large, a deadline missed, given way,
//     ended by the handler or by Stop; Handler::Ended hears how and what was lost.
// While the handler is Paused, no new frame is read from anyone: frames wait in the sockets,
// peers in state 1 or 3 have no deadline (theirs start again when reading does), and nobody new
// is accepted. A frame already begun is read to its end.
class PeerServer {
public:
  struct Limits {
    size_t maxPeers = 64;
    uint32_t maxFrame = 64 * 1024;
    int firstFrameMs = kPeerWaitMs;
    int frameMs = kPeerWaitMs;
    int idleMs = 0;
  };
  enum class End { kDone, kClosed, kTooLarge, kTimedOut, kGaveWay, kStopped };

  class Handler {
  public:
    virtual ~Handler() = default;
    // The record of a new peer of our user, which owns fd from here on.
    virtual std::shared_ptr<Peer> Accept(int fd) = 0;
    // A whole frame of the peer; false ends its conversation (End::kDone).
    virtual bool Frame(const std::shared_ptr<Peer>& peer, uint32_t kind, std::string payload) = 0;
    // The conversation is over; lostBytes of an unfinished frame were thrown away.
    virtual void Ended(const std::shared_ptr<Peer>& peer, End how, size_t lostBytes) = 0;
    // True while no new frame may be read. When it turns false, call Wake.
    virtual bool Paused() { return false; }
  };

  PeerServer(const Limits& limits, Handler& handler);
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // Whether the wake-up pipe could be made; Run needs it.
  bool Ready() const { return wakeRead_.fd >= 0; }
  // Serves the listening socket on the calling thread until Stop.
  void Run(int listener);
  // From any thread: Run returns soon after.
  void Stop();
  // From any thread: Run looks at Paused again.
  void Wake();

private:
  bool Serve(const std::shared_ptr<Peer>& peer, Clock::time_point now, bool& paused, End& how);
  void Finish(const std::shared_ptr<Peer>& peer, End how);

  const Limits limits_;
  Handler& handler_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::atomic<bool> stop_{false};
};

}  // namespace lumetra::platform::localsock
