// The network bridge's link monitor: the cost of one pass (the handler of its 1,000 ms timer) on
// the machine's read-only network facts with the loopback adapter as the private adapter, as a
// fraction of the period. Two figures: the machine's own ARP table (no player on the loopback
// subnet: the pass reads the tables and stops), and the same with one ARP entry at 127.0.0.2 on
// the loopback interface (the full pass: ARP, interface table and entry, every log line).
//   lumetra.bench.linkmonitor [passes, default 2000]
#include "portable/netbridge.h"
#include "testing/RecordingApp.h"

#include <win/iphlpapi.h>
#include <win/lumetra_test_hooks.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class PlayerOnLoopback : public LumetraNetFacts {
public:
  explicit PlayerOnLoopback(DWORD index) : m_index(index) {}
  std::vector<LumetraArpFact> ArpTable() override {
    std::vector<LumetraArpFact> rows = LumetraNetFacts::ArpTable();
    rows.push_back({m_index, {2, 0, 0, 0, 0, 1}, "127.0.0.2", 3});
    return rows;
  }

private:
  DWORD m_index;
};

double MeanPassMs(int passes, lumetra::testing::RecordingApp& app) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i) {
    lumetra::netbridge::LogPrivateInterfaceInfo();
    if (i % 100 == 99) {
      app.ClearLines(lumetra::IApp::LOGGER_DIAG);
      app.ClearLines(lumetra::IApp::LOGGER_PERF);
      LumetraDebugOutputTakeRecords();
    }
  }
  std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / passes;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (passes <= 0) passes = 2000;
  lumetra::testing::RecordingApp app;
  lumetra::netbridge::SetBridgeApp(&app);

  ULONG size = 0;
  GetAdaptersInfo(nullptr, &size);
  std::vector<unsigned char> buffer(size ? size : 1);
  if (GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) != NO_ERROR) {
    std::fprintf(stderr, "no adapters\n");
    return 1;
  }
  const IP_ADAPTER_INFO* lo = nullptr;
  for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next)
    if (std::strcmp(a->Description, "lo") == 0) lo = a;
  if (!lo) {
    std::fprintf(stderr, "no loopback adapter\n");
    return 1;
  }
  lumetra::netbridge::SetActivePair(L"", std::wstring(lo->AdapterName, lo->AdapterName + std::strlen(lo->AdapterName)));

  double plain = MeanPassMs(passes, app);
  PlayerOnLoopback facts(lo->Index);
  LumetraNetFactsSetAnswers(&facts);
  app.ClearLines(lumetra::IApp::LOGGER_DIAG);
  lumetra::netbridge::LogPrivateInterfaceInfo();
  bool logged = app.CountLines(lumetra::IApp::LOGGER_DIAG, L"ARP Info for Private Interface") == 1;
  double full = MeanPassMs(passes, app);
  LumetraNetFactsSetAnswers(nullptr);

  std::printf("link monitor pass, lo as the private adapter, %d passes each\n", passes);
  std::printf("  no player in the ARP table: %.4f ms a pass = %.5f%% of the 1000 ms period\n", plain, plain / 10.0);
  std::printf("  player at 127.0.0.2 (full pass%s): %.4f ms a pass = %.5f%% of the 1000 ms period\n",
              logged ? "" : ", NOT LOGGED", full, full / 10.0);
  lumetra::netbridge::SetBridgeApp(nullptr);
  return logged ? 0 : 1;
}
