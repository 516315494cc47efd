// The commands that carry a grid's requests to its feeder's bodies on the "query" worker or the
// GUI thread, and the grid updates that come back. A command copies its arguments; the queue
// runs it once and deletes it.
#pragma once

#include "gui/guilib/widgets/DbGridTypes.h"
#include "shared/lumetra.cmd.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra {

class CDatabaseControlFeeder;
class CStationFeederBase;

// The end of a command that somebody waits for. It is told once: done when the command ran,
// failed when it threw or was deleted unrun (a queue killed at shutdown), so a waiter always
// learns the outcome.
class CCompletion {
public:
  void Finish(bool ran);
  // True when the command ran; false when it failed or timeoutMs (0: none) ran out.
  bool Wait(unsigned timeoutMs = 0);
  bool IsFinished();

private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_finished = false;  // guarded by m_lock
  bool m_ran = false;       // guarded by m_lock
};
typedef std::shared_ptr<CCompletion> CompletionPtr;

namespace cmd {

// A command with an optional completion: finished with true after Body returned, with false
// when Body threw or the command is deleted without having run.
class CCompletingCommand : public CCommand {
public:
  explicit CCompletingCommand(CompletionPtr completion) : m_completion(std::move(completion)) {}
  ~CCompletingCommand() override;
  void Execute() final;

protected:
  virtual void Body() = 0;

private:
  CompletionPtr m_completion;
};

// A row query of one grid. Its type is the grid's own, so a new one replaces only older row
// queries of the same grid.
class CCommandQuery : public CCommand {
public:
  CCommandQuery(CDatabaseControlFeeder* feeder, int32_t first, int32_t count);
  void Execute() override;
  int GetTypeID() override;

private:
  CDatabaseControlFeeder* m_feeder;
  int32_t m_first, m_count;
};

class CCommandSetSchema : public CCommand {
public:
  CCommandSetSchema(CDatabaseControlFeeder* feeder, const GuiLib::DbGridSchema& schema)
      : m_feeder(feeder), m_schema(schema) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  GuiLib::DbGridSchema m_schema;
};

class CCommandSetSortOrder : public CCommand {
public:
  CCommandSetSortOrder(CDatabaseControlFeeder* feeder, const GuiLib::DbGridSortOrder& order)
      : m_feeder(feeder), m_order(order) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  GuiLib::DbGridSortOrder m_order;
};

class CCommandSetSearchText : public CCommand {
public:
  CCommandSetSearchText(CDatabaseControlFeeder* feeder, const std::wstring& text) : m_feeder(feeder), m_text(text) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  std::wstring m_text;
};

// The row commands of a tree feeder: double click, Enter, expand and collapse of one row, and
// of all rows.
class CCommandDoubleClick : public CCommand {
public:
  CCommandDoubleClick(CDatabaseControlFeeder* feeder, int32_t row, int32_t displayRow)
      : m_feeder(feeder), m_row(row), m_displayRow(displayRow) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  int32_t m_row, m_displayRow;
};

class CCommandFeederExecute : public CCommand {
public:
  explicit CCommandFeederExecute(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

class CCommandExpand : public CCommand {
public:
  CCommandExpand(CDatabaseControlFeeder* feeder, int32_t row, int32_t displayRow)
      : m_feeder(feeder), m_row(row), m_displayRow(displayRow) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  int32_t m_row, m_displayRow;
};

class CCommandCollapse : public CCommand {
public:
  CCommandCollapse(CDatabaseControlFeeder* feeder, int32_t row, int32_t displayRow)
      : m_feeder(feeder), m_row(row), m_displayRow(displayRow) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  int32_t m_row, m_displayRow;  // the display row is carried, the collapse needs only the row
};

class CCommandExpandAll : public CCommand {
public:
  explicit CCommandExpandAll(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

class CCommandCollapseAll : public CCommand {
public:
  explicit CCommandCollapseAll(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

// Opens the folder of the selected track in the desktop's file manager (the library feeder).
class CCommandShowLocation : public CCommand {
public:
  explicit CCommandShowLocation(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

// Stops, clears the now-playing list, adds the whole library shuffled and plays.
class CCommandShufflePlayAll : public CCommand {
public:
  explicit CCommandShufflePlayAll(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

class CCommandSelectRows : public CCommand {
public:
  CCommandSelectRows(CDatabaseControlFeeder* feeder, int32_t a, int32_t b, int32_t c, int32_t d, bool refresh)
      : m_feeder(feeder), m_a(a), m_b(b), m_c(c), m_d(d), m_refresh(refresh) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  int32_t m_a, m_b, m_c, m_d;
  bool m_refresh;
};

// A refresh of the feeder's grid (full: the tree is rebuilt); without a feeder it only
// finishes its completion.
class CCommandRefresh : public CCompletingCommand {
public:
  CCommandRefresh(CDatabaseControlFeeder* feeder, bool full, CompletionPtr completion = nullptr)
      : CCompletingCommand(std::move(completion)), m_feeder(feeder), m_full(full) {}
  CDatabaseControlFeeder* GetFeeder() const { return m_feeder; }
  bool IsFull() const { return m_full; }

protected:
  void Body() override;

private:
  CDatabaseControlFeeder* m_feeder;
  bool m_full;
};

class CCommandPlaylistRename : public CCommand {
public:
  CCommandPlaylistRename(CDatabaseControlFeeder* feeder, const std::wstring& oldName, const std::wstring& newName,
                         const std::vector<std::wstring>& urls, bool overwrite)
      : m_feeder(feeder), m_oldName(oldName), m_newName(newName), m_urls(urls), m_overwrite(overwrite) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
  std::wstring m_oldName, m_newName;
  std::vector<std::wstring> m_urls;
  bool m_overwrite;
};

// Help, Save and Cancel of a feeder, the bases of the portable views' commands (the portable
// feeders fill them in). Without a feeder they do nothing.
class CCommandHelp : public CCommand {
public:
  explicit CCommandHelp(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

class CCommandSave : public CCommand {
public:
  explicit CCommandSave(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

class CCommandCancel : public CCommand {
public:
  explicit CCommandCancel(CDatabaseControlFeeder* feeder) : m_feeder(feeder) {}
  void Execute() override;

private:
  CDatabaseControlFeeder* m_feeder;
};

class CCommandScrollTo : public CCompletingCommand {
public:
  CCommandScrollTo(GuiLib::IDatabaseControl* grid, int32_t row, int32_t position, CompletionPtr completion = nullptr)
      : CCompletingCommand(std::move(completion)), m_grid(grid), m_row(row), m_position(position) {}

protected:
  void Body() override;

private:
  GuiLib::IDatabaseControl* m_grid;
  int32_t m_row, m_position;
};

class CCommandUpdateGrid : public CCommand {
public:
  CCommandUpdateGrid(GuiLib::IDatabaseControl* grid, int32_t rowCount, int32_t first, int32_t count,
                     std::vector<GuiLib::DbGridRow> rows)
      : m_grid(grid), m_rowCount(rowCount), m_first(first), m_count(count), m_rows(std::move(rows)) {}
  void Execute() override;

private:
  GuiLib::IDatabaseControl* m_grid;
  int32_t m_rowCount, m_first, m_count;
  std::vector<GuiLib::DbGridRow> m_rows;
};

// The station feeders' commands: the same requests carried to a station feeder's own bodies.
// A row query's type is its grid's own, so it replaces only older row queries of that grid.
class CCommandStationQuery : public CCommand {
public:
  CCommandStationQuery(CStationFeederBase* feeder, int32_t first, int32_t count);
  void Execute() override;
  int GetTypeID() override;

private:
  CStationFeederBase* m_feeder;
  int32_t m_first, m_count;
};

class CCommandStationSetSchema : public CCommand {
public:
  CCommandStationSetSchema(CStationFeederBase* feeder, const GuiLib::DbGridSchema& schema)
      : m_feeder(feeder), m_schema(schema) {}
  void Execute() override;

private:
  CStationFeederBase* m_feeder;
  GuiLib::DbGridSchema m_schema;
};

// Sorts, then refreshes the grid in full.
class CCommandStationSetSortOrder : public CCommand {
public:
  CCommandStationSetSortOrder(CStationFeederBase* feeder, const GuiLib::DbGridSortOrder& order)
      : m_feeder(feeder), m_order(order) {}
  void Execute() override;

private:
  CStationFeederBase* m_feeder;
  GuiLib::DbGridSortOrder m_order;
};

class CCommandStationExpand : public CCommand {
public:
  CCommandStationExpand(CStationFeederBase* feeder, int32_t row, int32_t displayRow)
      : m_feeder(feeder), m_row(row), m_displayRow(displayRow) {}
  void Execute() override;

private:
  CStationFeederBase* m_feeder;
  int32_t m_row, m_displayRow;
};

class CCommandStationCollapse : public CCommand {
public:
  CCommandStationCollapse(CStationFeederBase* feeder, int32_t row, int32_t displayRow)
      : m_feeder(feeder), m_row(row), m_displayRow(displayRow) {}
  void Execute() override;

private:
  CStationFeederBase* m_feeder;
  int32_t m_row, m_displayRow;
};

class CCommandStationSelectRows : public CCommand {
public:
  CCommandStationSelectRows(CStationFeederBase* feeder, int32_t a, int32_t b, int32_t c, int32_t d, bool refresh)
      : m_feeder(feeder), m_a(a), m_b(b), m_c(c), m_d(d), m_refresh(refresh) {}
  void Execute() override;

private:
  CStationFeederBase* m_feeder;
  int32_t m_a, m_b, m_c, m_d;
  bool m_refresh;
};

// A station grid's refresh (full: its rows are rebuilt); the completion is finished either way.
class CCommandStationRefresh : public CCompletingCommand {
public:
  CCommandStationRefresh(CStationFeederBase* feeder, bool full, CompletionPtr completion = nullptr)
      : CCompletingCommand(std::move(completion)), m_feeder(feeder), m_full(full) {}

protected:
  void Body() override;

private:
  CStationFeederBase* m_feeder;  // not owned
  bool m_full;
};

// Runs a function on the queue's thread: the station and device feeders' small bodies.
template <typename Fn>
class CCommandCall : public CCompletingCommand {
public:
  explicit CCommandCall(Fn fn, CompletionPtr completion = nullptr)
      : CCompletingCommand(std::move(completion)), m_fn(std::move(fn)) {}

protected:
  void Body() override { m_fn(); }

private:
  Fn m_fn;
};
template <typename Fn>
CCommand* MakeCall(Fn fn, CompletionPtr completion = nullptr) {
  return new CCommandCall<Fn>(std::move(fn), std::move(completion));
}

// The same with a type of its own, for row queries that replace each other.
template <typename Fn>
class CCommandTypedCall : public CCommandCall<Fn> {
public:
  CCommandTypedCall(int type, Fn fn) : CCommandCall<Fn>(std::move(fn)), m_type(type) {}
  int GetTypeID() override { return m_type; }

private:
  int m_type;
};
template <typename Fn>
CCommand* MakeTypedCall(int type, Fn fn) {
  return new CCommandTypedCall<Fn>(type, std::move(fn));
}

// The type of a row query of a grid whose feeder has this serial number.
int RowQueryType(int serial);

}  // namespace cmd
}  // namespace lumetra
