// The query builder: the vocabulary tables of the browse views (node key columns, parent links,
// aggregates, joins), the views and their row conditions, and buildQuery, which composes the one
// SELECT of every read. Only names of the vocabulary reach statement text (checkColumn refuses
// any other, since level, sort and filter names come from skins); every value is bound.
// Divisions: the vocabulary tables; vocabulary checks; views; the statement; the quicker forms
// (the same rows from the schema's tally and partial indexes).
#include "library/LibraryBase.h"

#include "library/MediaKeys.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.string.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <iterator>
#include <map>
#include <set>

namespace lumetra {

namespace {

// ---- the vocabulary tables --------------------------------------------------------------------

// What the quicker forms read (the schema script makes them).
const wchar_t kTally[] = L"MEDIA_TALLY";
const wchar_t* const kTallyObjects[] = {L"MEDIA_TALLY", L"MEDIA_TALLY_INSERT", L"MEDIA_TALLY_DELETE",
                                        L"MEDIA_TALLY_UPDATE"};
const wchar_t* const kShownObjects[] = {L"MEDIA_SHOWN", L"MEDIA_SHOWN_TITLE", L"MEDIA_RADIO"};
const wchar_t* const kSearchObjects[] = {L"MEDIA_SEARCH", L"MEDIA_SEARCH_INSERT", L"MEDIA_SEARCH_DELETE",
                                         L"MEDIA_SEARCH_UPDATE"};
const wchar_t* const kBrowseObjects[] = {
    L"ARTIST_ALBUM_TALLY",        L"ARTIST_TALLY",        L"ARTIST_ALBUM_TALLY_INSERT", L"ARTIST_ALBUM_TALLY_UPDATE",
    L"ARTIST_ALBUM_TALLY_DELETE", L"BROWSE_TALLY_INSERT", L"BROWSE_TALLY_DELETE",       L"BROWSE_TALLY_UPDATE"};
const wchar_t* const kAlbumObjects[] = {L"ALBUM_TALLY", L"ALBUM_TALLY_BY_TRACKS", L"ALBUM_TALLY_INSERT",
                                        L"ALBUM_TALLY_UPDATE", L"ALBUM_TALLY_DELETE"};
// A trigram in fewer rows than this narrows a search; the index is asked no more than this.
const int kRareTrigram = 50000;
const size_t kMostTrigramsProbed = 16;

// The trigrams every value that matches "%" + text + "%" holds, as the index folds them: those
// of each run of at least three characters between the wildcards % and _ (a character a wide
// char, as the engine counts UTF-8 characters), folded as the search folds them. Only trigrams
// of ASCII characters are taken: the index folds case by the engine's own table, which lags
// behind the layer's fold beyond ASCII, while the characters the layer folds to ASCII (its
// letters, the Kelvin sign, the long s) the engine folds alike; so the rows the index names for
// such a trigram are all the rows the search's own "like" can find.
std::vector<std::wstring> TrigramsOf(const std::wstring& text) {
  std::wstring folded = text;
  CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  std::vector<std::wstring> trigrams;
  std::set<std::wstring> seen;
  std::wstring run;
  auto take = [&] {
    for (size_t i = 0; i + 3 <= run.size(); ++i) {
      std::wstring trigram = run.substr(i, 3);
      const bool ascii = std::all_of(trigram.begin(), trigram.end(), [](wchar_t c) { return c >= 0 && c < 0x80; });
      if (ascii && seen.insert(trigram).second) trigrams.push_back(trigram);
    }
    run.clear();
  };
  for (wchar_t c : folded) {
    if (c == L'%' || c == L'_')
      take();
    else
      run += c;
  }
  take();
  return trigrams;
}

// One term of the index's query language: the trigram as a string, its quotes doubled.
std::wstring TermOf(const std::wstring& trigram) {
  std::wstring term = L"\"";
  for (wchar_t c : trigram) term += c == L'"' ? std::wstring(L"\"\"") : std::wstring(1, c);
  return term + L"\"";
}

struct JoinDefinition {
  std::wstring table;
  std::wstring condition;
  std::wstring selected;
};

struct Aggregate {
  std::wstring expression;
  std::wstring groupBy;
  std::wstring tallied;  // the same over MEDIA_TALLY rows; empty when the tally cannot give it
};

const std::map<std::wstring, std::wstring>& NodeKeys() {
  static const std::map<std::wstring, std::wstring> table = {
      {L"ALBUM", keys::ALBUM_NAME},        {L"ARTIST", keys::ARTIST_NAME},
      {L"ALBUMARTIST", keys::ALBUM_NAME},  {L"GENRE", keys::GENRE_NAME},
      {L"COMPOSER", keys::COMPOSER_NAME},  {L"CONDUCTOR", keys::CONDUCTOR_NAME},
      {L"FORMAT", keys::FORMAT_NAME},      {L"MOOD", keys::MOOD_NAME},
      {L"LABEL", keys::LABEL_NAME},        {keys::MEDIA, keys::MEDIA_ID},
      {keys::PLAYLIST, keys::PLAYLIST_ID}, {keys::PLAYLISTMEDIA, keys::PLAYLISTMEDIA_ID},
  };
  return table;
}

// (child node, parent node) -> the child's column naming the parent.
const std::map<std::pair<std::wstring, std::wstring>, std::wstring>& ParentLinks() {
  static const std::map<std::pair<std::wstring, std::wstring>, std::wstring> table = {
      {{keys::MEDIA, L"ALBUM"}, keys::ALBUM_NAME},
      {{keys::MEDIA, L"ARTIST"}, keys::ARTIST_NAME},
      {{keys::MEDIA, L"GENRE"}, keys::GENRE_NAME},
      {{keys::MEDIA, L"ALBUMARTIST"}, keys::ALBUM_NAME},
      {{L"ALBUMARTIST", L"ARTIST"}, keys::ARTIST_NAME},
      {{L"ALBUM", L"ARTIST"}, keys::ARTIST_NAME},
      {{keys::PLAYLISTMEDIA, keys::PLAYLIST}, keys::PLAYLIST_ID},
  };
  return table;
}

// A tally row stands for TALLY rows of MEDIA.
Aggregate CountOf(const std::wstring& alias, const std::wstring& groupBy) {
  return {L" count(*) as " + alias, groupBy, L" sum( TALLY ) as " + alias};
}
Aggregate SumOf(const std::wstring& column, const std::wstring& alias, const std::wstring& groupBy) {
  return {L" sum( " + column + L" ) as " + alias, groupBy, L""};
}

const std::map<std::wstring, Aggregate>& Aggregates() {
  static const std::map<std::wstring, Aggregate> table = {
      {L"ALBUM_MEDIA_COUNT", CountOf(L"ALBUM_MEDIA_COUNT", keys::ALBUM_NAME)},
      {L"ARTIST_MEDIA_COUNT", CountOf(L"ARTIST_MEDIA_COUNT", keys::ARTIST_NAME)},
      {L"ARTIST_ALBUM_COUNT",
       {std::wstring(L" count( distinct ifnull(") + keys::ALBUM_NAME + L", 1) ) as " + L"ARTIST_ALBUM_COUNT",
        keys::ARTIST_NAME,
        std::wstring(L" count( distinct ifnull(") + keys::ALBUM_NAME + L", 1) ) as " + L"ARTIST_ALBUM_COUNT"}},
      {L"GENRE_MEDIA_COUNT", CountOf(L"GENRE_MEDIA_COUNT", keys::GENRE_NAME)},
      {L"ALBUMARTIST_MEDIA_COUNT",
       CountOf(L"ALBUMARTIST_MEDIA_COUNT", std::wstring(keys::ALBUM_NAME) + L", " + keys::ARTIST_NAME)},
      {L"ARTIST_SIZE_BYTES", SumOf(keys::SIZE_BYTES, L"ARTIST_SIZE_BYTES", keys::ARTIST_NAME)},
      {L"ALBUM_SIZE_BYTES", SumOf(keys::SIZE_BYTES, L"ALBUM_SIZE_BYTES", keys::ALBUM_NAME)},
      {L"ARTIST_DURATION_MSECS", SumOf(keys::DURATION_MSECS, L"ARTIST_DURATION_MSECS", keys::ARTIST_NAME)},
      {L"ALBUM_DURATION_MSECS", SumOf(keys::DURATION_MSECS, L"ALBUM_DURATION_MSECS", keys::ALBUM_NAME)},
  };
  return table;
}

std::wstring Eq(const std::wstring& a, const std::wstring& b) { return a + L" = " + b; }
std::wstring Col(const std::wstring& table, const std::wstring& column) { return table + L"." + column; }

// (node, column) -> how the node's rows reach a column they do not hold.
const std::map<std::pair<std::wstring, std::wstring>, JoinDefinition>& Joins() {
  static const std::map<std::pair<std::wstring, std::wstring>, JoinDefinition> table = [] {
    using namespace keys;
    std::map<std::pair<std::wstring, std::wstring>, JoinDefinition> t;
    const std::wstring mediaOn = Eq(Col(PLAYLISTMEDIA, PLAYLISTMEDIA_MEDIA_ID), MEDIA_ID);
    const std::wstring playlistOn = Eq(Col(PLAYLISTMEDIA, PLAYLISTMEDIA_PLAYLIST_ID), PLAYLIST_ID);
    t[{PLAYLIST, URL}] = {PLAYLISTMEDIA,
                          Eq(Col(PLAYLISTMEDIA, PLAYLISTMEDIA_PLAYLIST_ID), Col(PLAYLIST, PLAYLIST_ID)) +
                              L" left outer join " + MEDIA + L" on " +
                              Eq(MEDIA_ID, Col(PLAYLISTMEDIA, PLAYLISTMEDIA_MEDIA_ID)),
                          URL};
    t[{MEDIA, PLAYLIST_NAME}] = {PLAYLISTMEDIA,
                                 Eq(Col(PLAYLISTMEDIA, PLAYLISTMEDIA_MEDIA_ID), MEDIA_ID) + L" left outer join " +
                                     PLAYLIST + L" on " +
                                     Eq(PLAYLIST_ID, Col(PLAYLISTMEDIA, PLAYLISTMEDIA_PLAYLIST_ID)),
                                 PLAYLIST_NAME};
    t[{PLAYLISTMEDIA, MEDIA}] = {MEDIA, mediaOn, MEDIA};
    t[{PLAYLISTMEDIA, PLAYLIST}] = {PLAYLIST, playlistOn, PLAYLIST};
    t[{PLAYLISTMEDIA, MEDIA_ID}] = {MEDIA, mediaOn, MEDIA_ID};
    t[{PLAYLISTMEDIA, PLAYLIST_ID}] = {PLAYLIST, playlistOn, PLAYLIST_ID};
    t[{PLAYLISTMEDIA, PLAYLIST_NAME}] = {PLAYLIST, playlistOn, PLAYLIST_NAME};
    for (const wchar_t* column :
         {TYPE, GENRE_NAME, FORMAT_NAME, MOOD_NAME, COMPOSER_NAME, CONDUCTOR_NAME, LABEL_NAME, ARTIST_NAME, ALBUM_NAME})
      t[{PLAYLISTMEDIA, column}] = {MEDIA, mediaOn, column};
    return t;
  }();
  return table;
}

// Every name a caller may hand in as a column: the tables' columns, the aggregate aliases of
// the vocabulary and the join columns; compared in capitals, as the engine compares them.
const std::set<std::wstring>& KnownColumns() {
  static const std::set<std::wstring> names = [] {
    using namespace keys;
    std::set<std::wstring> s = {MEDIA_ID,
                                URL,
                                PLAYLIST_ID,
                                PLAYLIST_NAME,
                                PLAYLIST_MEDIA_COUNT,
                                PLAYLISTMEDIA_ID,
                                PLAYLISTMEDIA_PLAYLIST_ID,
                                PLAYLISTMEDIA_MEDIA_ID,
                                PLAYLISTMEDIA_ORDER,
                                DB_VERSION,
                                MEDIA,
                                PLAYLIST,
                                L"COMPOSER_MEDIA_COUNT",
                                L"CONDUCTOR_MEDIA_COUNT",
                                L"FORMAT_MEDIA_COUNT",
                                L"MOOD_MEDIA_COUNT",
                                L"LABEL_MEDIA_COUNT"};
    for (const wchar_t* column : kMediaAttributeColumns) s.insert(column);
    for (const auto& entry : Aggregates()) s.insert(entry.first);
    return s;
  }();
  return names;
}

const JoinDefinition* FindJoin(const std::wstring& node, const std::wstring& column) {
  auto it = Joins().find({node, column});
  return it == Joins().end() ? nullptr : &it->second;
}

const Aggregate* FindAggregate(const std::wstring& column) {
  auto it = Aggregates().find(column);
  return it == Aggregates().end() ? nullptr : &it->second;
}

// The MEDIA columns a tally row keeps: the grouping keys and what decides who sees a row.
const std::set<std::wstring>& TallyColumns() {
  static const std::set<std::wstring> names = {keys::ARTIST_NAME, keys::ALBUM_NAME,   keys::TYPE,
                                               keys::MEDIA_USER,  keys::LIBRARY_VIEW, keys::PENDING};
  return names;
}

bool IsMediaColumn(const std::wstring& upper) {
  if (upper == keys::MEDIA_ID || upper == keys::URL) return true;
  for (const wchar_t* column : keys::kMediaAttributeColumns) {
    if (upper == column) return true;
  }
  return false;
}

bool ReadsMediaTable(const std::wstring& node) {
  return node != keys::PLAYLIST && node != keys::PLAYLISTMEDIA && node != keys::JUKEBOX;
}

// Notes a join once per joined table, in the order first needed.
void NoteJoin(std::vector<const JoinDefinition*>& joins, const JoinDefinition* join) {
  if (!join) return;
  for (const JoinDefinition* made : joins) {
    if (made->table == join->table) return;
  }
  joins.push_back(join);
}

}  // namespace

// ---- vocabulary checks ------------------------------------------------------------------------

void CLibraryBase::checkColumn(const std::wstring& name) {
  if (KnownColumns().count(lumetra::str::ToUpper(name)) == 0)
    LUMETRA_THROW_MSG_IN("CLibraryBase::checkColumn", L"Unknown column in a library query: \"" + name + L"\"");
}

void CLibraryBase::checkNode(const std::wstring& name) {
  if (NodeKeys().count(name) == 0 && name != keys::JUKEBOX)
    LUMETRA_THROW_MSG_IN("CLibraryBase::checkNode", L"Unknown node in a library query: \"" + name + L"\"");
}

void CLibraryBase::checkQueryParams(const QueryParams& params) {
  for (const auto& level : params.levels) {
    if (level.empty()) continue;
    checkNode(level[0]);
    for (size_t i = 1; i < level.size(); ++i) checkColumn(level[i]);
  }
  for (const auto& level : params.sorts) {
    for (const SortEntry& entry : level) checkColumn(entry.second);
  }
}

// ---- views ------------------------------------------------------------------------------------

std::wstring CLibraryBase::getViewValue() {
  switch (m_view) {
    case kLibraryView:
      return L"1";
    case kPlaylistView:
      return L"0";
    case kPortableView:
      return L"2";
  }
  LUMETRA_THROW_MSG_IN("CLibraryBase::getViewValue", L"unknown database view!");
}

void CLibraryBase::setupView(int view) {
  m_view = view;
  const QuerySet* set = nullptr;
  if (view == kLibraryView || view == kPortableView)
    set = &m_setA;
  else if (view == kPlaylistView)
    set = &m_setB;
  else
    LUMETRA_THROW_MSG_IN("CLibraryBase::setupView", L"Database View not set");
  m_levels = set->levels;
  m_sorts = set->sorts;
  m_searchText = set->searchText;
}

std::wstring CLibraryBase::getViewCondition() {
  switch (m_view) {
    case kLibraryView:
      return std::wstring(keys::LIBRARY_VIEW) + L" = 1 ";
    case kPlaylistView:
      return std::wstring(keys::LIBRARY_VIEW) + L" >= 0 ";
    case kPortableView:
      return std::wstring(keys::LIBRARY_VIEW) + L" = 2 ";
  }
  return std::wstring();
}

bool CLibraryBase::isDistinctLevel(int view, int level) {
  const LevelTable* levels = &m_levels;  // a view without a set counts the table in use
  if (view == kLibraryView || view == kPortableView)
    levels = &m_setA.levels;
  else if (view == kPlaylistView)
    levels = &m_setB.levels;
  return level < static_cast<int>(levels->size()) - 1;
}

std::wstring CLibraryBase::getKeyColumn(const std::wstring& node) {
  auto it = NodeKeys().find(node);
  return it == NodeKeys().end() ? std::wstring(keys::MEDIA_ID) : it->second;
}

bool CLibraryBase::isKnownNode(const std::wstring& node) { return NodeKeys().count(node) != 0; }

bool CLibraryBase::isKeyColumn(const std::wstring& column) {
  for (const auto& entry : NodeKeys()) {
    if (entry.second == column) return true;
  }
  return false;
}

std::wstring CLibraryBase::getParentLinkColumn(int level) {
  if (level <= 0 || level >= static_cast<int>(m_levels.size()) || m_levels[level].empty() ||
      m_levels[level - 1].empty())
    return level <= 0 ? std::wstring() : std::wstring(keys::MEDIA_ID);
  auto it = ParentLinks().find({m_levels[level][0], m_levels[level - 1][0]});
  return it == ParentLinks().end() ? std::wstring(keys::MEDIA_ID) : it->second;
}

bool CLibraryBase::tableExists(const std::wstring& name) {
  if (!m_query) return false;
  CDbStatement statement(m_query.get());
  DbRows rows;
  statement.Run({L"select name from sqlite_master where type = 'table' and upper(name) = upper(?) ;", {name}}, &rows);
  for (const auto& row : rows) {
    if (!row.empty() && row[0] == name) return true;
  }
  return false;
}

// "like" is the connections' own, which ignores the case of every letter (Db.cpp).
std::wstring CLibraryBase::getSearchClause(const std::wstring& searchText, int view, std::vector<CSql::Value>& values) {
  const std::wstring pattern = L"%" + searchText + L"%";
  std::vector<const wchar_t*> columns;
  if (view == kLibraryView)
    columns.assign(keys::kSearchedColumns.begin(), keys::kSearchedColumns.end());
  else if (view == kPlaylistView)
    columns = {keys::PLAYLIST_NAME};
  if (columns.empty()) return std::wstring();
  std::wstring clause = L" (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) clause += L" or ";
    clause += std::wstring(columns[i]) + L" like ?";
    values.push_back(pattern);
  }
  return clause + L")";
}

