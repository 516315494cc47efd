// lumetra::file: folders, existence and sizes, temporary names, whole-file reads and writes,
// CFinder walks, dated listings, pruning and ZIP archives, each test in its own sandbox.
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"

#include "testing/Sandbox.h"
#include "testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using lumetra::err::CException;
using lumetra::testing::ReadFile;
using lumetra::testing::WriteFile;
namespace fs = std::filesystem;
namespace file = lumetra::file;

// Widens byte by byte, which suits ASCII only: where char is signed, a byte above 0x7F becomes a
// wrong wide value. Names with such bytes go through ConvertA2W below.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
// Keeps only the low byte of each character, so it too is meant for ASCII paths and messages.
std::string N(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += static_cast<char>(c);
  return out;
}

class File : public lumetra::testing::SandboxTest {
protected:
  // A file whose time of last write lies ageHours in the past.
  std::string Make(const std::string& relative, const std::string& bytes = "x", int ageHours = 0) {
    std::string path = sandbox_.Path(relative);
    WriteFile(path, bytes);
    // Set after the write, which would otherwise stamp the file with the present. Ages are whole
    // hours, so the order of files by date does not depend on how fast the test runs.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(ageHours));
    return path;
  }
  std::wstring P(const std::string& relative) { return W(sandbox_.Path(relative)); }
  // Lists the direct entries of a folder, subfolders included. They are sorted because
  // directory_iterator promises no order.
  std::vector<std::string> Names(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sandbox_.Path(relative))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs unzip through the shell, so callers quote the names they pass. out receives standard
  // output and errors together. The result is the raw status of std::system, with the exit code in
  // its second byte; the timeout ends an unzip that waits for input.
  int Unzip(const std::string& args, std::string& out) {
    std::string log = sandbox_.Path("unzip.out");
    int status = std::system(("timeout 30 unzip " + args + " > '" + log + "' 2>&1").c_str());
    out = ReadFile(log);
    return status;
  }
};

// Runs fn and returns the message of the CException it throws ("" when none, "other" for any
// other exception); a code of 1 is checked where the message is "expression failed.".
template <typename Fn>
std::string Thrown(Fn fn) {
  try {
    fn();
  } catch (const CException& e) {
    std::string message = N(e.GetErrorCodeString());
    if (message == "expression failed.") {
      EXPECT_EQ(e.GetErrorCodeInt(), 1);
    }
    return message;
  } catch (...) {
    return "other";
  }
  return "";
}

TEST_F(File, DoesFileExistAndIsDirectory) {
  Make("d/f.txt");
  struct Row {
    const char* label;
    std::wstring path;
    bool exists, directory;
  } rows[] = {
      {"folder", P("d"), true, true},      {"folder with trailing separator", P("d") + L"/", true, true},
      {"file", P("d/f.txt"), true, false}, {"missing", P("d/none"), false, false},
      {"root", L"/", true, true},          {"empty", L"", false, false},
  };
  for (const Row& row : rows) {
    // A folder counts as existing too, so callers need IsDirectory to tell the two apart.
    EXPECT_EQ(file::DoesFileExist(row.path), row.exists) << row.label;
    EXPECT_EQ(file::IsDirectory(row.path), row.directory) << row.label;
  }
}

TEST_F(File, SizesAndTimeStamps) {
  std::string path = Make("s/f.bin", std::string(777, 'z'), 5);
  EXPECT_EQ(file::GetFileSizeBytes(W(path)), 777);
  // A missing file has the size -1, which no real file can have, while the time stamp below throws
  // for it.
  EXPECT_EQ(file::GetFileSizeBytes(P("s/none")), -1);
  int64_t stamp = file::GetLastModifiedTime(W(path));
  int64_t expected = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(5))
                         .count();
  // Whole seconds since the epoch; the tolerance covers the time that passes between Make and this
  // computation.
  EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(expected), 5.0);
  EXPECT_EQ(Thrown([&] { file::GetLastModifiedTime(P("s/none")); }), "expression failed.");
}

TEST_F(File, CreateDirMakesParentsAndRefusesWhatIsNoFolder) {
  Make("blocker");
  file::CreateDir(P("a/b/c"));
  EXPECT_TRUE(fs::is_directory(sandbox_.Path("a/b/c")));
  EXPECT_EQ(Thrown([&] { file::CreateDir(P("a/b/c")); }), "") << "an existing folder is success";
  EXPECT_EQ(Thrown([&] { file::CreateDir(P("blocker")); }), "expression failed.") << "a file of that name";
  // Here a parent on the way is a file, so the folder below it cannot be made.
  EXPECT_EQ(Thrown([&] { file::CreateDir(P("blocker/sub")); }), "expression failed.");
  EXPECT_EQ(Thrown([&] { file::CreateDir(L"relative/dir"); }), "expression failed.");
}

TEST_F(File, DeleteDirContentsGuardsShortAndTopLevelFolders) {
  // The guard has to judge the path after "." and ".." and doubled separators are resolved:
  // "/a/b/../.." comes down to "/", "//usr//" to "/usr" and "/./home/." to "/home". A check of the
  // length or of the raw text alone would let these pass.
  const wchar_t* guarded[] = {L"",      L"/",       L"C:\\",    L"abc",        L"/usr",
                              L"/usr/", L"//usr//", L"/tmp/..", L"/a/b/../..", L"/./home/."};
  for (const wchar_t* folder : guarded)
    EXPECT_EQ(Thrown([&] { file::DeleteDirContents(folder, false); }), "expression failed.") << N(folder);
}

