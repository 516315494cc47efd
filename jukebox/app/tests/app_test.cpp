// Tests of the application object: product strings, the data-file, folder and address tables,
// flags, loggers and their masking of secrets, and the settings Initialize reads.

#include "jukebox/app/tests/TestApp.h"

#include "shared/lumetra.dumper.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace lumetra::testing::app {
namespace {

namespace fs = std::filesystem;

// The installer makes the machine-wide settings key; the developer-mode test needs it.
void InstallSettingsKey() { lumetra::settings::CGlobalSettings settings(KEY_ALL_ACCESS); }

// Gives each test its own sandbox and an application object that has already been initialised.
// Tests that must prepare settings or folders before Initialize cannot use it and build their own
// Sandbox and ShutdownApp instead.
class AppTest : public SandboxTest {
protected:
  void SetUp() override {
    // Comes before Initialize, so that the object starts up as it would on an installed machine.
    InstallSettingsKey();
    app.Initialize();
  }
  std::wstring D() { return app.GetAppPath(L"app.datapath"); }
  // This path ends with its separator, while D, S and C do not. That is why the tables below write
  // X() + L"Skins" but D() + L"/backup".
  std::wstring X() { return lumetra::win32::GetExePath(); }
  // the program's folders in the user's state and cache places
  std::wstring S() { return lumetra::win32::GetAppStatePath() + L"/lumetra/Didivuv"; }
  std::wstring C() { return lumetra::win32::GetAppCachePath() + L"/lumetra/Didivuv"; }

