// The MP3 tag editor (see TagEditors.h): ID3v2 and ID3v1 tags through TagLib; the play time
// and the bit rate from the metadata editor, the play time from the TLEN frame when that
// editor cannot open the file. TagLib reads no MusicMatch tags.
#include "library/MediaKeys.h"
#include "library/TagEditors.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/wmsdk.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

namespace lumetra {
namespace {

std::wstring Wide(const TagLib::String& text) { return lumetra::str::ConvertA2W(text.to8Bit(true), CP_UTF8); }

// The first ID3v2 frame of that id, or null.
TagLib::ID3v2::Frame* FindFrame(TagLib::ID3v2::Tag* tag, const std::string& id) {
  if (!tag) return nullptr;
  const TagLib::ID3v2::FrameList& frames =
      tag->frameList(TagLib::ByteVector(id.data(), static_cast<unsigned>(id.size())));
  return frames.isEmpty() ? nullptr : frames.front();
}

// What the ID3v1 tag holds for a frame of the table; false when it has nothing there.
bool FindV1(TagLib::ID3v1::Tag* tag, const std::string& id, std::wstring& out) {
  if (!tag) return false;
  TagLib::String text;
  if (id == "TIT2")
    text = tag->title();
  else if (id == "TPE1")
    text = tag->artist();
  else if (id == "TALB")
    text = tag->album();
  else if (id == "COMM")
    text = tag->comment();
  else if (id == "TCON")
    text = tag->genre();
  else if (id == "TRCK" && tag->track() > 0)
    text = TagLib::String::number(static_cast<int>(tag->track()));
  if (text.isEmpty()) return false;
  out = Wide(text);
  return true;
}

// "Duration" or "Bitrate" of the open file: false when it cannot be read.
template <class T>
bool ReadNumber(IWMMetadataEditor* editor, const wchar_t* name, T& out) {
  IWMHeaderInfo* info = nullptr;
  if (FAILED(editor->QueryInterface(&info)) || !info) return false;
  WORD stream = 0;
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  T value = 0;
  WORD length = sizeof(value);
  const HRESULT hr = info->GetAttributeByName(&stream, name, &type, reinterpret_cast<BYTE*>(&value), &length);
  info->Release();
  if (FAILED(hr) || length != sizeof(value)) return false;
  out = value;
  return true;
}

}  // namespace

CMp3TagEditor::CMp3TagEditor(IArtCacheMgr* artCache) : CTagEditor(artCache) {
  const std::pair<std::vector<const wchar_t*>, FrameList> table[] = {
      {{keys::ALBUM_NAME, keys::USERALBUM_ALBUMTITLE}, {"TALB"}},
      {{keys::ARTIST_NAME, keys::USERARTIST_ALIAS, keys::AUTHOR}, {"TPE1", "TOPE", "TPE4"}},
      {{keys::BEATS_PER_MINUTE}, {"TBPM"}},
      {{keys::COMMENT}, {"COMM"}},
      {{keys::COMPOSER_NAME, keys::USERTRACK_COMPOSERNAME}, {"TCOM"}},
      {{keys::CONDUCTOR_NAME}, {"TPE3"}},
      {{keys::CONTENT_PROVIDER}, {"TIT1"}},
      {{keys::COPYRIGHT}, {"TCOP"}},
      {{keys::FORMAT_NAME, keys::GENRE_NAME, keys::GENRE_DOT_NAME}, {"TCON"}},
      {{keys::MOOD_NAME}, {"TMOO"}},
      {{keys::TITLE, keys::USERTRACK_SONGNAME}, {"TIT2"}},
      {{keys::TRACK_NUMBER}, {"TRCK"}},
  };
  for (const auto& [names, frames] : table)
    for (const wchar_t* name : names) m_frameTable[name] = frames;
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  m_fetchMethod = settings.FindInt(L"TagFetchingMethod", 2);
  if (FAILED(WMCreateEditor(&m_metadataEditor))) m_metadataEditor = nullptr;
}

CMp3TagEditor::~CMp3TagEditor() {
  if (m_metadataEditor) m_metadataEditor->Release();
}

void CMp3TagEditor::GetAttributes(const std::wstring& path, RequestMap& request) {
  lumetra::thread::CLock lock(m_lock);
  m_path = path;
  if (m_fetchMethod != 0 && m_fetchMethod != 1 && m_fetchMethod != 2) return;
  // TagLib reads the tags when the file opens; the file is let go at the end of the call.
  m_file = std::make_unique<TagLib::MPEG::File>(lumetra::str::ConvertW2A(path, CP_LUMETRA_FILENAME).c_str(), false);
  if (m_file->isValid()) ReadTags(request, m_fetchMethod != 0);
  m_file.reset();
}

void CMp3TagEditor::ReadTags(RequestMap& request, bool readV1) {
  m_readV1 = readV1;
  auto wanted = [&](const wchar_t* key) {
    auto it = request.find(key);
    return it != request.end() && it->second.empty();
  };
  // The metadata editor opens the file once for the play time and the bit rate together.
  std::wstring duration, bitrate;
  if (wanted(keys::DURATION_MSECS) || wanted(keys::USERTRACK_AUDIODESC) || wanted(keys::BITRATE_KBPS))
    ReadStreamFacts(duration, bitrate);
  for (auto& [key, value] : request) {
    if (!value.empty()) continue;
    auto frames = m_frameTable.find(key);
    if (frames != m_frameTable.end()) {
      value = GetText(frames->second);
    } else if (key == keys::ALBUMART) {
      value = GetPicture({"APIC"});
    } else if (key == keys::BITRATE_KBPS) {
      value = bitrate;
    } else if (key == keys::SIZE_BYTES) {
      value = std::to_wstring(lumetra::file::GetFileSizeBytes(m_path));
    } else if (key == keys::DURATION_MSECS || key == keys::USERTRACK_AUDIODESC) {
      value = duration;
    }
  }
}

void CMp3TagEditor::ReadStreamFacts(std::wstring& duration, std::wstring& bitrate) {
  IWMMetadataEditor* editor = m_metadataEditor;
  if (!editor || FAILED(editor->Open(m_path.c_str()))) {
    duration = GetNumber({"TLEN"});
    return;
  }
  uint64_t count = 0;
  const bool durationRead = ReadNumber(editor, g_wszWMDuration, count);
  DWORD bitsPerSecond = 0;
  if (ReadNumber(editor, g_wszWMBitrate, bitsPerSecond)) bitrate = std::to_wstring(bitsPerSecond / 1000);
  if (FAILED(editor->Close())) {
    duration = GetNumber({"TLEN"});
    return;
  }
  // Read but without a play time: the value stays empty.
  if (durationRead) duration = std::to_wstring(static_cast<uint64_t>(static_cast<double>(count) / 10000 + 0.5));
}

std::wstring CMp3TagEditor::GetText(const FrameList& frames) {
  if (!m_file) return std::wstring();
  TagLib::ID3v2::Tag* v2 = m_file->ID3v2Tag(false);
  for (const std::string& id : frames)
    if (TagLib::ID3v2::Frame* frame = FindFrame(v2, id)) return lumetra::str::Trim(Wide(frame->toString()));
  if (m_readV1) {
    std::wstring text;
    for (const std::string& id : frames)
      if (FindV1(m_file->ID3v1Tag(false), id, text)) return lumetra::str::Trim(text);
  }
  return std::wstring();
}

std::wstring CMp3TagEditor::GetNumber(const FrameList& frames) {
  if (!m_file) return L"0";
  TagLib::ID3v2::Tag* v2 = m_file->ID3v2Tag(false);
  for (const std::string& id : frames)
    if (TagLib::ID3v2::Frame* frame = FindFrame(v2, id)) return Wide(frame->toString());
  return L"0";
}

std::wstring CMp3TagEditor::GetPicture(const FrameList& frames) {
  if (!m_file) return std::wstring();
  TagLib::ID3v2::Tag* v2 = m_file->ID3v2Tag(false);
  for (const std::string& id : frames) {
    auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(FindFrame(v2, id));
    if (!picture) continue;
    const TagLib::ByteVector bytes = picture->picture();
    return WriteTempArt(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  return std::wstring();
}

}  // namespace lumetra
