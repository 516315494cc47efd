// The shared file-system functions and the directory walker CFinder (see lumetra.file.h).
// File names reach the system as UTF-8 (the ANSI code page here); single-byte text files hold
// the characters 0 to 255.
#include "shared/lumetra.file.h"

#include "shared/IApp.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.logger.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/process.h>
#include <win/shell.h>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>

namespace lumetra::file {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// A failure the caller is not told of still leaves a line: on the diagnostics log when the
// application object is there, else on the debugger output.
void Note(const std::wstring& text) {
  if (lumetra::IApp* app = lumetra::win32::GetApp()) {
    app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << text << L"\n";
    return;
  }
  OutputDebugStringW((text + L"\n").c_str());
}

// The folders DeleteDirContents must never empty: what is kept out on Windows (a drive
// root, three characters or fewer) and, for rooted paths, "/" and the top-level folders
// ("/usr", "/home/", "/a/.."), judged on the path with "." and ".." worked out.
bool IsProtectedFolder(const std::wstring& folder) {
  if (folder.size() <= 3) return true;
  if (folder[0] != L'/') return false;
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find(L'/', start);
    if (end == std::wstring::npos) end = folder.size();
    std::wstring part = folder.substr(start, end - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts.size() < 2;
}

// ---- ZIP archives (libzip) ---------------------------------------------------------------------

// Entries the archive takes, as before: no ZIP64, so a file of 4 GiB or more and entries past
// 65,535 are left out.
constexpr zip_uint64_t kMaxEntryBytes = 0xFFFFFFFFu;
constexpr size_t kMaxEntries = 65535;
// An archive without entries: the end of central directory record alone.
const unsigned char kEmptyZip[22] = {'P', 'K', 5, 6};

// The entry name of a file: its name with extension. libzip holds one entry per name, so a
// later file of a name already in the archive gets " (2)", " (3)" ... before its extension.
std::string EntryName(const std::wstring& path, std::set<std::string>& names) {
  std::wstring name = lumetra::str::GetFilenameExt(path);
  std::string entry = lumetra::str::ConvertW2UTF8(name);
  size_t dot = name.rfind(L'.');
  if (dot == 0 || dot == std::wstring::npos) dot = name.size();
  for (int n = 2; !names.insert(entry).second; ++n)
    entry =
        lumetra::str::ConvertW2UTF8(name.substr(0, dot) + L" (" + lumetra::str::ToString(n) + L")" + name.substr(dot));
  return entry;
}

// Adds the file, deflated, with its time of last write. libzip reads it when the archive is
// written; it is opened here once, so that a file that cannot be read adds nothing and leaves
// the archive as it was. False with the reason otherwise.
bool AddToZip(zip_t* zip, const std::wstring& path, std::set<std::string>& names, std::wstring& why) {
  auto text = [](zip_error_t* error) { return lumetra::str::ConvertA2W(zip_error_strerror(error), CP_UTF8); };
  if (names.size() >= kMaxEntries) {
    why = lumetra::win32::FormatLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_file_create(lumetra::str::ConvertW2UTF8(path).c_str(), 0, -1, &error);
  if (!source) {
    why = text(&error);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> owned(source, zip_source_free);
  if (zip_source_open(source) != 0) {
    why = text(zip_source_error(source));
    return false;
  }
  zip_stat_t st;
  bool fits = zip_source_stat(source, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size < kMaxEntryBytes;
  zip_source_close(source);
  if (!fits) {
    why = lumetra::win32::FormatLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  std::string entry = EntryName(path, names);
  zip_int64_t index = zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    names.erase(entry);
    why = lumetra::str::ConvertA2W(zip_strerror(zip), CP_UTF8);
    return false;
  }
  owned.release();  // the archive has it now
  zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  return true;
}
}  // namespace

void CreateDir(const std::wstring& path) {
  int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_EXISTS && result != ERROR_ALREADY_EXISTS) LUMETRA_THROW_FAILED();
  // "Exists" also answers for a file of that name; a folder that is not there is no success.
  if (!IsDirectory(path)) LUMETRA_THROW_FAILED();
}

void DeleteDirContents(const std::wstring& folder, bool keepNewest, const std::vector<std::wstring>* onlyThese) {
  if (IsProtectedFolder(folder)) LUMETRA_THROW_FAILED();
  std::set<std::wstring> allowed;
  if (onlyThese) allowed.insert(onlyThese->begin(), onlyThese->end());
  auto remove = [&](const std::wstring& path) {
    if (!onlyThese || allowed.count(path) > 0) DeleteFileW(path);
  };
  if (keepNewest) {
    DatedFiles files;
    GetFilesSortedByDate(files, folder, false);
    for (size_t i = 1; i < files.size(); ++i)
      if (!files[i].first.empty()) remove(files[i].first);
    return;
  }
  CFinder finder(folder, false, false);
  for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next()) remove(path);
}

void DeleteFileW(const std::wstring& path) {
  // Failures are the caller's to ignore (a folder among the files, a file already gone).
  ::DeleteFileW(path.c_str());
}

bool DoesFileExist(const std::wstring& path) {
  std::wstring name = path;
  // One trailing separator goes, but not the root's own ("/" stays "/").
  if (name.size() >= 2 && name.back() == L'/') name.pop_back();
  struct _stat64 st;
  return _wstat64(name.c_str(), &st) == 0;
}

int64_t GetFileSizeBytes(const std::wstring& path) {
  struct _stat64 st;
  if (_wstat64(path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

int64_t GetLastModifiedTime(const std::wstring& path) {
  if (!DoesFileExist(path)) LUMETRA_THROW_FAILED();
  struct _stat64 st;
  if (_wstat64(path.c_str(), &st) != 0) return 0;
  return st.st_ctime;
}

// The temporary folder, however long: an empty result would make a walk of it a walk of "/",
// so a folder that cannot be had is an error.
std::wstring TempFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError());
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.assign(static_cast<size_t>(length) + 1, L'\0');  // the size it needs; ask again
  }
  LUMETRA_THROW_FAILED();
}

std::wstring GetTempDir() {
  std::wstring folder = TempFolder();
  LUMETRA_DIAG_ASSERT(folder.back() == L'/');
  return folder;
}

std::wstring GetRuntimeDir() {
  std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD length = LumetraGetRuntimePathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError());
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.assign(static_cast<size_t>(length) + 1, L'\0');  // the size it needs; ask again
  }
  LUMETRA_THROW_FAILED();
}

