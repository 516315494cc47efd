// Tests of the crash, first-run and exit checks: settings written across runs, crash logs kept
// and uploaded, leftover temporary files removed, the first-run flag and the start-up summary.
#include "jukebox/StartupChecks.h"

#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.win32.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>  // test set-up only: a tracer stands in for the debugger
#include <sys/stat.h>
#include <win/comdef.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace startupchecks_test {

using lumetra::testing::RunInChild;
using lumetra::testing::WriteFile;

// Widens char by char, which is right for ASCII text such as the sandbox paths; a multi-byte UTF-8
// character would come out as several wrong wide characters.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// One call of UploadLogs as it arrived. The arguments are stored as copies, so a test can compare
// them after the call has returned or thrown.
struct Upload {
  std::wstring name;
  std::vector<std::wstring> keys;
  bool keepNewest;
};

// Stands in for the application: an upload is recorded instead of sent, and "failure" selects what
// UploadLogs throws, one kind for each sort of handler the caller needs.
class ChecksApp : public lumetra::testing::RecordingApp {
public:
  std::wstring GetVersion(bool major, bool minor, bool build, bool revision) override {
    // The full number is given when all four parts are asked for. A summary that asked for fewer
    // would print 2.1 and fail the comparison with 2.1.0.42.
    return major && minor && build && revision ? L"2.1.0.42" : L"2.1";
  }
  void UploadLogs(const std::wstring& name, const std::vector<std::wstring>& keys, bool keepNewest) override {
    // Recorded before the switch can throw, so a failing upload still counts as one attempt; the
    // failure test expects exactly one entry.
    uploads.push_back({name, keys, keepNewest});
    // what a failure before the post (archive, digest, folders) throws
    switch (failure) {
      case kNoFailure:
        break;
      case kCException:
        LUMETRA_THROW_MSG(L"unable to write the archive");
        break;
      case kComError:
        throw _com_error(E_FAIL);
      case kStdException:
        throw std::runtime_error("disk full");
      case kOther:
        // An int matches no handler for an exception class, so a catch-all alone can stop it and
        // no message text can be taken from it.
        throw 42;
    }
  }
  enum Failure { kNoFailure, kCException, kComError, kStdException, kOther };
  // Stays set until it is changed. The fixture, and with it this object, is built anew for each
  // test, so other tests start with kNoFailure.
  Failure failure = kNoFailure;
  std::vector<Upload> uploads;  // touched on the test thread only
};

// A stored bool: absent, false or true.
enum Stored { kAbsent, kFalse, kTrue };

// The found flag tells a missing value from a stored false, which both come back as false here:
// nothing stored gives kAbsent, a stored false gives kFalse.
Stored ReadStored(const wchar_t* name) {
  lumetra::settings::CUserSettings settings;
  bool found = false;
  bool value = settings.FindBool(name, false, &found);
  return !found ? kAbsent : (value ? kTrue : kFalse);
}

void Store(const wchar_t* name, Stored value) {
  lumetra::settings::CUserSettings settings;
  bool found = false;
  settings.FindBool(name, false, &found);
  if (value == kAbsent) {
    if (found) settings.Delete(name);  // deleting a missing value throws
  } else
    settings.SetBool(name, value == kTrue);
}

// Asks for full access because it writes the machine-wide settings. With 1 an attached debugger is
// left out of account; with 0 a tracer counts as one.
void WriteNoDebugger(int value) { lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetInt(L"NoDebugger", value); }

// Builds the exact text a queued event is compared with, so quotes and attribute order matter. The
// message goes in unescaped and must hold no XML special characters.
std::wstring Event(const wchar_t* message) {
  return std::wstring(L"<event name=\"LastShutdown\"><attribute name=\"message\" value=\"") + message + L"\"/></event>";
}