TEST_F(File, DeleteDirContentsDeletesFilesOnly) {
  Make("del/a");
  Make("del/b");
  Make("del/sub/inner");
  // The subfolder and the file in it stay: the deletion takes the folder's own files and does not
  // descend.
  file::DeleteDirContents(P("del"), false);
  EXPECT_EQ(Names("del"), (std::vector<std::string>{"sub"}));
  EXPECT_TRUE(fs::exists(sandbox_.Path("del/sub/inner")));

  Make("keep/old", "x", 3);
  Make("keep/new", "x", 1);
  Make("keep/older", "x", 9);
  // With the second argument true the newest file is spared: of the ages 1, 3 and 9 hours only the
  // one of 1 hour remains.
  file::DeleteDirContents(P("keep"), true);
  EXPECT_EQ(Names("keep"), (std::vector<std::string>{"new"}));
  file::DeleteDirContents(P("keep"), true);
  EXPECT_EQ(Names("keep"), (std::vector<std::string>{"new"})) << "a folder of one file keeps it";
}

TEST_F(File, DeleteDirContentsSparesFilesThisProcessHoldsOpen) {
  // A log file still being written must survive a clean-up of its folder, as on Windows.
  struct Row {
    const char* label;
    bool keepNewest;
  } rows[] = {{"all files", false}, {"all but the newest", true}};
  for (const Row& row : rows) {
    // Clears what the row before left, so that the names checked below come from this row alone.
    fs::remove_all(sandbox_.Path("open"));
    Make("open/newest", "x", 0);
    std::string held = Make("open/held.log", "x", 2);
    Make("open/closed.log", "x", 3);
    std::FILE* writer = std::fopen(held.c_str(), "ab");
    ASSERT_NE(writer, nullptr) << row.label;
    // In the second row two rules act together: "newest" stays for its date and "held.log" for
    // being open, while "closed.log" goes in both rows.
    file::DeleteDirContents(P("open"), row.keepNewest);
    EXPECT_EQ(Names("open"), row.keepNewest ? (std::vector<std::string>{"held.log", "newest"})
                                            : (std::vector<std::string>{"held.log"}))
        << row.label;
    // what is written after the clean-up still lands in the folder
    std::fputs("later", writer);
    std::fclose(writer);
    // The file is read back by its name. Had it been unlinked while open, the late text would have
    // gone to a file that no longer has a name in the folder.
    EXPECT_EQ(ReadFile(held), "xlater") << row.label;
  }
}

TEST_F(File, DeleteDirContentsOnlyTheseFiles) {
  struct Row {
    const char* label;
    bool keepNewest;
    // The list limits the deletion to what it names. An empty list therefore deletes nothing,
    // unlike leaving the argument out, which sets no limit.
    std::vector<std::string> only;
    std::vector<std::string> left;
  } rows[] = {
      {"none listed: nothing goes", false, {}, {"a", "b", "c"}},
      {"the listed ones go", false, {"a", "c"}, {"b"}},
      {"with keep newest the newest stays even when listed", true, {"a", "b", "c"}, {"a"}},
      {"a listed file of another folder is not touched", false, {"../elsewhere/x"}, {"a", "b", "c"}},
  };
  for (const Row& row : rows) {
    fs::remove_all(sandbox_.Path("only"));
    Make("only/a", "x", 1);
    Make("only/b", "x", 2);
    Make("only/c", "x", 3);
    Make("elsewhere/x");
    std::vector<std::wstring> only;
    // The entry "../elsewhere/x" becomes a path that starts with the folder's own name but leads
    // out of it, so comparing the beginnings of the paths would not be enough to keep that file.
    for (const std::string& name : row.only) only.push_back(P("only") + L"/" + W(name));
    file::DeleteDirContents(P("only"), row.keepNewest, &only);
    EXPECT_EQ(Names("only"), row.left) << row.label;
    EXPECT_TRUE(fs::exists(sandbox_.Path("elsewhere/x"))) << row.label;
  }
}

TEST_F(File, KeepRecent) {
  // The ages are 10, 9, 8 and 7 hours for f0 to f3.
  for (int i = 0; i < 4; ++i) Make("k/f" + std::to_string(i), "x", 10 - i);  // f3 newest
  // The result says whether the folder holds at least as many files as should stay; when it does
  // not, nothing is deleted.
  EXPECT_FALSE(file::KeepRecent(P("k"), 5)) << "one more than the folder holds";
  EXPECT_EQ(Names("k").size(), 4u);
  EXPECT_TRUE(file::KeepRecent(P("k"), 4)) << "as many as the folder holds";
  EXPECT_EQ(Names("k").size(), 4u);
  EXPECT_TRUE(file::KeepRecent(P("k"), 2));
  EXPECT_EQ(Names("k"), (std::vector<std::string>{"f2", "f3"}));
  EXPECT_TRUE(file::KeepRecent(P("k"), 0));
  EXPECT_TRUE(Names("k").empty());
  // A missing folder counts as one with no files: it cannot keep 1, but it can keep 0.
  EXPECT_FALSE(file::KeepRecent(P("missing"), 1));
  EXPECT_TRUE(file::KeepRecent(P("missing"), 0));
}

TEST_F(File, FilesSortedByDate) {
  Make("g/a", "x", 3);
  Make("g/b", "x", 1);
  Make("g/sub/c", "x", 2);
  // The listing starts with two entries to show that the function adds to it and then sorts old
  // and new together, newest first. The stamps 0 and INT64_MAX must end up at the two ends.
  file::DatedFiles listing = {{L"/earlier/entry", 0}, {L"/future/entry", INT64_MAX}};
  file::GetFilesSortedByDate(listing, P("g/missing"), false);
  // A folder that is not there adds nothing and is no error.
  EXPECT_EQ(listing.size(), 2u);
  file::GetFilesSortedByDate(listing, P("g"), true);
  std::vector<std::string> order;
  for (const auto& e : listing) order.push_back(N(e.first));
  EXPECT_EQ(order, (std::vector<std::string>{"/future/entry", sandbox_.Path("g/b"), sandbox_.Path("g/sub/c"),
                                             sandbox_.Path("g/a"), "/earlier/entry"}));
  for (size_t i = 1; i < listing.size(); ++i) EXPECT_GE(listing[i - 1].second, listing[i].second);
}

