// The tag editors through the media editor, over real files made in the test run: MP3s with
// ID3v2.3, ID3v2.4 and ID3v1 tags, texts in ISO-8859-1, UTF-16 and UTF-8 frames, a TOPE-only
// artist and a tag without audio; WMA files with text, DWORD and picture attributes; cached
// radio tracks from the header builder; FLAC, WAV and M4A files; a file without extension;
// damaged, missing and device files. Each row is one file and request with its exact answer.
#include "library/IMediaEditor.h"
#include "library/tests/LibraryFixture.h"
#include "library/tests/MediaFiles.h"

#include <win/wmsdk.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

using lumetra::testing::W;
// Passed to GetAttributes by reference and answered in place: the keys are the questions, the
// values going in are presets, and the values coming out are answers. Two maps are equal only when
// they hold the same keys, so an answer under an unexpected key fails a row just as a wrong value
// does.
typedef std::map<std::wstring, std::wstring> Request;
namespace fs = std::filesystem;

using lumetra::testing::MediaFileSet;

// What the row expects under ALBUMART. NotAsked ends the row before the art checks, None wants an
// empty value, PathWithoutFile wants a path at which no file exists, and Bytes wants a path whose
// file holds exactly artBytes.
enum class Art { NotAsked, None, PathWithoutFile, Bytes };

// Rows are filled by position, so the order of the fields matters. The last three have defaults
// and can be left out, which gives a row without art checks.
struct Row {
  const char* label;
  // "<size>" is looked up through this name as well, so a row that leaves it empty and sets url
  // cannot expect "<size>".
  std::string file;  // in the files folder
  std::wstring url;  // instead of the file, when set ("@" stands for the files folder)
  int fetchMethod;   // -1: the setting is absent
  Request request;   // the keys asked, with their preset values
  // Needs an entry for each key that is in the map after the call, even when the answer is empty,
  // as with RATING in the first row. The ALBUMART and USERALBUM.IMAGEPATH keys are left out, since
  // they are taken from the answers before the comparison.
  Request expected;  // the exact answers ("<size>": the file's size)
  Art art = Art::NotAsked;
  std::string artBytes = "";
  bool fromLibrary = false;
};

class TagEditorTest : public lumetra::testing::LibraryTest {};

