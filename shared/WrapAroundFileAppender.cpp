// The wrap-around file appender. log4cxx's file stream cannot tell or move its write position,
// so the appender opens the file itself and keeps its own position.

#include "shared/WrapAroundFileAppender.h"

#include <log4cxx/helpers/bytebuffer.h>
#include <log4cxx/helpers/loglog.h>
#include <log4cxx/helpers/optionconverter.h>
#include <log4cxx/helpers/stringhelper.h>

#include <cstdio>

using namespace log4cxx;
using namespace log4cxx::helpers;

IMPLEMENT_LOG4CXX_OBJECT(WrapAroundFileAppender)

namespace {
const long kDefaultMaxFileSize = 10 * 1024 * 1024;
}

// The file behind the appender, written at a position the appender can move back to 0.
class WrapAroundFileAppender::Stream : public OutputStream {
public:
  explicit Stream(const LogString& file) {
    // The file appender has just created or truncated the file; keep what is there.
    m_file = std::fopen(file.c_str(), "r+b");
    if (!m_file) m_file = std::fopen(file.c_str(), "w+b");
    if (m_file && std::fseek(m_file, 0, SEEK_END) == 0) m_position = std::ftell(m_file);
    if (m_position < 0) m_position = 0;
  }
  ~Stream() override { Close(); }

  void close(Pool&) override { Close(); }
  void flush(Pool&) override {
    if (m_file) std::fflush(m_file);
  }
  void write(ByteBuffer& buf, Pool&) override {
    if (!m_file) return;
    size_t n = buf.remaining();
    size_t written = std::fwrite(buf.data() + buf.position(), 1, n, m_file);
    m_position += static_cast<long>(written);
    buf.position(buf.limit());
  }

  bool IsOpen() const { return m_file != nullptr; }
  long Position() const { return m_position; }
  void Rewind() {
    if (!m_file) return;
    std::fflush(m_file);
    if (std::fseek(m_file, 0, SEEK_SET) == 0) m_position = 0;
  }

private:
  void Close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
  }

  std::FILE* m_file = nullptr;
  long m_position = 0;
};

WrapAroundFileAppender::WrapAroundFileAppender() : m_maxFileSize(kDefaultMaxFileSize) {}

WrapAroundFileAppender::WrapAroundFileAppender(const LayoutPtr& layout, const LogString& filename)
    : m_maxFileSize(kDefaultMaxFileSize) {
  setLayout(layout);
  setFile(filename);
  Pool p;
  activateOptions(p);
}

WrapAroundFileAppender::WrapAroundFileAppender(const LayoutPtr& layout, const LogString& filename, bool append)
    : m_maxFileSize(kDefaultMaxFileSize) {
  setLayout(layout);
  setFile(filename);
  setAppend(append);
  Pool p;
  activateOptions(p);
}

WrapAroundFileAppender::~WrapAroundFileAppender() { finalize(); }

void WrapAroundFileAppender::setOption(const LogString& option, const LogString& value) {
  if (StringHelper::equalsIgnoreCase(option, LOG4CXX_STR("MAXFILESIZE"), LOG4CXX_STR("maxfilesize")) ||
      StringHelper::equalsIgnoreCase(option, LOG4CXX_STR("MAXIMUMFILESIZE"), LOG4CXX_STR("maximumfilesize"))) {
    setMaxFileSize(value);
  } else {
    FileAppender::setOption(option, value);
  }
}

void WrapAroundFileAppender::setMaxFileSize(const LogString& value) {
  // log4cxx reads text without digits as 0; such text counts as unparsable here
  LogString trimmed = StringHelper::trim(value);
  if (trimmed.empty() || trimmed[0] < '0' || trimmed[0] > '9') {
    m_maxFileSize = m_maxFileSize + 1;
    return;
  }
  m_maxFileSize = OptionConverter::toFileSize(trimmed, m_maxFileSize + 1);
}

long WrapAroundFileAppender::getMaximumFileSize() const { return m_maxFileSize; }

WriterPtr WrapAroundFileAppender::createWriter(OutputStreamPtr& os) {
  // The stream log4cxx opened made or truncated the file; ours takes over from here.
  m_stream = std::make_shared<Stream>(getFile());
  OutputStreamPtr own = m_stream;
  if (!m_stream->IsOpen()) own = os;
  return FileAppender::createWriter(own);
}

void WrapAroundFileAppender::subAppend(const spi::LoggingEventPtr& event, Pool& p) {
  FileAppender::subAppend(event, p);
  if (m_stream && m_stream->IsOpen()) {
    // what the writer still holds must reach the file before the position is judged
    if (WriterPtr writer = getWriter()) writer->flush(p);
    if (m_stream->Position() >= m_maxFileSize) {
      Pool pool;
      LogString count;
      StringHelper::toString(static_cast<int64_t>(m_stream->Position()), pool, count);
      LogLog::debug(LOG4CXX_STR("rolling over count=") + count);
      m_stream->Rewind();
    }
  }
}
