// The desktop's file associations against Debian's xdg-mime over the same files: a type's
// default read as `xdg-mime query default` answers it, the user's mimeapps.list written as
// `xdg-mime default` writes it, the types of an extension from shared-mime-info's globs; and the
// default-programs object: making a registered application the default makes its entry the
// desktop's default, "is it the default" follows the desktop, and once the registry no longer
// gives the extension the application's identifier, a change of the associations gives the
// earlier default back and refreshes the user's desktop database.
#include <win/com.h>
#include <win/registry.h>
#include <win/shlobj.h>
#include <win/shobjidl.h>

#include "platform/shell/desktop_defaults.h"
#include "testing/ChildProcess.h"
#include "testing/ChildProgram.h"
#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace desktop = lumetra::platform::desktop;
using lumetra::testing::ReadFile;
using lumetra::testing::ScopedEnv;
using lumetra::testing::WriteFile;

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

void Put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, text);
}

// A sandbox whose desktop places the layer and xdg-mime both see: the layer through
// $LUMETRA_SYSROOT with the XDG variables unset, xdg-mime through the XDG variables naming the
// same folders. Programs are looked for on a PATH that starts with the sandbox's own bin folder.
class Desktop {
public:
  explicit Desktop(const char* currentDesktop = nullptr)
      : dataHome_("XDG_DATA_HOME", nullptr),
        configHome_("XDG_CONFIG_HOME", nullptr),
        dataDirs_("XDG_DATA_DIRS", nullptr),
        configDirs_("XDG_CONFIG_DIRS", nullptr),
        menu_("XDG_MENU_PREFIX", nullptr),
        current_("XDG_CURRENT_DESKTOP", currentDesktop ? currentDesktop : "X-Generic"),
        path_("PATH", (sandbox_.Path("bin") + ":/usr/bin:/bin").c_str()) {
    fs::create_directories(Bin());
  }
  std::string Root() const { return sandbox_.Root(); }
  std::string Bin() const { return sandbox_.Path("bin"); }
  std::string Config() const { return sandbox_.Path(Home() + "/.config"); }
  std::string Data() const { return sandbox_.Path(Home() + "/.local/share"); }
  std::string System() const { return sandbox_.Path("usr/share"); }
  std::string SystemConfig() const { return sandbox_.Path("etc/xdg"); }

  // A program of the sandbox's bin folder that does nothing.
  void Program(const std::string& name) {
    Put(Bin() + "/" + name, "#!/bin/sh\nexit 0\n");
    ::chmod((Bin() + "/" + name).c_str(), 0755);
  }
  // An entry in the system's applications folder (or the sub-folder given).
  void Entry(const std::string& file, const std::string& program, const std::string& types,
             const std::string& extra = "") {
    Put(System() + "/applications/" + file, "[Desktop Entry]\nType=Application\nName=" + file + "\nExec=" + program +
                                                " %f\nMimeType=" + types + "\n" + extra);
  }
  // The system's globs for the extensions the tests use.
  void Globs() {
    Put(System() + "/mime/globs2",
        "# the test's own globs\n50:audio/mpeg:*.mp3\n50:audio/x-mpegurl:*.m3u\n"
        "50:application/vnd.apple.mpegurl:*.m3u\n40:audio/x-mpegurl:*.m3ux\n50:audio/x-ms-wma:*.wma\n"
        "60:text/x-upper:*.UP:cs\n");
  }

