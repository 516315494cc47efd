// The recovery device: a scripted state machine over two sequenced-packet socket pairs, one per
// pipe, with the pipe's time-out on the host's end.
#include "platform/usb/usb_device.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumetra::platform::usb {
namespace {

// Plays the device's side of a recovery protocol for a host that opens two pipes. Each open makes
// a socket pair and hands one end to the host; once both directions are open, a session thread
// starts and answers commands as the script says, noting what arrives in the record. The lock
// guards the script, the record, the plug state, the waiting ends and the session list, and is
// never held while a session thread is joined. Unplugging shuts the sockets down, which ends the
// threads.
constexpr DWORD kMagic = 0x7D5E0108;
constexpr size_t kPacket = 24;

// Lowest byte first, whatever the machine's own order: kMagic goes out as 08 01 5E 7D.
void Put(uint8_t* at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
DWORD Get(const uint8_t* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Runs when neither the device's list nor the thread holds the session any more, so the
// descriptors cannot be reused while Serve still works on them.
RecoveryDevice::Session::~Session() {
  CloseFd(in);
  CloseFd(out);
}

// Also starts a new record. A running session takes up the new script with its next packet, but
// pipes already open keep their time-out.
void RecoveryDevice::SetScript(const LumetraRecoveryScript& script) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_script = script;
  m_record = LumetraRecoveryRecord{};
}

LumetraRecoveryRecord RecoveryDevice::Record() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_record;
}

void RecoveryDevice::Plugged() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_plugged = true;
}

void RecoveryDevice::Unplugged() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_plugged = false;
    CloseFd(m_pendingIn);
    CloseFd(m_pendingOut);
    // Swapped out under the lock, so each session is ended by one caller only.
    sessions.swap(m_sessions);
    for (auto& session : sessions) {
      // Wakes a recv or send blocked in Serve. The descriptors stay open until the session is
      // destroyed.
      shutdown(session->in, SHUT_RDWR);
      shutdown(session->out, SHUT_RDWR);
    }
  }
  // Joined without the lock, because Serve takes it for each packet and would otherwise never
  // finish.
  for (auto& session : sessions) {
    if (!session->thread.joinable()) continue;
    if (session->thread.get_id() == std::this_thread::get_id())
      session->thread.detach();  // the device unplugs itself; the thread ends right after
    else
      session->thread.join();
  }
}

