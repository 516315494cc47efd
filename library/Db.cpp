// The database connection layer (see Db.h): connections with the library's engine settings and
// its "like", statements with bound values and a per-connection cache of compiled statements,
// transactions on connections of their own, and the online-backup copy.
#include "library/Db.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <sqlite3.h>

#include <algorithm>
#include <cwchar>
#include <memory>

namespace lumetra {

namespace {

// In the engine this layer was made for, the shared-cache switch and the cache belonged to the
// thread. The engine here keeps one cache per file for the whole process, so each connection
// asks for its cache itself, and only a library's worker shares: a connection that a caller's
// thread opens (an integrity check during a write, say) must never meet the worker's table
// locks, which are not waited for as file locks are.
thread_local bool t_sharedCache = false;
thread_local bool t_sharingThread = false;

const size_t kMaxCachedStatements = 64;

std::string ToEngine(const std::wstring& text) { return lumetra::str::ConvertW2A(text, CP_ACP); }

std::wstring FromEngine(const unsigned char* text) {
  if (!text) return std::wstring();
  return lumetra::str::ConvertA2W(reinterpret_cast<const char*>(text), CP_ACP);
}

// A CException logs itself when it is built; here it is built for its log line only.
void LogDbError(const char* function, int code, const std::wstring& text) {
  lumetra::err::CException logged(code, text, __FILE__, function, __LINE__);
  logged.Handled(true);
}

bool OnlySeparators(const char* tail) {
  for (; tail && *tail; ++tail) {
    if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\r' && *tail != '\n') return false;
  }
  return true;
}

// ---- the searches' "like" ---------------------------------------------------------------------
// The engine's own "like" ignores the case of ASCII letters only; a search ignores it for every
// letter. Each connection therefore replaces like(pattern, value [, escape]) with one that folds
// both texts through the layer's one case fold (CharLowerBuffW) and then matches as the engine
// does: % any run of characters, _ any one, the escape character making the next one plain, a
// NULL argument giving NULL, and the engine's limit on the pattern's length.

// A pattern, folded, as its parts: a plain character, kOne (_) or kAny (%).
struct LikePattern {
  static constexpr wchar_t kOne = static_cast<wchar_t>(-1);
  static constexpr wchar_t kAny = static_cast<wchar_t>(-2);
  std::wstring parts;
};

// UTF-8 text as wide text with every letter folded, into out (whose storage is kept).
void FoldedText(const unsigned char* text, int bytes, std::wstring& out) {
  out.resize(static_cast<size_t>(bytes));
  // Most names are ASCII, which folds here without decoding: a search reads every row's four.
  int i = 0;
  for (; i < bytes && text[i] < 0x80; ++i) {
    const unsigned char c = text[i];
    out[static_cast<size_t>(i)] = static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (i == bytes) return;
  const int length =
      bytes > 0 ? MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text), bytes, out.data(), bytes) : 0;
  out.resize(static_cast<size_t>(length));
  CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
}

// Null for a pattern that ends in the escape character, which matches nothing.
std::unique_ptr<LikePattern> MakeLikePattern(const std::wstring& folded, bool escaped, wchar_t escape) {
  auto pattern = std::make_unique<LikePattern>();
  for (size_t i = 0; i < folded.size(); ++i) {
    const wchar_t c = folded[i];
    if (escaped && c == escape) {
      if (++i == folded.size()) return nullptr;
      pattern->parts += folded[i];
    } else if (c == L'%') {
      if (pattern->parts.empty() || pattern->parts.back() != LikePattern::kAny) pattern->parts += LikePattern::kAny;
    } else {
      pattern->parts += c == L'_' ? LikePattern::kOne : c;
    }
  }
  return pattern;
}

// The one-pass match with a return to the last %: a later % makes an earlier one's choice final.
bool LikeMatches(const std::wstring& parts, const std::wstring& text) {
  size_t p = 0, t = 0, anyAt = std::wstring::npos, resumeAt = 0;
  while (t < text.size()) {
    if (p < parts.size() && parts[p] == LikePattern::kAny) {
      anyAt = p++;
      resumeAt = t;
    } else if (p < parts.size() && (parts[p] == LikePattern::kOne || parts[p] == text[t])) {
      ++p;
      ++t;
    } else if (anyAt != std::wstring::npos) {
      p = anyAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < parts.size() && parts[p] == LikePattern::kAny) ++p;
  return p == parts.size();
}

void FoldedLike(sqlite3_context* context, int count, sqlite3_value** values) {
  const unsigned char* patternText = sqlite3_value_text(values[0]);
  const int patternBytes = sqlite3_value_bytes(values[0]);
  const unsigned char* text = sqlite3_value_text(values[1]);
  const int textBytes = sqlite3_value_bytes(values[1]);
  if (patternBytes > sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  wchar_t escape = 0;
  if (count == 3) {
    std::wstring folded;
    const unsigned char* escapeText = sqlite3_value_text(values[2]);
    if (!escapeText) return;
    FoldedText(escapeText, sqlite3_value_bytes(values[2]), folded);
    if (folded.size() != 1) {
      sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = folded[0];
  }
  if (!patternText || !text) return;
  // A search asks with one pattern for every row: it is folded once and kept with the statement.
  const LikePattern* pattern = count == 2 ? static_cast<LikePattern*>(sqlite3_get_auxdata(context, 0)) : nullptr;
  std::unique_ptr<LikePattern> made;
  if (!pattern) {
    std::wstring folded;
    FoldedText(patternText, patternBytes, folded);
    made = MakeLikePattern(folded, count == 3, escape);
    if (!made) {
      sqlite3_result_int(context, 0);
      return;
    }
    pattern = made.get();
  }
  thread_local std::wstring folded;
  FoldedText(text, textBytes, folded);
  sqlite3_result_int(context, LikeMatches(pattern->parts, folded) ? 1 : 0);
  // the engine deletes a kept pattern when the statement no longer needs it
  if (made && count == 2)
    sqlite3_set_auxdata(context, 0, made.release(),
                        [](void* kept) { std::default_delete<LikePattern>()(static_cast<LikePattern*>(kept)); });
}

}  // namespace

std::wstring FormatSqlError(sqlite3* handle, const std::wstring& text, int code) {
  std::wstring out = L"SQL statement: " + text + L"\n";
  std::wstring message = handle ? FromEngine(reinterpret_cast<const unsigned char*>(sqlite3_errmsg(handle))) : L"";
  if (!message.empty()) out += L"\tSQL error message: " + message + L"\n";
  if (code == 0 && handle) code = sqlite3_errcode(handle);
  out += L"\tsqlite3_prepare() call failed with error code = " + std::to_wstring(code) + L"\n";
  return out;
}

// ---- CDbConnection ---------------------------------------------------------------------------

CDbConnection::CDbConnection(const std::wstring& path) : m_path(path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                    (t_sharedCache && t_sharingThread ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE);
  int rc = sqlite3_open_v2(lumetra::str::ConvertW2UTF8(path).c_str(), &m_handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::wstring text = FormatSqlError(m_handle, path, rc);
    sqlite3_close(m_handle);
    m_handle = nullptr;
    LUMETRA_THROW_CODE_IN("CDbConnection::CDbConnection", rc, text);
  }
  const int functionFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (int count : {2, 3}) {
    rc = sqlite3_create_function_v2(m_handle, "like", count, functionFlags, nullptr, FoldedLike, nullptr, nullptr,
                                    nullptr);
    if (rc != SQLITE_OK) {
      std::wstring text = FormatSqlError(m_handle, L"sqlite3_create_function_v2", rc);
      sqlite3_close(m_handle);
      m_handle = nullptr;
      LUMETRA_THROW_CODE_IN("CDbConnection::CDbConnection", rc, text);
    }
  }
  try {
    lumetra::settings::CGlobalSettings settings(KEY_READ);
    SetAutoVacuum(settings.FindBool(L"library.dbautovacuum", true));
    SetBusyTimeout(settings.FindInt(L"library.busytimeoutmsecs", 1000));
    SetCountChanges(settings.FindBool(L"library.dbcountchanges", false));
    SetReadUncommitted(settings.FindBool(L"library.readuncommitted", true));
    SetSharedCache(settings.FindBool(L"library.sharedcache", true));
    SetTempStore(settings.FindInt(L"library.dbtempstore", 2));
  } catch (...) {
    sqlite3_close(m_handle);
    m_handle = nullptr;
    throw;
  }
}

CDbConnection::~CDbConnection() {
  for (auto& entry : m_cache) sqlite3_finalize(entry.second);
  m_cache.clear();
  if (!m_handle) return;
  int rc = sqlite3_close(m_handle);
  if (rc != SQLITE_OK) {
    LogDbError("CDbConnection::~CDbConnection", rc, FormatSqlError(m_handle, L"sqlite3_close", rc));
    sqlite3_close_v2(m_handle);  // closes once the last statement is gone
  }
}

void CDbConnection::RunPragma(const std::wstring& text) {
  CDbStatement statement(this);
  statement.Execute(text, true);
}

void CDbConnection::SetAutoVacuum(bool on) {
  // The mode can change only while the file is still empty; on any other file setting it would
  // change nothing, yet it asks for the write lock, and so fails whenever another connection is
  // in the middle of a write (the shared transaction, say).
  CDbStatement pages(this);
  pages.Compile(L"pragma page_count;");
  int count = 0;
  if (pages.NextRow()) pages.GetInt(count);
  pages.Finalize();
  if (count == 0) RunPragma(std::wstring(L"pragma auto_vacuum = ") + (on ? L"1" : L"0"));
}

void CDbConnection::SetBusyTimeout(int milliseconds) {
  if (!m_handle) LUMETRA_THROW_MSG_IN("CDbConnection::SetBusyTimeout", L"bad db conn.");
  int rc = sqlite3_busy_timeout(m_handle, milliseconds);
  if (rc != SQLITE_OK)
    LUMETRA_THROW_CODE_IN("CDbConnection::SetBusyTimeout", rc, FormatSqlError(m_handle, L"sqlite3_busy_timeout", rc));
}

void CDbConnection::SetCountChanges(bool on) {
  RunPragma(std::wstring(L"pragma count_changes = ") + (on ? L"1" : L"0"));
}

void CDbConnection::SetReadUncommitted(bool on) {
  RunPragma(std::wstring(L"pragma read_uncommitted = ") + (on ? L"true" : L"false"));
}

void CDbConnection::SetSharedCache(bool on) { EnableSharedCache(on); }

void EnableSharedCache(bool on) { t_sharedCache = on; }

void AllowSharedCacheOnThisThread() { t_sharingThread = true; }

void CDbConnection::SetTempStore(int store) { RunPragma(L"pragma temp_store = " + std::to_wstring(store)); }

void CDbConnection::SetCacheSize(int pages) { RunPragma(L"pragma cache_size = " + std::to_wstring(pages)); }

void CDbConnection::SizeForDatabase() {
  CDbStatement size(this);
  DbRows rows;
  size.Run({L"select page_count * page_size from pragma_page_count , pragma_page_size ;", {}}, &rows);
  const long long bytes = rows.empty() || rows[0].empty() ? 0 : std::wcstoll(rows[0][0].c_str(), nullptr, 10);
  const long long map = std::max(2 * bytes, 1LL << 30);
  const long long cacheKiB = std::clamp(bytes / 4 / 1024, 16LL * 1024, 64LL * 1024);
  RunPragma(L"pragma mmap_size = " + std::to_wstring(map));
  RunPragma(L"pragma cache_size = -" + std::to_wstring(cacheKiB));
}

void CDbConnection::SetSynchronous(bool on) {
  RunPragma(std::wstring(L"pragma synchronous = ") + (on ? L"ON" : L"OFF"));
}

bool CDbConnection::CheckIntegrity() { return CheckIntegrityResult() == eIntegrity::kOk; }

bool IsDamagedFileCode(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

CDbConnection::eIntegrity CDbConnection::CheckIntegrityResult(std::wstring* detail) {
  // A damaged file is told apart from a check that could not run, by the engine's answer.
  auto failed = [&](int rc) {
    if (detail) *detail = FormatSqlError(m_handle, L"pragma integrity_check;", rc);
    return IsDamagedFileCode(rc) ? eIntegrity::kCorrupt : eIntegrity::kUnknown;
  };
  if (!m_handle) return eIntegrity::kUnknown;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(m_handle, "pragma integrity_check;", -1, &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return failed(rc);
  }
  eIntegrity result = eIntegrity::kOk;  // no row, or a row without a column, passes
  rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_count(statement) > 0) {
      std::wstring text = FromEngine(sqlite3_column_text(statement, 0));
      if (lumetra::str::Compare(text, L"ok", true) != 0) {
        result = eIntegrity::kCorrupt;
        if (detail) *detail = text;
      }
    }
  } else if (rc != SQLITE_DONE) {
    result = failed(rc);
  }
  sqlite3_finalize(statement);
  return result;
}

sqlite3_stmt* CDbConnection::TakeCached(const std::string& sql) {
  auto it = m_cache.find(sql);
  if (it == m_cache.end()) return nullptr;
  sqlite3_stmt* statement = it->second;
  m_cache.erase(it);
  return statement;
}

void CDbConnection::GiveBack(const std::string& sql, sqlite3_stmt* statement) {
  // reset answers the last step's error again, which was reported when it happened
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (m_cache.size() >= kMaxCachedStatements || !m_cache.emplace(sql, statement).second) sqlite3_finalize(statement);
}

// ---- CDbStatement ----------------------------------------------------------------------------

CDbStatement::CDbStatement(CDbConnection* connection) : m_connection(connection) {}

CDbStatement::~CDbStatement() { Finalize(); }

void CDbStatement::Compile(const std::wstring& sql) {
  if (m_statement) Finalize();
  m_sql = sql;
  std::string text = ToEngine(sql);
  m_statement = m_connection->TakeCached(text);
  if (!m_statement) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(m_connection->GetHandle(), text.c_str(), -1, &m_statement, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(m_statement);
      m_statement = nullptr;
      LUMETRA_THROW_CODE_IN("CDbStatement::Compile", rc, FormatSqlError(m_connection->GetHandle(), sql, rc));
    }
    // Only single statements are kept for reuse, so a cached one never stands for a longer text.
    if (!OnlySeparators(tail)) {
      m_compiledText.clear();
      return;
    }
  }
  m_compiledText = text;
}

void CDbStatement::Execute(const std::wstring& sql, bool compile) {
  Finalize();
  m_sql = sql;
  if (compile) Compile(sql);
  int rc = sqlite3_exec(m_connection->GetHandle(), ToEngine(sql).c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_ROW)
    LUMETRA_THROW_CODE_IN("CDbStatement::Execute", rc, FormatSqlError(m_connection->GetHandle(), sql, rc));
}

void CDbStatement::Execute(const std::wstring& sql, DbRows* rows) {
  Finalize();
  m_sql = sql;
  m_rows = rows;
  Compile(sql);
  int rc = sqlite3_exec(m_connection->GetHandle(), ToEngine(sql).c_str(), &CDbStatement::RowCallback, this, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_ROW)
    LUMETRA_THROW_CODE_IN("CDbStatement::Execute", rc, FormatSqlError(m_connection->GetHandle(), sql, rc));
}

int CDbStatement::RowCallback(void* statement, int count, char** values, char** names) {
  CDbStatement* self = static_cast<CDbStatement*>(statement);
  std::vector<std::wstring> row;
  row.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) row.push_back(FromEngine(reinterpret_cast<const unsigned char*>(values[i])));
  if (self->m_columnNames.empty()) {
    for (int i = 0; i < count; ++i)
      self->m_columnNames.push_back(FromEngine(reinterpret_cast<const unsigned char*>(names[i])));
  }
  if (self->m_rows) self->m_rows->push_back(std::move(row));
  return 0;
}

