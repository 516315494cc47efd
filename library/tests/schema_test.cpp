// The schema script and the open sequence: versions upgraded and downgraded by scripts written
// here (each version leaves a marker table), revisions of the expected version, the reader's
// leniency, the time-stamp settings, a damaged file restored or made anew, a busy file left
// alone, a broken script failing the open, and the shipped script (a file stored at an earlier
// revision brought to the current one, and still opened by the earlier script).
#include "library/MediaKeys.h"
#include "library/tests/LibraryFixture.h"
#include "shared/ILibrary.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "testing/RecordingApp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::W;

// Takes the attribute columns from the library's own list, so the hand-written scripts make a
// MEDIA table that stays in step with it. URL is unique, and each attribute column is text that
// defaults to the empty string.
std::string MediaColumns() {
  std::string columns = "MEDIA_ID integer primary key autoincrement, URL text not null unique";
  for (const wchar_t* column : lumetra::keys::kMediaAttributeColumns) columns += ", " + N(column) + " text default ''";
  return columns;
}

// What every version's database needs.
std::string BaseTables() {
  // Returns four statements in one string. They say "if not exists" and carry no version row, so
  // MakeDatabase and the first version's upgrade can both use them, and the caller adds SetVersion
  // afterwards.
  return "create table if not exists JUKEBOX ( DB_VERSION text ); create table if not exists MEDIA ( " +
         MediaColumns() +
         " ); create table if not exists PLAYLIST ( PLAYLIST_ID integer primary key, PLAYLIST_NAME text, "
         "PLAYLIST_MEDIA_COUNT text ); create table if not exists PLAYLISTMEDIA ( PLAYLISTMEDIA_ID integer primary "
         "key, PLAYLISTMEDIA_PLAYLIST_ID integer, PLAYLISTMEDIA_MEDIA_ID integer, PLAYLISTMEDIA_ORDER integer );";
}

// Deletes before it inserts, so JUKEBOX holds one version row however many versions run one after
// another. The text goes between single quotes as it is, so pass plain version numbers.
std::string SetVersion(const std::string& version) {
  return "delete from JUKEBOX; insert into JUKEBOX values ( '" + version + "' );";
}

// One version element for Script to write. A non-empty raw takes the place of both statement
// lists, which is how a test writes an element of unusual shape. The last two fields have
// defaults, so a case may leave them out.
struct Version {
  std::string name;
  std::vector<std::string> up;
  std::vector<std::string> down;
  std::string raw = {};       // when set, the element's inside as written
  std::string revision = {};  // when set, the version's revision attribute
};

// Makes a statement fit for an XML attribute in double quotes. Single quotes pass unchanged, as
// they need no escape there, so the quotes round SetVersion's value arrive as written.
std::string Attr(const std::string& sql) {
  std::string out;
  for (char c : sql) out += c == '"' ? std::string("&quot;") : c == '<' ? std::string("&lt;") : std::string(1, c);
  return out;
}

// Writes the versions in the order given and does not sort them. The order is part of what a test
// says: 0.17 listed after 0.20 is a case of its own. Pass another root to get a script that is
// well formed but has the wrong outer element.
std::string Script(const std::vector<Version>& versions, const std::string& root = "LibraryDB") {
  std::string xml = "<?xml version=\"1.0\"?>\n<" + root + ">\n";
  for (const Version& v : versions) {
    // An empty revision leaves the attribute out altogether, so a version without a revision is
    // not the same as one with an empty value.
    xml += "  <version name=\"" + v.name + "\"" + (v.revision.empty() ? "" : " revision=\"" + v.revision + "\"") + ">";
    if (!v.raw.empty()) {
      xml += v.raw;
    } else {
      xml += "<process name=\"upgrade\">";
      for (const auto& s : v.up) xml += "<sql statement=\"" + Attr(s) + "\"/>";
      xml += "</process><process name=\"downgrade\">";
      for (const auto& s : v.down) xml += "<sql statement=\"" + Attr(s) + "\"/>";
      xml += "</process>";
    }
    xml += "</version>\n";
  }
  return xml + "</" + root + ">\n";
}

// The base version. Its upgrade makes the tables an empty file lacks, and it has no downgrade, so
// going down the list ends at 0.10 with its marker left alone.
Version V010() { return {"0.10", {BaseTables(), "create table V010 ( x );", SetVersion("0.10")}, {}, ""}; }
// Each downgrade drops its own marker and writes the version before it, here 0.10. Run one after
// another, the downgrades walk the version row down the list step by step.
Version V015() {
  return {"0.15", {"create table V015 ( x );", SetVersion("0.15")}, {"drop table V015;", SetVersion("0.10")}, ""};
}
Version V020() {
  return {"0.20", {"create table V020 ( x );", SetVersion("0.20")}, {"drop table V020;", SetVersion("0.15")}, ""};
}
// 0.20 at a revision: its upgrade leaves the revision as the file's user_version.
Version V020At(const std::string& revision) {
  Version v = V020();
  v.up.push_back("pragma user_version = " + revision + ";");
  v.revision = revision;
  return v;
}
Version V025() {
  return {"0.25", {"create table V025 ( x );", SetVersion("0.25")}, {"drop table V025;", SetVersion("0.20")}, ""};
}

