// The connection layer on real files: creation, integrity answers (damaged against merely
// busy), stepping and reading, bound values, transactions that commit on destruction and report
// a refused commit, the online-backup copy, and the connections' "like", which ignores the case
// of every letter.
#include "library/Db.h"
#include "library/tests/LibraryFixture.h"
#include "shared/lumetra.error.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using lumetra::CDbConnection;
using lumetra::CDbStatement;
using lumetra::CDbTransaction;
using lumetra::DbRows;
using lumetra::testing::N;
using lumetra::testing::RawDb;
using lumetra::testing::W;

// RawDb prepares the files and reads the results back, so an expectation about the connection
// classes does not rest on those classes themselves.
class DbTest : public lumetra::testing::LibraryTest {
protected:
  std::string File(const std::string& name) { return dataDir + "/" + name; }
  // Leaves exactly two rows, ('x', 1) and (NULL, 2). The counts in the tests build on that: 3
  // after one committed insert, 2 while an insert is still pending or has been left out of a copy.
  void MakeTable(const std::string& path) {
    RawDb raw(path);
    raw.Exec("create table T ( A text, B integer ); insert into T values ( 'x', 1 ), ( NULL, 2 );");
  }
};

TEST_F(DbTest, MissingFileIsCreatedAndPasses) {
  const std::string path = File("new.db3");
  CDbConnection connection(W(path));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(connection.CheckIntegrity());
}

TEST_F(DbTest, FileThatIsNoDatabaseNeverPasses) {
  const std::string path = File("text.db3");
  std::ofstream(path) << std::string(8192, 'q');
  bool passed = false;
  // Two outcomes are accepted: the constructor may throw, or it may succeed and the check must
  // then answer kCorrupt. In both, passed stays false; only a check that calls the text a database
  // fails the test.
  try {
    CDbConnection connection(W(path));
    passed = connection.CheckIntegrity();
    EXPECT_EQ(connection.CheckIntegrityResult(), CDbConnection::eIntegrity::kCorrupt);
  } catch (const lumetra::err::CException&) {}
  EXPECT_FALSE(passed);
}

TEST_F(DbTest, DamagedPagesAreCorruptNotUnknown) {
  const std::string path = File("damaged.db3");
  lumetra::testing::DamageDatabase(path);
  CDbConnection connection(W(path));
  std::wstring detail;
  EXPECT_EQ(connection.CheckIntegrityResult(&detail), CDbConnection::eIntegrity::kCorrupt) << N(detail);
}

TEST_F(DbTest, BusyCheckIsUnknownNotCorrupt) {
  const std::string path = File("busy.db3");
  MakeTable(path);
  // Keeps the wait on a lock short, as the checks below run into one on purpose.
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  CDbConnection connection(W(path));
  RawDb holder(path);
  // An exclusive lock shuts out readers too, so the check cannot read a single page. The
  // connection is opened before the lock is taken, which leaves the check as the only step that
  // meets it.
  holder.Exec("begin exclusive;");
  // A lock says nothing about the state of the pages. CheckIntegrity folds this answer into false,
  // just as it does for damage, so code that would replace a file has to ask CheckIntegrityResult
  // to tell the two apart.
  EXPECT_EQ(connection.CheckIntegrityResult(), CDbConnection::eIntegrity::kUnknown);
  EXPECT_FALSE(connection.CheckIntegrity());
  holder.Exec("rollback;");
  EXPECT_EQ(connection.CheckIntegrityResult(), CDbConnection::eIntegrity::kOk);
}

