// The query operations on the worker: the setters of the per-view query state and the reads
// behind the browse trees, grids and counts. Every read runs one statement of the query builder
// on the query connection, which sees the shared transaction's uncommitted rows.
#include "library/LibraryBase.h"

#include "library/MediaKeys.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

namespace lumetra {

namespace {

// Playlists and their entries are read from tables of their own; every other node is a grouping of
// the MEDIA rows, so its table is MEDIA.
std::wstring TableOf(const std::wstring& node) {
  return node == keys::PLAYLIST || node == keys::PLAYLISTMEDIA ? node : std::wstring(keys::MEDIA);
}

// The first name of a level is its node, not a column, so it is left out: a level {node, A, B}
// names the columns A and B. Names already in the result stay, and a level outside the table
// leaves the result unnamed.
void NameColumns(QueryResult& result, const LevelTable& levels, int level) {
  if (!result.columns.empty() || level < 0 || level >= static_cast<int>(levels.size())) return;
  result.columns.assign(levels[level].begin() + (levels[level].empty() ? 0 : 1), levels[level].end());
}

}  // namespace

// ---- the query state --------------------------------------------------------------------------
// The setters take the operation mutex too, so SetView on a caller's thread never meets them.

void CLibraryBase::InternalSetQueryParams(int view, const QueryParams& params) {
  lumetra::thread::CLock lock(m_operationMutex);
  // Checked before the stored set is touched, so refused parameters leave the view's earlier state
  // whole.
  checkQueryParams(params);
  QuerySet* set = view == kLibraryView || view == kPortableView ? &m_setA : view == kPlaylistView ? &m_setB : nullptr;
  // Only the stored set of the view changes here, not the current m_levels and m_sorts. A view
  // number without a set is ignored.
  if (!set) return;
  set->levels = params.levels;
  set->sorts = params.sorts;
  // New parameters drop the view's search, so a caller that wants one sets the text after the
  // parameters, not before.
  set->searchText.clear();
}

void CLibraryBase::InternalSetQuerySearchText(int view, const std::wstring& text) {
  lumetra::thread::CLock lock(m_operationMutex);
  // The current view and the current search text change for any view number, also for one that has
  // no stored set.
  m_view = view;
  const std::wstring normalized = normalizeValue(text);
  if (view == kLibraryView || view == kPortableView)
    m_setA.searchText = normalized;
  else if (view == kPlaylistView)
    m_setB.searchText = normalized;
  m_searchText = normalized;
}

void CLibraryBase::InternalSetUser(const std::wstring& user) {
  lumetra::thread::CLock lock(m_operationMutex);
  m_user = user;
}

// ---- the reads --------------------------------------------------------------------------------

int CLibraryBase::InternalGetTableCount(int view, const std::wstring& node) {
  lumetra::thread::CLock lock(m_operationMutex);
  if (!m_query) return 0;
  setupView(view);
  const std::wstring table = TableOf(node);
  if (!tableExists(table)) LUMETRA_THROW_MSG_IN("CLibraryBase::InternalGetTableCount", table + L" does not exist.");
  CDbStatement statement(m_query.get());
  QueryParams params;
  // The count is asked as the only column of a made-up level 0, so the answer is one row with one
  // value.
  params.levels = {{table, countOfKeys(getKeyColumn(node))}};
  DbRows rows;
  const int first[2] = {0, 1};
  QueryRequest request(&statement, &params, &rows, 0, first, true);
  buildQuery({}, request);
  if (rows.empty() || rows[0].empty()) return 0;
  return lumetra::str::ToInt(rows[0][0]);
}

std::wstring CLibraryBase::InternalGetTableNameID(int view, const int& level) {
  lumetra::thread::CLock lock(m_operationMutex);
  setupView(view);
  // A level that is missing, empty or headed by a node outside the key table answers with an empty
  // string, which callers must take as "no key column".
  if (level < 0 || level >= static_cast<int>(m_levels.size()) || m_levels[level].empty()) return std::wstring();
  if (!isKnownNode(m_levels[level][0])) return std::wstring();
  return getKeyColumn(m_levels[level][0]);
}

void CLibraryBase::InternalGetMetrics(int view, const std::vector<std::vector<std::wstring>>& requests,
                                      const std::vector<std::vector<std::pair<int, std::wstring>>>& filters,
                                      QueryResult& result) {
  lumetra::thread::CLock lock(m_operationMutex);
  if (!m_query) return;
  setupView(view);
  ConditionList conditions;
  // Each pair is (level, value) and becomes a condition on the key column of that level's node.
  // The groups are flattened into one list, and pairs naming a level the view lacks are skipped.
  for (const auto& filter : filters) {
    for (const auto& pair : filter) {
      if (pair.first < 0 || pair.first >= static_cast<int>(m_levels.size()) || m_levels[pair.first].empty()) continue;
      conditions.emplace_back(getKeyColumn(m_levels[pair.first][0]), pair.second);
    }
  }
  for (const auto& columns : requests) {
    if (columns.empty()) continue;
    setupView(view);
    const std::wstring& node = columns[0];
    checkNode(node);
    QueryParams params;
    params.levels = {{node}};
    for (size_t i = 1; i < columns.size(); ++i) {
      // The name goes into the statement as text, not as a bound value, so it must pass the
      // vocabulary check before it is joined in.
      checkColumn(columns[i]);
      // Key columns are counted and other columns summed. Keys count once per distinct value,
      // except under PLAYLISTMEDIA, where a track listed twice in a playlist counts twice.
      if (isKeyColumn(columns[i]))
        params.levels[0].push_back((node != keys::PLAYLISTMEDIA ? L"count( distinct " : L"count( ") + columns[i] +
                                   L")");
      else
        params.levels[0].push_back(L"sum(" + columns[i] + L")");
    }
    if (result.columns.empty()) result.columns.assign(columns.begin() + 1, columns.end());
    CDbStatement statement(m_query.get());
    QueryRequest request(&statement, &params, &result.rows, 0, nullptr, true);
    // The conditions are alternatives: values 5 and 7 for one key take in the rows of both, where
    // "and" would match none.
    request.combinator = L"or";
    buildQuery(conditions, request);
  }
}

void CLibraryBase::InternalQuery(QueryResult& result, const int& level, const int* paging,
                                 const ConditionList& conditions, int view, const QueryParams& params,
                                 const std::wstring& searchText) {
  lumetra::thread::CLock lock(m_operationMutex);
  if (!m_query) return;
  checkQueryParams(params);
  // Read before setupView, which makes the given view current.
  const int remembered = m_view;
  setupView(view);
  // The given parameters and search text serve this one query; what the set-up made current
  // and the view number come back after it, also when it throws.
  struct Restore {
    CLibraryBase& self;
    int view;
    LevelTable levels;
    SortTable sorts;
    // Declared after the lock, this object is destroyed before it, so the state is put back while
    // the mutex is still held.
    ~Restore() {
      self.m_levels = std::move(levels);
      self.m_sorts = std::move(sorts);
      self.m_view = view;
    }
  } restore{*this, remembered, m_levels, m_sorts};
  m_levels = params.levels;
  m_sorts = params.sorts;
  m_searchText = searchText;
  queryLevel(result, level, paging, conditions, params);
}

void CLibraryBase::InternalQueryMetadata(int view, QueryResult& result, const int& level, const int* paging,
                                         const ConditionList& filter) {
  lumetra::thread::CLock lock(m_operationMutex);
  if (!m_query) return;
  setupView(view);
  ConditionList condition;
  if (!filter.empty()) condition.push_back(filter[0]);
  // A copy of the current levels, so that putting MEDIA in place of the node below changes this
  // read only and not the view's own table.
  QueryParams params{m_levels, m_sorts};
  if (level >= 0 && level < static_cast<int>(params.levels.size()) && !params.levels[level].empty() &&
      params.levels[level][0] != keys::PLAYLIST && params.levels[level][0] != keys::PLAYLISTMEDIA)
    params.levels[level][0] = keys::MEDIA;
  queryLevel(result, level, paging, condition, params);
}

void CLibraryBase::queryLevel(QueryResult& result, int level, const int* paging, const ConditionList& conditions,
                              const QueryParams& params) {
  CDbStatement statement(m_query.get());
  QueryRequest request(&statement, &params, &result.rows, level, paging, true);
  // Named before the read, so a result without rows still carries its columns. Callers hold the
  // operation mutex and have checked that m_query is there.
  NameColumns(result, params.levels, level);
  buildQuery(conditions, request);
}

ConditionList CLibraryBase::parentConditions(int level, const std::vector<std::wstring>& parentValues) {
  ConditionList conditions;
  // Parent values count from 0 but levels from 1: level 2 with {a, b} gives the link column of
  // level 1 the value a and that of level 2 the value b. Values beyond the level are ignored, and
  // missing ones add no condition.
  for (int i = 1; i <= level && i - 1 < static_cast<int>(parentValues.size()); ++i)
    conditions.emplace_back(getParentLinkColumn(i), parentValues[i - 1]);
  return conditions;
}

void CLibraryBase::InternalQueryMetadataForParent(int view, QueryResult& result, const int& level, const int* paging,
                                                  const std::vector<std::wstring>& parentValues) {
  lumetra::thread::CLock lock(m_operationMutex);
  if (!m_query) return;
  setupView(view);
  // The top level has no parent, so it gives no rows here; InternalQueryTableIDs does read it,
  // without conditions.
  if (level <= 0) return;
  ConditionList conditions = parentConditions(level, parentValues);
  QueryParams params{m_levels, m_sorts};
  queryLevel(result, level, paging, conditions, params);
}

void CLibraryBase::InternalQueryTableIDs(int view, std::vector<std::wstring>& ids, const int& level, const int* paging,
                                         const std::vector<std::wstring>& parentValues) {
  lumetra::thread::CLock lock(m_operationMutex);
  if (!m_query) return;
  setupView(view);
  if (level < 0 || level >= static_cast<int>(m_levels.size()) || m_levels[level].empty()) return;
  const std::wstring& node = m_levels[level][0];
  QueryParams params;
  // The request has a single level holding just the key column, so it runs at level 0 whatever
  // level was asked: for level 2, m_sorts[2] becomes sorts[0]. The parent conditions still use the
  // level asked.
  params.levels = {{TableOf(node), getKeyColumn(node)}};
  if (level < static_cast<int>(m_sorts.size())) params.sorts = {m_sorts[level]};
  ConditionList conditions = level > 0 ? parentConditions(level, parentValues) : ConditionList();
  CDbStatement statement(m_query.get());
  DbRows rows;
  QueryRequest request(&statement, &params, &rows, 0, paging, true);
  buildQuery(conditions, request);
  // Keys are added after those already in ids; the list is not cleared first.
  for (const auto& row : rows) {
    if (!row.empty()) ids.push_back(row[0]);
  }
}

}  // namespace lumetra