  ShutdownApp app;
};

TEST_F(AppTest, ProductStrings) {
  EXPECT_EQ(app.GetModuleName(), L"lumetra.jukebox");
  EXPECT_EQ(app.GetCompanyName(), L"Lumetra");
  EXPECT_EQ(app.GetProductName(), L"Didivuv");
  EXPECT_EQ(app.GetAppName(), L"Lumetra Didivuv");
  EXPECT_EQ(app.GetLegalCompanyName(), L"Lumetra, Inc.");
}

// The chosen parts are joined in order with one dot between neighbours, and a part left out leaves
// no gap: major and build give "2.2370". The revision keeps its leading zeros.
TEST_F(AppTest, VersionSelectors) {
  struct Row {
    const char* label;
    bool major, minor, build, revision;
    const wchar_t* expected;
  };
  const Row rows[] = {
      {"all", true, true, true, true, L"2.1.2370.0000"},
      {"none", false, false, false, false, L""},
      {"build only", false, false, true, false, L"2370"},
      {"minor and revision", false, true, false, true, L"1.0000"},
      {"major and build", true, false, true, false, L"2.2370"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(app.GetVersion(row.major, row.minor, row.build, row.revision), row.expected) << row.label;
}

// One spelling of the company's folder in every place: the lower case the rest of the system's
// folders (its registry, runtime and browser folders) have.
TEST_F(AppTest, DataFolderIsCompanyThenProductUnderUserData) {
  std::wstring expected = lumetra::str::ConvertUTF82W(sandbox_.Root());
  // Position 0 means that the path begins with the sandbox's root, so the tests work on the
  // sandbox and not on the user's own data.
  EXPECT_EQ(D().find(expected), 0u);
  EXPECT_EQ(D(), lumetra::win32::GetAppDataPath() + L"/lumetra/Didivuv");
  EXPECT_TRUE(fs::is_directory(Narrow(D())));
}

// The two database version keys share one file beside the program, while the databases themselves
// are separate files in the data folder.
TEST_F(AppTest, DataFileTable) {
  struct Row {
    const wchar_t* key;
    std::wstring expected;
  };
  const Row rows[] = {
      {L"albumart.default", X() + L"Skins/Slate/lumetra_logo_75x75.jpg"},
      {L"playlist.default", D() + L"/default.m3u"},
      {L"library.db", D() + L"/jukebox.db3"},
      {L"library.dbversion", X() + L"dbversion.xml"},
      {L"devicelibrary.db", D() + L"/device_jukebox.db3"},
      {L"devicelibrary.dbversion", X() + L"dbversion.xml"},
      {L"logging.configfile", X() + L"logging.cfg"},
      {L"browser.blankpage", X() + L"blank.html"},
      {L"guisettingsfile", D() + L"/guisettings.xml"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(app.GetAppDataFile(row.key), row.expected) << Narrow(row.key);
    // A match at position 0 means the path lies in the data folder. Asking for such a name must
    // not create the file. Files beside the program are left out of this check, since they may
    // well exist there.
    if (row.expected.rfind(D(), 0) == 0) {
      EXPECT_FALSE(fs::exists(Narrow(row.expected))) << Narrow(row.key);
    }
  }
}

// Rows marked created expect the lookup itself to make the folder; for the others only the
// returned path is compared. Several keys share a folder, such as loggingpath and diaglogs, and
// each must be able to make it alone. The empty key stands for the program's own folder.
TEST_F(AppTest, FolderTable) {
  struct Row {
    const wchar_t* key;
    std::wstring expected;
    bool created;
  };
  const Row rows[] = {
      {L"app.datapath", D(), false},
      {L"artcache", C() + L"/artcache", true},
      {L"library.backuppath", D() + L"/backup", true},
      {L"devicelibrary.backuppath", D() + L"/backup", true},
      {L"library.dbversion", X(), false},
      {L"devicelibrary.dbversion", X(), false},
      {L"loggingpath", S() + L"/logging", true},
      {L"diaglogs", S() + L"/logging", true},
      {L"dumper.crashlogpath", S() + L"/crashlogs", true},
      {L"crashlogs", S() + L"/crashlogs", true},
      {L"playlogs", S() + L"/playlogs", true},
      {L"qoslogs", S() + L"/qoslogs", true},
      {L"temppath", C() + L"/temp", true},
      {L"Skins", X() + L"Skins", false},
      {L"", X(), false},
  };
  for (const Row& row : rows) {
    std::string label = Narrow(row.key);
    // Removed first, so that finding the folder afterwards proves that this very call made it and
    // not Initialize or an earlier row.
    if (row.created) RemoveTree(Narrow(row.expected));
    EXPECT_EQ(app.GetAppPath(row.key), row.expected) << label;
    if (row.created) {
      EXPECT_TRUE(fs::is_directory(Narrow(row.expected))) << label;
    }
  }
  // "Skins" beside the program is never made by asking for it.
  bool hadSkins = fs::exists(Narrow(X() + L"Skins"));
  app.GetAppPath(L"Skins");
  EXPECT_EQ(fs::exists(Narrow(X() + L"Skins")), hadSkins);
}

// The folder is deleted after a first successful lookup. An implementation that remembered having
// made it would return the path and leave the folder missing.
TEST_F(AppTest, ArtcacheIsCreatedOnEveryCall) {
  std::string folder = Narrow(app.GetAppPath(L"artcache"));
  RemoveTree(folder);
  app.GetAppPath(L"artcache");
  EXPECT_TRUE(fs::is_directory(folder));
  app.GetAppPath(L"artcache");  // existing: no error
  EXPECT_TRUE(fs::is_directory(folder));
}

// Keys are compared with their case, so "Library.db" and "skins" are as unknown as "nothing". For
// loggers, 0 has a message of its own, different from the one for numbers outside the range, here
// -1 and 6.
TEST_F(AppTest, UnknownKeysThrowTheirMessages) {
  struct Row {
    const char* label;
    std::function<void()> call;
    const wchar_t* message;
  };
  // The calls are wrapped in lambdas so that they run inside the try block of the loop and not
  // while the table is being built.
  const Row rows[] = {
      {"data file in other case", [&] { app.GetAppDataFile(L"Library.db"); }, L"!\"unknown data file requested\""},
      {"data file unknown", [&] { app.GetAppDataFile(L"nothing"); }, L"!\"unknown data file requested\""},
      {"bare backup", [&] { app.GetAppPath(L"backup"); }, L"!\"unknown app path requested\""},
      {"folder in other case", [&] { app.GetAppPath(L"skins"); }, L"!\"unknown app path requested\""},
      {"address", [&] { app.GetURL(L"url.nothing"); }, L"!\"unknown url requested\""},
      {"logger 0", [&] { app.GetLogStream(0); }, L"error: unknown logger type."},
      {"logger 6", [&] { app.GetLogStream(6); }, L"error: really unknown logger type."},
      {"logger -1", [&] { app.GetLogStream(-1); }, L"error: really unknown logger type."},
  };
  for (const Row& row : rows) {
    try {
      row.call();
      // Reached only when the call returned normally. ADD_FAILURE does not leave the test, so the
      // remaining rows still run.
      ADD_FAILURE() << row.label << ": no exception";
    } catch (const lumetra::err::CException& e) {
      // The message is searched for within the display string, which leaves room for other text
      // around it.
      EXPECT_NE(e.GetDisplayString().find(row.message), std::wstring::npos) << row.label;
    }
  }
}

// Checks only the scheme and the end of each address, so the host names can change without
// touching this table.
TEST_F(AppTest, AddressTable) {
  struct Row {
    const wchar_t* key;
    const wchar_t* suffix;  // the address ends with it
    const wchar_t* scheme;
  };
  const Row rows[] = {
      {L"url.companypage", L"/", L"http://"},
      {L"url.upload.logs", L":1042/do/gotlog", L"https://"},
      {L"url.helpindex", L"/support/help/desktop-player/2.0/", L"http://"},
      {L"url.helpabout", L"/helpabout", L"http://"},
      {L"url.helpdevicestation", L"/support/help/desktop-player/2.0/index.html?send_to_device2.htm", L"http://"},
      {L"url.survey", L"/survey", L"http://"},
  };
  for (const Row& row : rows) {
    std::wstring url = app.GetURL(row.key);
    std::wstring suffix = row.suffix;
    EXPECT_EQ(url.rfind(row.scheme, 0), 0u) << Narrow(row.key) << " " << Narrow(url);
    // Has to be an ASSERT: with an address shorter than the suffix, the unsigned subtraction in
    // the next line would wrap around and substr would throw.
    ASSERT_GE(url.size(), suffix.size()) << Narrow(row.key);
    EXPECT_EQ(url.substr(url.size() - suffix.size()), suffix) << Narrow(row.key) << " " << Narrow(url);
  }
}

// A result of true says that the key is known, not that the address changed: the company page
// accepts the call and keeps its old address. An unknown key gives false here, whereas GetURL
// throws for one.
TEST_F(AppTest, SetUrlChangesOnlyTheUploadAddress) {
  std::wstring company = app.GetURL(L"url.companypage");
  EXPECT_TRUE(app.SetURL(L"url.companypage", L"http://127.0.0.1/other"));
  EXPECT_EQ(app.GetURL(L"url.companypage"), company);
  EXPECT_TRUE(app.SetURL(L"url.helpabout", L"http://127.0.0.1/other"));
  EXPECT_TRUE(app.SetURL(L"url.upload.logs", L"http://127.0.0.1:1/up"));
  EXPECT_EQ(app.GetURL(L"url.upload.logs"), L"http://127.0.0.1:1/up");
  EXPECT_FALSE(app.SetURL(L"url.nothing", L"http://127.0.0.1/"));
}

// Taking the flag also clears it, so one SetFlag(true) is seen by exactly one TakeFlag.
TEST_F(AppTest, OneShotFlag) {
  EXPECT_FALSE(app.TakeFlag());
  app.SetFlag(true);
  EXPECT_TRUE(app.TakeFlag());
  EXPECT_FALSE(app.TakeFlag());
}

// The object initialised last is the registered one. When it is destroyed the registration becomes
// null and does not fall back to the object before it.
TEST_F(AppTest, RegistersItselfAndLetsGoWhenDestroyed) {
  EXPECT_EQ(lumetra::win32::GetApp(), &app);
  {
    CApp other;
    other.Initialize();
    EXPECT_EQ(lumetra::win32::GetApp(), &other);
  }
  EXPECT_EQ(lumetra::win32::GetApp(), nullptr);
  // Registers the fixture's object again, because the destruction of other left none registered.
  SetApp(&app);
}

// Does not use the AppTest fixture, because the settings must be stored before Initialize runs and
// the fixture calls it in SetUp.
TEST(AppSettings, MachineSettingsAreReadByInitialize) {
  Sandbox sandbox;
  {
    // The inner block closes the settings object before the application reads the same key.
    lumetra::settings::CGlobalSettings machine(KEY_ALL_ACCESS);
    machine.SetString(L"url.companypage", L"http://127.0.0.1:9/company/");
    machine.SetString(L"url.upload.logs", L"http://127.0.0.1:9/upload");
    machine.SetBool(L"debug.VerboseLogging", true);
  }
  ShutdownApp app;
  // Still false although the setting is stored as true, which shows that Initialize reads it and
  // not the constructor.
  EXPECT_FALSE(app.IsVerboseLogging());
  app.Initialize();
  EXPECT_EQ(app.GetURL(L"url.companypage"), L"http://127.0.0.1:9/company/");
  EXPECT_EQ(app.GetURL(L"url.upload.logs"), L"http://127.0.0.1:9/upload");
  EXPECT_TRUE(app.IsVerboseLogging());
  // The value from the settings is a starting point that can be changed while the program runs.
  app.SetVerboseLogging(false);
  EXPECT_FALSE(app.IsVerboseLogging());
}

// The data folder of the earlier spelling ("Lumetra/Didivuv") moves to today's folder, with
// the library, the playlist and the settings, unless today's is there already.
TEST(AppDataFolder, TheEarlierSpellingsFolderMovesToTodaysOnce) {
  struct Row {
    const char* label;
    bool earlier;         // the earlier folder holds the user's files
    bool todays;          // today's folder is there already, with a library of its own
    bool otherInCompany;  // the earlier company folder holds something else too
  } rows[] = {
      {"only the earlier folder: moved, the company's folder goes", true, false, false},
      {"the company's folder holds more: it stays", true, false, true},
      {"both there: today's is kept, the earlier left alone", true, true, false},
      {"neither: today's is made", false, false, false},
  };
  const char* const files[] = {"jukebox.db3", "default.m3u", "guisettings.xml"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // A new sandbox for each row, so that folders moved or made by one case cannot decide the
    // next.
    Sandbox sandbox;
    InstallSettingsKey();
    const std::string data = Narrow(lumetra::win32::GetAppDataPath());
    // The earlier and today's paths differ only in the case of one letter. The test therefore
    // needs a file system that tells the two apart; elsewhere both names would mean the same
    // folder.
    const std::string company = data + "/Lumetra", earlier = company + "/Didivuv", todays = data + "/lumetra/Didivuv";
    if (row.earlier) {
      fs::create_directories(earlier);
      // Each file contains its own name, so a file that arrived under another's name would be
      // noticed as well as a lost one.
      for (const char* file : files) WriteFile(earlier + "/" + file, std::string("earlier ") + file);
    }
    if (row.otherInCompany) fs::create_directories(company + "/Other");
    if (row.todays) {
      fs::create_directories(todays);
      // Text that differs from the earlier library's, so the checks below can tell which of the
      // two files survived.
      WriteFile(todays + "/jukebox.db3", "today's");
    }
    ShutdownApp app;
    app.Initialize();
    ASSERT_EQ(Narrow(app.GetAppPath(L"app.datapath")), todays);
    // A move is expected only if there is something to move and nothing in its way. Of the four
    // rows the first two qualify.
    const bool moved = row.earlier && !row.todays;
    EXPECT_TRUE(fs::is_directory(todays));
    if (moved) {
      for (const char* file : files) EXPECT_EQ(ReadFile(todays + "/" + file), std::string("earlier ") + file);
      EXPECT_FALSE(fs::exists(earlier));
      // The earlier company folder goes away once it is empty, but must stay while it holds
      // "Other".
      EXPECT_EQ(fs::exists(company), row.otherInCompany);
    }
    // With both folders present nothing may be merged or overwritten, so each library must still
    // have its own text.
    if (row.todays) {
      EXPECT_EQ(ReadFile(todays + "/jukebox.db3"), "today's");
      EXPECT_EQ(ReadFile(earlier + "/jukebox.db3"), "earlier jukebox.db3");
    }
    const std::string line = "moved the data folder " + earlier + " to " + todays;
    // Checks both directions: the line must be in the diag log after a move and must be absent
    // without one. The log's text is printed if the check fails.
    EXPECT_EQ(ReadLog(app, "diag").find(line) != std::string::npos, moved) << ReadLog(app, "diag");
  }
}

// The one setting db.file replaces the path of both databases, so with an override library.db and
// devicelibrary.db give the same file. Without it each has its own default in the data folder.
TEST(AppSettings, DatabaseOverrideUserBeforeMachine) {
  struct Row {
    const char* label;
    const wchar_t* user;      // null: not set
    const wchar_t* machine;   // null: not set
    const wchar_t* expected;  // null: the default below D
  };
  const Row rows[] = {
      {"none", nullptr, nullptr, nullptr},
      {"machine", nullptr, L"/data/machine.db3", L"/data/machine.db3"},
      {"user", L"/data/user.db3", nullptr, L"/data/user.db3"},
      {"both: user wins", L"/data/user.db3", L"/data/machine.db3", L"/data/user.db3"},
  };
  for (const Row& row : rows) {
    Sandbox sandbox;
    InstallSettingsKey();
    // Both settings are written through temporaries that are gone at the end of their statements,
    // before the application object is created and reads them.
    if (row.user) lumetra::settings::CUserSettings().SetString(L"db.file", row.user);
    if (row.machine) lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetString(L"db.file", row.machine);
    ShutdownApp app;
    app.Initialize();
    std::wstring d = app.GetAppPath(L"app.datapath");
    // The override is compared as it was stored, without the data folder in front of it.
    EXPECT_EQ(app.GetAppDataFile(L"library.db"), row.expected ? row.expected : d + L"/jukebox.db3") << row.label;
    EXPECT_EQ(app.GetAppDataFile(L"devicelibrary.db"), row.expected ? row.expected : d + L"/device_jukebox.db3")
        << row.label;
  }
}

// The type number selects both the file and the tag, and "ENV" is filled with blanks to the width
// of the other tags. Log drops a line of unknown type silently, whereas GetLogStream throws for
// the same numbers 0 and 6.
TEST_F(AppTest, LogWritesTagAndTextAndIgnoresUnknownTypes) {
  struct Row {
    int type;
    const char* log;
    const char* tag;
  };
  const Row rows[] = {
      {1, "diag", "DIAG "}, {2, "perf", "PERF "}, {3, "browser", "BROW "}, {4, "test", "TEST "}, {5, "env", "ENV  "},
  };
  for (const Row& row : rows) {
    app.Log(L"line of type " + lumetra::str::ToString(row.type), row.type);
    std::string text = ReadLog(app, row.log);
    EXPECT_NE(text.find(std::string(row.tag) + "line of type " + std::to_string(row.type)), std::string::npos)
        << row.log;
  }
  app.Log(L"never written", 0);
  app.Log(L"never written", 6);
  // Looks through all five logs, because a line of unknown type could also have ended up in the
  // wrong one.
  for (const Row& row : rows) EXPECT_EQ(ReadLog(app, row.log).find("never written"), std::string::npos) << row.log;
}

// Mixes a number with wide text to show that the pieces form one line, which the closing newline
// completes. The log is read while the application object is still alive, so the line must be in
// the file by then.
TEST_F(AppTest, LogStreamWritesCompletedLines) {
  app.GetLogStream(CApp::LOGGER_PERF) << 1.5 << L" secs to create gui." << L"\n";
  EXPECT_NE(ReadLog(app, "perf").find("1.5 secs to create gui."), std::string::npos);
}

// MaskSecrets is static, so the table needs neither an application object nor a sandbox.
TEST(MaskSecrets, Table) {
  struct Row {
    const char* label;
    const wchar_t* text;
    const wchar_t* expected;
  };
  // The rows fix where a secret begins and ends. A name counts at the start of the text or after a
  // separator, in any case, and keeps its spelling: "ws=" is masked after "&" but not inside
  // "news=". The value runs up to the next "&", "<", quote or the end of the text and becomes
  // "****" whatever its length. An empty value stays empty. In an address, user name and password
  // are replaced together, while a user name alone stays.
  const Row rows[] = {
      {"ad link token", L"http://h/ad?x=1&ws=abc123", L"http://h/ad?x=1&ws=****"},
      {"escaped ad link in an event", L"<attribute name=\"url\" value=\"http://h/a?i=2&amp;ws=tok-9\"/>",
       L"<attribute name=\"url\" value=\"http://h/a?i=2&amp;ws=****\"/>"},
      {"first parameter", L"http://h/a?ws=tok&b=2", L"http://h/a?ws=****&b=2"},
      {"not a parameter", L"news=today", L"news=today"},
      {"token header", L"qorv-authorization: abc.def", L"qorv-authorization: ****"},
      {"token header in other case", L"Qorv-Authorization=abc", L"Qorv-Authorization=****"},
      {"token reply", L"<r><WSToken>sekret</WSToken></r>", L"<r><WSToken>****</WSToken></r>"},
      {"password parameter", L"login?user=me&password=hunter2", L"login?user=me&password=****"},
      {"password at the very start", L"password=abc&x=1", L"password=****&x=1"},
      {"sign-in password in an address", L"https://h/wsv1/auth/login?un=alice&pw=s3cret!&al=0",
       L"https://h/wsv1/auth/login?un=alice&pw=****&al=0"},
      {"sign-in password first", L"https://h/login?pw=s3cret", L"https://h/login?pw=****"},
      {"a longer name ending in pw", L"https://h/x?newpw=1&kpw=2", L"https://h/x?newpw=1&kpw=2"},
      {"token at the very start", L"token=t0k", L"token=****"},
      {"ad token at the very start", L"ws=abc&b=2", L"ws=****&b=2"},
      {"name in another case at the start", L"Password=abc", L"Password=****"},
      {"a longer name ending alike at the start", L"mypassword=abc", L"mypassword=abc"},
      {"credentials in an address", L"https://user:pw@host:1042/do/gotlog", L"https://****@host:1042/do/gotlog"},
      {"user name alone", L"https://user@host/", L"https://user@host/"},
      {"upload password setting", L"uploadlogs.password = pw", L"uploadlogs.password = ****"},
      {"empty value", L"http://h/?ws=&b=1", L"http://h/?ws=&b=1"},
      {"plain text", L"nothing secret here", L"nothing secret here"},
  };
  for (const Row& row : rows) EXPECT_EQ(CApp::MaskSecrets(row.text), row.expected) << row.label;
}

// Sends a token along three paths: a direct Log call, a log stream and the message of an
// exception. All share the text TOKEN-SECRET, so one search finds any of them.
TEST_F(AppTest, TokensNeverReachTheLogs) {
  app.Log(L"request http://127.0.0.1/ad?a=1&ws=TOKEN-SECRET-1", CApp::LOGGER_DIAG);
  app.GetLogStream(CApp::LOGGER_BROWSER) << L"<WSToken>TOKEN-SECRET-2</WSToken>" << L"\n";
  // The exception is raised for what it may leave in the logs, so there is nothing to do in the
  // handler.
  try {
    LUMETRA_THROW_MSG(L"failed: qorv-authorization: TOKEN-SECRET-3");
  } catch (const lumetra::err::CException&) {}
  std::string all = ReadLog(app, "diag") + ReadLog(app, "browser");
  EXPECT_EQ(all.find("TOKEN-SECRET"), std::string::npos) << all;
  // Guards against a hollow success: if nothing had been logged, the search for the token would
  // find nothing either. The masked form shows that the line did arrive.
  EXPECT_NE(all.find("ws=****"), std::string::npos);
}

}  // namespace
}  // namespace lumetra::testing::app

namespace lumetra::testing::app {
namespace {

// The program's crash reporter receives the application object while it initialises; the
// reporter takes one object per process, so this runs in a child.
TEST(AppCrashReporter, InitializeHandsTheObjectToTheProgramsReporter) {
  Sandbox sandbox;
  InstallSettingsKey();
  // The child reports through its return value: 0 for success, 2 if the process's reporter is not
  // this dumper, 3 if the second hand-over was accepted. The different numbers tell the failures
  // apart in the parent.
  int rc = RunInChild([] {
    // Stored before the dumper and the application object are created, so that the setting is in
    // place when either of them starts.
    lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetBool(L"HangCheckThread", false);
    // The reporter must exist before Initialize runs, since that is when the object is handed
    // over. Being declared first, it also outlives the application object it was given.
    lumetra::err::CDumper dumper;
    ShutdownApp first;
    first.Initialize();
    if (lumetra::err::CDumper::GetProcessDumper() != &dumper) return 2;
    try {
      dumper.SetApp(&first);  // already handed over: a second hand-over is refused
      return 3;
    } catch (const lumetra::err::CException&) {}
    return 0;
  });
  EXPECT_EQ(0, rc);
}

}  // namespace
}  // namespace lumetra::testing::app
