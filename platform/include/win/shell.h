// The platform layer's shell facility: known folders, folder creation with parents and the
// shell's file operation (delete). Known folders are XDG places, moved under $LUMETRA_SYSROOT
// when it is set.
#pragma once

#include <win/base.h>

#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif

// ---- known folders -----------------------------------------------------------------------
// Where each lives here (all but CSIDL_PROGRAM_FILES under $LUMETRA_SYSROOT when set):
//   CSIDL_LOCAL_APPDATA   $XDG_DATA_HOME, else ~/.local/share
//   CSIDL_APPDATA         $XDG_CONFIG_HOME, else ~/.config (roaming data is configuration)
//   CSIDL_MYMUSIC         $XDG_MUSIC_DIR, else ~/Music
//   CSIDL_COMMON_APPDATA  /var/lib/lumetra
//   CSIDL_PROGRAM_FILES   the folder of the running program (never moved)
//   CSIDL_BITBUCKET       the local application data folder + /Trash
//   CSIDL_HISTORY, CSIDL_INTERNET_CACHE   $XDG_CACHE_HOME, else ~/.cache
//   CSIDL_LUMETRA_STATE   $XDG_STATE_HOME, else ~/.local/state
//   CSIDL_WINDOWS         /usr
// CSIDL_LUMETRA_STATE is the layer's own: Windows keeps what a program writes as it runs (its
// logs) with its data, the desktop keeps it in a place of its own that no backup copies.
// CSIDL_INTERNET is virtual, as on Windows: it has no path.
#define CSIDL_INTERNET 0x0001
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_BITBUCKET 0x000a
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_HISTORY 0x0022
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_LUMETRA_STATE 0x0070
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// Writes the folder (no trailing "/") into path, a buffer of MAX_PATH. S_OK; with
// CSIDL_FLAG_CREATE a missing folder is created with its parents first. A missing folder without
// that flag gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (unless CSIDL_FLAG_DONT_VERIFY),
// an unknown or virtual folder E_INVALIDARG, a path that does not fit
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE); path is then empty.
WINAPI_EXPORT HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// The same folder; TRUE on success. create makes a missing folder; without it a missing folder
// is a failure.
WINAPI_EXPORT BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);

// ---- folders and file operations ---------------------------------------------------------
// Creates the folder and every missing parent. ERROR_SUCCESS; ERROR_ALREADY_EXISTS when the
// folder was there; ERROR_FILE_EXISTS when something that is not a folder has the name;
// ERROR_BAD_PATHNAME for a relative or empty path (Windows wants a full path); else the error of
// the level that could not be made (ERROR_PATH_NOT_FOUND when a file stands in for a parent).
WINAPI_EXPORT int SHCreateDirectoryExW(HWND owner, LPCWSTR path, const void* securityAttributes);

#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004

typedef WORD FILEOP_FLAGS;
#define FOF_MULTIDESTFILES 0x0001
#define FOF_CONFIRMMOUSE 0x0002
#define FOF_SILENT 0x0004
#define FOF_RENAMEONCOLLISION 0x0008
#define FOF_NOCONFIRMATION 0x0010
#define FOF_WANTMAPPINGHANDLE 0x0020
#define FOF_ALLOWUNDO 0x0040
#define FOF_FILESONLY 0x0080
#define FOF_SIMPLEPROGRESS 0x0100
#define FOF_NOCONFIRMMKDIR 0x0200
#define FOF_NOERRORUI 0x0400
#define FOF_NOCOPYSECURITYATTRIBS 0x0800
#define FOF_NORECURSION 0x1000

typedef struct _SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  LPCWSTR pFrom;  // names, each ended by a null, the list by a second null
  LPCWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;

// FO_DELETE only: deletes each named file or folder (folders with everything in them; links are
// removed, never followed). A last name part with "*" or "?" deletes the matching entries
// (only files with FOF_FILESONLY). There is no user interface to ask or report, so the
// confirmation and error-interface flags change nothing. There is no recycle bin either:
// FOF_ALLOWUNDO is refused with ERROR_NOT_SUPPORTED rather than deleting for good. The root
// folder is never deleted (ERROR_ACCESS_DENIED). Every name is tried; the result is 0 or the
// error of the first name that failed (ERROR_FILE_NOT_FOUND for a missing one).
// Other operations: ERROR_CALL_NOT_IMPLEMENTED.
WINAPI_EXPORT int SHFileOperationW(LPSHFILEOPSTRUCTW operation);