// Adds to the library fixture what the schema tests share: a script put in place of the shipped
// one, a database built by hand at a chosen version, and looks at the file over a connection
// separate from the library's.
class SchemaTest : public lumetra::testing::LibraryTest {
public:
  void UseScript(const std::string& xml) {
    const std::string path = dataDir + "/dbversion.xml";
    // The stream is a temporary, closed at the end of this statement, so the whole script is on
    // disk before the app is pointed at it. Opening it truncates the file, so one case's script
    // replaces the one before.
    std::ofstream(path) << xml;
    app.SetAppDataFile(L"library.dbversion", W(path));
  }
  // A database of the given version with the base tables, and the extra tables named.
  void MakeDatabase(const std::string& version, const std::vector<std::string>& tables = {}, int revision = 0) {
    // Makes no marker tables but those named, whatever the version says. A file made at 0.10
    // therefore has no V010 table, and after an upgrade to 0.20 the markers are V015 and V020
    // alone: exactly the versions that ran.
    RawDb raw(dbPath);
    raw.Exec(BaseTables() + SetVersion(version) + " pragma user_version = " + std::to_string(revision) + ";");
    for (const auto& t : tables) raw.Exec("create table " + t + " ( x );");
  }
  // Reads the markers from the file itself, so a test sees which upgrades really left their table.
  // The pattern also takes names such as V015a, which the failing-statement case needs.
  std::set<std::string> Markers() {
    std::set<std::string> found;
    for (const auto& row :
         RawDb(dbPath).Rows("select name from sqlite_master where type = 'table' and name like 'V0%'"))
      found.insert(row[0]);
    return found;
  }
  // Inside this fixture and the tests built on it, the name means this method and hides the struct
  // Version declared above.
  std::string Version() { return RawDb(dbPath).Value("select DB_VERSION from JUKEBOX"); }
  // Looks for the text anywhere in a diagnostic line. Lines pile up until they are cleared, so a
  // test that opens more than once must clear them first or it may find a line from an earlier
  // open.
  bool Logged(const std::wstring& line) {
    for (const auto& l : app.DiagLines()) {
      if (l.find(line) != std::wstring::npos) return true;
    }
    return false;
  }
  // The open's failure text, empty when it opened.
  std::wstring OpenFailure(lumetra::testing::LibraryPtr& library) {
    // The library is made unopened and handed to the caller even when the open fails, so a test
    // can go on to probe the failed object. Only the library's own exception becomes text; any
    // other kind leaves this method and fails the test.
    library = MakeLocal(false);
    try {
      library->Open(W(dbPath));
    } catch (const lumetra::err::CException& e) {
      return e.GetErrorCodeString();
    }
    return L"";
  }
};

// One row of the table below: the script, how the file is prepared, and what must hold after the
// open. The markers and the version are checked after a failed open too, since a refused file must
// keep its content.
struct VersionCase {
  const char* label;
  std::vector<Version> script;
  std::function<void(SchemaTest&)> prepare;
  const char* failure;  // a text the open's failure holds; null: it opens
  std::set<std::string> markers;
  const char* version;
  // Part of a diagnostic line the open must write; null skips the check.
  const wchar_t* logged;
  int revision = -1;  // the file's user_version after the open, when not -1
};

// Opens a prepared file against a script and compares what the open left behind. The version aimed
// at is 0.20 throughout, and the file's version row, its place in the script and its revision
// decide what runs.
TEST_F(SchemaTest, VersionsUpgradeDowngradeOrFail) {
  const VersionCase cases[] = {
      {"equal version runs nothing",
       {V010(), V015(), V020()},
       [](SchemaTest& t) { t.MakeDatabase("0.20"); },
       nullptr,
       {},
       "0.20",
       L"No need to upgrade DB"},
      {"empty file runs every version",
       {V010(), V015(), V020()},
       [](SchemaTest& t) { std::ofstream(t.dbPath).flush(); },
       nullptr,
       {"V010", "V015", "V020"},
       "0.20",
       L"Executing sql from dbversion.xml :create table V010"},
      {"older version runs the later ones",
       {V010(), V015(), V020()},
       [](SchemaTest& t) { t.MakeDatabase("0.10"); },
       nullptr,
       {"V015", "V020"},
       "0.20",
       L"Existing DB version = 0.10"},
      {"newer listed version downgrades",
       {V010(), V015(), V020(), V025()},
       [](SchemaTest& t) { t.MakeDatabase("0.25", {"V025"}); },
       nullptr,
       {},
       "0.20",
       L"Executing sql from dbversion.xml :drop table V025;"},
      {"newer unlisted version falls back to the base downgrade",
       {V010(), V015(), V020()},
       [](SchemaTest& t) {
         // No element describes 0.25, so the known downgrades run back to the base. V020's drops
         // its marker and writes 0.15, then V015's drops its marker and writes 0.10. The file
         // therefore ends at 0.10 and not at 0.20.
         t.MakeDatabase("0.25", {"V015", "V020"});
       },
       nullptr,
       {},
       "0.10",
       L"Try downgrading to base version"},
      {"a version listed after the expected one but older",
       {V010(), V020(), {"0.17", {}, {}, ""}},
       [](SchemaTest& t) { t.MakeDatabase("0.17"); },
       "Currently only upgrades are performed ! ",
       {},
       "0.17",
       L"Currently only upgrades are performed!"},
      {"an unlisted older version",
       {V010(), V015(), V020()},
       [](SchemaTest& t) { t.MakeDatabase("0.12"); },
       "Current Database version 0.12 not found in DBscript file ",
       {},
       "0.12",
       nullptr},
      {"a process as second child contributes nothing",
       {V010(),
        {"0.15", {}, {}, "<note/><process name=\"upgrade\"><sql statement=\"create table V015 ( x );\"/></process>"},
        V020()},
       [](SchemaTest& t) { t.MakeDatabase("0.10"); },
       nullptr,
       {"V020"},
       "0.20",
       nullptr},
      {"a file of the expected version below its revision runs that version again",
       {V010(), V015(), V020At("2")},
       [](SchemaTest& t) { t.MakeDatabase("0.20", {}, 1); },
       nullptr,
       {"V020"},
       "0.20",
       L"DB version 0.20 at revision 1 runs its upgrade again for revision 2",
       2},
      {"a file at the revision runs nothing",
       {V010(), V015(), V020At("2")},
       [](SchemaTest& t) { t.MakeDatabase("0.20", {}, 2); },
       nullptr,
       {},
       "0.20",
       L"No need to upgrade DB",
       2},
      {"a file above the revision runs nothing",
       {V010(), V015(), V020At("2")},
       [](SchemaTest& t) { t.MakeDatabase("0.20", {}, 3); },
       nullptr,
       {},
       "0.20",
       L"No need to upgrade DB",
       3},
      {"only the expected version's revision counts",
       {V010(), {"0.15", {"create table V015 ( x );", SetVersion("0.15")}, {}, "", "4"}, V020()},
       [](SchemaTest& t) { t.MakeDatabase("0.20"); },
       nullptr,
       {},
       "0.20",
       L"No need to upgrade DB",
       0},
      {"an older file runs the versions after it and leaves the revision",
       {V010(), V015(), V020At("2")},
       [](SchemaTest& t) { t.MakeDatabase("0.10"); },
       nullptr,
       {"V015", "V020"},
       "0.20",
       nullptr,
       2},
      {"a failing statement leaves the later ones run",
       {V010(),
        {"0.15", {"create table V015a ( x );", "this is not sql;", "create table V015b ( x );"}, {}, ""},
        V020()},
       [](SchemaTest& t) { t.MakeDatabase("0.10"); },
       nullptr,
       {"V015a", "V015b", "V020"},
       "0.20",
       nullptr},
  };
  // All cases share one fixture, so each turn first clears what the last one left: the file, the
  // log and the script.
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dbPath);
    // Several cases expect the same line, such as the one saying no upgrade is needed. Without
    // this, a line from an earlier case would satisfy a later one.
    app.ClearLines(lumetra::IApp::LOGGER_DIAG);
    UseScript(Script(c.script));
    c.prepare(*this);
    lumetra::testing::LibraryPtr library;
    // The script and the file must both be in place by now, as the open reads them and runs the
    // schema step.
    const std::wstring failure = OpenFailure(library);
    if (c.failure) {
      EXPECT_NE(failure.find(W(c.failure)), std::wstring::npos) << N(failure);
    } else {
      EXPECT_EQ(failure, L"");
    }
    // Compares the whole set, so a version that ran when it should not fails the case just as a
    // missing one does.
    EXPECT_EQ(Markers(), c.markers);
    EXPECT_EQ(Version(), c.version);
    // Zero is a real expectation here and -1 means unchecked. The case with revision 4 on version
    // 0.15 wants 0, which shows that a revision on another version neither starts an upgrade nor
    // reaches the file.
    if (c.revision >= 0) {
      EXPECT_EQ(RawDb(dbPath).Value("pragma user_version"), std::to_string(c.revision));
    }
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << N(c.logged);
    }
    library.reset();
  }
}

