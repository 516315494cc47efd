// Tests of the play and QoS event logs: the event text, the files Uninitialize writes, their
// trimming and uploads, the queue limits, events from many threads, and the failures that must
// not lose events silently.

#include "jukebox/app/tests/TestApp.h"

#include "shared/lumetra.date.h"
#include "shared/lumetra.machine.h"
#include "shared/lumetra.settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

namespace lumetra::testing::app {
namespace {

namespace fs = std::filesystem;

// The number makes each event text distinct, so a test can tell which events reached a file and in
// what order: PlayEvent(3) carries the title "track 3". The text is one complete element on one
// line, and some tests queue it as a QoS event too.
std::wstring PlayEvent(int n) {
  return L"<event name=\"kvxplay\"><attribute name=\"title\" value=\"track " + lumetra::str::ToString(n) +
         L"\"/></event>";
}

// The usual path is Start, then events queued on app, then Uninitialize, which writes the files
// that NewFile finds and ReadFile returns. Tests that need other settings for each row leave this
// app unstarted and build a Sandbox and a ShutdownApp of their own inside the loop.
class EventLogTest : public SandboxTest {
protected:
  // Machine settings first, as Initialize reads them.
  void Start(std::initializer_list<std::pair<const wchar_t*, int>> machine = {}) {
    lumetra::settings::CGlobalSettings settings(KEY_ALL_ACCESS);
    for (const auto& [name, value] : machine) settings.SetInt(name, value);
    app.Initialize();
  }
  std::string Folder(const wchar_t* key) { return Narrow(app.GetAppPath(key)); }
  // The only file whose name begins with prefix and that is not one of the old ones.
  std::string NewFile(const wchar_t* key, const std::string& prefix) {
    // An empty result means that no such file exists, and callers test for that. If several files
    // matched, the last one FilesIn lists would win, so a test that expects more than one new file
    // has to read the folder itself.
    std::string found;
    for (const std::string& name : FilesIn(Folder(key)))
      if (name.rfind(prefix, 0) == 0 && name.find(".old") == std::string::npos) found = name;
    return found.empty() ? found : Folder(key) + "/" + found;
  }
  void MakeOld(const wchar_t* key, const std::string& prefix, int count) {
    // Lower numbers get higher ages: with count 5, file 1000 gets age 6 and file 1004 gets age 2.
    // The age never falls below 2, so the file written at shutdown is the newest. The ".old" in
    // the name is what NewFile uses to skip these files.
    for (int i = 0; i < count; ++i)
      MakeOldFile(Folder(key) + "/" + prefix + std::to_string(1000 + i) + ".old.xml", count - i + 1);
  }

