// Events and mutexes. Named mutexes are shared by every process of the user through two
// locked files in the runtime folder: "<name>.ref" (a shared lock while a process holds a
// handle, so a creator can tell whether the name exists) and "<name>.owner" (an exclusive lock
// while a thread of the process owns it; its one byte is '1' while owned, so whoever locks it
// next and finds '1' knows the owner died holding it).
#include "platform/core/kernel.h"
#include "platform/core/places.h"
#include "platform/core/text.h"

#include <win/thread.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace lumetra::platform {

namespace {

class EventObject : public KernelObject {
public:
  EventObject(bool manual, bool signalled) : m_manual(manual), m_signalled(signalled) {}

  bool TryAcquire(DWORD, bool&) override {
    if (!m_signalled) return false;
    if (!m_manual) m_signalled = false;
    return true;
  }
  void UndoAcquire(DWORD) override {
    if (!m_manual) m_signalled = true;
  }
  void Set(bool signalled) {
    m_signalled = signalled;
    if (signalled) WakeWaiters();
  }

private:
  const bool m_manual;
  bool m_signalled;  // guarded by KernelLock
};

class MutexObject;

// Mutexes a thread owns, so that its end can abandon them. Only its own thread touches the
// list; the mutex state itself is guarded by KernelLock.
struct OwnedMutexes {
  ~OwnedMutexes();
  DWORD threadId = 0;
  std::vector<std::weak_ptr<MutexObject>> list;
};
thread_local OwnedMutexes tOwned;

class MutexObject : public KernelObject {
public:
  bool TryAcquire(DWORD threadId, bool& abandoned) override {
    if (m_owner == threadId && m_count > 0) {
      ++m_count;
      return true;
    }
    if (m_count > 0) return false;
    bool leftByDeadOwner = false;
    if (!TakeProcessLock(leftByDeadOwner)) return false;
    m_undoAbandoned = m_abandoned;
    // a mutex shared with other processes keeps its abandonment in the shared mark, which the
    // next owner, in whichever process, clears
    abandoned = SharedAcrossProcesses() ? leftByDeadOwner : m_abandoned;
    m_abandoned = false;
    m_owner = threadId;
    m_count = 1;
    RememberOwner(threadId);
    return true;
  }

  void UndoAcquire(DWORD threadId) override {
    if (m_owner != threadId || m_count == 0) return;
    if (--m_count == 0) {
      m_owner = 0;
      m_abandoned = m_undoAbandoned;
      GiveBackProcessLock();
    }
  }

  bool Release(DWORD threadId) {
    if (m_owner != threadId || m_count == 0) return false;
    if (--m_count == 0) {
      m_owner = 0;
      DropProcessLock(true);
      WakeWaiters();
    }
    return true;
  }

  // The owning thread ended without releasing.
  void Abandon(DWORD threadId) {
    if (m_owner != threadId || m_count == 0) return;
    m_owner = 0;
    m_count = 0;
    m_abandoned = true;
    DropProcessLock(false);
    WakeWaiters();
  }

protected:
  // Named mutexes hold a lock shared with other processes while owned; local ones need none.
  virtual bool TakeProcessLock(bool& leftByDeadOwner) {
    leftByDeadOwner = false;
    return true;
  }
  virtual bool SharedAcrossProcesses() const { return false; }
  virtual void GiveBackProcessLock() {}
  virtual void DropProcessLock(bool released) { (void)released; }

  DWORD m_owner = 0;     // guarded by KernelLock
  unsigned m_count = 0;  // guarded by KernelLock; recursion depth of the owner

private:
  void RememberOwner(DWORD threadId) {
    tOwned.threadId = threadId;
    auto self = std::static_pointer_cast<MutexObject>(shared_from_this());
    auto& list = tOwned.list;
    std::erase_if(list, [](const std::weak_ptr<MutexObject>& entry) { return entry.expired(); });
    for (auto& entry : list)
      if (entry.lock() == self) return;
    list.push_back(self);
  }

  bool m_abandoned = false;      // guarded by KernelLock
  bool m_undoAbandoned = false;  // guarded by KernelLock
};

OwnedMutexes::~OwnedMutexes() {
  std::lock_guard<std::mutex> guard(KernelLock());
  for (auto& entry : list)
    if (auto mutex = entry.lock()) mutex->Abandon(threadId);
}

class NamedMutex : public MutexObject {
public:
  NamedMutex(int refFd, int ownerFd) : m_refFd(refFd), m_ownerFd(ownerFd) {}
  ~NamedMutex() override {
    // Closing the files drops both locks; an owner byte still '1' tells the next owner that
    // this process let go without releasing.
    if (m_ownerFd >= 0) close(m_ownerFd);
    if (m_refFd >= 0) close(m_refFd);
  }

