// The AutoPlay launcher as real processes: a copy of it in a folder with blanks beside a
// stand-in main program that notes how it was started; registered, unregistered and served
// through the shell facility's AutoPlay dispatch, with the registry of the test's sandbox.
#include <win/registry.h>
#include <win/shobjidl.h>

#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/RegistryReads.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::KeyExists;
using lumetra::testing::ProgramFolder;
using lumetra::testing::RegistryValue;

const std::wstring kAutoplay = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers";
const std::wstring kClsid = L"{452a4138-0d78-4dc5-985f-d60e96735cdd}";
const std::wstring kAppId = L"{cee05e26-c7e8-48fb-9b74-87662979a6ad}";

// Widens char by char without decoding, so the result is the same text for ASCII only. Narrow is
// the reverse, and the test messages use it to print keys.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Plants a value as another program would, creating the key when it is missing, so a test can call
// this before anything is registered. A null name writes the key's default value. A failed
// assertion leaves only this helper, not the test that called it.
void SetValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  // The size is in bytes and counts the terminating null. An empty text is therefore stored as one
  // wchar_t and reads back as an empty value, not as a missing one.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

using lumetra::testing::CopyProgram;
using lumetra::testing::WaitFor;
using lumetra::testing::WriteScript;

// Gives each test its own copy of the launcher with a script standing in for the main program
// beside it. The tests judge a start by the marker file that the script writes, and a registration
// by the registry.
class LaunchTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    folder_ = sandbox_.Path("Program Files/Lumetra Player");
    program_ = CopyProgram("lumetra.jukebox.launch", folder_);
    marker_ = sandbox_.Path("jukebox.args");
    // The shell's printf repeats its format for every word, so the program path, each argument and
    // the event end in a bar each, as in "<folder>/lumetra.jukebox|-portablelibrary|no event|".
    // The "-" in the expansion replaces only an unset variable, so one that is set but empty would
    // show as an empty field. The script appends, so a second start would show as extra text.
    WriteScript(folder_ + "/lumetra.jukebox",
                "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" \"${LUMETRA_AUTOPLAY-no event}\" >> '" + marker_ + "'\n");
    // Child processes inherit this, so the loader also searches ProgramFolder() for the libraries
    // of the copied launcher.
    setenv("LD_LIBRARY_PATH", ProgramFolder().c_str(), 1);
  }
  void TearDown() override { unsetenv("LD_LIBRARY_PATH"); }
  // Returns once the launcher itself has ended, so its registry changes can be read straight away.
  // The main program it starts is not waited for, which is why the tests poll the marker file with
  // WaitFor.
  int Run(const std::vector<std::string>& args) {
    return lumetra::testing::WaitForExit(lumetra::testing::StartProgram(program_, args));
  }

  std::string folder_, program_, marker_;
};