// ---- the statement ----------------------------------------------------------------------------

std::wstring CLibraryBase::buildSelect(int level, const ConditionList& conditions, std::vector<std::wstring>& groupBy,
                                       eTally tallyForm) {
  const std::vector<std::wstring>& columns = m_levels[level];
  const std::wstring& node = columns[0];
  const bool tally = tallyForm != eTally::kNo;
  std::wstring text = L"select ";
  if (isDistinctLevel(m_view, level) && tallyForm != eTally::kRowsUnique) text += L" distinct ";

  std::vector<const JoinDefinition*> joins;
  for (const auto& condition : conditions) NoteJoin(joins, FindJoin(node, condition.first));

  std::vector<std::wstring> extra;
  if (level < static_cast<int>(m_sorts.size())) {
    for (const SortEntry& entry : m_sorts[level]) {
      NoteJoin(joins, FindJoin(node, entry.second));
      const Aggregate* aggregate = FindAggregate(entry.second);
      if (!aggregate) continue;
      if (std::find(groupBy.begin(), groupBy.end(), aggregate->groupBy) == groupBy.end())
        groupBy.push_back(aggregate->groupBy);
      extra.push_back(tally ? aggregate->tallied : aggregate->expression);
    }
  }

  const std::wstring upperNode = lumetra::str::ToUpper(node);
  for (size_t i = 1; i < columns.size(); ++i) {
    if (i > 1) text += L" , ";
    if (const JoinDefinition* join = FindJoin(upperNode, lumetra::str::ToUpper(columns[i]))) {
      NoteJoin(joins, join);
      text += join->selected;
    } else if (const Aggregate* aggregate = FindAggregate(columns[i])) {
      text += tally ? aggregate->tallied : aggregate->expression;
      groupBy.push_back(aggregate->groupBy);
    } else if (tally && columns[i] == countOfKeys(keys::MEDIA_ID)) {
      text += L" ifnull( sum( TALLY ), 0 )";
    } else {
      text += columns[i];
    }
  }
  for (const std::wstring& expression : extra) text += L", " + expression;

  text += L" from ";
  text += (node == keys::PLAYLIST || node == keys::PLAYLISTMEDIA || node == keys::JUKEBOX) ? node
          : tally                                                                          ? std::wstring(kTally)
                                                                                           : std::wstring(keys::MEDIA);
  text += L" ";

  if (node == keys::PLAYLISTMEDIA) {
    NoteJoin(joins, FindJoin(keys::PLAYLISTMEDIA, keys::MEDIA));
    // the playlist-name search needs PLAYLIST_NAME
    if (m_view == kPlaylistView && !m_searchText.empty())
      NoteJoin(joins, FindJoin(keys::PLAYLISTMEDIA, keys::PLAYLIST));
  }
  for (const JoinDefinition* join : joins) text += L" left outer join " + join->table + L" on " + join->condition;
  return text;
}

