// Inside the browser facility: the look from outside at the memory of the page processes this
// process started (WebKit's), which ends one past its limit, and the thread that looks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace lumetra::browser {

// What one look found.
struct PageMemoryLook {
  int pages = 0;    // page processes of ours found
  int ended = 0;    // of them, ended for their memory
  size_t most = 0;  // the most memory of its own of those left, in bytes
};

// One look: each page process among this process's descendants (a launcher may stand between)
// whose memory of its own, resident and swapped out, is past limit is ended, and the log says
// so. Only this process's own descendants are looked at: no other process is read or ended.
PageMemoryLook LookAtPageMemory(size_t limit);

// How long until the next look, after one that left the page processes at most bytes: before
// a page could reach its limit at the fastest pace a page's script has been seen to take
// memory, and every second once one is near it.
std::chrono::milliseconds NextPageMemoryLook(size_t limit, size_t most);

// Whether a page process was ended for its memory lately: a page whose process ends now went
// past its limit (any thread).
bool EndedForMemoryLately();

// Looks at the pages' memory on a thread of its own for as long as it lives, each look after the
// time the last one asked for: an idle page costs one wake-up of that thread now and then, and
// GTK's thread is not woken for it.
class PageMemoryWatch {
public:
  PageMemoryWatch();
  ~PageMemoryWatch();
  PageMemoryWatch(const PageMemoryWatch&) = delete;
  PageMemoryWatch& operator=(const PageMemoryWatch&) = delete;

private:
  void Run();

  std::mutex m_lock;
  std::condition_variable m_stopped;
  bool m_stop = false;  // guarded by m_lock
  std::thread m_thread;
};

}  // namespace lumetra::browser
