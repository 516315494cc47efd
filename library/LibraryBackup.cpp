// Backup, restore and integrity: the check of a database file, the backup with its "bkp" safety
// copy, the restore from the backup folder, and the local library's shutdown backup. Database
// files are copied with the engine's online backup, never as live files.
#include "library/Library.h"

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

void CLibraryBase::Backup(const std::wstring& databasePath, const std::wstring& backupPath) {
  RefuseOnWorker(L"Backup");
  CSafeDbLock lock(this);
  lumetra::thread::CLock operation(m_operationMutex);
  const std::wstring previous = backupPath + L"bkp";
  bool previousSaved = false;
  if (CheckDatabase(databasePath)) {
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

void CLibraryBase::InternalRestore() {
  forgetPageAnchors();
  const std::wstring databasePath = m_app->GetAppDataFile(GetDbKey());
  const std::wstring backupFile = RestoreSource();
  auto fail = [&](const std::wstring& text) {
    LogDiag(text);
    LUMETRA_THROW_MSG_IN("CLibraryBase::InternalRestore", text);
  };
  if (!lumetra::file::DoesFileExist(backupFile)) fail(L"Backup file " + backupFile + L" does not exist. ");
  LogDiag(L"Trying to restore " + databasePath + L" with " + backupFile);
  if (CheckDatabase(backupFile)) {
    // The library is closed: the file is copied whole, and a journal left beside the old file
    // must not be played into the restored one.
    lumetra::file::DeleteFileW(databasePath + L"-journal");
    CopyFileW(backupFile.c_str(), databasePath.c_str(), FALSE);
    LogDiag(L"Restore of " + databasePath + L" succeeded.");
  }
  if (CheckDatabase(databasePath)) return;
  fail(L"Restore of " + backupFile + L" to " + databasePath + L" is corrupt ");
}

void CLibrary::ShutdownBackup() {
  if (m_operationCount.load() < m_backupFrequency) return;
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