  ShutdownApp app;
};

TEST_F(EventLogTest, QosEventIsOneElementOnOneLine) {
  Start();
  app.LogQosEvent(L"Shutdown", L"shutdown", L"0");
  app.LogQosEvent(L"GetStations", L"message", L"a \"quoted\" <text> & more");
  app.Uninitialize();
  std::vector<std::string> lines = SplitLines(ReadFile(NewFile(L"qoslogs", "qoslog.")), "\r\n");
  // Four lines are the opening root element, the two events and the closing root element.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "<event name=\"Shutdown\"><attribute name=\"shutdown\" value=\"0\"/></event>");
  // SplitLines has already cut at "\r\n", so a line feed still present here would be a break
  // inside the event.
  EXPECT_EQ(lines[2].find('\n'), std::string::npos);
  EXPECT_EQ(lines[2].rfind("<event name=\"GetStations\"><attribute name=\"message\" value=\"", 0), 0u) << lines[2];
  // The search text has bare quotation marks, so it matches only if they were copied unescaped.
  // Which escaped form is used is left open; for the angle brackets and the ampersand the next
  // check fixes the exact form.
  EXPECT_EQ(lines[2].find("\"quoted\""), std::string::npos) << "quotation marks must be escaped: " << lines[2];
  EXPECT_NE(lines[2].find("&lt;text&gt; &amp; more"), std::string::npos) << lines[2];
}

TEST_F(EventLogTest, FilesHaveHeaderEventsOldestFirstAndClosingLine) {
  Start();
  lumetra::settings::CUserSettings().SetString(L"LumetraJBID", L"jb-1234");
  for (int i = 1; i <= 3; ++i) app.AddPlayEvent(PlayEvent(i));
  app.AddQosEvent(L"<event name=\"Bandwidth\"><attribute name=\"kbps\" value=\"512\"/></event>");
  // The file name carries the seconds of the shutdown. Taking the clock on both sides of
  // Uninitialize gives a range to check against, so a tick in between does not fail the test.
  int64_t before = lumetra::date::GetEpochSecs();
  app.Uninitialize();
  int64_t after = lumetra::date::GetEpochSecs();

  std::string pcid = Narrow(lumetra::win32::pcid());
  struct Row {
    const wchar_t* folder;
    const char* root;
    size_t events;
  };
  const Row rows[] = {{L"playlogs", "playlog", 3}, {L"qoslogs", "qoslog", 1}};
  std::string stamps[2];
  for (int r = 0; r < 2; ++r) {
    const Row& row = rows[r];
    std::string path = NewFile(row.folder, std::string(row.root) + ".");
    ASSERT_FALSE(path.empty()) << row.root;
    std::string name = fs::path(path).filename().string();
    // Cuts the seconds out of the name. For "playlog.1700000000.xml" the root has 7 characters, so
    // the cut starts at 8 and is 22 - 7 - 5 = 10 characters long; the 5 stands for the dot after
    // the root and the four characters of ".xml".
    stamps[r] = name.substr(std::string(row.root).size() + 1, name.size() - std::string(row.root).size() - 5);
    int64_t stamp = std::stoll(stamps[r]);
    EXPECT_TRUE(stamp >= before && stamp <= after) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".xml");

    std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 2u);
    // The closing line must end in a line break as well. This is checked on the raw bytes, because
    // the split lines no longer show it.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << row.root;
    std::vector<std::string> lines = SplitLines(bytes, "\r\n");
    ASSERT_EQ(lines.size(), row.events + 2) << row.root;
    std::string head = "<" + std::string(row.root) + " date=\"";
    EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
    // The date value itself is not compared; the search starts at the quotation mark that ends it
    // and so fixes the order and spelling of the attributes that follow.
    EXPECT_NE(lines[0].find("\" JBID=\"jb-1234\" PCID=\"" + pcid + "\">"), std::string::npos) << lines[0];
    EXPECT_EQ(lines.back(), "</" + std::string(row.root) + ">");
    for (const std::string& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
  }
  EXPECT_EQ(stamps[0], stamps[1]) << "both files of one shutdown carry the same seconds";
  std::vector<std::string> play = SplitLines(ReadFile(NewFile(L"playlogs", "playlog.")), "\r\n");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(play[static_cast<size_t>(i)], Narrow(PlayEvent(i)));
}

// LumetraJBID is not set in this test, so the header must show the placeholder text. The two
// non-ASCII characters take two and three bytes in UTF-8, which are spelled out below so that the
// check does not depend on the encoding of this source.
TEST_F(EventLogTest, MissingInstallationIdAndWideCharacters) {
  Start();
  app.AddPlayEvent(L"<event name=\"kvxplay\"><attribute name=\"artist\" value=\"Bj\u00f6rk \u266b\"/></event>");
  app.Uninitialize();
  std::string bytes = ReadFile(NewFile(L"playlogs", "playlog."));
  EXPECT_NE(bytes.find("JBID=\"missing-lumetra-jukebox-id\""), std::string::npos);
  EXPECT_NE(bytes.find("Bj\xc3\xb6rk \xe2\x99\xab"), std::string::npos) << "the ANSI code page is UTF-8 here";
}

TEST_F(EventLogTest, EmptyQueuesWriteNothingAndUploadNothing) {
  Start();
  // Twenty files are more than either folder may keep by default. If trimming or uploading ran
  // without a new file, the counts would drop or an upload would be recorded.
  MakeOld(L"playlogs", "playlog.", 20);
  MakeOld(L"qoslogs", "qoslog.", 20);
  app.Uninitialize();
  EXPECT_EQ(FilesIn(Folder(L"playlogs")).size(), 20u);
  EXPECT_EQ(FilesIn(Folder(L"qoslogs")).size(), 20u);
  EXPECT_TRUE(app.uploads.empty());
}

TEST_F(EventLogTest, NeverInitialisedWritesNothing) {
  // Initialize is never called on this object, nor on the fixture's own app, so a folder named
  // "playlogs" anywhere in the sandbox could only come from the calls in this test.
  ShutdownApp fresh;
  fresh.AddPlayEvent(PlayEvent(1));
  fresh.Uninitialize();
  EXPECT_TRUE(fresh.uploads.empty());
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sandbox_.Root()))
    EXPECT_NE(entry.path().filename(), "playlogs") << entry.path();
}