// The upgrade from 0.10 removes settings whose name ends in the lower-case time-stamp suffix. The
// match respects case, so the upper-case name stays, as does a setting without the suffix.
TEST_F(SchemaTest, UpgradeDropsOnlyLowerCaseTimeStampSettings) {
  lumetra::settings::CUserSettings user;
  user.SetString(L"station,lmtime", L"1");
  user.SetString(L"preset,lmtime", L"2");
  user.SetString(L"album,LMTIME", L"3");
  user.SetString(L"plain", L"4");
  UseScript(Script({V010(), V015(), V020()}));
  MakeDatabase("0.10");
  auto library = MakeLocal();
  // A second settings object does the reading, so the checks do not lean on the one that wrote the
  // values.
  lumetra::settings::CUserSettings after;
  // The second argument is the fallback. None of the stored values is "gone", so getting it back
  // means the setting no longer exists.
  EXPECT_EQ(after.FindString(L"station,lmtime", L"gone"), L"gone");
  EXPECT_EQ(after.FindString(L"preset,lmtime", L"gone"), L"gone");
  EXPECT_EQ(after.FindString(L"album,LMTIME", L"gone"), L"3");
  EXPECT_EQ(after.FindString(L"plain", L"gone"), L"4");
}

// Here prepare sets up the script, not a database: the file is removed first, so each open starts
// from nothing.
struct BrokenScriptCase {
  const char* label;
  std::function<void(SchemaTest&)> prepare;
  const wchar_t* failure;
};

// A failed open must leave no file behind and an object that can still be called and destroyed.
// Each case breaks the script in another way and names a piece of the failure text.
TEST_F(SchemaTest, BrokenScriptFailsTheOpenAndLeavesNoHalfOpenLibrary) {
  const BrokenScriptCase cases[] = {
      {"missing script", [](SchemaTest& t) { t.app.SetAppDataFile(L"library.dbversion", W(t.dataDir + "/none.xml")); },
       L"DBVersion.xml is missing at "},
      {"script without the media table",
       [](SchemaTest& t) {
         // The other three tables and the version row 0.20 are made, so the version itself is
         // satisfied and the missing MEDIA table is what stops the open.
         t.UseScript(
             Script({{"0.20",
                      {"create table JUKEBOX ( DB_VERSION text ); create table PLAYLIST ( PLAYLIST_ID integer ); "
                       "create table PLAYLISTMEDIA ( PLAYLISTMEDIA_ID integer );",
                       SetVersion("0.20")},
                      {},
                      ""}}));
       },
       L"MEDIA"},
      {"root not LibraryDB",
       [](SchemaTest& t) {
         // The versions inside are good and only the outer element differs. It fails with the same
         // text as a file that is not XML, since in both no version is found.
         t.UseScript(Script({V010(), V020()}, "Library"));
       },
       L"Database version 0.20 not found in DBscript file"},
      {"not XML at all", [](SchemaTest& t) { t.UseScript("<LibraryDB><version name="); },
       L"Database version 0.20 not found in DBscript file"},
      {"a version without a name", [](SchemaTest& t) { t.UseScript("<LibraryDB><version/></LibraryDB>"); },
       L" DB script missing version name "},
  };
  for (const BrokenScriptCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dbPath);
    c.prepare(*this);
    lumetra::testing::LibraryPtr library;
    const std::wstring failure = OpenFailure(library);
    EXPECT_NE(failure.find(c.failure), std::wstring::npos) << N(failure);
    EXPECT_FALSE(std::filesystem::exists(dbPath)) << "the file of a library never made is gone";
    // Nothing works on it, and nothing crashes: writes fail with an error, reads find nothing.
    EXPECT_THROW(library->Add(lumetra::kLibraryView, {L"/music/a.mp3"}, 0), lumetra::err::CException);
    lumetra::QueryResult result;
    const int paging[2] = {0, 10};
    library->Query(result, 0, paging, {}, lumetra::kLibraryView, {{{L"MEDIA", L"URL"}}, {}}, L"");
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(library->GetTableCount(lumetra::kLibraryView, L"MEDIA"), 0);
    // Checked a second time because the calls above must not bring the file back by opening the
    // path again.
    EXPECT_FALSE(std::filesystem::exists(dbPath));
    library.reset();
  }
}

