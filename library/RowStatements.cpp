// Row statements: the normalisation every value goes through, the row writer that turns a URL
// and an attribute map into a MEDIA row, and the small insert, update, delete and select
// statements of single rows. Values are bound; names come from the vocabulary.
#include "library/LibraryBase.h"

#include "library/MediaEditor.h"
#include "library/MediaKeys.h"
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <sqlite3.h>

#include <algorithm>

namespace lumetra {

namespace {

// Bound values per "in" statement: well below the engine's limit on parameters.
const size_t kInChunk = 500;

// Builds the condition from a map: two keys a and b give " where a = ? and b = ?". Values are
// appended behind whatever the vector already holds, so an update must push its set values before
// calling this, or placeholders and values no longer pair up. An empty map gives an empty text,
// and the statement then covers the whole table.
std::wstring WhereAll(const std::map<std::wstring, std::wstring>& keyMap, std::vector<CSql::Value>& values,
                      std::wstring (*normalize)(const std::wstring&)) {
  std::wstring text;
  for (const auto& key : keyMap) {
    text += (text.empty() ? L" where " : L" and ") + key.first + L" = ?";
    values.push_back(normalize(key.second));
  }
  return text;
}

// Only a text value is normalised; a number or other alternative is bound unchanged.
CSql::Value Normalized(const CSql::Value& value, std::wstring (*normalize)(const std::wstring&)) {
  if (const std::wstring* text = std::get_if<std::wstring>(&value)) return normalize(*text);
  return value;
}

// Splits the keys over as many statements as needed: 1200 keys give three, with 500, 500 and 200
// placeholders. No keys give no statement at all, so a delete built from an empty list removes
// nothing.
std::vector<CSql> InStatements(const std::wstring& head, const std::wstring& keyColumn,
                               const std::vector<CSql::Value>& keys, std::wstring (*normalize)(const std::wstring&)) {
  std::vector<CSql> statements;
  for (size_t start = 0; start < keys.size(); start += kInChunk) {
    CSql sql;
    sql.text = head + L" where " + keyColumn + L" in ( ";
    size_t end = std::min(keys.size(), start + kInChunk);
    for (size_t i = start; i < end; ++i) {
      sql.text += i > start ? L", ?" : L"?";
      sql.values.push_back(Normalized(keys[i], normalize));
    }
    sql.text += L" )";
    statements.push_back(std::move(sql));
  }
  return statements;
}

// verb table ( the map's columns ) values ( one placeholder each ), the values bound in map order.
CSql InsertStatement(const wchar_t* verb, const std::wstring& table, const std::map<std::wstring, std::wstring>& rowMap,
                     std::wstring (*normalize)(const std::wstring&)) {
  CSql insert;
  std::wstring columns, marks;
  for (const auto& entry : rowMap) {
    columns += (columns.empty() ? L"" : L" , ") + entry.first;
    marks += marks.empty() ? L"?" : L", ?";
    insert.values.push_back(normalize(entry.second));
  }
  insert.text = verb + table + L" ( " + columns + L" ) values ( " + marks + L" )";
  return insert;
}

}  // namespace

// Stored values and the values they are looked up by both pass through here, so a key given with
// outer blanks still matches the row written from it.
std::wstring CLibraryBase::normalizeValue(const std::wstring& value) {
  if (value.empty()) return value;
  std::wstring text = value;
  size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) {
    // The first non-empty piece between NUL characters (a text that the engine would otherwise
    // cut at its first NUL).
    std::wstring piece;
    size_t start = 0;
    // Skips leading NULs by finding empty pieces: for NUL NUL "ab" NUL "cd", start moves 0, 1, 2
    // and the piece is "ab". With NULs only, start passes the end of the text and the result is
    // empty.
    while (start <= text.size()) {
      size_t end = text.find(L'\0', start);
      if (end == std::wstring::npos) end = text.size();
      if (end > start) {
        piece = text.substr(start, end - start);
        break;
      }
      start = end + 1;
    }
    text = piece;
  }
  // Trimming comes after the cut, so blanks that stood next to a NUL go too.
  return lumetra::str::Trim(text, true, true);
}

