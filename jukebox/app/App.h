// CApp: the application object of a program: its data files and folders, service addresses,
// product strings, loggers and log streams, and the play and quality event queues that
// Uninitialize writes to the play and QoS log folders.
#pragma once

#include "shared/IApp.h"
#include "shared/lumetra.logger.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CApp : public lumetra::IApp {
public:
  CApp();
  ~CApp() override;
  CApp(const CApp&) = delete;
  CApp& operator=(const CApp&) = delete;

  std::wstring GetAppDataFile(const std::wstring& key) override;
  std::wstring GetAppName() override;
  std::wstring GetAppPath(const std::wstring& key) override;
  std::wstring GetModuleName() override;
  std::wstring GetVersion(bool major, bool minor, bool build, bool revision) override;
  std::wstring GetCompanyName() override;
  bool TakeFlag() override;
  std::wstring GetURL(const std::wstring& key) override;
  void Initialize() override;
  void SetFlag(bool flag) override;
  bool SetURL(const std::wstring& key, const std::wstring& address) override;
  bool IsVerboseLogging() override;
  void SetVerboseLogging(bool verbose) override;
  std::wstring GetProductName() override;
  lumetra::logger::CLogStream GetLogStream(int type) override;
  void Log(const std::wstring& text, int type) override;
  void AddPlayEvent(const std::wstring& eventXml) override;
  void LogQosEvent(const std::wstring& eventName, const std::wstring& attributeName,
                   const std::wstring& attributeValue) override;
  void AddQosEvent(const std::wstring& eventXml) override;
  void UploadLogs(const std::wstring& archiveName, const std::vector<std::wstring>& folderKeys,
                  bool keepNewest) override;
  void Uninitialize() override;

  virtual std::wstring GetLegalCompanyName();

  // Replaces the web-service token, passwords and address credentials in text with "****", so
  // that no log line or log file carries them.
  static std::wstring MaskSecrets(const std::wstring& text);

  // A logger whose every line passes through MaskSecrets first.
  class CMaskingLogger : public lumetra::logger::CLogger {
  public:
    void Log(const std::string& text, eLogLevel level) override;
    void Log(const std::wstring& text, eLogLevel level) override;
  };

protected:
  // Writes one queue to a new log file of folder key (Algorithms of the play and QoS logs);
  // returns whether the folder then held at least keep files.
  bool WriteEventLog(std::deque<std::wstring>& queue, const std::wstring& folderKey, const std::wstring& prefix,
                     const std::wstring& root, int64_t seconds, const std::string& jbid, const std::string& pcid,
                     int keep);
  void WriteSystemInfo();
  lumetra::logger::CLogger* GetLogger(int type);

private:
  // Moves the data folder of the earlier spelling to D when D is not there yet; the earlier
  // folder's path once moved, else empty.
  std::wstring MoveEarlierDataFolder();

  // Loggers, owned; bound in Initialize.
  CMaskingLogger m_diag;
  CMaskingLogger m_perf;
  CMaskingLogger m_browser;
  CMaskingLogger m_test;
  CMaskingLogger m_env;

  // Event texts, oldest at the front. Both queues and both event limits are guarded by
  // m_eventLock: events arrive from the GUI thread, command-queue workers and the browser's
  // command thread, and Uninitialize drains them on the GUI thread.
  std::mutex m_eventLock;
  std::deque<std::wstring> m_playEvents;
  std::deque<std::wstring> m_qosEvents;
  int m_maxPlayEvents = 100;
  int m_maxQosEvents = 100;
  int m_maxPlayEventFiles = 10;
  int m_maxQosEventFiles = 10;

  // Service addresses. The company and survey addresses are set by Initialize only; the upload
  // address can be changed by SetURL from any thread, so it is guarded by m_urlLock.
  std::wstring m_companyUrl;
  std::wstring m_surveyUrl;
  std::mutex m_urlLock;
  std::wstring m_uploadUrl;

  // D, and the program's folders in the user's state and cache places; written by Initialize
  // before other threads run.
  std::wstring m_appDataPath;
  std::wstring m_statePath;
  std::wstring m_cachePath;

  // Flags: initialised is written by Initialize only, before other threads run; the other two
  // are set from the GUI thread (command line, user interface) and read on any thread.
  bool m_initialized = false;
  std::atomic<bool> m_verbose{false};
  std::atomic<bool> m_flag{false};
};
