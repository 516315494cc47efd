// The install rules as a packager and a new user meet them: `cmake --install` of this build into
// a DESTDIR gives the tree the install part of the README describes, which Debian's
// desktop-file-validate, appstreamcli, groff and update-desktop-database accept; the installed
// main program, run from that tree in a fresh sandbox, registers its classes itself and plays a
// local .aac; an install in place registers them for every user; and with the installed menu
// entries as the desktop's, turning "Play MP3 files" on in the Settings makes Debian's xdg-mime
// answer Lumetra's entry for audio/mpeg, turning it off gives the earlier default back, and no
// "taken over" question stops the way.
#include "jukebox/HelpLines.h"
#include "testing/AudioFiles.h"
#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <win/registry.h>
#include <win/window.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::ReadFile;
using lumetra::testing::ScopedEnv;
using lumetra::testing::WriteFile;

const char kPrefix[] = "/usr/local";

// Runs a program with the arguments, its standard output and error into the file; its exit code
// (-1 when it did not end within the bound, -2 for a signal). setup runs in the child first.
int RunTool(const std::string& program, const std::vector<std::string>& arguments, const std::string& output,
            const std::function<void()>& setup = {}, int ms = 300000) {
  pid_t pid = lumetra::testing::StartProgramWith(program, arguments, [&] {
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) return false;
    ::close(fd);
    if (setup) setup();
    return true;
  });
  return lumetra::testing::WaitForExit(pid, ms);
}

// The build installed once for all cases, into a DESTDIR of its own.
class InstallTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string base = fs::temp_directory_path().string() + "/lumetra-install-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    destdir_ = new std::string(name.data());
    const std::string log = *destdir_ + ".log";
    const std::string destdir = *destdir_;
    installed_ = RunTool(LUMETRA_CMAKE_COMMAND, {"--install", LUMETRA_BUILD_DIR, "--prefix", kPrefix}, log,
                         [destdir] { ::setenv("DESTDIR", destdir.c_str(), 1); }) == 0;
    if (!installed_) std::fprintf(stderr, "%s\n", ReadFile(log).c_str());
    ::unlink(log.c_str());
    // the manifest of this install, before a case installs elsewhere
    manifest_ = new std::string(ReadFile(std::string(LUMETRA_BUILD_DIR) + "/install_manifest.txt"));
  }
  static void TearDownTestSuite() {
    if (destdir_ && !std::getenv("LUMETRA_KEEP_SANDBOX")) lumetra::testing::RemoveTree(*destdir_);
    delete destdir_;
    destdir_ = nullptr;
    delete manifest_;
    manifest_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }

  // A path of the installed tree, below the DESTDIR and the prefix.
  static std::string Installed(const std::string& relative) {
    return *destdir_ + kPrefix + (relative.empty() ? "" : "/" + relative);
  }

public:
  // Installs the build in place into the prefix, as `sudo cmake --install` does (no DESTDIR);
  // the install's output into the log. The build's manifest names the DESTDIR install again
  // after.
  static bool InstallInPlace(const std::string& prefix, const std::string& log) {
    bool done = RunTool(LUMETRA_CMAKE_COMMAND, {"--install", LUMETRA_BUILD_DIR, "--prefix", prefix}, log,
                        [] { ::unsetenv("DESTDIR"); }) == 0;
    WriteFile(std::string(LUMETRA_BUILD_DIR) + "/install_manifest.txt", *manifest_);
    return done;
  }

protected:
  static std::string* destdir_;
  static std::string* manifest_;
  static bool installed_;
};
std::string* InstallTest::destdir_ = nullptr;
std::string* InstallTest::manifest_ = nullptr;
bool InstallTest::installed_ = false;