// The rows of a test share app_, the settings and the folders, so each loop resets what the row
// before it may have changed.
class StartupChecksTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    // the machine-wide key exists after installation; NoDebugger keeps a developer's debugger out
    WriteNoDebugger(1);
    crashlogs_ = sandbox_.Path("data/crashlogs");
    app_.SetAppPath(L"crashlogs", Wide(crashlogs_));
    app_.SetAppPath(L"diaglogs", Wide(sandbox_.Path("data/diaglogs")));
  }
  // The name is appended without a separator, so this relies on GetTempDir ending in one.
  std::string Temp(const std::string& name) { return Narrow(lumetra::file::GetTempDir()) + name; }
  static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
  // Counts regular files at the top level; subfolders are neither counted nor entered. A missing
  // folder makes the iterator throw, so the callers create it first.
  int CountFiles(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

  ChecksApp app_;
  std::string crashlogs_;
};

// CheckLastShutdown answers for the previous run and at once stores ShutdownOkay as false for the
// current one. If this run then dies before marking its end, the next start finds that false.
TEST_F(StartupChecksTest, LastShutdownWithoutADebugger) {
  struct Row {
    const char* label;
    Stored before;
    bool clean;
    Stored shutdownOkayAfter;
    Stored crashLastRunAfter;
  } rows[] = {
      {"first start: nothing stored reads as clean", kAbsent, true, kFalse, kAbsent},
      {"the last run ended cleanly", kTrue, true, kFalse, kAbsent},
      {"the last run was killed", kFalse, false, kFalse, kTrue},
  };
  for (const Row& row : rows) {
    Store(L"ShutdownOkay", row.before);
    // Cleared for each row, or a CrashLastRun written for one row could pass for the result of
    // another.
    Store(L"CrashLastRun", kAbsent);
    EXPECT_EQ(CheckLastShutdown(), row.clean) << row.label;
    EXPECT_EQ(ReadStored(L"ShutdownOkay"), row.shutdownOkayAfter) << row.label;
    EXPECT_EQ(ReadStored(L"CrashLastRun"), row.crashLastRunAfter) << row.label;
  }
}

// Under a debugger the check reports a clean end and leaves ShutdownOkay as it was, so stopping a
// debugged program does not count as a crash at the next start.
TEST(StartupChecksDebugger, ShutdownOkayIsNeverClearedUnderADebugger) {
  // Registry work happens in the child only, so no open hive crosses the fork. The child's exit
  // code carries: 1 result clean, 2 "ShutdownOkay" unchanged, 4 "CrashLastRun" as expected.
  struct Row {
    const char* label;
    Stored before;
    Stored crashLastRunAfter;
  } rows[] = {
      {"nothing stored", kAbsent, kAbsent},
      {"clean last run", kTrue, kAbsent},
      {"killed last run is noted but not reported", kFalse, kTrue},
  };
  for (const Row& row : rows) {
    lumetra::testing::Sandbox sandbox;
    Stored before = row.before;
    Stored expected = row.crashLastRunAfter;
    int rc = RunInChild([before, expected] {
      WriteNoDebugger(0);
      Store(L"ShutdownOkay", before);
      // Makes the parent process the tracer of this child. The child cannot undo it, which is one
      // more reason to work in a process that ends with the row.
      if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 77;
      // A code of its own keeps "the tracer was not noticed" apart from a wrong check. The result
      // bits add up to 15 at most, so 77 and 78 cannot be mistaken for them.
      if (!IsDebuggerRunning()) return 78;
      int bits = CheckLastShutdown() ? 1 : 0;
      if (ReadStored(L"ShutdownOkay") == before) bits |= 2;
      if (ReadStored(L"CrashLastRun") == expected) bits |= 4;
      ChecksApp app;
      CheckFirstRun(&app);  // under a debugger: not a first run, nothing stored
      // Bit 8 stands for the first-run check. All four bits together give 1 + 2 + 4 + 8 = 15, the
      // value expected of every row.
      if (!app.TakeFlag() && ReadStored(L"FirstRun") == kAbsent) bits |= 8;
      return bits;
    });
    if (rc == 77) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(rc, 15) << row.label;
  }
}

