// The handle table, the wait loop and the runtime folder that the thread and window
// facilities share (see KernelObject.h).
#include "KernelObject.h"

#include <win/thread.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>

namespace lumetra::platform {

namespace {

// Maps handle values to shared kernel objects and lets threads wait on them. A lookup copies a
// shared pointer under the table's own lock, so an object outlives the closing of its handle while
// a wait uses it. The wait itself runs under the one kernel lock: it tries to acquire, hangs its
// condition variable on the objects, sleeps, and tries again when woken. The runtime folder and
// the name encoding stand apart from this; failures are reported through the last error.
constexpr uintptr_t kCurrentThreadPseudoHandle = static_cast<uintptr_t>(-2);

struct HandleTable {
  std::mutex lock;
  // Handles run 0x100, 0x104, 0x108 and so on; closing does not give a value back, so a stale
  // handle finds nothing instead of a newer object.
  uintptr_t next = 0x100;                                                // guarded by lock
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;  // guarded by lock
};

HandleTable& Handles() {
  static Immortal<HandleTable> table;
  return table.Get();
}

}  // namespace

std::mutex& KernelLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}

void KernelObject::AddWaiter(std::condition_variable* waiter) { m_waiters.push_back(waiter); }

// Removes one entry per call, matching one AddWaiter: a wait for any object may list the same
// object twice and then registers and unregisters twice.
void KernelObject::RemoveWaiter(std::condition_variable* waiter) {
  auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
  if (it != m_waiters.end()) m_waiters.erase(it);
}

