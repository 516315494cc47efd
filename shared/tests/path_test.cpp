// lumetra::path: the splitting tables and the absolute/relative conversions, in the Windows
// form (backslash, drive) that the rules were made for and in the POSIX form used here.
#include "shared/lumetra.path.h"

#include <gtest/gtest.h>

#include <string>

namespace path_test {

using namespace lumetra::path;

// Narrows each character by a cast so that a failed comparison prints readable text. This holds
// for the ASCII used in these tables; wider characters would lose their upper bits and could
// compare equal by mistake.
std::string N(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += static_cast<char>(c);
  return out;
}

// One path with the separator to split it by and the five parts expected. In every row directory
// and name joined together give back the path, so nothing is lost or added at the split.
struct SplitRow {
  const char* label;
  wchar_t separator;
  std::wstring path, directory, folder, name, title, extension;
};

// The split falls after the last separator that is not the final character. "C:\Music\" therefore
// divides into "C:\" and "Music\", and a path that is only a root has no directory and is all
// name. The extension starts after the last dot: "a.b.MP3" gives "a.b" and "MP3", with its case
// kept.
TEST(Path, SplitTable) {
  const SplitRow rows[] = {
      {"windows file", L'\\', L"C:\\Music\\Rock\\a.b.MP3", L"C:\\Music\\Rock\\", L"Rock", L"a.b.MP3", L"a.b", L"MP3"},
      {"windows folder", L'\\', L"C:\\Music\\", L"C:\\", L"", L"Music\\", L"Music\\", L""},
      {"windows two separators", L'\\', L"C:\\Music\\\\", L"C:\\Music\\", L"Music", L"\\", L"\\", L""},
      {"windows root file", L'\\', L"C:\\a.mp3", L"C:\\", L"", L"a.mp3", L"a", L"mp3"},
      {"windows relative", L'\\', L"Rock\\a.mp3", L"Rock\\", L"", L"a.mp3", L"a", L"mp3"},
      {"bare name", L'\\', L"a.mp3", L"", L"", L"a.mp3", L"a", L"mp3"},
      {"windows root", L'\\', L"C:\\", L"", L"", L"C:\\", L"C:\\", L""},
      {"windows dot name", L'\\', L"C:\\x\\.cfg", L"C:\\x\\", L"x", L".cfg", L"", L"cfg"},
      {"trailing dot", L'\\', L"a.", L"", L"", L"a.", L"a", L""},
      {"empty", L'\\', L"", L"", L"", L"", L"", L""},
      {"posix file", L'/', L"/Music/Rock/a.b.MP3", L"/Music/Rock/", L"Rock", L"a.b.MP3", L"a.b", L"MP3"},
      {"posix folder", L'/', L"/Music/", L"/", L"", L"Music/", L"Music/", L""},
      {"posix two separators", L'/', L"/Music//", L"/Music/", L"Music", L"/", L"/", L""},
      {"posix root file", L'/', L"/a.mp3", L"/", L"", L"a.mp3", L"a", L"mp3"},
      {"posix root", L'/', L"/", L"", L"", L"/", L"/", L""},
      {"posix dot name", L'/', L"/x/.cfg", L"/x/", L"x", L".cfg", L"", L"cfg"},
      {"web address", L'/', L"http://host/tracks/b.aac", L"http://host/tracks/", L"tracks", L"b.aac", L"b", L"aac"},
      {"backslash path split at slash", L'/', L"C:\\Music\\a.mp3", L"", L"", L"C:\\Music\\a.mp3", L"C:\\Music\\a",
       L"mp3"},
  };
  for (const SplitRow& row : rows) {
    // Copied beforehand so that the last check can show that none of the five calls changed the
    // path they were given.
    std::wstring original = row.path;
    EXPECT_EQ(N(GetDirectory(row.path, row.separator)), N(row.directory)) << row.label;
    // The folder is the last part of the directory without separators, and it needs a separator in
    // front of it: "C:\Music\Rock\" gives "Rock", but "Rock\" and "C:\" give nothing.
    EXPECT_EQ(N(GetFolder(row.path, row.separator)), N(row.folder)) << row.label;
    EXPECT_EQ(N(GetName(row.path, row.separator)), N(row.name)) << row.label;
    EXPECT_EQ(N(GetTitle(row.path, row.separator)), N(row.title)) << row.label;
    EXPECT_EQ(N(GetExtension(row.path, row.separator)), N(row.extension)) << row.label;
    EXPECT_EQ(row.path, original) << row.label;
  }
}

TEST(Path, DriveTable) {
  struct Row {
    const char* label;
    std::wstring path, drive;
  } rows[] = {
      {"drive path", L"C:\\Music\\a.mp3", L"C"},
      {"drive only", L"d:", L"d"},
      {"unc", L"\\\\server\\share\\a.mp3", L""},
      {"colon first", L":abc", L""},
      {"posix", L"/home/u/a.mp3", L""},
      {"web address", L"http://host/a", L"p"},
      {"empty", L"", L""},
  };
  for (const Row& row : rows) {
    // Each row is run with both separators, since the result must not depend on which one is in
    // use.
    EXPECT_EQ(N(GetDrive(row.path, L'\\')), N(row.drive)) << row.label;
    EXPECT_EQ(N(GetDrive(row.path, L'/')), N(row.drive)) << row.label;
  }
}

// The result is directory, title, one dot and the new extension, whose own leading dots are
// dropped: "mp3", ".mp3" and "..mp3" all give "a.mp3". An empty title gives an empty result, not a
// bare directory, and that covers both the empty path and ".cfg".
TEST(Path, PathAsTable) {
  struct Row {
    const char* label;
    wchar_t separator;
    std::wstring path, extension, result;
  } rows[] = {
      {"empty extension keeps its dot", L'\\', L"C:\\m\\a.wma", L"", L"C:\\m\\a."},
      {"plain", L'\\', L"C:\\m\\a.wma", L"mp3", L"C:\\m\\a.mp3"},
      {"one dot", L'\\', L"C:\\m\\a.wma", L".mp3", L"C:\\m\\a.mp3"},
      {"two dots", L'\\', L"C:\\m\\a.wma", L"..mp3", L"C:\\m\\a.mp3"},
      {"empty title", L'\\', L"C:\\x\\.cfg", L"mp3", L""},
      {"trailing separator stays in the title", L'\\', L"C:\\m\\", L"mp3", L"C:\\m\\.mp3"},
      {"posix", L'/', L"/m/a.b.wma", L"m4a", L"/m/a.b.m4a"},
      {"empty path", L'/', L"", L"mp3", L""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(N(GetPathAs(row.path, row.extension, row.separator)), N(row.result)) << row.label;
}

// Used for both directions. The base is the path of a file such as a playlist, not of a folder;
// only its directory takes part.
struct RelRow {
  const char* label;
  wchar_t separator;
  std::wstring path, base, result;
};

// Leading "." and ".." parts are consumed against the base's directory and the rest is appended.
// "..\Rock\a.mp3" takes "Pop\" off "C:\Music\Pop\" and gives "C:\Music\Rock\a.mp3". Dots further
// inside stay as they are. A path with a colon, or a leading slash in the POSIX form, comes back
// unchanged.
TEST(Path, AbsPathTable) {
  // The same list in both forms, three parts deep. Four steps up use up the Windows directory,
  // drive included, and leave "a.mp3", while the POSIX form stops at "/" and gives "/a.mp3".
  const std::wstring winBase = L"C:\\Music\\Pop\\list.m3u";
  const std::wstring posixBase = L"/Music/Pop/list.m3u";
  const RelRow rows[] = {
      {"windows up one", L'\\', L"..\\Rock\\a.mp3", winBase, L"C:\\Music\\Rock\\a.mp3"},
      {"windows name", L'\\', L"a.mp3", winBase, L"C:\\Music\\Pop\\a.mp3"},
      {"windows dot name", L'\\', L".\\a.mp3", winBase, L"C:\\Music\\Pop\\a.mp3"},
      {"windows inner dots kept", L'\\', L"sub\\..\\a.mp3", winBase, L"C:\\Music\\Pop\\sub\\..\\a.mp3"},
      {"windows other drive", L'\\', L"D:\\x.mp3", winBase, L"D:\\x.mp3"},
      {"windows rooted without drive", L'\\', L"\\Music\\a.mp3", winBase, L"C:\\Music\\Pop\\Music\\a.mp3"},
      {"windows base folder is a file", L'\\', L"a.mp3", L"C:\\Music\\", L"C:\\a.mp3"},
      {"windows climbing above the base", L'\\', L"..\\..\\..\\..\\a.mp3", winBase, L"a.mp3"},
      {"posix up one", L'/', L"../Rock/a.mp3", posixBase, L"/Music/Rock/a.mp3"},
      {"posix name", L'/', L"a.mp3", posixBase, L"/Music/Pop/a.mp3"},
      {"posix dot name", L'/', L"./a.mp3", posixBase, L"/Music/Pop/a.mp3"},
      {"posix inner dots kept", L'/', L"sub/../a.mp3", posixBase, L"/Music/Pop/sub/../a.mp3"},
      {"posix rooted path is absolute", L'/', L"/x/a.mp3", posixBase, L"/x/a.mp3"},
      {"posix base folder is a file", L'/', L"a.mp3", L"/Music/", L"/a.mp3"},
      {"posix climbing stops at the root", L'/', L"../../../../a.mp3", posixBase, L"/a.mp3"},
      {"posix up to the root", L'/', L"../../a.mp3", posixBase, L"/a.mp3"},
      {"web address with colon", L'/', L"http://h/a.aac", posixBase, L"http://h/a.aac"},
      {"relative base", L'/', L"a.mp3", L"lists/list.m3u", L"lists/a.mp3"},
      {"empty path", L'/', L"", posixBase, L""},
      {"base without folder", L'/', L"a.mp3", L"list.m3u", L""},
  };
  for (const RelRow& row : rows)
    EXPECT_EQ(N(GetAbsPath(row.path, row.base, row.separator)), N(row.result)) << row.label;
}

// Folders shared with the base's directory are dropped and each base folder left over becomes one
// step up. For "C:\x.mp3" only the drive is shared, so "Music" and "Pop" give "..\..\x.mp3". If
// nothing is shared, as on another drive, the path comes back as it was.
TEST(Path, RelPathTable) {
  const std::wstring winBase = L"C:\\Music\\Pop\\list.m3u";
  const std::wstring posixBase = L"/Music/Pop/list.m3u";
  const RelRow rows[] = {
      {"windows sibling folder", L'\\', L"C:\\Music\\Rock\\a.mp3", winBase, L"..\\Rock\\a.mp3"},
      {"windows case ignored", L'\\', L"c:\\music\\pop\\b.mp3", winBase, L"b.mp3"},
      {"windows other drive", L'\\', L"D:\\x.mp3", winBase, L"D:\\x.mp3"},
      {"windows already relative", L'\\', L"Rock\\a.mp3", winBase, L"Rock\\a.mp3"},
      {"windows same drive root", L'\\', L"C:\\x.mp3", winBase, L"..\\..\\x.mp3"},
      {"posix sibling folder", L'/', L"/Music/Rock/a.mp3", posixBase, L"../Rock/a.mp3"},
      {"posix case ignored, own case kept", L'/', L"/music/pop/Sub/B.mp3", posixBase, L"Sub/B.mp3"},
      {"posix the root is shared like a drive", L'/', L"/x.mp3", posixBase, L"../../x.mp3"},
      {"posix already relative", L'/', L"Rock/a.mp3", posixBase, L"Rock/a.mp3"},
      {"posix relative base shares nothing", L'/', L"/Music/a.mp3", L"Music/list.m3u", L"/Music/a.mp3"},
      {"empty", L'/', L"", posixBase, L""},
  };
  for (const RelRow& row : rows)
    EXPECT_EQ(N(GetRelPath(row.path, row.base, row.separator)), N(row.result)) << row.label;
}

// Turning a path relative and back must return it exactly. "/srv/x/c.mp3" shares only the root,
// becomes four steps up followed by "srv/x/c.mp3", and climbs back to "/" on the return.
TEST(Path, RelativeAndAbsoluteRoundTrip) {
  const std::wstring base = L"/home/u/Music/Pop/list.m3u";
  // The shared folders are spelled here as in the base. Matching ignores case and the way back
  // takes those folders from the base, so "/home/u/music/pop/b.mp3" would return with the base's
  // capitals.
  for (const wchar_t* path : {L"/home/u/Music/Rock/a.mp3", L"/home/u/Music/Pop/b.mp3", L"/srv/x/c.mp3", L"/d.mp3"}) {
    std::wstring relative = GetRelPath(path, base, L'/');
    EXPECT_EQ(N(GetAbsPath(relative, base, L'/')), N(path)) << N(relative);
  }
}

}  // namespace path_test
