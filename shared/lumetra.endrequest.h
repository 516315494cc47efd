// Requests from outside to end the program (Ctrl-C, SIGTERM, a closed terminal: the console
// control events) and their bound. A request reaches the GUI thread as a notification to the
// window that runs the ordered shutdown, which no full queue refuses and every wait of the
// thread delivers, modal loops' included; before that window exists the start-up looks at
// IsRequested and gives up. An ordered shutdown that has not ended kBoundMs after the request,
// or a second request while it runs, ends the process at once with kCutShortExitCode, saying
// why in the log. The ordered shutdown ends when the program says so (Ended), before the
// process's own exit work. LUMETRA_END_BOUND_MS stretches the bound for test runs on a loaded
// machine, where a sanitized shutdown can take longer than a person would wait.
#pragma once

#include "shared/lumetra.error.h"

#include <win/base.h>

#include <functional>
#include <string>

namespace lumetra::endrequest {

constexpr DWORD kBoundMs = 10000;
constexpr int kCutShortExitCode = 3;

// Installs the console control handler; once per process, more calls do nothing.
void Install();
// Where a cut-short run writes why (the diagnostic log); empty clears it, waiting for a line
// under way. Until set, and after it is cleared, the line goes to standard error only.
void SetLog(std::function<void(const std::wstring&)> log);
// Work run at the request on the handler's thread, before the GUI thread hears of it: what
// ends the waits the GUI thread may be in (posts, scripts, calls to the service). Each runs
// once per request; keep it short and safe from any thread.
void AddStop(std::function<void()> stop);
// The window whose procedure gets message (wParam 0, lParam 0) on the GUI thread at a request;
// a request made before is sent at once. A null window takes it back, waiting for a send under
// way.
void SetTarget(HWND window, UINT message);
// The ordered shutdown is over: the bound no longer runs (a second request still cuts short).
void Ended();
// Whether the program was asked to end.
bool IsRequested();
// What ThrowIfRequested throws: the start-up given up at a request, which is no fault. Only this
// ends a start-up clean; any other exception in it is a fault, request or not.
class CStartUpGivenUp : public lumetra::err::CException {
public:
  using CException::CException;
};

// Throws CStartUpGivenUp when the program was asked to end: for the steps of the start-up,
// which has no loop yet to end.
void ThrowIfRequested(const wchar_t* where);
// A request as the console events make one, with the reason for the log.
void Request(const std::wstring& why);

}  // namespace lumetra::endrequest