// With the default limit of 10, the folder may hold 11 files once the new one is written. Fifteen
// old files plus one make 16, so the five oldest go. The upload needs a full folder and both user
// settings; trimming happens whatever the settings say.
TEST_F(EventLogTest, PlayLogsTrimmedToLimitPlusOneAndUploadedWhenAllowed) {
  struct Row {
    const char* label;
    int old;
    bool usage, play;  // the two user settings
    size_t remaining;
    bool uploads;
  };
  const Row rows[] = {
      {"folder not yet full", 5, true, true, 6, false},
      {"full, both allowed", 10, true, true, 11, true},
      {"over full, both allowed", 15, true, true, 11, true},
      {"full, play logs not allowed", 10, true, false, 11, false},
      {"full, usage logs not allowed", 10, false, true, 11, false},
  };
  for (const Row& row : rows) {
    // Each row gets its own settings and folders, so nothing carries over from the row before. It
    // is declared ahead of the settings object and the app because locals are destroyed in reverse
    // order, and both of them use it.
    Sandbox sandbox;
    lumetra::settings::CUserSettings user;
    user.SetBool(L"UploadUsageLogs", row.usage);
    user.SetBool(L"UploadPlayLogs", row.play);
    ShutdownApp app;
    app.Initialize();
    std::string folder = Narrow(app.GetAppPath(L"playlogs"));
    for (int i = 0; i < row.old; ++i)
      MakeOldFile(folder + "/playlog." + std::to_string(1000 + i) + ".xml", row.old - i + 1);
    app.AddPlayEvent(PlayEvent(1));
    app.Uninitialize();
    std::vector<std::string> files = FilesIn(folder);
    EXPECT_EQ(files.size(), row.remaining) << row.label;
    // With 15 old files the names run from 1000 (oldest) to 1014 (newest). Removing five takes
    // 1000 to 1004, so the first must be missing and the last old one still there.
    if (row.old > 10) {  // the oldest go first, the new one stays
      EXPECT_EQ(std::count(files.begin(), files.end(), "playlog.1000.xml"), 0) << row.label;
      EXPECT_EQ(std::count(files.begin(), files.end(), "playlog." + std::to_string(1000 + row.old - 1) + ".xml"), 1)
          << row.label;
    }
    ASSERT_EQ(app.uploads.size(), row.uploads ? 1u : 0u) << row.label;
    if (row.uploads) {
      EXPECT_EQ(app.uploads[0].archive, L"playlogs") << row.label;
      EXPECT_EQ(app.uploads[0].keys, std::vector<std::wstring>{L"playlogs"}) << row.label;
      EXPECT_TRUE(app.uploads[0].keepNewest) << row.label;
      // The count is the one seen at the moment of the upload, which shows that trimming comes
      // first: 15 old files and a new one would otherwise give 16.
      EXPECT_EQ(app.uploads[0].filesInFolder, 11u) << row.label;
    }
  }
}