// Call with KernelLock held, as waits change the list under it. Entries stay in place; each woken
// wait removes its own when it returns.
void KernelObject::WakeWaiters() {
  for (auto* waiter : m_waiters) waiter->notify_all();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  // The pseudo handle has no entry in the table, so it is answered before the search.
  if (value == kCurrentThreadPseudoHandle) return CurrentThreadObject();
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(value);
  if (it == table.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// Fills both vectors in handle order. The raw pointers are valid only as long as held lives; after
// a failure the vectors may be partly filled.
bool LookupWaitables(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<KernelObject>>& held,
                     std::vector<KernelObject*>& objects) {
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandle(handles[i]);
    if (!object || !object->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    objects.push_back(object.get());
    held.push_back(std::move(object));
  }
  return true;
}

// Rejects an object listed twice, even through different handles. It sorts a copy because the
// original order gives the index a wait returns.
bool CheckWaitAll(const std::vector<KernelObject*>& objects) {
  std::vector<KernelObject*> sorted(objects);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> doomed;  // released after the table lock: its destructor may lock
  auto& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return false;
  doomed = std::move(it->second);
  table.objects.erase(it);
  return true;
}

// Enter with KernelLock held through lock; it is released only while sleeping. Returns
// WAIT_OBJECT_0 + i for the object taken, or + count when extra ended the wait, which it can do in
// either mode. Acquiring comes before the time check, so a timeout of 0 still gets one try and a
// ready object beats an expired deadline.
DWORD WaitLocked(std::unique_lock<std::mutex>& lock, KernelObject* const* objects, DWORD count, bool all,
                 DWORD milliseconds, KernelObject* extra) {
  const DWORD threadId = GetCurrentThreadId();
  const bool forever = milliseconds == INFINITE;
  const Clock::time_point deadline =
      forever ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(milliseconds);
  std::condition_variable waiter;
  bool registered = false;
  auto unregister = [&] {
    if (!registered) return;
    for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiter(&waiter);
    if (extra) extra->RemoveWaiter(&waiter);
  };

  for (;;) {
    if (all && count > 0) {
      // Takes all or nothing: if the third of three objects is busy, taken stops at 2 and objects
      // 1 and 0 are undone. The lock is held throughout, so no other wait sees the partial state.
      DWORD taken = 0;
      // count means none was abandoned; otherwise the first abandoned index is reported.
      DWORD abandonedIndex = count;
      for (; taken < count; ++taken) {
        bool abandoned = false;
        if (!objects[taken]->TryAcquire(threadId, abandoned)) break;
        if (abandoned && abandonedIndex == count) abandonedIndex = taken;
      }
      if (taken == count) {
        unregister();
        return abandonedIndex < count ? WAIT_ABANDONED_0 + abandonedIndex : WAIT_OBJECT_0;
      }
      while (taken > 0) objects[--taken]->UndoAcquire(threadId);
    } else {
      for (DWORD i = 0; i < count; ++i) {
        bool abandoned = false;
        if (objects[i]->TryAcquire(threadId, abandoned)) {
          unregister();
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    if (extra) {
      bool unused = false;
      if (extra->TryAcquire(threadId, unused)) {
        unregister();
        return WAIT_OBJECT_0 + count;
      }
    }

    Clock::time_point now = Clock::now();
    if (!forever && now >= deadline) {
      unregister();
      return WAIT_TIMEOUT;
    }
    // Registration happens once, before the first sleep. The lock stays held from the failed tries
    // until the sleep begins, so a wake-up made under it cannot be missed.
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) objects[i]->AddWaiter(&waiter);
      if (extra) extra->AddWaiter(&waiter);
      registered = true;
    }
    Clock::time_point wake = deadline;
    bool timed = !forever;
    // An object may name a time at which it should be tried again. With a deadline 500 ms away and
    // an object asking for 50 ms, the thread sleeps 50 ms, tries again and goes on waiting; only
    // the deadline itself gives a timeout.
    auto consider = [&](KernelObject* object) {
      Clock::time_point when;
      if (object->PollAt(when) && (!timed || when < wake)) {
        wake = when;
        timed = true;
      }
    };
    for (DWORD i = 0; i < count; ++i) consider(objects[i]);
    if (extra) consider(extra);
    if (timed)
      waiter.wait_until(lock, wake);
    else
      waiter.wait(lock);
  }
}

namespace {

// Creates every missing folder of path with mode 0700.
bool MakeFolders(const std::string& path) {
  // For "/run/a" this makes "/run", then "/run/a". Starting at 1 skips the leading slash, and
  // running to size() includes the last part.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

// Returns an empty string on failure, with the last error set. A sysroot goes in front of the
// whole path: "/s" and a runtime folder of "/run/u" give "/s/run/u/lumetra".
std::string RuntimeFolder() {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime)
    folder = std::string(runtime) + "/lumetra";
  else
    folder = "/tmp/lumetra-" + std::to_string(getuid());
  const char* sysroot = std::getenv("LUMETRA_SYSROOT");
  if (sysroot && *sysroot) folder = std::string(sysroot) + folder;

  if (!MakeFolders(folder)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  // The folder holds locks that decide which copy of a program runs: it must be ours alone.
  struct stat info {};
  // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
  // test.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  // mkdir leaves an existing folder's mode alone, so one found with 0755 is narrowed to 0700 here.
  if ((info.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return folder;
}

// Turns a name into a single path component: "a/b" becomes "a%2Fb". The percent sign is escaped as
// well, so an escape cannot be confused with the same text in a name.
std::string EncodeObjectName(const std::wstring& name) {
  std::string utf8;
  int size = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr);
  if (size > 0) {
    utf8.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), utf8.data(), size, nullptr, nullptr);
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative value shifted right would index outside hex.
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace lumetra::platform

using namespace lumetra::platform;

// Drops only the table's reference; a wait in progress holds its own and keeps the object alive.
BOOL CloseHandle(HANDLE handle) {
  if (!RemoveHandle(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, BOOL alertable) {
  (void)alertable;
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<KernelObject>> held;  // keeps every object alive during the wait
  std::vector<KernelObject*> objects;
  if (!LookupWaitables(count, handles, held, objects)) return WAIT_FAILED;
  if (waitAll && !CheckWaitAll(objects)) return WAIT_FAILED;
  // Declared after held, so the lock is released before the last references go, whose destructors
  // may lock.
  std::unique_lock<std::mutex> lock(KernelLock());
  return WaitLocked(lock, objects.data(), count, waitAll != FALSE, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, waitAll, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}

// Returns the length without the terminator, or 0 on failure. "/run/u/lumetra" returns 14 and
// needs a size of at least 15.
DWORD LumetraGetRuntimeFolder(char* buffer, DWORD size) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return 0;
  if (!buffer || size < folder.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(folder.begin(), folder.end(), buffer);
  buffer[folder.size()] = '\0';
  return static_cast<DWORD>(folder.size());
}
