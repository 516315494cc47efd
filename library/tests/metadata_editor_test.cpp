// The platform's metadata editor as its callers see it: open results by file kind, attributes
// by name with their types and byte lengths, the length query and a short buffer, the picture
// record inside the caller's buffer, and closing after a failed open.
#include "library/MediaKeys.h"
#include "library/TagEditors.h"
#include "library/tests/MediaFiles.h"
#include "shared/lumetra.string.h"
#include "testing/Sandbox.h"

#include <win/wmsdk.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <vector>

namespace {

using lumetra::testing::MediaFileSet;

// Holds the one reference that WMCreateEditor hands out and gives it back in the destructor. It
// has a single owner and must not be copied, since each copy would release the same reference.
// ReadByName takes the plain pointer and keeps nothing of it.
struct EditorPtr {
  EditorPtr() { EXPECT_EQ(WMCreateEditor(&editor), S_OK); }
  ~EditorPtr() { editor->Release(); }
  IWMMetadataEditor* operator->() const { return editor; }
  IWMMetadataEditor* editor = nullptr;
};

// What one read by name gave. The starting values stand for "nothing reported", so after a failed
// read only hr carries meaning.
struct Read {
  HRESULT hr = E_FAIL;
  WMT_ATTR_DATATYPE type = WMT_TYPE_GUID;
  WORD length = 0;
  std::vector<BYTE> bytes;
};

// Reads in the two steps the interface asks for: a call without a buffer for type and length, then
// a call with a buffer of that size. If the length query fails, its result is the one returned;
// otherwise the second call's result replaces it.
Read ReadByName(IWMMetadataEditor* editor, const wchar_t* name, WORD stream = 0) {
  Read read;
  IWMHeaderInfo* info = nullptr;
  EXPECT_EQ(editor->QueryInterface(&info), S_OK);
  read.hr = info->GetAttributeByName(&stream, name, &read.type, nullptr, &read.length);
  if (SUCCEEDED(read.hr)) {
    // a text's length counts two bytes per UTF-16 unit; its buffer holds length / 2 characters
    const bool text = read.type == WMT_TYPE_STRING;
    // The type from the length query decides the buffer's size. "Tïtle" reports 12 bytes, five
    // units and the terminator, so 12 / 2 + 1 = 7 wide characters are set aside. The zero fill
    // leaves a spare terminator for the wcslen below.
    read.bytes.assign(text ? (read.length / 2 + 1) * sizeof(WCHAR) : read.length, 0);
    read.hr = info->GetAttributeByName(&stream, name, &read.type, read.bytes.data(), &read.length);
    // Cuts the buffer after the first terminator so that it compares equal to Wide(). Without the
    // cut the spare character would remain, and a text of two-unit characters would keep almost
    // half its buffer as zeros.
    if (SUCCEEDED(read.hr) && text)
      read.bytes.resize((std::wcslen(reinterpret_cast<const wchar_t*>(read.bytes.data())) + 1) * sizeof(WCHAR));
  }
  // QueryInterface added a reference of its own, which goes back on success and failure alike; the
  // editor itself stays with the caller.
  info->Release();
  return read;
}

// The bytes ReadByName should return for a text: its wide characters and one terminator, which
// comes from the zero fill because only text.size() characters are copied.
std::vector<BYTE> Wide(const std::wstring& text) {
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
  std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
  return bytes;
}

// A number's bytes as they lie in memory. The type argument sets the expected length too:
// Bytes<DWORD>(7) is four bytes, while a duration needs uint64_t for its eight.
template <class T>
std::vector<BYTE> Bytes(T value) {
  std::vector<BYTE> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

TEST(MetadataEditorTest, OpenResultsByKindOfFile) {
  const MediaFileSet& files = MediaFileSet::Get();
  ASSERT_TRUE(files.ok);
  lumetra::testing::WriteFile(files.Path("empty.wma"), "");
  // Headers that state more than they hold: more objects than there are, an object past its
  // parent, a descriptor count past its object.
  const std::string header = lumetra::testing::ReadFile(files.Path("track.wma"));
  // Overwrites bytes in place, as many as it is given, so the copy keeps its size and only the
  // stated number becomes false.
  auto damaged = [&](const char* name, size_t at, const std::string& bytes) {
    std::string copy = header;
    copy.replace(at, bytes.size(), bytes);
    lumetra::testing::WriteFile(files.Path(name), copy);
  };
  // Offset 24 lies past the header's 16-byte id and 8-byte size, where its object count is stored
  // lowest byte first; these bytes make it 0x8C06, or 35,846. The explicit length 4 keeps the zero
  // bytes, at which a plain literal would end.
  damaged("overcount.wma", 24, std::string("\x06\x8c\x00\x00", 4));
  // The first object starts after the 30-byte header, and its size follows its 16-byte id. The low
  // half of that size becomes 0x00FFFFFF, at least 16,777,215 bytes.
  damaged("oversize.wma", 30 + 16, std::string("\xff\xff\xff\x00", 4));
  {
    // header extensions inside header extensions, each one within the last: a walk that
    // followed them would go as deep as the file likes
    const int depth = 200000;
    const std::string extension("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", 16);
    // Writes a number lowest byte first in the given count of bytes: le(1, 4) gives 01 00 00 00.
    auto le = [](uint64_t v, int bytes) {
      std::string out;
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      return out;
    };
    // A header rebuilt around a single child: id, total size, a count of one and two closing
    // bytes, 30 in all. With 200,000 levels of 46 bytes the stated size is 9,200,030, which is the
    // file's real size.
    std::string nested = header.substr(0, 16) + le(30 + 46ull * depth, 8) + le(1, 4) + std::string("\x01\x02", 2);
    for (int k = 0; k < depth; ++k) {
      // A level is 16 + 8 + 18 + 4 = 46 bytes, and its size covers the levels inside it: 9,200,000
      // for the outermost, 46 for the innermost, whose data length is 0. The sizes agree with each
      // other, so the depth is what sets this file apart from the two damaged above.
      const uint64_t size = 46ull * (depth - k);
      nested += extension + le(size, 8) + std::string(18, '\0') + le(size - 46, 4);
    }
    lumetra::testing::WriteFile(files.Path("nested.wma"), nested);
  }
  const struct {
    const char* file;
    HRESULT open;
  } rows[] = {
      {"full.wma", S_OK},
      {"v23.mp3", S_OK},
      {"noext", S_OK},
      {"missing.wma", NS_E_FILE_OPEN_FAILED},
      {"", NS_E_FILE_OPEN_FAILED},  // the folder itself
      {"tone.flac", S_OK},
      {"tone.wav", S_OK},
      {"tone.m4a", S_OK},
      {"ff.ogg", S_OK},
      {"ff.opus", S_OK},
      {"hdr.aac", NS_E_UNRECOGNIZED_STREAM_TYPE},
      {"empty.wma", NS_E_UNRECOGNIZED_STREAM_TYPE},
      {"damaged.wma", NS_E_INVALID_DATA},
      {"tagonly.mp3", NS_E_INVALID_DATA},
      {"overcount.wma", NS_E_INVALID_DATA},
      {"oversize.wma", NS_E_INVALID_DATA},
      {"nested.wma", NS_E_INVALID_DATA},
  };
  // One editor serves all rows, so anything a failed open left behind would show in the next row;
  // tone.flac, for one, has to open right after the folder was refused.
  EditorPtr editor;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string path = files.Path(row.file);
    // Widens byte by byte, which is right only while the path is plain ASCII.
    EXPECT_EQ(editor->Open(std::wstring(path.begin(), path.end()).c_str()), row.open);
    // The duration serves as a probe for an open file. A new row that opens must also state its
    // duration, or it fails here: ff.aac opens, yet has no Duration to give.
    const Read read = ReadByName(editor.editor, g_wszWMDuration);
    EXPECT_EQ(read.hr, SUCCEEDED(row.open) ? S_OK : NS_E_INVALID_REQUEST) << "a failed open leaves nothing open";
    EXPECT_EQ(editor->Close(), S_OK) << "closing succeeds also after a failed open";
    EXPECT_EQ(editor->Close(), S_OK);
  }
}

TEST(MetadataEditorTest, AttributesByNameWithTheirTypesAndLengths) {
  const MediaFileSet& files = MediaFileSet::Get();
  ASSERT_TRUE(files.ok);
  // Durations count 100 ns steps and bit rates count bits per second: 2,400,000,000 is 240,000 ms,
  // and 192,000 is 192 kbps. The type of a track number follows the file, a DWORD in full.wma but
  // the text "4/9" in ff.m4a. The title of v23.mp3 is expected to be absent here although the
  // library stores one for that file, so this editor is not where MP3 tags come from. In rows that
  // expect a failure, type and value are not compared.
  const struct {
    const char* file;
    const wchar_t* name;
    HRESULT hr;
    WMT_ATTR_DATATYPE type;
    std::vector<BYTE> value;
  } rows[] = {
      {"full.wma", L"Title", S_OK, WMT_TYPE_STRING, Wide(L"T\u00eftle")},
      {"full.wma", L"Author", S_OK, WMT_TYPE_STRING, Wide(L"Auth")},
      {"full.wma", L"Copyright", S_OK, WMT_TYPE_STRING, Wide(L"(c) X")},
      {"full.wma", L"Description", S_OK, WMT_TYPE_STRING, Wide(L"Desc")},
      {"full.wma", L"WM/AlbumArtist", S_OK, WMT_TYPE_STRING, Wide(L"AlbArt")},
      {"full.wma", L"WM/TrackNumber", S_OK, WMT_TYPE_DWORD, Bytes<DWORD>(7)},
      {"full.wma", L"Duration", S_OK, WMT_TYPE_QWORD, Bytes<uint64_t>(2400000000u)},
      {"full.wma", L"Bitrate", S_OK, WMT_TYPE_DWORD, Bytes<DWORD>(192000)},
      {"full.wma", L"WM/Nothing", ASF_E_NOTFOUND, WMT_TYPE_GUID, {}},
      {"track.wma", L"WM/Track", S_OK, WMT_TYPE_DWORD, Bytes<DWORD>(5)},
      {"track.wma", L"Title", ASF_E_NOTFOUND, WMT_TYPE_GUID, {}},
      {"v23.mp3", L"Duration", S_OK, WMT_TYPE_QWORD, Bytes<uint64_t>(2056000000u)},
      {"v23.mp3", L"Bitrate", S_OK, WMT_TYPE_DWORD, Bytes<DWORD>(128000)},
      {"v23.mp3", L"Title", ASF_E_NOTFOUND, WMT_TYPE_GUID, {}},
      {"v24.mp3", L"Duration", S_OK, WMT_TYPE_QWORD, Bytes<uint64_t>(10000000u)},
      {"ff.m4a", L"Title", S_OK, WMT_TYPE_STRING, Wide(L"\u6771\u4eac\u306e\u591c")},
      {"ff.m4a", L"WM/TrackNumber", S_OK, WMT_TYPE_STRING, Wide(L"4/9")},
      {"ff.flac", L"WM/AlbumTitle", S_OK, WMT_TYPE_STRING, Wide(L"Late Drive")},
      {"ff.wav", L"Author", S_OK, WMT_TYPE_STRING, Wide(L"The Hours")},
      {"sox.wav", L"WM/TrackNumber", S_OK, WMT_TYPE_STRING, Wide(L"5")},
      {"sox.wav", L"Duration", S_OK, WMT_TYPE_QWORD, Bytes<uint64_t>(20000000u)},
      {"ape.aac", L"WM/AlbumTitle", S_OK, WMT_TYPE_STRING, Wide(L"Audio")},
      {"ff.aac", L"Duration", ASF_E_NOTFOUND, WMT_TYPE_GUID, {}},  // its frames tell it, which the caller counts
  };
  EditorPtr editor;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " " + std::string(row.name, row.name + std::wcslen(row.name)));
    // The previous row's file is still open at this point: Open has to succeed without a Close in
    // between and switch to the new file.
    ASSERT_EQ(editor->Open(files.Url(row.file).c_str()), S_OK);
    const Read read = ReadByName(editor.editor, row.name);
    EXPECT_EQ(read.hr, row.hr);
    if (SUCCEEDED(row.hr)) {
      EXPECT_EQ(read.type, row.type);
      // these texts are of the basic plane: one UTF-16 unit per character
      const size_t length = row.type == WMT_TYPE_STRING ? row.value.size() / sizeof(WCHAR) * 2 : row.value.size();
      EXPECT_EQ(read.length, length) << "lengths are in bytes (a text's in UTF-16), terminator included";
      EXPECT_EQ(read.bytes, row.value);
    }
    EXPECT_EQ(ReadByName(editor.editor, row.name, 1).hr, ASF_E_NOTFOUND) << "stream 0 is the file's";
  }
}