// Here the limit of 10 includes the new file, unlike the play logs with their one extra. Eight old
// files and the new one make 9 and stay, nine make 10 and are uploaded, and fourteen make 15,
// which is trimmed to 10 and then uploaded.
TEST_F(EventLogTest, QosLogsTrimmedToLimitAndAlwaysUploadedWhenFull) {
  struct Row {
    const char* label;
    int old;
    size_t remaining;
    bool uploads;
  };
  const Row rows[] = {
      {"one short of full", 8, 9, false},
      {"the new file fills it", 9, 10, true},
      {"over full", 14, 10, true},
  };
  for (const Row& row : rows) {
    Sandbox sandbox;
    lumetra::settings::CUserSettings().SetBool(L"UploadUsageLogs", false);  // not consulted for QoS
    ShutdownApp app;
    app.Initialize();
    std::string folder = Narrow(app.GetAppPath(L"qoslogs"));
    for (int i = 0; i < row.old; ++i)
      MakeOldFile(folder + "/qoslog." + std::to_string(1000 + i) + ".xml", row.old - i + 1);
    app.LogQosEvent(L"Shutdown", L"shutdown", L"0");
    app.Uninitialize();
    EXPECT_EQ(FilesIn(folder).size(), row.remaining) << row.label;
    ASSERT_EQ(app.uploads.size(), row.uploads ? 1u : 0u) << row.label;
    if (row.uploads) {
      EXPECT_EQ(app.uploads[0].archive, L"qoslogs") << row.label;
      EXPECT_EQ(app.uploads[0].keys, std::vector<std::wstring>{L"qoslogs"}) << row.label;
      // The QoS upload does not hold back the newest file, which fits a limit without the extra
      // one that the play logs have.
      EXPECT_FALSE(app.uploads[0].keepNewest) << row.label;
      EXPECT_EQ(app.uploads[0].filesInFolder, 10u) << row.label;
    }
  }
}

// Both folders end with three files for different reasons: five old ones and the new one make 6,
// cut to 2 + 1 for the play logs and to 3 for QoS. The play upload needs its user setting, which
// is stored after Start here, so it must not be read only once in Initialize.
TEST_F(EventLogTest, FileLimitsComeFromMachineSettings) {
  Start({{L"settings.play.maxeventfiles", 2}, {L"settings.qos.maxeventfiles", 3}});
  lumetra::settings::CUserSettings().SetBool(L"UploadPlayLogs", true);
  MakeOld(L"playlogs", "playlog.", 5);
  MakeOld(L"qoslogs", "qoslog.", 5);
  app.AddPlayEvent(PlayEvent(1));
  app.AddQosEvent(PlayEvent(2));
  app.Uninitialize();
  EXPECT_EQ(FilesIn(Folder(L"playlogs")).size(), 3u);
  EXPECT_EQ(FilesIn(Folder(L"qoslogs")).size(), 3u);
  EXPECT_EQ(app.uploads.size(), 2u);
}

