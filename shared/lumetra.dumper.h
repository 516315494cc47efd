// The crash reporter: the process's unhandled-exception filter, which leaves a text report and a
// dump in the crash-log folder, and the hang-check thread that trims the working set.
#pragma once

#include <win/base.h>
#include <win/crash.h>

#include <atomic>

namespace lumetra {
class IApp;
}

namespace lumetra::err {

class CDumper {
public:
  // Installs the filter, keeping the one before it.
  CDumper();
  // Stops the hang check (waits for its thread to end), then puts the previous filter back.
  ~CDumper();
  CDumper(const CDumper&) = delete;
  CDumper& operator=(const CDumper&) = delete;

  // Once per process: a second call, from any CDumper, throws. Starts the hang check unless the
  // machine-wide "HangCheckThread" is off.
  void SetApp(lumetra::IApp* app);
  // For the application object as it goes: stops the hang check and forgets the object, so
  // that neither the hang check nor a later crash report reaches it. Other objects are ignored.
  void ReleaseApp(lumetra::IApp* app);

  // The program's crash reporter: the first one made and not yet destroyed, or null. The
  // application object hands itself to it while it initialises.
  static CDumper* GetProcessDumper();

protected:
  static LONG UnhandledExceptionFilter(EXCEPTION_POINTERS* exceptionPointers);
  static unsigned HangCheckThread(void* dumper);

private:
  HANDLE m_stopEvent = nullptr;  // owned; null until SetApp starts the hang check
  LPTOP_LEVEL_EXCEPTION_FILTER m_previousFilter = nullptr;
  // Kept (not closed at once) so that the destructor can wait for the thread to end before the
  // stop event and this object go away.
  HANDLE m_thread = nullptr;  // owned; set and cleared on the owner's thread

  void StopHangCheck();

  static std::atomic<lumetra::IApp*> m_pApp;     // set by SetApp, cleared only by ReleaseApp
  static std::atomic<CDumper*> m_processDumper;  // set by the first constructor, cleared by its destructor
};

}  // namespace lumetra::err

extern "C" {
// Writes the text report: the exception chain, the registers and the call stack; without
// exception pointers, the calling thread's stack.
void SaveRptFile(const wchar_t* file, EXCEPTION_POINTERS* exceptionPointers);
// Writes the dump through the diagnostics library; its result.
BOOL SaveDumpFile(const wchar_t* file, EXCEPTION_POINTERS* exceptionPointers);
// Leak tracking is not built in; callers bracket their work with these and rely on nothing.
void StartMemoryLeakTracking();
void StopMemoryLeakTracking();
}