TEST(MetadataEditorTest, ShortBufferAndPictureRecord) {
  const MediaFileSet& files = MediaFileSet::Get();
  ASSERT_TRUE(files.ok);
  EditorPtr editor;
  ASSERT_EQ(editor->Open(files.Url("full.wma").c_str()), S_OK);
  IWMHeaderInfo* info = nullptr;
  ASSERT_EQ(editor->QueryInterface(&info), S_OK);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(info->QueryInterface(&unknown), S_OK);
  unknown->Release();

  WORD stream = 0;
  WMT_ATTR_DATATYPE type;
  BYTE small[4] = {};
  // The length works both ways: it goes in as the buffer's size, 4 bytes, and comes back as the
  // size needed.
  WORD length = sizeof(small);
  EXPECT_EQ(info->GetAttributeByName(&stream, L"Title", &type, small, &length), ASF_E_BUFFERTOOSMALL);
  EXPECT_EQ(length, 6 * 2u) << "the length it needs: six UTF-16 units";

  // Starts a fresh length query, as the call before left 12 here. The picture is then fetched with
  // the length this query returns.
  length = 0;
  ASSERT_EQ(info->GetAttributeByName(&stream, g_wszWMPicture, &type, nullptr, &length), S_OK);
  std::vector<BYTE> buffer(length);
  ASSERT_EQ(info->GetAttributeByName(&stream, g_wszWMPicture, &type, buffer.data(), &length), S_OK);
  EXPECT_EQ(type, WMT_TYPE_BINARY);
  WM_PICTURE record;
  // The record sits at the start of the buffer and its pointers lead into that same buffer, so the
  // copy is usable only while the buffer lives and is not resized.
  std::memcpy(&record, buffer.data(), sizeof(record));
  const BYTE* begin = buffer.data();
  const BYTE* end = begin + buffer.size();
  // Checked before the image is read, so that a wrong pointer or length ends the test instead of
  // reading outside the buffer.
  ASSERT_TRUE(record.pbData >= begin && record.pbData + record.dwDataLen == end) << "the image closes the buffer";
  EXPECT_EQ(std::string(record.pbData, record.pbData + record.dwDataLen), files.wmaCover);
  EXPECT_EQ(std::wstring(record.pwszMIMEType), L"image/jpeg");
  EXPECT_EQ(std::wstring(record.pwszDescription), L"cover");
  EXPECT_EQ(record.bPictureType, 3) << "front cover";
  info->Release();

  ASSERT_EQ(editor->Open(files.Url("big-art.wma").c_str()), S_OK);
  const Read big = ReadByName(editor.editor, g_wszWMPicture);
  EXPECT_EQ(big.hr, ASF_E_BUFFERTOOSMALL) << "16-bit lengths cannot carry a picture over 64 KiB";
  EXPECT_EQ(editor->Close(), S_OK);
}