TEST_F(File, FilesSortedByDateLeavesOutVanishedEntries) {
  // A link whose file is gone is listed by the walk but has no time stamp, like a file deleted
  // between the walk and its stat.
  Make("v/kept", "x", 1);
  fs::create_symlink(sandbox_.Path("v/gone"), sandbox_.Path("v/dangling"));
  file::DatedFiles listing;
  EXPECT_EQ(Thrown([&] { file::GetFilesSortedByDate(listing, P("v"), false); }), "");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(N(listing[0].first), sandbox_.Path("v/kept"));
  // Only one entry has a date, so one file is there to keep and it is the real one. Had the
  // dangling link been counted, it could have taken that place.
  EXPECT_TRUE(file::KeepRecent(P("v"), 1));
  EXPECT_TRUE(fs::exists(sandbox_.Path("v/kept")));
}

TEST_F(File, FilesSortedByDateWhileAnotherThreadTrimsTheFolder) {
  fs::create_directories(sandbox_.Path("busy"));
  std::atomic<bool> stop{false};
  // Writes one of fifty names and removes the one 25 places away in the ring, so files keep
  // appearing and vanishing while the main thread lists the folder.
  std::thread trimmer([&] {
    for (int i = 0; !stop; ++i) {
      std::string path = sandbox_.Path("busy/f" + std::to_string(i % 50));
      WriteFile(path, "x");
      std::error_code ignored;
      fs::remove(sandbox_.Path("busy/f" + std::to_string((i + 25) % 50)), ignored);
    }
  });
  std::string thrown;
  for (int round = 0; round < 300 && thrown.empty(); ++round) {
    file::DatedFiles listing;
    thrown = Thrown([&] { file::GetFilesSortedByDate(listing, P("busy"), false); });
  }
  // The thread is stopped and joined before anything is checked. Leaving the test with it still
  // joinable would end the whole process, so the result is kept in a string until then.
  stop = true;
  trimmer.join();
  EXPECT_EQ(thrown, "");
}

TEST_F(File, TempDirAndTempFilenames) {
  std::wstring dir = file::GetTempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), L'/');
  EXPECT_EQ(N(dir).rfind(sandbox_.Root(), 0), 0u);
  // Each call creates the file it names, which is what keeps two calls from returning the same
  // name. The argument does not show in the result: both names start with "lum".
  std::wstring a = file::GetTempFilename(), b = file::GetTempFilename(L"ignored");
  EXPECT_NE(a, b);
  for (const std::wstring& name : {a, b}) {
    EXPECT_EQ(name.rfind(dir + L"lum", 0), 0u) << N(name);
    EXPECT_EQ(name.substr(name.size() - 4), L".tmp");
    EXPECT_TRUE(fs::exists(N(name)));
    EXPECT_EQ(fs::file_size(N(name)), 0u);
  }
}

TEST_F(File, DataDrivesInTheSandbox) {
  std::map<std::wstring, int> drives = {{L"/kept/", 7}};
  file::GetDataDrives(drives);
  // The function adds to the map and leaves the present entry alone. The size is checked first
  // because operator[] below would insert a key that is missing.
  EXPECT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[L"/kept/"], 7);
  EXPECT_EQ(drives[W(sandbox_.Root()) + L"/"], DRIVE_FIXED);
}

TEST_F(File, StringToFile) {
  std::wstring path = P("s.txt");
  file::StringToFile(L"caf\u00e9 \u266b", path, true, true);
  EXPECT_EQ(ReadFile(N(path)), "caf\xc3\xa9 \xe2\x99\xab");
  // The third argument permits replacing an existing file. Without it the call does nothing and
  // reports nothing.
  file::StringToFile(L"other", path, false, true);
  EXPECT_EQ(ReadFile(N(path)), "caf\xc3\xa9 \xe2\x99\xab") << "no overwrite of an existing file";
  // With the last argument false the file is made or emptied but the text is not written, so the
  // old contents are gone.
  file::StringToFile(L"other", path, true, false);
  EXPECT_TRUE(fs::exists(N(path)));
  EXPECT_EQ(ReadFile(N(path)), "") << "without text the file is left empty";
  file::StringToFile(L"x", P("no/such/folder/s.txt"), true, true);  // reports nothing
  EXPECT_FALSE(fs::exists(sandbox_.Path("no")));
}

TEST_F(File, BinaryFiles) {
  std::string bytes;
  // 31 is odd, so i * 31 runs through all 256 byte values, zero bytes and line ends among them. A
  // text-mode or zero-terminated copy would change the contents.
  for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 31);
  file::ToFile(P("b.bin"), bytes.data(), bytes.size());
  EXPECT_EQ(ReadFile(sandbox_.Path("b.bin")), bytes);
  // Filled beforehand to show that loading replaces the vector's contents instead of adding to
  // them.
  std::vector<unsigned char> loaded = {1, 2, 3};
  file::LoadFileToBinary(P("b.bin"), loaded);
  EXPECT_TRUE(std::string(loaded.begin(), loaded.end()) == bytes);
  // A null pointer is accepted when the size is 0, and the file is still created.
  file::ToFile(P("empty.bin"), nullptr, 0);
  loaded = {1};
  file::LoadFileToBinary(P("empty.bin"), loaded);
  EXPECT_TRUE(loaded.empty());
  EXPECT_EQ(Thrown([&] { file::LoadFileToBinary(P("none.bin"), loaded); }), "expression failed.");
}

