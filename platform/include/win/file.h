// The platform layer's file facility: directory searches, file attributes and status, deleting,
// moving and copying, temporary files, drives (mount points) and the C runtime's wide file calls.
// Paths are POSIX paths; wide names become UTF-8 when they reach the system.
#pragma once

#include <win/base.h>
#include <win/time.h>

#include <cstdio>

// ---- attributes --------------------------------------------------------------------------
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define IO_REPARSE_TAG_SYMLINK 0xA000000CL

// ---- directory searches ------------------------------------------------------------------
// Names are matched without regard to case, "*" and "?" as on Windows ("*.*" matches every
// name, dotted or not). Entries come sorted by name, "." and ".." first, as NTFS lists them.
// A symbolic link shows the attributes, size and times of what it points to, plus
// FILE_ATTRIBUTE_REPARSE_POINT (dwReserved0 = IO_REPARSE_TAG_SYMLINK); a dangling one shows only
// the link. Hidden = the name starts with a dot; read-only = the owner may not write.
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;  // the time of last write: Linux keeps no settable creation time
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// Returns INVALID_HANDLE_VALUE with ERROR_PATH_NOT_FOUND (missing or non-folder directory part),
// ERROR_FILE_NOT_FOUND (nothing matches), ERROR_ACCESS_DENIED (unreadable folder) or
// ERROR_INVALID_PARAMETER (null arguments).
WINAPI_EXPORT HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
// FALSE with ERROR_NO_MORE_FILES at the end (and on every call after it), ERROR_INVALID_HANDLE
// for a handle that is not an open search.
WINAPI_EXPORT BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
WINAPI_EXPORT BOOL FindClose(HANDLE search);

// ---- single-file operations -------------------------------------------------------------
// Deletes a file or a link, never a folder (ERROR_ACCESS_DENIED, as Windows answers) nor a file
// that this process holds open (ERROR_SHARING_VIOLATION, as Windows answers).
WINAPI_EXPORT BOOL DeleteFileW(LPCWSTR path);
// Moves a file or folder; an existing target fails with ERROR_ALREADY_EXISTS. A file moved to
// another file system is copied and then deleted.
WINAPI_EXPORT BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
// failIfExists: an existing target fails with ERROR_FILE_EXISTS. The copy is written beside the
// target and renamed over it, so a failed copy never leaves a damaged target. The time of last
// write goes with the copy.
WINAPI_EXPORT BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);

// ---- temporary files ---------------------------------------------------------------------
// $TMPDIR, else /tmp (under $LUMETRA_SYSROOT when set; created when missing), ending with "/".
// Returns the length without terminator, or the size needed (terminator included) when the
// buffer is too small.
WINAPI_EXPORT DWORD GetTempPathW(DWORD size, LPWSTR buffer);
// folder + up to three characters of prefix + a hexadecimal number + ".tmp" into a buffer of
// MAX_PATH. unique 0: the number is chosen so that the file is new, and the empty file is
// created; otherwise the name is only built. Returns the number, 0 on failure
// (ERROR_DIRECTORY for a missing folder, ERROR_FILE_EXISTS when every number is taken).
WINAPI_EXPORT UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR buffer);
// The user's own folder for the files of a session, where Windows code would use its temporary
// folder, which is the user's own there while every user shares it here: the runtime folder
// ($XDG_RUNTIME_DIR/lumetra, else /tmp/lumetra-<uid>, under $LUMETRA_SYSROOT when set), mode
// 0700, refused when another user owns it or it is a link. As GetTempPathW, ending with "/";
// 0 with the last error set when the folder cannot be used.
WINAPI_EXPORT DWORD LumetraGetRuntimePathW(DWORD size, LPWSTR buffer);

// ---- drives ------------------------------------------------------------------------------
// Drives are mount points: "/" and the mounted file systems on block devices or the network,
// each ending with "/", in a list ended by an empty string. Under $LUMETRA_SYSROOT the sandbox
// folder is the one drive (fixed). Returns the length without the final terminator, or the size
// needed when the buffer is too small.
WINAPI_EXPORT DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
WINAPI_EXPORT DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer);

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6
// The type of the file system mounted at root (the one holding it, for a folder that is not a
// mount point); DRIVE_NO_ROOT_DIR when the folder does not exist.
WINAPI_EXPORT UINT GetDriveTypeW(LPCWSTR root);