// Follows a row through the backup: written, saved when the library shuts down, lost with the
// damaged file, and present again after the next open.
TEST_F(SchemaTest, DamagedFileIsRestoredFromItsBackup) {
  {
    // The inner scope destroys the library before the file is touched, and that shutdown is what
    // writes the backup checked below.
    auto library = MakeLocal();
    AddRows(library.get(), lumetra::kLibraryView, {{{L"URL", L"/music/kept.mp3"}, {L"TITLE", L"Kept"}}});
  }
  // An assert and not an expect, because without a backup the rest would test another path, the
  // one that starts an empty library.
  ASSERT_TRUE(std::filesystem::exists(backupDir + "/jukebox.db3")) << "the shutdown backup";
  lumetra::testing::DamageDatabase(dbPath);
  auto library = MakeLocal();
  EXPECT_TRUE(Logged(L"Restore of " + W(dbPath) + L" succeeded."));
  // The title can only come from the backup, so it tells a restored file from one made anew.
  EXPECT_EQ(RawDb(dbPath).Value("select TITLE from MEDIA"), "Kept");
  EXPECT_EQ(RawDb(dbPath).Value("pragma integrity_check"), "ok");
}

// A first start has neither a library nor a backup of one: that is said in the diagnostic log
// as the normal thing it is, and nothing is thrown (and logged as an exception) for it.
TEST_F(SchemaTest, AFirstStartWithoutABackupLogsNoException) {
  lumetra::testing::RecordingLogger exceptions;
  // The logger is set for the whole program and points to a local object, so it must be taken out
  // again before this test returns.
  lumetra::err::SetLogger(&exceptions);
  std::filesystem::remove(backupDir + "/jukebox.db3");
  {
    // The library is destroyed inside the scope while the logger is still set, so an exception
    // logged during shutdown would be caught as well.
    auto library = MakeLocal();
    EXPECT_TRUE(Logged(L"Backup file " + W(backupDir + "/jukebox.db3") + L" does not exist. "));
    EXPECT_EQ(library->GetTableCount(lumetra::kLibraryView, L"MEDIA"), 0);
  }
  lumetra::err::SetLogger(nullptr);
  EXPECT_EQ(exceptions.Text().find(L"EXCEPTION"), std::wstring::npos) << exceptions.Text();
}

// The first library exists only to leave a proper file and backup. With the backup removed and the
// file damaged there is nothing to restore from, and the open must make a new library instead of
// failing.
TEST_F(SchemaTest, DamagedFileWithoutBackupBecomesAnEmptyLibraryThatWorks) {
  { auto library = MakeLocal(); }
  std::filesystem::remove(backupDir + "/jukebox.db3");
  lumetra::testing::DamageDatabase(dbPath);
  auto library = MakeLocal();
  EXPECT_TRUE(Logged(L" does not exist. "));
  EXPECT_EQ(RawDb(dbPath).Count("select count(*) from MEDIA"), 0);
  // Opening is not enough: the new file must also take rows and count them.
  AddRows(library.get(), lumetra::kLibraryView, {{{L"URL", L"/music/new.mp3"}}});
  EXPECT_EQ(library->GetTableCount(lumetra::kLibraryView, L"MEDIA"), 1);
}

// A locked file must not be treated like a damaged one. If it were, the open would restore or
// replace a good database that another connection is merely using.
TEST_F(SchemaTest, BusyFileIsLeftAsItIsAndTheOpenFails) {
  {
    auto library = MakeLocal();
    AddRows(library.get(), lumetra::kLibraryView, {{{L"URL", L"/music/mine.mp3"}}});
  }
  // Shortens the wait for the lock to 50 milliseconds, so the open gives up soon.
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  {
    RawDb holder(dbPath);
    // Holds the lock from a second connection, so the library finds the file busy for the whole of
    // its open.
    holder.Exec("begin exclusive;");
    lumetra::testing::LibraryPtr library;
    EXPECT_NE(OpenFailure(library), L"");
    // Destroyed while the lock is still held, so the failed library's shutdown is also tried
    // against the busy file and must not harm it.
    library.reset();
    holder.Exec("rollback;");
  }
  // The row written before the lock shows the file is the same one and was not replaced by an
  // empty library.
  EXPECT_EQ(RawDb(dbPath).Count("select count(*) from MEDIA"), 1) << "the user's database is still there";
  auto library = MakeLocal();
  EXPECT_EQ(library->GetTableCount(lumetra::kLibraryView, L"MEDIA"), 1);
}

