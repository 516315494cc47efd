// The schema script "dbversion.xml" and the database versions: the script reader, the open
// sequence that brings a file to the expected version (a damaged or emptied one kept aside and
// restored from its backup, the user told), the upgrade, the downgrade, and the clean-up of
// per-user time-stamp settings.
// Reader leniency kept on purpose: a version's children count only when its first child is a
// "process", a process's only when its first child is an "sql"; element names ignore case.
// A version may carry a revision: a file of that version whose user_version is lower runs the
// version's upgrade again, which is how a build adds objects to the version it expects.
#include "library/LibraryBase.h"

#include "library/MediaKeys.h"
#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.string.h"

#include <win/msgbox.h>

#include <algorithm>
#include <functional>
#include <set>

namespace lumetra {

namespace {

const wchar_t kSettingsKey[] = L"software\\lumetra\\settings";

struct VersionRecord {
  std::wstring name;
  std::vector<std::wstring> statements;
  int revision = 0;  // the version's "revision" attribute, 0 without one
};

bool Named(CXmlNode& node, const wchar_t* name) { return lumetra::str::Compare(node.GetName(), name, true) == 0; }

// Reads the script's versions holding the statements of one process kind ("upgrade" or
// "downgrade"). onFirst sees the name of the root's first child when that is a version; it
// answers true to stop reading there. A version without a name throws missingName.
std::vector<VersionRecord> ReadScript(const std::wstring& path, const wchar_t* kind,
                                      const std::function<bool(const std::wstring&)>& onFirst,
                                      const std::function<void()>& missingName) {
  std::vector<VersionRecord> records;
  std::vector<unsigned char> bytes;
  lumetra::file::LoadFileToBinary(path, bytes);
  CXmlNode document;
  try {
    document.Load(lumetra::str::ConvertA2W(std::string(bytes.begin(), bytes.end()), CP_UTF8));
  } catch (const std::exception&) {
    return records;  // not a script: no versions
  }
  if (document.GetChildCount() == 0) return records;
  CXmlNode& root = document.GetChild(0);
  if (!Named(root, L"LibraryDB")) return records;
  for (int v = 0; v < root.GetChildCount(); ++v) {
    CXmlNode& version = root.GetChild(v);
    if (!Named(version, L"version")) continue;
    std::wstring name;
    if (!version.FindAttribute(name, L"name")) missingName();
    if (v == 0 && onFirst && onFirst(name)) return records;
    if (version.GetChildCount() == 0 || !Named(version.GetChild(0), L"process")) continue;
    int revision = 0;
    version.FindAttribute(revision, L"revision");
    std::vector<std::wstring> gathered;
    for (int p = 0; p < version.GetChildCount(); ++p) {
      CXmlNode& process = version.GetChild(p);
      if (lumetra::str::Compare(process.GetAttribute(L"name"), kind, true) != 0) continue;
      if (process.GetChildCount() > 0 && Named(process.GetChild(0), L"sql")) {
        for (int s = 0; s < process.GetChildCount(); ++s) {
          std::wstring statement = process.GetChild(s).GetAttribute(L"statement");
          if (!statement.empty()) gathered.push_back(statement);
        }
      }
      records.push_back({name, gathered, revision});
    }
  }
  return records;
}

// Deletes the per-user values whose names hold ",lmtime" (with regard to case).
void DeleteLmtimeValues(const std::function<void(const lumetra::err::CException&)>& onFailure) {
  // a user without settings yet has none to delete: no failure, and nothing thrown for it
  HKEY probe = nullptr;
  const LSTATUS found = RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &probe);
  if (found == ERROR_FILE_NOT_FOUND) return;
  if (found == ERROR_SUCCESS) RegCloseKey(probe);
  try {
    lumetra::win32::CRegistry key;
    key.OpenHKCU(kSettingsKey, KEY_ALL_ACCESS, false);
    std::vector<std::wstring> names;
    key.GetAllSubkeys(names);
    for (const std::wstring& name : names) {
      if (lumetra::str::ContainsSubstring(name, L",lmtime", false)) key.DeleteValue(name.c_str());
    }
  } catch (const lumetra::err::CException& e) {
    if (onFailure) onFailure(e);
  }
}

}  // namespace