void CDbStatement::BindAll(const CSql& sql) {
  int index = 1;
  for (const CSql::Value& value : sql.values) {
    if (const int* number = std::get_if<int>(&value))
      Bind(index++, *number);
    else
      Bind(index++, std::get<std::wstring>(value));
  }
}

void CDbStatement::Run(const CSql& sql, DbRows* rows) {
  Compile(sql.text);
  if (m_compiledText.empty()) {
    Finalize();
    LUMETRA_THROW_MSG_IN("CDbStatement::Run", L"SQL statement: " + sql.text + L"\n\tholds more than one statement\n");
  }
  BindAll(sql);
  const int columns = sqlite3_column_count(m_statement);
  for (;;) {
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::wstring text = FormatSqlError(m_connection->GetHandle(), sql.text, rc);
      Finalize();
      LUMETRA_THROW_CODE_IN("CDbStatement::Run", rc, text);
    }
    if (!rows) continue;
    std::vector<std::wstring> row;
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) row.push_back(FromEngine(sqlite3_column_text(m_statement, i)));
    rows->push_back(std::move(row));
  }
  Finalize();
}

int CDbStatement::TryRun(const CSql& sql, std::wstring* errorText) {
  Compile(sql.text);
  BindAll(sql);
  int rc;
  do {
    rc = sqlite3_step(m_statement);
  } while (rc == SQLITE_ROW);
  if (rc != SQLITE_DONE && errorText) *errorText = FormatSqlError(m_connection->GetHandle(), sql.text, rc);
  Finalize();
  return rc;
}

