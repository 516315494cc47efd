// Backup, restore and integrity: the check of a database file, the backup with its "bkp" safety
// copy, the restore from the backup folder, and the local library's shutdown backup. Database
// files are copied with the engine's online backup, never as live files. A backup that holds
// rows is never replaced by a library that holds none, and a damaged file is moved aside, never
// deleted: the backup and the damaged file are the user's last copies of the library.
#include "library/Library.h"

#include "library/MediaKeys.h"
#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.string.h"

#include <win/file.h>

namespace lumetra {

std::wstring CLibraryBase::GetDbKey() { return L"library.db"; }

std::wstring CLibraryBase::GetBackupPathKey() { return L"library.backuppath"; }

bool CLibraryBase::CheckDatabase(const std::wstring& path) {
  CDbConnection connection(path);
  return connection.CheckIntegrity();
}

int64_t CLibraryBase::RowsHeld(const std::wstring& path) {
  if (!lumetra::file::DoesFileExist(path)) return -1;
  try {
    CDbConnection connection(path);
    CDbStatement statement(&connection);
    int64_t held = 0;
    for (const wchar_t* table : {keys::MEDIA, keys::PLAYLIST}) {
      DbRows rows;
      statement.Run({L"select count(*) from sqlite_master where type = 'table' and name = ? ;", {std::wstring(table)}},
                    &rows);
      if (rows.empty() || rows[0].empty() || rows[0][0] == L"0") continue;
      rows.clear();
      statement.Run({std::wstring(L"select count(*) from ") + table + L" ;", {}}, &rows);
      if (!rows.empty() && !rows[0].empty()) held += std::wcstoll(rows[0][0].c_str(), nullptr, 10);
    }
    return held;
  } catch (const lumetra::err::CException&) {
    return -1;  // logged when it was built
  }
}

std::wstring CLibraryBase::KeepAside(const std::wstring& path) {
  for (int n = 1; n <= 100; ++n) {
    const std::wstring aside = path + L".damaged" + (n == 1 ? std::wstring() : L"-" + std::to_wstring(n));
    if (lumetra::file::DoesFileExist(aside) || lumetra::file::DoesFileExist(aside + L"-journal")) continue;
    if (!MoveFileW(path.c_str(), aside.c_str())) return std::wstring();
    // its journal goes with it, so that the engine can still play it into the file kept
    const std::wstring journal = path + L"-journal";
    if (lumetra::file::DoesFileExist(journal)) MoveFileW(journal.c_str(), (aside + L"-journal").c_str());
    return aside;
  }
  return std::wstring();
}

void CLibraryBase::Backup(const std::wstring& databasePath, const std::wstring& backupPath) {
  RefuseOnWorker(L"Backup");
  CSafeDbLock lock(this);
  lumetra::thread::CLock operation(m_operationMutex);
  const std::wstring previous = backupPath + L"bkp";
  bool previousSaved = false;
  // A library that holds no rows is no copy to keep in place of one that holds some: an emptied
  // file would take the user's last good copy with it.
  auto emptiesTheBackup = [&] {
    if (RowsHeld(databasePath) > 0 || RowsHeld(backupPath) <= 0) return false;
    LogDiag(L"The library " + databasePath + L" holds no rows; its backup " + backupPath +
            L", which holds some, is kept as it is.");
    return true;
  };
  if (CheckDatabase(databasePath) && !emptiesTheBackup()) {
    if (lumetra::file::DoesFileExist(backupPath)) {
      CopyFileW(backupPath.c_str(), previous.c_str(), FALSE);
      lumetra::file::DeleteFileW(backupPath);
      previousSaved = true;
    }
    try {
      CopyDatabase(databasePath, backupPath);
    } catch (const lumetra::err::CException&) {
      // logged when it was built; the check below judges what was written
    }
  }
  // checking a missing backup would create an empty database that passes, and a restore
  // would later copy it over the library
  if (lumetra::file::DoesFileExist(backupPath) && CheckDatabase(backupPath)) {
    lumetra::file::DeleteFileW(previous);
  } else {
    lumetra::file::DeleteFileW(backupPath);
    if (previousSaved) CopyFileW(previous.c_str(), backupPath.c_str(), FALSE);
  }
}

std::wstring CLibraryBase::RestoreSource() {
  const std::wstring name = lumetra::str::GetFilenameExt(m_app->GetAppDataFile(GetDbKey()));
  std::wstring backupFile = m_app->GetAppPath(GetBackupPathKey());
  lumetra::str::AddToPath(backupFile, name);
  return backupFile;
}

std::wstring CLibraryBase::BackupOf(const std::wstring& path) {
  return path == m_app->GetAppDataFile(GetDbKey()) ? RestoreSource() : std::wstring();
}

bool CLibraryBase::InternalRestore() {
  forgetPageAnchors();
  const std::wstring databasePath = m_app->GetAppDataFile(GetDbKey());
  const std::wstring backupFile = RestoreSource();
  auto fail = [&](const std::wstring& text) {
    LogDiag(text);
    LUMETRA_THROW_MSG_IN("CLibraryBase::InternalRestore", text);
  };
  if (!lumetra::file::DoesFileExist(backupFile)) fail(L"Backup file " + backupFile + L" does not exist. ");
  LogDiag(L"Trying to restore " + databasePath + L" with " + backupFile);
  bool copied = false;
  if (CheckDatabase(backupFile)) {
    // The library is closed: the file is copied whole, and a journal left beside the old file
    // must not be played into the restored one.
    lumetra::file::DeleteFileW(databasePath + L"-journal");
    copied = CopyFileW(backupFile.c_str(), databasePath.c_str(), FALSE) != FALSE;
    LogDiag(L"Restore of " + databasePath + L" succeeded.");
  }
  if (CheckDatabase(databasePath)) return copied;
  fail(L"Restore of " + backupFile + L" to " + databasePath + L" is corrupt ");
  return false;
}

void CLibrary::ShutdownBackup() {
  if (m_operationCount.load() < m_backupFrequency) return;
  {
    lumetra::thread::CLock operation(m_operationMutex);
    if (!m_opened) {
      // a file this library could not open is no copy of it
      LogDiag(L"The library was not open at its last open; no backup is made.");
      return;
    }
  }
  try {
    std::wstring backup = m_app->GetAppPath(L"library.backuppath");
    lumetra::str::AddToPath(backup, L"jukebox.db3");
    Backup(m_app->GetAppDataFile(L"library.db"), backup);
  } catch (const lumetra::err::CException&) {
    // logged when it was built; a failed backup never stops the shutdown
  } catch (...) {
    LogDiag(L"The shutdown backup of the library failed.");
  }
}

}  // namespace lumetra
