// ICMP echo, simulated: an echo is answered from the simulation's reachable addresses (loopback
// always answers) and recorded. No socket is opened, so no packet leaves.
#include <win/icmpapi.h>
#include <win/lumetra_test_hooks.h>
#include <win/winsock.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace {

// Keeps the state of a simulated ICMP service: open handles, reachable addresses and a log of
// echoes, all behind one lock. IcmpSendEcho checks its arguments, decides from the address alone
// whether there is an answer, logs the echo and fills the reply. Tests set the reachable addresses
// beforehand and take the log afterwards.
struct Icmp {
  std::mutex lock;
  std::set<std::string> reachable;  // guarded by lock, as are the rest
  std::set<uintptr_t> handles;
  uintptr_t next = 0x1C000;
  std::deque<LumetraIcmpRecord> records;
};

// Never destroyed, so calls made while the process exits still find it.
Icmp& TheIcmp() {
  static Icmp* icmp = new Icmp;
  return *icmp;
}

std::string Dotted(IPAddr address) {
  // The address is in network order, so its bytes in memory are already in reading order.
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}  // namespace

HANDLE IcmpCreateFile() {
  Icmp& icmp = TheIcmp();
  std::lock_guard<std::mutex> hold(icmp.lock);
  // Numbers are not reused, so a closed handle stays invalid.
  uintptr_t handle = icmp.next++;
  icmp.handles.insert(handle);
  return reinterpret_cast<HANDLE>(handle);
}

BOOL IcmpCloseHandle(HANDLE handle) {
  Icmp& icmp = TheIcmp();
  std::lock_guard<std::mutex> hold(icmp.lock);
  if (icmp.handles.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD IcmpSendEcho(HANDLE handle, IPAddr destination, LPVOID requestData, WORD requestSize, PIP_OPTION_INFORMATION,
                   LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
  Icmp& icmp = TheIcmp();
  std::lock_guard<std::mutex> hold(icmp.lock);
  if (!icmp.handles.count(reinterpret_cast<uintptr_t>(handle)) || (requestSize && !requestData) || !replyBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The 8 further bytes are demanded although nothing here writes them.
  if (replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + 8) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::string to = Dotted(destination);
  bool answers = to.compare(0, 4, "127.") == 0 || icmp.reachable.count(to);
  // Logged before the outcome is acted on, so unanswered echoes appear too; calls refused above do
  // not.
  LumetraIcmpRecord record{to, std::string(static_cast<const char*>(requestData), requestSize), timeout,
                           answers ? 1u : 0u};
  if (icmp.records.size() >= 10000) icmp.records.pop_front();
  icmp.records.push_back(record);
  if (!answers) {
    // Fails at once; the time-out is recorded but not waited for.
    SetLastError(IP_REQ_TIMED_OUT);
    return 0;
  }
  auto* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
  std::memset(reply, 0, sizeof *reply);
  reply->Address = destination;
  reply->Status = IP_SUCCESS;
  reply->DataSize = requestSize;
  // The echoed data lies in the caller's buffer directly behind the reply structure.
  reply->Data = reply + 1;
  reply->Options.Ttl = 64;
  if (requestSize) std::memcpy(reply + 1, requestData, requestSize);
  return 1;
}

void LumetraIcmpSetReachable(const std::vector<std::string>& addresses) {
  Icmp& icmp = TheIcmp();
  std::lock_guard<std::mutex> hold(icmp.lock);
  // Replaces the former set; entries have to match the dotted text exactly.
  icmp.reachable = std::set<std::string>(addresses.begin(), addresses.end());
}

std::vector<LumetraIcmpRecord> LumetraIcmpTakeRecords() {
  Icmp& icmp = TheIcmp();
  std::lock_guard<std::mutex> hold(icmp.lock);
  std::vector<LumetraIcmpRecord> out(icmp.records.begin(), icmp.records.end());
  icmp.records.clear();
  return out;
}
