// A fake application object for the command-line and forwarding tests: it records, as one
// line each, the calls by which a command line reaches the application.
#pragma once

#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "testing/NullApp.h"

#include <string>
#include <vector>

namespace lumetra::testing::commandline {

// Stands in for the application object while a command line is executed, appending one formatted
// line per recorded call to calls, in call order, so that a test can compare the whole sequence at
// once. The name and version getters return fixed text and leave no line.
class CommandLineApp : public lumetra::testing::NullApp {
public:
  std::wstring GetAppName() override { return L"Lumetra Test"; }
  std::wstring GetModuleName() override { return L"lumetra.jukebox"; }
  std::wstring GetVersion(bool, bool, bool, bool) override { return L"1.0.0.0"; }
  std::wstring GetCompanyName() override { return L"Lumetra"; }
  bool SetURL(const std::wstring& key, const std::wstring& address) override {
    calls.push_back(L"SetURL " + key + L" " + address);
    return true;
  }
  void SetVerboseLogging(bool verbose) override { calls.push_back(verbose ? L"verbose on" : L"verbose off"); }
  std::wstring GetProductName() override { return L"Test"; }
  lumetra::logger::CLogStream GetLogStream(int) override { return lumetra::logger::CLogStream(nullptr); }
  void Log(const std::wstring& text, int type) override {
    calls.push_back(L"Log " + std::to_wstring(type) + L" " + text);
  }
  void UploadLogs(const std::wstring& name, const std::vector<std::wstring>& keys, bool keep) override {
    // Thrown before anything is appended, so a failed upload leaves no line in calls.
    if (failUploads) LUMETRA_THROW_MSG(L"upload failed.");
    std::wstring call = L"UploadLogs " + name;
    for (const auto& key : keys) call += L" " + key;
    // The keys stand between the name and the flag: name crashlogs, keys crashlogs and diaglogs
    // and keep false give "UploadLogs crashlogs crashlogs diaglogs all".
    calls.push_back(call + (keep ? L" keep" : L" all"));
  }

  std::vector<std::wstring> calls;
  bool failUploads = false;
};

}  // namespace lumetra::testing::commandline