// Walks the table in order. Each row gets an editor made under its fetch method, has a copy of its
// request answered, and is compared first on the text answers as a whole map and then on the
// picture file. The checks in the loop are EXPECTs, so a failing row does not stop the later ones,
// and the trace label tells which row failed.
TEST_F(TagEditorTest, EveryEdgeCaseOfTheTagEditors) {
  const MediaFileSet& files = MediaFileSet::Get();
  // Comes before the table because the rows copy picture bytes out of files. ASSERT leaves the
  // test at once when the set could not be made.
  ASSERT_TRUE(files.ok) << "ffmpeg could not make the files";
  // Presets show what an editor does with a value it is given: "Mine" stays the title of v24.mp3
  // but is overwritten for full.wma and hdr.aac, and the mood "old" comes back empty while the
  // rating "5" survives. Where no title is found, the last part of the address without its
  // extension is expected, such as "v1" or "42". Neighbouring rows with the same fetchMethod share
  // an editor: in this order the values run -1, 1, 0, 7, -1, so five editors are made.
  const Row rows[] = {
      {"ID3v2.3: UTF-16 title, every frame of the table, play time from the Info frame, 128 kbit/s",
       "v23.mp3",
       L"",
       -1,
       {{L"TITLE", L""},
        {L"USERTRACK.SONGNAME", L""},
        {L"ARTIST_NAME", L""},
        {L"AUTHOR", L""},
        {L"ALBUM_NAME", L""},
        {L"COMPOSER_NAME", L""},
        {L"TRACK_NUMBER", L""},
        {L"CONDUCTOR_NAME", L""},
        {L"COPYRIGHT", L""},
        {L"GENRE_NAME", L""},
        {L"DURATION_MSECS", L""},
        {L"USERTRACK.AUDIODESC", L""},
        {L"BITRATE_KBPS", L""},
        {L"SIZE_BYTES", L""},
        {L"TYPE", L""},
        {L"RATING", L""}},
       {{L"TITLE", L"\u00c7a va \u2615"},
        {L"USERTRACK.SONGNAME", L"\u00c7a va \u2615"},
        {L"ARTIST_NAME", L"Band"},
        {L"AUTHOR", L"Band"},
        {L"ALBUM_NAME", L"Record"},
        {L"COMPOSER_NAME", L"Writer"},
        {L"TRACK_NUMBER", L"3/12"},
        {L"CONDUCTOR_NAME", L"Cond"},
        {L"COPYRIGHT", L"Copy"},
        {L"GENRE_NAME", L"Rock"},
        {L"DURATION_MSECS", L"205600"},
        {L"USERTRACK.AUDIODESC", L"205600"},
        {L"BITRATE_KBPS", L"128"},
        {L"SIZE_BYTES", L"<size>"},
        {L"TYPE", L"audio"},
        {L"RATING", L""}}},
      {"ID3v2.4: UTF-8 title, a frame only v2.4 has; the Info frame wins over TLEN",
       "v24.mp3",
       L"",
       -1,
       {{L"TITLE", L""}, {L"ARTIST_NAME", L""}, {L"MOOD_NAME", L""}, {L"DURATION_MSECS", L""}},
       {{L"TITLE", L"\u00dcn\u00ef \u65e5\u672c"},
        {L"ARTIST_NAME", L"Vier"},
        {L"MOOD_NAME", L"Calm"},
        {L"DURATION_MSECS", L"1000"}}},
      {"ISO-8859-1 title and an attached picture",
       "latin1.mp3",
       L"",
       -1,
       {{L"TITLE", L""}, {L"ALBUMART", L""}},
       {{L"TITLE", L"Caf\u00e9 cr\u00e8me"}},
       Art::Bytes,
       files.cover},
      {"ID3v1 only, fetch method 2 (the default)",
       "v1.mp3",
       L"",
       -1,
       {{L"TITLE", L""}, {L"ARTIST_NAME", L""}, {L"ALBUM_NAME", L""}},
       {{L"TITLE", L"Old Song"}, {L"ARTIST_NAME", L"Old Band"}, {L"ALBUM_NAME", L"Old Album"}}},
      {"ID3v1 only, fetch method 1", "v1.mp3", L"", 1, {{L"TITLE", L""}}, {{L"TITLE", L"Old Song"}}},
      {"ID3v1 only, fetch method 0: nothing but the defaults",
       "v1.mp3",
       L"",
       0,
       {{L"TITLE", L""}, {L"ARTIST_NAME", L""}, {L"DURATION_MSECS", L""}},
       {{L"TITLE", L"v1"}, {L"ARTIST_NAME", L""}, {L"DURATION_MSECS", L"1000"}}},
      {"fetch method 7 reads nothing",
       "v23.mp3",
       L"",
       7,
       {{L"TITLE", L""}, {L"ARTIST_NAME", L""}, {L"DURATION_MSECS", L""}, {L"SIZE_BYTES", L""}},
       {{L"TITLE", L"v23"}, {L"ARTIST_NAME", L""}, {L"DURATION_MSECS", L""}, {L"SIZE_BYTES", L""}}},
      {"TPE1 missing, TOPE present",
       "tope.mp3",
       L"",
       -1,
       {{L"ARTIST_NAME", L""}, {L"USERARTIST.ALIAS", L""}},
       {{L"ARTIST_NAME", L"First Singer"}, {L"USERARTIST.ALIAS", L"First Singer"}}},
      {"MP3: a preset title is kept, an MP3 without a picture gives no art",
       "v24.mp3",
       L"",
       -1,
       {{L"TITLE", L"Mine"}, {L"ALBUMART", L""}},
       {{L"TITLE", L"Mine"}},
       Art::None},
      {"variable rate: the Xing frame's count less delay and padding",
       "vbr.mp3",
       L"",
       -1,
       {{L"DURATION_MSECS", L""}},
       {{L"DURATION_MSECS", L"2000"}}},
      {"a tag without audio: TLEN for the play time, no bit rate",
       "tagonly.mp3",
       L"",
       -1,
       {{L"TITLE", L""}, {L"DURATION_MSECS", L""}, {L"BITRATE_KBPS", L""}},
       {{L"TITLE", L"Only Tag"}, {L"DURATION_MSECS", L"4321"}, {L"BITRATE_KBPS", L""}}},
      {"a tag without audio or TLEN: play time 0",
       "nolength.mp3",
       L"",
       -1,
       {{L"DURATION_MSECS", L""}},
       {{L"DURATION_MSECS", L"0"}}},
      {"upper-case MP3 goes to the MP3 editor",
       "LOUD.MP3",
       L"",
       -1,
       {{L"TITLE", L""}},
       {{L"TITLE", L"\u00dcn\u00ef \u65e5\u672c"}}},
      {"only TYPE asked of an MP3", "v23.mp3", L"", -1, {{L"TYPE", L""}}, {{L"TYPE", L"audio"}}},
      {"no extension: the WMA editor, which reads an MP3's play time and bit rate only",
       "noext",
       L"",
       -1,
       {{L"TITLE", L""}, {L"DURATION_MSECS", L""}, {L"BITRATE_KBPS", L""}, {L"ARTIST_NAME", L"x"}},
       {{L"TITLE", L"noext"}, {L"DURATION_MSECS", L"205600"}, {L"BITRATE_KBPS", L"128"}, {L"ARTIST_NAME", L""}}},
      {"WMA: every name of the table, DWORD track number, picture, 4 minutes at 192 kbit/s",
       "full.wma",
       L"",
       -1,
       {{L"TITLE", L"Mine"},
        {L"ARTIST_NAME", L""},
        {L"AUTHOR", L""},
        {L"ALBUM_NAME", L""},
        {L"COPYRIGHT", L""},
        {L"COMMENT", L""},
        {L"GENRE_NAME", L""},
        {L"COMPOSER_NAME", L""},
        {L"TRACK_NUMBER", L""},
        {L"BITRATE_KBPS", L""},
        {L"DURATION_MSECS", L""},
        {L"SIZE_BYTES", L""},
        {L"MOOD_NAME", L"old"},
        {L"ALBUMART", L""},
        {L"RATING", L"5"}},
       {{L"TITLE", L"T\u00eftle"},
        {L"ARTIST_NAME", L"AlbArt"},
        {L"AUTHOR", L"Auth"},
        {L"ALBUM_NAME", L"Alb"},
        {L"COPYRIGHT", L"(c) X"},
        {L"COMMENT", L"Desc"},
        {L"GENRE_NAME", L"Jazz"},
        {L"COMPOSER_NAME", L"Comp"},
        {L"TRACK_NUMBER", L"7"},
        {L"BITRATE_KBPS", L"192"},
        {L"DURATION_MSECS", L"240000"},
        {L"SIZE_BYTES", L"<size>"},
        {L"MOOD_NAME", L""},
        {L"RATING", L"5"}},
       Art::Bytes,
       files.wmaCover},
      {"WMA: WM/Track when WM/TrackNumber is missing, WM/OriginalArtist first, a DWORD tempo",
       "track.wma",
       L"",
       -1,
       {{L"TRACK_NUMBER", L""}, {L"ARTIST_NAME", L""}, {L"AUTHOR", L""}, {L"BEATS_PER_MINUTE", L""}},
       {{L"TRACK_NUMBER", L"5"}, {L"ARTIST_NAME", L"Orig"}, {L"AUTHOR", L"Auth"}, {L"BEATS_PER_MINUTE", L"120"}}},
      {"WMA: a picture over 64 KiB cannot be handed out", "big-art.wma", L"", -1, {{L"ALBUMART", L""}}, {}, Art::None},
      {"WMA: damaged, nothing filled",
       "damaged.wma",
       L"",
       -1,
       {{L"TITLE", L""}, {L"DURATION_MSECS", L""}},
       {{L"TITLE", L"damaged"}, {L"DURATION_MSECS", L""}}},
      {"FLAC: its comments and length",
       "tone.flac",
       L"",
       -1,
       {{L"TITLE", L""}, {L"DURATION_MSECS", L""}, {L"TYPE", L""}},
       {{L"TITLE", L"FlacTitle"}, {L"DURATION_MSECS", L"1000"}, {L"TYPE", L"audio"}}},
      {"WAV: no tags, its length",
       "tone.wav",
       L"",
       -1,
       {{L"TITLE", L""}, {L"DURATION_MSECS", L""}},
       {{L"TITLE", L"tone"}, {L"DURATION_MSECS", L"1000"}}},
      {"M4A: its atoms and the length that plays, its encoder's delay and padding left out",
       "tone.m4a",
       L"",
       -1,
       {{L"TITLE", L""}, {L"DURATION_MSECS", L""}},
       {{L"TITLE", L"M4aTitle"}, {L"DURATION_MSECS", L"1000"}}},
      {"a missing MP3",
       "",
       L"@/missing.mp3",
       -1,
       {{L"TITLE", L""}, {L"URL", L""}},
       {{L"TITLE", L"missing"}, {L"URL", L"@/missing.mp3"}}},
      {"a missing WMA never throws",
       "",
       L"@/missing.wma",
       -1,
       {{L"TITLE", L""}, {L"SIZE_BYTES", L""}},
       {{L"TITLE", L"missing"}, {L"SIZE_BYTES", L""}}},
      {"cached track: every field, overwriting a preset title, the art",
       "hdr.aac",
       L"",
       -1,
       {{L"TITLE", L"Mine"},
        {L"ARTIST_NAME", L""},
        {L"USERARTIST.ALIAS", L""},
        {L"ALBUM_NAME", L""},
        {L"COMPOSER_NAME", L""},
        {L"RELEASE_YEAR", L""},
        {L"TRACK_NUMBER", L""},
        {L"SIZE_BYTES", L""},
        {L"ALBUMART", L""}},
       {{L"TITLE", L"Song"},
        {L"ARTIST_NAME", L"Caf\u00e9"},
        {L"USERARTIST.ALIAS", L"Caf\u00e9"},
        {L"ALBUM_NAME", L"Album"},
        {L"COMPOSER_NAME", L"Composer"},
        {L"RELEASE_YEAR", L"1999"},
        {L"TRACK_NUMBER", L"11"},
        {L"SIZE_BYTES", L"<size>"}},
       Art::Bytes,
       files.headerArt},
      {"cached track without art: a path, and no file there",
       "hdr-noart.aac",
       L"",
       -1,
       {{L"ALBUMART", L""}},
       {},
       Art::PathWithoutFile},
      {"not a cached track: the defaults",
       "bad.aac",
       L"",
       -1,
       {{L"TITLE", L""}, {L"ARTIST_NAME", L""}},
       {{L"TITLE", L"bad"}, {L"ARTIST_NAME", L""}}},
      {"a device path is not read",
       "",
       L"device:@/v23.mp3",
       -1,
       {{L"TITLE", L""}, {L"DURATION_MSECS", L""}, {L"TYPE", L""}},
       {{L"TITLE", L"v23"}, {L"DURATION_MSECS", L""}, {L"TYPE", L"audio"}}},
      {"a radio address without fromLibrary goes to the default editor",
       "",
       L"radio://station/42",
       -1,
       {{L"TITLE", L""}, {L"TYPE", L""}},
       {{L"TITLE", L"42"}, {L"TYPE", L"radio"}}},
  };
  std::unique_ptr<lumetra::IMediaEditor> keep;
  // A value no row uses, so the first row is sure to make an editor. Starting at -1 would match
  // the first row and leave keep null when GetAttributes is called.
  int method = -2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.fetchMethod != method) {
      // The fetch method is read once, when the editor is made.
      keep.reset();
      // A row with -1 writes 2 instead of leaving the setting alone, so the value of an earlier
      // row, such as 7, does not carry over into it.
      if (row.fetchMethod >= 0)
        SetMachineInt(L"TagFetchingMethod", row.fetchMethod);
      else
        SetMachineInt(L"TagFetchingMethod", 2);
      keep.reset(lumetra::factory::CreateMediaEditor(&app, nullptr, nullptr));
      // Remembers the row's own number, not the one written, so a row with 2 right after one with
      // -1 would still get a new editor.
      method = row.fetchMethod;
    }
    // Replaces the first "@" only, so "device:@/v23.mp3" becomes "device:", the folder and
    // "/v23.mp3". Expected values go through it too, which lets the URL answer of the missing MP3
    // be written with the same sign.
    auto expand = [&](std::wstring text) {
      const size_t at = text.find(L'@');
      if (at != std::wstring::npos) text.replace(at, 1, W(files.folder));
      return text;
    };
    const std::wstring url = row.url.empty() ? files.Url(row.file) : expand(row.url);
    // A copy, because the rows are const and the call writes its answers into the map.
    Request request = row.request;
    keep->GetAttributes(url, request, row.fromLibrary);
    Request expected;
    // The size is read from the disk at this point, so the table does not depend on how many bytes
    // the made file has. "<size>" counts only as the whole value.
    for (const auto& [key, value] : row.expected)
      expected[key] = value == L"<size>" ? std::to_wstring(fs::file_size(files.Path(row.file))) : expand(value);
    // The picture path is not known beforehand, so both keys that can hold it are dropped from
    // this copy. The request itself keeps them for the checks that follow.
    Request answered = request;
    answered.erase(L"ALBUMART");
    answered.erase(L"USERALBUM.IMAGEPATH");
    // No row asks for this key, so it is present only if the call added it, and then it must name
    // the same picture as ALBUMART. It is tested with count because operator[] would insert it.
    if (request.count(L"USERALBUM.IMAGEPATH")) {
      EXPECT_EQ(request[L"USERALBUM.IMAGEPATH"], request[L"ALBUMART"]);
    }
    EXPECT_EQ(answered, expected);
    if (row.art == Art::NotAsked) continue;
    // operator[] yields an empty string for an absent key, so Art::None accepts both a removed key
    // and an empty value.
    const std::wstring art = request[L"ALBUMART"];
    switch (row.art) {
      case Art::None:
        EXPECT_EQ(art, L"");
        break;
      case Art::PathWithoutFile:
        EXPECT_NE(art, L"");
        EXPECT_FALSE(fs::exists(lumetra::testing::N(art))) << "no empty file is left behind";
        break;
      case Art::Bytes:
        // Compared inside EXPECT_TRUE so that a mismatch prints the path and the size from the
        // message below, not the binary contents of two pictures.
        EXPECT_TRUE(lumetra::testing::ReadFile(lumetra::testing::N(art)) == row.artBytes)
            << lumetra::testing::N(art) << " does not hold the picture's " << row.artBytes.size() << " bytes";
        break;
      // Not reached, since such rows have already gone on to the next one. With it the switch
      // names all four values and needs no default.
      case Art::NotAsked:
        break;
    }
    // Deletes the picture file handed out for this row, so it does not pile up or meet a later
    // row. Removing a path without a file only returns false, which PathWithoutFile rows rely on.
    if (!art.empty()) fs::remove(lumetra::testing::N(art));
  }
  keep.reset();
}