std::wstring GetTempFilename(const wchar_t*) {
  std::wstring folder = TempFolder();
  wchar_t name[MAX_PATH + 1] = {0};
  // a folder too long for the name's buffer fails here, with the system's reason
  if (GetTempFileNameW(folder.c_str(), L"lumetra", 0, name) == 0) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError());
  return name;
}

bool IsDirectory(const std::wstring& path) {
  struct _stat64 st;
  return _wstat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

namespace {
// Whether the text starts with a scheme (an address, a device path) before any folder.
bool HasScheme(const std::wstring& path) {
  const size_t colon = path.find(L':');
  return colon != std::wstring::npos && colon < path.find(L'/');
}
}  // namespace

std::wstring GetFullPath(const std::wstring& path) {
  if (path.empty() || path.front() == L'/' || HasScheme(path)) return path;
  std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError());
    if (length < buffer.size()) {
      std::wstring folder(buffer.data(), length);
      return folder == L"/" ? folder + path : folder + L"/" + path;
    }
    buffer.assign(static_cast<size_t>(length) + 1, L'\0');  // the size it needs; ask again
  }
  LUMETRA_THROW_FAILED();
}

std::wstring WhyNotAFile(const std::wstring& path) {
  if (path.empty() || HasScheme(path)) return std::wstring();
  struct _stat64 st;
  if (_wstat64(path.c_str(), &st) != 0) return std::wstring();
  if ((st.st_mode & _S_IFMT) == _S_IFDIR) return L"it is a folder, not a file";
  if ((st.st_mode & _S_IFMT) != _S_IFREG) return L"it is not a file but a device, a FIFO or a socket";
  return std::wstring();
}

std::wstring CannotPlayAsNoFile(const std::wstring& path) {
  const std::wstring why = WhyNotAFile(path);
  return why.empty() ? why : L"\"" + lumetra::str::GetFilenameExt(path) + L"\" cannot be played: " + why + L".";
}