// Sets no script of its own, so the shipped one runs. It checks the tables that script makes, then
// empties the version row and expects the next open to put it back.
TEST_F(SchemaTest, ShippedScriptMakesEveryColumnAndHealsAnEmptiedVersionRow) {
  auto library = MakeLocal();
  RawDb raw(dbPath);
  std::set<std::string> media;
  for (const auto& row : raw.Rows("select name from pragma_table_info('MEDIA')")) media.insert(row[0]);
  std::set<std::string> expected = {"MEDIA_ID", "URL"};
  for (const wchar_t* column : lumetra::keys::kMediaAttributeColumns) expected.insert(N(column));
  // Compared as sets, so the order of the MEDIA columns does not matter but a missing or extra one
  // fails. The smaller tables below are compared as lists, order included.
  EXPECT_EQ(media, expected);
  auto columns = [&](const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : raw.Rows("select name from pragma_table_info('" + table + "')")) names.push_back(row[0]);
    return names;
  };
  EXPECT_EQ(columns("PLAYLIST"), (std::vector<std::string>{"PLAYLIST_ID", "PLAYLIST_NAME", "PLAYLIST_MEDIA_COUNT"}));
  EXPECT_EQ(columns("PLAYLISTMEDIA"), (std::vector<std::string>{"PLAYLISTMEDIA_ID", "PLAYLISTMEDIA_PLAYLIST_ID",
                                                                "PLAYLISTMEDIA_MEDIA_ID", "PLAYLISTMEDIA_ORDER"}));
  EXPECT_EQ(columns("JUKEBOX"), (std::vector<std::string>{"DB_VERSION"}));
  EXPECT_EQ(raw.Value("select DB_VERSION from JUKEBOX"), "0.20");
  EXPECT_EQ(raw.Count("select count(*) from JUKEBOX"), 1);

  library->GetTransaction(L"test");
  // Empties JUKEBOX along with the rest, so the file keeps its tables but no longer says which
  // version it is.
  library->DeleteAll(4, 0);
  library->ReleaseTransaction();
  EXPECT_EQ(raw.Count("select count(*) from JUKEBOX"), 0);
  library.reset();
  // With no version row the open runs the upgrade over tables that already exist, so the shipped
  // script must bear being run twice. The count at the end shows it leaves one row and not two.
  library = MakeLocal();
  EXPECT_EQ(raw.Value("select DB_VERSION from JUKEBOX"), "0.20");
  library->Close();
  EXPECT_EQ(raw.Value("select DB_VERSION from JUKEBOX"), "0.20") << "closing downgrades nothing";
  EXPECT_EQ(raw.Count("select count(*) from JUKEBOX"), 1);
}

// What the shipped script's revisions make: the tally of MEDIA rows with its triggers and the
// partial indexes of the shown rows (revision 1); the search index and the artist tallies with
// their triggers (revision 2); the album tally, its index and triggers (revision 3); revision 4
// makes nothing new (it mends an emptied search index).
const std::set<std::string> kAlbumTallyObjects = {"ALBUM_TALLY", "ALBUM_TALLY_BY_TRACKS", "ALBUM_TALLY_INSERT",
                                                  "ALBUM_TALLY_UPDATE", "ALBUM_TALLY_DELETE"};
// Serves as the expected set, as the filter in RevisionObjects and as the names cut out for
// revision 0. An object added to the shipped script must be added here too, or these tests will
// not see it.
const std::set<std::string> kRevisionObjects = {"ALBUM_TALLY",
                                                "ALBUM_TALLY_BY_TRACKS",
                                                "ALBUM_TALLY_INSERT",
                                                "ALBUM_TALLY_UPDATE",
                                                "ALBUM_TALLY_DELETE",
                                                "MEDIA_TALLY",
                                                "MEDIA_TALLY_ALBUM_NAME",
                                                "MEDIA_TALLY_INSERT",
                                                "MEDIA_TALLY_DELETE",
                                                "MEDIA_TALLY_UPDATE",
                                                "MEDIA_SHOWN",
                                                "MEDIA_SHOWN_TITLE",
                                                "MEDIA_RADIO",
                                                "MEDIA_SEARCH",
                                                "MEDIA_SEARCH_INSERT",
                                                "MEDIA_SEARCH_DELETE",
                                                "MEDIA_SEARCH_UPDATE",
                                                "ARTIST_ALBUM_TALLY",
                                                "ARTIST_TALLY",
                                                "ARTIST_ALBUM_TALLY_INSERT",
                                                "ARTIST_ALBUM_TALLY_UPDATE",
                                                "ARTIST_ALBUM_TALLY_DELETE",
                                                "BROWSE_TALLY_INSERT",
                                                "BROWSE_TALLY_DELETE",
                                                "BROWSE_TALLY_UPDATE"};