void DeleteLmtimeSettings() { DeleteLmtimeValues(nullptr); }

// ---- the open sequence ------------------------------------------------------------------------

void CLibraryBase::openMainConnection(const std::wstring& path) {
  m_main = std::make_unique<CDbConnection>(path);
  m_main->SetSharedCache(true);
  m_main->SetBusyTimeout(1000);
}

std::wstring CLibraryBase::readExistingVersion() {
  try {
    CDbStatement statement(m_main.get());
    DbRows rows;
    statement.Run({L" select DB_VERSION from JUKEBOX ", {}}, &rows);
    return rows.empty() || rows[0].empty() ? std::wstring() : rows[0][0];
  } catch (...) {
    return std::wstring();  // no version table yet
  }
}

namespace {

// The engine's own words in a failure's text: its message line, else the first line that says
// something (an integrity check's report opens with a heading).
std::wstring EngineText(const std::wstring& text) {
  const std::wstring label = L"SQL error message: ";
  size_t at = text.find(label);
  if (at != std::wstring::npos) {
    at += label.size();
    return text.substr(at, text.find(L'\n', at) - at);
  }
  std::vector<std::wstring> lines;
  lumetra::str::Tokenize(text, L"\n", lines);
  for (const std::wstring& line : lines) {
    if (line.rfind(L"***", 0) != 0) return line;
  }
  return text;
}

}  // namespace

void CLibraryBase::openDBConnection(const std::wstring& path, bool& madeAnew) {
  const std::wstring script = m_app->GetAppDataFile(L"library.dbversion");
  bool rebuild = !lumetra::file::DoesFileExist(path);
  if (!rebuild && !m_main) {
    // A file the engine finds damaged, at its open or in its integrity check, and one that was
    // emptied (no schema at all) while its backup holds rows, are replaced. A file of no bytes
    // goes aside before a connection writes its first page into it.
    if (lumetra::file::GetFileSizeBytes(path) == 0 && RowsHeld(BackupOf(path)) > 0) {
      LogDiag(L"The library database " + path + L" holds no bytes, but its backup holds rows.");
      replaceDamagedFile(path, std::wstring(), true, madeAnew);
      return;
    }
    std::wstring damage;
    try {
      openMainConnection(path);
    } catch (const lumetra::err::CException& e) {
      // busy, locked, no access, an I/O error: nothing is known of the file, which stays
      if (!IsDamagedFileCode(e.GetErrorCodeInt())) throw;
      damage = EngineText(e.GetErrorCodeString());
    }
    if (m_main) {
      std::wstring detail;
      CDbConnection::eIntegrity integrity = m_main->CheckIntegrityResult(&detail);
      if (integrity == CDbConnection::eIntegrity::kUnknown) {
        // Busy, locked or an I/O error says nothing about the file: it stays as it is.
        m_main.reset();
        LUMETRA_THROW_MSG_IN("CLibraryBase::openDBConnection", L"The integrity of the library database " + path +
                                                                   L" could not be checked; it was left as it is.\n" +
                                                                   detail);
      }
      if (integrity == CDbConnection::eIntegrity::kCorrupt) damage = EngineText(detail);
    }
    bool emptied = false;
    if (damage.empty()) {
      CDbStatement statement(m_main.get());
      DbRows rows;
      statement.Run({L"select count(*) from sqlite_master ;", {}}, &rows);
      emptied = !rows.empty() && rows[0][0] == L"0" && RowsHeld(BackupOf(path)) > 0;
    }
    if (!damage.empty() || emptied) {
      LogDiag(L"The library database " + path +
              (emptied ? L" holds no schema, but its backup holds rows." : L" failed its integrity check: " + damage));
      m_main.reset();
      replaceDamagedFile(path, damage, emptied, madeAnew);
      return;
    }
  }
  if (!rebuild) {
    std::wstring existing = readExistingVersion();
    LogDiag(L"Existing DB version = " + existing);
    LogDiag(L"Version of existing DB " + existing);
    CreateDB(existing, script, kExpectedVersion);
    return;
  }
  madeAnew = true;
  restoreOrCreate(path);
}

