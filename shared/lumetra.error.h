// The system's one exception type, CException, and the assertion helpers that go with it.
// Building an exception logs it to the error logger, so a failure leaves a trace even when the
// exception is caught and ignored later.
#pragma once

#include <win/base.h>

#include <string>

namespace lumetra::logger {
class CLogger;
}

namespace lumetra::err {

// HRESULT and int are the same 32-bit type here, so the HRESULT constructor takes this wrapper
// to stay apart from the integer one: CException(HResult(hr), L"...", ...).
struct HResult {
  explicit HResult(HRESULT value) : hr(value) {}
  HRESULT hr;
};

class CException {
public:
  CException(int code, const std::wstring& message, const char* path, const char* function, int line);
  CException(HResult hr, const std::wstring& message, const char* path, const char* function, int line);
  CException(const std::wstring& message, const char* path, const char* function, int line);
  CException(const CException&) = default;
  CException& operator=(const CException&) = default;
  virtual ~CException();

  int GetErrorCodeInt() const;
  HRESULT GetErrorCodeHresult() const;
  std::wstring GetErrorCodeString() const;
  int GetErrorType() const;
  std::wstring GetPath() const;
  std::wstring GetFile() const;
  std::wstring GetFunction() const;
  int GetLine() const;
  std::wstring GetStackTrace() const;
  bool IsHandled() const;
  void Handled(bool handled) const;
  std::wstring GetErrorString() const;
  std::wstring GetDisplayString() const;
  // Shows the message (never the labelled details) in an error box owned by the window.
  void MessageBoxW(HWND owner) const;

protected:
  void AssertOnException(const std::wstring& expression, const char* path, const char* function, int line);
  void Log(const std::wstring& expression, const char* path, const char* function, int line);

private:
  void Capture(const std::wstring& expression, const char* path, const char* function, int line, bool trace);

  int m_errorCode = 0;
  HRESULT m_hresult = 0;
  std::wstring m_message;
  std::wstring m_path;
  std::wstring m_function;
  int m_line = 0;
  mutable bool m_handled = false;
  std::wstring m_stackTrace;
  int m_errorType = 2;
};

// Sets the process-wide error logger; null switches exception logging off. Written once at
// start-up before worker threads run, read by every construction.
void SetLogger(lumetra::logger::CLogger* logger);

// Fills out with the stack trace of the given thread (only the calling thread can be walked
// here). Throws a plain wide text when the trace cannot be taken.
std::wstring& GetStackTrace(std::wstring& out, HANDLE thread);

// A qualified function name ("lumetra::thread::CEvent::Set") taken from the compiler's
// pretty function text, without its return type and parameter list.
std::string FunctionName(const char* prettyFunction);
std::wstring FunctionNameW(const char* prettyFunction);

class CAssert {
public:
  CAssert(const std::wstring& expression, const std::wstring& file, const std::wstring& function, int line);
  virtual ~CAssert();
};

// Reports a failed verification through the diagnostics library.
class CVerify {
public:
  CVerify(const std::wstring& expression, const std::wstring& file, const std::wstring& function, int line);
  virtual ~CVerify();
};

// Inline assertion: asks the diagnostics library and breaks into the debugger when it says so.
void DiagAssert(const wchar_t* condition, const wchar_t* file, int line, DWORD64 stackPointer, DWORD64 framePointer);

}  // namespace lumetra::err

#define LUMETRA_WIDEN2(x) L##x
#define LUMETRA_WIDEN(x) LUMETRA_WIDEN2(x)

// The qualified name of the enclosing function, as a narrow C string valid for the statement.
#define LUMETRA_FUNCTION (::lumetra::err::FunctionName(__PRETTY_FUNCTION__).c_str())

// Throw with the enclosing function's qualified name.
#define LUMETRA_THROW_MSG(msg) throw ::lumetra::err::CException(std::wstring(msg), __FILE__, LUMETRA_FUNCTION, __LINE__)
#define LUMETRA_THROW_CODE(code, msg) \
  throw ::lumetra::err::CException(static_cast<int>(code), std::wstring(msg), __FILE__, LUMETRA_FUNCTION, __LINE__)
#define LUMETRA_THROW_HR(hr, msg) \
  throw ::lumetra::err::CException(::lumetra::err::HResult(hr), std::wstring(msg), __FILE__, LUMETRA_FUNCTION, __LINE__)
// A failed check: code 1, "expression failed.".
#define LUMETRA_THROW_FAILED() LUMETRA_THROW_CODE(1, L"expression failed.")
#define LUMETRA_CHECK(expr)              \
  do {                                   \
    if (!(expr)) LUMETRA_THROW_FAILED(); \
  } while (0)

// The same with an explicit function name given as a string literal.
#define LUMETRA_THROW_MSG_IN(fn, msg) throw ::lumetra::err::CException(std::wstring(msg), __FILE__, fn, __LINE__)
#define LUMETRA_THROW_CODE_IN(fn, code, msg) \
  throw ::lumetra::err::CException(static_cast<int>(code), std::wstring(msg), __FILE__, fn, __LINE__)
#define LUMETRA_THROW_HR_IN(fn, hr, msg) \
  throw ::lumetra::err::CException(::lumetra::err::HResult(hr), std::wstring(msg), __FILE__, fn, __LINE__)
#define LUMETRA_THROW_FAILED_IN(fn) LUMETRA_THROW_CODE_IN(fn, 1, L"expression failed.")

// Inline assertion: on a failed condition the diagnostics library is told; the code then goes on
// as if the check had passed.
#define LUMETRA_DIAG_ASSERT(cond)                                                                                \
  do {                                                                                                           \
    if (!(cond)) {                                                                                               \
      int lumetraAssertProbe_ = 0;                                                                               \
      ::lumetra::err::DiagAssert(LUMETRA_WIDEN(#cond), LUMETRA_WIDEN(__FILE__), __LINE__,                        \
                                 static_cast<DWORD64>(reinterpret_cast<uintptr_t>(&lumetraAssertProbe_)),        \
                                 static_cast<DWORD64>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)))); \
    }                                                                                                            \
  } while (0)

// A failed verification, reported through CVerify.
#define LUMETRA_VERIFY(cond)                                                                 \
  do {                                                                                       \
    if (!(cond))                                                                             \
      ::lumetra::err::CVerify(LUMETRA_WIDEN(#cond), LUMETRA_WIDEN(__FILE__),                 \
                              ::lumetra::err::FunctionNameW(__PRETTY_FUNCTION__), __LINE__); \
  } while (0)