// Twenty is both the number of files kept and the number from which an upload is made: 19 files
// stay and send nothing, 20 stay and are sent, 25 shrink to 20 and are sent.
TEST_F(StartupChecksTest, CrashLogsAreTrimmedAndUploadedFromTwentyOn) {
  struct Row {
    const char* label;
    int files;
    int left;
    bool uploaded;
  } rows[] = {
      {"19 files: kept, no upload", 19, 19, false},
      {"20 files: kept, uploaded", 20, 20, true},
      {"25 files: trimmed to 20, uploaded", 25, 20, true},
  };
  for (const Row& row : rows) {
    // The folder is rebuilt for each row, since files left by the row before would add to the
    // count.
    std::filesystem::remove_all(crashlogs_);
    std::filesystem::create_directories(crashlogs_);
    for (int i = 0; i < row.files; ++i) WriteFile(crashlogs_ + "/crash" + std::to_string(i) + ".dmp", "dump");
    app_.uploads.clear();
    KeepCrashLogs(&app_);
    EXPECT_EQ(CountFiles(crashlogs_), row.left) << row.label;
    // An ASSERT, because the lines below index the first upload, which must exist.
    ASSERT_EQ(app_.uploads.size(), row.uploaded ? 1u : 0u) << row.label;
    if (!row.uploaded) continue;
    EXPECT_EQ(app_.uploads[0].name, L"crashlogs") << row.label;
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(app_.uploads[0].keys, (std::vector<std::wstring>{L"crashlogs", L"diaglogs"})) << row.label;
    EXPECT_FALSE(app_.uploads[0].keepNewest) << row.label;
  }
}

// Whatever the upload throws must end as one diagnostic line, with the later steps of the start
// still carried out.
TEST_F(StartupChecksTest, AFailingCrashLogUploadIsLoggedAndTheStartGoesOn) {
  struct Row {
    const char* label;
    ChecksApp::Failure failure;
    const wchar_t* line;  // the start of the diagnostic line
  } rows[] = {
      {"CException", ChecksApp::kCException, L"error: unable to upload crash logs: unable to write the archive"},
      {"COM error", ChecksApp::kComError, L"error: unable to upload crash logs: "},
      {"standard exception", ChecksApp::kStdException, L"error: unable to upload crash logs: disk full\n"},
      {"anything else", ChecksApp::kOther, L"error: unable to upload crash logs: unknown reason.\n"},
  };
  for (const Row& row : rows) {
    // a killed run before, with a full crash folder: the start takes the upload path
    Store(L"ShutdownOkay", kFalse);
    app_.ClearEvents();
    // Cleared so that lines[0] is the first line written in this row.
    app_.ClearLines(lumetra::IApp::LOGGER_DIAG);
    app_.uploads.clear();
    app_.failure = row.failure;
    std::filesystem::remove_all(crashlogs_);
    std::filesystem::create_directories(crashlogs_);
    // Twenty files are the fewest that lead to an upload; with 19 the failure would never be
    // thrown.
    for (int i = 0; i < 20; ++i) WriteFile(crashlogs_ + "/crash" + std::to_string(i) + ".dmp", "dump");
    WriteFile(Temp("lum9C.tmp"), "left over");

    EXPECT_NO_THROW(RunStartupChecks(&app_, false, true)) << row.label;

    EXPECT_EQ(app_.uploads.size(), 1u) << row.label;
    std::vector<std::wstring> lines = app_.DiagLines();
    ASSERT_FALSE(lines.empty()) << row.label;
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The COM row needs it, as the text after its prefix is left open.
    EXPECT_EQ(lines[0].rfind(row.line, 0), 0u) << row.label;
    // The first line break must be the last character, so a message with a break inside it, or
    // with none at the end, fails.
    EXPECT_EQ(lines[0].find(L'\n'), lines[0].size() - 1) << row.label << ": one line";
    // the rest of the start ran: leftovers removed, the crash recorded, the summary written
    EXPECT_FALSE(std::filesystem::exists(Temp("lum9C.tmp"))) << row.label;
    EXPECT_EQ(app_.QosEvents(), std::vector<std::wstring>{Event(L"crash")}) << row.label;
    // One error line, then the summary's 31: 6 for the heading, 8 file names, 13 paths and 4 URLs,
    // 32 in all.
    EXPECT_EQ(lines.size(), 1u + 6u + 8u + 13u + 4u) << row.label;
    EXPECT_EQ(ReadStored(L"ShutdownOkay"), kFalse) << row.label;
  }
}