void GetDataDrives(std::map<std::wstring, int>& drives) {
  std::vector<wchar_t> buffer(2048, L'\0');
  GetLogicalDriveStringsW(2047, buffer.data());
  for (const wchar_t* root = buffer.data(); *root; root += std::wcslen(root) + 1) {
    // A drive root here is a mount point: rooted and ending with the separator.
    std::wstring text(root);
    if (text.front() == L'/' && text.back() == L'/') drives[text] = static_cast<int>(GetDriveTypeW(root));
  }
}

void GetFilesSortedByDate(DatedFiles& files, const std::wstring& folder, bool recurse) {
  CFinder finder(folder, false, recurse);
  for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next()) {
    // Another process (the plug-in trimming the shared folder) may delete an entry after the
    // walk returned it; it is no longer part of the folder.
    struct _stat64 st;
    if (_wstat64(path.c_str(), &st) != 0) continue;
    files.emplace_back(path, static_cast<int64_t>(st.st_ctime));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
}

bool KeepRecent(const std::wstring& folder, int count) {
  DatedFiles files;
  GetFilesSortedByDate(files, folder, false);
  if (count < 0 || files.size() < static_cast<size_t>(count)) return false;
  for (size_t i = static_cast<size_t>(count); i < files.size(); ++i) DeleteFileW(files[i].first);
  return true;
}

void StringToFile(const std::wstring& text, const std::wstring& path, bool overwrite, bool writeText) {
  if (!overwrite && DoesFileExist(path)) return;
  FilePtr file(_wfsopen(path.c_str(), L"wb", _SH_DENYNO));
  if (!file) {
    Note(L"unable to create " + path);
    return;
  }
  if (!writeText) return;
  std::string bytes = lumetra::str::ConvertW2A(text, CP_ACP);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) Note(L"unable to write " + path);
}

void LoadFileToBinary(const std::wstring& path, std::vector<unsigned char>& bytes) {
  if (!DoesFileExist(path)) LUMETRA_THROW_FAILED();
  bytes.clear();
  int64_t size = GetFileSizeBytes(path);
  if (size <= 0) return;
  FilePtr file(_wfsopen(path.c_str(), L"rb", _SH_DENYNO));
  if (!file) return;
  // The size is checked before the buffer is made, so a huge file costs no memory.
  if (size >= (int64_t(1) << 32)) LUMETRA_THROW_FAILED();
  bytes.resize(static_cast<size_t>(size));
  size_t read = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (read < bytes.size()) {
    bytes.clear();
    LUMETRA_THROW_FAILED();
  }
}

namespace {

// Each line of the file in turn to take, until it returns false; a line longer than longest
// bytes is skipped as it is read, without being held.
void ReadLines(const std::wstring& path, size_t longest, const std::function<bool(std::wstring&&)>& take) {
  // A FIFO's open would wait for a writer, a device's reads never end.
  if (const std::wstring why = WhyNotAFile(path); !why.empty()) {
    Note(L"not read: " + path + L": " + why + L".");
    return;
  }
  FilePtr file(_wfsopen(path.c_str(), L"rt", _SH_DENYNO));
  if (!file) return;
  // Each byte is the character of the same value; a carriage return before a line feed goes.
  std::wstring line;
  bool pending = false;
  bool tooLong = false;
  size_t skipped = 0;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(buffer[i]));
      if (c == L'\n') {
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        tooLong = tooLong || line.size() > longest;
        const bool taken = tooLong || take(std::move(line));
        skipped += tooLong;
        line.clear();
        pending = tooLong = false;
        if (!taken) return;
      } else if (!tooLong) {
        // one more than longest is held: it may be the carriage return of the line's end
        if (line.size() > longest) {
          tooLong = true;
          line = std::wstring();
        } else {
          line += c;
        }
        pending = true;
      }
    }
  }
  tooLong = tooLong || line.size() > longest;
  if (pending && !tooLong) take(std::move(line));
  skipped += pending && tooLong;
  if (skipped) Note(L"read " + path + L": " + std::to_wstring(skipped) + L" lines too long skipped.");
}

}  // namespace

void LoadFileToStringVec(const std::wstring& path, std::vector<std::wstring>& lines) {
  lines.clear();
  ReadLines(path, std::wstring().max_size(), [&](std::wstring&& line) {
    lines.push_back(std::move(line));
    return true;
  });
}

