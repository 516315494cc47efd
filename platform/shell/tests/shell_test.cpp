// Contract of the shell facility: known folders as XDG places in the sandbox, folder creation
// with parents and the delete operation.
#include <win/shell.h>

#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using lumetra::testing::SandboxTest;
using lumetra::testing::ScopedEnv;
using lumetra::testing::WriteFile;
namespace fs = std::filesystem;

// Widens byte by byte without decoding, which is right for ASCII paths only; a UTF-8 sequence
// would become several wrong characters. N narrows back under the same limit.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string N(const std::wstring& s) { return std::string(s.begin(), s.end()); }

class ShellFacility : public SandboxTest {};

TEST_F(ShellFacility, KnownFoldersAreXdgPlacesInTheSandbox) {
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  std::string root = sandbox_.Root();
  // Three ways a variable can stand: null leaves the default under the home folder, an absolute
  // value is used with the sandbox root put in front, and a relative one is passed over, so the
  // cache is expected at .cache under home.
  ScopedEnv data("XDG_DATA_HOME", nullptr), config("XDG_CONFIG_HOME", "/cfg"), music("XDG_MUSIC_DIR", nullptr),
      cache("XDG_CACHE_HOME", "relative/ignored"), state("XDG_STATE_HOME", nullptr);
  char exe[4096] = {0};
  // readlink writes no terminator; the zeroed buffer and the byte held back supply it. Program
  // files is the folder of this executable, the one row expected without the sandbox root.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  struct Row {
    const char* label;
    int csidl;
    std::string expected;
  } rows[] = {
      {"local app data", CSIDL_LOCAL_APPDATA, root + home + "/.local/share"},
      {"roaming app data", CSIDL_APPDATA, root + "/cfg"},
      {"music", CSIDL_MYMUSIC, root + home + "/Music"},
      {"common app data", CSIDL_COMMON_APPDATA, root + "/var/lib/lumetra"},
      {"program files", CSIDL_PROGRAM_FILES, fs::path(exe).parent_path().string()},
      {"recycle bin", CSIDL_BITBUCKET, root + home + "/.local/share/Trash"},
      {"internet cache", CSIDL_INTERNET_CACHE, root + home + "/.cache"},
      {"state", CSIDL_LUMETRA_STATE, root + home + "/.local/state"},
      {"windows", CSIDL_WINDOWS, root + "/usr"},
  };
  for (const Row& row : rows) {
    wchar_t path[MAX_PATH] = {0};
    // The create flag is joined to the folder number, so the call has to make the folder as well
    // as name it; the directory check below relies on that.
    EXPECT_EQ(SHGetFolderPathW(nullptr, row.csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK)
        << row.label;
    EXPECT_EQ(N(path), row.expected) << row.label;
    EXPECT_TRUE(fs::is_directory(row.expected)) << row.label;
  }
  // Now the variable has a value, and it wins over the default: the folder is /srv/tunes below the
  // root, not below the home folder.
  ScopedEnv music2("XDG_MUSIC_DIR", "/srv/tunes");
  wchar_t path[MAX_PATH] = {0};
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYMUSIC, TRUE));
  EXPECT_EQ(N(path), root + "/srv/tunes");
  ScopedEnv state2("XDG_STATE_HOME", "/var/state/person");
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_LUMETRA_STATE, TRUE));
  EXPECT_EQ(N(path), root + "/var/state/person");
}

// The music folder of xdg-user-dirs (its file in the config folder), when no variable names one.
TEST_F(ShellFacility, TheMusicFolderIsTheUserDirsOne) {
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  std::string root = sandbox_.Root();
  ScopedEnv config("XDG_CONFIG_HOME", "/cfg"), music("XDG_MUSIC_DIR", nullptr);
  fs::create_directories(root + "/cfg");
  // A value equal to the home folder counts as no music folder, and so does a file that names only
  // other folders; both fall back to Music under home.
  struct Row {
    const char* label;
    std::string line, expected;
  } rows[] = {
      {"under the home folder", "XDG_MUSIC_DIR=\"$HOME/Tunes\"", home + "/Tunes"},
      {"absolute", "XDG_MUSIC_DIR=\"/srv/songs\"", "/srv/songs"},
      {"turned off: the home folder itself", "XDG_MUSIC_DIR=\"$HOME/\"", home + "/Music"},
      {"another folder only", "XDG_VIDEOS_DIR=\"$HOME/Videos\"", home + "/Music"},
  };
  for (const Row& row : rows) {
    // The file is written anew for each row within one process, so an answer remembered from the
    // row before would fail here. The comment and the desktop entry ahead of the line must be
    // skipped.
    WriteFile(root + "/cfg/user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + row.line + "\n");
    wchar_t path[MAX_PATH] = {0};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_MYMUSIC, TRUE)) << row.label;
    EXPECT_EQ(N(path), root + row.expected) << row.label;
  }
}