// A name must begin with "lum" and end in ".tmp", in any case of letters, with nothing required
// between them: lum.tmp goes, while lu.tmp and lum1.tmp.bak stay.
TEST_F(StartupChecksTest, OnlyOurLeftoverTemporaryFilesAreDeleted) {
  struct Row {
    const char* name;
    bool deleted;
  } rows[] = {
      {"lumA1B2.tmp", true}, {"LUMAB.TMP", true},  {"Lumetra.Tmp", true},   {"lum.tmp", true}, {"lum1.txt", false},
      {"other.tmp", false},  {"xlum1.tmp", false}, {"lum1.tmp.bak", false}, {"lu.tmp", false},
  };
  for (const Row& row : rows) WriteFile(Temp(row.name), "left over");
  // The folder's own name fits the pattern, so this also covers a folder being taken for a
  // leftover file.
  std::filesystem::create_directories(Temp("lumdir.tmp/sub"));
  WriteFile(Temp("lumdir.tmp/sub/lum2.tmp"), "in a subfolder");

  DeleteTempFiles();

  for (const Row& row : rows) EXPECT_EQ(!std::filesystem::exists(Temp(row.name)), row.deleted) << row.name;
  EXPECT_TRUE(std::filesystem::exists(Temp("lumdir.tmp/sub/lum2.tmp"))) << "subfolders are not walked";
}

TEST_F(StartupChecksTest, EachStartAfterAnotherRun) {
  // A whole start as the entry function runs it, after each kind of end of the run before.
  struct Row {
    const char* label;
    Stored shutdownOkay;
    bool noCrashCheck;
    const wchar_t* event;  // null: none queued
    bool cleaned;          // leftovers removed and crash logs trimmed and uploaded
    Stored crashLastRunAfter;
    Stored shutdownOkayAfter;
  } rows[] = {
      {"after a clean end", kTrue, false, L"normal", false, kAbsent, kFalse},
      {"after a killed run", kFalse, false, L"crash", true, kTrue, kFalse},
      {"no_crash_check reads and writes nothing", kFalse, true, nullptr, false, kAbsent, kFalse},
  };
  for (const Row& row : rows) {
    Store(L"ShutdownOkay", row.shutdownOkay);
    Store(L"CrashLastRun", kAbsent);
    app_.ClearEvents();
    app_.uploads.clear();
    std::filesystem::remove_all(crashlogs_);
    std::filesystem::create_directories(crashlogs_);
    // 22 is above the limit of 20, so a trimmed folder (20) and an untouched one (22) can be told
    // apart.
    for (int i = 0; i < 22; ++i) WriteFile(crashlogs_ + "/crash" + std::to_string(i) + ".dmp", "dump");
    WriteFile(Temp("lum7F.tmp"), "left over");

    RunStartupChecks(&app_, row.noCrashCheck, true);

    std::vector<std::wstring> expected;
    if (row.event) expected.push_back(Event(row.event));
    EXPECT_EQ(app_.QosEvents(), expected) << row.label;
    EXPECT_EQ(!std::filesystem::exists(Temp("lum7F.tmp")), row.cleaned) << row.label;
    EXPECT_EQ(CountFiles(crashlogs_), row.cleaned ? 20 : 22) << row.label;
    EXPECT_EQ(app_.uploads.size(), row.cleaned ? 1u : 0u) << row.label;
    EXPECT_EQ(ReadStored(L"CrashLastRun"), row.crashLastRunAfter) << row.label;
    // With no_crash_check the value must be the one stored before the start, so the row's own
    // "before" column is the expectation.
    EXPECT_EQ(ReadStored(L"ShutdownOkay"), row.noCrashCheck ? row.shutdownOkay : row.shutdownOkayAfter) << row.label;
  }
}