// A folder whose name is bytes that are not UTF-8 (a temporary folder named so, say) is written
// into as it is, not into the name with U+FFFD for those bytes.
TEST_F(File, FilesAreWrittenIntoAFolderWhoseNameIsNotUtf8) {
  const std::string folder = sandbox_.Path("t\xFF");
  fs::create_directories(folder);
  // This conversion keeps a byte that is not UTF-8 in a form that turns back into the same byte
  // when the path is opened. W() would not do that.
  const std::wstring wide = lumetra::str::ConvertA2W(folder, CP_LUMETRA_FILENAME);
  file::ToFile(wide + L"/b.bin", "abc", 3);
  EXPECT_EQ(ReadFile(folder + "/b.bin"), "abc");
  file::StringToFile(L"caf\u00e9", wide + L"/s.txt", true, true);
  EXPECT_EQ(ReadFile(folder + "/s.txt"), "caf\xc3\xa9");
}

TEST_F(File, LoadFileToStringVecTable) {
  struct Row {
    const char* label;
    std::string bytes;
    std::vector<std::wstring> lines;
  } rows[] = {
      {"empty file", "", {}},
      {"one line", "a\n", {L"a"}},
      {"last line without line end", "a\nb", {L"a", L"b"}},
      {"carriage return before line feed dropped", "a\r\nb\r\n", {L"a", L"b"}},
      {"lone carriage return kept", "a\rb\n\r", {L"a\rb", L"\r"}},
      {"empty lines", "\n\nx\n", {L"", L"", L"x"}},
      {"bytes are characters of the same value", "\xe9t\xe9\n", {L"\u00e9t\u00e9"}},
  };
  for (const Row& row : rows) {
    WriteFile(sandbox_.Path("lines.txt"), row.bytes);
    // The stale entry shows that the result is cleared first, even for an empty file. A carriage
    // return is dropped only directly before a line feed: "a\rb\n\r" gives "a\rb" and "\r".
    std::vector<std::wstring> lines = {L"stale"};
    file::LoadFileToStringVec(P("lines.txt"), lines);
    EXPECT_EQ(lines, row.lines) << row.label;
  }
  std::vector<std::wstring> lines = {L"stale"};
  // A missing file gives an empty list and no exception, unlike LoadFileToBinary.
  file::LoadFileToStringVec(P("none.txt"), lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(File, SaveStringVecToFileTable) {
  struct Row {
    const char* label;
    std::vector<std::wstring> lines;
    std::string bytes;
  } rows[] = {
      {"a line end is added once", {L"a", L"b\n"}, "a\nb\n"},
      {"an empty line is a line end", {L""}, "\n"},
      {"no lines", {}, ""},
      {"latin-1 characters are single bytes", {L"\u00e9t\u00e9"}, "\xe9t\xe9\n"},
      {"characters above 255 become ? and the rest is kept",
       {L"/m/\u266b.mp3", L"/m/next.mp3"},
       "/m/?.mp3\n/m/next.mp3\n"},
  };
  for (const Row& row : rows) {
    // Each row writes over the file of the row before, so a longer earlier text must not show
    // behind a shorter one.
    file::SaveStringVecToFile(P("out.txt"), row.lines, true);
    EXPECT_EQ(ReadFile(sandbox_.Path("out.txt")), row.bytes) << row.label;
  }
  EXPECT_EQ(Thrown([&] { file::SaveStringVecToFile(P("out.txt"), {L"x"}, false); }), "file already exists.");
  // The refused call must leave the file as it was; these are the bytes of the table's last row.
  EXPECT_EQ(ReadFile(sandbox_.Path("out.txt")), "/m/?.mp3\n/m/next.mp3\n");

  std::vector<std::wstring> lines = {L"first", L"", L"caf\u00e9"}, back;
  // Characters up to 255 survive the way out and back because both directions use one byte for
  // each character.
  file::SaveStringVecToFile(P("round.txt"), lines, false);
  file::LoadFileToStringVec(P("round.txt"), back);
  EXPECT_EQ(back, lines);
}

// What is no regular file is named with its reason; a regular file, one that is not there and
// an address are left to their open.
TEST_F(File, WhyNotAFileNamesFoldersAndSpecialFiles) {
  Make("a.mp3");
  fs::create_directories(sandbox_.Path("folder.mp3"));
  ASSERT_EQ(mkfifo(sandbox_.Path("fifo.mp3").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", sandbox_.Path("zero.mp3"));
  fs::create_symlink(sandbox_.Path("a.mp3"), sandbox_.Path("link.mp3"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = sandbox_.Path("s.mp3");
  // sun_path is a short fixed array. The size must be strictly smaller so that a zero of the
  // cleared structure remains behind the copied path.
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::wstring special = L"it is not a file but a device, a FIFO or a socket";
  struct Row {
    const char* label;
    std::wstring path;
    std::wstring why;
  } rows[] = {
      {"regular file", P("a.mp3"), L""},
      {"link to a regular file", P("link.mp3"), L""},
      {"not there", P("none.mp3"), L""},
      {"empty", L"", L""},
      {"address", L"http://127.0.0.1/a.mp3", L""},
      {"device path", L"device:/Music/a.mp3", L""},
      {"folder", P("folder.mp3"), L"it is a folder, not a file"},
      {"FIFO", P("fifo.mp3"), special},
      {"link to /dev/zero", P("zero.mp3"), special},
      {"/dev/null", L"/dev/null", special},
      {"/dev/urandom", L"/dev/urandom", special},
      {"socket", P("s.mp3"), special},
  };
  // Links are followed, so a link is judged by what it points to. An empty answer means only that
  // nothing speaks against opening the path, not that it exists.
  for (const Row& row : rows) EXPECT_EQ(file::WhyNotAFile(row.path), row.why) << row.label;
  // The message names the file without its folder.
  EXPECT_EQ(file::CannotPlayAsNoFile(P("fifo.mp3")), L"\"fifo.mp3\" cannot be played: " + special + L".");
  EXPECT_EQ(file::CannotPlayAsNoFile(P("a.mp3")), L"");
  close(sock);

  // nothing is read from them, and the read does not wait for a writer
  std::vector<std::wstring> lines = {L"stale"};
  // Opening a FIFO to read blocks until someone opens it to write, and no one does here. The kind
  // of file has to be found out before the open, or this test would hang.
  file::LoadFileToStringVec(P("fifo.mp3"), lines);
  EXPECT_TRUE(lines.empty());
  lines = {L"stale"};
  // /dev/zero has neither an end nor a line feed, so a reader that began on it would collect one
  // line without limit.
  file::LoadFileToStringVec(L"/dev/zero", lines);
  EXPECT_TRUE(lines.empty());
}

// A relative path is joined to the current folder; anything else is left as it is.
TEST_F(File, GetFullPathJoinsTheCurrentFolder) {
  fs::create_directories(sandbox_.Path("here"));
  // The current folder belongs to the whole process. It is put back before the first check, so
  // other tests find it unchanged.
  const fs::path was = fs::current_path();
  fs::current_path(sandbox_.Path("here"));
  // Read back from the system instead of taken from the sandbox path, which may itself contain
  // links.
  const std::wstring here = W(fs::current_path().string());
  const std::wstring sub = file::GetFullPath(L"sub/x.mp3"), dot = file::GetFullPath(L"./x.mp3");
  fs::current_path("/");
  const std::wstring fromRoot = file::GetFullPath(L"x.mp3");
  fs::current_path(was);
  EXPECT_EQ(sub, here + L"/sub/x.mp3");
  EXPECT_EQ(dot, here + L"/./x.mp3") << "nothing else changes";
  // The root already ends with a separator, and joining must not add a second one.
  EXPECT_EQ(fromRoot, L"/x.mp3");
  EXPECT_EQ(file::GetFullPath(L"/music/x.mp3"), L"/music/x.mp3");
  EXPECT_EQ(file::GetFullPath(L"http://127.0.0.1/x.mp3"), L"http://127.0.0.1/x.mp3");
  EXPECT_EQ(file::GetFullPath(L"device:/Music/x.mp3"), L"device:/Music/x.mp3");
  EXPECT_EQ(file::GetFullPath(L""), L"");
}

// A list of names keeps each name's bytes both ways: UTF-8 as text, other bytes as they are.
TEST_F(File, FileNameListsKeepEveryByteOfTheNames) {
  // A byte that is not valid UTF-8 is held as the character 0xDC00 plus the byte: 0xFF becomes
  // 0xDCFF and 0xFE becomes 0xDCFE. Saving reverses this, which is why "\xFF\xFE" stands in the
  // file below.
  const std::wstring kept =
      L"/m/x" + std::wstring{static_cast<wchar_t>(0xDCFF), static_cast<wchar_t>(0xDCFE)} + L"y.mp3";
  const std::vector<std::wstring> names = {L"/m/a.mp3", L"/m/\u00e9t\u00e9 \u266b.mp3", kept,
                                           L"http://127.0.0.1/a.mp3"};
  file::SaveFileNameList(P("list.m3u"), names, false);
  EXPECT_EQ(ReadFile(sandbox_.Path("list.m3u")),
            "/m/a.mp3\n/m/\xC3\xA9t\xC3\xA9 \xE2\x99\xAB.mp3\n/m/x\xFF\xFEy.mp3\nhttp://127.0.0.1/a.mp3\n");
  std::vector<std::wstring> back = {L"stale"};
  file::LoadFileNameList(P("list.m3u"), back);
  EXPECT_EQ(back, names);
  // a Latin-1 line is a name of those bytes
  WriteFile(sandbox_.Path("latin1.m3u"), "caf\xE9.mp3\r\n");
  file::LoadFileNameList(P("latin1.m3u"), back);
  // 0xE9 followed by a dot is no UTF-8 sequence, so it is kept as 0xDCE9. The carriage return
  // before the line feed is not part of the name.
  EXPECT_EQ(back, std::vector<std::wstring>{L"caf" + std::wstring(1, static_cast<wchar_t>(0xDCE9)) + L".mp3"});
  // and such a name opens the file of those bytes
  WriteFile(sandbox_.Path("caf\xE9.mp3"), "x");
  EXPECT_TRUE(file::DoesFileExist(W(sandbox_.Root()) + L"/" + back[0]));
}

// A line longer than any path can be is no name: it is skipped, and the names around it kept.
TEST_F(File, ANameListSkipsALineLongerThanAnyPath) {
  const size_t most = file::kMaxNameListLineBytes;
  // "/m/" and ".mp3" take 7 bytes, so most - 7 filling characters give a line of exactly the
  // limit, and most - 6 give one byte more.
  const std::string longest = "/m/" + std::string(most - 7, 'x') + ".mp3";
  const std::string over = "/m/" + std::string(most - 6, 'x') + ".mp3";
  ASSERT_EQ(longest.size(), most);
  const std::wstring kept(longest.begin(), longest.end());
  struct Row {
    const char* label;
    std::string text;
    std::vector<std::wstring> names;
  } rows[] = {
      {"the longest line", "a.mp3\n" + longest + "\nb.mp3\n", {L"a.mp3", kept, L"b.mp3"}},
      {"the longest with a carriage return", "a.mp3\r\n" + longest + "\r\nb.mp3\r\n", {L"a.mp3", kept, L"b.mp3"}},
      {"a byte more", "a.mp3\n" + over + "\nb.mp3\n", {L"a.mp3", L"b.mp3"}},
      {"a byte more with a carriage return", "a.mp3\r\n" + over + "\r\nb.mp3\r\n", {L"a.mp3", L"b.mp3"}},
      {"the last line, without its end", "a.mp3\n" + over, {L"a.mp3"}},
      {"many times more, twice",
       "a.mp3\n" + std::string(5 * most, 'y') + "\n" + std::string(5 * most, 'z') + "\nb.mp3",
       {L"a.mp3", L"b.mp3"}},
  };
  // The limit applies to the name without its carriage return: the longest name followed by "\r\n"
  // is kept. After a line that is too long the reader must go on to the next line feed, or the
  // tail of that line would come back as a name.
  for (const Row& row : rows) {
    WriteFile(sandbox_.Path("long.m3u"), row.text);
    std::vector<std::wstring> back;
    file::LoadFileNameList(P("long.m3u"), back);
    EXPECT_EQ(back, row.names) << row.label;
  }
}

TEST_F(File, FinderWithoutRecursion) {
  Make("w/b.txt");
  Make("w/a.txt");
  Make("w/sub/inner.txt");
  Make("w/name.");  // a name ending with a dot is a name like any other
  // The second argument asks for folders and the third for recursion. Without recursion a
  // subfolder is returned even though folders were not asked for, as "w/sub" shows below.
  file::CFinder finder(P("w"), false, false);
  finder.Ignore(P("W/B.TXT"));  // compared without regard to case
  // An empty entry must match nothing, or it could hide names that were never meant to be ignored.
  finder.Ignore(L"");
  std::vector<std::string> found;
  WIN32_FIND_DATAW data;
  // The empty string marks the end of the walk. data describes the entry just returned, and its
  // name is the last part of the path.
  for (std::wstring path = finder.Next(&data); !path.empty(); path = finder.Next(&data)) {
    found.push_back(N(path));
    EXPECT_EQ(std::wstring(data.cFileName), path.substr(path.rfind(L'/') + 1));
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{sandbox_.Path("w/a.txt"), sandbox_.Path("w/name."), sandbox_.Path("w/sub")}))
      << "folders come back like files";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(finder.Next(), L"") << "the end stays the end";
  // A missing start folder is a walk that ends at once, not an error.
  file::CFinder missing(P("none"), true, false);
  EXPECT_EQ(missing.Next(), L"");
  EXPECT_EQ(missing.Next(), L"");
}

TEST_F(File, FinderRecursesBreadthFirst) {
  Make("r/z.txt");
  Make("r/b/b1.txt");
  Make("r/a/a1.txt");
  Make("r/a/deep/d1.txt");
  Make("r/skip/s1.txt");
  struct Row {
    // Entries come sorted by name within a folder, and a whole level comes before the next: z.txt
    // is returned before a/a1.txt. A folder, when asked for, stands at its own place in the level,
    // and its contents follow later.
    const char* label;
    bool returnFolders;
    std::vector<std::string> expected;
  } rows[] = {
      {"files only", false, {"r/z.txt", "r/a/a1.txt", "r/b/b1.txt", "r/a/deep/d1.txt"}},
      {"with folders", true, {"r/a", "r/b", "r/z.txt", "r/a/a1.txt", "r/a/deep", "r/b/b1.txt", "r/a/deep/d1.txt"}},
  };
  for (const Row& row : rows) {
    file::CFinder finder(P("r"), row.returnFolders, true);
    // Ignoring a folder also keeps out what lies below it.
    finder.Ignore(P("r/skip"));
    std::vector<std::string> found, expected;
    for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next()) found.push_back(N(path));
    for (const std::string& e : row.expected) expected.push_back(sandbox_.Path(e));
    EXPECT_EQ(found, expected) << row.label;
    EXPECT_EQ(finder.Next(), L"") << row.label;
  }
}

// Names ending with dots are real names on Linux: the walk enters such a folder and finds such a file.
TEST_F(File, FinderWalksNamesEndingWithADot) {
  Make("d/R.E.M./track.mp3");
  Make("d/R.E.M./Vol./deep.mp3");
  Make("d/a.");
  file::CFinder finder(P("d"), false, true);
  std::vector<std::string> found;
  for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next()) found.push_back(N(path));
  // Sorted here because this test is about which names are found, not about their order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{sandbox_.Path("d/R.E.M./Vol./deep.mp3"),
                                             sandbox_.Path("d/R.E.M./track.mp3"), sandbox_.Path("d/a.")}));
}

