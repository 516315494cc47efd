// What the job kinds share: the performance and diagnostics lines, a library transaction held
// for a scope (released on the failure path too), skin events posted to the "gui" queue, and
// the chunk walk.
#pragma once

#include "gui/jobs/IJobHost.h"
#include "shared/IApp.h"
#include "shared/ILibrary.h"
#include "shared/lumetra.win32.h"

#include <functional>
#include <string>

namespace lumetra::jobs {

// One line to the application's log of that type; nothing without an application.
inline void LogLine(int type, const std::wstring& text) {
  if (IApp* app = lumetra::win32::GetApp()) app->GetLogStream(type) << text + L"\n";
}
inline void PerfLine(const std::wstring& text) { LogLine(IApp::LOGGER_PERF, text); }

inline std::wstring Seconds(lumetra::win32::CStopwatch& watch) { return std::to_wstring(watch.elapsed()); }

// GetTransaction now, ReleaseTransaction at Release or, after a failure, at the end of scope.
class CTransactionScope {
public:
  CTransactionScope(ILibrary* library, const std::wstring& name) : m_library(library) {
    m_library->GetTransaction(name);
  }
  ~CTransactionScope() {
    try {
      Release();
    } catch (...) {
      // the failure that left the scope is the one reported
    }
  }
  CTransactionScope(const CTransactionScope&) = delete;
  CTransactionScope& operator=(const CTransactionScope&) = delete;
  void Release() {
    ILibrary* library = m_library;
    m_library = nullptr;
    if (library) library->ReleaseTransaction();
  }

private:
  ILibrary* m_library;
};

inline void PostSkinEvent(IJobHost* host, const std::wstring& name) {
  if (host) host->PostSkinEvent(name);
}

inline bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return text.rfind(prefix, 0) == 0; }

// The chunk step: chunkSize when there are more than threshold items, else 1.
inline int ChunkStep(size_t count, int chunkSize, int threshold) {
  int step = static_cast<int64_t>(count) > threshold ? chunkSize : 1;
  return step < 1 ? 1 : step;
}

// The chunk loop of the import and delete jobs: n items in chunks of step, the last chunk
// holding what is left. A stop request is seen before every chunk and, with stopAfterChunk,
// right after one too (that chunk then goes unreported). handle gets the chunk's first item and
// its size; report the number of items handed over so far.
inline void WalkChunks(size_t n, size_t step, const std::function<bool()>& stopRequested, bool stopAfterChunk,
                       const std::function<void(size_t position, size_t count)>& handle,
                       const std::function<void(size_t done)>& report) {
  size_t position = 0;
  while (!stopRequested()) {
    size_t count = step;
    bool last = position + step >= n;
    if (last) count = n - position;
    if (count == 0) break;
    handle(position, count);
    if (stopAfterChunk && stopRequested()) break;
    position += count;
    report(position);
    if (last) break;
  }
}

}  // namespace lumetra::jobs