bool CDbStatement::NextRow() {
  m_cursor = 0;
  int rc = sqlite3_step(m_statement);
  if (rc == SQLITE_DONE) {
    m_columnCount = 0;
    Reset();
    return false;
  }
  if (rc == SQLITE_ROW) {
    if (m_columnCount == 0) m_columnCount = sqlite3_column_count(m_statement);
    return true;
  }
  LUMETRA_THROW_CODE_IN("CDbStatement::NextRow", rc, L"error: sqlite3_step() failed!");
}

bool CDbStatement::GetString(std::wstring& out) {
  if (m_cursor >= m_columnCount) return false;
  out = FromEngine(sqlite3_column_text(m_statement, m_cursor++));
  return true;
}

void CDbStatement::GetInt(int& out) {
  std::wstring text;
  GetString(text);
  out = lumetra::str::ToInt(text);
}

void CDbStatement::Reset() {
  int rc = sqlite3_reset(m_statement);
  if (rc != SQLITE_OK)
    LUMETRA_THROW_CODE_IN("CDbStatement::Reset", rc, FormatSqlError(m_connection->GetHandle(), L"sqlite3_reset()", rc));
}

void CDbStatement::Finalize() {
  if (m_statement) {
    // finalize answers the last step's error again, which was reported when it happened
    if (m_compiledText.empty())
      sqlite3_finalize(m_statement);
    else
      m_connection->GiveBack(m_compiledText, m_statement);
    m_statement = nullptr;
  }
  m_compiledText.clear();
  m_rows = nullptr;
  m_columnNames.clear();
  m_sql.clear();
  m_columnCount = 0;
  m_cursor = 0;
}

