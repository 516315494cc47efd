// Private to the usb facility: the recovery device behind a recovery function's two pipes.
#pragma once

#include <win/base.h>
#include <win/lumetra_test_hooks.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::platform::usb {

// Serves one pair of pipes at a time on a thread of its own: commands arrive on PIPE01, the
// answers (and the certificate) leave on PIPE00. Each write of the host is one message, so the
// device sees the firmware in the pieces the host wrote. Lives as long as the process.
class RecoveryDevice {
public:
  explicit RecoveryDevice(std::wstring path) : m_path(std::move(path)) {}
  ~RecoveryDevice() { Unplugged(); }

  void SetScript(const LumetraRecoveryScript& script);  // forgets the record
  LumetraRecoveryRecord Record();

  void Plugged();
  // Shuts the pipes, so that the host's reads and writes fail, and waits for the serving
  // thread (unless the caller is that thread).
  void Unplugged();
  // The host's end of PIPE01 (write) or PIPE00; -1 with the last error set.
  int Open(bool write);

private:
  struct Session {
    int in = -1;   // the device reads commands and firmware here
    int out = -1;  // and answers here
    std::thread thread;
    ~Session();
  };
  void Serve(const std::shared_ptr<Session>& session);

  const std::wstring m_path;
  std::mutex m_lock;
  LumetraRecoveryScript m_script;  // guarded by m_lock, as are the rest
  LumetraRecoveryRecord m_record;
  bool m_plugged = false;
  int m_pendingIn = -1, m_pendingOut = -1;  // device ends of pipes opened before their pair
  std::vector<std::shared_ptr<Session>> m_sessions;
};

}  // namespace lumetra::platform::usb