TEST_F(ShellFacility, MissingAndUnknownFoldersFail) {
  // Starts with a character in it, so that the empty string checked below shows the failed call
  // cleared the buffer.
  wchar_t path[MAX_PATH] = {L'x', 0};
  // Without the create flag a folder that is not there is an error, though its path is known.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(path[0], L'\0');
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE));
  // CSIDL_INTERNET is a virtual folder with no directory behind it, so it is refused as an
  // argument, just like the number 0x7f, and not reported as missing.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_INTERNET, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7f, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

TEST_F(ShellFacility, CreateDirectoryResults) {
  std::string root = sandbox_.Root();
  WriteFile(root + "/file", "x");
  fs::create_directories(root + "/have");
  // A file in the way gives two different errors: ERROR_FILE_EXISTS when it has the very name
  // asked for, ERROR_PATH_NOT_FOUND when it stands where a parent folder should be.
  struct Row {
    const char* label;
    std::wstring path;
    int result;
  } rows[] = {
      {"new with parents", W(root) + L"/a/b/c", ERROR_SUCCESS},
      {"existing folder", W(root) + L"/have", ERROR_ALREADY_EXISTS},
      {"a file of the name", W(root) + L"/file", ERROR_FILE_EXISTS},
      {"a file as parent", W(root) + L"/file/sub", ERROR_PATH_NOT_FOUND},
      {"relative", L"rel/dir", ERROR_BAD_PATHNAME},
      {"empty", L"", ERROR_BAD_PATHNAME},
  };
  for (const Row& row : rows)
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, row.path.c_str(), nullptr), row.result) << row.label;
  EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
  // Looked for in the working directory, where a relative path would have landed had it been
  // created before the refusal.
  EXPECT_FALSE(fs::exists("rel"));
}

TEST_F(ShellFacility, DeleteRemovesTreesButNeverFollowsLinks) {
  std::string root = sandbox_.Root();
  WriteFile(root + "/keep/precious", "x");
  WriteFile(root + "/tree/a/b/c.txt", "x");
  // The link sits inside the tree to be deleted and points out of it; deleting must remove the
  // link itself and leave what is in keep.
  fs::create_directory_symlink(root + "/keep", root + "/tree/a/link");
  WriteFile(root + "/loose.txt", "x");
  // pFrom is a list: each path ends with a null and one more null ends the list. They are appended
  // as single characters because a literal would be cut at its first null.
  std::wstring from = W(root) + L"/tree" + L'\0' + W(root) + L"/loose.txt" + L'\0' + L'\0';
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  EXPECT_EQ(SHFileOperationW(&op), 0);
  EXPECT_FALSE(fs::exists(root + "/tree"));
  EXPECT_FALSE(fs::exists(root + "/loose.txt"));
  EXPECT_TRUE(fs::exists(root + "/keep/precious"));
}

TEST_F(ShellFacility, DeleteWildcardsRootUndoAndMissing) {
  std::string root = sandbox_.Root();
  WriteFile(root + "/w/one.log", "x");
  WriteFile(root + "/w/two.LOG", "x");
  WriteFile(root + "/w/keep.txt", "x");
  WriteFile(root + "/w/dir.log/inside", "x");
  // Adds the two nulls that end a list of one name. The string is a local that lives until the
  // call returns, as the structure holds only a pointer to it.
  auto run = [](const std::wstring& name, FILEOP_FLAGS flags) {
    std::wstring from = name + L'\0' + L'\0';
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = flags;
    return SHFileOperationW(&op);
  };
  // The pattern matches whatever the case, so two.LOG goes too. The folder dir.log also matches by
  // name, but FOF_FILESONLY keeps it and its contents.
  EXPECT_EQ(run(W(root) + L"/w/*.log", FOF_NOCONFIRMATION | FOF_FILESONLY), 0);
  EXPECT_FALSE(fs::exists(root + "/w/one.log"));
  EXPECT_FALSE(fs::exists(root + "/w/two.LOG"));
  EXPECT_TRUE(fs::exists(root + "/w/keep.txt"));
  EXPECT_TRUE(fs::exists(root + "/w/dir.log/inside"));
  EXPECT_EQ(run(L"/", FOF_NOCONFIRMATION), ERROR_ACCESS_DENIED);
  // An undo that cannot be offered is an error, not a permanent delete instead; keep.txt still
  // being there proves that nothing was removed.
  EXPECT_EQ(run(W(root) + L"/w", FOF_ALLOWUNDO), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(fs::exists(root + "/w/keep.txt"));
  EXPECT_EQ(run(W(root) + L"/nothing", FOF_NOCONFIRMATION), ERROR_FILE_NOT_FOUND);
}

}  // namespace
