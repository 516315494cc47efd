// What the application-object tests share: an application object that records its uploads
// instead of posting them, fake machine facts, and small file helpers over the sandbox.
#pragma once

#include "jukebox/app/App.h"

#include "testing/Sandbox.h"

#include <win/lumetra_test_hooks.h>
#include <win/sysinfo.h>

#include <string>
#include <vector>

namespace lumetra::testing::app {

class ShutdownApp : public CApp {
public:
  struct Upload {
    std::wstring archive;
    std::vector<std::wstring> keys;
    bool keepNewest;
    size_t filesInFolder;  // files in the first folder when the upload started
  };
  std::vector<Upload> uploads;

  void UploadLogs(const std::wstring& archive, const std::vector<std::wstring>& keys, bool keepNewest) override;
};

// Fixed machine facts: one Ethernet adapter, a disk, a display, 2 GiB, an AMD64 workstation.
class FixedMachineFacts : public LumetraMachineFacts {
public:
  WORD arch = PROCESSOR_ARCHITECTURE_AMD64;
  LumetraOsVersionFact version;
  std::vector<int> metrics = std::vector<int>(0x2002, 0);

  WORD ProcessorArchitecture() override { return arch; }
  DWORD ProcessorCount() override { return 4; }
  LumetraOsVersionFact OsVersion() override { return version; }
  ULONGLONG TotalPhysicalMemory() override { return 2147483648ULL; }
  int SystemMetric(int index) override {
    return index >= 0 && index < static_cast<int>(metrics.size()) ? metrics[static_cast<size_t>(index)] : 0;
  }
};

// Installs facts for the life of the object.
class MachineFactsScope {
public:
  explicit MachineFactsScope(LumetraMachineFacts* facts) : m_old(LumetraMachineFactsSetAnswers(facts)) {}
  ~MachineFactsScope() { LumetraMachineFactsSetAnswers(m_old); }
  MachineFactsScope(const MachineFactsScope&) = delete;
  MachineFactsScope& operator=(const MachineFactsScope&) = delete;

private:
  LumetraMachineFacts* m_old;
};

std::string Narrow(const std::wstring& text);
std::vector<std::string> FilesIn(const std::string& folder);                            // names, sorted
std::vector<std::string> SplitLines(const std::string& bytes, const std::string& end);  // without the ends
// Makes the file and dates it the given number of hours back.
void MakeOldFile(const std::string& path, int hoursAgo);
// The text of one of the application's logs ("diag", "env"...) of the running test program.
std::string ReadLog(CApp& app, const std::string& name);

}  // namespace lumetra::testing::app
