// The file-system functions every deliverable shares: folders, tests and sizes of files,
// temporary names, whole-file reads and writes, a directory walker with an ignore list,
// date-ordered listings, pruning of old files and packing folders into a ZIP archive.
#pragma once

#include <win/base.h>
#include <win/file.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::file {

// (path, time stamp in seconds since 1970 UTC), newest first.
typedef std::vector<std::pair<std::wstring, int64_t>> DatedFiles;

void CreateDir(const std::wstring& path);
// With onlyThese, only files of that list are deleted (those an archive holds, say).
void DeleteDirContents(const std::wstring& folder, bool keepNewest,
                       const std::vector<std::wstring>* onlyThese = nullptr);
void DeleteFileW(const std::wstring& path);
bool DoesFileExist(const std::wstring& path);
int64_t GetFileSizeBytes(const std::wstring& path);
int64_t GetLastModifiedTime(const std::wstring& path);
// Ends with "/".
std::wstring GetTempDir();
// The user's own folder for the files of this session, which no other user can read or put a
// file in (the temporary folder is every user's); ends with "/". Throws when there is none.
std::wstring GetRuntimeDir();
std::wstring GetTempFilename(const wchar_t* unused = nullptr);
bool IsDirectory(const std::wstring& path);
// A path from "/" on: a relative one joined to the current folder (nothing else changed), an
// absolute one, an address or a device path as it is. Throws when the current folder cannot
// be had.
std::wstring GetFullPath(const std::wstring& path);
// Why a path on this computer may not be opened as a media file, a playlist or a file of tags:
// it names a folder, or something that is no regular file (a FIFO, a device, a socket), whose
// open or reads could block or never end. "" for a regular file (links followed), for a path
// that is not there (its open says so) and for an address or a device path (a scheme first).
std::wstring WhyNotAFile(const std::wstring& path);
// What the user is told of such a path offered to play: "\"name\" cannot be played: <why>.";
// "" when WhyNotAFile has nothing against it.
std::wstring CannotPlayAsNoFile(const std::wstring& path);
// Every drive root (a mount point ending with "/") to its drive type.
void GetDataDrives(std::map<std::wstring, int>& drives);
// An entry that vanishes between the listing and its time stamp is left out.
void GetFilesSortedByDate(DatedFiles& files, const std::wstring& folder, bool recurse);
bool KeepRecent(const std::wstring& folder, int count);
void StringToFile(const std::wstring& text, const std::wstring& path, bool overwrite, bool writeText);
void LoadFileToBinary(const std::wstring& path, std::vector<unsigned char>& bytes);
// A path that WhyNotAFile refuses reads as a file that cannot be opened: no lines.
void LoadFileToStringVec(const std::wstring& path, std::vector<std::wstring>& lines);
void SaveStringVecToFile(const std::wstring& path, const std::vector<std::wstring>& lines, bool overwrite);
// A list of file names and addresses, one a line (a playlist): LoadFileToStringVec and
// SaveStringVecToFile with each line the bytes of a name as the system has them
// (CP_LUMETRA_FILENAME): UTF-8, and a name that is not UTF-8 as its own bytes, both ways.
// A line longer than kMaxNameListLineBytes is no name: it is skipped as it is read, without
// being held.
void LoadFileNameList(const std::wstring& path, std::vector<std::wstring>& names);
constexpr size_t kMaxNameListLineBytes = 65536;
// LoadFileNameList giving each name in turn to take, until take returns false: for a list that
// need not be held whole.
void ReadFileNameList(const std::wstring& path, const std::function<bool(std::wstring&&)>& take);
void SaveFileNameList(const std::wstring& path, const std::vector<std::wstring>& names, bool overwrite);
// Whether a name holds bytes that are not UTF-8 (each one of U+DC80..U+DCFF, see
// CP_LUMETRA_FILENAME): only the system's file calls keep them; text written anywhere else (a
// database, XML, the log) has U+FFFD in their place, and so names another file.
bool HoldsNameBytes(const std::wstring& name);
void ToFile(const std::wstring& path, const void* bytes, size_t count);
// added, when given, receives the paths of the files the archive holds.
void ZipDirs(const std::wstring& archive, const std::vector<std::wstring>& folders, bool recurse, bool skipNewest,
             std::vector<std::wstring>* added = nullptr);

// Walks a folder, breadth-first when recursing. Used by one thread.
class CFinder {
public:
  CFinder(const std::wstring& folder, bool returnFolders, bool recurse);
  virtual ~CFinder();
  CFinder(const CFinder&) = delete;
  CFinder& operator=(const CFinder&) = delete;

  // The full path of the next entry, empty at the end (and on every call after it).
  std::wstring Next(WIN32_FIND_DATAW* data = nullptr);
  void Ignore(const std::wstring& path);
  // A folder for which enter answers false is neither walked nor returned: the caller decides
  // where a linked folder may lead. Asked with the folder's path as the walk builds it.
  void SetFolderFilter(std::function<bool(const std::wstring& folder)> enter);
  bool IsDirectory(const std::wstring& path);
  bool IsDots(const std::wstring& path);

private:
  bool IsIgnored(const std::wstring& path) const;
  // Whether the folder (a link followed) was met before in this walk; marks it met.
  bool SeenBefore(const std::wstring& folder);

  std::wstring m_folder;
  HANDLE m_find = nullptr;  // open search of m_folder; null before its first search
  std::deque<std::wstring> m_queue;
  std::vector<std::wstring> m_ignore;
  std::function<bool(const std::wstring&)> m_enter;  // empty: every folder is entered
  // (device, inode) of every folder queued, so that linked folders are walked once and a link
  // back up the tree ends there
  std::set<std::pair<uint64_t, uint64_t>> m_visited;
  bool m_returnFolders;
  bool m_recurse;
  bool m_done = false;  // a walk of nothing (an empty folder name)
};

}  // namespace lumetra::file