  bool PollAt(Clock::time_point& when) override {
    if (m_count > 0) return false;  // a local owner wakes the waiters when it releases
    when = Clock::now() + std::chrono::milliseconds(5);
    return true;
  }

protected:
  bool SharedAcrossProcesses() const override { return true; }
  bool TakeProcessLock(bool& leftByDeadOwner) override {
    if (flock(m_ownerFd, LOCK_EX | LOCK_NB) != 0) return false;
    char mark = '0';
    if (pread(m_ownerFd, &mark, 1, 0) != 1) mark = '0';
    m_previousMark = mark;
    leftByDeadOwner = mark == '1';
    WriteMark('1');
    return true;
  }
  void GiveBackProcessLock() override {
    WriteMark(m_previousMark);
    flock(m_ownerFd, LOCK_UN);
  }
  void DropProcessLock(bool released) override {
    if (released) WriteMark('0');
    flock(m_ownerFd, LOCK_UN);
  }

private:
  void WriteMark(char mark) {
    if (pwrite(m_ownerFd, &mark, 1, 0) != 1) {
      // The lock still protects the mutex; only abandonment reports would be lost.
    }
  }

  int m_refFd;
  int m_ownerFd;
  char m_previousMark = '0';  // guarded by KernelLock
};

// Named mutexes open in this process, by file base path; guarded by KernelLock.
std::map<std::string, std::weak_ptr<NamedMutex>>& NamedMutexes() {
  static Immortal<std::map<std::string, std::weak_ptr<NamedMutex>>> map;
  return map.Get();
}

// "Global\\x" and "Local\\x" are two namespaces; a plain name is a local one.
std::string MutexFileBase(const std::string& folder, const std::wstring& name) {
  std::wstring rest = name;
  std::string space = "local.";
  if (rest.rfind(L"Global\\", 0) == 0) {
    rest = rest.substr(7);
    space = "global.";
  } else if (rest.rfind(L"Local\\", 0) == 0) {
    rest = rest.substr(6);
  }
  return folder + "/mutex." + space + EncodeObjectName(rest);
}

int OpenLockFile(const std::string& path) { return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); }

HANDLE CreateNamedMutex(bool initialOwner, const std::wstring& name) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return nullptr;
  std::string base = MutexFileBase(folder, name);
  if (base.size() > 4000) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }

  std::unique_lock<std::mutex> lock(KernelLock());
  auto& open = NamedMutexes();
  auto found = open.find(base);
  if (found != open.end()) {
    if (auto existing = found->second.lock()) {
      lock.unlock();
      HANDLE handle = InsertHandle(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }

  // The guard file makes "does the name exist, and if not, it is mine" one step for all
  // processes; it is held only for that step.
  int guard = OpenLockFile(folder + "/mutex.lock");
  if (guard < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  flock(guard, LOCK_EX);
  int refFd = OpenLockFile(base + ".ref");
  int ownerFd = OpenLockFile(base + ".owner");
  if (refFd < 0 || ownerFd < 0) {
    if (refFd >= 0) close(refFd);
    if (ownerFd >= 0) close(ownerFd);
    close(guard);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  bool created = flock(refFd, LOCK_EX | LOCK_NB) == 0;
  if (created) {
    // A mark left by a process that died before anybody else opened the name means nothing.
    char clean = '0';
    if (pwrite(ownerFd, &clean, 1, 0) != 1) {}
  }
  flock(refFd, LOCK_SH);
  close(guard);

  auto mutex = std::make_shared<NamedMutex>(refFd, ownerFd);
  open[base] = mutex;
  if (created && initialOwner) {
    bool abandoned = false;
    mutex->TryAcquire(GetCurrentThreadId(), abandoned);
  }
  lock.unlock();
  HANDLE handle = InsertHandle(mutex);
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

}  // namespace

}  // namespace lumetra::platform

using namespace lumetra::platform;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

static BOOL SetEventState(HANDLE handle, bool signalled) {
  auto event = LookupHandleAs<EventObject>(handle);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> guard(KernelLock());
  event->Set(signalled);
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  if (name && *name) return CreateNamedMutex(initialOwner != FALSE, name);
  auto mutex = std::make_shared<MutexObject>();
  if (initialOwner) {
    std::lock_guard<std::mutex> guard(KernelLock());
    bool abandoned = false;
    mutex->TryAcquire(GetCurrentThreadId(), abandoned);
  }
  HANDLE handle = InsertHandle(mutex);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = LookupHandleAs<MutexObject>(handle);
  if (!mutex) return FALSE;
  std::lock_guard<std::mutex> guard(KernelLock());
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