void CLibraryBase::buildQuery(const ConditionList& conditions, QueryRequest& request) {
  // The request's parameters are current for this call only.
  struct Restore {
    CLibraryBase& self;
    LevelTable levels;
    SortTable sorts;
    ~Restore() {
      self.m_levels = std::move(levels);
      self.m_sorts = std::move(sorts);
    }
  } restore{*this, m_levels, m_sorts};
  m_levels = request.params->levels;
  m_sorts = request.params->sorts;

  if (m_levels.empty()) return;
  if (request.level < 0 || request.level >= static_cast<int>(m_levels.size()) || m_levels[request.level].empty())
    LUMETRA_THROW_MSG_IN("CLibraryBase::buildQuery", L"No browse level " + std::to_wstring(request.level) + L".");
  for (const auto& condition : conditions) {
    if (!condition.first.empty()) checkColumn(condition.first);
  }
  if (request.level < static_cast<int>(m_sorts.size())) {
    for (const SortEntry& entry : m_sorts[request.level]) checkColumn(entry.second);
  }
  const std::wstring node = m_levels[request.level][0];

  CSql sql;
  ShownPage page;
  if (buildShownPage(conditions, request, sql, page)) {
    const size_t firstRow = request.rows->size();
    request.statement->Run(sql, request.rows);
    keepPageAnchors(page, request, firstRow);
    return;
  }
  if (buildStoredTally(conditions, request, sql) || buildStoredAlbumPage(conditions, request, sql)) {
    request.statement->Run(sql, request.rows);
    return;
  }
  std::vector<std::wstring> groupBy;
  const eTally tally = readsTally(conditions, request);
  sql.text = buildSelect(request.level, conditions, groupBy, tally);
  if (tally != eTally::kNo) {
    // A grouping key named twice groups the same; once lets the tally's key order serve it.
    std::vector<std::wstring> once;
    for (const std::wstring& key : groupBy) {
      if (std::find(once.begin(), once.end(), key) == once.end()) once.push_back(key);
    }
    groupBy.swap(once);
  }

  bool first = true;
  auto addCondition = [&](const std::wstring& condition) {
    sql.text += (first ? L" where " : L" and ") + condition;
    first = false;
  };
  if (request.search && !m_searchText.empty()) {
    const std::wstring candidates = searchCandidates(conditions, request, groupBy, sql.values);
    if (!candidates.empty()) addCondition(candidates);
    std::wstring clause = getSearchClause(m_searchText, m_view, sql.values);
    if (!clause.empty()) addCondition(clause);
  }
  std::wstring group;
  const std::wstring joiner = request.combinator.empty() ? L" and " : L" " + request.combinator + L" ";
  for (const auto& condition : conditions) {
    if (condition.first.empty()) continue;
    std::wstring value = normalizeValue(condition.second);
    std::wstring text;
    if (value.empty()) {
      text = L"( " + condition.first + L" is null or " + condition.first + L" = '' )";
    } else {
      text = condition.first + L" = ?";
      sql.values.push_back(value);
    }
    if (request.combinator.empty())
      addCondition(text);
    else
      group += (group.empty() ? L"" : joiner) + text;
  }
  if (!group.empty()) addCondition(L"( " + group + L" )");
  if (node != keys::PLAYLIST) {
    addCondition(std::wstring(L" case ( ") + keys::TYPE + L")" + L" when '" + keys::TYPE_RADIO + L"' then (" +
                 keys::MEDIA_USER + L" = ?" + L" )" + L" else ( " + keys::MEDIA_USER + L" is null or " +
                 keys::MEDIA_USER + L"='') end ");
    sql.values.push_back(m_user);
    std::wstring viewCondition = getViewCondition();
    if (!viewCondition.empty()) addCondition(viewCondition);
  }
  // Rows pending deletion from the device never show, at any level that reads MEDIA rows.
  if (ReadsMediaTable(node))
    addCondition(std::wstring(L"( ") + keys::PENDING + L" is null" + L" or " + keys::PENDING + L" <> '2'" + L" )");

  if (!groupBy.empty()) {
    sql.text += L" group by ";
    for (size_t i = 0; i < groupBy.size(); ++i) sql.text += (i > 0 ? L", " : L"") + groupBy[i];
  }
  const bool wrap = !groupBy.empty() && !m_sorts.empty();
  if (!m_sorts.empty()) {
    if (wrap) sql.text += L")";
    if (request.level < static_cast<int>(m_sorts.size())) {
      bool firstSort = true;
      for (const SortEntry& entry : m_sorts[request.level]) {
        sql.text += (firstSort ? L" order by " : L" , ") + entry.second + L" collate nocase ";
        if (!entry.first) sql.text += L" desc ";
        firstSort = false;
      }
    }
  }
  if (request.limit > 0)
    sql.text += L" limit " + std::to_wstring(request.limit) + L" offset " + std::to_wstring(request.offset);
  sql.text += L" ;";
  if (wrap) {
    std::wstring outer = L"select ";
    const std::vector<std::wstring>& columns = m_levels[request.level];
    for (size_t i = 1; i < columns.size(); ++i) outer += (i > 1 ? L", " : L"") + columns[i];
    sql.text = outer + L" from ( " + sql.text;
  }
  request.statement->Run(sql, request.rows);
}