void CDbStatement::Bind(int index, const std::wstring& value) {
  std::string text = ToEngine(value);
  int rc = sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK)
    LUMETRA_THROW_CODE_IN("CDbStatement::Bind", rc, FormatSqlError(m_connection->GetHandle(), m_sql, rc));
}

void CDbStatement::Bind(int index, int value) {
  int rc = sqlite3_bind_int(m_statement, index, value);
  if (rc != SQLITE_OK)
    LUMETRA_THROW_CODE_IN("CDbStatement::Bind", rc, FormatSqlError(m_connection->GetHandle(), L"sqlite3_bind_int", rc));
}

void CDbStatement::Bind(int index, double value) {
  int rc = sqlite3_bind_double(m_statement, index, value);
  if (rc != SQLITE_OK)
    LUMETRA_THROW_CODE_IN("CDbStatement::Bind", rc,
                          FormatSqlError(m_connection->GetHandle(), L"sqlite3_bind_double", rc));
}

void CDbStatement::BindNull(int index) {
  int rc = sqlite3_bind_null(m_statement, index);
  if (rc != SQLITE_OK)
    LUMETRA_THROW_CODE_IN("CDbStatement::BindNull", rc,
                          FormatSqlError(m_connection->GetHandle(), L"sqlite3_bind_null", rc));
}

