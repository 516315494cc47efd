// The service as real processes: a copy of it in a folder of its own (with blanks) beside a
// stand-in tray program that notes how it was started, installed with its switch, started and
// stopped through the service manager, and reached by USB arrivals plugged on the simulated
// bus in this test's process; run as its user unit runs it, by umockdev's mock of udev's plugs.
// The console session is a logind seat and session file of the
// sandbox whose leader is a process this test starts with an environment of its own (as
// another user when the test runs as root).
#include <win/dbt.h>
#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/thread.h>
#include <win/tlhelp32.h>
#include <win/winsvc.h>

#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/Sandbox.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef LUMETRA_SERVICE_TESTS_UMOCKDEV
#include <umockdev.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::ProgramFolder;
using lumetra::testing::ReadFile;
using lumetra::testing::WriteFile;

const wchar_t kServiceName[] = L"Lumetra Portable Service";
const gid_t kSessionGroup = 4242;  // the console user's supplementary group when we may drop to it
const GUID kSomeClass = {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

using lumetra::testing::CopyProgram;
using lumetra::testing::WaitFor;
using lumetra::testing::WriteScript;

struct Event {
  std::string source, type, first, message;
};

class ServiceTest : public ::testing::Test {
protected:
  // the console user, another one when the test runs as root, reaches the sandbox whatever
  // temp folder the caller has
  lumetra::testing::Sandbox sandbox_{true, lumetra::testing::SandboxPlace::AnyUsersTemp};

  void SetUp() override {
    // a user the console's session belongs to: another one when we may become it
    if (geteuid() == 0) {
      sessionUid_ = 65534;
      sessionGid_ = 65534;
      chmod(sandbox_.Path("").c_str(), 0755);
    } else {
      sessionUid_ = getuid();
      sessionGid_ = getgid();
    }
    folder_ = sandbox_.Path("Program Files/Lumetra Portable");
    CopyProgram("lumetra.portable.service", folder_);
    records_ = sandbox_.Path("records");
    fs::create_directories(records_);
    chmod(records_.c_str(), 0777);
    // the stand-in tray notes its arguments, ids, folder and environment in one file
    WriteScript(folder_ + "/lumetra.tray",
                "#!/bin/sh\nout='" + records_ +
                    "'/tray.$$\n"
                    "fds=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"\n"
                    "{ echo \"args $*\"; echo \"uid $(id -u)\"; echo \"gid $(id -g)\"; echo \"groups $(id -G)\"; "
                    "echo \"fds $fds\"; echo \"cwd $(pwd)\"; "
                    "env | sed 's/^/env /'; } > \"$out.part\" && mv \"$out.part\" \"$out\"\n");
    chmod(folder_.c_str(), 0755);
    chmod(sandbox_.Path("Program Files").c_str(), 0755);
    events_ = sandbox_.Path("events.log");
    setenv("LUMETRA_EVENTLOG_FILE", events_.c_str(), 1);
  }

  void TearDown() override {
    SERVICE_STATUS status{};
    if (SC_HANDLE service = Open(SERVICE_ALL_ACCESS)) {
      if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED)) << "the service did not stop";
      }
      CloseServiceHandle(service);
    }
    if (servicePid_ > 0) WaitGone(servicePid_);
    if (sessionPid_ > 0) {
      kill(sessionPid_, SIGKILL);
      lumetra::testing::WaitForExit(sessionPid_, 20000);
    }
    unsetenv("LUMETRA_EVENTLOG_FILE");
  }

  std::string ServiceProgram() const { return folder_ + "/lumetra.portable.service"; }

  int RunSwitch(const std::string& name) {
    pid_t pid = lumetra::testing::StartProgram(ServiceProgram(), {name});
    return lumetra::testing::WaitForExit(pid, 60000);
  }

  static SC_HANDLE Open(DWORD access) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return nullptr;
    SC_HANDLE service = OpenServiceW(manager, kServiceName, access);
    CloseServiceHandle(manager);
    return service;
  }

  static bool WaitForState(SC_HANDLE service, DWORD state) {
    return WaitFor([&] {
      SERVICE_STATUS status{};
      return QueryServiceStatus(service, &status) && status.dwCurrentState == state;
    });
  }

  static DWORD StartType(SC_HANDLE service, DWORD* type = nullptr, std::wstring* image = nullptr) {
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) return 99;
    if (type) *type = config->dwServiceType;
    if (image) *image = config->lpBinaryPathName;
    return config->dwStartType;
  }

  static std::wstring Description(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(needed);
    if (!QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), needed, &needed)) return L"?";
    return reinterpret_cast<LPSERVICE_DESCRIPTIONW>(buffer.data())->lpDescription;
  }

  // Installs the service, starts it through the manager and waits until it runs.
  SC_HANDLE InstallAndStart() {
    EXPECT_EQ(RunSwitch("-Service"), 0);
    SC_HANDLE service = Open(SERVICE_ALL_ACCESS);
    EXPECT_TRUE(service);
    if (!service) return nullptr;
    EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitForState(service, SERVICE_RUNNING));
    servicePid_ = ServicePid();
    EXPECT_GT(servicePid_, 0);
    return service;
  }

  // The service's process: our child of that program name (the manager's start is ours).
  static pid_t ServicePid() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    pid_t found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
      if (std::strcmp(entry.szExeFile, "lumetra.portable.service") == 0 &&
          entry.th32ParentProcessID == static_cast<DWORD>(getpid()))
        found = static_cast<pid_t>(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
  }

  static void WaitGone(pid_t pid) {
    EXPECT_TRUE(WaitFor([pid] { return kill(pid, 0) != 0 && errno == ESRCH; })) << "the service's process stays";
  }

  // A signed-in session at the console: its leader runs as the session's user with an
  // environment that only it has.
  void SignIn() {
    uid_t uid = sessionUid_;
    gid_t gid = sessionGid_;
    bool drop = geteuid() == 0;
    sessionPid_ = fork();
    if (sessionPid_ == 0) {
      const gid_t groups[] = {kSessionGroup};  // one the service's process is no member of
      if (drop && (setgroups(1, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(124);
      const char* env[] = {"SESSION_MARKER=console-user", "HOME=/home/console", "PATH=/usr/bin:/bin", nullptr};
      execle("/bin/sleep", "sleep", "infinity", nullptr, env);
      _exit(127);
    }
    ASSERT_GT(sessionPid_, 0);
    // the session's user must be running before the session is announced
    ASSERT_TRUE(WaitFor([this] {
      std::string status = ReadFile("/proc/" + std::to_string(sessionPid_) + "/environ");
      return status.find("SESSION_MARKER") != std::string::npos;
    }));
    WriteSeat("7", "UID=" + std::to_string(uid) + "\nUSER=console\nLEADER=" + std::to_string(sessionPid_) + "\n");
  }

  void WriteSeat(const std::string& active, const std::string& session) {
    fs::create_directories(sandbox_.Path("run/systemd/seats"));
    fs::create_directories(sandbox_.Path("run/systemd/sessions"));
    WriteFile(sandbox_.Path("run/systemd/seats/seat0"), "ACTIVE=" + active + "\nACTIVE_UID=0\n");
    if (!session.empty()) WriteFile(sandbox_.Path("run/systemd/sessions/" + active), session);
  }

  std::vector<Event> Events() const {
    std::vector<Event> events;
    std::istringstream in(ReadFile(events_));
    std::string line;
    while (std::getline(in, line)) {
      Event e;
      std::istringstream fields(line);
      std::getline(fields, e.source, '\t');
      std::getline(fields, e.type, '\t');
      std::getline(fields, e.first, '\t');
      std::getline(fields, e.message, '\t');
      events.push_back(e);
    }
    return events;
  }
  size_t Count(const std::string& message) const {
    size_t n = 0;
    for (const Event& e : Events())
      if (e.message == message) ++n;
    return n;
  }

  std::vector<std::string> TrayRecords() const {
    std::vector<std::string> records;
    for (const auto& entry : fs::directory_iterator(records_))
      if (entry.path().extension() != ".part") records.push_back(ReadFile(entry.path().string()));
    return records;
  }

  static void Plug(const std::wstring& serial) {
    ASSERT_TRUE(LumetraUsbPlug(LumetraUsbMakeFunction(0x1234, 0x5678, serial, kSomeClass)));
  }

  uid_t sessionUid_ = 0;
  gid_t sessionGid_ = 0;
  std::string folder_, records_, events_;
  pid_t sessionPid_ = 0;
  pid_t servicePid_ = 0;
};

TEST_F(ServiceTest, InstallsForDemandStartAndMakesItselfAutomaticOnStart) {
  ASSERT_EQ(RunSwitch("-Service"), 0);
  SC_HANDLE service = Open(SERVICE_ALL_ACCESS);
  ASSERT_TRUE(service);
  DWORD type = 0;
  std::wstring image;
  EXPECT_EQ(StartType(service, &type, &image), static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(image, L"\"" + std::wstring(folder_.begin(), folder_.end()) + L"/lumetra.portable.service\"");
  EXPECT_EQ(Description(service), L"");

  // the AppID names the program and says it is a service
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID\\{9ef58bee-2ce0-449d-a901-7e4fc467701c}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  wchar_t text[256] = {};
  DWORD size = sizeof(text);
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, L"lumetra.portable.service");
  size = sizeof(text);
  EXPECT_EQ(RegQueryValueExW(key, L"LocalService", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, kServiceName);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID\\lumetra.portable.service.EXE", 0, KEY_READ, &key), ERROR_SUCCESS);
  size = sizeof(text);
  EXPECT_EQ(RegQueryValueExW(key, L"AppID", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, L"{9ef58bee-2ce0-449d-a901-7e4fc467701c}");
  RegCloseKey(key);

  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  servicePid_ = ServicePid();
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_EQ(StartType(service, &type), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
  EXPECT_EQ(Description(service), L"Lumetra Portable Hardware Management Service");
  EXPECT_TRUE(Events().empty()) << "nothing failed, nothing was logged";

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
  WaitGone(servicePid_);
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  CloseServiceHandle(service);

  // registered as a plain COM server, it is no service any more
  EXPECT_EQ(RunSwitch("-RegServer"), 0);
  EXPECT_FALSE(Open(SERVICE_QUERY_CONFIG));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID\\{9ef58bee-2ce0-449d-a901-7e4fc467701c}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_NE(RegQueryValueExW(key, L"LocalService", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);

  // unregistering removes the AppID too
  EXPECT_EQ(RunSwitch("-UnregServer"), 0);
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID\\lumetra.portable.service.EXE", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID\\{9ef58bee-2ce0-449d-a901-7e4fc467701c}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
}

TEST_F(ServiceTest, ArrivalStartsTheTrayAsTheConsoleUserWithTheirEnvironment) {
  SignIn();
  SC_HANDLE service = InstallAndStart();
  ASSERT_TRUE(service);

  Plug(L"first");
  // the plug returns once the service's window has had the arrival
  EXPECT_EQ(Count("Successfully started application."), 1u);
  ASSERT_TRUE(WaitFor([this] { return TrayRecords().size() == 1; }));
  std::string record = TrayRecords()[0];
  EXPECT_NE(record.find("args showIcon\n"), std::string::npos) << record;
  EXPECT_NE(record.find("uid " + std::to_string(sessionUid_) + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("gid " + std::to_string(sessionGid_) + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd " + folder_ + "\n"), std::string::npos) << record;
  if (geteuid() == 0) {
    // the user's groups and none of the service's streams
    EXPECT_NE(record.find("groups " + std::to_string(sessionGid_) + " " + std::to_string(kSessionGroup) + "\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("fds /dev/null /dev/null /dev/null\n"), std::string::npos) << record;
  }
  // the user's environment, nothing of the service's
  EXPECT_NE(record.find("env SESSION_MARKER=console-user\n"), std::string::npos) << record;
  EXPECT_NE(record.find("env HOME=/home/console\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("LUMETRA_"), std::string::npos) << record;

  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].source, "Lumetra Portable Service");
  EXPECT_EQ(events[0].type, "4");
  EXPECT_EQ(events[0].first.rfind("Lumetra Portable Service information: ", 0), 0u) << events[0].first;
  EXPECT_EQ(events[0].message,
            "Attempting to start process (lumetra.tray) in directory (" + folder_ + ") with arguments (showIcon)");
  EXPECT_EQ(events[1].type, "4");
  EXPECT_EQ(events[1].message, "Successfully started application.");

  // a removal starts nothing; any further arrival starts the tray again
  ASSERT_TRUE(LumetraUsbUnplug(LumetraUsbMakeFunction(0x1234, 0x5678, L"first", kSomeClass).interfacePath));
  EXPECT_EQ(Events().size(), 2u);
  Plug(L"second");
  EXPECT_EQ(Count("Successfully started application."), 2u);
  EXPECT_TRUE(WaitFor([this] { return TrayRecords().size() == 2; }));
  CloseServiceHandle(service);
}

#ifdef LUMETRA_SERVICE_TESTS_UMOCKDEV
// The user unit starts the program with no switch: not started by the manager, it runs as a
// plain program, and a USB device plugged in on the machine starts the tray in the session. The
// mock needs umockdev's preload in this test's process too, so the case runs again in a child
// under umockdev-wrapper; the program started there has the preload and the mock as well.
TEST_F(ServiceTest, RunAsTheUserUnitRunsItARealPlugStartsTheTray) {
  if (!std::getenv("LUMETRA_SERVICE_UDEV_CHILD")) {
    pid_t child = lumetra::testing::StartSelfUnderUmockdev("ServiceTest.RunAsTheUserUnitRunsItARealPlugStartsTheTray",
                                                           "LUMETRA_SERVICE_UDEV_CHILD", "1");
    EXPECT_EQ(0, lumetra::testing::WaitForExit(child, 180000)) << "the case under umockdev";
    return;
  }
  UMockdevTestbed* bed = umockdev_testbed_new();
  ASSERT_TRUE(umockdev_in_mock_environment());
  gchar* root = umockdev_testbed_get_root_dir(bed);
  const std::string mock = root;
  g_free(root);
  SignIn();
  lumetra::testing::Child service(lumetra::testing::StartProgramWith(ServiceProgram(), {}, [] {
    ::setenv("LUMETRA_USB_UDEV", "1", 1);  // the test runner's headless run asks for the bus
    return true;
  }));
  ASSERT_GT(service.Pid(), 0);
  // listening once the mock has its monitor's socket
  ASSERT_TRUE(WaitFor([&mock] {
    for (const auto& entry : fs::directory_iterator(mock))
      if (entry.path().filename().string().rfind("event", 0) == 0) return true;
    return false;
  }));
  EXPECT_TRUE(TrayRecords().empty());
  // plugged: the mock tells its monitors of the add
  gchar* device = umockdev_testbed_add_device(bed, "usb", "1-1", nullptr, "idVendor", "091e", "idProduct", "4b48",
                                              "serial", "PLUGGED1", nullptr, "DEVTYPE", "usb_device", nullptr);
  ASSERT_NE(device, nullptr);
  g_free(device);
  ASSERT_TRUE(WaitFor([this] { return TrayRecords().size() == 1; }));
  std::string record = TrayRecords()[0];
  EXPECT_NE(record.find("args showIcon\n"), std::string::npos) << record;
  EXPECT_NE(record.find("env SESSION_MARKER=console-user\n"), std::string::npos) << record;
  EXPECT_TRUE(Events().empty()) << "a plain program writes no event log";

  // the user unit's stop
  ASSERT_EQ(kill(service.Pid(), SIGTERM), 0);
  EXPECT_EQ(service.Wait(60000), -2);
  g_object_unref(bed);
}
#endif

// Nobody at the console: no seat, a seat whose session is gone, a session whose user runs
// nothing in it.
TEST_F(ServiceTest, NobodyAtTheConsoleLogsAndStartsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no seat", [] {}},
      {"a seat without its session", [this] { WriteSeat("9", ""); }},
      {"a session without a process of its user",
       [this] { WriteSeat("8", "UID=" + std::to_string(sessionUid_) + "\nLEADER=999999999\n"); }},
  };
  SC_HANDLE service = InstallAndStart();
  ASSERT_TRUE(service);
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(sandbox_.Path("run"));
    c.arrange();
    fs::remove(events_);
    Plug(L"s" + std::to_wstring(++serial));
    std::vector<Event> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message.rfind("Attempting to start process (lumetra.tray)", 0), 0u);
    EXPECT_EQ(events[1].type, "1");
    EXPECT_EQ(events[1].first.rfind("Lumetra Portable Service error: ", 0), 0u) << events[1].first;
    EXPECT_EQ(events[1].message, "Couldn't find Explorer.exe.");
  }
  EXPECT_TRUE(TrayRecords().empty());
  CloseServiceHandle(service);
}

// Without administrator rights the service cannot repair its configuration: it says so and
// runs all the same.
TEST_F(ServiceTest, ARepairItCannotMakeIsLoggedAndTheServiceRuns) {
  ASSERT_EQ(RunSwitch("-Service"), 0);
  sandbox_.SetAdmin(false);
  SC_HANDLE service = Open(SERVICE_ALL_ACCESS);
  ASSERT_TRUE(service);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
  servicePid_ = ServicePid();
  EXPECT_EQ(StartType(service), static_cast<DWORD>(SERVICE_DEMAND_START));
  std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "1");
  EXPECT_EQ(events[0].message, "Failed to open service manager to reset auto-start.");
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
  CloseServiceHandle(service);
}

TEST_F(ServiceTest, SigtermStopsTheService) {
  SC_HANDLE service = InstallAndStart();
  ASSERT_TRUE(service);
  ASSERT_GT(servicePid_, 0);
  ASSERT_EQ(kill(servicePid_, SIGTERM), 0);
  EXPECT_TRUE(WaitForState(service, SERVICE_STOPPED));
  WaitGone(servicePid_);
  // stopped for good: an arrival reaches nobody, and the service starts again
  Plug(L"after");
  EXPECT_TRUE(Events().empty());
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitForState(service, SERVICE_RUNNING));
  servicePid_ = ServicePid();
  CloseServiceHandle(service);
}

// Run by hand (not by the manager), the program is no service: it says nothing to the event
// log, and the dispatcher refuses it.
TEST_F(ServiceTest, DispatcherRefusesAProgramTheManagerDidNotStart) {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

}  // namespace