void CLibraryBase::replaceDamagedFile(const std::wstring& path, const std::wstring& reason, bool emptied,
                                      bool& madeAnew) {
  const std::wstring what =
      L"The library file " + path +
      (emptied ? L" was found empty, though its backup holds tracks." : L" is damaged (" + reason + L").");
  const std::wstring aside = KeepAside(path);
  if (aside.empty())
    LUMETRA_THROW_MSG_IN("CLibraryBase::openDBConnection",
                         what + L" It could not be moved aside to make room for a sound one, and was left as it is.");
  LogDiag(L"The library database " + path + L" was kept as " + aside);
  madeAnew = true;
  bool restored = false;
  try {
    restored = restoreOrCreate(path);
  } catch (const lumetra::err::CException& e) {
    LUMETRA_THROW_MSG_IN(
        "CLibraryBase::openDBConnection",
        what + L" It was kept as " + aside + L"; a new library could not be made:\n" + e.GetErrorCodeString());
  }
  const std::wstring backup = BackupOf(path);
  std::wstring outcome = restored ? L"The library was restored from its backup " + backup + L"."
                         : !backup.empty() && lumetra::file::DoesFileExist(backup)
                             ? L"A new, empty library was made: its backup " + backup + L" could not be restored."
                             : L"A new, empty library was made: there was no backup to restore it from.";
  tellUser(what + L" It was kept as " + aside + L". " + outcome);
}

void CLibraryBase::tellUser(const std::wstring& text) {
  LogDiag(text);
  MessageBoxW(nullptr, text.c_str(), m_app->GetAppName().c_str(), MB_OK | MB_ICONWARNING);
}

bool CLibraryBase::restoreOrCreate(const std::wstring& path) {
  const std::wstring script = m_app->GetAppDataFile(L"library.dbversion");
  // A first start has no backup yet: nothing to restore is no failure, and nothing is thrown
  // (and logged as an exception) for it.
  const std::wstring backup = BackupOf(path);
  if (backup.empty()) {
    LogDiag(L"The library database " + path + L" is not the library's own file " + m_app->GetAppDataFile(GetDbKey()) +
            L"; it has no backup to restore.");
  } else if (!lumetra::file::DoesFileExist(backup)) {
    LogDiag(L"Backup file " + backup + L" does not exist. ");
  } else {
    try {
      DeleteLmtimeSettings();
      const bool copied = InternalRestore();
      if (!m_main) openMainConnection(path);
      std::wstring existing = readExistingVersion();
      try {
        CreateDB(existing, script, kExpectedVersion);
        return copied;
      } catch (const lumetra::err::CException&) {
        m_main.reset();
        DeleteDatabaseFile(path);
      }
    } catch (const lumetra::err::CException&) {
      m_main.reset();
    }
  }

  if (!m_main) openMainConnection(path);
  DeleteLmtimeSettings();
  try {
    CreateDB(L"", script, kExpectedVersion);
  } catch (const lumetra::err::CException& e) {
    if (e.GetFunction() == L"CLibraryBase::CreateDB") {
      // A library without its schema is no library: the open fails and says why.
      m_main.reset();
      DeleteDatabaseFile(path);
      LUMETRA_THROW_CODE_IN("CLibraryBase::openDBConnection", e.GetErrorCodeInt(),
                            L"The library database " + path + L" could not be created: " + e.GetErrorCodeString());
    }
    LUMETRA_THROW_CODE_IN("CLibraryBase::openDBConnection", e.GetErrorCodeInt(), e.GetErrorCodeString());
  }
  return false;
}

