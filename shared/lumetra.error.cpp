// lumetra::err: the exception type, its log block and stack trace, and the assertion helpers
// over the diagnostics library. Building an exception reads two developer switches and must
// never recurse, so those reads fall back to false on any failure.

#include "shared/lumetra.error.h"

#include "shared/lumetra.logger.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <bsu.h>
#include <win/msgbox.h>
#include <win/thread.h>

#include <cstdio>
#include <vector>

namespace lumetra::err {

namespace {

// Written once at start-up before worker threads run; read by every construction.
lumetra::logger::CLogger* g_logger = nullptr;

// Per thread: set while a switch is being read, so an exception built by the settings store
// itself reads every switch as off instead of reading the store again.
thread_local bool t_readingSwitch = false;
// Per thread: set while an exception block is being logged; an exception built by the logger
// itself is not logged again.
thread_local bool t_logging = false;

// The process-wide counters of failed verifications; the diagnostics library updates them.
int g_verifyCount = 0;
int g_verifyBreakCount = 0;

// The maintainers' address handed to the diagnostics library with each failed verification.
const char kSupportAddress[] = "desktop-support@lumetra.example";

bool ReadMachineSwitch(const wchar_t* name) {
  if (t_readingSwitch) return false;
  t_readingSwitch = true;
  bool value = false;
  try {
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    value = settings.FindBool(name, false);
  } catch (...) {
    value = false;  // a store that cannot be read means the switch is off
  }
  t_readingSwitch = false;
  return value;
}

std::wstring Narrow2Wide(const char* text) {
  if (!text) return std::wstring();
  return lumetra::str::ConvertA2W(text, CP_ACP);
}

std::wstring HresultText(HRESULT hr) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"0x%08x", static_cast<unsigned int>(hr));
  return buffer;
}

DWORD64 FramePointer() { return static_cast<DWORD64>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))); }

}  // namespace

// ---- CException ----------------------------------------------------------------------------

CException::CException(int code, const std::wstring& message, const char* path, const char* function, int line)
    : m_errorCode(code),
      m_message(message),
      m_path(Narrow2Wide(path)),
      m_function(Narrow2Wide(function)),
      m_line(line),
      m_errorType(0) {
  Capture(L"error = " + std::to_wstring(code), path, function, line, false);
}

CException::CException(HResult hr, const std::wstring& message, const char* path, const char* function, int line)
    : m_hresult(hr.hr),
      m_message(message),
      m_path(Narrow2Wide(path)),
      m_function(Narrow2Wide(function)),
      m_line(line),
      m_errorType(1) {
  Capture(L"HRESULT = " + HresultText(hr.hr), path, function, line, true);
}

CException::CException(const std::wstring& message, const char* path, const char* function, int line)
    : m_message(message), m_path(Narrow2Wide(path)), m_function(Narrow2Wide(function)), m_line(line), m_errorType(2) {
  Capture(message, path, function, line, true);
}

CException::~CException() {}

void CException::Capture(const std::wstring& expression, const char* path, const char* function, int line, bool trace) {
  if (trace) lumetra::err::GetStackTrace(m_stackTrace, GetCurrentThread());
  AssertOnException(expression, path, function, line);
  Log(expression, path, function, line);
}

int CException::GetErrorCodeInt() const { return m_errorCode; }
HRESULT CException::GetErrorCodeHresult() const { return m_hresult; }
std::wstring CException::GetErrorCodeString() const { return m_message; }
int CException::GetErrorType() const { return m_errorType; }
std::wstring CException::GetPath() const { return m_path; }
std::wstring CException::GetFile() const { return lumetra::str::GetFilenameExt(m_path); }
std::wstring CException::GetFunction() const { return m_function; }
int CException::GetLine() const { return m_line; }
std::wstring CException::GetStackTrace() const { return m_stackTrace; }
bool CException::IsHandled() const { return m_handled; }
void CException::Handled(bool handled) const { m_handled = handled; }

std::wstring CException::GetErrorString() const {
  switch (m_errorType) {
    case 0:
      return std::to_wstring(m_errorCode);
    case 1:
      return HresultText(m_hresult);
    default:
      return m_message;
  }
}

std::wstring CException::GetDisplayString() const {
  std::wstring text;
  if (ReadMachineSwitch(L"debug.FullErrorDisplay")) {
    text += L"File:\t" + GetFile() + L"\n";
    text += L"Line:\t" + std::to_wstring(m_line) + L"\n";
    text += L"Path:\t" + m_path + L"\n";
    text += L"Func:\t" + m_function + L"\n";
    text += L"Stack:\t\n" + m_stackTrace + L"\n";
    text += L"\n";
  }
  return text + m_message;
}

