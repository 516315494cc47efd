// An application object that does nothing: empty texts and folders, no logs, no events. Test
// fakes derive from it and override only the services the code under test uses.
#pragma once

#include "shared/IApp.h"
#include "shared/lumetra.logger.h"

#include <string>
#include <vector>

namespace lumetra::testing {

class NullApp : public lumetra::IApp {
public:
  std::wstring GetAppDataFile(const std::wstring&) override { return L""; }
  std::wstring GetAppName() override { return L""; }
  std::wstring GetAppPath(const std::wstring&) override { return L""; }
  std::wstring GetModuleName() override { return L""; }
  std::wstring GetVersion(bool, bool, bool, bool) override { return L""; }
  std::wstring GetCompanyName() override { return L""; }
  bool TakeFlag() override { return false; }
  std::wstring GetURL(const std::wstring&) override { return L""; }
  void Initialize() override {}
  void SetFlag(bool) override {}
  bool SetURL(const std::wstring&, const std::wstring&) override { return false; }
  bool IsVerboseLogging() override { return false; }
  void SetVerboseLogging(bool) override {}
  std::wstring GetProductName() override { return L""; }
  lumetra::logger::CLogStream GetLogStream(int) override { return lumetra::logger::CLogStream(nullptr); }
  void Log(const std::wstring&, int) override {}
  void AddPlayEvent(const std::wstring&) override {}
  void LogQosEvent(const std::wstring&, const std::wstring&, const std::wstring&) override {}
  void AddQosEvent(const std::wstring&) override {}
  void UploadLogs(const std::wstring&, const std::vector<std::wstring>&, bool) override {}
  void Uninitialize() override {}
};

}  // namespace lumetra::testing