TEST_F(DbTest, SteppingAndReadingColumns) {
  const std::string path = File("rows.db3");
  MakeTable(path);
  CDbConnection connection(W(path));
  CDbStatement statement(&connection);
  // The order by fixes which row comes first; the NULL row must be the second one.
  statement.Compile(L"select A, B from T order by B");
  ASSERT_TRUE(statement.NextRow());
  std::wstring text = L"unchanged";
  int number = -1;
  // Each read takes the next column of the current row, so the order of the GetString and GetInt
  // calls decides what they return.
  ASSERT_TRUE(statement.GetString(text));
  EXPECT_EQ(text, L"x");
  statement.GetInt(number);
  EXPECT_EQ(number, 1);
  text = L"unchanged";
  EXPECT_FALSE(statement.GetString(text)) << "past the last column";
  EXPECT_EQ(text, L"unchanged");
  // Past the last column the two readers differ: GetString returns false and leaves its argument
  // alone, while GetInt overwrites the 1 read before with 0.
  statement.GetInt(number);
  EXPECT_EQ(number, 0);

  ASSERT_TRUE(statement.NextRow());
  ASSERT_TRUE(statement.GetString(text));
  EXPECT_EQ(text, L"") << "NULL reads as the empty text";
  // Reset goes back before the first row: the next NextRow gives row one, the one after it row
  // two, and the third returns false.
  statement.Reset();
  ASSERT_TRUE(statement.NextRow());
  statement.GetInt(number);
  EXPECT_EQ(number, 0) << "NULL reads as 0";

  ASSERT_TRUE(statement.NextRow());
  EXPECT_FALSE(statement.NextRow()) << "after the last row";
  // No Reset was called since the false answer, yet this call runs the query again from row one. A
  // loop must therefore stop at the first false; calling once more would start it over.
  ASSERT_TRUE(statement.NextRow()) << "a reset statement starts again";
  ASSERT_TRUE(statement.GetString(text));
  EXPECT_EQ(text, L"x");
}

TEST_F(DbTest, BoundValuesTravelUnchanged) {
  const std::string path = File("bound.db3");
  MakeTable(path);
  CDbConnection connection(W(path));
  CDbStatement statement(&connection);
  // The apostrophe would end a quoted literal if the value were pasted into the SQL text. The last
  // three characters take two, three and four bytes in UTF-8, so each longer form is tried in both
  // directions.
  const std::wstring tricky = L"O'Brien\"; drop table T; -- \u00e9\u4e2d\U0001F3B5";
  statement.Run({L"insert into T ( A, B ) values ( ?, ? )", {tricky, 7}});
  DbRows rows;
  statement.Run({L"select A, B from T where A = ?", {tricky}}, &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], tricky);
  // DbRows holds text whatever the column's type, so the integer 7 comes back as "7".
  EXPECT_EQ(rows[0][1], L"7");
  EXPECT_EQ(RawDb(path).Value("select A from T where B = 7"), N(tricky)) << "stored as UTF-8";
}

TEST_F(DbTest, RunRefusesASecondStatement) {
  const std::string path = File("two.db3");
  MakeTable(path);
  CDbConnection connection(W(path));
  CDbStatement statement(&connection);
  // SQLite's prepare compiles the first statement and merely hands back the rest of the text. Run
  // has to notice that rest and throw, or the drop would be skipped without a word.
  EXPECT_THROW(statement.Run({L"select 1; drop table T;", {}}), lumetra::err::CException);
  EXPECT_EQ(RawDb(path).Count("select count(*) from sqlite_master where name = 'T'"), 1);
}

TEST_F(DbTest, FormatSqlErrorWithCodeZeroReportsTheHandlesCode) {
  const std::string path = File("error.db3");
  CDbConnection connection(W(path));
  // The error is raised on the bare handle, so it is still the handle's latest when FormatSqlError
  // is given code 0 and has to look it up. Another call on the handle in between could replace it.
  sqlite3_exec(connection.GetHandle(), "select * from Missing", nullptr, nullptr, nullptr);
  const std::wstring text = lumetra::FormatSqlError(connection.GetHandle(), L"select * from Missing", 0);
  EXPECT_NE(text.find(L"SQL statement: select * from Missing\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"\tSQL error message: no such table: Missing\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"\tsqlite3_prepare() call failed with error code = " + std::to_wstring(SQLITE_ERROR)),
            std::wstring::npos);
}

