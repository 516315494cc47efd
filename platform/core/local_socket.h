// Inside the platform layer: the per-user Unix stream sockets that carry conversations between
// processes of one user (DDE, cross-process window messages). Frames are a u32 kind, a u32
// length and the payload; numbers are little-endian; text is UTF-16LE by the layer's one codec
// (core/text.h), so what UTF-16 cannot carry arrives as U+FFFD, as it does in the registry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lumetra::platform::localsock {

struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f = -1) : fd(f) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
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
// Sends on an accepted socket wait at most kPeerWaitMs.
void LimitSendWait(int fd);

enum class ListenResult { kListening, kTaken, kFailed };
// Binds and listens at path (mode 0600). A socket file left by a dead server is replaced; one
// with a live server gives kTaken. inode identifies our file, so that only we remove it. Two
// servers starting at once settle it under a lock file beside the socket.
ListenResult Listen(const std::string& path, UniqueFd& listener, ino_t& inode);
// Removes path only while it is still the file that Listen made.
void RemoveOwnSocket(const std::string& path, ino_t inode);

}  // namespace lumetra::platform::localsock
