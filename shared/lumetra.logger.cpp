// lumetra::logger: loggers bound by name to log4cxx loggers configured from a properties file,
// the line-collecting log stream and the scope trace.

#include "shared/lumetra.logger.h"

#include "shared/IApp.h"
#include "shared/WrapAroundFileAppender.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"

#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <win/file.h>
#include <win/time.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace lumetra::logger {

namespace {

// Cleared just before the first binding configures log4cxx; later bindings skip the step. Not
// guarded: the first binding is made during start-up before other threads log.
bool g_configure = true;

// The appender class must be known by name before any properties file names it.
struct RegisterAppender {
  RegisterAppender() { log4cxx::WrapAroundFileAppender::registerClass(); }
} g_registerAppender;

bool HasProductPrefix(const std::string& name) {
  return name.size() >= 7 &&
         lumetra::str::Compare(lumetra::str::ConvertA2W(name.substr(0, 7), CP_UTF8), L"lumetra", true) == 0;
}

}  // namespace

namespace {

// A flood of lines from one source (a page logging in a loop, a fault that repeats) must not
// wrap the log over what came before it: lines of one shape beyond an allowance per window are
// counted instead of written, and the count is written when the window ends. The shape is the
// line's start with each number folded to one mark, so lines that differ only in numbers count
// as one. Lines that differ in their letters too (a page logging what it reads) can have more
// shapes than a window tracks: the lines of shapes past that bound share one allowance.
class CFloodGate {
public:
  static constexpr ULONGLONG kWindowMs = 10000;
  static constexpr int kLinesPerShape = 20;
  static constexpr size_t kShapeChars = 48;
  static constexpr size_t kShapes = 512;
  static constexpr int kLinesPastTheShapes = 100;

  // True when the line is to be written. Lines held back so far and due to be reported are
  // added to reports, to be written before the line.
  bool Admit(const std::wstring& line, std::vector<std::wstring>& reports) {
    std::wstring shape = Shape(line);
    ULONGLONG now = GetTickCount64();
    std::lock_guard<std::mutex> hold(m_lock);
    if (now - m_windowStart >= kWindowMs) CloseWindow(now, reports);
    auto it = m_shapes.find(shape);
    if (it == m_shapes.end()) {
      if (m_shapes.size() >= kShapes) return Count(m_pastTheShapes, kLinesPastTheShapes);
      it = m_shapes.emplace(std::move(shape), Tally{}).first;
    }
    return Count(it->second, kLinesPerShape);
  }

  void Flush(std::vector<std::wstring>& reports) {
    std::lock_guard<std::mutex> hold(m_lock);
    CloseWindow(GetTickCount64(), reports);
  }

private:
  struct Tally {
    int lines = 0;
    long long heldBack = 0;
  };

  static bool Count(Tally& tally, int allowance) {
    if (++tally.lines <= allowance) return true;
    ++tally.heldBack;
    return false;
  }

  static std::wstring Shape(const std::wstring& line) {
    std::wstring shape;
    for (size_t i = 0; i < line.size() && shape.size() < kShapeChars; ++i) {
      bool digit = line[i] >= L'0' && line[i] <= L'9';
      if (!digit)
        shape += line[i];
      else if (shape.empty() || shape.back() != L'#')
        shape += L'#';
    }
    return shape;
  }

  void CloseWindow(ULONGLONG now, std::vector<std::wstring>& reports) {
    for (const auto& [shape, tally] : m_shapes) {
      if (tally.heldBack == 0) continue;
      reports.push_back(lumetra::str::ToString(tally.heldBack) + L" more lines like \"" + shape + L"\" were left out" +
                        Window());
    }
    if (m_pastTheShapes.heldBack > 0)
      reports.push_back(lumetra::str::ToString(m_pastTheShapes.heldBack) + L" more lines of other kinds were left out" +
                        Window());
    m_shapes.clear();
    m_pastTheShapes = Tally{};
    m_windowStart = now;
  }

  static std::wstring Window() { return L" of the last " + lumetra::str::ToString(kWindowMs / 1000) + L" seconds."; }