// Fills the row in layers, later ones winning: empty columns, then the editor's attributes or the
// defaults, then the radio URL and type, then the caller's attributes, and last the view value.
// The order is what decides which source prevails.
void CLibraryBase::addMediaRow(const std::wstring& url, CDbTransaction* transaction,
                               const std::map<std::wstring, std::wstring>& attributes, int mode, int pending) {
  lumetra::thread::CLock lock(m_operationMutex);
  m_app->GetLogStream(IApp::LOGGER_DIAG) << url << L"\n";

  RowMap row;
  row[keys::URL] = L"";
  for (const wchar_t* column : keys::kMediaAttributeColumns) row[column] = L"";
  row[keys::PENDING] = pending == 1 ? keys::PENDING_ADD : L"";

  const bool radio = lumetra::str::GetProtocol(url) == keys::TYPE_RADIO;
  {
    CMediaEditorUse editor;
    if (!radio) {
      // For anything but radio the editor is asked even when the caller supplies attributes; those
      // are laid over its result below. For radio it is asked only when the caller supplies none.
      if (editor.Get()) editor.Get()->GetAttributes(url, row, false);
    } else if (attributes.empty() && editor.Get()) {
      editor.Get()->GetAttributes(url, row, true);
    }
    // Without the process-wide editor (no local library) the row still gets the defaults.
    if (!editor.Get()) ApplyMediaDefaults(url, row);
  }
  if (radio) {
    row[keys::URL] = url;
    row[keys::TYPE] = keys::TYPE_RADIO;
  }
  // Walks the row, not the attributes, so an attribute whose name is not a column of the row is
  // dropped instead of ending up in the SQL text.
  for (auto& entry : row) {
    auto given = attributes.find(entry.first);
    if (given != attributes.end()) entry.second = given->second;
  }
  // Set after the caller's attributes, which therefore cannot override the view.
  row[keys::LIBRARY_VIEW] = getViewValue();

  // A row already present keeps what only callers supply (rating, play count, dates, custom
  // texts), unless this caller supplies it.
  RowMap update = row;
  // Only the update map loses these columns; a new row is still inserted with all of them.
  for (const wchar_t* column : keys::kCallerOnlyColumns) {
    if (attributes.find(column) == attributes.end()) update.erase(column);
  }
  // The key is read from the finished row, because the editor or the caller's attributes may have
  // set a URL that differs from the argument.
  addRow(keys::MEDIA, {{keys::URL, row[keys::URL]}}, transaction, row, mode, &update);
}

// Modes 0 to 2 only insert or update the row; mode 3 also writes the current view value to the
// rows matching keyMap. The mode is checked first, so a bad one throws before anything is written.
void CLibraryBase::addRow(const std::wstring& table, const RowMap& keyMap, CDbTransaction* transaction,
                          const RowMap& rowMap, int mode, const RowMap* updateMap) {
  if (mode < 0 || mode > 3) LUMETRA_THROW_MSG_IN("CLibraryBase::addRow", L"\"Unknown DB state\"");
  insertRow(transaction, table, rowMap, keyMap, updateMap);
  if (mode == 3) updateColumn(transaction, table, keys::LIBRARY_VIEW, getViewValue(), keyMap);
}

// Tries the insert first and falls back to an update of the rows matching keyMap. Without an
// updateMap the update writes the same columns as the insert.
void CLibraryBase::insertRow(CDbTransaction* transaction, const std::wstring& table, const RowMap& rowMap,
                             const RowMap& keyMap, const RowMap* updateMap) {
  CDbStatement* statement = transaction->GetStatement();
  const CSql insert = InsertStatement(L"insert into ", table, rowMap, &CLibraryBase::normalizeValue);
  std::wstring error;
  int rc = statement->TryRun(insert, &error);
  if (rc == SQLITE_DONE) return;
  // Only a row that is present already (the unique URL) turns the insert into an update; any
  // other failure (busy, full disk) is an error, not a row silently left unwritten.
  if ((rc & 0xff) != SQLITE_CONSTRAINT) LUMETRA_THROW_CODE_IN("CLibraryBase::insertRow", rc, error);
  const RowMap& set = updateMap ? *updateMap : rowMap;
  CSql update;
  for (const auto& entry : set) {
    update.text += (update.text.empty() ? L"update " + table + L" set " : L" , ") + entry.first + L" = ?";
    update.values.push_back(normalizeValue(entry.second));
  }
  // With no column left to set, the existing row stays as it is.
  if (update.text.empty()) return;
  update.text += WhereAll(keyMap, update.values, &CLibraryBase::normalizeValue);
  statement->Run(update);
}

// Returns the key column of the row matching keyMap, inserting rowMap first if there is none. A
// key of 0 counts as not found. rowMap has to carry the values of keyMap, or the second select
// misses the new row and the result is 0.
int CLibraryBase::selectOrInsertRow(CDbTransaction* transaction, const std::wstring& keyColumn,
                                    const std::wstring& table, const RowMap& keyMap, const RowMap& rowMap) {
  CDbStatement* statement = transaction->GetStatement();
  CSql select;
  select.text = L"select " + keyColumn + L" from " + table;
  select.text += WhereAll(keyMap, select.values, &CLibraryBase::normalizeValue);
  DbRows rows;
  statement->Run(select, &rows);
  int found = rows.empty() || rows[0].empty() ? 0 : lumetra::str::ToInt(rows[0][0]);
  if (found != 0) return found;

  // "or replace" removes a row that collides on a unique column, so that row's other columns are
  // lost unless rowMap holds them.
  const CSql insert = InsertStatement(L"insert or replace into ", table, rowMap, &CLibraryBase::normalizeValue);
  statement->Run(insert);

  rows.clear();
  // The same select runs again to fetch the key, which the engine may have assigned during the
  // insert.
  statement->Run(select, &rows);
  if (rows.empty() || rows[0].empty()) return found;
  return lumetra::str::ToInt(rows[0][0]);
}