// A folder the filter refuses is neither walked nor returned; the filter is asked with the
// path as the walk builds it, and only for folders.
TEST_F(File, FinderFolderFilterKeepsFoldersOut) {
  Make("f/z.txt");
  Make("f/a/a1.txt");
  Make("f/b/b1.txt");
  for (bool returnFolders : {false, true}) {
    file::CFinder finder(P("f"), returnFolders, true);
    std::vector<std::string> asked;
    finder.SetFolderFilter([&](const std::wstring& folder) {
      asked.push_back(N(folder));
      // Returning false refuses the folder. "f/a" is then missing from the results together with
      // a1.txt, even when folders are returned.
      return folder != P("f/a");
    });
    std::vector<std::string> found;
    for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next()) found.push_back(N(path));
    std::vector<std::string> expected;
    if (returnFolders) expected.push_back(sandbox_.Path("f/b"));
    expected.push_back(sandbox_.Path("f/z.txt"));
    expected.push_back(sandbox_.Path("f/b/b1.txt"));
    EXPECT_EQ(found, expected) << "folders returned: " << returnFolders;
    // One question for each subfolder: none for the start folder and none for z.txt.
    EXPECT_EQ(asked, (std::vector<std::string>{sandbox_.Path("f/a"), sandbox_.Path("f/b")}));
  }
}

