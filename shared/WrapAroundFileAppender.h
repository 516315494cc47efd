// log4cxx::WrapAroundFileAppender: a file appender that never grows past a size limit; once the
// file reaches it, writing goes on from the start of the same file over the oldest text.
#pragma once

#include <log4cxx/fileappender.h>

#include <memory>

namespace log4cxx {

class WrapAroundFileAppender : public FileAppender {
public:
  DECLARE_LOG4CXX_OBJECT(WrapAroundFileAppender)
  BEGIN_LOG4CXX_CAST_MAP()
  LOG4CXX_CAST_ENTRY(WrapAroundFileAppender)
  LOG4CXX_CAST_ENTRY_CHAIN(FileAppender)
  END_LOG4CXX_CAST_MAP()

  WrapAroundFileAppender();
  WrapAroundFileAppender(const LayoutPtr& layout, const LogString& filename);
  WrapAroundFileAppender(const LayoutPtr& layout, const LogString& filename, bool append);
  ~WrapAroundFileAppender();

  // "maxfilesize" and "maximumfilesize" (any case) set the limit; the rest goes to FileAppender.
  void setOption(const LogString& option, const LogString& value) override;
  // A number with an optional KB, MB or GB suffix; text that does not parse adds one byte.
  void setMaxFileSize(const LogString& value);
  long getMaximumFileSize() const;

  class Stream;

protected:
  helpers::WriterPtr createWriter(helpers::OutputStreamPtr& os) override;
  void subAppend(const spi::LoggingEventPtr& event, helpers::Pool& p) override;

private:
  // Both guarded by the appender's own lock: log4cxx holds it around appending and activation.
  long m_maxFileSize;
  std::shared_ptr<Stream> m_stream;  // the open file; replaced on each activation
};

LOG4CXX_PTR_DEF(WrapAroundFileAppender);

}  // namespace log4cxx
