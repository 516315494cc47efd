// A stand-in application object for tests: keeps what the code under test logs (per logger
// type) and the events it adds, and hands out data files, folders and addresses set by the test.
#pragma once

#include "shared/IApp.h"
#include "shared/lumetra.logger.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::testing {

// Keeps every message and its level, from any thread.
class RecordingLogger : public lumetra::logger::CLogger {
public:
  void Log(const std::wstring& text, eLogLevel level) override;
  void Log(const std::string& text, eLogLevel level) override;  // narrow text is ANSI

  std::vector<std::wstring> Lines() const;
  std::vector<eLogLevel> Levels() const;
  std::wstring Text() const;  // every message, joined
  void Clear();

private:
  mutable std::mutex m_lock;
  std::vector<std::wstring> m_lines;  // guarded by m_lock
  std::vector<eLogLevel> m_levels;    // guarded by m_lock
};

class RecordingApp : public lumetra::IApp {
public:
  // What GetAppDataFile, GetAppPath and GetURL give for key; keys never set give "".
  void SetAppDataFile(const std::wstring& key, const std::wstring& file);
  // GetAppPath makes the folder before handing it out, as the application does.
  void SetAppPath(const std::wstring& key, const std::wstring& folder);

  // The logger behind GetLogStream(type) and Log(text, type); one more takes unknown types.
  RecordingLogger& Logger(int type);
  std::vector<std::wstring> Lines(int type) { return Logger(type).Lines(); }
  std::vector<std::wstring> DiagLines() { return Lines(LOGGER_DIAG); }
  std::vector<std::wstring> PerfLines() { return Lines(LOGGER_PERF); }
  int CountLines(int type, const std::wstring& prefix);  // lines of that logger that start so
  std::wstring AllLines();                               // every logger's text, in type order
  std::vector<std::wstring> QosEvents() const;
  std::vector<std::wstring> PlayEvents() const;
  void ClearLines(int type) { Logger(type).Clear(); }
  void ClearEvents();  // play and quality events

  std::wstring GetAppDataFile(const std::wstring& key) override;
  std::wstring GetAppName() override { return L"Lumetra Test"; }
  std::wstring GetAppPath(const std::wstring& key) override;
  std::wstring GetModuleName() override { return L"lumetra.shared.tests"; }
  std::wstring GetVersion(bool, bool, bool, bool) override { return L""; }
  std::wstring GetCompanyName() override { return L"Lumetra"; }
  bool TakeFlag() override;
  std::wstring GetURL(const std::wstring& key) override;
  void Initialize() override {}
  void SetFlag(bool flag) override;
  bool SetURL(const std::wstring& key, const std::wstring& address) override;
  bool IsVerboseLogging() override;
  void SetVerboseLogging(bool verbose) override;
  std::wstring GetProductName() override { return L"Test"; }
  lumetra::logger::CLogStream GetLogStream(int type) override;
  void Log(const std::wstring& text, int type) override;
  void AddPlayEvent(const std::wstring& eventXml) override;
  void LogQosEvent(const std::wstring&, const std::wstring&, const std::wstring&) override {}
  void AddQosEvent(const std::wstring& eventXml) override;
  void UploadLogs(const std::wstring&, const std::vector<std::wstring>&, bool) override {}
  void Uninitialize() override {}

private:
  static constexpr int kTypes = LOGGER_ENV + 1;  // slot 0 takes unknown types
  RecordingLogger m_loggers[kTypes];             // each guards itself

  mutable std::mutex m_lock;
  std::map<std::wstring, std::wstring> m_files;    // guarded by m_lock
  std::map<std::wstring, std::wstring> m_folders;  // guarded by m_lock
  std::map<std::wstring, std::wstring> m_urls;     // guarded by m_lock
  std::vector<std::wstring> m_qos;                 // guarded by m_lock
  std::vector<std::wstring> m_plays;               // guarded by m_lock
  bool m_flag = false;                             // guarded by m_lock
  bool m_verbose = false;                          // guarded by m_lock
};

}  // namespace lumetra::testing
