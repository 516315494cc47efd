// What the library's tests share: a sandbox with an application object that hands out the
// library's files, libraries opened on them, a reader of the database file that bypasses the
// library, and a watchdog for the tests of lock order (a hang is their failure).
#pragma once

#include "shared/ILibrary.h"
#include "testing/RecordingApp.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace lumetra::testing {

std::wstring W(const std::string& text);
std::string N(const std::wstring& text);

// The database file read directly, on a connection of its own (private cache).
class RawDb {
public:
  explicit RawDb(const std::string& path);
  ~RawDb();
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;
  // Runs statements without rows; fails the test on an error.
  void Exec(const std::string& sql);
  // The engine's answer for statements without rows.
  int TryExec(const std::string& sql);
  std::vector<std::vector<std::string>> Rows(const std::string& sql);
  std::string Value(const std::string& sql);  // first column of the first row, "" when none
  int Count(const std::string& sql) { return std::stoi("0" + Value(sql)); }
  sqlite3* Handle() { return m_db; }

private:
  sqlite3* m_db = nullptr;
};

struct LibraryDeleter {
  void operator()(ILibrary* library) const;
};
typedef std::unique_ptr<ILibrary, LibraryDeleter> LibraryPtr;

class LibraryTest : public SandboxTest {
protected:
  void SetUp() override;
  void TearDown() override;

public:
  // The shipped schema script beside the test programs.
  static std::wstring ShippedScript();
  // A library made and opened on the app's database files (not opened when open is false).
  LibraryPtr MakeLocal(bool open = true);
  LibraryPtr MakePortable(bool open = true);

  // Adds rows through the library in one shared transaction, committed.
  static void AddRows(ILibrary* library, int view, const std::vector<std::map<std::wstring, std::wstring>>& items);

  // Machine-wide and per-user settings in the sandbox.
  static void SetMachineInt(const wchar_t* name, int value);
  static int GetUserInt(const wchar_t* name, int fallback);

  RecordingApp app;
  std::string dataDir, backupDir, dbPath, deviceDbPath;

private:
  lumetra::IApp* m_previousApp = nullptr;
};

// Fills a database file with an indexed table, then overwrites pages of it: the header stays
// readable, the integrity check fails.
void DamageDatabase(const std::string& path);

// Runs body; a body that has not returned after seconds is a hang: the program ends at once
// with a message naming the test (no other way out of a deadlocked thread).
void RunWithWatchdog(int seconds, const std::function<void()>& body);

}  // namespace lumetra::testing
