// Crash, first-run and exit checks of the main program: notices an unclean end of the last run
// (keeping and uploading crash logs, removing leftover temporary files), records the first run,
// writes the start-up summary, and marks a clean end on the way out.
#pragma once

#include "shared/IApp.h"

// Called once by the entry function right after the application object is initialised.
void RunStartupChecks(lumetra::IApp* app, bool noCrashCheck, bool noFirstRunCheck);

// True when the last run ended cleanly.
bool CheckLastShutdown();
void KeepCrashLogs(lumetra::IApp* app);
void DeleteTempFiles();
void LogLastShutdown(lumetra::IApp* app, bool clean);
void CheckFirstRun(lumetra::IApp* app);
void MarkCleanShutdown();

// The entry function's exit guard: runs MarkCleanShutdown when it leaves scope normally. When
// it is destroyed while an exception unwinds (a fatal error in start-up or in the run), the run
// stays marked as not clean, so the next start reports it instead of calling it normal.
class CExitGuard {
public:
  CExitGuard();
  ~CExitGuard();
  CExitGuard(const CExitGuard&) = delete;
  CExitGuard& operator=(const CExitGuard&) = delete;

  void Dismiss() { m_dismissed = true; }

private:
  int m_exceptions;  // exceptions in flight when the guard was made; owned by the entry thread
  bool m_dismissed = false;
};