// Volumes are mounted file systems. The mount point of the file system that holds path (every
// link resolved; for a path that does not exist, of its nearest folder that does), ending with
// "/"; FALSE with ERROR_FILENAME_EXCED_RANGE when it does not fit in chars, or the error of a
// path that is not absolute.
WINAPI_EXPORT BOOL GetVolumePathNameW(LPCWSTR path, LPWSTR volume, DWORD chars);
// The folders on the volume mounted at root where other volumes are mounted, one at a time,
// each relative to root and ending with "/" (as "proc/"); INVALID_HANDLE_VALUE with
// ERROR_NO_MORE_FILES when there is none, FALSE with it after the last.
WINAPI_EXPORT HANDLE FindFirstVolumeMountPointW(LPCWSTR root, LPWSTR mountPoint, DWORD chars);
WINAPI_EXPORT BOOL FindNextVolumeMountPointW(HANDLE search, LPWSTR mountPoint, DWORD chars);
WINAPI_EXPORT BOOL FindVolumeMountPointClose(HANDLE search);

// ---- the C runtime's wide file calls -----------------------------------------------------
// glibc's <sys/stat.h> turns these member names into macros; the layer's record keeps them.
#ifdef st_atime
#undef st_atime
#undef st_mtime
#undef st_ctime
#endif

// st_ctime is the creation time on Windows; Linux keeps no settable creation time and its own
// ctime is the time of the last status change, so st_ctime here is the time of the last write.
struct _stat64 {
  uint64_t st_dev;
  uint64_t st_ino;
  uint16_t st_mode;
  int16_t st_nlink;
  int16_t st_uid;
  int16_t st_gid;
  uint64_t st_rdev;
  int64_t st_size;
  __time64_t st_atime;
  __time64_t st_mtime;
  __time64_t st_ctime;
};
#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFREG 0x8000
// 0, or -1 with errno set (ENOENT for a missing path).
WINAPI_EXPORT int _wstat64(const wchar_t* path, struct _stat64* buffer);

// Sharing modes: every file is shared here, as POSIX files are.
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
// fopen with a wide (UTF-8 on the way out) name; the "b" and "t" mode letters mean nothing here.
WINAPI_EXPORT FILE* _wfopen(const wchar_t* path, const wchar_t* mode);
WINAPI_EXPORT FILE* _wfsopen(const wchar_t* path, const wchar_t* mode, int shareFlag);
WINAPI_EXPORT FILE* _fsopen(const char* path, const char* mode, int shareFlag);
// 0 and the stream, or errno and a null stream.
WINAPI_EXPORT int _wfopen_s(FILE** stream, const wchar_t* path, const wchar_t* mode);

// ---- file handles -------------------------------------------------------------------------
// Reading files through handles (CloseHandle ends them). Only read access to an existing file
// is offered: its callers read media files and the files of skins.
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x00000080
// Opens a folder (for its final path); reads from it fail.
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define ERROR_NEGATIVE_SEEK 131L
// INVALID_HANDLE_VALUE with the error for a missing file, a folder (ERROR_ACCESS_DENIED), an
// access other than GENERIC_READ or a disposition other than OPEN_EXISTING
// (ERROR_INVALID_PARAMETER); a folder opens with FILE_FLAG_BACKUP_SEMANTICS. Opening never
// waits: a FIFO without a writer opens at once, as a named pipe does on Windows.
// "<USB interface path>\PIPE00" (read) and "\PIPE01" (write) open the pipes of a recovery
// device on the USB bus.
WINAPI_EXPORT HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                                 DWORD flags, HANDLE templateFile);
// Reads up to count bytes at the file pointer; *read 0 at the end of the file. A device pipe
// that gives nothing within its time-out fails with ERROR_SEM_TIMEOUT.
#define ERROR_SEM_TIMEOUT 121L
WINAPI_EXPORT BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped);
// Writes to a device pipe (files open for reading only: ERROR_ACCESS_DENIED); FALSE when not
// every byte went, *written telling how many did.
WINAPI_EXPORT BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped);
// The new position's low 32 bits (the high ones through high, when given);
// INVALID_SET_FILE_POINTER with ERROR_NEGATIVE_SEEK before the start.
WINAPI_EXPORT DWORD SetFilePointer(HANDLE file, LONG move, LONG* high, DWORD method);
// The size's low 32 bits (the high ones through high, when given); INVALID_FILE_SIZE on failure.
WINAPI_EXPORT DWORD GetFileSize(HANDLE file, DWORD* high);

// What a handle reads: FILE_TYPE_DISK for a file or folder, FILE_TYPE_CHAR for a device (block
// devices too: only files are disk files here), FILE_TYPE_PIPE for a FIFO or socket;
// FILE_TYPE_UNKNOWN with the error for a handle that is no open file.
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
WINAPI_EXPORT DWORD GetFileType(HANDLE file);

// The path of what the handle has open, every symbolic link and "." or ".." resolved (a POSIX
// path: there are no volume names). Returns the length without terminator, the size needed
// (terminator included) when the buffer is too small, 0 with the error on failure.
#define FILE_NAME_NORMALIZED 0x0
#define VOLUME_NAME_DOS 0x0
WINAPI_EXPORT DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags);
