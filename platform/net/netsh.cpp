// netsh as a simulated program of the system folder: "interface ip set address|dns" change a
// model of the connections and every run is recorded. Nothing of the machine changes.
#include <win/lumetra_test_hooks.h>
#include <win/thread.h>

#include "platform/core/places.h"
#include "platform/core/program_seam.h"
#include "platform/core/text.h"

#include <map>
#include <mutex>

namespace {

// Recognises one program path, turns its arguments into a change of an in-memory table of
// connections, and logs the run with its exit code. RunSimulatedProgram is the way in and hands
// the parsing to Apply; the global functions at the end drain the log, switch the hung state and
// read one connection back. All of them share a single object and hold its lock throughout, so a
// model change and its record become visible together.
struct Netsh {
  std::mutex lock;
  std::vector<LumetraNetshRecord> records;  // guarded by lock, as is the model
  std::map<std::wstring, LumetraNetshConnection> model;
  bool hung = false;
};

Netsh& TheNetsh() {
  // Created on first use and never deleted, so a call made late in process exit still finds a live
  // mutex.
  static Netsh* netsh = new Netsh;
  return *netsh;
}

std::string Normal(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return lumetra::platform::AsciiLowered(path);
}

// "interface ip set address name= <name> source=dhcp gateway=none" and the like; name=<name>
// in one argument is understood too.
DWORD Apply(const std::vector<std::wstring>& args, std::map<std::wstring, LumetraNetshConnection>& model) {
  // args[0] is skipped; the three verb words and the target occupy args[1] to args[4].
  if (args.size() < 5) return 1;
  std::wstring verb = lumetra::platform::AsciiLowered(args[1] + L" " + args[2] + L" " + args[3]);
  std::wstring what = lumetra::platform::AsciiLowered(args[4]);
  if (verb != L"interface ip set" || (what != L"address" && what != L"dns")) return 1;
  std::map<std::wstring, std::wstring> options;
  for (size_t i = 5; i < args.size(); ++i) {
    size_t equals = args[i].find(L'=');
    if (equals == std::wstring::npos) return 1;
    std::wstring key = lumetra::platform::AsciiLowered(args[i].substr(0, equals));
    std::wstring value = args[i].substr(equals + 1);
    // A bare "name=" takes the following argument: "name=" then "LAN" gives name LAN. The extra
    // step past it matters, since "LAN" has no equals sign and would fail the whole command.
    if (value.empty() && key == L"name" && i + 1 < args.size()) value = args[++i];
    options[key] = value;
  }
  auto name = options.find(L"name");
  if (name == options.end() || name->second.empty()) return 1;
  // Indexing adds the connection on first mention, so it comes after every check; a refused
  // command leaves the model as it was.
  LumetraNetshConnection& connection = model[name->second];
  if (what == L"address") {
    // An option left out reads as empty and overwrites the earlier value. The DNS fields are
    // untouched here, and the reverse holds below.
    connection.addressSource = options[L"source"];
    connection.gateway = options[L"gateway"];
  } else {
    connection.dnsSource = options[L"source"];
    connection.dnsRegister = options[L"register"];
  }
  return 0;
}

}  // namespace

namespace lumetra::platform {

std::string SystemFolder() { return MachineDataFolder() + "/system32"; }

bool RunSimulatedProgram(const std::string& program, const std::wstring& commandLine,
                         const std::vector<std::string>& args, DWORD& exitCode) {
  // Both paths are normalised, so slash direction and ASCII case don't matter. On false nothing is
  // recorded and exitCode is not written.
  if (Normal(program) != Normal(SystemFolder() + "/netsh.exe")) return false;
  LumetraNetshRecord record;
  record.commandLine = commandLine;
  for (const std::string& arg : args) record.args.push_back(FromUtf8(arg));
  Netsh& netsh = TheNetsh();
  std::lock_guard<std::mutex> hold(netsh.lock);
  // A hung run is still recorded, with STILL_ACTIVE, but never reaches the model.
  record.exitCode = exitCode = netsh.hung ? STILL_ACTIVE : Apply(record.args, netsh.model);
  if (netsh.records.size() == 10000) netsh.records.erase(netsh.records.begin());
  netsh.records.push_back(record);
  return true;
}

}  // namespace lumetra::platform

std::vector<LumetraNetshRecord> LumetraNetshTakeRecords() {
  Netsh& netsh = TheNetsh();
  std::lock_guard<std::mutex> hold(netsh.lock);
  std::vector<LumetraNetshRecord> records;
  records.swap(netsh.records);
  return records;
}

void LumetraNetshSetHung(bool hung) {
  Netsh& netsh = TheNetsh();
  std::lock_guard<std::mutex> hold(netsh.lock);
  netsh.hung = hung;
}

LumetraNetshConnection LumetraNetshConnectionState(const std::wstring& name) {
  Netsh& netsh = TheNetsh();
  std::lock_guard<std::mutex> hold(netsh.lock);
  auto found = netsh.model.find(name);
  return found == netsh.model.end() ? LumetraNetshConnection{} : found->second;
}