TEST_F(DbTest, TransactionCommitsWhenDestroyed) {
  const std::string path = File("commit.db3");
  MakeTable(path);
  {
    // End is never called: leaving this block destroys the transaction, and that alone commits.
    // The count rises from 2 to 3 between the check inside the block and the one after it.
    CDbTransaction transaction(W(path));
    transaction.GetStatement()->Run({L"insert into T values ( ?, 3 )", {std::wstring(L"y")}});
    EXPECT_EQ(RawDb(path).Count("select count(*) from T"), 2) << "not visible before the commit";
  }
  EXPECT_EQ(RawDb(path).Count("select count(*) from T"), 3);
}

TEST_F(DbTest, RefusedCommitThrowsAndLeavesNothing) {
  const std::string path = File("refused.db3");
  MakeTable(path);
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  CDbTransaction transaction(W(path));
  transaction.GetStatement()->Run({L"insert into T values ( ?, 4 )", {std::wstring(L"z")}});
  RawDb reader(path);
  // A plain begin takes no lock; the select does, and the open transaction keeps it afterwards.
  // The writer can still insert beside it, but its commit needs the file to itself and gives up
  // after the short busy wait.
  reader.Exec("begin; select count(*) from T;");  // a read lock held: the commit cannot finish
  reader.Rows("select * from T");
  EXPECT_THROW(transaction.End(true), lumetra::err::CException);
  // A failed End still ends the transaction. The object is alive until the test returns, so the
  // missing row below shows that End itself dropped the insert, not the destructor.
  EXPECT_TRUE(transaction.IsEnded());
  reader.Exec("commit;");
  EXPECT_EQ(RawDb(path).Count("select count(*) from T where B = 4"), 0);
  EXPECT_EQ(RawDb(path).Value("pragma integrity_check"), "ok");
}

TEST_F(DbTest, ConnectionOpensWhileAnotherIsWriting) {
  const std::string path = File("writing.db3");
  MakeTable(path);
  CDbTransaction writer(W(path));
  writer.GetStatement()->Run({L"insert into T values ( 'pending', 5 )", {}});
  // Opened while the insert is pending. SQLite allows one writer at a time, so a constructor that
  // wrote its settings to this file would run into the writer's lock.
  CDbConnection reader(W(path));  // its settings need no write lock on a file that has tables
  EXPECT_TRUE(reader.CheckIntegrity());
  // auto_vacuum can simply be set only while a database has no tables yet, which is why it belongs
  // to the creation of a file.
  CDbConnection fresh(W(File("fresh2.db3")));
  EXPECT_EQ(RawDb(File("fresh2.db3")).Value("pragma auto_vacuum"), "1") << "a new file gets the setting";
}

TEST_F(DbTest, OnlineCopyHoldsTheCommittedStateOnly) {
  const std::string path = File("source.db3");
  const std::string copy = File("copy.db3");
  MakeTable(path);
  // The writer outlives every check below; its row is committed only when the test returns, so the
  // copy is made and counted while the insert is pending.
  CDbTransaction writer(W(path));
  writer.GetStatement()->Run({L"insert into T values ( 'uncommitted', 9 )", {}});
  lumetra::CopyDatabase(W(path), W(copy));
  RawDb raw(copy);
  EXPECT_EQ(raw.Value("pragma integrity_check"), "ok");
  EXPECT_EQ(raw.Count("select count(*) from T"), 2);
}