std::wstring CLibraryBase::lookupValue(const std::wstring& node, const std::wstring& column,
                                       const std::wstring& keyColumn, const std::wstring& keyValue) {
  if (!m_query) return std::wstring();
  CDbStatement statement(m_query.get());
  QueryParams params;
  params.levels = {{node, column}};
  DbRows rows;
  const int first[2] = {0, 1};
  QueryRequest request(&statement, &params, &rows, 0, first, false);
  buildQuery({{keyColumn, keyValue}}, request);
  if (rows.empty() || rows[0].empty()) return std::wstring();
  return rows[0][0];
}

}  // namespace lumetra

namespace lumetra {

// ---- the quicker forms ------------------------------------------------------------------------
// Each gives the rows of the plain statement, in the same order, from less to read; each is
// taken only where that is certain, and only once the open found what it reads.
// - The tally: a grouped level, or a count, over the columns MEDIA_TALLY keeps reads its rows,
//   each standing for TALLY rows of MEDIA (count(*) becomes sum( TALLY ), the conditions are the
//   same). Grouped by one key, the groups come out in that key's order from either table, so a
//   sort after them meets the same input.
//   Levels without an aggregate stay on MEDIA: the order of their ties is that of the rows.
// - The shown page: a page of tracks in track order or by title (ascending), in the library or
//   portable view, without search or filter, merges the rows every user sees (MEDIA_SHOWN and
//   MEDIA_SHOWN_TITLE, partial indexes that hold nothing else) with the user's saved radio
//   tracks (MEDIA_RADIO), instead of testing every row before the page. Ties of titles go by
//   MEDIA_ID, as the plain sort leaves them. With R radio tracks before or in the page, the
//   shown rows needed start at most R before the page, so the walk skips to there, and the merge
//   is over the page and R rows; the page's columns are read for its rows only.
// - The stored tallies: the artist list and the albums page by track count, in the library or
//   portable view, without search or filter, read the rows the triggers keep per artist and per
//   album (those every user sees, and each user's saved radio tracks) instead of grouping.

std::wstring CLibraryBase::countOfKeys(const std::wstring& column) { return L"count ( distinct " + column + L")"; }

void CLibraryBase::detectQueryForms() {
  m_tallyReady = m_shownReady = m_searchReady = m_browseReady = m_albumReady = false;
  if (!m_main) return;
  CDbStatement statement(m_main.get());
  DbRows rows;
  statement.Run({L"select name from sqlite_master where type in ( 'table', 'index', 'trigger' ) ;", {}}, &rows);
  std::set<std::wstring> names;
  for (const auto& row : rows) {
    if (!row.empty()) names.insert(row[0]);
  }
  auto all = [&](const auto& wanted) {
    return std::all_of(std::begin(wanted), std::end(wanted), [&](const wchar_t* name) { return names.count(name); });
  };
  m_tallyReady = all(kTallyObjects);
  m_shownReady = all(kShownObjects);
  m_searchReady = all(kSearchObjects);
  m_browseReady = all(kBrowseObjects);
  m_albumReady = m_browseReady && all(kAlbumObjects);
}

CLibraryBase::eTally CLibraryBase::readsTally(const ConditionList& conditions, const QueryRequest& request) {
  if (!m_tallyReady || (request.search && !m_searchText.empty())) return eTally::kNo;
  const std::vector<std::wstring>& columns = m_levels[request.level];
  if (!ReadsMediaTable(columns[0])) return eTally::kNo;
  for (const auto& condition : conditions) {
    if (!condition.first.empty() && !TallyColumns().count(lumetra::str::ToUpper(condition.first))) return eTally::kNo;
  }
  bool aggregated = false;
  std::set<std::wstring> grouped;
  std::vector<std::wstring> plain;
  // False for a column the tally cannot give.
  auto take = [&](const std::wstring& column) {
    if (const Aggregate* aggregate = FindAggregate(column)) {
      if (aggregate->tallied.empty()) return false;
      std::vector<std::wstring> keysOfGroup;
      lumetra::str::Tokenize(aggregate->groupBy, L",", keysOfGroup);
      for (const std::wstring& key : keysOfGroup) {
        if (!TallyColumns().count(key)) return false;
        grouped.insert(key);
      }
      aggregated = true;
      return true;
    }
    if (column == countOfKeys(keys::MEDIA_ID)) return aggregated = true;
    for (const std::wstring& key : TallyColumns()) {
      if (column == countOfKeys(key)) return aggregated = true;
    }
    const std::wstring upper = lumetra::str::ToUpper(column);
    if (!TallyColumns().count(upper)) return false;
    plain.push_back(upper);
    return true;
  };
  for (size_t i = 1; i < columns.size(); ++i) {
    if (!take(columns[i])) return eTally::kNo;
  }
  const std::set<std::wstring> selected(plain.begin(), plain.end());
  if (request.level < static_cast<int>(m_sorts.size())) {
    for (const SortEntry& entry : m_sorts[request.level]) {
      if (!take(entry.second)) return eTally::kNo;
    }
  }
  // Every plain column a grouping key, so no group picks a value from one of its rows; without
  // a grouping, the one row of counts alone. One grouping key only: the engine may take the
  // keys of a grouping in any order, and so would give groups of several keys in the order of
  // whichever index it walks, which differs between the two tables.
  if (!aggregated || grouped.size() > 1) return eTally::kNo;
  if (grouped.empty()) return plain.empty() ? eTally::kRowsUnique : eTally::kNo;
  for (const std::wstring& column : plain) {
    if (!grouped.count(column)) return eTally::kNo;
  }
  return selected == grouped ? eTally::kRowsUnique : eTally::kYes;
}

bool CLibraryBase::buildShownPage(const ConditionList& conditions, const QueryRequest& request, CSql& sql,
                                  ShownPage& page) {
  if (!m_shownReady || request.limit <= 0 || (m_view != kLibraryView && m_view != kPortableView)) return false;
  if (request.search && !m_searchText.empty()) return false;
  for (const auto& condition : conditions) {
    if (!condition.first.empty()) return false;
  }
  const std::vector<std::wstring>& columns = m_levels[request.level];
  if (columns[0] != keys::MEDIA || columns.size() < 2) return false;
  // Track order is that of MEDIA_ID, with or without a sort by it (an integer, which no
  // collation changes).
  bool byTitle = false;
  if (request.level < static_cast<int>(m_sorts.size()) && !m_sorts[request.level].empty()) {
    const auto& sorts = m_sorts[request.level];
    const std::wstring column = lumetra::str::ToUpper(sorts[0].second);
    if (sorts.size() != 1 || !sorts[0].first || (column != keys::TITLE && column != keys::MEDIA_ID)) return false;
    byTitle = column == keys::TITLE;
  }
  bool unique = false;
  std::wstring list;
  for (size_t i = 1; i < columns.size(); ++i) {
    const std::wstring upper = lumetra::str::ToUpper(columns[i]);
    if (FindAggregate(columns[i]) || FindJoin(keys::MEDIA, upper) || !IsMediaColumn(upper)) return false;
    unique = unique || upper == keys::MEDIA_ID || upper == keys::URL;
    list += (i > 1 ? L" , " : L"") + columns[i];
  }
  // A distinct level keeps its rows as they are only when each is a track of its own.
  const bool distinct = isDistinctLevel(m_view, request.level);
  if (distinct && !unique) return false;

  using namespace keys;
  const std::wstring key = byTitle ? TITLE : MEDIA_ID;
  const std::wstring collate = byTitle ? L" collate nocase" : L"";
  const std::wstring view = getViewCondition();
  const std::wstring pending = std::wstring(L"( ") + PENDING + L" is null or " + PENDING + L" <> '2' )";
  const std::wstring shown = std::wstring(TYPE) + L" is not '" + TYPE_RADIO + L"' and ( " + MEDIA_USER +
                             L" is null or " + MEDIA_USER + L" = '' ) and " + pending + L" and " + view;
  const std::wstring radio =
      std::wstring(TYPE) + L" is '" + TYPE_RADIO + L"' and " + MEDIA_USER + L" = ?1 and " + view + L" and " + pending;
  const std::wstring head = std::wstring(L"select ") + (distinct ? L" distinct " : L"") + list + L" , PAGE_ID";
  const std::wstring tail = std::wstring(L" cross join ") + MEDIA + L" on " + MEDIA + L"." + MEDIA_ID + L" = PAGE_ID ;";
  page = ShownPage{};
  page.shape = head + L"|" + key + L"|" + view + L"|" + m_user;
  page.generation = m_writeGeneration.load();
  page.dataVersion = readDataVersion();
  PageAnchors& anchors = m_anchors[page.shape];
  page.anchorsValid =
      anchors.generation == page.generation && anchors.dataVersion == page.dataVersion && page.dataVersion >= 0;

  // From a row of a page read before when one is near: the rows from it on (or up to it, read
  // backwards), skipping the few between it and the page. Ties of titles go by MEDIA_ID, as the
  // plain sort leaves them, so a row's title and id place it exactly.
  const int reach = std::max(256, 2 * request.limit);
  const int64_t last = int64_t{request.offset} + request.limit - 1;
  int from = -1, skip = 0;
  if (page.anchorsValid && !anchors.ids.empty() && request.offset >= 0 && last <= INT_MAX) {
    auto after = anchors.ids.upper_bound(request.offset);  // the first anchor past the page's start
    int forward = INT_MAX, backward = INT_MAX;
    if (after != anchors.ids.begin()) forward = request.offset - std::prev(after)->first;
    auto at = anchors.ids.lower_bound(static_cast<int>(last));
    if (at != anchors.ids.end()) backward = at->first - static_cast<int>(last);
    if (std::min(forward, backward) <= reach) {
      page.backwards = backward < forward;
      from = page.backwards ? at->second : std::prev(after)->second;
      skip = page.backwards ? backward : forward;
    }
  }
  if (from >= 0) {
    ++m_pagesByKey;
    const std::wstring direction = page.backwards ? L" desc" : L"";
    // the title's range seeks in the index; the id only orders the ties within it
    const std::wstring title =
        std::wstring(L"( select ") + TITLE + L" from " + MEDIA + L" where " + MEDIA_ID + L" = ?4 )";
    const std::wstring nocase = std::wstring(TITLE) + L" collate nocase ";
    const std::wstring bound =
        !byTitle ? std::wstring(MEDIA_ID) + (page.backwards ? L" <= ?4" : L" >= ?4")
        : page.backwards
            ? nocase + L"<= " + title + L" and ( " + nocase + L"< " + title + L" or " + MEDIA_ID + L" <= ?4 )"
            : nocase + L">= " + title + L" and ( " + nocase + L"> " + title + L" or " + MEDIA_ID + L" >= ?4 )";
    const std::wstring order = L" order by PAGE_KEY" + collate + direction + L" , PAGE_ID" + direction;
    auto rows = [&](const std::wstring& where) {
      return std::wstring(L"select * from ( select ") + MEDIA_ID + L" as PAGE_ID , " + key + L" as PAGE_KEY from " +
             MEDIA + L" where " + where + L" and " + bound + order + L" limit ?3 + ?2 )";
    };
    // The user, the skip, the limit and the row are bound (?1 to ?4): every page of a grid moving
    // one way runs the one compiled statement.
    sql.text = head + L" from ( " + rows(shown) + L" union all " + rows(radio) + L" order by 2" + collate + direction +
               L" , 1" + direction + L" limit ?3 offset ?2 )" + tail;
    sql.values = {m_user, skip, request.limit, from};
    return true;
  }

  // By number: the rows every user sees before the page are counted in the index. With R
  // radio tracks before or in the page, the shown rows needed start at most R before the page,
  // so the walk skips to there, and the merge is over the page and R rows; the page's columns
  // are read for its rows only. The user, the offset and the limit are bound (?1, ?2, ?3).
  page.backwards = false;
  const std::wstring radioCount = std::wstring(L"( select count(*) from ") + MEDIA + L" where " + radio + L" )";
  const std::wstring walk = L"max( ?2 - " + radioCount + L" , 0 )";
  const std::wstring shownRows = std::wstring(L"select ") + MEDIA_ID + L" as PAGE_ID , " + key + L" as PAGE_KEY from " +
                                 MEDIA + L" where " + shown + L" order by PAGE_KEY" + collate +
                                 L" , PAGE_ID limit ?3 + " + radioCount + L" offset " + walk;
  const std::wstring radioRows =
      std::wstring(L"select ") + MEDIA_ID + L" , " + key + L" from " + MEDIA + L" where " + radio;
  // The cross join keeps the merged order: the engine walks its left side first.
  sql.text = head + L" from ( select PAGE_ID , PAGE_KEY from ( " + shownRows + L" ) union all " + radioRows +
             L" order by 2" + collate + L" , 1 limit ?3 offset ?2 - " + walk + L" )" + tail;
  sql.values = {m_user, request.offset, request.limit};
  return true;
}

bool CLibraryBase::readsStoredRows(const ConditionList& conditions, const QueryRequest& request,
                                   const std::wstring& key, const std::set<std::wstring>& family) {
  if (m_view != kLibraryView && m_view != kPortableView) return false;
  if (request.search && !m_searchText.empty()) return false;
  for (const auto& condition : conditions) {
    if (!condition.first.empty()) return false;
  }
  const std::vector<std::wstring>& columns = m_levels[request.level];
  if (!ReadsMediaTable(columns[0]) || columns.size() < 2) return false;
  if (std::find(columns.begin() + 1, columns.end(), key) == columns.end()) return false;
  return std::all_of(columns.begin() + 1, columns.end(), [&](const std::wstring& c) { return family.count(c) > 0; });
}

bool CLibraryBase::buildStoredTally(const ConditionList& conditions, const QueryRequest& request, CSql& sql) {
  // The artist list's columns, the key among them and an aggregate among the columns or the sort,
  // so that the plain statement groups by the key alone.
  const std::set<std::wstring> family = {keys::ARTIST_NAME, L"ARTIST_ALBUM_COUNT", L"ARTIST_MEDIA_COUNT"};
  if (!m_browseReady || !readsStoredRows(conditions, request, keys::ARTIST_NAME, family)) return false;
  const std::vector<std::wstring>& columns = m_levels[request.level];
  bool aggregated = false;
  for (size_t i = 1; i < columns.size(); ++i) aggregated = aggregated || FindAggregate(columns[i]);
  const bool sorted = !m_sorts.empty();
  const std::vector<SortEntry> none;
  const std::vector<SortEntry>& sorts =
      request.level < static_cast<int>(m_sorts.size()) ? m_sorts[request.level] : none;
  for (const SortEntry& entry : sorts) {
    if (!family.count(entry.second)) return false;
    aggregated = aggregated || FindAggregate(entry.second);
  }
  if (!aggregated) return false;

  // The stored rows every user sees and the user's own saved radio tracks, grouped by the key:
  // the groups of the plain statement, in the same order (the key's), so that its sort and page
  // meet the same rows.
  const std::wstring view = getViewCondition();
  const std::wstring inner =
      L"select ARTIST_NAME , sum( ALBUMS ) as ARTIST_ALBUM_COUNT , sum( TRACKS ) as ARTIST_MEDIA_COUNT from ( "
      L"select ARTIST_NAME , ALBUMS , TRACKS from ARTIST_TALLY where " +
      view +
      L" and SHARED = 1 and OWNER = '' union all select ARTIST_NAME , sum( not exists ( select 1 from "
      L"ARTIST_ALBUM_TALLY as S where S.LIBRARY_VIEW = R.LIBRARY_VIEW and S.SHARED = 1 and S.OWNER = '' and "
      L"S.ARTIST_NAME = R.ARTIST_NAME and S.ALBUM_NAME = R.ALBUM_NAME ) ) , sum( TRACKS ) from "
      L"ARTIST_ALBUM_TALLY as R where " +
      view + L" and SHARED = 0 and OWNER = ? group by ARTIST_NAME ) group by ARTIST_NAME";
  std::wstring list;
  for (size_t i = 1; i < columns.size(); ++i) list += (i > 1 ? L", " : L"") + columns[i];
  sql.text = L"select " + list + L" from ( " + inner + L" )";
  if (sorted) {
    bool first = true;
    for (const SortEntry& entry : sorts) {
      sql.text += (first ? L" order by " : L" , ") + entry.second + L" collate nocase ";
      if (!entry.first) sql.text += L" desc ";
      first = false;
    }
  }
  if (request.limit > 0)
    sql.text += L" limit " + std::to_wstring(request.limit) + L" offset " + std::to_wstring(request.offset);
  sql.text += L" ;";
  sql.values = {m_user};
  return true;
}

bool CLibraryBase::buildStoredAlbumPage(const ConditionList& conditions, const QueryRequest& request, CSql& sql) {
  if (!m_albumReady || request.limit <= 0) return false;
  if (!readsStoredRows(conditions, request, keys::ALBUM_NAME, {keys::ALBUM_NAME, L"ALBUM_MEDIA_COUNT"})) return false;
  // Most tracks first, and nothing after: the plain statement's sort keeps the ties in the order
  // of its groups, that of the album names.
  if (request.level >= static_cast<int>(m_sorts.size())) return false;
  const std::vector<SortEntry>& sorts = m_sorts[request.level];
  if (sorts.size() != 1 || sorts[0].first || sorts[0].second != L"ALBUM_MEDIA_COUNT") return false;

  // The user's count of an album is that of the rows every user sees plus that of the user's own
  // saved radio tracks. An album of the page that holds none of the latter is among the first
  // offset + limit of the shared rows in the index's order, as the user's tracks only move albums
  // up: the page is sorted from those and the albums of the user's tracks. The user, the offset
  // and the limit are bound (?1 to ?3).
  const std::wstring view = getViewCondition();
  const std::wstring shared = view + L" and SHARED = 1 and OWNER = ''";
  const std::wstring owned = view + L" and SHARED = 0 and OWNER = ?1";
  const std::wstring firstShared = L"select ALBUM_NAME , TRACKS from ALBUM_TALLY where " + shared +
                                   L" order by TRACKS desc , ALBUM_NAME limit max( ?2 , 0 ) + ?3";
  const std::wstring inner =
      L"select S.ALBUM_NAME as ALBUM_NAME , S.TRACKS as ALBUM_MEDIA_COUNT from ( " + firstShared +
      L" ) as S where not exists ( select 1 from ALBUM_TALLY where " + owned +
      L" and ALBUM_NAME = S.ALBUM_NAME ) union all select O.ALBUM_NAME , O.TRACKS + ifnull( ( select TRACKS from "
      L"ALBUM_TALLY where " +
      shared + L" and ALBUM_NAME = O.ALBUM_NAME ), 0 ) from ALBUM_TALLY as O where " + owned;
  const std::vector<std::wstring>& columns = m_levels[request.level];
  std::wstring list;
  for (size_t i = 1; i < columns.size(); ++i) list += (i > 1 ? L", " : L"") + columns[i];
  sql.text =
      L"select " + list + L" from ( " + inner + L" ) order by ALBUM_MEDIA_COUNT desc , ALBUM_NAME limit ?3 offset ?2 ;";
  sql.values = {m_user, request.offset, request.limit};
  ++m_albumPagesStored;
  return true;
}

std::wstring CLibraryBase::searchCandidates(const ConditionList& conditions, const QueryRequest& request,
                                            const std::vector<std::wstring>& groupBy,
                                            std::vector<CSql::Value>& values) {
  if (!m_searchReady || m_view != kLibraryView || !groupBy.empty()) return std::wstring();
  // The index keeps a transaction's changes in the memory of the transaction's own connection
  // until the commit, and caches what it read per connection until the file's committed data
  // changes: no other connection can read it soundly while a transaction is open (it answers
  // other rows, or finds itself malformed). The plain statement then reads the uncommitted rows
  // as every other query does, and the index serves again once the transactions have ended,
  // committed or rolled back, never having been read in between.
  if (m_openTransactions > 0) return std::wstring();
  const std::vector<std::wstring>& columns = m_levels[request.level];
  if (!ReadsMediaTable(columns[0])) return std::wstring();
  // The plain statement reads every row in MEDIA_ID order, as the candidates come; a distinct
  // list of other columns might be read through one of their indexes instead.
  bool unique = false;
  for (size_t i = 1; i < columns.size(); ++i) {
    const std::wstring upper = lumetra::str::ToUpper(columns[i]);
    unique = unique || upper == keys::MEDIA_ID || upper == keys::URL;
  }
  if (isDistinctLevel(m_view, request.level) && !unique) return std::wstring();
  for (const auto& condition : conditions) {
    if (!condition.first.empty()) return std::wstring();
  }
  std::vector<std::wstring> trigrams = TrigramsOf(m_searchText);
  if (trigrams.size() > kMostTrigramsProbed) trigrams.resize(kMostTrigramsProbed);
  std::wstring match;
  CDbStatement probe(request.statement->GetConnection());
  for (const std::wstring& trigram : trigrams) {
    DbRows rows;
    probe.Run({L"select count(*) from ( select rowid from MEDIA_SEARCH where MEDIA_SEARCH match ? limit " +
                   std::to_wstring(kRareTrigram) + L" ) ;",
               {TermOf(trigram)}},
              &rows);
    const int count = rows.empty() || rows[0].empty() ? kRareTrigram : lumetra::str::ToInt(rows[0][0]);
    if (count < kRareTrigram) match += (match.empty() ? L"" : L" AND ") + TermOf(trigram);
  }
  if (match.empty()) return std::wstring();
  values.push_back(match);
  return std::wstring(keys::MEDIA_ID) + L" in ( select rowid from MEDIA_SEARCH where MEDIA_SEARCH match ? )";
}

int64_t CLibraryBase::readDataVersion() {
  // a commit by any other connection to the file (another program, say) moves it
  CDbStatement statement(m_query.get());
  DbRows rows;
  statement.Run({L"pragma data_version ;", {}}, &rows);
  return rows.empty() || rows[0].empty() ? -1 : std::wcstoll(rows[0][0].c_str(), nullptr, 10);
}

void CLibraryBase::keepPageAnchors(const ShownPage& page, const QueryRequest& request, size_t firstRow) {
  DbRows& rows = *request.rows;
  if (page.backwards) std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(firstRow), rows.end());
  // a few grids' pages at a time, each the last few pages of its grid
  if (m_anchors.size() > 8) {
    PageAnchors kept = m_anchors[page.shape];
    m_anchors.clear();
    m_anchors[page.shape] = std::move(kept);
  }
  PageAnchors& anchors = m_anchors[page.shape];
  if (!page.anchorsValid || anchors.ids.size() > 4096) {
    anchors.ids.clear();
    anchors.generation = page.generation;
    anchors.dataVersion = page.dataVersion;
  }
  int offset = request.offset;
  for (size_t i = firstRow; i < rows.size(); ++i, ++offset) {
    if (rows[i].empty()) continue;
    anchors.ids[offset] = lumetra::str::ToInt(rows[i].back());
    rows[i].pop_back();
  }
}

}  // namespace lumetra
