// Named loggers over log4cxx, log streams that hand their text over one line at a time, and
// scope traces. Levels 0 to 4: debug, info, warn, error, fatal.
#pragma once

#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

namespace lumetra::logger {

class CLoggerImpl;

class CLogger {
public:
  // Other values are accepted and ignored.
  enum eLogLevel { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARN = 2, LOG_ERROR = 3, LOG_FATAL = 4 };

  CLogger();
  virtual ~CLogger();
  // Narrow text is ANSI (UTF-8 here).
  virtual void Log(const std::string& text, eLogLevel level);
  virtual void Log(const std::wstring& text, eLogLevel level);

  // Binds the logger to the log called name; call once per logger. The first binding of the
  // process configures log4cxx.
  void SetLogName(const std::wstring& name);

  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

private:
  CLoggerImpl* m_impl = nullptr;  // owned; null while unbound
};

// Collects text and hands it to its logger whenever a piece ending in a line feed arrives.
// Belongs to the thread that made it.
class CLogStream {
public:
  explicit CLogStream(CLogger* logger);
  CLogStream(const CLogStream&) = default;
  CLogStream& operator=(const CLogStream&) = default;
  virtual ~CLogStream();

  CLogStream& Level(const CLogger::eLogLevel& level);

  CLogStream& operator<<(const std::wostringstream& stream);
  CLogStream& operator<<(const std::wstringstream& stream);
  CLogStream& operator<<(std::wostream& (*manipulator)(std::wostream&));

  template <typename T>
  CLogStream& operator<<(const T& value) {
    if constexpr (std::is_floating_point_v<T>)
      Log(lumetra::str::ToStr(static_cast<double>(value)));
    else if constexpr (std::is_same_v<T, std::wstring>)
      Log(value);  // a line as it stands, without a stream to write it through
    else
      Log(lumetra::str::ToString(value));
    return *this;
  }

protected:
  void Log(const std::wstring& text);

private:
  CLogger* m_logger;  // not owned
  CLogger::eLogLevel m_level = CLogger::LOG_DEBUG;
  std::wstring m_pending;
};

class CTrace {};

// Writes the entry text now and, at the end of the scope, optionally the elapsed seconds and
// then the exit text; all to the debugger output.
class CScopeTrace : public CTrace {
public:
  CScopeTrace(const std::wstring& entry, const std::wstring& exit, bool timed);
  virtual ~CScopeTrace();

private:
  lumetra::win32::CStopwatch m_stopwatch;
  bool m_timed;
  std::wstring m_exit;
  CLogger m_logger;  // never bound
};

}  // namespace lumetra::logger