// ---- CDbTransaction --------------------------------------------------------------------------

CDbTransaction::CDbTransaction(const std::wstring& path) {
  auto connection = std::make_unique<CDbConnection>(path);
  m_connection = connection.get();
  Begin();
  m_statement = std::make_unique<CDbStatement>(m_connection).release();
  connection.release();
}

CDbTransaction::~CDbTransaction() {
  std::unique_ptr<CDbStatement> statement(m_statement);
  m_statement = nullptr;
  statement.reset();
  if (!m_ended) {
    try {
      End(true);
    } catch (...) {
      // the failure was logged when its exception was built
    }
  }
  std::unique_ptr<CDbConnection> connection(m_connection);
  m_connection = nullptr;
}

void CDbTransaction::Begin() {
  const wchar_t* kBegin = L" begin deferred transaction; ";
  int rc = sqlite3_exec(m_connection->GetHandle(), ToEngine(kBegin).c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK)
    LUMETRA_THROW_CODE_IN("CDbTransaction::Begin", rc, FormatSqlError(m_connection->GetHandle(), kBegin, rc));
}

CDbStatement* CDbTransaction::GetStatement() {
  if (!m_statement || m_ended) LUMETRA_THROW_MSG_IN("CDbTransaction::GetStatement", L"bad db statement.");
  return m_statement;
}