// The connections' "like": the engine's wildcards, escape and NULLs, with the case of every
// letter ignored, and the engine's bound on the pattern's length.
TEST_F(DbTest, LikeIgnoresTheCaseOfEveryLetter) {
  // SQLite's built-in like folds ASCII letters only, so the rows with other alphabets would answer
  // 0 there. The Greek row asks for more than lowercasing: capital sigma lowers to the ordinary
  // small sigma, and the final form must still count as equal to it.
  struct Row {
    const char* label;
    const char* sql;  // one value: 1, 0 or empty (NULL)
    const char* answer;
  } rows[] = {
      {"ASCII", "select 'ABBA' like '%bb%'", "1"},
      {"beyond ASCII", "select '\u00dcber alles' like '%\u00fcBER%'", "1"},
      {"beyond ASCII after ASCII", "select 'Die \u00dcBERS' like '%DIE \u00fcber%'", "1"},
      {"Greek, final sigma", "select '\u039f\u03a3' like '\u03bf\u03c2'", "1"},
      {"Cyrillic", "select '\u041c\u0418\u0420' like '\u043c\u0438\u0440'", "1"},
      {"different letters stay different", "select '\u00e9t\u00e9' like 'ete'", "0"},
      {"_ is one character, beyond ASCII too", "select '\u00e9' like '_'", "1"},
      {"_ is not two", "select 'ab' like '_'", "0"},
      {"% may be empty", "select 'abc' like 'abc%'", "1"},
      {"% in the middle looks further", "select 'aXbXc' like 'a%c'", "1"},
      {"the end must match", "select 'abcd' like 'a%c'", "0"},
      {"several %", "select 'mississippi' like '%ss%pp%'", "1"},
      {"escape makes % plain", "select '50%' like '50!%' escape '!'", "1"},
      {"escape makes % plain, no match", "select '50x' like '50!%' escape '!'", "0"},
      {"a pattern ending in the escape matches nothing", "select 'a!' like 'a!' escape '!'", "0"},
      {"NULL value", "select NULL like 'a'", ""},
      {"NULL pattern", "select 'a' like NULL", ""},
      {"not like", "select '\u00dc' not like '\u00fc'", "0"},
      {"numbers read as text", "select 1234 like '%23%'", "1"},
  };
  CDbConnection connection(W(File("like.db3")));
  for (const Row& row : rows) {
    CDbStatement statement(&connection);
    DbRows result;
    statement.Run({W(row.sql), {}}, &result);
    ASSERT_EQ(result.size(), 1u) << row.label;
    // NULL reads as the empty text, so an empty answer is told apart from "0", a comparison that
    // was made and failed.
    EXPECT_EQ(N(result[0][0]), row.answer) << row.label;
  }
  CDbStatement statement(&connection);
  EXPECT_THROW(statement.Run({L"select 'a' like 'ab' escape 'xy'", {}}), lumetra::err::CException) << "escape of two";
  // Lowered last because the limit stays on the connection and would also apply to the table's
  // patterns. The pattern of 11 wildcards is one over it, so like must ask the handle for its
  // current limit.
  sqlite3_limit(connection.GetHandle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
  EXPECT_THROW(statement.Run({L"select 'a' like ?", {std::wstring(11, L'%')}}), lumetra::err::CException)
      << "a pattern over the engine's bound";
}

// The search index narrows a search only by trigrams of ASCII characters, relying on the engine's
// trigram index to fold alike every character the layer folds to ASCII.
TEST_F(DbTest, TheIndexFoldsAlikeEveryCharacterThatFoldsToAscii) {
  CDbConnection connection(W(File("fold.db3")));
  CDbStatement statement(&connection);
  statement.Execute(L"create virtual table F using fts5 ( A, tokenize = 'trigram', detail = 'none' );", false);
  int checked = 0;
  // Walks every code point above ASCII, which needs a wchar_t wide enough for 0x10FFFF. Surrogates
  // are skipped: they are no characters by themselves.
  for (wchar_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    wchar_t folded = c;
    CharLowerBuffW(&folded, 1);
    if (folded >= 0x80) continue;
    ++checked;
    SCOPED_TRACE(static_cast<int>(c));
    statement.Run({L"delete from F ;", {}});
    // The added "yz" makes three characters, the shortest text a trigram index can find. The
    // Kelvin sign, for example, is stored as itself plus "yz" and looked up as "kyz".
    statement.Run({L"insert into F ( A ) values ( ? ) ;", {std::wstring(1, c) + L"yz"}});
    DbRows found;
    statement.Run({L"select count(*) from F where F match ? ;", {L"\"" + std::wstring(1, folded) + L"yz\""}}, &found);
    EXPECT_EQ(N(found.at(0).at(0)), "1");
  }
  // Also guards the loop: a fold that mapped nothing to ASCII would pass without one search. If
  // the fold gains a character, the index must be shown to fold it too before this number changes.
  EXPECT_EQ(checked, 2) << "the Kelvin sign and the long s";
}

}  // namespace