void CLibraryBase::checkRequiredTables() {
  // What every operation relies on; a script that did not make it leaves no half-open library.
  CDbStatement statement(m_main.get());
  std::wstring missing;
  for (const wchar_t* table : {keys::JUKEBOX, keys::MEDIA, keys::PLAYLIST, keys::PLAYLISTMEDIA}) {
    DbRows rows;
    statement.Run({L"select name from pragma_table_info(?) ;", {std::wstring(table)}}, &rows);
    if (rows.empty()) {
      missing += std::wstring(L" ") + table;
      continue;
    }
    if (std::wstring(table) != keys::MEDIA) continue;
    std::set<std::wstring> columns;
    for (const auto& row : rows) columns.insert(lumetra::str::ToUpper(row[0]));
    for (const wchar_t* column : keys::kMediaAttributeColumns) {
      if (!columns.count(column)) missing += std::wstring(L" ") + keys::MEDIA + L"." + column;
    }
    for (const wchar_t* column : {keys::MEDIA_ID, keys::URL}) {
      if (!columns.count(column)) missing += std::wstring(L" ") + keys::MEDIA + L"." + column;
    }
  }
  if (!missing.empty())
    LUMETRA_THROW_MSG_IN("CLibraryBase::checkRequiredTables",
                         L"The library database " + m_databasePath + L" lacks, after its schema script ran:" + missing);
}

// ---- upgrade and downgrade --------------------------------------------------------------------

void CLibraryBase::runScriptStatements(CDbStatement* statement, const std::vector<std::wstring>& statements) {
  // A statement that fails is logged and passed over; the ones after it still run.
  for (const std::wstring& sql : statements) {
    LogDiag(L"Executing sql from dbversion.xml :" + sql);
    try {
      statement->Execute(sql, false);
      statement->Finalize();
    } catch (const lumetra::err::CException& e) {
      LogDiag(e.GetStackTrace());
    }
  }
}

void CLibraryBase::CreateDB(const std::wstring& existing, const std::wstring& scriptPath,
                            const std::wstring& expected) {
  auto fail = [&](const std::wstring& text) {
    LogDiag(text);
    LUMETRA_THROW_MSG_IN("CLibraryBase::CreateDB", text);
  };
  LogDiag(L"Expected DB version = " + expected + L" and existing DB version = " + existing);
  if (existing == expected) {
    if (!bringToRevision(scriptPath, expected)) LogDiag(L"No need to upgrade DB");
    return;
  }
  if (lumetra::str::ToDouble(existing) > lumetra::str::ToDouble(expected)) {
    // A database newer than this build: downgraded, and never refused.
    try {
      MakeBackwardCompatible(expected, existing);
    } catch (const lumetra::err::CException& e) {
      LogDiag(L"Downgrading failed");
      LogDiag(e.GetStackTrace());
      LogDiag(L"Try downgrading to base version");
      try {
        MakeBackwardCompatible(L"", L"");
      } catch (const lumetra::err::CException& again) {
        LogDiag(L"Default downgrading failed. Try re-installing the new version.");
        LogDiag(again.GetStackTrace());
      }
    }
    return;
  }
  if (!lumetra::file::DoesFileExist(scriptPath)) fail(L"DBVersion.xml is missing at " + scriptPath);
  std::vector<VersionRecord> versions =
      ReadScript(scriptPath, L"upgrade", nullptr, [&] { fail(L" DB script missing version name "); });

  bool expectedFound = false, existingFound = false, existingListed = false;
  for (const VersionRecord& version : versions) existingListed = existingListed || version.name == existing;
  for (const VersionRecord& version : versions) {
    if (version.name == expected) {
      // Only a version that the script lists after the expected one is a downgrade asked for;
      // one it does not list at all is reported as unknown below.
      if (!existing.empty() && !existingFound && existingListed) {
        LogDiag(L"Currently only upgrades are performed!");
        LUMETRA_THROW_MSG_IN("CLibraryBase::CreateDB", L"\"Currently only upgrades are performed ! \"");
      }
      expectedFound = true;
    }
    if (version.name == existing) existingFound = true;
  }
  if (!expected.empty() && !expectedFound) fail(L"Database version " + expected + L" not found in DBscript file");
  if (!existing.empty() && !existingFound)
    fail(L"Current Database version " + existing + L" not found in DBscript file ");

  CDbTransaction transaction(m_databasePath);
  CDbStatement* statement = transaction.GetStatement();
  bool executing = existing.empty();
  for (const VersionRecord& version : versions) {
    const bool target = version.name == expected;
    if (version.name == existing) {
      executing = true;
    } else if (executing) {
      runScriptStatements(statement, version.statements);
    }
    if (target) break;
  }
  DeleteLmtimeValues([this](const lumetra::err::CException& e) { LogDiag(e.GetStackTrace()); });
  transaction.End(true);
}

