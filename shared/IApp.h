// The application object's interface: data files and folders, service addresses, product
// strings, log streams and the play and quality event queues of one process.
// Threads: Initialize runs before the process's other threads start and Uninitialize after they
// end; between them any thread may call the rest (the event queues and the upload address are
// locked, the flags atomic, everything else fixed by Initialize).
#pragma once

#include "shared/lumetra.logger.h"

#include <string>
#include <vector>

namespace lumetra {

class IApp {
public:
  // Logger types of GetLogStream and Log.
  enum eLoggerType { LOGGER_DIAG = 1, LOGGER_PERF = 2, LOGGER_BROWSER = 3, LOGGER_TEST = 4, LOGGER_ENV = 5 };

  virtual std::wstring GetAppDataFile(const std::wstring& key) = 0;
  virtual std::wstring GetAppName() = 0;
  virtual std::wstring GetAppPath(const std::wstring& key) = 0;
  virtual std::wstring GetModuleName() = 0;
  virtual std::wstring GetVersion(bool major, bool minor, bool build, bool revision) = 0;
  virtual std::wstring GetCompanyName() = 0;
  virtual bool TakeFlag() = 0;
  virtual std::wstring GetURL(const std::wstring& key) = 0;
  virtual void Initialize() = 0;
  virtual void SetFlag(bool flag) = 0;
  virtual bool SetURL(const std::wstring& key, const std::wstring& address) = 0;
  virtual bool IsVerboseLogging() = 0;
  virtual void SetVerboseLogging(bool verbose) = 0;
  virtual std::wstring GetProductName() = 0;
  virtual lumetra::logger::CLogStream GetLogStream(int type) = 0;
  virtual void Log(const std::wstring& text, int type) = 0;
  virtual void AddPlayEvent(const std::wstring& eventXml) = 0;
  virtual void LogQosEvent(const std::wstring& eventName, const std::wstring& attributeName,
                           const std::wstring& attributeValue) = 0;
  virtual void AddQosEvent(const std::wstring& eventXml) = 0;
  virtual void UploadLogs(const std::wstring& archiveName, const std::vector<std::wstring>& folderKeys,
                          bool keepNewest) = 0;
  virtual void Uninitialize() = 0;
  virtual ~IApp() {}
};

}  // namespace lumetra