void SaveStringVecToFile(const std::wstring& path, const std::vector<std::wstring>& lines, bool overwrite) {
  if (!overwrite && DoesFileExist(path)) LUMETRA_THROW_MSG(L"file already exists.");
  FilePtr file(_wfsopen(path.c_str(), L"wt", _SH_DENYNO));
  if (!file) {
    Note(L"unable to create " + path);
    return;
  }
  // A character one byte cannot hold is written as "?" and the file goes on, rather than the
  // stream stopping there and losing every line after it.
  size_t replaced = 0;
  std::string bytes;
  for (const std::wstring& line : lines) {
    for (wchar_t c : line) {
      if (static_cast<uint32_t>(c) > 255) {
        bytes += '?';
        ++replaced;
      } else {
        bytes += static_cast<char>(static_cast<unsigned char>(c));
      }
    }
    if (line.empty() || line.back() != L'\n') bytes += '\n';
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) Note(L"unable to write " + path);
  if (replaced > 0)
    Note(L"SaveStringVecToFile: " + lumetra::str::ToString(replaced) + L" characters above 255 written as ? in " +
         path);
}

void ReadFileNameList(const std::wstring& path, const std::function<bool(std::wstring&&)>& take) {
  ReadLines(path, kMaxNameListLineBytes, [&](std::wstring&& name) {
    // the reader gives each byte as the character of its value
    if (std::all_of(name.begin(), name.end(), [](wchar_t c) { return c < 0x80; })) return take(std::move(name));
    return take(lumetra::str::ConvertA2W(std::string(name.begin(), name.end()), CP_LUMETRA_FILENAME));
  });
}

void LoadFileNameList(const std::wstring& path, std::vector<std::wstring>& names) {
  names.clear();
  ReadFileNameList(path, [&](std::wstring&& name) {
    names.push_back(std::move(name));
    return true;
  });
}

bool HoldsNameBytes(const std::wstring& name) {
  return std::any_of(name.begin(), name.end(), [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; });
}