// A music folder made of links is walked like a real one; a link back up the tree, or a second
// link to a folder already walked, is passed over, so the walk ends and lists each file once.
TEST_F(File, FinderWalksLinkedFoldersOnceEach) {
  Make("elsewhere/album/track.mp3");
  Make("music/own/song.mp3");
  fs::create_directory_symlink(sandbox_.Path("elsewhere/album"), sandbox_.Path("music/linked"));
  fs::create_directory_symlink(sandbox_.Path("elsewhere/album"), sandbox_.Path("music/again"));
  // This link closes a loop: music/own/back leads to music, which contains own again.
  fs::create_directory_symlink(sandbox_.Path("music"), sandbox_.Path("music/own/back"));
  struct Row {
    const char* label;
    bool returnFolders;
    std::vector<std::string> expected;
  } rows[] = {
      {"files only", false, {"music/linked/track.mp3", "music/own/song.mp3"}},
      {"with folders", true, {"music/linked", "music/own", "music/linked/track.mp3", "music/own/song.mp3"}},
  };
  for (const Row& row : rows) {
    file::CFinder finder(P("music"), row.returnFolders, true);
    std::vector<std::string> found, expected;
    // The limit of 100 makes the test fail instead of running on should the walk follow the loop.
    for (std::wstring path = finder.Next(); !path.empty() && found.size() < 100; path = finder.Next())
      found.push_back(N(path));
    // "again" sorts before "linked": the first of the two links met is the one walked
    for (std::string e : row.expected) {
      // "music/linked" is 12 characters long. Only the link walked first appears in the results;
      // the second one is left out as a folder entry as well.
      if (e.rfind("music/linked", 0) == 0) e.replace(0, 12, "music/again");
      expected.push_back(sandbox_.Path(e));
    }
    EXPECT_EQ(found, expected) << row.label;
  }
}