// Kind 2 ignores the flag. For other kinds, flags 0 and 1 delete the row, while 2 and 3 keep it
// and only change its view value; any other flag leaves the work list empty and nothing happens.
// The lock spans the pending check and the write that depends on it.
void CLibraryBase::deleteMediaRow(CDbTransaction* transaction, int mediaId, int flag, int kind) {
  lumetra::thread::CLock lock(m_operationMutex);
  CDbStatement* statement = transaction->GetStatement();
  const std::wstring id = std::to_wstring(mediaId);
  std::vector<CSql> work;
  if (kind == 2) {
    // A row still waiting to be copied to the device never reached it: it goes at once. Any
    // other row waits to be deleted from the device.
    DbRows rows;
    runAll(statement, makeSelectIn(keys::MEDIA, {keys::PENDING}, keys::MEDIA_ID, {mediaId}), &rows);
    // A missing row counts as not pending; the update that follows then matches nothing.
    const bool pendingAdd = !rows.empty() && !rows[0].empty() && rows[0][0] == keys::PENDING_ADD;
    if (pendingAdd)
      work = makeDeleteIn(keys::MEDIA, keys::MEDIA_ID, {mediaId});
    else
      work = {makeUpdateByKey(keys::MEDIA_ID, keys::MEDIA, keys::PENDING, keys::PENDING_DELETE, id)};
  } else if (flag == 0 || flag == 1) {
    work = makeDeleteIn(keys::MEDIA, keys::MEDIA_ID, {mediaId});
  } else if (flag == 2) {
    work = {makeUpdateByKey(keys::MEDIA_ID, keys::MEDIA, keys::LIBRARY_VIEW, L"0", id)};
  } else if (flag == 3) {
    work = {makeUpdateByKey(keys::MEDIA_ID, keys::MEDIA, keys::LIBRARY_VIEW, L"1", id)};
  }
  runAll(statement, work);
}

void CLibraryBase::updateColumn(CDbTransaction* transaction, const std::wstring& table, const std::wstring& column,
                                const std::wstring& value, const RowMap& keyMap) {
  CSql update;
  update.text = L"update " + table + L" set " + column + L" = ?";
  // The new value is bound ahead of the key values because its placeholder comes first in the
  // text.
  update.values.push_back(normalizeValue(value));
  update.text += WhereAll(keyMap, update.values, &CLibraryBase::normalizeValue);
  transaction->GetStatement()->Run(update);
}

CSql CLibraryBase::makeUpdateByKey(const std::wstring& keyColumn, const std::wstring& table, const std::wstring& column,
                                   const std::wstring& value, const std::wstring& keyValue) {
  if (keyColumn.empty()) LUMETRA_THROW_MSG_IN("CLibraryBase::makeUpdateByKey", L"no key column.");
  return {L"update " + table + L" set " + column + L" = ? where " + keyColumn + L" = ?",
          {normalizeValue(value), normalizeValue(keyValue)}};
}

// An empty keyMap yields a delete of every row in the table.
CSql CLibraryBase::makeDeleteWhere(const std::wstring& table, const RowMap& keyMap) {
  CSql sql;
  sql.text = L"delete from " + table;
  sql.text += WhereAll(keyMap, sql.values, &CLibraryBase::normalizeValue);
  return sql;
}

std::vector<CSql> CLibraryBase::makeDeleteIn(const std::wstring& table, const std::wstring& keyColumn,
                                             const std::vector<CSql::Value>& keys) {
  if (keyColumn.empty()) LUMETRA_THROW_MSG_IN("CLibraryBase::makeDeleteIn", L"no key column.");
  return InStatements(L"delete from " + table, keyColumn, keys, &CLibraryBase::normalizeValue);
}

// Result columns follow the order of the list. A key repeated within one chunk yields its row
// once, but at positions 0 and 500 it falls into two statements and the row is read twice.
std::vector<CSql> CLibraryBase::makeSelectIn(const std::wstring& table, const std::vector<std::wstring>& columns,
                                             const std::wstring& keyColumn, const std::vector<CSql::Value>& keys) {
  std::wstring list;
  for (const std::wstring& column : columns) list += (list.empty() ? L"" : L", ") + column;
  return InStatements(L"select " + list + L" from " + table, keyColumn, keys, &CLibraryBase::normalizeValue);
}

// Runs the statements in list order, handing each the same rows; an empty list leaves rows as the
// caller passed it.
void CLibraryBase::runAll(CDbStatement* statement, const std::vector<CSql>& sqls, DbRows* rows) {
  for (const CSql& sql : sqls) statement->Run(sql, rows);
}

}  // namespace lumetra