// A large file named .mp3 that holds no MPEG frames (zeros, a frame header and then zeros, a
// tag and then zeros): TagLib looks for the first frame byte by byte, and the GUI thread asks
// for tags. Each is read at the cost of its start, the tag it starts with read whole. The files
// are sparse: 64 GiB on the disk's word, nothing on the disk.
TEST_F(TagEditorTest, AFileWithoutFramesIsReadAtTheCostOfItsStart) {
  // ID3v2 stores the tag size as four bytes of seven bits each, high bit clear, so that no size
  // byte can look like an MPEG sync byte. 300 is 2 * 128 + 44 and becomes 00 00 02 2C.
  auto syncsafe = [](uint32_t n) {
    return std::string{static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                       static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
  };
  // The leading zero byte is the frame's text encoding, ISO-8859-1. It is added as a separate
  // string because a literal starting with a zero byte would convert to an empty string. With the
  // ten letters and spaces the content is 11 bytes.
  const std::string title = std::string(1, '\0') + "Only a tag";
  // Ten bytes of frame header, then the content: the name, a four-byte size with the high byte
  // first, and two flag bytes. Only the lowest size byte is filled, so the content must stay under
  // 256 bytes. Here the frame is 10 + 11 = 21 bytes.
  const std::string frame =
      std::string("TIT2") + std::string(3, '\0') + static_cast<char>(title.size()) + std::string(2, '\0') + title;
  // The explicit length 6 keeps the zero bytes of the literal. The size counts what follows the
  // ten-byte tag header, so it is 21 while the whole tag takes 31 bytes.
  const std::string tag = std::string("ID3\x03\x00\x00", 6) + syncsafe(static_cast<uint32_t>(frame.size())) + frame;
  // The length is given because the last byte is zero and would otherwise be cut off.
  const std::string header("\xFF\xFB\x90\x00", 4);
  // Hides the outer Row inside this test.
  struct Row {
    const char* label;
    // The bytes the file begins with; the rest up to its full length reads as zeros.
    std::string start;
    std::wstring title;  // empty: none, so the file's name
  } rows[] = {
      {"zeros", "", L""},
      {"an MPEG frame header, then zeros", header, L""},
      {"an ID3v2 tag, then zeros", tag, L"Only a tag"},
  };
  std::unique_ptr<lumetra::IMediaEditor> editor(lumetra::factory::CreateMediaEditor(&app, nullptr, nullptr));
  // Gives each file its own name, large0 to large2, which is also the title expected when there is
  // no tag.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string name = "large" + std::to_string(n++);
    const std::string path = sandbox_.Path(name + ".mp3");
    lumetra::testing::WriteFile(path, row.start);
    // Growing the file fills the new part with zeros. The cast comes before the shift because 64
    // << 30 does not fit in an int.
    fs::resize_file(path, uintmax_t(64) << 30);
    Request request = {{L"TITLE", L""}, {L"ARTIST_NAME", L""}, {L"DURATION_MSECS", L""}};
    // Reading through all 64 GiB would show as a very long run of this call, not as a failed
    // expectation.
    editor->GetAttributes(W(path), request, false);
    EXPECT_EQ(request[L"TITLE"], row.title.empty() ? W(name) : row.title);
    EXPECT_EQ(request[L"ARTIST_NAME"], L"");
    // The file opens but has neither a frame nor a TLEN to give a length, so the answer is "0" and
    // not empty, as for nolength.mp3 in the table above.
    EXPECT_EQ(request[L"DURATION_MSECS"], L"0");
  }
}

}  // namespace