void CException::MessageBoxW(HWND owner) const {
  ::MessageBoxW(owner, m_message.c_str(), L"Error Message", MB_ICONERROR | MB_OK);
}

void CException::AssertOnException(const std::wstring&, const char*, const char*, int) {
  ReadMachineSwitch(L"debug.AssertOnException");
}

void CException::Log(const std::wstring& expression, const char* path, const char* function, int line) {
  if (!g_logger || t_logging) return;
  t_logging = true;
  try {
    lumetra::logger::CLogStream stream(g_logger);
    stream.Level(lumetra::logger::CLogger::LOG_DEBUG);
    stream << L"\n\n*** EXCEPTION! ***" << std::endl;
    stream << L"EXPRESSION: " << expression << std::endl;
    stream << L"LOCATION: " << Narrow2Wide(path) << L", " << Narrow2Wide(function) << L", " << line << std::endl;
    stream << L"\n=== STACK TRACE ===\n" << m_stackTrace << std::endl;
  } catch (...) {
    // a logger that fails must not replace the exception being built
    OutputDebugStringW(L"lumetra::err: the exception could not be logged\n");
  }
  t_logging = false;
}

// ---- free functions ------------------------------------------------------------------------

void SetLogger(lumetra::logger::CLogger* logger) { g_logger = logger; }

std::wstring& GetStackTrace(std::wstring& out, HANDLE thread) {
  if (!ReadMachineSwitch(L"GetStackTrace")) {
    out = L"(unavailable)";
    return out;
  }
  std::vector<wchar_t> buffer(16384, L'\0');
  int result = BSUGetStackTraceW(buffer.data(), 16384, 1, thread);
  if (result < 0) throw L"error: unable to get stack trace.";
  if (result > 0) {
    buffer.assign(static_cast<size_t>(result) + 1, L'\0');
    if (BSUGetStackTraceW(buffer.data(), result + 1, 1, thread) != 0)
      throw L"error: unable to get big enough stack trace buffer.";
  }
  out = buffer.data();
  return out;
}

std::string FunctionName(const char* prettyFunction) {
  if (!prettyFunction) return std::string();
  std::string text(prettyFunction);
  size_t with = text.find(" [with ");
  if (with != std::string::npos) text.resize(with);
  // The parameter list is the bracket group that closes last.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return text;
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = close + 1; i-- > 0;) {
    if (text[i] == ')') ++depth;
    if (text[i] == '(' && --depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string::npos) return text;
  // The name begins behind the last blank outside brackets (the return type's end).
  size_t begin = 0;
  int angle = 0, round = 0;
  for (size_t i = open; i-- > 0;) {
    char c = text[i];
    if (c == '>')
      ++angle;
    else if (c == '<')
      --angle;
    else if (c == ')')
      ++round;
    else if (c == '(')
      --round;
    else if (c == ' ' && angle == 0 && round == 0) {
      begin = i + 1;
      break;
    }
  }
  return text.substr(begin, open - begin);
}

std::wstring FunctionNameW(const char* prettyFunction) { return Narrow2Wide(FunctionName(prettyFunction).c_str()); }

// ---- assertions ----------------------------------------------------------------------------

CAssert::CAssert(const std::wstring&, const std::wstring&, const std::wstring&, int) {}
CAssert::~CAssert() {}

CVerify::CVerify(const std::wstring& expression, const std::wstring& file, const std::wstring& function, int line) {
  int probe = 0;
  DWORD64 stackPointer = static_cast<DWORD64>(reinterpret_cast<uintptr_t>(&probe));
  if (SuperAssertionW(L"Verify", expression.c_str(), function.c_str(), file.c_str(), static_cast<unsigned>(line),
                      kSupportAddress, stackPointer, FramePointer(), &g_verifyCount, &g_verifyBreakCount) == 1)
    DebugBreak();
}
CVerify::~CVerify() {}

void DiagAssert(const wchar_t* condition, const wchar_t* file, int line, DWORD64 stackPointer, DWORD64 framePointer) {
  if (DiagAssertW(0, condition, file, static_cast<unsigned>(line), stackPointer, framePointer) != 0) DebugBreak();
}

}  // namespace lumetra::err