  std::mutex m_lock;
  ULONGLONG m_windowStart = 0;             // guarded by m_lock
  std::map<std::wstring, Tally> m_shapes;  // guarded by m_lock
  Tally m_pastTheShapes;                   // the lines of shapes past kShapes; guarded by m_lock
};

// One line in the log is at most this long; the rest is left out with a note of its length.
constexpr size_t kMaxLineChars = 8192;

// Whatever a line carries (a file's name, a reply, a page's text) stays on its line: a control
// character, or a character that a reader takes for a line break, is written as an escape
// ("\n", "\r", "\x1b", "\u2028"), so no text can end the line and forge the next one. Tabs
// stay; a backslash stays as it is.
std::wstring EscapeControls(const std::wstring& text) {
  auto escaped = [](wchar_t c) {
    return (c < 0x20 && c != L'\t') || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
  };
  if (std::none_of(text.begin(), text.end(), escaped)) return text;
  std::wstring out;
  out.reserve(text.size() + 16);
  for (wchar_t c : text) {
    if (!escaped(c)) {
      out += c;
    } else if (c == L'\n') {
      out += L"\\n";
    } else if (c == L'\r') {
      out += L"\\r";
    } else {
      wchar_t code[8];
      std::swprintf(code, 8, c <= 0xff ? L"\\x%02x" : L"\\u%04x", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

}  // namespace

// The binding of a CLogger to a log4cxx logger.
class CLoggerImpl {
public:
  CLoggerImpl(const std::wstring& logFile, const std::wstring& configFile, const std::wstring& name) {
    if (g_configure) {
      g_configure = false;
      log4cxx::PropertyConfigurator::configure(log4cxx::File(lumetra::str::ConvertW2UTF8(configFile)));
    }
    m_logger = log4cxx::Logger::getLogger(lumetra::str::ConvertW2UTF8(name));
    log4cxx::helpers::Pool pool;
    for (const log4cxx::AppenderPtr& appender : m_logger->getAllAppenders()) {
      if (!appender || !HasProductPrefix(appender->getName())) continue;
      appender->setOption(LOG4CXX_STR("filename"), lumetra::str::ConvertW2UTF8(logFile));
      // the file holds UTF-8 whatever the locale says (a C locale would write "?" for every
      // character beyond ASCII)
      appender->setOption(LOG4CXX_STR("encoding"), LOG4CXX_STR("UTF-8"));
      appender->activateOptions(pool);
    }
  }
  virtual ~CLoggerImpl() {
    std::vector<std::wstring> reports;
    m_gate.Flush(reports);
    for (const std::wstring& report : reports) Write(report, CLogger::LOG_WARN);
  }

  virtual void Log(const std::wstring& text, CLogger::eLogLevel level) {
    if (text.empty()) return;
    std::wstring message = text;
    if (message.back() == L'\n') message.pop_back();
    if (message.empty()) message = L" ";
    // A file name that is not UTF-8 holds lone surrogates (one a byte); the log is UTF-8 text.
    for (wchar_t& c : message)
      if (c >= 0xD800 && c <= 0xDFFF) c = static_cast<wchar_t>(0xFFFD);
    message = EscapeControls(message);
    if (message.size() > kMaxLineChars) {
      size_t left = message.size() - kMaxLineChars;
      message.resize(kMaxLineChars);
      message += L" [... " + lumetra::str::ToString(left) + L" more characters left out]";
    }
    std::vector<std::wstring> reports;
    bool admitted = m_gate.Admit(message, reports);
    for (const std::wstring& report : reports) Write(report, CLogger::LOG_WARN);
    if (admitted) Write(message, level);
  }

private:
  // The text goes to log4cxx wide: its narrow entry reads bytes in the locale's encoding.
  void Write(const std::wstring& bytes, CLogger::eLogLevel level) {
    switch (level) {
      case CLogger::LOG_DEBUG:
        if (m_logger->isDebugEnabled()) m_logger->forcedLog(log4cxx::Level::getDebug(), bytes, Where(__LINE__));
        break;
      case CLogger::LOG_INFO:
        if (m_logger->isInfoEnabled()) m_logger->forcedLog(log4cxx::Level::getInfo(), bytes, Where(__LINE__));
        break;
      case CLogger::LOG_WARN:
        if (m_logger->isWarnEnabled()) m_logger->forcedLog(log4cxx::Level::getWarn(), bytes, Where(__LINE__));
        break;
      case CLogger::LOG_ERROR:
        if (m_logger->isErrorEnabled()) m_logger->forcedLog(log4cxx::Level::getError(), bytes, Where(__LINE__));
        break;
      case CLogger::LOG_FATAL:
        if (m_logger->isFatalEnabled()) m_logger->forcedLog(log4cxx::Level::getFatal(), bytes, Where(__LINE__));
        break;
      default:
        break;
    }
  }

  static log4cxx::spi::LocationInfo Where(int line) {
    return log4cxx::spi::LocationInfo(__FILE__, "lumetra.logger.cpp", "lumetra::logger::CLoggerImpl::Log", line);
  }

  log4cxx::LoggerPtr m_logger;  // reference-counted; released with the binding
  CFloodGate m_gate;
};

// ---- CLogger -------------------------------------------------------------------------------

CLogger::CLogger() {}

CLogger::~CLogger() { delete m_impl; }

namespace {

void LogLine(CLoggerImpl* impl, const std::wstring& text, CLogger::eLogLevel level) {
  if (impl) {
    impl->Log(text, level);
    return;
  }
  // the line's own end stays; anything else in it is escaped as in a log file
  const bool ended = !text.empty() && text.back() == L'\n';
  std::wstring line = EscapeControls(ended ? text.substr(0, text.size() - 1) : text);
  if (ended) line += L'\n';
  OutputDebugStringW(line.c_str());
}

}  // namespace

void CLogger::Log(const std::string& text, eLogLevel level) {
  LogLine(m_impl, lumetra::str::ConvertA2W(text, CP_ACP), level);
}

void CLogger::Log(const std::wstring& text, eLogLevel level) { LogLine(m_impl, text, level); }

void CLogger::SetLogName(const std::wstring& name) {
  std::wstring configFile = L"logging.cfg";
  std::wstring logFile = name + L".log";
  if (lumetra::IApp* app = lumetra::win32::GetApp()) {
    configFile = app->GetAppDataFile(L"logging.configfile");
    std::wstring folder = app->GetAppPath(L"loggingpath");
    // Programs have no extension here, so the program's base name is its whole file name:
    // lumetra.jukebox gives lumetra.jukebox.diag.log, not lumetra.diag.log.
    std::wstring program = lumetra::win32::GetExeName();
    std::wstring current = folder;
    lumetra::str::AddToPath(current, program + L"." + name + L".log", L"/");
    std::wstring previous = folder;
    lumetra::str::AddToPath(previous, program + L".prev." + name + L".log", L"/");
    // keeps the previous run's log once; a failed copy is of no concern
    if (lumetra::file::DoesFileExist(current)) CopyFileW(current.c_str(), previous.c_str(), FALSE);
    logFile = current;
  }
  CLoggerImpl* impl = new (std::nothrow) CLoggerImpl(logFile, configFile, name);
  if (!impl)
    throw lumetra::err::CException(L"bad impl ptr.", __FILE__, "lumetra::logger::CLogger::SetLogName", __LINE__);
  delete m_impl;
  m_impl = impl;
}

// ---- CLogStream ----------------------------------------------------------------------------

CLogStream::CLogStream(CLogger* logger) : m_logger(logger) {}

CLogStream::~CLogStream() {
  // a destructor must not throw: a failing logger here would end the program
  try {
    if (!m_pending.empty()) Log(L"\n");
  } catch (...) {
    OutputDebugStringW(L"lumetra::logger: a log line was lost\n");
  }
}

CLogStream& CLogStream::Level(const CLogger::eLogLevel& level) {
  m_level = level;
  return *this;
}

CLogStream& CLogStream::operator<<(const std::wostringstream& stream) {
  Log(stream.str());
  return *this;
}

CLogStream& CLogStream::operator<<(const std::wstringstream& stream) {
  Log(stream.str());
  return *this;
}

CLogStream& CLogStream::operator<<(std::wostream& (*manipulator)(std::wostream&)) {
  typedef std::wostream& (*Manipulator)(std::wostream&);
  if (manipulator == static_cast<Manipulator>(std::endl<wchar_t, std::char_traits<wchar_t>>)) {
    Log(L"\n");
  } else {
    std::wostringstream fresh;
    manipulator(fresh);
    Log(fresh.str());
  }
  return *this;
}

void CLogStream::Log(const std::wstring& text) {
  if (text.empty()) return;
  m_pending += text;
  // text that never ends its line is handed over once it is longer than any line may be
  if (m_logger && (m_pending.back() == L'\n' || m_pending.size() > kMaxLineChars)) {
    std::wstring message;
    message.swap(m_pending);  // nothing stays pending should the logger throw
    m_logger->Log(message, m_level);
  }
}

// ---- CScopeTrace ---------------------------------------------------------------------------

CScopeTrace::CScopeTrace(const std::wstring& entry, const std::wstring& exit, bool timed)
    : m_timed(timed), m_exit(exit) {
  m_logger.Log(entry, CLogger::LOG_DEBUG);
}

CScopeTrace::~CScopeTrace() {
  if (m_timed) m_logger.Log(lumetra::str::ToStr(m_stopwatch.elapsed()) + L" secs elapsed.", CLogger::LOG_DEBUG);
  m_logger.Log(m_exit, CLogger::LOG_DEBUG);
}

}  // namespace lumetra::logger