// When the queue is full the oldest event gives way, so the first one kept is added - limit + 1: 5
// - 3 + 1 = 3, or 130 - 100 + 1 = 31. Zero and negative limits mean no limit; their rows add 150
// events, more than the 100 of the last row.
TEST_F(EventLogTest, QueueLimits) {
  struct Row {
    const char* label;
    int limit;
    int added;
    int firstKept;  // number of the oldest event written
  };
  const Row rows[] = {
      {"limit 3 keeps the newest 3", 3, 5, 3}, {"limit 1 keeps only the newest", 1, 4, 4},
      {"limit 0 drops nothing", 0, 150, 1},    {"negative limit drops nothing", -2, 150, 1},
      {"default 100", 100, 130, 31},
  };
  for (const Row& row : rows) {
    Sandbox sandbox;
    lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetInt(L"settings.play.maxevents", row.limit);
    lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetInt(L"settings.qos.maxevents", row.limit);
    ShutdownApp app;
    app.Initialize();
    for (int i = 1; i <= row.added; ++i) {
      app.AddPlayEvent(PlayEvent(i));
      app.AddQosEvent(PlayEvent(i));
    }
    app.Uninitialize();
    for (const wchar_t* key : {L"playlogs", L"qoslogs"}) {
      std::string folder = Narrow(app.GetAppPath(key));
      std::vector<std::string> files = FilesIn(folder);
      ASSERT_EQ(files.size(), 1u) << row.label;
      std::vector<std::string> lines = SplitLines(ReadFile(folder + "/" + files[0]), "\r\n");
      // The kept events plus the header and the closing line: for 5 added and 3 as the first kept,
      // 5 - 3 + 1 + 2 = 5 lines.
      ASSERT_EQ(lines.size(), static_cast<size_t>(row.added - row.firstKept + 1 + 2)) << row.label;
      EXPECT_EQ(lines[1], Narrow(PlayEvent(row.firstKept))) << row.label;
      // The last event stands just before the closing line. Together with the line count and the
      // first event this pins down the range that was kept.
      EXPECT_EQ(lines[lines.size() - 2], Narrow(PlayEvent(row.added))) << row.label;
    }
  }
}

TEST_F(EventLogTest, NoEventLostWhenEightThreadsQueueAtOnce) {
  // The limits are switched off because 8 * 300 = 2400 events in each queue would otherwise push
  // out older ones, and a missing event could not be told from a dropped one.
  Start({{L"settings.play.maxevents", 0}, {L"settings.qos.maxevents", 0}});
  const int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      // kEach is a constant with a literal value, so the lambda can read it without capturing it.
      // The number t * kEach + i is unique over all threads: thread 2 uses 600 to 899.
      for (int i = 0; i < kEach; ++i) {
        app.AddPlayEvent(PlayEvent(t * kEach + i));
        app.LogQosEvent(L"Thread", L"n", lumetra::str::ToString(t * kEach + i));
      }
    });
  // Every thread must have finished before the shutdown, or events queued during the writing would
  // be missing from the file.
  for (std::thread& thread : threads) thread.join();
  app.Uninitialize();
  for (const wchar_t* key : {L"playlogs", L"qoslogs"}) {
    std::vector<std::string> files = FilesIn(Folder(key));
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> lines = SplitLines(ReadFile(Folder(key) + "/" + files[0]), "\r\n");
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach + 2)) << Narrow(key);
    // Leaves out the header and the closing line. The line count alone would miss one event
    // overwriting another; the set shrinks in that case.
    std::set<std::string> unique(lines.begin() + 1, lines.end() - 1);
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kEach)) << Narrow(key);
  }
}

// The queue must be emptied once its events are written, and a name already taken must lead to
// another name. The app is not initialised again between the shutdowns, so its folders and
// settings have to stay usable after the first.
TEST_F(EventLogTest, SecondShutdownWritesOnlyNewEventsToAnotherFile) {
  Start();
  app.AddPlayEvent(PlayEvent(1));
  app.Uninitialize();
  app.AddPlayEvent(PlayEvent(2));
  app.Uninitialize();  // most likely in the same second as the first
  app.Uninitialize();  // nothing queued: nothing written
  std::vector<std::string> files = FilesIn(Folder(L"playlogs"));
  ASSERT_EQ(files.size(), 2u);
  std::string all = ReadFile(Folder(L"playlogs") + "/" + files[0]) + ReadFile(Folder(L"playlogs") + "/" + files[1]);
  EXPECT_NE(all.find(Narrow(PlayEvent(1))), std::string::npos);
  EXPECT_NE(all.find(Narrow(PlayEvent(2))), std::string::npos);
}