void CDbTransaction::End(bool commit) {
  if (m_ended) return;
  if (m_statement) m_statement->Finalize();
  std::unique_ptr<CDbConnection> connection(m_connection);
  m_connection = nullptr;
  m_ended = true;
  sqlite3* handle = connection->GetHandle();
  if (!commit) {
    sqlite3_exec(handle, " rollback transaction; ", nullptr, nullptr, nullptr);  // nothing to report
    return;
  }
  const wchar_t* kCommit = L" commit transaction; ";
  int rc = sqlite3_exec(handle, ToEngine(kCommit).c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return;
  // A refused commit (busy, disk full, I/O) leaves the transaction open: it is rolled back, so
  // the connection closes cleanly, and the loss is reported instead of passed over.
  std::wstring text = FormatSqlError(handle, kCommit, rc);
  sqlite3_exec(handle, " rollback transaction; ", nullptr, nullptr, nullptr);
  LUMETRA_THROW_CODE_IN("CDbTransaction::End", rc, text);
}

// ---- copies and deletion ---------------------------------------------------------------------

void CopyDatabase(const std::wstring& from, const std::wstring& to) {
  struct Handle {
    sqlite3* db = nullptr;
    ~Handle() { sqlite3_close_v2(db); }
  } source, target;
  auto fail = [](sqlite3* db, const std::wstring& text, int rc) {
    LUMETRA_THROW_CODE_IN("CopyDatabase", rc, FormatSqlError(db, text, rc));
  };
  int rc = sqlite3_open_v2(lumetra::str::ConvertW2UTF8(from).c_str(), &source.db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_PRIVATECACHE, nullptr);
  if (rc != SQLITE_OK) fail(source.db, from, rc);
  rc = sqlite3_open_v2(lumetra::str::ConvertW2UTF8(to).c_str(), &target.db,
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE, nullptr);
  if (rc != SQLITE_OK) fail(target.db, to, rc);
  sqlite3_busy_timeout(source.db, 1000);
  sqlite3_busy_timeout(target.db, 1000);
  sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source.db, "main");
  if (!backup) fail(target.db, L"sqlite3_backup_init", 0);
  // A writer elsewhere can hold the source for a while; the copy waits for it a bounded time.
  int attempts = 0;
  do {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++attempts < 200);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(target.db, L"sqlite3_backup_step", rc);
}

void DeleteDatabaseFile(const std::wstring& path) {
  lumetra::file::DeleteFileW(path);
  lumetra::file::DeleteFileW(path + L"-journal");
}

}  // namespace lumetra