// The width of a PNG from its header; 0 when it is none.
unsigned PngWidth(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
  return (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | unsigned(b[3]);
}

TEST_F(InstallTest, TheTreeHoldsTheProgramsDataAndDesktopFilesInTheirPlaces) {
  const std::string lib = "lib/lumetra";
  struct Row {
    std::string path;
    bool executable;
  } rows[] = {
      {lib + "/lumetra.jukebox", true},
      {lib + "/lumetra.tray", true},
      {lib + "/lumetra.portable.service", true},
      {lib + "/lumetra.jukebox.launch", true},
      {lib + "/regsvr32", true},
      {lib + "/liblumetra.platform.so", false},
      {lib + "/liblumetra.shared.so", false},
      {lib + "/liblumetra.bsu.so", false},
      {lib + "/liblumetra.library.so", false},
      {lib + "/liblumetra.portable.so", false},
      {lib + "/liblumetra.player.so", false},
      {lib + "/liblumetra.gui.so", false},
      {lib + "/liblumetra.browser.so", false},
      {lib + "/liblumetra.scrobbler.so", false},
      {lib + "/liblumetra.dec.aacv2.so", false},
      {"share/lumetra/dbversion.xml", false},
      {"share/lumetra/logging.cfg", false},
      {"share/lumetra/blank.html", false},
      {"share/lumetra/Skins/Slate/playertest.xml", false},
      {"share/lumetra/Skins/Slate/DejaVuSans.ttf", false},
      {"share/lumetra/Skins/Slate/DejaVu-copyright.txt", false},
      {"share/applications/lumetra.jukebox.desktop", false},
      {"share/applications/lumetra.jukebox.address.desktop", false},
      {"share/applications/lumetra.jukebox.launch.desktop", false},
      {"share/metainfo/com.lumetra.Lumetra.metainfo.xml", false},
      {"share/man/man1/lumetra.jukebox.1", false},
      {"share/icons/hicolor/scalable/apps/lumetra.jukebox.svg", false},
      {"share/icons/hicolor/16x16/apps/lumetra.tray.png", false},
      {"share/icons/hicolor/48x48/apps/lumetra.tray.png", false},
      {"share/icons/hicolor/scalable/apps/lumetra.tray.svg", false},
      {"lib/systemd/user/lumetra.portable.service", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    struct stat info {};
    ASSERT_EQ(::lstat(Installed(row.path).c_str(), &info), 0) << "missing";
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, row.executable);
  }
  // the main program on PATH is a relative link into the private folder
  std::error_code error;
  EXPECT_EQ(fs::read_symlink(Installed("bin/lumetra.jukebox"), error).string(), "../lib/lumetra/lumetra.jukebox");
  EXPECT_TRUE(fs::equivalent(Installed("bin/lumetra.jukebox"), Installed(lib + "/lumetra.jukebox"), error));
  // the icon at each size, of that size
  for (unsigned size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    const std::string icon =
        "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/lumetra.jukebox.png";
    EXPECT_EQ(PngWidth(ReadFile(Installed(icon))), size) << icon;
  }
  EXPECT_NE(ReadFile(Installed("share/icons/hicolor/scalable/apps/lumetra.jukebox.svg")).find("<svg "),
            std::string::npos);
  // nothing lies outside the prefix, and nothing of the tests' own is installed
  for (const auto& entry : fs::recursive_directory_iterator(*destdir_)) {
    const std::string path = entry.path().string().substr(destdir_->size());
    EXPECT_TRUE(path == "/usr" || path.rfind(std::string(kPrefix), 0) == 0) << path;
    for (const char* own : {".tests", "testfilter", "testlib", "emptylib", "standin", "bench", "manpage"})
      EXPECT_EQ(path.find(own), std::string::npos) << path;
  }
  // each program and library finds the others beside itself alone, never in the build tree
  const std::string output = *destdir_ + ".readelf";
  for (const auto& entry : fs::directory_iterator(Installed(lib))) {
    SCOPED_TRACE(entry.path().filename().string());
    ASSERT_EQ(RunTool("/usr/bin/readelf", {"-d", entry.path().string()}, output), 0);
    std::string dynamic = ReadFile(output);
    EXPECT_NE(dynamic.find("(RUNPATH)            Library runpath: [$ORIGIN]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find(LUMETRA_BUILD_DIR), std::string::npos);
  }
  ::unlink(output.c_str());
}

// The uninstall follows install_manifest.txt: it names every file and link of the tree, and
// nothing else.
TEST_F(InstallTest, TheManifestNamesEveryInstalledFile) {
  std::vector<std::string> listed, found;
  std::istringstream manifest(*manifest_);
  for (std::string line; std::getline(manifest, line);)
    if (!line.empty()) listed.push_back(line);
  for (const auto& entry : fs::recursive_directory_iterator(Installed("")))
    if (!entry.is_directory() || entry.is_symlink()) found.push_back(entry.path().string().substr(destdir_->size()));
  std::sort(listed.begin(), listed.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(listed, found);
  EXPECT_NE(std::find(listed.begin(), listed.end(), std::string(kPrefix) + "/bin/lumetra.jukebox"), listed.end());
}

// The desktop database of the folder of entries (update-desktop-database's mimeinfo.cache) names
// the installed entries for each of their types.
void ExpectEveryTypeListed(const std::string& applications) {
  const std::string cache = ReadFile(applications + "/mimeinfo.cache");
  for (const char* line :
       {"audio/mpeg=lumetra.jukebox.desktop;", "audio/x-ms-wma=lumetra.jukebox.desktop;",
        "audio/x-mpegurl=lumetra.jukebox.desktop;", "x-scheme-handler/lumetra=lumetra.jukebox.address.desktop;",
        "x-content/audio-player=lumetra.jukebox.launch.desktop;"})
    EXPECT_NE(cache.find(line), std::string::npos) << line << " in " << cache;
}

TEST_F(InstallTest, DebiansToolsAcceptTheEntriesTheMetainfoAndTheManualPage) {
  const std::string output = *destdir_ + ".check";
  struct Row {
    const char* label;
    std::string program;
    std::vector<std::string> arguments;
  } rows[] = {
      {"the menu entry", "/usr/bin/desktop-file-validate", {Installed("share/applications/lumetra.jukebox.desktop")}},
      {"the lumetra: address entry",
       "/usr/bin/desktop-file-validate",
       {Installed("share/applications/lumetra.jukebox.address.desktop")}},
      {"the player's entry",
       "/usr/bin/desktop-file-validate",
       {Installed("share/applications/lumetra.jukebox.launch.desktop")}},
      {"the metainfo",
       "/usr/bin/appstreamcli",
       {"validate", "--no-net", Installed("share/metainfo/com.lumetra.Lumetra.metainfo.xml")}},
      {"the manual page", "/usr/bin/groff", {"-man", "-ww", "-z", Installed("share/man/man1/lumetra.jukebox.1")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(RunTool(row.program, row.arguments, output), 0) << ReadFile(output);
    // desktop-file-validate and groff say nothing of a good file; appstreamcli says it passed
    std::string said = ReadFile(output);
    if (row.program.find("appstreamcli") == std::string::npos) {
      EXPECT_EQ(said, "");
    }
  }
  ::unlink(output.c_str());

  // the desktop database made of the installed entries lists each for its types
  const std::string applications = *destdir_ + "/applications";
  fs::copy(Installed("share/applications"), applications);
  ASSERT_EQ(RunTool("/usr/bin/update-desktop-database", {applications}, output), 0) << ReadFile(output);
  ExpectEveryTypeListed(applications);
  lumetra::testing::RemoveTree(applications);
  ::unlink(output.c_str());

  // the entries and the unit name the installed programs by the full path the prefix gives them,
  // so the desktop finds them wherever the prefix is
  const std::string prefix = kPrefix;
  struct Line {
    const char* file;
    std::string line;
  } lines[] = {
      {"share/applications/lumetra.jukebox.desktop", "TryExec=" + prefix + "/bin/lumetra.jukebox\n"},
      {"share/applications/lumetra.jukebox.desktop", "Exec=" + prefix + "/bin/lumetra.jukebox -play %f\n"},
      {"share/applications/lumetra.jukebox.address.desktop", "TryExec=" + prefix + "/bin/lumetra.jukebox\n"},
      {"share/applications/lumetra.jukebox.address.desktop", "Exec=" + prefix + "/bin/lumetra.jukebox -play %u\n"},
      {"share/applications/lumetra.jukebox.launch.desktop",
       "Exec=" + prefix + "/lib/lumetra/lumetra.jukebox.launch -AutoPlay MTPMediaPlayerArrival %u\n"},
      {"lib/systemd/user/lumetra.portable.service",
       "ExecStart=\"" + prefix + "/lib/lumetra/lumetra.portable.service\"\n"},
      {"lib/systemd/user/lumetra.portable.service", "WantedBy=default.target\n"},
  };
  for (const Line& line : lines) {
    const std::string text = ReadFile(Installed(line.file));
    EXPECT_NE(text.find(line.line), std::string::npos) << line.file << ":\n" << text;
  }

  // the manual page has every switch of the help text
  const std::string page = ReadFile(Installed("share/man/man1/lumetra.jukebox.1"));
  for (const wchar_t* line : lumetra::kHelpLines) {
    std::wstring text(line);
    size_t start = text.find(L'-');
    size_t end = text.find_first_of(L" \t", start);
    std::string name(text.begin() + static_cast<std::ptrdiff_t>(start + 1),
                     text.begin() + static_cast<std::ptrdiff_t>(end));
    EXPECT_NE(page.find("\\fB\\-" + name + "\\fR"), std::string::npos) << name;
  }
}

bool MapsLibrary(pid_t pid, const std::string& path) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(path) != std::string::npos) return true;
  return false;
}

// The server a class's key names in the classes of the root (the machine's, the user's, or
// both as HKEY_CLASSES_ROOT merges them); "(none)" when it names none.
std::wstring RegisteredServer(const wchar_t* clsid, const wchar_t* kind, HKEY root = HKEY_CLASSES_ROOT) {
  HKEY key = nullptr;
  std::wstring path =
      std::wstring(root == HKEY_CLASSES_ROOT ? L"" : L"Software\\Classes\\") + L"CLSID\\" + clsid + L"\\" + kind;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"(none)";
  wchar_t text[1024] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? text : L"(none)";
}

std::wstring W(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// At its first start the installed program registers its classes itself: in the machine's
// settings for a user with the rights to them, else in the user's own classes, which the
// machine's merge with; either way it plays a local .aac at once and quits cleanly.
TEST_F(InstallTest, TheInstalledProgramPlaysALocalAacAtItsFirstStart) {
  struct Row {
    const char* label;
    bool admin;
  } rows[] = {{"with the rights to the machine's settings", true}, {"an ordinary user", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::testing::Sandbox sandbox(row.admin);  // fresh: nothing registered, no settings
    const std::string music = sandbox.Path("music");
    fs::create_directories(music);
    const std::string file = music + "/tone.aac";
    ASSERT_TRUE(lumetra::testing::MakeTone(file, "aac -b:a 128k -f adts", 4.0, 440));
    const std::string wav = sandbox.Path("played.wav");
    ScopedEnv sink("LUMETRA_AUDIO_SINK", ("wav:" + wav).c_str());
    // started as the menu and a file manager start it: the link on PATH
    lumetra::testing::Child program(lumetra::testing::StartProgram(
        Installed("bin/lumetra.jukebox"), {"-no_tray_app", "-no_crash_check", "-play", file}, sandbox.Path("stderr")));
    ASSERT_GT(program.Pid(), 0);
    const std::string decoder = Installed("lib/lumetra/liblumetra.dec.aacv2.so");
    const uintmax_t second = 44 + 44100 * 4;  // a second of sound written
    bool decoded = false;
    std::error_code error;
    EXPECT_TRUE(lumetra::testing::WaitFor([&] {
      decoded = decoded || MapsLibrary(program.Pid(), decoder);
      return fs::file_size(wav, error) >= second && !error;
    })) << "the file did not play";
    decoded = decoded || MapsLibrary(program.Pid(), decoder);
    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Wait(60000), 0) << ReadFile(sandbox.Path("stderr"));
    EXPECT_TRUE(decoded) << "the installed decoder played it";
    std::vector<int16_t> samples = lumetra::testing::Samples16(ReadFile(wav), 44);
    int loudest = 0;
    for (int16_t s : samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
    EXPECT_GT(loudest, 1000) << "silence was played";
    // the classes it registered name the installed files, in the classes the user may write
    const std::string lib = Installed("lib/lumetra");
    const HKEY classes = row.admin ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    EXPECT_EQ(RegisteredServer(L"{EC9E87ED-A176-4DDD-AC73-EA4F21D79EAB}", L"InprocServer32", classes),
              W(lib + "/liblumetra.dec.aacv2.so"));
    EXPECT_EQ(RegisteredServer(L"{2f0ab4a0-ad20-4a9f-ac6f-35d5e3dad6e0}", L"InprocServer32", classes),
              W(lib + "/liblumetra.browser.so"));
    // the AutoPlay launcher's handler is the machine's alone
    EXPECT_EQ(RegisteredServer(L"{452a4138-0d78-4dc5-985f-d60e96735cdd}", L"LocalServer32")
                      .find(W(lib + "/lumetra.jukebox.launch")) != std::wstring::npos,
              row.admin);
    if (!row.admin) {
      const std::string diag = ReadFile(lumetra::testing::FindFileEndingIn(sandbox.Root(), "lumetra.jukebox.diag.log"));
      EXPECT_NE(diag.find("registered for this user: \"" + lib + "/regsvr32\" -s -n -i:user"), std::string::npos)
          << "the diag log names the registration for this user";
    }
    // and its data came from the installed data folder
    EXPECT_FALSE(fs::exists(lib + "/dbversion.xml"));
  }
}

// Installed in place, as `sudo cmake --install` does (no DESTDIR), the install registers the
// classes in the machine's settings itself, so every user's first start plays at once; without
// the rights to, it still succeeds and names the commands root runs. Either way the desktop
// database of the installed entries is made, which GIO reads their types from, and the user unit
// is one systemd takes.
TEST_F(InstallTest, AnInstallInPlaceRegistersTheClassesAndTellsTheDesktopOfItsEntries) {
  struct Row {
    const char* label;
    bool admin;
  } rows[] = {{"with the rights to the machine's settings", true}, {"without them", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    lumetra::testing::Sandbox sandbox(row.admin);
    const std::string prefix = sandbox.Path("opt/lumetra");
    const std::string log = sandbox.Path("install.log");
    ASSERT_TRUE(InstallInPlace(prefix, log)) << ReadFile(log);
    const std::string said = ReadFile(log);
    const std::string lib = prefix + "/lib/lumetra";
    const std::string commands[] = {lib + "/regsvr32 -s " + lib + "/liblumetra.dec.aacv2.so",
                                    lib + "/regsvr32 -s " + lib + "/liblumetra.browser.so",
                                    lib + "/lumetra.jukebox.launch -RegServer"};
    for (const std::string& command : commands)
      EXPECT_NE(said.find((row.admin ? "Registered: " : "as root run: ") + command + "\n"), std::string::npos)
          << command << " in " << said;
    const std::wstring none = L"(none)";
    EXPECT_EQ(RegisteredServer(L"{EC9E87ED-A176-4DDD-AC73-EA4F21D79EAB}", L"InprocServer32"),
              row.admin ? W(lib + "/liblumetra.dec.aacv2.so") : none);
    EXPECT_EQ(RegisteredServer(L"{2f0ab4a0-ad20-4a9f-ac6f-35d5e3dad6e0}", L"InprocServer32"),
              row.admin ? W(lib + "/liblumetra.browser.so") : none);
    EXPECT_EQ(RegisteredServer(L"{452a4138-0d78-4dc5-985f-d60e96735cdd}", L"LocalServer32")
                      .find(W(lib + "/lumetra.jukebox.launch")) != std::wstring::npos,
              row.admin);
    ExpectEveryTypeListed(prefix + "/share/applications");
    // systemd takes the user unit as installed: its program is there, its manual page found
    const std::string runtime = sandbox.Path("run");
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const std::string unit = prefix + "/lib/systemd/user/lumetra.portable.service", verified = sandbox.Path("verify");
    EXPECT_EQ(RunTool("/usr/bin/systemd-analyze", {"--user", "verify", unit}, verified,
                      [&] {
                        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                        ::setenv("MANPATH", (prefix + "/share/man").c_str(), 1);
                      }),
              0)
        << ReadFile(verified);
  }
}

// ---- the desktop's default player

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

// xdg-mime over the sandbox's places (the system's data folders those of $XDG_DATA_DIRS, as the
// program under the sandbox reads them); its standard output, the line end taken off.
std::string XdgMime(const lumetra::testing::Sandbox& sandbox, const std::vector<std::string>& arguments) {
  const std::string out = sandbox.Path("xdg-mime.out");
  const std::string home = sandbox.Path(Home());
  const char* system = std::getenv("XDG_DATA_DIRS");
  std::string dataDirs;
  std::istringstream folders(system && *system ? system : "/usr/local/share:/usr/share");
  for (std::string folder; std::getline(folders, folder, ':');)
    dataDirs += (dataDirs.empty() ? "" : ":") + sandbox.Path(folder);
  const std::string configDirs = sandbox.Path("etc/xdg");
  EXPECT_EQ(RunTool(
                "/usr/bin/xdg-mime", arguments, out,
                [&] {
                  ::setenv("HOME", home.c_str(), 1);
                  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
                  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
                  ::setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
                  ::setenv("XDG_CONFIG_DIRS", configDirs.c_str(), 1);
                  for (const char* name : {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                                           "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"})
                    ::unsetenv(name);
                },
                60000),
            0);
  std::string text = ReadFile(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Whether the user's settings hold the value (the program writes it once a Settings answer is
// done); the value is taken out after, so the next answer writes it anew.
bool SettingWritten(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\lumetra\\settings", 0, KEY_READ | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  bool there = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  if (there) RegDeleteValueW(key, name);
  RegCloseKey(key);
  return there;
}

// The installed program on a desktop: the build installed in place into the sandbox's
// /opt/lumetra, whose data folder is one of the system's; the system's types; another player the
// user made the default before; and the player running, started from the prefix as the menu
// starts it. onPath: the prefix's programs are on PATH.
class InstalledDesktop {
public:
  explicit InstalledDesktop(bool onPath)
      : prefix_(sandbox_.Path("opt/lumetra")),
        path_("PATH", ((onPath ? prefix_ + "/bin:" : "") + sandbox_.Path("bin") + ":/usr/bin:/bin").c_str()),
        current_("XDG_CURRENT_DESKTOP", "X-Generic"),
        dataHome_("XDG_DATA_HOME", nullptr),
        configHome_("XDG_CONFIG_HOME", nullptr),
        dataDirs_("XDG_DATA_DIRS", "/opt/lumetra/share:/usr/share"),
        configDirs_("XDG_CONFIG_DIRS", nullptr),
        menu_("XDG_MENU_PREFIX", nullptr) {}

  // False, with what went wrong, when the desktop or the player is not there.
  ::testing::AssertionResult Start() {
    const std::string log = sandbox_.Path("install.log");
    if (!InstallTest::InstallInPlace(prefix_, log)) return ::testing::AssertionFailure() << ReadFile(log);
    fs::create_directories(sandbox_.Path("usr/share/mime"));
    fs::copy_file("/usr/share/mime/globs2", sandbox_.Path("usr/share/mime/globs2"));
    fs::create_directories(sandbox_.Path("bin"));
    lumetra::testing::WriteScript(sandbox_.Path("bin/otherplayer"), "#!/bin/sh\nexit 0\n");
    fs::create_directories(sandbox_.Path("usr/share/applications"));
    WriteFile(sandbox_.Path("usr/share/applications/otherplayer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Other Player\nExec=otherplayer %f\nMimeType=audio/mpeg;\n");
    XdgMime({"default", "otherplayer.desktop", "audio/mpeg"});
    if (XdgMime({"query", "default", "audio/mpeg"}) != "otherplayer.desktop")
      return ::testing::AssertionFailure() << "the other player is not the default";
    player_ = std::make_unique<lumetra::testing::Child>(
        lumetra::testing::StartProgram(Program(), {"-no_tray_app", "-no_crash_check"}, Errors()));
    // the main window is there once the start-up is through; later copies hand their lines to it
    if (!lumetra::testing::WaitFor([] { return FindWindowW(L"GuiLibWindowClass", nullptr) != nullptr; }))
      return ::testing::AssertionFailure() << "no main window: " << ReadFile(Errors());
    return ::testing::AssertionSuccess();
  }

  std::string XdgMime(const std::vector<std::string>& arguments) const { return ::XdgMime(sandbox_, arguments); }
  std::string Program() const { return prefix_ + "/bin/lumetra.jukebox"; }
  std::string Errors() const { return sandbox_.Path("first.stderr"); }
  std::string UserList() const { return ReadFile(sandbox_.Path(Home() + "/.config/mimeapps.list")); }

  // The Settings window's answer, handed to the running copy as a second copy's line; true once
  // it is through (the tray's setting is the answer's last write).
  bool Answer(const char* reclaim, const char* mp3) const {
    int handed = lumetra::testing::WaitForExit(
        lumetra::testing::StartProgram(
            Program(),
            {"-no_tray_app", "-no_crash_check", "-execute", "Settings", "ReclaimMediaFiles", reclaim,
             "DefaultPlayerForM3U", "F", "DefaultPlayerForMP3", mp3, "DefaultPlayerForWMA", "F", "ShowIconTray", "F"}),
        60000);
    EXPECT_EQ(handed, 0) << "the second copy hands its line over";
    return lumetra::testing::WaitFor([] { return SettingWritten(L"TrayAppShowIcon"); });
  }

  // The running player's exit code once asked to end.
  int Quit() {
    kill(player_->Pid(), SIGTERM);
    return player_->Wait(60000);
  }

private:
  lumetra::testing::Sandbox sandbox_;
  const std::string prefix_;
  ScopedEnv path_, current_, dataHome_, configHome_, dataDirs_, configDirs_, menu_;
  std::unique_ptr<lumetra::testing::Child> player_;
};

TEST_F(InstallTest, PlayMp3FilesMakesLumetraTheDesktopsDefaultAndGivesTheEarlierBack) {
  InstalledDesktop desktop(true);
  ASSERT_TRUE(desktop.Start());
  // installed, the desktop opens lumetra: addresses with the player and offers the launcher for
  // a plugged-in player, with nothing written to the user's list
  EXPECT_EQ(desktop.XdgMime({"query", "default", "x-scheme-handler/lumetra"}), "lumetra.jukebox.address.desktop");
  EXPECT_EQ(desktop.XdgMime({"query", "default", "x-content/audio-player"}), "lumetra.jukebox.launch.desktop");
  struct Row {
    const char* label;
    const char* reclaim;
    const char* mp3;
    const char* takenBy;  // an entry the user makes the default before the answer
    const char* answer;   // xdg-mime's default for audio/mpeg after it
  } rows[] = {
      {"turned on in a fresh sandbox: no question, Lumetra is the player", "ask", "T", nullptr,
       "lumetra.jukebox.desktop"},
      {"turned off: the earlier default is back", "ask", "F", nullptr, "otherplayer.desktop"},
      {"turned on again", "ask", "T", nullptr, "lumetra.jukebox.desktop"},
      {"taken over, and reclaimed always", "always", "T", "otherplayer.desktop", "lumetra.jukebox.desktop"},
      {"taken over, and reclaimed never", "never", "T", "otherplayer.desktop", "otherplayer.desktop"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.takenBy) desktop.XdgMime({"default", row.takenBy, "audio/mpeg"});
    EXPECT_TRUE(desktop.Answer(row.reclaim, row.mp3)) << "the answer did not end: a question waits";
    EXPECT_EQ(desktop.XdgMime({"query", "default", "audio/mpeg"}), row.answer);
  }
  EXPECT_EQ(desktop.Quit(), 0) << ReadFile(desktop.Errors());
}

// Installed in a prefix off PATH, the entries still name the player: the desktop shows them, and
// "Play MP3 files" makes the player the default in the user's mimeapps.list.
TEST_F(InstallTest, WithThePrefixOffPathPlayMp3FilesStillMakesLumetraTheDefault) {
  InstalledDesktop desktop(false);
  ASSERT_TRUE(desktop.Start());
  EXPECT_TRUE(desktop.Answer("ask", "T")) << "the answer did not end: a question waits";
  EXPECT_NE(desktop.UserList().find("audio/mpeg=lumetra.jukebox.desktop\n"), std::string::npos) << desktop.UserList();
  EXPECT_EQ(desktop.XdgMime({"query", "default", "audio/mpeg"}), "lumetra.jukebox.desktop");
  EXPECT_EQ(desktop.Quit(), 0) << ReadFile(desktop.Errors());
}

}  // namespace