// A text's 16-bit length counts two bytes per UTF-16 unit, as the file stores it: texts read
// whole up to that limit, through the editor and through the WMA tag editor; a longer one (which
// only the metadata objects with 32-bit lengths can hold) cannot be handed out.
TEST(MetadataEditorTest, LongTextsReadWholeUpToTheFormatsLimit) {
  const MediaFileSet& files = MediaFileSet::Get();
  ASSERT_TRUE(files.ok);
  lumetra::testing::Sandbox sandbox;
  const std::wstring note(1, static_cast<wchar_t>(0x1F3B5));  // two UTF-16 units
  struct Row {
    const char* label;
    std::wstring text;
    size_t units;  // UTF-16 units
    // Whether the text and its terminator fit a 16-bit byte count: (32,766 + 1) * 2 = 65,534 does,
    // (32,767 + 1) * 2 = 65,536 does not. Units decide, not characters: 16,384 single-unit
    // characters fit, 16,384 of two units each do not.
    bool whole;
  } rows[] = {
      {"16,383 characters", std::wstring(16383, L'a'), 16383, true},
      {"16,384 characters", std::wstring(16384, L'b'), 16384, true},
      {"32,766 characters: the longest a 16-bit length carries", std::wstring(32766, L'c'), 32766, true},
      {"32,767 characters", std::wstring(32767, L'd'), 32767, false},
      {"16,383 characters of two units each",
       [&] {
         std::wstring text;
         for (int i = 0; i < 16383; ++i) text += note;
         return text;
       }(),
       32766, true},
      {"16,384 characters of two units each",
       [&] {
         std::wstring text;
         for (int i = 0; i < 16384; ++i) text += note;
         return text;
       }(),
       32768, false},
  };
  EditorPtr editor;
  lumetra::CWmaTagEditor tags(nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string path = sandbox.Path("long.wma");
    // Each row starts again from a fresh copy of track.wma under the same path, so no text of an
    // earlier row remains in it.
    lumetra::testing::WriteFile(path, lumetra::testing::ReadFile(files.Path("track.wma")));
    lumetra::testing::SetAsfText(path, "WM/Composer", lumetra::str::ConvertW2UTF8(row.text));
    ASSERT_EQ(editor->Open(std::wstring(path.begin(), path.end()).c_str()), S_OK);
    const Read read = ReadByName(editor.editor, L"WM/Composer");
    if (row.whole) {
      EXPECT_EQ(read.hr, S_OK);
      EXPECT_EQ(read.type, WMT_TYPE_STRING);
      EXPECT_EQ(read.length, (row.units + 1) * 2) << "UTF-16 bytes, the terminator's included";
      EXPECT_TRUE(read.bytes == Wide(row.text)) << "the whole text as wide characters";
    } else {
      EXPECT_EQ(read.hr, ASF_E_BUFFERTOOSMALL);
    }
    EXPECT_EQ(editor->Close(), S_OK);
    // The preset value shows that the tag editor really writes its answer: for a text too long to
    // hand out the entry has to come back empty, not still "preset".
    lumetra::RequestMap request = {{lumetra::keys::COMPOSER_NAME, L"preset"}};
    tags.GetAttributes(std::wstring(path.begin(), path.end()), request);
    // Compared as a plain truth, with the size in the message, so a failure does not print tens of
    // thousands of characters.
    EXPECT_TRUE(request[lumetra::keys::COMPOSER_NAME] == (row.whole ? row.text : std::wstring()))
        << "the tag editor's text has " << request[lumetra::keys::COMPOSER_NAME].size() << " characters";
  }
}

}  // namespace