// Derives earlier scripts from the shipped one and checks the tallies against counts taken
// straight from MEDIA, so the tests need no stored copies of old scripts.
class ShippedScriptTest : public SchemaTest {
public:
  // The shipped script as it was at an earlier revision (0: none): without the statements that
  // name the objects made after it.
  void UseScriptAt(int revision, const std::set<std::string>& later) {
    // Joins the names into one alternation. The set must not be empty: an empty group would match
    // at any word boundary and drop nearly the whole script.
    std::string names;
    for (const std::string& name : later) names += (names.empty() ? "" : "|") + name;
    // An underscore counts as a word character, so the boundaries keep ALBUM_TALLY from matching
    // inside ARTIST_ALBUM_TALLY. Without them, cutting the album tally would take the artist
    // tallies along.
    const std::regex named("\\b(" + names + ")\\b");
    std::ifstream in(N(ShippedScript()));
    std::stringstream text;
    std::string line;
    // Works line by line, so it relies on a statement and the names in it standing on one line of
    // the script.
    while (std::getline(in, line)) {
      // At revision 0 the lines that set user_version go as well, so the file keeps the 0 of a
      // database that never had a revision.
      if (std::regex_search(line, named) || (revision == 0 && line.find("user_version") != std::string::npos)) continue;
      const std::string at = std::to_string(revision);
      line =
          std::regex_replace(line, std::regex(" revision=\"[0-9]+\""), revision == 0 ? "" : " revision=\"" + at + "\"");
      text << std::regex_replace(line, std::regex("user_version = [0-9]+"), "user_version = " + at) << "\n";
    }
    UseScript(text.str());
  }
  void UseShippedScript() { app.SetAppDataFile(L"library.dbversion", ShippedScript()); }
  // Asks for tables, indexes and triggers alike and keeps the listed names, so other tables in the
  // file do not disturb the comparison.
  std::set<std::string> RevisionObjects() {
    std::set<std::string> found;
    for (const auto& row : RawDb(dbPath).Rows("select name from sqlite_master")) {
      if (kRevisionObjects.count(row[0])) found.insert(row[0]);
    }
    return found;
  }
  // The tally holds, per key, the count of the MEDIA rows with that key, and nothing else.
  void ExpectTallyOfMedia() {
    // The columns that make up one key of MEDIA_TALLY. Grouping puts nulls together as one value,
    // so rows with a null in the key are compared too.
    const std::string key = "ARTIST_NAME, ALBUM_NAME, TYPE, MEDIA_USER, LIBRARY_VIEW, PENDING";
    RawDb raw(dbPath);
    const auto media = raw.Rows("select " + key + ", count(*) from MEDIA group by " + key + " order by " + key);
    // Two empty results would be equal, so the comparison below means something only when MEDIA
    // has rows.
    EXPECT_FALSE(media.empty());
    EXPECT_EQ(raw.Rows("select " + key + ", TALLY from MEDIA_TALLY order by " + key), media);
    // the artist tallies: the rows every user sees and each user's saved radio tracks
    const std::string shared = "case when TYPE is 'radio' then 0 when MEDIA_USER is null or MEDIA_USER = '' then 1 end";
    // Read together with the expression above: a radio row of alice gives 0 and 'alice', a
    // non-radio row without a user gives 1 and the empty string. A non-radio row with a user gives
    // a null first value, and a radio row whose user is null gives a null owner; the filter below
    // drops both.
    const std::string owner = "case when TYPE is 'radio' then MEDIA_USER else '' end";
    // The null test on PENDING is needed because comparing null with '2' yields null, which would
    // drop the row.
    const std::string seen = "from ( select *, " + shared + " as S, " + owner +
                             " as O from MEDIA ) where S is not null and O is not null and ( PENDING is null or "
                             "PENDING <> '2' ) ";
    const auto pairs = raw.Rows("select LIBRARY_VIEW, S, O, ARTIST_NAME, ALBUM_NAME, count(*) " + seen +
                                "group by 1, 2, 3, 4, 5 order by 1, 2, 3, 4, 5");
    EXPECT_FALSE(pairs.empty());
    // Selects every column by position, so it also fixes the column order of the tally: view,
    // shared, owner, artist, album, count.
    EXPECT_EQ(raw.Rows("select * from ARTIST_ALBUM_TALLY order by 1, 2, 3, 4, 5"), pairs);
    EXPECT_EQ(raw.Rows("select LIBRARY_VIEW, SHARED, OWNER, ARTIST_NAME, ALBUMS, TRACKS from ARTIST_TALLY order by 1, "
                       "2, 3, 4"),
              raw.Rows("select LIBRARY_VIEW, S, O, ARTIST_NAME, count(distinct ALBUM_NAME), count(*) " + seen +
                       "group by 1, 2, 3, 4 order by 1, 2, 3, 4"));
    EXPECT_EQ(raw.Rows("select * from ALBUM_TALLY order by 1, 2, 3, 4"),
              raw.Rows("select LIBRARY_VIEW, S, O, ALBUM_NAME, count(*) " + seen +
                       "group by 1, 2, 3, 4 order by 1, 2, 3, 4"));
    // the search index names each row by its four columns (the engine's own check)
    raw.Exec("insert into MEDIA_SEARCH ( MEDIA_SEARCH ) values ( 'integrity-check' );");
  }
  // Adds, changes and deletes rows through the library.
  void Write(lumetra::ILibrary* library, const std::wstring& tag) {
    // The tag keeps URLs apart between calls. With tag "a", four rows are added, a2.mp3 moves from
    // album Two to One and a1.mp3 is deleted, which leaves three rows. The row with PENDING '2'
    // counts in MEDIA_TALLY but not in the artist and album tallies.
    AddRows(library, lumetra::kLibraryView,
            {{{L"URL", L"/m/" + tag + L"1.mp3"}, {L"ARTIST_NAME", L"Ann"}, {L"ALBUM_NAME", L"One"}},
             {{L"URL", L"/m/" + tag + L"2.mp3"}, {L"ARTIST_NAME", L"Ann"}, {L"ALBUM_NAME", L"Two"}},
             {{L"URL", L"radio:track/" + tag}, {L"ARTIST_NAME", L"Ann"}, {L"MEDIA_USER", L"alice"}},
             {{L"URL", L"/m/" + tag + L"3.mp3"}, {L"ARTIST_NAME", L"bob"}, {L"PENDING", L"2"}}});
    // The same URL again changes the stored row instead of adding one, which puts the update
    // triggers to work.
    AddRows(library, lumetra::kLibraryView, {{{L"URL", L"/m/" + tag + L"2.mp3"}, {L"ALBUM_NAME", L"One"}}});
    library->DeleteUrls(lumetra::kLibraryView, {L"/m/" + tag + L"1.mp3"});
    // The checks that follow read over another connection, which sees committed rows only, so no
    // transaction may stay open here.
    library->ReleaseTransaction();
  }
};

// A file stored by the script at an earlier revision: before any (none of the revisions'
// objects), or at revision 2 (all but the album tally).
struct EarlierRevision {
  // The second field must name exactly the objects that the script at this revision did not yet
  // make, because the expected content of the old file is worked out from it.
  int revision;
  std::set<std::string> later;
};