TEST_F(File, FinderOfAnEmptyFolderNameFindsNothing) {
  for (bool recurse : {false, true}) {
    file::CFinder finder(L"", true, recurse);
    EXPECT_EQ(finder.Next(), L"") << "never the entries of /, recurse " << recurse;
  }
}

// However long the temporary folder's path, it comes back whole, never empty.
TEST_F(File, LongTemporaryFolderIsWholeOrAnError) {
  // Two names of 200 characters make a path of more than 400, while each stays below the 255 bytes
  // that Linux file systems commonly allow for a single name.
  const std::string inside = "/t/" + std::string(200, 'x') + "/" + std::string(200, 'y');
  std::string longFolder = sandbox_.Root() + inside;
  fs::create_directories(longFolder);
  // the temporary folder is named below the sandbox, which stays in place: the error below
  // reads settings, and those must come from the sandbox's hives
  lumetra::testing::ScopedEnv tmp("TMPDIR", inside.c_str());
  // TMPDIR was set without the sandbox's root, and the result has it in front: the folder is
  // looked up below the sandbox.
  EXPECT_EQ(N(file::GetTempDir()), longFolder + "/");
  // a name inside it does not fit the system's buffer of a temporary file name: an error
  EXPECT_THROW(file::GetTempFilename(), lumetra::err::CException);
}

TEST_F(File, FinderDots) {
  file::CFinder finder(L"/", false, false);
  // Only a last path part that is exactly "." or ".." counts. Looking at the final characters
  // alone would also match "R.E.M." and "a..".
  EXPECT_TRUE(finder.IsDots(L"/x/."));
  EXPECT_TRUE(finder.IsDots(L"/x/.."));
  EXPECT_TRUE(finder.IsDots(L"."));
  EXPECT_TRUE(finder.IsDots(L".."));
  EXPECT_FALSE(finder.IsDots(L"name."));
  EXPECT_FALSE(finder.IsDots(L"/x/R.E.M."));
  EXPECT_FALSE(finder.IsDots(L"/x/..."));
  EXPECT_FALSE(finder.IsDots(L"/x/a.."));
  EXPECT_FALSE(finder.IsDots(L"/x/.hidden"));
  EXPECT_FALSE(finder.IsDots(L""));
  EXPECT_TRUE(finder.IsDirectory(L"/"));
}

TEST_F(File, ZipDirsWritesFlatArchivesThatUnzipAccepts) {
  Make("logs/one/old.log", "old one", 5);
  Make("logs/one/new.log", "new one", 1);
  Make("logs/one/sub/deep.log", "deep", 3);
  Make("logs/two/new.log", "new two", 2);
  Make("logs/three/only.log", "only", 1);
  // The missing folder is passed over and does not stop the folders after it.
  std::vector<std::wstring> folders = {P("logs/one"), P("logs/missing"), P("logs/two"), P("logs/three")};
  // The archive is flat: files come folder by folder in the given order, newest first within each,
  // and subfolder names are dropped. The new.log of "two" would collide with that of "one" and
  // becomes "new (2).log". Leaving out the newest empties "two" and "three", which hold one file
  // each.
  struct Row {
    const char* label;
    bool recurse, skipNewest;
    std::string names;
  } rows[] = {
      {"every file; a second file of a name gets a number", true, false,
       "new.log\ndeep.log\nold.log\nnew (2).log\nonly.log\n"},
      {"newest of each folder left out", true, true, "deep.log\nold.log\n"},
      {"without recursion", false, false, "new.log\nold.log\nnew (2).log\nonly.log\n"},
  };
  for (const Row& row : rows) {
    std::wstring archive = P("out.zip");
    file::ZipDirs(archive, folders, row.recurse, row.skipNewest);
    std::string out;
    // -t makes unzip check each entry against its checksum, and -Z1 below prints the names alone,
    // one to a line.
    EXPECT_EQ(Unzip("-t '" + N(archive) + "'", out), 0) << row.label << "\n" << out;
    EXPECT_EQ(Unzip("-Z1 '" + N(archive) + "'", out), 0) << row.label;
    EXPECT_EQ(out, row.names) << row.label;
  }
}

