// The three classes between the library and SQLite: a connection with the library's engine
// settings, a transaction on a connection of its own, and one statement to run, step and read.
// Every engine failure becomes a lumetra::err::CException carrying FormatSqlError's text.
// Text crosses to the engine as UTF-8 (the ANSI code page here); values travel only as bound
// parameters (CSql), never inside statement text.
#pragma once

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lumetra {

typedef std::vector<std::vector<std::wstring>> DbRows;

// A statement text with "?" placeholders and the values for them, in order.
struct CSql {
  typedef std::variant<std::wstring, int> Value;
  std::wstring text;
  std::vector<Value> values;
};

// The lines "SQL statement: ", "\tSQL error message: " (when the engine has one) and
// "\tsqlite3_prepare() call failed with error code = " (code 0: the handle's current code).
std::wstring FormatSqlError(sqlite3* handle, const std::wstring& text, int code);

class CDbConnection {
public:
  // Opens (creating when missing) and applies the machine-wide "library.*" engine settings.
  explicit CDbConnection(const std::wstring& path);
  // Closes; a refusal is logged (a destructor must not throw).
  virtual ~CDbConnection();
  CDbConnection(const CDbConnection&) = delete;
  CDbConnection& operator=(const CDbConnection&) = delete;

  void SetAutoVacuum(bool on);
  void SetBusyTimeout(int milliseconds);
  void SetCountChanges(bool on);
  void SetReadUncommitted(bool on);
  // Whether the connections that the calling thread opens after this join the shared cache of
  // their file; the switch belongs to the thread, as it did in the engine this was made for.
  void SetSharedCache(bool on);
  void SetTempStore(int store);
  void SetCacheSize(int pages);
  void SetSynchronous(bool on);
  // The engine's page cache and memory map sized for the database file as it is now: the file is
  // read through a map of twice its size (at least 1 GiB; the engine caps it), and a quarter of
  // it (16 to 64 MiB) is cached. Pages read through the map take no cache memory.
  void SizeForDatabase();

  enum class eIntegrity { kOk, kCorrupt, kUnknown };
  // True only for a database that checked "ok"; a check that could not run answers false.
  bool CheckIntegrity();
  // Tells a damaged file (kCorrupt) from a check that could not run (kUnknown: busy, locked,
  // I/O, memory), so that no caller deletes a sound database for a passing reason.
  eIntegrity CheckIntegrityResult(std::wstring* detail = nullptr);

  sqlite3* GetHandle() const { return m_handle; }
  const std::wstring& GetPath() const { return m_path; }

  // Compiled statements kept for reuse by their text (see CDbStatement::Compile).
  sqlite3_stmt* TakeCached(const std::string& sql);
  void GiveBack(const std::string& sql, sqlite3_stmt* statement);

private:
  void RunPragma(const std::wstring& text);

  sqlite3* m_handle = nullptr;  // owned; used by one thread at a time
  std::wstring m_path;
  std::unordered_map<std::string, sqlite3_stmt*> m_cache;  // owned, finalized before the close
};

class CDbStatement {
public:
  explicit CDbStatement(CDbConnection* connection);
  virtual ~CDbStatement();
  CDbStatement(const CDbStatement&) = delete;
  CDbStatement& operator=(const CDbStatement&) = delete;

  void Compile(const std::wstring& sql);
  // A text without values (pragmas, transaction control, schema statements; it may hold several
  // statements): run once; with compile it is also compiled for NextRow.
  void Execute(const std::wstring& sql, bool compile);
  // A text without values, run with its rows appended to rows (each a list of column texts).
  void Execute(const std::wstring& sql, DbRows* rows);
  // One statement with bound values: compiled, bound, stepped to its end; its rows are appended
  // to rows when given. A text that holds more than one statement is refused.
  void Run(const CSql& sql, DbRows* rows = nullptr);
  // As Run without rows, but the engine's answer is returned instead of thrown (the statement is
  // then released): SQLITE_DONE on success; errorText then receives FormatSqlError's text.
  int TryRun(const CSql& sql, std::wstring* errorText = nullptr);
  CDbConnection* GetConnection() const { return m_connection; }
  // Column names of the last Execute with rows.
  const std::vector<std::wstring>& GetColumnNames() const { return m_columnNames; }

  bool NextRow();
  bool GetString(std::wstring& out);
  void GetInt(int& out);
  void Reset();
  void Finalize();

  void Bind(int index, const std::wstring& value);
  void Bind(int index, int value);
  void Bind(int index, double value);
  void BindNull(int index);

private:
  static int RowCallback(void* statement, int count, char** values, char** names);
  void BindAll(const CSql& sql);

  CDbConnection* m_connection;  // not owned
  std::wstring m_sql;
  std::string m_compiledText;  // the UTF-8 text m_statement was compiled from
  sqlite3_stmt* m_statement = nullptr;
  int m_columnCount = 0;
  int m_cursor = 0;
  DbRows* m_rows = nullptr;  // not owned
  std::vector<std::wstring> m_columnNames;
};

class CDbTransaction {
public:
  // A connection of its own on the path, a deferred transaction begun, and its one statement.
  explicit CDbTransaction(const std::wstring& path);
  // Commits when not ended; a failed commit is logged here (End reports it to callers).
  virtual ~CDbTransaction();
  CDbTransaction(const CDbTransaction&) = delete;
  CDbTransaction& operator=(const CDbTransaction&) = delete;

  void Begin();
  CDbStatement* GetStatement();
  // Commits or rolls back, then closes the connection. A commit the engine refuses is rolled
  // back and thrown: the writes of the transaction are not in the database.
  void End(bool commit);
  bool IsEnded() const { return m_ended; }

private:
  CDbStatement* m_statement = nullptr;    // owned
  CDbConnection* m_connection = nullptr;  // owned; null once ended
  bool m_ended = false;
};

// Whether the connections that the calling thread opens from now on join the process's shared
// cache of their file (CDbConnection::SetSharedCache does the same). Only on a thread allowed
// to share (a library's worker); every other thread's connections keep caches of their own.
void EnableSharedCache(bool on);
void AllowSharedCacheOnThisThread();

// Whether an engine's answer says that the file itself is damaged: its pages are malformed, or it
// is no database at all (a wrong header).
bool IsDamagedFileCode(int code);

// Copies a database through the engine's online backup (never as a file copy), so the copy is
// consistent even while other connections have the source open. Throws CException on failure.
void CopyDatabase(const std::wstring& from, const std::wstring& to);

// Deletes a database file together with its rollback journal, so that a stale journal can
// never be played into a file that later takes the name.
void DeleteDatabaseFile(const std::wstring& path);

}  // namespace lumetra