int RecoveryDevice::Open(bool write) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // Checked under the same lock that adds the session, so Unplugged cannot miss one that is just
  // starting.
  if (!m_plugged) {
    close(pair[0]);
    close(pair[1]);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return -1;
  }
  timeval limit{};
  // 1500 ms becomes 1 s and 500000 us. Zero means no time-out for these socket options.
  limit.tv_sec = m_script.pipeTimeoutMs / 1000;
  limit.tv_usec = static_cast<suseconds_t>(m_script.pipeTimeoutMs % 1000) * 1000;
  setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(pair[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The direction is the host's: what it writes is the device's input. A second open of the same
  // direction before its partner replaces the waiting end.
  int& pending = write ? m_pendingIn : m_pendingOut;
  CloseFd(pending);
  pending = pair[1];
  ++m_record.opens;
  if (m_pendingIn >= 0 && m_pendingOut >= 0) {
    auto session = std::make_shared<Session>();
    session->in = m_pendingIn;
    session->out = m_pendingOut;
    m_pendingIn = m_pendingOut = -1;
    session->thread = std::thread([this, session] { Serve(session); });
    m_sessions.push_back(session);
  }
  return pair[0];
}

void RecoveryDevice::Serve(const std::shared_ptr<Session>& session) {
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t expected = 0;  // firmware bytes still to come
  int chunks = 0, responses = 0;
  bool unplugSelf = false;
  LumetraRecoveryScript script;
  auto respond = [&](DWORD length, DWORD progress, DWORD status, DWORD kind) {
    uint8_t packet[kPacket] = {};
    ++responses;
    // Answers are counted from 1 for the whole session, so a wrongMagicAt of 0 spoils none.
    Put(packet, responses == script.wrongMagicAt ? 0x0108D57E : kMagic);
    Put(packet + 4, length);
    Put(packet + 8, progress);
    Put(packet + 12, status);
    Put(packet + 16, kind);
    return send(session->out, packet, kPacket, MSG_NOSIGNAL) == static_cast<ssize_t>(kPacket);
  };
  auto progressAll = [&](const std::vector<DWORD>& steps) {
    for (DWORD step : steps)
      if (!respond(0, step, 0, 0)) return false;
    return true;
  };
  for (;;) {
    // Sequenced packets keep their bounds, so one recv is one write of the host.
    ssize_t n = recv(session->in, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      script = m_script;
    }
    // While firmware is due, every packet is taken as data, even one that looks like a command.
    if (expected > 0) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        m_record.chunkSizes.push_back(static_cast<DWORD>(n));
        m_record.firmware.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
      }
      // Clamped so that the unsigned count cannot wrap: with 10 bytes due, a packet of 16 leaves
      // 0, though all 16 are recorded.
      expected -= std::min<uint64_t>(expected, static_cast<uint64_t>(n));
      if (++chunks == script.unplugAfterChunks) {
        unplugSelf = true;
        break;
      }
      if (expected == 0 && !respond(0, 100, script.transferStatus, 0)) break;
      continue;
    }
    if (n != static_cast<ssize_t>(kPacket) || Get(buffer.data()) != kMagic) continue;  // no command
    DWORD length = Get(buffer.data() + 4), command = Get(buffer.data() + 20);
    size_t imageSize;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_record.commands.push_back(command);
      // Counts all firmware since the script was last set, not just the latest transfer.
      imageSize = m_record.firmware.size();
    }
    bool ok = true;
    switch (command) {
      case 1:
        ok = respond(kPacket, 0, script.readyStatus, 0);
        break;
      case 2: {
        // The script may announce another length than the certificate's real one; the certificate
        // itself follows as a packet of its own.
        DWORD announced =
            script.certificateLength ? script.certificateLength : static_cast<DWORD>(script.certificate.size());
        ok = respond(announced, 0, script.certificateStatus, 1);
        if (ok && !script.certificate.empty())
          ok = send(session->out, script.certificate.data(), script.certificate.size(), MSG_NOSIGNAL) >= 0;
        break;
      }
      case 3:
        if (script.formatNever100) {
          // Ends only when a send fails, as it does once the host closes its end or the device is
          // unplugged.
          while (respond(0, 50, 0, 0)) {}
          ok = false;
        } else {
          ok = progressAll(script.formatProgress);
        }
        break;
      case 4:
        // No answer yet: the one with progress 100 follows the last firmware byte.
        expected = length;
        if (expected == 0) ok = respond(0, 100, script.transferStatus, 0);
        break;
      case 5: {
        int steps = std::max(script.decodeSteps, 1);
        size_t left = imageSize;
        for (int i = 0; i < steps && ok; ++i) {
          // The last step takes the remainder: 10 bytes in 3 steps give 3, 3 and 4, with progress
          // 30, 60 and 100. An empty image reports 100 at each step.
          size_t piece = i + 1 == steps ? left : imageSize / static_cast<size_t>(steps);
          left -= piece;
          DWORD reported = static_cast<DWORD>(piece) + (i == 0 ? script.decodeExtra : 0);
          DWORD progress = imageSize ? static_cast<DWORD>((imageSize - left) * 100 / imageSize) : 100;
          ok = respond(reported, progress, 0, 2);
        }
        break;
      }
      case 6:
        ok = progressAll(script.extractProgress);
        break;
      case 7:
        ok = respond(0, 100, script.rebootStatus, 0);
        break;
      default:
        break;  // unknown commands get no answer
    }
    if (!ok) break;
  }
  // Called after the loop with the lock free, since Unplugged needs it and may run on this very
  // thread.
  if (unplugSelf) LumetraUsbUnplug(m_path);
}

}  // namespace lumetra::platform::usb