// Registers and compares the keys with a table, adds a value of another program, then unregisters
// and checks both what went and what stayed.
TEST_F(LaunchTest, RegistrationWritesTheHandlerAndUnregistrationKeepsTheParents) {
  ASSERT_EQ(Run({"-RegServer"}), 0);
  struct Row {
    HKEY root;
    std::wstring path;
    const wchar_t* name;
    std::wstring expected;
  } rows[] = {
      {HKEY_CLASSES_ROOT, L"AppID\\" + kAppId, nullptr, L"\"Lumetra Software Player Launch\""},
      {HKEY_CLASSES_ROOT, L"AppID\\" + kAppId, L"RunAs", L"Interactive User"},
      {HKEY_CLASSES_ROOT, L"AppID\\lumetra.jukebox.launch.exe", L"AppID", kAppId},
      {HKEY_CLASSES_ROOT, L"Lumetra.JukeboxLaunch.1", nullptr, L"Lumetra Software Player Launch"},
      {HKEY_CLASSES_ROOT, L"Lumetra.JukeboxLaunch.1\\CLSID", nullptr, kClsid},
      {HKEY_CLASSES_ROOT, L"Lumetra.JukeboxLaunch", nullptr, L"Lumetra Software Player Launch"},
      {HKEY_CLASSES_ROOT, L"Lumetra.JukeboxLaunch\\CLSID", nullptr, kClsid},
      {HKEY_CLASSES_ROOT, L"Lumetra.JukeboxLaunch\\CurVer", nullptr, L"Lumetra.JukeboxLaunch.1"},
      {HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid, nullptr, L"Lumetra Software Player Launch"},
      {HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid, L"AppID", kAppId},
      {HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid + L"\\ProgID", nullptr, L"Lumetra.JukeboxLaunch.1"},
      {HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid + L"\\VersionIndependentProgID", nullptr, L"Lumetra.JukeboxLaunch"},
      {HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid + L"\\LocalServer32", nullptr, Wide(program_)},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\DeviceClasses\\{a1394861-29a2-45e4-ba7f-5316c79a7c4f}", L"DeviceGroup",
       L"PortableAudioPlayer"},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\DeviceClasses\\{a1394861-29a2-45e4-ba7f-5316c79a7c4f}", L"DeviceHandlers",
       L"MTPMediaPlayerHandler"},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\DeviceClasses\\{a1394861-29a2-45e4-ba7f-5316c79a7c4f}", L"Label",
       L"MTP Media Player"},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\DeviceHandlers\\MTPMediaPlayerHandler\\EventHandlers",
       L"MTPMediaPlayerArrival", L""},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\EventHandlers\\MTPMediaPlayerArrival", L"LumetraPortableHandler", L""},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\EventHandlers\\WPD\\Source\\{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}",
       L"LumetraPortableHandler", L""},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\EventHandlers\\WPD\\Sink\\{4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}",
       L"LumetraPortableHandler", L""},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\Handlers\\LumetraPortableHandler", L"Action",
       L"Manage Stations, Songs, and Playlists"},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\Handlers\\LumetraPortableHandler", L"DefaultIcon",
       Wide(folder_) + L"/lumetra.jukebox,0"},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\Handlers\\LumetraPortableHandler", L"InitCmdLine", L"-portablelibrary"},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\Handlers\\LumetraPortableHandler", L"Provider", L"Lumetra Software Player"},
      {HKEY_LOCAL_MACHINE, kAutoplay + L"\\Handlers\\LumetraPortableHandler", L"ProgID", L"Lumetra.JukeboxLaunch"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row. The message
  // names the key and value, as the line number is the same for all rows.
  for (const Row& row : rows)
    EXPECT_EQ(RegistryValue(row.root, row.path, row.name), row.expected)
        << Narrow(row.path) << " " << (row.name ? Narrow(row.name) : "(default)");

  // A foreign value in a key that is to stay shows whether unregistration removes single values or
  // empties the whole key.
  SetValue(HKEY_LOCAL_MACHINE, kAutoplay + L"\\EventHandlers\\MTPMediaPlayerArrival", L"OtherHandler", L"");
  ASSERT_EQ(Run({"-UnregServer"}), 0);
  // The first two names are wrapped because the elements of a braced list in a range loop must
  // share one type, and the third is already a std::wstring.
  for (const std::wstring& gone :
       {std::wstring(L"Lumetra.JukeboxLaunch.1"), std::wstring(L"Lumetra.JukeboxLaunch"), L"CLSID\\" + kClsid})
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, gone)) << Narrow(gone);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAutoplay + L"\\Handlers\\LumetraPortableHandler"));
  // These two parents hold the registrations of other programs too, so removing the launcher's
  // subkeys must not take them along.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  // as the registrar does: a key marked to stay keeps what others put there, while the values
  // the script itself lists in it go with the registration
  for (const auto& [path, name] : std::vector<std::pair<std::wstring, const wchar_t*>>{
           {L"\\DeviceClasses\\{a1394861-29a2-45e4-ba7f-5316c79a7c4f}", L"DeviceGroup"},
           {L"\\DeviceHandlers\\MTPMediaPlayerHandler\\EventHandlers", L"MTPMediaPlayerArrival"},
           {L"\\EventHandlers\\MTPMediaPlayerArrival", L"LumetraPortableHandler"}})
    EXPECT_EQ(RegistryValue(HKEY_LOCAL_MACHINE, kAutoplay + path, name), L"<none>") << Narrow(path);
  EXPECT_EQ(RegistryValue(HKEY_LOCAL_MACHINE, kAutoplay + L"\\EventHandlers\\MTPMediaPlayerArrival", L"OtherHandler"),
            L"");
  // The last entry, Handlers, must still exist although its subkey LumetraPortableHandler was
  // found gone above.
  for (const wchar_t* kept : {L"\\DeviceClasses\\{a1394861-29a2-45e4-ba7f-5316c79a7c4f}",
                              L"\\DeviceHandlers\\MTPMediaPlayerHandler\\EventHandlers",
                              L"\\EventHandlers\\MTPMediaPlayerArrival", L"\\Handlers"})
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kAutoplay + kept)) << Narrow(kept);
}

TEST_F(LaunchTest, ADispatchedArrivalStartsTheMainProgramOfItsFolder) {
  ASSERT_EQ(Run({"-RegServer"}), 0);
  DWORD pid = 0;
  ASSERT_EQ(LumetraAutoPlayDispatch(L"MTPMediaPlayerArrival", L"\\\\?\\usb#vid_7d5e&pid_fabf#1", &pid), S_OK);
  EXPECT_NE(pid, 0u);
  // The dispatch can return before the script has written its line, so the file is polled. The
  // assertion ends the test here if nothing ever arrives.
  ASSERT_TRUE(WaitFor([this] { return !lumetra::testing::ReadFile(marker_).empty(); }));
  EXPECT_EQ(lumetra::testing::ReadFile(marker_), folder_ + "/lumetra.jukebox|-portablelibrary|no event|")
      << "the program of the launcher's folder, its path one word although it holds blanks, without the event";
  EXPECT_EQ(std::getenv("LUMETRA_AUTOPLAY"), nullptr) << "the dispatching process's environment is left alone";
}