TEST_F(StartupChecksTest, LastShutdownEventIsOneElement) {
  LogLastShutdown(nullptr, true);  // no application object: nothing, and no crash
  LogLastShutdown(&app_, true);
  LogLastShutdown(&app_, false);
  ASSERT_EQ(app_.QosEvents().size(), 2u);
  // The events come in the order of the calls: index 0 belongs to the call with true, index 1 to
  // the one with false.
  for (size_t i = 0; i < 2; ++i) {
    CXmlNode root;
    root.Load(app_.QosEvents()[i]);
    CXmlNode* event = root.Find(L"event");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetAttribute(L"name"), L"LastShutdown");
    ASSERT_EQ(event->GetChildCount(), 1);
    EXPECT_EQ(event->GetChild(0).GetName(), L"attribute");
    EXPECT_EQ(event->GetChild(0).GetAttribute(L"name"), L"message");
    EXPECT_EQ(event->GetChild(0).GetAttribute(L"value"), i == 0 ? L"normal" : L"crash");
  }
}

// Depends on a sandbox in which FirstRun was never stored. The crash check is switched off in all
// three starts, so the first-run step is tested by itself.
TEST_F(StartupChecksTest, FirstRunIsHandedOnceAndMakesTheIdentifier) {
  RunStartupChecks(&app_, true, false);
  EXPECT_TRUE(app_.TakeFlag()) << "first start after installation";
  EXPECT_EQ(ReadStored(L"FirstRun"), kFalse);
  std::wstring id = lumetra::settings::CUserSettings().FindString(L"LumetraJBID", L"");
  // A GUID has 32 hexadecimal digits; hyphens or braces make its text longer, hence "at least".
  EXPECT_GE(id.size(), 32u) << "a GUID text";

  RunStartupChecks(&app_, true, false);
  EXPECT_FALSE(app_.TakeFlag()) << "second start";
  EXPECT_EQ(lumetra::settings::CUserSettings().FindString(L"LumetraJBID", L""), id) << "kept after the first run";

  // Makes the settings look like a new installation again, so the switch alone can hold the first
  // run back.
  Store(L"FirstRun", kAbsent);
  RunStartupChecks(&app_, true, true);
  EXPECT_FALSE(app_.TakeFlag()) << "no_first_run_check hands nothing";
  EXPECT_EQ(ReadStored(L"FirstRun"), kAbsent) << "no_first_run_check stores nothing";
}

TEST_F(StartupChecksTest, SummaryListsTheConfiguration) {
  app_.SetVerboseLogging(true);
  app_.SetAppDataFile(L"library.db", L"/data/library.db");
  app_.SetAppPath(L"artcache", Wide(sandbox_.Path("data/artcache")));
  app_.SetURL(L"url.helpindex", L"http://127.0.0.1/help");
  RunStartupChecks(&app_, true, true);

  std::vector<std::wstring> lines = app_.DiagLines();
  // Checked with an ASSERT before the lines are indexed. The groups begin at 0 (heading), 6 (file
  // names), 14 (paths) and 27 (URLs).
  ASSERT_EQ(lines.size(), 6u + 8u + 13u + 4u);
  EXPECT_EQ(lines[0], L"Lumetra, Inc.\n");
  EXPECT_EQ(lines[1], L"Didivuv 2.1.0.42\n");
  // The time of the run cannot be known beforehand, so just a plausible length is asked for.
  EXPECT_GT(lines[2].size(), 10u) << "the local date and time";
  EXPECT_EQ(lines[3], L"===========================\n");
  EXPECT_EQ(lines[4], L"\n");
  EXPECT_EQ(lines[5], L"Verbose logging.................1\n");
  EXPECT_EQ(lines[6], L"Album Art default filename......\n");
  // Labels are filled with dots to 32 columns, here 24 characters and 8 dots, and the value
  // follows directly.
  EXPECT_EQ(lines[8], L"Library default filename......../data/library.db\n");
  // At 31 characters this label has room for one dot, yet three are expected: a long label pushes
  // the value to the right.
  EXPECT_EQ(lines[10], L"Device Library default filename...\n");
  EXPECT_EQ(lines[13], L"GUI settings file...............\n");
  EXPECT_EQ(lines[15], L"Art cache path.................." + Wide(sandbox_.Path("data/artcache")) + L"\n");
  EXPECT_EQ(lines[21], L"Crash logs path................." + Wide(crashlogs_) + L"\n");
  EXPECT_EQ(lines[26], L"Temporary path..................\n");
  EXPECT_EQ(lines[27], L"Company page URL................\n");
  EXPECT_EQ(lines[29], L"Help index URL..................http://127.0.0.1/help\n");
  EXPECT_EQ(lines[30], L"Help about URL..................\n");
  EXPECT_TRUE(std::filesystem::is_directory(sandbox_.Path("data/artcache"))) << "asking makes the folder";
}