class EarlierFileTest : public ShippedScriptTest, public ::testing::WithParamInterface<EarlierRevision> {};

// Takes one file through three scripts: made by the earlier one, upgraded by the shipped one, then
// opened again by both. Rows are written under each script, so counting at upgrade time and
// keeping count by triggers are both tested.
TEST_P(EarlierFileTest, IsBroughtToTheRevisionAndStaysReadableByTheEarlierScript) {
  const EarlierRevision& earlier = GetParam();
  std::set<std::string> held;
  for (const std::string& name : kRevisionObjects) {
    if (!earlier.later.count(name)) held.insert(name);
  }
  const std::string revision = std::to_string(earlier.revision);
  UseScriptAt(earlier.revision, earlier.later);
  {
    auto library = MakeLocal();
    Write(library.get(), L"a");
  }
  // Checks the cut-down script itself. If it made too much or too little, the upgrade below would
  // start from a file that never existed.
  ASSERT_EQ(RevisionObjects(), held) << "the file as the earlier script leaves it";
  ASSERT_EQ(RawDb(dbPath).Value("pragma user_version"), revision);

  UseShippedScript();
  app.ClearLines(lumetra::IApp::LOGGER_DIAG);
  {
    auto library = MakeLocal();
    // The version is 0.20 on both sides, so the revision alone starts the upgrade. The 4 is the
    // shipped script's revision and must change with it, here and in the checks of user_version.
    EXPECT_TRUE(Logged(L"DB version 0.20 at revision " + W(revision) + L" runs its upgrade again for revision 4"));
    EXPECT_EQ(RevisionObjects(), kRevisionObjects);
    EXPECT_EQ(RawDb(dbPath).Value("pragma user_version"), "4");
    // The rows tagged "a" may be older than the tallies, so the upgrade has to count what is
    // already in MEDIA. After the next write, the same check tests the triggers.
    ExpectTallyOfMedia();
    Write(library.get(), L"b");
    ExpectTallyOfMedia();
    library->Close();
  }
  EXPECT_EQ(Version(), "0.20") << "closing downgrades nothing";

  // The earlier script opens the file as it is; the triggers keep the tallies.
  UseScriptAt(earlier.revision, earlier.later);
  app.ClearLines(lumetra::IApp::LOGGER_DIAG);
  {
    lumetra::testing::LibraryPtr library;
    EXPECT_EQ(OpenFailure(library), L"");
    // The file stands at revision 4, above what the earlier script asks for, so nothing runs and
    // nothing is taken away.
    EXPECT_TRUE(Logged(L"No need to upgrade DB"));
    Write(library.get(), L"c");
    ExpectTallyOfMedia();
  }
  EXPECT_EQ(RevisionObjects(), kRevisionObjects);

  UseShippedScript();
  app.ClearLines(lumetra::IApp::LOGGER_DIAG);
  auto library = MakeLocal();
  EXPECT_TRUE(Logged(L"No need to upgrade DB")) << "at its revision, the file runs nothing again";
  ExpectTallyOfMedia();
}

// The two runs are named Revision0 and Revision2. The first starts with none of the listed
// objects, the second lacks just the five of the album tally.
INSTANTIATE_TEST_SUITE_P(Revisions, EarlierFileTest,
                         ::testing::Values(EarlierRevision{0, kRevisionObjects},
                                           EarlierRevision{2, kAlbumTallyObjects}),
                         [](const auto& info) { return "Revision" + std::to_string(info.param.revision); });

// The search clause and the search index name the same columns: a column on one side only
// would be found by the plain statement and missed whenever the index narrows the rows. The
// index follows a change of each of them (a column missing from the update trigger's list would
// leave the index with the row's old text).
TEST_F(ShippedScriptTest, TheSearchIndexNamesTheSearchedColumnsAndNoOthers) {
  auto library = MakeLocal();
  RawDb raw(dbPath);
  std::set<std::string> searched;
  for (const wchar_t* column : lumetra::keys::kSearchedColumns) searched.insert(N(column));
  std::set<std::string> indexed;
  for (const auto& row : raw.Rows("select name from pragma_table_info('MEDIA_SEARCH')")) indexed.insert(row[0]);
  // Sets compared both ways: a column on one side alone fails, whichever side it is.
  EXPECT_EQ(indexed, searched) << "the index's columns";
  // Each trigger hands the index the row's searched columns (and its id), old or new.
  const std::regex named("\\b(new|old)\\.([A-Z_]+)");
  for (const char* trigger : {"MEDIA_SEARCH_INSERT", "MEDIA_SEARCH_DELETE", "MEDIA_SEARCH_UPDATE"}) {
    SCOPED_TRACE(trigger);
    // Reads the trigger's text as the database stores it, so the check covers what was really made
    // and not what the script file says.
    const std::string sql = raw.Value(std::string("select sql from sqlite_master where name = '") + trigger + "'");
    ASSERT_FALSE(sql.empty());
    std::map<std::string, std::set<std::string>> handed;
    for (auto it = std::sregex_iterator(sql.begin(), sql.end(), named); it != std::sregex_iterator(); ++it) {
      // Sorts the names by side: "new.TITLE" goes under "new". The id is left out because it ties
      // the index entry to its row and is not searched text.
      if ((*it)[2] != "MEDIA_ID") handed[(*it)[1]].insert((*it)[2]);
    }
    // With nothing collected the loop below would pass without checking anything.
    ASSERT_FALSE(handed.empty());
    for (const auto& [side, columns] : handed) EXPECT_EQ(columns, searched) << side;
  }
  // And the index follows a change of each searched column (the update trigger's column list).
  const std::string found = "select count(*) from MEDIA_SEARCH where MEDIA_SEARCH match '\"qqz\"'";
  // Only the URL is given, so the other columns start empty and the word looked for is nowhere
  // yet. The loop finds the row by this URL, so it works as long as URL is not itself a searched
  // column.
  raw.Exec("insert into MEDIA ( URL ) values ( '/followed.mp3' );");
  ASSERT_EQ(raw.Count(found), 0);
  for (const std::string& column : searched) {
    SCOPED_TRACE(column);
    // A column missing from the update trigger would leave the count at 0 here. Setting it back to
    // empty must then remove the old entry, which also clears the way for the next column.
    raw.Exec("update MEDIA set " + column + " = 'qqz' where URL = '/followed.mp3';");
    EXPECT_EQ(raw.Count(found), 1);
    raw.Exec("update MEDIA set " + column + " = '' where URL = '/followed.mp3';");
    EXPECT_EQ(raw.Count(found), 0);
  }
}