// The desktop's entry for players starts the launcher with "-AutoPlay", the event and the
// device's address: the handler AutoPlay has for the event gets it, and the main program starts
// on the player's views. Without a handler, or without an event, nothing starts.
TEST_F(LaunchTest, TheDesktopsAutoPlaySwitchHandsTheEventToTheRegisteredHandler) {
  // The rows vary the address, the registration and the event one at a time. The second row also
  // spells the switch in lower case, so the launcher has to accept either spelling.
  struct Row {
    const char* label;
    bool registered;
    std::vector<std::string> args;
    int exitCode;
    bool started;
  } rows[] = {
      {"a player's address", true, {"-AutoPlay", "MTPMediaPlayerArrival", "mtp://Vendor_Player_0001/"}, 0, true},
      {"no address", true, {"-autoplay", "MTPMediaPlayerArrival"}, 0, true},
      {"no handler registered", false, {"-AutoPlay", "MTPMediaPlayerArrival", "mtp://Vendor_Player_0001/"}, 1, false},
      {"no event", true, {"-AutoPlay"}, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::testing::Sandbox sandbox;  // a registry of the row's own
    // The marker lies in the fixture's folder, not in the row's sandbox, and the script appends to
    // it. Text left by an earlier row would end the wait too soon and spoil the exact comparison.
    lumetra::testing::WriteFile(marker_, "");
    if (row.registered) {
      ASSERT_EQ(Run({"-RegServer"}), 0);
    }
    EXPECT_EQ(Run(row.args), row.exitCode);
    if (row.started) {
      ASSERT_TRUE(WaitFor([this] { return !lumetra::testing::ReadFile(marker_).empty(); }));
      EXPECT_EQ(lumetra::testing::ReadFile(marker_), folder_ + "/lumetra.jukebox|-portablelibrary|no event|");
    } else {
      EXPECT_EQ(lumetra::testing::ReadFile(marker_), "") << "nothing started";
    }
  }
}

// A failing HRESULT leaves the server with exit status 1, whatever its low byte.
TEST_F(LaunchTest, AFailedServeExitsOne) {
  ASSERT_EQ(Run({"-RegServer"}), 0);
  // an event for a class nobody registered
  setenv("LUMETRA_AUTOPLAY", "{00000000-0000-0000-0000-0000000000ab}\n-portablelibrary\ndevice\nMTPMediaPlayerArrival",
         1);
  // The child inherits the event through the environment as four lines: class id, command line,
  // device and event name. The class id differs from the registered kClsid, so serving fails
  // although the launcher itself is registered.
  int code = Run({"-Embedding"});
  // Removed before the checks, so that neither a failed check nor a later test in this process
  // finds the event still set.
  unsetenv("LUMETRA_AUTOPLAY");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(lumetra::testing::ReadFile(marker_), "");
}

// Nothing is registered in this test, so the dispatch has to answer 0x80070002, the HRESULT form
// of error 2, and leave the process id at the zero it was given.
TEST_F(LaunchTest, DispatchWithoutARegisteredHandlerStartsNothing) {
  DWORD pid = 0;
  EXPECT_EQ(LumetraAutoPlayDispatch(L"MTPMediaPlayerArrival", L"device", &pid),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(pid, 0u);
}

// The launcher's main clears the default value after WinMain returns, whatever the mode was, so
// the three modes are tried in turn on one registry.
TEST_F(LaunchTest, EveryRunClearsTheArrivalDefaultValueAndKeepsNamedOnes) {
  const std::wstring arrival = kAutoplay + L"\\EventHandlers\\MTPMediaPlayerArrival";
  struct Row {
    const char* label;
    std::vector<std::string> args;
  } rows[] = {
      {"registration", {"-RegServer"}},
      {"serving without an event", {"-Embedding"}},
      {"unregistration", {"-UnregServer"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Planted anew for each row, because the run before has already cleared it and the check would
    // otherwise pass without any work done.
    SetValue(HKEY_LOCAL_MACHINE, arrival, nullptr, L"SomeoneElsesHandler");
    SetValue(HKEY_LOCAL_MACHINE, arrival, L"OtherHandler", L"");
    // Serving without an event in the environment counts as success, unlike the event for an
    // unknown class in AFailedServeExitsOne.
    EXPECT_EQ(Run(row.args), 0);
    EXPECT_EQ(RegistryValue(HKEY_LOCAL_MACHINE, arrival, nullptr), L"<none>");
    // The deletion is made with a null name, which reaches the default value only, so a named
    // handler beside it stays.
    EXPECT_EQ(RegistryValue(HKEY_LOCAL_MACHINE, arrival, L"OtherHandler"), L"");
  }
}

}  // namespace