TEST_F(File, ZipDirsReportsTheFilesItAdded) {
  Make("z/one/old.log", "old", 5);
  Make("z/one/new.log", "new", 1);
  Make("z/two/only.log", "only", 2);
  // a file the archive cannot hold (4 GiB, no ZIP64 here): sparse, so it costs no space
  std::string huge = Make("z/two/huge.bin", "", 9);
  // 4 << 30 is 4294967296, one more than the largest size a 32-bit field of the archive can hold.
  fs::resize_file(huge, uint64_t(4) << 30);
  // Resizing changes the date, so the age is set again. At 9 hours the huge file is older than
  // only.log, which therefore counts as the newest of its folder and is left out in the second
  // row.
  fs::last_write_time(huge, fs::file_time_type::clock::now() - std::chrono::hours(9));
  struct Row {
    const char* label;
    bool skipNewest;
    std::set<std::string> added;
  } rows[] = {
      {"every file that went in",
       false,
       {sandbox_.Path("z/one/old.log"), sandbox_.Path("z/one/new.log"), sandbox_.Path("z/two/only.log")}},
      {"the newest of each folder left out", true, {sandbox_.Path("z/one/old.log")}},
  };
  for (const Row& row : rows) {
    std::vector<std::wstring> added = {L"stale entry"};
    file::ZipDirs(P("z.zip"), {P("z/one"), P("z/missing"), P("z/two")}, true, row.skipNewest, &added);
    std::set<std::string> got;
    for (const std::wstring& path : added) got.insert(N(path));
    // The huge file must be missing from the report: a caller that treats the listed files as
    // packed must not be told of one that is not in the archive.
    EXPECT_EQ(got, row.added) << row.label;
    // Equal sizes mean that the set dropped nothing, so no path was reported twice and the stale
    // entry is gone.
    EXPECT_EQ(got.size(), added.size()) << row.label;
  }
}

TEST_F(File, ZipDirsSkipsItselfAndReportsAnUncreatableArchive) {
  Make("self/a.log", "a", 2);
  std::wstring archive = P("self/pack.zip");
  // The archive already lies in the folder being packed, so the walk meets it. It must be left out
  // of its own contents, and the stale bytes must be replaced.
  WriteFile(N(archive), "stale");
  file::ZipDirs(archive, {P("self")}, false, false);
  std::string out;
  EXPECT_EQ(Unzip("-Z1 '" + N(archive) + "'", out), 0);
  EXPECT_EQ(out, "a.log\n");
  EXPECT_EQ(Thrown([&] { file::ZipDirs(P("no/such/dir/x.zip"), {P("self")}, false, false); }), "expression failed.");
}

TEST_F(File, ZipDirsDeflatesAndKeepsContentsAndTimes) {
  std::string big;
  // The letters repeat after 26 characters, so the text shrinks a great deal when deflated; a
  // stored entry would make the archive larger than the text.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  Make("d/a/log.txt", big, 30);
  Make("d/b/log.txt", "second", 1);
  Make("d/b/\xc3\xa9mpty", "", 2);
  std::wstring archive = P("d.zip");
  file::ZipDirs(archive, {P("d/a"), P("d/b")}, false, false);
  std::string out;
  ASSERT_EQ(Unzip("-Z1 '" + N(archive) + "'", out), 0) << out;
  // The UTF-8 name comes out unchanged, and a file without contents still gets an entry.
  EXPECT_EQ(out, "log.txt\nlog (2).txt\n\xc3\xa9mpty\n");
  EXPECT_LT(ReadFile(N(archive)).size(), big.size()) << "deflated, not stored";
  EXPECT_EQ(Unzip("-p '" + N(archive) + "' log.txt", out), 0);
  EXPECT_TRUE(out == big) << "extracted " << out.size() << " bytes";
  EXPECT_EQ(Unzip("-p '" + N(archive) + "' 'log (2).txt'", out), 0);
  EXPECT_EQ(out, "second");
  // unzip -Z -T lists each entry's time as yyyymmdd.hhmmss: the file's, not the packing's
  EXPECT_EQ(Unzip("-Z -T '" + N(archive) + "' log.txt", out), 0) << out;
  auto stamp = [](std::chrono::hours age) {
    std::time_t t = std::time(nullptr) - std::chrono::duration_cast<std::chrono::seconds>(age).count();
    char text[32];
    // ZIP entries carry local time, hence localtime. The text stops at the hour, and 30 hours of
    // age set it apart from the time of packing.
    std::strftime(text, sizeof text, "%Y%m%d.%H", std::localtime(&t));
    return std::string(text);
  };
  EXPECT_NE(out.find(stamp(std::chrono::hours(30))), std::string::npos) << out;
}

TEST_F(File, ZipDirsOfNothingIsAnEmptyArchive) {
  std::wstring archive = P("empty.zip");
  WriteFile(N(archive), "stale");
  file::ZipDirs(archive, {P("nothing/here")}, true, false);
  // 22 bytes is the length of a ZIP end record without a comment. The stale file that was there
  // before has been replaced, although there was nothing to pack.
  EXPECT_EQ(ReadFile(N(archive)).size(), 22u) << "the end record alone";
  std::string out;
  // The shift takes the exit code out of the status of std::system: an exit code of 1 arrives as
  // 256.
  EXPECT_EQ(Unzip("-Z1 '" + N(archive) + "'", out) >> 8, 1) << "unzip warns of an empty archive: " << out;
}

}  // namespace