// DeleteAll of every table empties what holds rows and leaves the search index working: adds
// and searches work at once and after a reopen. A file whose index's own tables were emptied
// too (as DeleteAll once did), reopened with its version row gone or put back, is mended by
// the schema step.
TEST_F(ShippedScriptTest, DeleteAllOfEveryTableLeavesALibraryThatAddsAndSearches) {
  // Adds three rows, of which two hold the searched word: one in the title, one in upper case in
  // the artist name. Rows from earlier calls still count, so the expected number depends on what
  // the library already holds.
  auto addAndSearch = [&](lumetra::ILibrary* library, const std::wstring& tag, int expected) {
    SCOPED_TRACE(N(tag));
    // Turns an exception into a recorded failure, so one broken step does not hide the results of
    // the later ones.
    try {
      AddRows(library, lumetra::kLibraryView,
              {{{L"URL", L"/m/" + tag + L"1.mp3"}, {L"TITLE", L"Searched " + tag}},
               {{L"URL", L"/m/" + tag + L"2.mp3"}, {L"ARTIST_NAME", L"SEARCHED"}},
               {{L"URL", L"/m/" + tag + L"3.mp3"}, {L"TITLE", L"other"}}});
      lumetra::QueryResult result;
      // With both numbers zero the query must not cut the result short, since the counts expected
      // are of all matching rows.
      const int all[2] = {0, 0};
      library->Query(result, 0, all, {}, lumetra::kLibraryView, {{{L"MEDIA", L"URL"}}, {}}, L"searched");
      EXPECT_EQ(static_cast<int>(result.rows.size()), expected);
    } catch (const lumetra::err::CException& e) {
      ADD_FAILURE() << N(e.GetErrorCodeString());
    }
    // An insert into the column named after the table is a command to the search index and adds no
    // row. Here it asks the index to check itself.
    RawDb(dbPath).Exec("insert into MEDIA_SEARCH ( MEDIA_SEARCH ) values ( 'integrity-check' );");
  };
  auto library = MakeLocal();
  Write(library.get(), L"a");
  library->GetTransaction(L"test");
  library->DeleteAll(4, 0);
  library->ReleaseTransaction();
  {
    RawDb raw(dbPath);
    // Limited to ordinary tables: the search table and the tables behind it have other types in
    // this list, and DeleteAll must leave those usable instead of bare.
    for (const auto& row : raw.Rows("select name from pragma_table_list where schema = 'main' and type = 'table' and "
                                    "name not like 'sqlite%'"))
      EXPECT_EQ(raw.Count("select count(*) from \"" + row[0] + "\""), 0) << row[0];
  }
  addAndSearch(library.get(), L"b", 2);
  library.reset();
  library = MakeLocal();
  // The two rows tagged "b" survived the reopen, so two more make four.
  addAndSearch(library.get(), L"c", 4);
  library.reset();

  // Every table emptied, the index's own included.
  struct Emptied {
    const char* label;
    const char* after;  // run on the file after the tables are emptied
  } cases[] = {
      {"the version row gone too", ""},
      {"the version row put back by a later open", "insert into JUKEBOX values ( '0.20' ); pragma user_version = 3;"},
  };
  // In the first case the missing version row brings on the full upgrade. In the second the file
  // says 0.20 at revision 3, one below the shipped script, so the revision brings it on.
  for (const Emptied& c : cases) {
    SCOPED_TRACE(c.label);
    {
      RawDb raw(dbPath);
      // Unlike the list used above, this one counts the search index's own tables as tables, so
      // they are emptied too. The second turn also removes the rows tagged "d", so the tag can be
      // used again and the count is 2 once more.
      for (const auto& row :
           raw.Rows("select name from sqlite_master where type = 'table' and name not like 'sqlite%'"))
        raw.Exec("delete from \"" + row[0] + "\";");
      raw.Exec(c.after);
    }
    library = MakeLocal();
    addAndSearch(library.get(), L"d", 2);
    library.reset();
  }
}

// Covers a file that starts at the current revision, then one whose tallies are wrong while its
// user_version is still current.
TEST_F(ShippedScriptTest, ANewFileGetsTheRevisionAndAnEmptiedVersionRowRebuildsTheTally) {
  auto library = MakeLocal();
  EXPECT_EQ(RevisionObjects(), kRevisionObjects);
  EXPECT_EQ(RawDb(dbPath).Value("pragma user_version"), "4");
  Write(library.get(), L"a");
  ExpectTallyOfMedia();
  library.reset();
  // A tally gone wrong behind the library's back is counted anew by the next full upgrade.
  RawDb(dbPath).Exec(
      "update MEDIA_TALLY set TALLY = 99; update ARTIST_TALLY set TRACKS = 99; update ALBUM_TALLY set TRACKS = 99; "
      "delete from ARTIST_ALBUM_TALLY; delete from JUKEBOX;");
  // The revision is still 4, so the deleted version row is what makes the upgrade run. It must
  // replace the 99s with real counts and fill the emptied artist and album pairs again, not add to
  // what is there.
  library = MakeLocal();
  ExpectTallyOfMedia();
}

}  // namespace
