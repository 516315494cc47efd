// The connection layer on real files: creation, integrity answers (damaged against merely
// busy), stepping and reading, bound values, transactions that commit on destruction and report
// a refused commit, and the online-backup copy.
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

class DbTest : public lumetra::testing::LibraryTest {
protected:
  std::string File(const std::string& name) { return dataDir + "/" + name; }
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
  SetMachineInt(L"library.busytimeoutmsecs", 50);
  CDbConnection connection(W(path));
  RawDb holder(path);
  holder.Exec("begin exclusive;");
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
  statement.Compile(L"select A, B from T order by B");
  ASSERT_TRUE(statement.NextRow());
  std::wstring text = L"unchanged";
  int number = -1;
  ASSERT_TRUE(statement.GetString(text));
  EXPECT_EQ(text, L"x");
  statement.GetInt(number);
  EXPECT_EQ(number, 1);
  text = L"unchanged";
  EXPECT_FALSE(statement.GetString(text)) << "past the last column";
  EXPECT_EQ(text, L"unchanged");
  statement.GetInt(number);
  EXPECT_EQ(number, 0);

  ASSERT_TRUE(statement.NextRow());
  ASSERT_TRUE(statement.GetString(text));
  EXPECT_EQ(text, L"") << "NULL reads as the empty text";
  statement.Reset();
  ASSERT_TRUE(statement.NextRow());
  statement.GetInt(number);
  EXPECT_EQ(number, 0) << "NULL reads as 0";

  ASSERT_TRUE(statement.NextRow());
  EXPECT_FALSE(statement.NextRow()) << "after the last row";
  ASSERT_TRUE(statement.NextRow()) << "a reset statement starts again";
  ASSERT_TRUE(statement.GetString(text));
  EXPECT_EQ(text, L"x");
}

TEST_F(DbTest, BoundValuesTravelUnchanged) {
  const std::string path = File("bound.db3");
  MakeTable(path);
  CDbConnection connection(W(path));
  CDbStatement statement(&connection);
  const std::wstring tricky = L"O'Brien\"; drop table T; -- \u00e9\u4e2d\U0001F3B5";
  statement.Run({L"insert into T ( A, B ) values ( ?, ? )", {tricky, 7}});
  DbRows rows;
  statement.Run({L"select A, B from T where A = ?", {tricky}}, &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], tricky);
  EXPECT_EQ(rows[0][1], L"7");
  EXPECT_EQ(RawDb(path).Value("select A from T where B = 7"), N(tricky)) << "stored as UTF-8";
}

TEST_F(DbTest, RunRefusesASecondStatement) {
  const std::string path = File("two.db3");
  MakeTable(path);
  CDbConnection connection(W(path));
  CDbStatement statement(&connection);
  EXPECT_THROW(statement.Run({L"select 1; drop table T;", {}}), lumetra::err::CException);
  EXPECT_EQ(RawDb(path).Count("select count(*) from sqlite_master where name = 'T'"), 1);
}

TEST_F(DbTest, FormatSqlErrorWithCodeZeroReportsTheHandlesCode) {
  const std::string path = File("error.db3");
  CDbConnection connection(W(path));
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
  reader.Exec("begin; select count(*) from T;");  // a read lock held: the commit cannot finish
  reader.Rows("select * from T");
  EXPECT_THROW(transaction.End(true), lumetra::err::CException);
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
  CDbConnection reader(W(path));  // its settings need no write lock on a file that has tables
  EXPECT_TRUE(reader.CheckIntegrity());
  CDbConnection fresh(W(File("fresh2.db3")));
  EXPECT_EQ(RawDb(File("fresh2.db3")).Value("pragma auto_vacuum"), "1") << "a new file gets the setting";
}

TEST_F(DbTest, OnlineCopyHoldsTheCommittedStateOnly) {
  const std::string path = File("source.db3");
  const std::string copy = File("copy.db3");
  MakeTable(path);
  CDbTransaction writer(W(path));
  writer.GetStatement()->Run({L"insert into T values ( 'uncommitted', 9 )", {}});
  lumetra::CopyDatabase(W(path), W(copy));
  RawDb raw(copy);
  EXPECT_EQ(raw.Value("pragma integrity_check"), "ok");
  EXPECT_EQ(raw.Count("select count(*) from T"), 2);
}

}  // namespace
