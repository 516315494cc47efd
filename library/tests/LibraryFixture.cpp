// The library tests' shared fixture (see LibraryFixture.h).
#include "library/tests/LibraryFixture.h"

#include "library/Library.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/ChildProcess.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace lumetra::testing {

std::wstring W(const std::string& text) { return lumetra::str::ConvertUTF82W(text); }
std::string N(const std::wstring& text) { return lumetra::str::ConvertW2UTF8(text); }

RawDb::RawDb(const std::string& path) {
  // Creates the file when it is missing. A failed open marks the test as failed but does not stop
  // it.
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE,
                      nullptr) != SQLITE_OK)
    ADD_FAILURE() << "cannot open " << path;
  // A lock held by another connection, such as the library's, is waited for up to 5 seconds before
  // a statement reports busy.
  sqlite3_busy_timeout(m_db, 5000);
}

// Unlike sqlite3_close, this variant accepts statements a test still holds through Handle, and
// frees the connection once they are finalized.
RawDb::~RawDb() { sqlite3_close_v2(m_db); }

void RawDb::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (error ? error : "?");
  }
  sqlite3_free(error);
}

// Records no test failure, so a test can expect an error code.
int RawDb::TryExec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }

std::vector<std::vector<std::string>> RawDb::Rows(const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in the text is prepared and run.
  if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
    return rows;
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // SQLite converts every column type to text here; NULL gives a null pointer and becomes "",
      // so callers cannot tell it from an empty text.
      const unsigned char* text = sqlite3_column_text(statement, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  return rows;
}

// Count puts a "0" in front of this result, so a query without rows counts as 0.
std::string RawDb::Value(const std::string& sql) {
  auto rows = Rows(sql);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

void LibraryDeleter::operator()(ILibrary* library) const {
  // The deleter runs inside unique_ptr's destructor, where an escaping exception would end the
  // program; the library is destroyed even if Close throws.
  try {
    library->Close();
  } catch (...) {}
  // Each kind of library goes back to the factory function that matches how it was made, so the
  // type is tested while the object still exists.
  if (dynamic_cast<lumetra::CLibrary*>(library))
    lumetra::factory::DestroyLibrary(library);
  else
    lumetra::factory::DestroyDeviceLibrary(library);
}

void LibraryTest::SetUp() {
  dataDir = sandbox_.Path("data");
  backupDir = dataDir + "/backup";
  // Creates the data folder as well, being the parent of the backup folder.
  std::filesystem::create_directories(backupDir);
  dbPath = dataDir + "/jukebox.db3";
  deviceDbPath = dataDir + "/device_jukebox.db3";
  app.SetAppDataFile(L"library.db", W(dbPath));
  app.SetAppDataFile(L"devicelibrary.db", W(deviceDbPath));
  app.SetAppDataFile(L"library.dbversion", ShippedScript());
  app.SetAppPath(L"library.backuppath", W(backupDir));
  app.SetAppPath(L"devicelibrary.backuppath", W(backupDir));
  // The previous application object is remembered before it is replaced, so that TearDown can put
  // it back.
  m_previousApp = lumetra::win32::GetApp();
  SetApp(&app);
}

// The installed object is a member of this fixture and dies with it, so the global pointer must
// not keep it.
void LibraryTest::TearDown() { SetApp(m_previousApp); }

std::wstring LibraryTest::ShippedScript() { return W(ProgramFolder() + "/dbversion.xml"); }

LibraryPtr LibraryTest::MakeLocal(bool open) {
  // Ownership passes to the smart pointer before Open, so a library whose Open throws is still
  // closed and destroyed.
  LibraryPtr library(lumetra::factory::CreateLibrary(&app, nullptr));
  if (open) library->Open(W(dbPath));
  return library;
}

LibraryPtr LibraryTest::MakePortable(bool open) {
  LibraryPtr library(lumetra::factory::CreateDeviceLibrary(&app, nullptr, nullptr));
  if (open) library->Open(W(deviceDbPath));
  return library;
}

void LibraryTest::AddRows(ILibrary* library, int view, const std::vector<std::map<std::wstring, std::wstring>>& items) {
  library->GetTransaction(L"test");
  library->AddMetadata(view, items);
  library->ReleaseTransaction();
}

void LibraryTest::SetMachineInt(const wchar_t* name, int value) {
  lumetra::settings::CGlobalSettings(KEY_ALL_ACCESS).SetInt(name, value);
}

int LibraryTest::GetUserInt(const wchar_t* name, int fallback) {
  return lumetra::settings::CUserSettings().FindInt(name, fallback);
}

void DamageDatabase(const std::string& path) {
  {
    // The inner scope closes the connection before the file is overwritten by hand.
    RawDb raw(path);
    raw.Exec("create table if not exists FILLER ( x ); create index if not exists FILLER_X on FILLER ( x );");
    // Each row holds 1000 hex characters, stored in the table and again in the index, so 40 rows
    // make about 80000 bytes and the file reaches well past the overwritten range.
    for (int i = 0; i < 40; ++i) raw.Exec("insert into FILLER values ( hex(randomblob(500)) );");
  }
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // Overwrites bytes 8192 to 20479, which is pages 3 to 5 at a page size of 4096; the file header
  // on page 1 is left alone.
  file.seekp(4096 * 2);
  file << std::string(4096 * 3, '\xee');
}

void RunWithWatchdog(int seconds, const std::function<void()>& body) {
  // The promise is shared with the thread and the body is copied into it, so neither depends on
  // this function's locals.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread runner([body, done] {
    try {
      body();
      done->set_value();
    } catch (...) {
      // An exception leaving a thread's function would terminate the program; stored in the
      // promise, it reaches the calling test instead.
      done->set_exception(std::current_exception());
    }
  });
  if (finished.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "watchdog: %s.%s did not finish within %d s (a deadlock)\n",
                 test ? test->test_suite_name() : "?", test ? test->name() : "?", seconds);
    std::fflush(stderr);
    // Returning or throwing would destroy a thread object that is still joinable, and joining
    // would hang as well. _Exit runs no destructors or exit handlers that could wait on the stuck
    // thread.
    std::_Exit(3);
  }
  runner.join();
  finished.get();  // rethrows what the body threw
}

}  // namespace lumetra::testing