  // xdg-mime's answer (its standard output, the last line end taken off), run in the sandbox's
  // places; config names the user's config folder it uses.
  std::string XdgMime(const std::vector<std::string>& arguments, const std::string& config = "") const {
    const std::string out = sandbox_.Path("xdg-mime.out");
    const std::string home = sandbox_.Path(Home());
    const std::string configHome = config.empty() ? Config() : config;
    const std::string data = Data(), dataDirs = sandbox_.Path("usr/local/share") + ":" + System();
    const std::string configDirs = SystemConfig();
    pid_t pid = lumetra::testing::StartProgramWith("/usr/bin/xdg-mime", arguments, [&] {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return false;
      ::close(fd);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      ::setenv("XDG_DATA_HOME", data.c_str(), 1);
      ::setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
      ::setenv("XDG_CONFIG_DIRS", configDirs.c_str(), 1);
      for (const char* name : {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                               "DESKTOP_SESSION", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_UTILS_DEBUG_LEVEL"})
        ::unsetenv(name);
      return true;
    });
    EXPECT_EQ(lumetra::testing::WaitForExit(pid, 60000), 0) << "xdg-mime " << arguments[0];
    std::string text = ReadFile(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

private:
  lumetra::testing::Sandbox sandbox_;
  ScopedEnv dataHome_, configHome_, dataDirs_, configDirs_, menu_, current_, path_;
};

TEST(DesktopDefaults, ATypesDefaultIsWhatXdgMimeAnswers) {
  struct Row {
    const char* label;
    const char* currentDesktop;
    std::vector<std::pair<std::string, std::string>> files;  // below the sandbox's places
    std::string type;
    std::string expected;
  } rows[] = {
      {"no list: the entry of the highest initial preference", nullptr, {}, "audio/mpeg", "b.desktop"},
      {"the user's list",
       nullptr,
       {{"config/mimeapps.list", "[Default Applications]\naudio/mpeg=a.desktop\n"}},
       "audio/mpeg",
       "a.desktop"},
      {"the user's list names a missing program: the system's list",
       nullptr,
       {{"config/mimeapps.list", "[Default Applications]\naudio/mpeg=c.desktop;a.desktop;\n"},
        {"sysconfig/mimeapps.list", "[Default Applications]\naudio/mpeg=a.desktop;\n"}},
       "audio/mpeg",
       "a.desktop"},
      {"the desktop's own list first",
       "Test:Other",
       {{"config/mimeapps.list", "[Default Applications]\naudio/mpeg=a.desktop\n"},
        {"config/test-mimeapps.list", "[Default Applications]\naudio/mpeg=b.desktop\n"}},
       "audio/mpeg",
       "b.desktop"},
      {"the list of the user's applications folder",
       nullptr,
       {{"data/applications/mimeapps.list", "[Default Applications]\naudio/mpeg=a.desktop\n"}},
       "audio/mpeg",
       "a.desktop"},
      {"only added associations: not a default",
       nullptr,
       {{"config/mimeapps.list", "[Added Associations]\naudio/mpeg=a.desktop;\n[Other]\naudio/mpeg=a.desktop\n"}},
       "audio/mpeg",
       "b.desktop"},
      {"the desktop database, as it is",
       nullptr,
       {{"system/applications/mimeinfo.cache", "[MIME Cache]\naudio/mpeg=a.desktop;b.desktop;\n"}},
       "audio/mpeg",
       "a.desktop"},
      {"an entry of a sub-folder by its vendor name",
       nullptr,
       {{"config/mimeapps.list", "[Default Applications]\naudio/mpeg=vendor-d.desktop\n"}},
       "audio/mpeg",
       "vendor-d.desktop"},
      {"a type no entry lists", nullptr, {}, "audio/x-unknown", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Desktop place(row.currentDesktop);
    place.Program("proga");
    place.Program("progb");
    place.Entry("a.desktop", "proga", "audio/mpeg;");
    place.Entry("b.desktop", "progb", "audio/mpeg;audio/x-ms-wma;", "InitialPreference=5\n");
    place.Entry("c.desktop", "missingprogram", "audio/mpeg;");
    place.Entry("vendor/d.desktop", "proga", "audio/mpeg;");
    for (const auto& [where, text] : row.files) {
      std::string folder = where.substr(0, where.find('/'));
      std::string rest = where.substr(where.find('/') + 1);
      std::string base = folder == "config"      ? place.Config()
                         : folder == "sysconfig" ? place.SystemConfig()
                         : folder == "data"      ? place.Data()
                                                 : place.System();
      Put(base + "/" + rest, text);
    }
    EXPECT_EQ(place.XdgMime({"query", "default", row.type}), row.expected) << "xdg-mime itself";
    EXPECT_EQ(desktop::DefaultEntry(row.type), row.expected);
  }
}

TEST(DesktopDefaults, TheUsersListIsWrittenAsXdgMimeWritesIt) {
  struct Row {
    const char* label;
    const char* before;  // null: no file
  } rows[] = {
      {"no file yet", nullptr},
      {"an empty file", ""},
      {"another type's default", "[Default Applications]\naudio/ogg=x.desktop\n"},
      {"the type's default replaced in place",
       "[Default Applications]\naudio/mpeg=old.desktop;\naudio/ogg=x.desktop\n"},
      {"added at the end of the group", "[Default Applications]\naudio/ogg=x.desktop\n\n[Added Associations]\nk=v\n"},
      {"a group of its own after others", "[Added Associations]\naudio/mpeg=y.desktop;\n"},
      {"blank lines kept", "\n\n[Default Applications]\n\naudio/ogg=x.desktop\n\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Desktop place;
    const std::string theirs = place.Root() + "/theirs";
    if (row.before) {
      Put(place.Config() + "/mimeapps.list", row.before);
      Put(theirs + "/mimeapps.list", row.before);
    }
    place.XdgMime({"default", "lumetra.jukebox.desktop", "audio/mpeg"}, theirs);
    ASSERT_TRUE(desktop::SetUserDefault("audio/mpeg", "lumetra.jukebox.desktop"));
    EXPECT_EQ(ReadFile(place.Config() + "/mimeapps.list"), ReadFile(theirs + "/mimeapps.list"));
    std::string value;
    EXPECT_TRUE(desktop::UserDefault("audio/mpeg", value));
    EXPECT_EQ(value, "lumetra.jukebox.desktop");
    // and taken out again: the other lines stay as they were
    ASSERT_TRUE(desktop::RemoveUserDefault("audio/mpeg"));
    EXPECT_FALSE(desktop::UserDefault("audio/mpeg", value));
    std::string left = ReadFile(place.Config() + "/mimeapps.list");
    if (row.before) {
      for (const char* kept : {"audio/ogg=x.desktop", "k=v", "audio/mpeg=y.desktop;"})
        EXPECT_EQ(left.find(kept) != std::string::npos, std::string(row.before).find(kept) != std::string::npos)
            << kept;
    }
  }
}

TEST(DesktopDefaults, AnExtensionsTypesAreTheGlobsOfTheHighestWeight) {
  struct Row {
    const wchar_t* extension;
    std::vector<std::string> types;
  } rows[] = {
      {L".mp3", {"audio/mpeg"}},
      {L"MP3", {"audio/mpeg"}},
      {L".m3u", {"audio/x-mpegurl", "application/vnd.apple.mpegurl"}},
      {L".m3ux", {"audio/x-mpegurl"}},
      {L".UP", {"text/x-upper"}},
      {L".up", {}},  // the glob is case-sensitive
      {L".nothing", {}},
  };
  Desktop place;
  place.Globs();
  for (const Row& row : rows)
    EXPECT_EQ(desktop::TypesOf(row.extension), row.types)
        << std::string(row.extension, row.extension + std::wcslen(row.extension));
}

// An entry counts for a program when its Exec line starts it, by its full path (quoted or not,
// off PATH as well) or by its name on PATH, and the desktop shows it (its TryExec program is
// there).
TEST(DesktopDefaults, AnEntryStartsAProgramByItsFullPathOrItsNameOnPath) {
  Desktop place;
  place.Program("testplayer");
  const std::string off = place.Root() + "/opt/my player/bin";
  Put(off + "/offplayer", "#!/bin/sh\nexit 0\n");
  ::chmod((off + "/offplayer").c_str(), 0755);
  struct Row {
    const char* label;
    std::string exec;
    std::string extra;  // more lines of the entry
    std::string program;
    bool counts;
  } rows[] = {
      {"by its name on PATH", "testplayer", "", place.Bin() + "/testplayer", true},
      {"by its full path", place.Bin() + "/testplayer", "", place.Bin() + "/testplayer", true},
      {"by its full path off PATH, quoted", "\"" + off + "/offplayer\"", "", off + "/offplayer", true},
      {"by its full path off PATH, its blank escaped", "\"" + place.Root() + "/opt/my\\splayer/bin/offplayer\"", "",
       off + "/offplayer", true},
      {"with its TryExec there", "testplayer", "TryExec=" + place.Bin() + "/testplayer\n", place.Bin() + "/testplayer",
       true},
      {"with its TryExec missing", "testplayer", "TryExec=" + place.Root() + "/missing\n", place.Bin() + "/testplayer",
       false},
      {"another program", "testplayer", "", off + "/offplayer", false},
  };
  int serial = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string entry = "entry" + std::to_string(++serial) + ".desktop";
    place.Entry(entry, row.exec, "audio/x-test" + std::to_string(serial) + ";", row.extra);
    const std::vector<std::string> expected = row.counts ? std::vector<std::string>{entry} : std::vector<std::string>{};
    EXPECT_EQ(desktop::EntriesOf(row.program, "audio/x-test" + std::to_string(serial)), expected);
  }
}

// A program's entry, for what the desktop shows of it: its own, else, for a companion program
// without one, the entry of the application beside it, not one of that application's handlers
// (a name that sorts first) nor the entry of another companion.
TEST(DesktopDefaults, AProgramsEntryIsItsOwnElseItsApplicationsOwn) {
  Desktop place;
  for (const char* program : {"player", "player.launch", "player.tray"}) place.Program(program);
  const std::string off = place.Root() + "/opt/other";
  Put(off + "/lonely", "#!/bin/sh\nexit 0\n");
  ::chmod((off + "/lonely").c_str(), 0755);
  place.Entry("player.address.desktop", place.Bin() + "/player -play", "x-scheme-handler/player;", "NoDisplay=true\n");
  place.Entry("player.desktop", place.Bin() + "/player", "audio/x-test;");
  place.Entry("player.launch.desktop", place.Bin() + "/player.launch", "audio/x-test;", "NoDisplay=true\n");
  struct Row {
    const char* label;
    std::string program;
    std::string id;  // empty: none
  } rows[] = {
      {"the application", place.Bin() + "/player", "player"},
      {"a companion with an entry of its own", place.Bin() + "/player.launch", "player.launch"},
      {"a companion without one", place.Bin() + "/player.tray", "player"},
      {"a program with no entry beside it", off + "/lonely", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const desktop::ProgramEntry entry = desktop::EntryOfProgram(row.program);
    EXPECT_EQ(entry.id, row.id);
    EXPECT_EQ(entry.name, row.id.empty() ? "" : row.id + ".desktop");
  }
}

// ---- the default-programs object

const wchar_t kApp[] = L"Test Player";

void SetString(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// An application registered for .mp3 as the program's file types do it, whose open command
// starts program; the machine's classes give .mp3 its identifier.
void RegisterApp(const std::string& program) {
  const std::wstring capabilities = L"Software\\TestPlayer\\Capabilities";
  SetString(HKEY_LOCAL_MACHINE, L"Software\\RegisteredApplications", kApp, capabilities);
  SetString(HKEY_LOCAL_MACHINE, capabilities + L"\\FileAssociations", L".mp3", L"TestPlayer.MP3");
  SetString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\TestPlayer.MP3\\shell\\open\\command", nullptr,
            L"\"" + std::wstring(program.begin(), program.end()) + L"\" -play \"%1\"");
  SetString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.mp3", nullptr, L"TestPlayer.MP3");
}

// The registry gives .mp3 to another program, in the machine's classes and the user's.
void ReleaseMp3() {
  SetString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.mp3", nullptr, L"Other.MP3");
  SetString(HKEY_CURRENT_USER, L"Software\\Classes\\.mp3", nullptr, L"Other.MP3");
}

struct Registration {
  Registration() {
    CoInitialize(nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_ApplicationAssociationRegistration, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IApplicationAssociationRegistration, reinterpret_cast<void**>(&object)),
              S_OK);
  }
  ~Registration() {
    if (object) object->Release();
  }
  bool IsDefault() const {
    BOOL one = FALSE, all = FALSE;
    EXPECT_EQ(object->QueryAppIsDefault(L".mp3", AT_FILEEXTENSION, AL_EFFECTIVE, kApp, &one), S_OK);
    EXPECT_EQ(object->QueryAppIsDefaultAll(AL_EFFECTIVE, kApp, &all), S_OK);
    EXPECT_EQ(one, all) << "one association: both answers alike";
    return one == TRUE;
  }
  IApplicationAssociationRegistration* object = nullptr;
};

TEST(DesktopDefaults, MakingTheApplicationTheDefaultMakesItsEntryTheDesktopsDefaultAndGivesTheEarlierBack) {
  struct Row {
    const char* label;
    const char* earlier;      // the user's line before, null for none
    const char* laterChoice;  // an entry the user makes the default after, null for none
    std::string answerAfter;  // xdg-mime's answer once the registry gave .mp3 to another program
  } rows[] = {
      {"an earlier default of the user's comes back", "other.desktop", nullptr, "other.desktop"},
      {"no earlier line: the line goes, the desktop's own choice answers", nullptr, nullptr, "fallback.desktop"},
      {"a line the user set since stays", "other.desktop", "third.desktop", "third.desktop"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Desktop place;
    place.Globs();
    for (const char* program : {"testplayer", "otherplayer", "thirdplayer", "fallbackplayer"}) place.Program(program);
    place.Entry("testplayer.desktop", "testplayer", "audio/mpeg;audio/x-ms-wma;");
    place.Entry("other.desktop", "otherplayer", "audio/mpeg;");
    place.Entry("third.desktop", "thirdplayer", "audio/mpeg;");
    place.Entry("fallback.desktop", "fallbackplayer", "audio/mpeg;", "InitialPreference=9\n");
    if (row.earlier) place.XdgMime({"default", row.earlier, "audio/mpeg"});
    RegisterApp(place.Bin() + "/testplayer");
    Registration registration;
    ASSERT_NE(registration.object, nullptr);
    const std::string before = row.earlier ? row.earlier : "fallback.desktop";
    EXPECT_EQ(place.XdgMime({"query", "default", "audio/mpeg"}), before);
    EXPECT_FALSE(registration.IsDefault()) << "the registry's default alone is not enough";

    ASSERT_EQ(registration.object->SetAppAsDefaultAll(kApp), S_OK);
    EXPECT_EQ(place.XdgMime({"query", "default", "audio/mpeg"}), "testplayer.desktop");
    EXPECT_TRUE(registration.IsDefault());
    // made again: the kept line is still the one from before
    ASSERT_EQ(registration.object->SetAppAsDefaultAll(kApp), S_OK);
    // a change of the associations while the registry still gives .mp3 the identifier keeps it
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    EXPECT_EQ(place.XdgMime({"query", "default", "audio/mpeg"}), "testplayer.desktop");

    if (row.laterChoice) {
      place.XdgMime({"default", row.laterChoice, "audio/mpeg"});
      EXPECT_FALSE(registration.IsDefault()) << "another program is the desktop's default";
    }
    ReleaseMp3();
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    EXPECT_EQ(place.XdgMime({"query", "default", "audio/mpeg"}), row.answerAfter);
    EXPECT_FALSE(registration.IsDefault());
  }
}

TEST(DesktopDefaults, WithoutTheProgramsEntryTheRegistryAloneAnswersAndTheDesktopIsLeftAlone) {
  Desktop place;
  place.Globs();
  place.Program("testplayer");
  place.Program("otherplayer");
  place.Entry("other.desktop", "otherplayer", "audio/mpeg;");
  place.XdgMime({"default", "other.desktop", "audio/mpeg"});
  const std::string list = ReadFile(place.Config() + "/mimeapps.list");
  RegisterApp(place.Bin() + "/testplayer");
  Registration registration;
  ASSERT_NE(registration.object, nullptr);
  EXPECT_TRUE(registration.IsDefault()) << "the machine's classes give .mp3 the identifier";
  ASSERT_EQ(registration.object->SetAppAsDefaultAll(kApp), S_OK);
  EXPECT_TRUE(registration.IsDefault());
  EXPECT_EQ(ReadFile(place.Config() + "/mimeapps.list"), list);
  EXPECT_EQ(place.XdgMime({"query", "default", "audio/mpeg"}), "other.desktop");
}

TEST(DesktopDefaults, AChangeOfTheAssociationsRefreshesTheUsersDesktopDatabase) {
  struct Row {
    const char* label;
    bool userEntries;  // the user has a folder of entries of their own
  } rows[] = {{"the user's entries", true}, {"no folder of the user's", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Desktop place;
    place.Program("testplayer");
    const std::string folder = place.Data() + "/applications";
    if (row.userEntries)
      Put(folder + "/mine.desktop",
          "[Desktop Entry]\nType=Application\nName=Mine\nExec=testplayer %f\n"
          "MimeType=audio/x-mine;\n");
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    const std::string cache = folder + "/mimeinfo.cache";
    if (!row.userEntries) {
      EXPECT_FALSE(fs::exists(folder)) << "no folder is made";
      continue;
    }
    // the tool runs on its own
    EXPECT_TRUE(lumetra::testing::WaitFor([&] {
      return ReadFile(cache).find("audio/x-mine=mine.desktop;") != std::string::npos;
    })) << ReadFile(cache);
  }
}

// A tool that never ends is ended once the limit is past, and collected.
TEST(DesktopDefaults, ARefreshThatHangsIsEnded) {
  Desktop place;
  fs::create_directories(place.Data() + "/applications");
  const std::string started = place.Root() + "/started";
  lumetra::testing::WriteScript(
      place.Bin() + "/update-desktop-database",
      "#!/bin/sh\necho $$ > " + started + ".new\nmv " + started + ".new " + started + "\nexec sleep 600\n");
  desktop::RefreshUserDatabase(100);
  ASSERT_TRUE(lumetra::testing::WaitFor([&] { return fs::exists(started); }));
  const pid_t pid = static_cast<pid_t>(std::stol(ReadFile(started)));
  // gone once ended and collected: no process of that id is left, not even a zombie
  EXPECT_TRUE(lumetra::testing::WaitFor([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
}

}  // namespace
