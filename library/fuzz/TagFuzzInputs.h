// What the tag fuzz targets do with one input, shared with the deterministic mutation test:
// the bytes become a file, which the MP3 tag editor or the metadata editor reads in full.
#pragma once

#include "library/MediaKeys.h"
#include "library/TagEditors.h"
#include "shared/lumetra.file.h"
#include "testing/FuzzScratch.h"

#include <win/wmsdk.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumetra::tagfuzz {

// The one input file of a fuzz process, in its scratch folder (removed when it exits).
inline std::string InputPath(const std::string& extension) {
  return lumetra::testing::FuzzScratch() + "/input" + extension;
}

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

inline std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Every key the MP3 editor answers, the picture too (its temporary file is removed).
inline void ReadWithMp3Editor(CMp3TagEditor& editor, const std::string& path, const uint8_t* data, size_t size) {
  WriteInput(path, data, size);
  RequestMap request;
  for (const wchar_t* key :
       {keys::ALBUM_NAME, keys::ARTIST_NAME, keys::AUTHOR, keys::BEATS_PER_MINUTE, keys::COMMENT, keys::COMPOSER_NAME,
        keys::CONDUCTOR_NAME, keys::CONTENT_PROVIDER, keys::COPYRIGHT, keys::GENRE_NAME, keys::MOOD_NAME, keys::TITLE,
        keys::TRACK_NUMBER, keys::ALBUMART, keys::BITRATE_KBPS, keys::SIZE_BYTES, keys::DURATION_MSECS})
    request[key] = L"";
  editor.GetAttributes(Wide(path), request);
  if (!request[keys::ALBUMART].empty()) lumetra::file::DeleteFileW(request[keys::ALBUMART]);
}

// Opens the file and reads a set of names with the length query, the picture record checked
// against the buffer it came in; returns a sum of what was read, so nothing is optimised away.
inline uint64_t ReadWithMetadataEditor(IWMMetadataEditor* editor, const std::string& path, const uint8_t* data,
                                       size_t size) {
  WriteInput(path, data, size);
  uint64_t sum = 0;
  if (SUCCEEDED(editor->Open(Wide(path).c_str()))) {
    IWMHeaderInfo* info = nullptr;
    if (SUCCEEDED(editor->QueryInterface(&info)) && info) {
      for (const wchar_t* name : {L"Title", L"Author", L"Copyright", L"Description", L"Duration", L"Bitrate",
                                  L"WM/Picture", L"WM/TrackNumber", L"WM/Track", L"WM/AlbumArtist", L"WM/Genre",
                                  L"WM/Year", L"WM/EncodingSettings", L"IsVBR"}) {
        WORD stream = 0, length = 0;
        WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
        if (FAILED(info->GetAttributeByName(&stream, name, &type, nullptr, &length))) continue;
        // a text's length counts two bytes per UTF-16 unit; it arrives as wide characters
        std::vector<BYTE> value(type == WMT_TYPE_STRING ? (length / 2 + 1) * sizeof(WCHAR) : length);
        if (FAILED(info->GetAttributeByName(&stream, name, &type, value.data(), &length))) continue;
        sum += type + length;
        for (BYTE b : value) sum += b;
        if (std::wcscmp(name, L"WM/Picture") == 0 && value.size() >= sizeof(WM_PICTURE)) {
          WM_PICTURE record;
          std::memcpy(&record, value.data(), sizeof(record));
          if (record.dwDataLen) sum += record.pbData[0] + record.pbData[record.dwDataLen - 1];
          sum += std::wcslen(record.pwszMIMEType) + std::wcslen(record.pwszDescription);
        }
      }
      info->Release();
    }
  }
  editor->Close();
  return sum;
}

}  // namespace lumetra::tagfuzz
