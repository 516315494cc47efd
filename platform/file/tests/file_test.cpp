// Contract of the file facility: searches, single-file operations, temporary files, drives, file
// handles and the C runtime's wide calls, in a sandbox folder.
#include <win/file.h>
#include <win/thread.h>

#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::testing::ReadFile;
using lumetra::testing::SandboxTest;
using lumetra::testing::WriteFile;

// Runs the file calls against real files. A test builds its files with POSIX or std::filesystem
// calls, calls the Windows-named function, then compares the result, the last error and what is on
// disk; the last error has to be read before another call can replace it. W and N convert
// character by character and so suit ASCII text only, which is why names beyond it are written as
// wide literals. Unqualified ReadFile and WriteFile are the testing helpers here, and the Windows
// call is spelled ::ReadFile.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string N(const std::wstring& s) { return std::string(s.begin(), s.end()); }

class FileFacility : public SandboxTest {
protected:
  // Creates missing parents too and accepts a folder that already exists.
  std::string Dir(const std::string& name) {
    std::string path = sandbox_.Path(name);
    std::filesystem::create_directories(path);
    return path;
  }
  // Runs one search to its end and returns the names in the order they came. error receives the
  // code of the call that stopped it: the failed first call, with an empty list, or the last
  // FindNextFileW.
  std::vector<std::wstring> List(const std::wstring& pattern, DWORD* error = nullptr) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    // The first record comes with the handle itself, so it is stored before the next one is asked
    // for.
    do names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    // Read before FindClose, which could replace the code.
    if (error) *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

TEST_F(FileFacility, FindListsDotsFirstThenNamesWithoutRegardToCase) {
  std::string d = Dir("f");
  for (const char* n : {"b.txt", "A.TXT", "c", "Z.mp3"}) WriteFile(d + "/" + n, "x");
  std::filesystem::create_directory(d + "/sub");
  DWORD error = 0;
  EXPECT_EQ(List(W(d) + L"/*.*", &error),
            (std::vector<std::wstring>{L".", L"..", L"A.TXT", L"b.txt", L"c", L"sub", L"Z.mp3"}));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_EQ(List(W(d) + L"/*.txt"), (std::vector<std::wstring>{L"A.TXT", L"b.txt"}));
  EXPECT_EQ(List(W(d) + L"/?.mp3"), (std::vector<std::wstring>{L"Z.mp3"}));
}

// A folder that cannot be opened gives the path error, whether it is missing or really a file; a
// folder that opens but holds no match gives the file error.
TEST_F(FileFacility, FindFailuresGiveWindowsCodes) {
  std::string d = Dir("g");
  WriteFile(d + "/file", "x");
  struct Row {
    const char* label;
    std::wstring pattern;
    DWORD error;
  } rows[] = {
      {"missing folder", W(d) + L"/nope/*.*", ERROR_PATH_NOT_FOUND},
      {"file as folder", W(d) + L"/file/*.*", ERROR_PATH_NOT_FOUND},
      {"nothing matches", W(d) + L"/*.wma", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(row.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << row.label;
    EXPECT_EQ(GetLastError(), row.error) << row.label;
  }
}

// A pattern without wildcards matches one entry, which FindFirstFileW already hands out, so the
// first FindNextFileW is at the end. Repeating it shows that a failed call does not move the
// search.
TEST_F(FileFacility, FindEndIsStickyAndHandlesAreChecked) {
  std::string d = Dir("h");
  WriteFile(d + "/one", "x");
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((W(d) + L"/one").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  }
  EXPECT_TRUE(FindClose(h));
  // The closed handle is looked up by address and found missing. No search may be opened between
  // the two closes, because a new one could get the same address and make the old handle valid
  // again.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// 100-nanosecond intervals since 1601 of a time given in seconds and nanoseconds since 1970.
ULONGLONG Ticks(time_t seconds, long nanoseconds) {
  // Works out the expected value apart from the code under test. 1970 itself is 116444736000000000
  // ticks, and the nanoseconds 123456700 add 1234567.
  return (static_cast<ULONGLONG>(seconds) + 11644473600ULL) * 10000000ULL + static_cast<ULONGLONG>(nanoseconds) / 100;
}

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// One folder holds an entry for each attribute case, and a single search collects them all; the
// records are then checked by name, so the order plays no part.
TEST_F(FileFacility, FindDataCarriesAttributesSizeTimeAndLinks) {
  std::string d = Dir("i");
  WriteFile(d + "/data.bin", std::string(1234, 'x'));
  std::filesystem::create_directory(d + "/folder");
  std::filesystem::create_directory_symlink(d + "/folder", d + "/link");
  // last access and last write apart, so that one cannot stand in for the other
  const timespec times[2] = {{1600000000, 123456700}, {1700000000, 987654300}};
  // Must follow the write above, which would otherwise set the time of last write to now. Both
  // times are whole multiples of 100 nanoseconds, so nothing is lost in the conversion to ticks.
  ASSERT_EQ(utimensat(AT_FDCWD, (d + "/data.bin").c_str(), times, 0), 0);
  WriteFile(d + "/.hidden", "");
  WriteFile(d + "/kept", "k");
  // Without the owner's write permission the entry has to show as read-only.
  ASSERT_EQ(chmod((d + "/kept").c_str(), 0444), 0);
  // a size past 32 bits, sparse
  {
    int fd = open((d + "/large").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file without writing data. The size is 5368709127, which splits into a high word
    // of 1 and a low word of 1073741831.
    ASSERT_EQ(ftruncate(fd, (5LL << 30) + 7), 0);
    close(fd);
  }
  // The name is given as UTF-8 bytes on disk and looked up below as wide characters, so the
  // conversion itself is tested.
  WriteFile(d + "/\xc3\xa9t\xc3\xa9 \xe6\x9d\xb1.txt", "ete");
  std::map<std::wstring, WIN32_FIND_DATAW> found;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW((W(d) + L"/*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Each record is copied into the map, because the next call overwrites data.
  do found[data.cFileName] = data;
  while (FindNextFileW(h, &data));
  FindClose(h);

  // For a name the search did not return, operator[] makes a zeroed record, so a missing entry
  // shows up as failed comparisons.
  const WIN32_FIND_DATAW& file = found[L"data.bin"];
  // FILE_ATTRIBUTE_NORMAL stands alone: it is set only when no other attribute applies.
  EXPECT_EQ(file.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(file.nFileSizeLow, 1234u);
  EXPECT_EQ(file.nFileSizeHigh, 0u);
  EXPECT_EQ(Ticks(file.ftLastAccessTime), Ticks(1600000000, 123456700));
  EXPECT_EQ(Ticks(file.ftLastWriteTime), Ticks(1700000000, 987654300));
  EXPECT_EQ(Ticks(file.ftCreationTime), Ticks(file.ftLastWriteTime));  // no birth time: the last write
  EXPECT_EQ(file.dwReserved0, 0u);
  EXPECT_EQ(found[L"folder"].dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // The link takes the folder attribute from its target and adds the reparse point of its own.
  EXPECT_EQ(found[L"link"].dwFileAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  EXPECT_EQ(found[L"link"].dwReserved0, static_cast<DWORD>(IO_REPARSE_TAG_SYMLINK));
  EXPECT_TRUE(found[L".hidden"].dwFileAttributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(found[L"kept"].dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(found[L"large"].nFileSizeHigh, 1u);
  EXPECT_EQ(found[L"large"].nFileSizeLow, static_cast<DWORD>(((5ULL << 30) + 7) & 0xFFFFFFFFu));
  // count has to come before operator[], which would insert the name and make this check pass in
  // any case.
  EXPECT_TRUE(found.count(L"\u00e9t\u00e9 \u6771.txt")) << "names beyond ASCII come whole";
  EXPECT_EQ(found[L"\u00e9t\u00e9 \u6771.txt"].nFileSizeLow, 3u);
  EXPECT_EQ(found[L"\u00e9t\u00e9 \u6771.txt"].cAlternateFileName[0], L'\0');
}

// The folder is refused with its content intact, and deleting the same file twice shows that a
// missing name is an error of its own.
TEST_F(FileFacility, DeleteFileNeverDeletesAFolder) {
  std::string d = Dir("j");
  WriteFile(d + "/f", "x");
  EXPECT_FALSE(DeleteFileW(W(d).c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(std::filesystem::exists(d + "/f"));
  EXPECT_TRUE(DeleteFileW((W(d) + L"/f").c_str()));
  EXPECT_FALSE(std::filesystem::exists(d + "/f"));
  EXPECT_FALSE(DeleteFileW((W(d) + L"/f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileFacility, DeleteFileRefusesAFileThisProcessHoldsOpen) {
  std::string d = Dir("open");
  WriteFile(d + "/held", "x");
  WriteFile(d + "/closed", "x");
  // Keeps a descriptor of this process on the file for as long as the rows below run.
  std::FILE* held = std::fopen((d + "/held").c_str(), "ab");
  ASSERT_NE(held, nullptr);
  std::filesystem::create_symlink(d + "/held", d + "/link");
  // A hard link has the same device and inode as the first name, so the open file must be
  // recognised under this name as well. The symbolic link is a file of its own and may go.
  std::filesystem::create_hard_link(d + "/held", d + "/second");

  struct Row {
    const char* label;
    const char* name;
    bool deleted;
  } rows[] = {
      {"open file", "held", false},
      {"another name of the open file", "second", false},
      {"a link to the open file goes, the file stays", "link", true},
      {"a closed file", "closed", true},
  };
  for (const Row& row : rows) {
    // Clears the code, so that one left by an earlier row cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(DeleteFileW(W(d + "/" + row.name).c_str()), row.deleted ? TRUE : FALSE) << row.label;
    if (!row.deleted) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << row.label;
    }
    // symlink_status looks at the name itself; following a link would report on its target
    // instead.
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(d + "/" + row.name)), row.deleted) << row.label;
  }
  std::fclose(held);
  EXPECT_TRUE(DeleteFileW(W(d + "/held").c_str())) << "closed now";
  // The inode is still the one that was open, but no descriptor refers to it any more.
  EXPECT_TRUE(DeleteFileW(W(d + "/second").c_str()));
}

// Moving never replaces a target, while copying does so unless told to keep it. The two refusals
// carry different codes: ERROR_ALREADY_EXISTS from the move, ERROR_FILE_EXISTS from the copy.
TEST_F(FileFacility, MoveKeepsAnExistingTargetAndCopyReplacesWhole) {
  std::string d = Dir("k");
  WriteFile(d + "/a", "new");
  WriteFile(d + "/b", "old");
  EXPECT_FALSE(MoveFileW((W(d) + L"/a").c_str(), (W(d) + L"/b").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ReadFile(d + "/b"), "old");
  EXPECT_TRUE(MoveFileW((W(d) + L"/a").c_str(), (W(d) + L"/c").c_str()));
  EXPECT_EQ(ReadFile(d + "/c"), "new");

  EXPECT_FALSE(CopyFileW((W(d) + L"/c").c_str(), (W(d) + L"/b").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadFile(d + "/b"), "old");
  // Two days back, so a copy that got the current time instead of the source's could not pass.
  auto stamp = std::filesystem::last_write_time(d + "/c") - std::chrono::hours(48);
  std::filesystem::last_write_time(d + "/c", stamp);
  EXPECT_TRUE(CopyFileW((W(d) + L"/c").c_str(), (W(d) + L"/b").c_str(), FALSE));
  EXPECT_EQ(ReadFile(d + "/b"), "new");
  EXPECT_EQ(std::filesystem::last_write_time(d + "/b"), stamp);
  // The source is opened before a temporary file is made, so the failure leaves just b and c, the
  // two entries counted below.
  EXPECT_FALSE(CopyFileW((W(d) + L"/missing").c_str(), (W(d) + L"/e").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // No temporary copy is left behind by the failure.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d), std::filesystem::directory_iterator()), 2);
}

TEST_F(FileFacility, TempPathIsInTheSandboxAndEndsWithSlash) {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buffer);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminator, so it is exactly the length of the text.
  std::wstring path(buffer, n);
  EXPECT_EQ(path.back(), L'/');
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(path.rfind(W(sandbox_.Root()), 0), 0u) << N(path);
  EXPECT_TRUE(std::filesystem::is_directory(N(path)));
  EXPECT_EQ(GetTempPathW(2, buffer), n + 1);  // the size needed, terminator included
}

TEST_F(FileFacility, TempFileNamesAreNewAndCreated) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::set<std::wstring> names;
  for (int i = 0; i < 20; ++i) {
    wchar_t name[MAX_PATH];
    // Number 0 asks for a free number and creates the file, and the prefix is cut to its first
    // three characters, lum. As the files stay in place, each further call has to find another
    // name.
    UINT number = GetTempFileNameW(folder, L"lumetra", 0, name);
    ASSERT_NE(number, 0u);
    std::wstring text(name);
    EXPECT_EQ(text.rfind(std::wstring(folder) + L"lum", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 4), L".tmp");
    EXPECT_TRUE(std::filesystem::exists(N(text)));
    names.insert(text);
  }
  EXPECT_EQ(names.size(), 20u);
  wchar_t name[MAX_PATH];
  // A number other than 0 is only formatted into the name, in hexadecimal without padding, and no
  // file is made.
  EXPECT_EQ(GetTempFileNameW(folder, L"ab", 0x1F, name), 0x1Fu);
  EXPECT_EQ(std::wstring(name), std::wstring(folder) + L"ab1F.tmp");
  EXPECT_FALSE(std::filesystem::exists(N(name)));
  // A missing folder is reported as such before any name is tried.
  EXPECT_EQ(GetTempFileNameW((W(sandbox_.Root()) + L"/none").c_str(), L"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// Pins the double-terminated list: each root ends with a zero and one more zero ends the list. For
// a root of 3 characters the zeros are at 3 and 4, the call returns 4, and a buffer that is too
// small gets 5, the size with the last zero.
TEST_F(FileFacility, DrivesInASandboxAreTheSandbox) {
  wchar_t buffer[1024];
  DWORD n = GetLogicalDriveStringsW(1024, buffer);
  std::wstring root = W(sandbox_.Root()) + L"/";
  EXPECT_EQ(n, root.size() + 1);
  EXPECT_EQ(std::wstring(buffer), root);
  EXPECT_EQ(buffer[root.size() + 1], L'\0');
  EXPECT_EQ(GetLogicalDriveStringsW(3, buffer), root.size() + 2);
  EXPECT_EQ(GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW((root + L"missing/").c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

TEST(FileFacilityDrives, RealDrivesStartWithTheRoot) {
  // the machine's own drives: outside the sandbox the test main sets
  lumetra::testing::ScopedEnv noSysroot("LUMETRA_SYSROOT", nullptr);
  std::vector<wchar_t> buffer(4096);
  DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
  ASSERT_GT(n, 0u);
  // The string constructor stops at the first zero, so this compares only the first drive in the
  // list.
  EXPECT_EQ(std::wstring(buffer.data()), L"/");
  EXPECT_NE(GetDriveTypeW(L"/"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  // Steps over each text and its terminator; the empty string after the last drive ends the loop.
  for (const wchar_t* p = buffer.data(); *p; p += std::wcslen(p) + 1) EXPECT_EQ(std::wstring(p).back(), L'/');
}

// /proc is a mount of its own on every Linux machine, and so a volume below the root's.
TEST_F(FileFacility, VolumesAreTheMountsPathsLieOn) {
  wchar_t volume[MAX_PATH];
  struct Row {
    const char* label;
    std::wstring path, volume;
  } rows[] = {
      {"a file of the kernel's own", L"/proc/self/status", L"/proc/"},
      {"the mount point itself", L"/proc", L"/proc/"},
      {"a path that does not exist takes its nearest folder's", L"/proc/no/such/thing", L"/proc/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // ASSERT ends the test at the first failure, as volume would hold nothing worth comparing.
    ASSERT_TRUE(GetVolumePathNameW(row.path.c_str(), volume, MAX_PATH));
    EXPECT_EQ(std::wstring(volume), row.volume);
  }
  // a link is judged by where it leads
  std::filesystem::create_directory_symlink("/proc/self", sandbox_.Path("kernel"));
  ASSERT_TRUE(GetVolumePathNameW(W(sandbox_.Path("kernel")).c_str(), volume, MAX_PATH));
  EXPECT_EQ(std::wstring(volume), L"/proc/");
  // This test creates nothing called here, so the answer comes from the sandbox folder. It is the
  // counter-check that paths outside /proc do not report it.
  ASSERT_TRUE(GetVolumePathNameW(W(sandbox_.Path("here")).c_str(), volume, MAX_PATH));
  EXPECT_NE(std::wstring(volume), L"/proc/");
  EXPECT_EQ(std::wstring(volume).back(), L'/');

  EXPECT_FALSE(GetVolumePathNameW(L"relative/path", volume, MAX_PATH));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  // Three characters cannot hold /proc/ and its terminator, so the call fails instead of cutting
  // the name.
  EXPECT_FALSE(GetVolumePathNameW(L"/proc/self", volume, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(FileFacility, AVolumesMountPointsAreTheMountsDirectlyOnIt) {
  wchar_t point[MAX_PATH], volume[MAX_PATH];
  std::vector<std::wstring> points;
  HANDLE search = FindFirstVolumeMountPointW(L"/", point, MAX_PATH);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do points.push_back(point);
  while (FindNextVolumeMountPointW(search, point, MAX_PATH));
  // Reads the code of the call that ended the loop, before any other call is made.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_FALSE(FindNextVolumeMountPointW(search, point, MAX_PATH)) << "the end stays the end";
  EXPECT_TRUE(FindVolumeMountPointClose(search));
  EXPECT_FALSE(FindVolumeMountPointClose(search));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Exactly once: neither left out nor listed twice.
  EXPECT_EQ(std::count(points.begin(), points.end(), L"proc/"), 1);
  for (const std::wstring& p : points) {
    SCOPED_TRACE(N(p));
    ASSERT_FALSE(p.empty());
    EXPECT_NE(p.front(), L'/') << "relative to the volume";
    EXPECT_EQ(p.back(), L'/');
    // each is a volume of its own, mounted on the root's volume
    ASSERT_TRUE(GetVolumePathNameW((L"/" + p).c_str(), volume, MAX_PATH));
    EXPECT_EQ(std::wstring(volume), L"/" + p);
    // Finds the folder the mount point lies in. For boot/efi/ the first 9 characters of /boot/efi/
    // drop the closing slash, and cutting after the last remaining slash gives /boot/. That folder
    // has to be on the root's volume, or the mount would belong to another one.
    std::wstring parent = (L"/" + p).substr(0, p.size());
    parent = parent.substr(0, parent.find_last_of(L'/') + 1);
    ASSERT_TRUE(GetVolumePathNameW(parent.c_str(), volume, MAX_PATH));
    EXPECT_EQ(std::wstring(volume), L"/");
  }
  // the mounts on /proc are its own, not the root's
  for (const std::wstring& p : points) EXPECT_NE(p.rfind(L"proc/", 0) == 0 && p != L"proc/", true) << N(p);
}

TEST_F(FileFacility, StatAndOpenTakeWideNames) {
  std::string d = Dir("l");
  std::wstring name = W(d) + L"/\u00e9t\u00e9 \u266b.txt";
  // The t means nothing to the C library here and is removed on the way to fopen, so the mode
  // arrives as w with e added.
  FILE* f = _wfsopen(name.c_str(), L"wt", _SH_DENYNO);
  ASSERT_NE(f, nullptr);
  fputs("hello", f);
  fclose(f);
  struct _stat64 st;
  ASSERT_EQ(_wstat64(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5);
  // The mask drops the permission bits, which depend on the process's umask.
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
  ASSERT_EQ(_wstat64(W(d).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
  EXPECT_EQ(_wstat64((W(d) + L"/none").c_str(), &st), -1);
  FILE* g = nullptr;
  // The result is the error number itself, and the stream is set to null on failure.
  EXPECT_NE(_wfopen_s(&g, (W(d) + L"/none").c_str(), L"rb"), 0);
  EXPECT_EQ(g, nullptr);
}

// What a handle has open: its kind and its path with every link resolved. Only files count as
// disk files; a FIFO opens without waiting for a writer.
TEST_F(FileFacility, HandlesTellWhatTheyReadAndWhereItIs) {
  std::string d = Dir("h");
  WriteFile(d + "/file", "12345");
  std::filesystem::create_directory(d + "/sub");
  std::filesystem::create_symlink(d + "/file", d + "/link");
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  // The kernel reports a fully resolved path, so links in the sandbox's own path have to be
  // resolved for the comparison too.
  std::string real = std::filesystem::canonical(d).string();
  struct Row {
    const char* label;
    std::string path;
    DWORD flags;
    DWORD error;  // 0: opens
    DWORD type;
    std::string final;
  } rows[] = {
      {"a file", d + "/file", 0, 0, FILE_TYPE_DISK, real + "/file"},
      {"a link to it", d + "/link", 0, 0, FILE_TYPE_DISK, real + "/file"},
      {"a path through ..", d + "/sub/../file", 0, 0, FILE_TYPE_DISK, real + "/file"},
      {"a folder", d + "/sub", 0, ERROR_ACCESS_DENIED, 0, ""},
      {"a folder opened as one", d + "/sub", FILE_FLAG_BACKUP_SEMANTICS, 0, FILE_TYPE_DISK, real + "/sub"},
      {"a device", "/dev/zero", 0, 0, FILE_TYPE_CHAR, "/dev/zero"},
      {"a FIFO without a writer", d + "/fifo", 0, 0, FILE_TYPE_PIPE, real + "/fifo"},
      {"nothing", d + "/none", 0, ERROR_FILE_NOT_FOUND, 0, ""},
  };
  for (const Row& r : rows) {
    // Should the open wait for a writer, the watchdog comes as one, and the row fails.
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false, unblocked = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> hold(lock);
      // The predicate is tested before waiting, so an open that finished before this thread
      // started is not missed.
      if (changed.wait_for(hold, std::chrono::seconds(60), [&] { return opened; })) return;
      unblocked = true;
      // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody reads it, so the
      // watchdog cannot hang itself.
      int writer = open(r.path.c_str(), O_WRONLY | O_NONBLOCK);  // never truncates
      if (writer >= 0) close(writer);
    });
    HANDLE h = CreateFileW(W(r.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, r.flags, nullptr);
    // Taken at once, because the locking and joining that follow could change it.
    DWORD error = GetLastError();
    {
      std::lock_guard<std::mutex> hold(lock);
      opened = true;
    }
    changed.notify_all();
    // Once the thread has ended, unblocked can be read without the lock.
    watchdog.join();
    EXPECT_FALSE(unblocked) << r.label << ": the open waited for a writer";
    if (r.error) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << r.label;
      EXPECT_EQ(error, r.error) << r.label;
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << r.label;
    EXPECT_EQ(GetFileType(h), r.type) << r.label;
    wchar_t small[2];
    // Two characters are too few for every path here, so the call returns the size to allocate.
    // For /dev/zero that is 10, and the second call then returns 9.
    DWORD needed = GetFinalPathNameByHandleW(h, small, 2, FILE_NAME_NORMALIZED);
    EXPECT_EQ(needed, r.final.size() + 1) << r.label;
    std::vector<wchar_t> buffer(needed);
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer.data(), needed, FILE_NAME_NORMALIZED), r.final.size()) << r.label;
    EXPECT_EQ(N(buffer.data()), r.final) << r.label;
    CloseHandle(h);
  }
  // Reads from a file still give all of it.
  HANDLE h = CreateFileW(W(d + "/file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char bytes[8] = {};
  DWORD read = 0;
  // More is asked for than the file holds: the call succeeds and read tells that 5 bytes came.
  EXPECT_TRUE(::ReadFile(h, bytes, sizeof(bytes), &read, nullptr));
  EXPECT_EQ(std::string(bytes, read), "12345");
  CloseHandle(h);
  EXPECT_EQ(GetFileType(nullptr), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
}

}  // namespace
