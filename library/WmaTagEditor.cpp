// The WMA tag editor (see TagEditors.h), the default editor of every file type without one of
// its own: the attributes of the metadata editor by name, in the order of its table.
#include "library/MediaKeys.h"
#include "library/TagEditors.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"

#include <win/wmsdk.h>

#include <cstring>

namespace lumetra {
namespace {

// One attribute of the open file read whole: its type and bytes (a text as wide characters with
// its terminator); false when it cannot be read.
bool ReadAttribute(IWMMetadataEditor* editor, const std::wstring& name, WMT_ATTR_DATATYPE& type,
                   std::vector<BYTE>& bytes) {
  // The attribute calls sit on the editor's header interface. QueryInterface hands out a reference
  // that is given back below after both calls, whether they succeed or fail.
  IWMHeaderInfo* info = nullptr;
  if (FAILED(editor->QueryInterface(&info)) || !info) return false;
  WORD stream = 0;
  WORD length = 0;
  // With a null buffer this call reports only the type and the length. Both are needed first,
  // because the type decides how many bytes the second call must be given.
  HRESULT hr = info->GetAttributeByName(&stream, name.c_str(), &type, nullptr, &length);
  if (SUCCEEDED(hr)) {
    // a text's length counts two bytes per UTF-16 unit: its buffer holds length / 2 characters
    const bool text = type == WMT_TYPE_STRING;
    // "Title" with its terminator has a length of 12 bytes, so the buffer gets 12 / 2 + 1 = 7 wide
    // characters. The extra one stays zero and ends the text in any case.
    bytes.assign(text ? (length / 2 + 1) * sizeof(WCHAR) : length, 0);
    hr = info->GetAttributeByName(&stream, name.c_str(), &type, bytes.data(), &length);
    // A binary or number value ends up with exactly the reported length, which GetDuration checks;
    // a text keeps its zero padding, which GetText cuts off.
    if (SUCCEEDED(hr) && !text) bytes.resize(length);
  }
  info->Release();
  return SUCCEEDED(hr);
}

// Copies no more bytes than both sides have. A value shorter than T leaves the remaining bytes at
// zero, and longer input is cut to T's size. The copy also spares the byte buffer any alignment
// need.
template <class T>
T Load(const std::vector<BYTE>& bytes) {
  T value = 0;
  std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
  return value;
}

}  // namespace

CWmaTagEditor::CWmaTagEditor(IArtCacheMgr* artCache) : CTagEditor(artCache) {
  // Each row pairs the request keys that share an answer with the attribute names to try,
  // preferred name first. Changing the order within a row changes which attribute wins when a file
  // holds several.
  const std::pair<std::vector<const wchar_t*>, std::vector<std::wstring>> table[] = {
      {{keys::ALBUM_NAME, keys::USERALBUM_ALBUMTITLE}, {L"WM/AlbumTitle", L"WM/OriginalAlbumTitle"}},
      {{keys::ARTIST_NAME, keys::USERARTIST_ALIAS}, {L"WM/OriginalArtist", L"WM/AlbumArtist", L"Author"}},
      {{keys::AUTHOR}, {L"Author", L"WM/OriginalArtist"}},
      {{keys::BEATS_PER_MINUTE}, {L"WM/BeatsPerMinute"}},
      {{keys::COMMENT}, {L"Description"}},
      {{keys::COMPOSER_NAME, keys::USERTRACK_COMPOSERNAME}, {L"WM/Composer"}},
      {{keys::CONDUCTOR_NAME}, {L"WM/Conductor"}},
      {{keys::CONTENT_PROVIDER}, {L"WM/ContentDistributor", L"WM/Provider"}},
      {{keys::COPYRIGHT}, {L"Copyright"}},
      {{keys::GENRE_NAME, keys::GENRE_DOT_NAME}, {L"WM/Genre", L"WM/GenreID"}},
      {{keys::LANGUAGE}, {L"WM/Language"}},
      {{keys::MOOD_NAME}, {L"WM/Mood"}},
      {{keys::PARENTAL_RATING}, {L"WM/ParentalRating"}},
      {{keys::PERIOD}, {L"WM/Period"}},
      {{keys::RELEASE_YEAR, keys::USERTRACK_RELEASEYEAR}, {L"WM/Year", L"WM/OriginalReleaseYear"}},
      {{keys::SUBTITLE}, {L"WM/SubTitle"}},
      {{keys::TITLE, keys::USERTRACK_SONGNAME}, {L"Title"}},
      {{keys::TRACK_NUMBER}, {L"WM/TrackNumber", L"WM/Track"}},
  };
  // Every key gets its own copy of its row's list, so GetAttributes finds the names with one
  // lookup.
  for (const auto& [names, attributes] : table)
    for (const wchar_t* name : names) m_table[name] = attributes;
  const HRESULT hr = WMCreateEditor(&m_metadataEditor);
  // A throw here means the destructor never runs, so the destructor can release the editor without
  // a null check.
  if (FAILED(hr) || !m_metadataEditor) LUMETRA_THROW_HR(hr, L"unable to create editor.");
}

CWmaTagEditor::~CWmaTagEditor() { m_metadataEditor->Release(); }

void CWmaTagEditor::GetAttributes(const std::wstring& path, RequestMap& request) {
  // The editor holds one open file at a time, so the lock spans everything from Open to Close; the
  // Get methods rely on that file being open.
  lumetra::thread::CLock lock(m_lock);
  const HRESULT opened = m_metadataEditor->Open(path.c_str());
  // These failures leave the request untouched and return without a Close. Any other failed open
  // skips the loop but still reaches the Close below.
  if (opened == NS_E_FILE_OPEN_FAILED || opened == NS_E_UNRECOGNIZED_STREAM_TYPE || opened == NS_E_INVALID_DATA) return;
  if (SUCCEEDED(opened)) {
    // Once the file is open, a known key is assigned even when its attribute is absent: a text
    // then becomes empty and a number "0", replacing what the caller had put there. Keys that
    // match no branch keep their value.
    for (auto& [key, value] : request) {
      auto names = m_table.find(key);
      if (names != m_table.end()) {
        value = GetText(names->second);
      } else if (key == keys::ALBUMART) {
        value = GetPicture({g_wszWMPicture});
      } else if (key == keys::BITRATE_KBPS) {
        // GetNumber returns decimal digits in every case, so stoul has something to parse. The
        // division drops the remainder: 192000 bits per second gives "192", and 128040 gives
        // "128".
        value = std::to_wstring(std::stoul(GetNumber({g_wszWMBitrate})) / 1000);
      } else if (key == keys::SIZE_BYTES) {
        // The size is that of the file on disk, taken from the path and not from the metadata
        // editor.
        value = std::to_wstring(lumetra::file::GetFileSizeBytes(path));
      } else if (key == keys::DURATION_MSECS || key == keys::USERTRACK_AUDIODESC) {
        value = GetDuration();
      }
    }
  }
  const HRESULT closed = m_metadataEditor->Close();
  if (FAILED(closed)) LUMETRA_THROW_HR(closed, L"close failed.");
}

std::wstring CWmaTagEditor::GetText(const std::vector<std::wstring>& names) {
  // The first name that can be read decides the answer, even if its text is empty or its type has
  // no text; later names are tried only when the read fails.
  for (const std::wstring& name : names) {
    WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
    std::vector<BYTE> bytes;
    if (!ReadAttribute(m_metadataEditor, name, type, bytes)) continue;
    // A number is stored as a number in many files (track numbers as DWORDs): its decimal text.
    switch (type) {
      case WMT_TYPE_STRING: {
        std::wstring text(bytes.size() / sizeof(WCHAR), L'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(WCHAR));
        // Cuts at the first terminator, dropping the padding; without one, find gives npos and the
        // whole text is kept.
        return text.substr(0, text.find(L'\0'));
      }
      case WMT_TYPE_DWORD:
      case WMT_TYPE_BOOL:
        return std::to_wstring(Load<DWORD>(bytes));
      case WMT_TYPE_QWORD:
        return std::to_wstring(Load<uint64_t>(bytes));
      case WMT_TYPE_WORD:
        return std::to_wstring(Load<WORD>(bytes));
      default:
        return std::wstring();  // binary values have no text
    }
  }
  return std::wstring();
}

std::wstring CWmaTagEditor::GetNumber(const std::vector<std::wstring>& names) {
  IWMHeaderInfo* info = nullptr;
  if (FAILED(m_metadataEditor->QueryInterface(&info)) || !info) return L"0";
  std::wstring answer = L"0";
  for (const std::wstring& name : names) {
    WORD stream = 0;
    WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
    DWORD value = 0;
    // On input the length is the room in value, so an attribute that needs more than four bytes
    // fails and the next name is tried.
    WORD length = sizeof(value);
    if (SUCCEEDED(info->GetAttributeByName(&stream, name.c_str(), &type, reinterpret_cast<BYTE*>(&value), &length))) {
      answer = std::to_wstring(value);
      break;
    }
  }
  info->Release();
  return answer;
}

std::wstring CWmaTagEditor::GetPicture(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
    std::vector<BYTE> bytes;
    // Fewer bytes than the fixed record cannot hold one, and copying it out would read past the
    // buffer.
    if (!ReadAttribute(m_metadataEditor, name, type, bytes) || bytes.size() < sizeof(WM_PICTURE)) continue;
    WM_PICTURE record;
    std::memcpy(&record, bytes.data(), sizeof(record));
    // The image bytes lie inside the buffer the record came in, or the record is not used.
    const BYTE* begin = bytes.data();
    const BYTE* end = begin + bytes.size();
    // The position is checked before the subtraction, so the remaining room is not negative. With
    // a 100-byte buffer and image data starting at offset 60, a length of up to 40 passes and 41
    // does not.
    if (!record.pbData || record.pbData < begin || record.pbData > end ||
        record.dwDataLen > static_cast<size_t>(end - record.pbData))
      continue;
    // The image still lies in the local buffer, so it has to be written out before this iteration
    // ends. The first usable record ends the search, whatever the write returns.
    return WriteTempArt(record.pbData, record.dwDataLen);
  }
  return std::wstring();
}

std::wstring CWmaTagEditor::GetDuration() {
  WMT_ATTR_DATATYPE type = WMT_TYPE_QWORD;
  std::vector<BYTE> bytes;
  if (!ReadAttribute(m_metadataEditor, g_wszWMDuration, type, bytes) || bytes.size() != sizeof(uint64_t)) return L"0";
  // The duration counts units of 100 ns, 10000 to the millisecond, and adding 0.5 rounds to the
  // nearest: 15000 units give "2", 14999 give "1", and four minutes (2400000000) give "240000".
  return std::to_wstring(static_cast<uint64_t>(static_cast<double>(Load<uint64_t>(bytes)) / 10000 + 0.5));
}

}  // namespace lumetra