TEST_F(StartupChecksTest, ExitGuardMarksOnlyANormalEnd) {
  struct Row {
    const char* label;
    bool fails;
    bool dismissed;
    Stored shutdownOkayAfter;
    Stored crashLastRunAfter;
  } rows[] = {
      {"normal end", false, false, kTrue, kFalse},
      {"fatal error after the checks", true, false, kFalse, kTrue},
      {"dismissed", false, true, kFalse, kTrue},
  };
  for (const Row& row : rows) {
    // The state a start leaves after a killed run. Rows that expect false and true therefore show
    // that the guard wrote nothing.
    Store(L"ShutdownOkay", kFalse);
    Store(L"CrashLastRun", kTrue);
    try {
      // Declared inside the try block, so an exception destroys the guard during unwinding, before
      // the handler runs, and its destructor has to tell that from a normal end.
      CExitGuard guard;
      if (row.dismissed) guard.Dismiss();
      if (row.fails) throw std::runtime_error("bad lib ptr.");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(ReadStored(L"ShutdownOkay"), row.shutdownOkayAfter) << row.label;
    EXPECT_EQ(ReadStored(L"CrashLastRun"), row.crashLastRunAfter) << row.label;
  }
  // The last row left false and true behind, so both values below must come from this direct call.
  MarkCleanShutdown();
  EXPECT_EQ(ReadStored(L"ShutdownOkay"), kTrue);
  EXPECT_EQ(ReadStored(L"CrashLastRun"), kFalse);
}

TEST(StartupChecksRuns, AKilledOrFailedRunIsReportedAtTheNextStart) {
  // Each run is a child process, so a killed run really ends without unwinding. The exit code
  // of a start is 1 when it queued "crash", 0 when "normal", 2 otherwise.
  std::wstring data;  // the current row's data folder
  // Captures the folder by reference: each child is forked after "data" is set for the row and so
  // sees that row's path.
  auto start = [&data] {
    ChecksApp app;
    app.SetAppPath(L"crashlogs", data + L"/crashlogs");
    app.SetAppPath(L"diaglogs", data + L"/diaglogs");
    RunStartupChecks(&app, false, false);
    std::vector<std::wstring> events = app.QosEvents();
    if (events.size() != 1) return 2;
    return events[0] == Event(L"crash") ? 1 : (events[0] == Event(L"normal") ? 0 : 2);
  };
  struct Row {
    const char* label;
    int how;  // 0 normal end, 1 killed, 2 fatal start-up error
    int next;
  } rows[] = {
      {"normal end", 0, 0},
      {"killed while running", 1, 1},
      {"fatal error caught by the entry function", 2, 1},
  };
  for (const Row& row : rows) {
    lumetra::testing::Sandbox sandbox;
    data = Wide(sandbox.Path("data"));
    int how = row.how;
    // Without the fixture nothing else sets NoDebugger here. It is written in a child of its own,
    // so the parent opens no settings before the later forks.
    RunInChild([] {
      WriteNoDebugger(1);
      return 0;
    });
    int first = RunInChild([&start, how] {
      int result = start();
      try {
        CExitGuard guard;
        // Ends the process without running destructors, so the guard cannot mark a clean end. The
        // start's own result is still passed on as the exit code for the check on "first".
        if (how == 1) std::_Exit(result);
        if (how == 2) throw std::runtime_error("bad lib ptr.");
      } catch (const std::runtime_error&) {}
      return result;
    });
    EXPECT_EQ(first, 0) << row.label << ": a fresh install starts as normal";
    // A second process reads what the first one stored. After a kill, ShutdownOkay is still the
    // false written at start-up, so "crash" is queued and the code is 1; after a normal end the
    // guard has stored true and it is 0.
    EXPECT_EQ(RunInChild(start), row.next) << row.label;
  }
}

}  // namespace startupchecks_test