TEST_F(EventLogTest, ExistingFileOfTheSameSecondIsNotReplaced) {
  Start();
  // Another program's log of this second (and of the next, should the clock tick meanwhile).
  int64_t now = lumetra::date::GetEpochSecs();
  for (int64_t s = now; s <= now + 1; ++s)
    WriteFile(Folder(L"playlogs") + "/playlog." + std::to_string(s) + ".xml", "other program\r\n");
  app.AddPlayEvent(PlayEvent(7));
  app.Uninitialize();
  std::vector<std::string> files = FilesIn(Folder(L"playlogs"));
  ASSERT_EQ(files.size(), 3u);
  // The other program's text is compared as a whole, so appending to its file would be noticed as
  // well as replacing it. Three files in all means two of these and one with the new event.
  int others = 0, mine = 0;
  for (const std::string& name : files) {
    std::string text = ReadFile(Folder(L"playlogs") + "/" + name);
    others += text == "other program\r\n";
    mine += text.find(Narrow(PlayEvent(7))) != std::string::npos;
  }
  EXPECT_EQ(others, 2);
  EXPECT_EQ(mine, 1);
}

TEST_F(EventLogTest, UnopenableFileIsLoggedAndItsEventsKept) {
  Start();
  // Folders standing on every name this shutdown could use.
  int64_t now = lumetra::date::GetEpochSecs();
  std::vector<std::string> blockers;
  for (int64_t s = now; s <= now + 2; ++s)
    for (int n = 0; n < 100; ++n) {
      // Builds the plain name for n = 0 and numbered ones after it, such as
      // "playlog.1700000000.xml" and "playlog.1700000000.1.xml". A folder of that name cannot be
      // opened as a file, so 100 names for each of three seconds leave the shutdown nothing to
      // use.
      std::string name = "playlog." + std::to_string(s) + (n ? "." + std::to_string(n) : "") + ".xml";
      blockers.push_back(Folder(L"playlogs") + "/" + name);
      fs::create_directories(blockers.back());
    }
  app.AddPlayEvent(PlayEvent(1));
  app.AddQosEvent(PlayEvent(2));
  app.Uninitialize();
  std::string diag = ReadLog(app, "diag");
  EXPECT_NE(diag.find("error: unable to open"), std::string::npos) << diag;
  EXPECT_NE(diag.find("1 events not written."), std::string::npos) << diag;
  EXPECT_NE(NewFile(L"qoslogs", "qoslog."), "") << "the QoS part still runs";

  // The blockers must go before the next shutdown. No event is queued again, so the one found
  // afterwards can only be the one kept from the failed attempt.
  for (const std::string& blocker : blockers) fs::remove(blocker);
  app.Uninitialize();
  std::string path = NewFile(L"playlogs", "playlog.");
  ASSERT_FALSE(path.empty());
  EXPECT_NE(ReadFile(path).find(Narrow(PlayEvent(1))), std::string::npos);
}

// The event arrives already escaped, so the token follows "&amp;ws=" and not a bare ampersand. The
// name and the escaped ampersand must survive; only the value turns into asterisks.
TEST_F(EventLogTest, TokensAreMaskedInEvents) {
  Start();
  app.AddPlayEvent(
      L"<event name=\"kvxplay\"><attribute name=\"url\" "
      L"value=\"http://127.0.0.1/ad?id=1&amp;ws=SECRET-TOKEN\"/></event>");
  app.Uninitialize();
  std::string bytes = ReadFile(NewFile(L"playlogs", "playlog."));
  EXPECT_EQ(bytes.find("SECRET-TOKEN"), std::string::npos);
  EXPECT_NE(bytes.find("&amp;ws=****"), std::string::npos);
}

}  // namespace
}  // namespace lumetra::testing::app