void SaveFileNameList(const std::wstring& path, const std::vector<std::wstring>& names, bool overwrite) {
  std::vector<std::wstring> lines;
  lines.reserve(names.size());
  for (const std::wstring& name : names) {
    const std::string bytes = lumetra::str::ConvertW2A(name, CP_LUMETRA_FILENAME);
    lines.emplace_back(reinterpret_cast<const unsigned char*>(bytes.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size());
  }
  SaveStringVecToFile(path, lines, overwrite);
}

void ToFile(const std::wstring& path, const void* bytes, size_t count) {
  FilePtr file(_wfsopen(path.c_str(), L"wb", _SH_DENYNO));
  if (!file) {
    Note(L"unable to create " + path);
    return;
  }
  if (count > 0 && std::fwrite(bytes, 1, count, file.get()) != count) Note(L"unable to write " + path);
}

void ZipDirs(const std::wstring& archive, const std::vector<std::wstring>& folders, bool recurse, bool skipNewest,
             std::vector<std::wstring>* added) {
  if (added) added->clear();
  // The archive file is made (or emptied) first: an archive that cannot be created fails here,
  // and the folders' listing then meets it and leaves it out.
  if (!FilePtr(_wfopen(archive.c_str(), L"wb"))) LUMETRA_THROW_FAILED();
  struct _stat64 self;
  bool haveSelf = _wstat64(archive.c_str(), &self) == 0;
  int error = 0;
  zip_t* zip = zip_open(lumetra::str::ConvertW2UTF8(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) LUMETRA_THROW_FAILED();
  // Discarded on the way out of a failure; the normal way closes it below and checks the result.
  std::unique_ptr<zip_t, void (*)(zip_t*)> held(zip, zip_discard);
  std::set<std::string> names;
  for (const std::wstring& folder : folders) {
    if (!DoesFileExist(folder)) continue;
    DatedFiles files;
    GetFilesSortedByDate(files, folder, recurse);
    for (size_t i = skipNewest ? 1 : 0; i < files.size(); ++i) {
      const std::wstring& path = files[i].first;
      // The archive may sit in a folder it packs; adding it to itself would never end.
      struct _stat64 st;
      if (haveSelf && _wstat64(path.c_str(), &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino)
        continue;
      if (IsDirectory(path)) continue;
      std::wstring why;
      if (AddToZip(zip, path, names, why)) {
        if (added) added->push_back(path);
      } else {
        Note(L"ZipDirs: unable to add " + path + L": " + why);
      }
    }
  }
  if (names.empty()) {
    // libzip writes no archive without entries; an empty one is its end record alone.
    held.reset();
    FilePtr file(_wfopen(archive.c_str(), L"wb"));
    if (!file || std::fwrite(kEmptyZip, 1, sizeof kEmptyZip, file.get()) != sizeof kEmptyZip) LUMETRA_THROW_FAILED();
    if (std::fclose(file.release()) != 0) LUMETRA_THROW_FAILED();
    return;
  }
  if (zip_close(held.get()) != 0) LUMETRA_THROW_FAILED();
  held.release();
}

// ---- CFinder ---------------------------------------------------------------------------------

CFinder::CFinder(const std::wstring& folder, bool returnFolders, bool recurse)
    : m_returnFolders(returnFolders), m_recurse(recurse) {
  // an empty folder would walk "/" (its entries joined as "/name"): it has no entries
  if (folder.empty()) {
    m_recurse = false;
    m_done = true;
    return;
  }
  if (recurse) {
    SeenBefore(folder);
    m_queue.push_back(folder);
  } else {
    m_folder = folder;
  }
}

bool CFinder::SeenBefore(const std::wstring& folder) {
  struct _stat64 info;
  if (_wstat64(folder.c_str(), &info) != 0) return false;  // gone or unreadable: its search says so
  return !m_visited.insert({info.st_dev, info.st_ino}).second;
}

CFinder::~CFinder() {
  if (m_find) FindClose(m_find);
}

std::wstring CFinder::Next(WIN32_FIND_DATAW* data) {
  WIN32_FIND_DATAW found;
  if (m_done) return std::wstring();
  for (;;) {
    if (!m_find) {
      if (m_recurse && m_folder.empty()) {
        if (m_queue.empty()) return std::wstring();
        m_folder = m_queue.front();
        m_queue.pop_front();
      }
      std::wstring pattern = m_folder;
      lumetra::str::AddToPath(pattern, L"*.*", L"/");
      HANDLE search = FindFirstFileW(pattern.c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) {
        // A missing or unreadable folder: go on with the next one, if any.
        if (!m_recurse) return std::wstring();
        m_folder.clear();
        continue;
      }
      m_find = search;
    } else if (!FindNextFileW(m_find, &found)) {
      DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(error));
      // Without recursion the search stays open at its end, so every later call ends too.
      if (!m_recurse) return std::wstring();
      HANDLE search = m_find;
      m_find = nullptr;
      m_folder.clear();
      if (!FindClose(search)) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError());
      continue;
    }

    std::wstring path = m_folder + L"/" + found.cFileName;
    bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (IsDots(path) || IsIgnored(path)) continue;
    if (isFolder && m_enter && !m_enter(path)) continue;
    if (m_recurse && isFolder) {
      // Linked folders are walked too (a music folder may be all links), each folder once:
      // one met before, through a link back up the tree or a second link, is passed over.
      if (SeenBefore(path)) continue;
      m_queue.push_back(path);
      if (!m_returnFolders) continue;
    }
    if (data) *data = found;
    return path;
  }
}

void CFinder::Ignore(const std::wstring& path) {
  if (!path.empty()) m_ignore.push_back(path);
}

void CFinder::SetFolderFilter(std::function<bool(const std::wstring& folder)> enter) { m_enter = std::move(enter); }

bool CFinder::IsDirectory(const std::wstring& path) { return lumetra::file::IsDirectory(path); }

bool CFinder::IsDots(const std::wstring& path) {
  // Only the entries "." and ".." themselves: on Linux "R.E.M." or "Vol." is a real name.
  size_t slash = path.find_last_of(L'/');
  std::wstring_view name(path);
  if (slash != std::wstring::npos) name.remove_prefix(slash + 1);
  return name == L"." || name == L"..";
}

bool CFinder::IsIgnored(const std::wstring& path) const {
  for (const std::wstring& ignored : m_ignore)
    if (lumetra::str::Compare(path, ignored, true) == 0) return true;
  return false;
}

}  // namespace lumetra::file