bool CLibraryBase::bringToRevision(const std::wstring& scriptPath, const std::wstring& version) {
  if (!lumetra::file::DoesFileExist(scriptPath)) return false;
  std::vector<VersionRecord> versions = ReadScript(scriptPath, L"upgrade", nullptr, [] {});
  auto it = std::find_if(versions.begin(), versions.end(), [&](const VersionRecord& v) { return v.name == version; });
  if (it == versions.end() || it->revision <= 0) return false;
  int held = 0;
  {
    CDbStatement statement(m_main.get());
    DbRows rows;
    statement.Run({L"pragma user_version ;", {}}, &rows);
    if (!rows.empty() && !rows[0].empty()) held = lumetra::str::ToInt(rows[0][0]);
  }
  if (held >= it->revision) return false;
  LogDiag(L"DB version " + version + L" at revision " + std::to_wstring(held) +
          L" runs its upgrade again for revision " + std::to_wstring(it->revision));
  CDbTransaction transaction(m_databasePath);
  runScriptStatements(transaction.GetStatement(), it->statements);
  transaction.End(true);
  return true;
}

void CLibraryBase::MakeBackwardCompatible(const std::wstring& targetVersion, const std::wstring& existingVersion) {
  std::wstring target = targetVersion;
  const std::wstring existing = existingVersion.empty() ? std::wstring(kExpectedVersion) : existingVersion;
  auto fail = [&](const std::wstring& text) {
    LogDiag(text);
    LUMETRA_THROW_MSG_IN("CLibraryBase::MakeBackwardCompatible", text);
  };
  const std::wstring scriptPath = m_app->GetAppDataFile(L"library.dbversion");
  if (!lumetra::file::DoesFileExist(scriptPath)) fail(L"DBVersion.xml is missing at " + scriptPath);
  bool nothingToDo = false;
  std::vector<VersionRecord> versions = ReadScript(
      scriptPath, L"downgrade",
      [&](const std::wstring& first) {
        if (target.empty()) {
          target = first;
          LogDiag(L"Target DB version = " + target + L" and existing DB version = " + existing);
        }
        if (target == existing) {
          LogDiag(L"No need to upgrade DB");
          nothingToDo = true;
        }
        return nothingToDo;
      },
      [&] { fail(L" DB script missing version name "); });
  if (nothingToDo) return;

  bool existingMet = false, targetFound = false;
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (it->name == target) {
      if (!existingMet) fail(L"Existing version = " + existing + L" not found in DBscript file");
      targetFound = true;
    }
    if (it->name == existing) existingMet = true;
  }
  if (!target.empty() && !targetFound) fail(L"Database version " + target + L" not found in DBscript file ");
  if (!existingMet) fail(L"Current Database version " + existing + L" not found in DBscript file ");

  CDbTransaction transaction(m_databasePath);
  CDbStatement* statement = transaction.GetStatement();
  bool executing = false;
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if (it->name == target) {
      transaction.End(true);
      return;
    }
    if (it->name == existing || lumetra::str::ToDouble(existing) > lumetra::str::ToDouble(it->name)) executing = true;
    if (!executing) continue;
    runScriptStatements(statement, it->statements);
  }
  transaction.End(true);
}

}  // namespace lumetra
