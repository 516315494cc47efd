// The metadata editor (win/wmsdk.h) over TagLib. Open reads the whole header once into a table
// of attributes by name (type and value bytes), so the answers afterwards touch no file. ASF
// files give every attribute TagLib knows on stream 0, the content description under "Title",
// "Author", "Copyright" and "Description", and "Duration" and "Bitrate"; MP3 files give
// "Duration" and "Bitrate" only. MP4, WAV, FLAC, Ogg, APE and ADTS files give their tags under
// the Windows Media names of the same fields (a DESCRIPTION field under "Description" too),
// "WM/Picture" from their cover, and "Duration" and "Bitrate" from the stream (TagLib's, else
// FFmpeg's; an ADTS stream's length is its frames', which the caller counts). The format is
// told by the file's first bytes, not its name.
//
// Divisions: formats [Sniff]; ASF [AsfHeaderCheck, ReadAsf]; MP3 [ReadFirstFrame, ReadMpeg]; MP4,
// WAV, FLAC, Ogg, APE and ADTS [AddFields, FfmpegFacts, ReadOgg, ReadTagged]; the editor
// [CMetadataEditor, WMCreateEditor].
#include <win/wmsdk.h>

#include "platform/core/com_object.h"
#include "platform/core/text.h"

#include "platform/media/ffmpeg_api.h"
#include "platform/media/media_engine.h"

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asfproperties.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegproperties.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::media {
namespace {

using lumetra::platform::FromUtf8;

struct Attribute {
  WMT_ATTR_DATATYPE type = WMT_TYPE_BINARY;
  std::vector<BYTE> bytes;  // the value as GetAttributeByName hands it out (pictures aside)
  size_t length = 0;        // the length it states: a text's UTF-16 bytes, else bytes.size()
  bool picture = false;     // "WM/Picture": built into the caller's buffer on each read
  std::wstring mime, description;
  BYTE pictureType = 0;
};

typedef std::map<std::wstring, Attribute> AttributeTable;

template <class T>
Attribute Number(WMT_ATTR_DATATYPE type, T value) {
  Attribute a;
  a.type = type;
  a.bytes.resize(sizeof(T));
  std::memcpy(a.bytes.data(), &value, sizeof(T));
  a.length = a.bytes.size();
  return a;
}

// A text is handed out as wide characters, but its length is that of the UTF-16 text the file
// holds, terminator included: a 16-bit length in 4-byte characters would end texts at a quarter
// of the format's limit instead of half.
Attribute Text(const std::wstring& text) {
  Attribute a;
  a.type = WMT_TYPE_STRING;
  a.bytes.resize((text.size() + 1) * sizeof(WCHAR), 0);
  std::memcpy(a.bytes.data(), text.data(), text.size() * sizeof(WCHAR));
  size_t units = 1;
  for (wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  a.length = units * 2;
  return a;
}

std::wstring Wide(const TagLib::String& text) { return FromUtf8(text.to8Bit(true)); }

size_t PictureSize(const Attribute& a) {
  return sizeof(WM_PICTURE) + (a.mime.size() + 1 + a.description.size() + 1) * sizeof(WCHAR) + a.bytes.size();
}

// ---- formats ----------------------------------------------------------------------------------

enum class Format { Unknown, Asf, Mpeg, Mp4, Wav, Flac, Ogg, Ape, Adts };

const unsigned char kAsfHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// An MPEG audio frame header of any layer: sync, a version, a layer, a bit rate and a sample
// rate that are not reserved.
bool IsMpegFrameHeader(const unsigned char* h) {
  return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 && ((h[1] >> 1) & 3) != 0 &&
         (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3;
}

// An ADTS header: the sync word and layer 0 (an MPEG audio frame has a layer that is not 0).
bool IsAdtsHeader(const unsigned char* h) { return h[0] == 0xFF && (h[1] & 0xF6) == 0xF0; }

// The bytes an ID3v2 tag at the start takes, footer included; 0 without one.
size_t Id3v2Size(const unsigned char* h, size_t size) {
  if (size < 10 || std::memcmp(h, "ID3", 3) != 0 || ((h[6] | h[7] | h[8] | h[9]) & 0x80)) return 0;
  const size_t body = static_cast<size_t>(h[6]) << 21 | static_cast<size_t>(h[7]) << 14 | h[8] << 7 | h[9];
  return 10 + body + ((h[5] & 0x10) ? 10 : 0);
}

// head: the file's first bytes; after: those that follow an ID3v2 tag at its start.
Format Sniff(const unsigned char* head, size_t size, const unsigned char* after, size_t afterSize) {
  if (size >= 16 && std::memcmp(head, kAsfHeaderGuid, 16) == 0) return Format::Asf;
  if (size >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0) return Format::Mp4;
  if (size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) return Format::Wav;
  if (size >= 4 && std::memcmp(head, "OggS", 4) == 0) return Format::Ogg;
  if (size >= 4 && std::memcmp(head, "MAC ", 4) == 0) return Format::Ape;
  // FLAC and ADTS streams may follow an ID3v2 tag as MPEG audio does
  const bool tagged = size >= 10 && std::memcmp(head, "ID3", 3) == 0;
  const unsigned char* audio = tagged ? after : head;
  const size_t audioSize = tagged ? afterSize : size;
  if (audioSize >= 4 && std::memcmp(audio, "fLaC", 4) == 0) return Format::Flac;
  if (audioSize >= 7 && IsAdtsHeader(audio)) return Format::Adts;
  if (tagged) return Format::Mpeg;
  if (size >= 4 && IsMpegFrameHeader(head)) return Format::Mpeg;
  return Format::Unknown;
}

// ---- ASF --------------------------------------------------------------------------------------

// The ASF header checked before TagLib reads it: every object inside its parent, the object
// count as stated, and the records of the objects that hold attributes inside their object.
// TagLib walks as many objects and records as a header states, reading on past its end, so a
// few hundred bytes stating tens of thousands of objects cost it seconds and megabytes.
class AsfHeaderCheck {
public:
  explicit AsfHeaderCheck(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}

  bool Valid() const {
    if (m_bytes.size() < 30) return false;
    const uint64_t size = U64(16);
    if (size < 30 || size > m_bytes.size()) return false;
    return Objects(30, size, U32(24), false);
  }

private:
  static constexpr unsigned char kContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static constexpr unsigned char kExtendedContent[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                         0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
  static constexpr unsigned char kHeaderExtension[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                         0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  static constexpr unsigned char kMetadata[16] = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                                                  0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
  static constexpr unsigned char kMetadataLibrary[16] = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                                         0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

  uint64_t U16(uint64_t at) const { return m_bytes[at] | static_cast<uint64_t>(m_bytes[at + 1]) << 8; }
  uint64_t U32(uint64_t at) const { return U16(at) | U16(at + 2) << 16; }
  uint64_t U64(uint64_t at) const { return U32(at) | U32(at + 4) << 32; }
  bool Is(uint64_t at, const unsigned char (&guid)[16]) const { return std::memcmp(&m_bytes[at], guid, 16) == 0; }

  // The objects from begin to end: exactly count of them when count is not negative.
  bool Objects(uint64_t begin, uint64_t end, int64_t count, bool inExtension) const {
    int64_t seen = 0;
    uint64_t at = begin;
    while (at < end) {
      if (end - at < 24) return false;
      const uint64_t size = U64(at + 16);
      if (size < 24 || size > end - at || !Object(at, at + size, inExtension)) return false;
      at += size;
      ++seen;
    }
    return count < 0 || seen == count;
  }

  bool Object(uint64_t at, uint64_t end, bool inExtension) const {
    const uint64_t data = at + 24;
    if (Is(at, kContentDescription)) {
      if (end - data < 10) return false;
      uint64_t texts = 0;
      for (int i = 0; i < 5; ++i) texts += U16(data + 2 * i);
      return texts <= end - data - 10;
    }
    if (Is(at, kExtendedContent)) {
      if (end - data < 2) return false;
      uint64_t p = data + 2;
      for (uint64_t n = U16(data); n > 0; --n) {
        if (end - p < 2 || end - p - 2 < U16(p)) return false;
        p += 2 + U16(p);
        if (end - p < 4 || U16(p) > 6 || end - p - 4 < U16(p + 2)) return false;
        p += 4 + U16(p + 2);
      }
      return true;
    }
    if (Is(at, kMetadata) || Is(at, kMetadataLibrary)) {
      if (end - data < 2) return false;
      uint64_t p = data + 2;
      for (uint64_t n = U16(data); n > 0; --n) {
        if (end - p < 12 || U16(p + 6) > 6) return false;
        const uint64_t name = U16(p + 4), value = U32(p + 8);
        if (end - p - 12 < name || end - p - 12 - name < value) return false;
        p += 12 + name + value;
      }
      return true;
    }
    if (Is(at, kHeaderExtension)) {
      // the extension holds objects of the header, never another extension: one level only,
      // so a file cannot make the walk as deep as it likes
      if (inExtension || end - data < 22 || U32(data + 18) != end - data - 22) return false;
      return Objects(data + 22, end, -1, true);
    }
    return true;
  }

  const std::vector<unsigned char>& m_bytes;
};

Attribute FromAsf(const TagLib::ASF::Attribute& value) {
  switch (value.type()) {
    case TagLib::ASF::Attribute::UnicodeType:
      return Text(Wide(value.toString()));
    case TagLib::ASF::Attribute::DWordType:
      return Number<DWORD>(WMT_TYPE_DWORD, value.toUInt());
    case TagLib::ASF::Attribute::QWordType:
      return Number<uint64_t>(WMT_TYPE_QWORD, value.toULongLong());
    case TagLib::ASF::Attribute::WordType:
      return Number<WORD>(WMT_TYPE_WORD, value.toUShort());
    case TagLib::ASF::Attribute::BoolType:
      return Number<BOOL>(WMT_TYPE_BOOL, value.toBool() ? TRUE : FALSE);
    case TagLib::ASF::Attribute::GuidType:
    case TagLib::ASF::Attribute::BytesType:
    default: {
      Attribute a;
      a.type = value.type() == TagLib::ASF::Attribute::GuidType ? WMT_TYPE_GUID : WMT_TYPE_BINARY;
      const TagLib::ByteVector bytes = value.toByteVector();
      a.bytes.assign(bytes.begin(), bytes.end());
      a.length = a.bytes.size();
      return a;
    }
  }
}

HRESULT ReadAsf(const std::string& path, std::FILE* raw, AttributeTable& table) {
  // The header whole (it states its own size; a header larger than the file is damaged).
  unsigned char sizeBytes[8] = {};
  if (std::fseek(raw, 16, SEEK_SET) != 0 || std::fread(sizeBytes, 1, 8, raw) != 8) return NS_E_INVALID_DATA;
  uint64_t headerSize = 0;
  for (int i = 7; i >= 0; --i) headerSize = headerSize << 8 | sizeBytes[i];
  if (std::fseek(raw, 0, SEEK_END) != 0) return NS_E_INVALID_DATA;
  const long fileSize = std::ftell(raw);
  // Headers hold texts and pictures: 256 MiB is far beyond any, and bounds what a stated size costs.
  if (headerSize < 30 || fileSize < 0 || headerSize > static_cast<uint64_t>(fileSize) || headerSize > (256u << 20))
    return NS_E_INVALID_DATA;
  std::vector<unsigned char> header(headerSize);
  if (std::fseek(raw, 0, SEEK_SET) != 0 || std::fread(header.data(), 1, header.size(), raw) != header.size() ||
      !AsfHeaderCheck(header).Valid())
    return NS_E_INVALID_DATA;
  TagLib::ASF::File file(path.c_str(), true, TagLib::AudioProperties::Average);
  if (!file.isValid()) return NS_E_INVALID_DATA;
  if (TagLib::ASF::Tag* tag = file.tag()) {
    const std::pair<const wchar_t*, TagLib::String> description[] = {
        {L"Title", tag->title()},
        {L"Author", tag->artist()},
        {L"Copyright", tag->copyright()},
        {L"Description", tag->comment()},
    };
    for (const auto& [name, text] : description)
      if (!text.isEmpty()) table[name] = Text(Wide(text));
    for (const auto& [name, values] : tag->attributeListMap()) {
      const std::wstring wide = Wide(name);
      for (const TagLib::ASF::Attribute& value : values) {
        if (value.stream() != 0) continue;  // stream 0 is the file's own
        if (wide == g_wszWMPicture && value.type() == TagLib::ASF::Attribute::BytesType) {
          const TagLib::ASF::Picture picture = value.toPicture();
          if (!picture.isValid()) continue;
          Attribute a;
          a.type = WMT_TYPE_BINARY;
          a.picture = true;
          a.mime = Wide(picture.mimeType());
          a.description = Wide(picture.description());
          a.pictureType = static_cast<BYTE>(picture.type());
          const TagLib::ByteVector data = picture.picture();
          a.bytes.assign(data.begin(), data.end());
          a.length = PictureSize(a);
          table.emplace(wide, std::move(a));
        } else {
          table.emplace(wide, FromAsf(value));  // the first value of a name answers
        }
      }
    }
  }
  if (const TagLib::ASF::Properties* properties = file.audioProperties()) {
    table[g_wszWMDuration] =
        Number<uint64_t>(WMT_TYPE_QWORD, static_cast<uint64_t>(properties->lengthInMilliseconds()) * 10000u);
    table[g_wszWMBitrate] = Number<DWORD>(WMT_TYPE_DWORD, static_cast<DWORD>(properties->bitrate()) * 1000u);
  }
  return S_OK;
}

// ---- MP3 --------------------------------------------------------------------------------------

// What the first frame of a layer III file tells: the play time that its Info or Xing header
// records (the frame count less the encoder delay and padding of the encoder's extension after
// it, in 100 ns units; 0 without a count), and the frame's own bit rate in bits per second when
// the stream is of constant rate (no header, or an Info header; 0 for a Xing header).
struct FirstFrame {
  uint64_t duration = 0;
  uint32_t constantBitrate = 0;
  uint64_t streamBytes = 0;  // the Xing header's byte count, 0 without one
};

FirstFrame ReadFirstFrame(std::FILE* file, long offset) {
  FirstFrame out;
  unsigned char frame[512] = {};
  if (offset < 0 || std::fseek(file, offset, SEEK_SET) != 0) return out;
  const size_t got = std::fread(frame, 1, sizeof(frame), file);
  if (got < 4 || !IsMpegFrameHeader(frame) || ((frame[1] >> 1) & 3) != 1) return out;  // layer III only
  const int version = (frame[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  static const uint16_t kKbps[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  out.constantBitrate = kKbps[version == 3 ? 0 : 1][frame[2] >> 4] * 1000u;
  static const int kRates[3] = {44100, 48000, 32000};
  const int rate = kRates[(frame[2] >> 2) & 3] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  const bool mono = (frame[3] >> 6) == 3;
  const size_t at = 4 + (version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  auto u32 = [&](size_t p) {
    return static_cast<uint32_t>(frame[p]) << 24 | static_cast<uint32_t>(frame[p + 1]) << 16 |
           static_cast<uint32_t>(frame[p + 2]) << 8 | frame[p + 3];
  };
  if (at + 8 > got) return out;
  if (std::memcmp(frame + at, "Xing", 4) == 0)
    out.constantBitrate = 0;
  else if (std::memcmp(frame + at, "Info", 4) != 0)
    return out;
  const uint32_t flags = u32(at + 4);
  if (!(flags & 1) || at + 12 > got) return out;
  const uint64_t frames = u32(at + 8);
  if ((flags & 2) && at + 16 <= got) out.streamBytes = u32(at + 12);
  const uint64_t samplesPerFrame = version == 3 ? 1152 : 576;
  uint64_t samples = frames * samplesPerFrame;
  size_t extension = at + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
  // The encoder's extension: a 9-byte name, then at byte 21 the delay and the padding in 12 bits each.
  if (extension + 24 <= got && frame[extension] >= 0x20 && frame[extension] < 0x7F) {
    const unsigned char* p = frame + extension + 21;
    const uint64_t delay = (static_cast<uint64_t>(p[0]) << 4) | (p[1] >> 4);
    const uint64_t padding = (static_cast<uint64_t>(p[1] & 0x0F) << 8) | p[2];
    if (delay + padding < samples) samples -= delay + padding;
  }
  // whole seconds first: a frame count near 2^32 times 10^7 would not fit in 64 bits
  const uint64_t r = static_cast<uint64_t>(rate);
  out.duration = samples / r * 10000000u + ((samples % r) * 10000000u + r / 2) / r;
  return out;
}

// Where the first frame begins when it follows the ID3v2 tag at once, or starts the file; -1
// when the tag's size cannot be read.
long FrameAfterTag(std::FILE* raw) {
  unsigned char h[10] = {};
  if (std::fseek(raw, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof(h), raw) != sizeof(h)) return -1;
  if (std::memcmp(h, "ID3", 3) != 0) return 0;
  const size_t size = Id3v2Size(h, sizeof(h));
  return size ? static_cast<long>(size) : -1;
}

HRESULT ReadMpeg(const std::string& path, std::FILE* raw, AttributeTable& table) {
  // Most files: an Info or Xing frame right after the tag tells both, with no second reading
  // of the tag by TagLib.
  const FirstFrame direct = ReadFirstFrame(raw, FrameAfterTag(raw));
  if (direct.duration && (direct.constantBitrate || direct.streamBytes)) {
    const uint64_t bitrate = direct.constantBitrate
                                 ? direct.constantBitrate
                                 : (direct.streamBytes * 8 * 10000000u + direct.duration / 2) / direct.duration;
    table[g_wszWMDuration] = Number<uint64_t>(WMT_TYPE_QWORD, direct.duration);
    table[g_wszWMBitrate] = Number<DWORD>(WMT_TYPE_DWORD, static_cast<DWORD>(std::min<uint64_t>(bitrate, 0xFFFFFFFFu)));
    return S_OK;
  }
  TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Average);
  const TagLib::MPEG::Properties* properties = file.isValid() ? file.audioProperties() : nullptr;
  if (!properties || file.firstFrameOffset() < 0) return NS_E_INVALID_DATA;  // a tag without audio
  const FirstFrame first = ReadFirstFrame(raw, file.firstFrameOffset());
  // Otherwise TagLib's estimates (VBRI headers, streams without any header, other layers).
  const uint64_t duration =
      first.duration ? first.duration : static_cast<uint64_t>(properties->lengthInMilliseconds()) * 10000u;
  const DWORD bitrate =
      first.constantBitrate ? first.constantBitrate : static_cast<DWORD>(properties->bitrate()) * 1000u;
  table[g_wszWMDuration] = Number<uint64_t>(WMT_TYPE_QWORD, duration);
  table[g_wszWMBitrate] = Number<DWORD>(WMT_TYPE_DWORD, bitrate);
  return S_OK;
}

// ---- MP4, WAV, FLAC, Ogg, APE and ADTS ------------------------------------------------------

// TagLib's names of the fields (its property map's keys) under the Windows Media names that
// callers ask for; each value as the tag holds it (a track number "3/12" stays so). Where
// several fields give one name, the first the tag holds gives it: the comment is COMMENT, else
// DESCRIPTION (Vorbis comments as taggers write them, ID3v2 and APE texts of that name), else
// PODCASTDESC (TagLib's name of the MP4 "desc" atom).
const std::pair<const char*, const wchar_t*> kFieldNames[] = {
    {"TITLE", L"Title"},
    {"ARTIST", L"Author"},
    {"ALBUM", L"WM/AlbumTitle"},
    {"ALBUMARTIST", L"WM/AlbumArtist"},
    {"ORIGINALARTIST", L"WM/OriginalArtist"},
    {"ORIGINALALBUM", L"WM/OriginalAlbumTitle"},
    {"COMPOSER", L"WM/Composer"},
    {"CONDUCTOR", L"WM/Conductor"},
    {"GENRE", L"WM/Genre"},
    {"DATE", L"WM/Year"},
    {"ORIGINALDATE", L"WM/OriginalReleaseYear"},
    {"TRACKNUMBER", L"WM/TrackNumber"},
    {"COMMENT", L"Description"},
    {"DESCRIPTION", L"Description"},
    {"PODCASTDESC", L"Description"},
    {"COPYRIGHT", L"Copyright"},
    {"BPM", L"WM/BeatsPerMinute"},
    {"MOOD", L"WM/Mood"},
    {"LANGUAGE", L"WM/Language"},
    {"SUBTITLE", L"WM/SubTitle"},
};

// A year attribute holds a year: a date ("2019-04-01") gives its year, other texts stay.
std::wstring YearOf(const std::wstring& date) {
  const bool year =
      date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4, [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  return year && (date.size() == 4 || date[4] < L'0' || date[4] > L'9') ? date.substr(0, 4) : date;
}

void AddFields(const TagLib::PropertyMap& fields, AttributeTable& table) {
  std::vector<const wchar_t*> given;
  for (const auto& [key, name] : kFieldNames) {
    if (std::find(given.begin(), given.end(), name) != given.end()) continue;
    auto it = fields.find(key);
    if (it == fields.end() || it->second.isEmpty()) continue;
    std::wstring text = Wide(it->second.front());
    if (std::wcscmp(name, L"WM/Year") == 0 || std::wcscmp(name, L"WM/OriginalReleaseYear") == 0) text = YearOf(text);
    if (text.empty()) continue;
    table[name] = Text(text);
    given.push_back(name);
  }
}

void AddPicture(const TagLib::ByteVector& data, const TagLib::String& mime, int type, const TagLib::String& description,
                AttributeTable& table) {
  if (data.isEmpty() || table.count(g_wszWMPicture)) return;
  Attribute a;
  a.type = WMT_TYPE_BINARY;
  a.picture = true;
  a.mime = Wide(mime);
  a.description = Wide(description);
  a.pictureType = static_cast<BYTE>(type);
  a.bytes.assign(data.begin(), data.end());
  a.length = PictureSize(a);
  table.emplace(g_wszWMPicture, std::move(a));
}

// The front cover where one is marked so, else the first picture.
template <class List, class Type>
auto FrontOrFirst(const List& pictures, Type front) -> decltype(pictures.front()) {
  for (const auto& picture : pictures)
    if (picture->type() == front) return picture;
  return pictures.front();
}

void AddId3v2Picture(TagLib::ID3v2::Tag* tag, AttributeTable& table) {
  if (!tag) return;
  TagLib::List<TagLib::ID3v2::AttachedPictureFrame*> pictures;
  for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC"))
    if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) pictures.append(picture);
  if (pictures.isEmpty()) return;
  const auto* picture = FrontOrFirst(pictures, TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  AddPicture(picture->picture(), picture->mimeType(), picture->type(), picture->description(), table);
}

void AddFlacPicture(const TagLib::List<TagLib::FLAC::Picture*>& pictures, AttributeTable& table) {
  if (pictures.isEmpty()) return;
  const auto* picture = FrontOrFirst(pictures, TagLib::FLAC::Picture::FrontCover);
  AddPicture(picture->data(), picture->mimeType(), picture->type(), picture->description(), table);
}

// An APE cover item holds a file name, a zero byte, then the image.
void AddApePicture(TagLib::APE::Tag* tag, AttributeTable& table) {
  if (!tag) return;
  const TagLib::APE::ItemListMap& items = tag->itemListMap();
  auto it = items.find("COVER ART (FRONT)");
  if (it == items.end() || it->second.type() != TagLib::APE::Item::Binary) return;
  const TagLib::ByteVector bytes = it->second.binaryData();
  const int zero = bytes.find('\0');
  if (zero < 0) return;
  const TagLib::ByteVector image = bytes.mid(static_cast<unsigned>(zero) + 1);
  const bool png = image.startsWith("\x89PNG");
  AddPicture(image, png ? "image/png" : "image/jpeg", TagLib::FLAC::Picture::FrontCover, "", table);
}

void AddMp4Picture(TagLib::MP4::Tag* tag, AttributeTable& table) {
  if (!tag || !tag->contains("covr")) return;
  const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
  if (covers.isEmpty()) return;
  const TagLib::MP4::CoverArt& cover = covers.front();
  const char* mime = "image/jpeg";
  switch (cover.format()) {
    case TagLib::MP4::CoverArt::PNG:
      mime = "image/png";
      break;
    case TagLib::MP4::CoverArt::BMP:
      mime = "image/bmp";
      break;
    case TagLib::MP4::CoverArt::GIF:
      mime = "image/gif";
      break;
    default:
      break;
  }
  AddPicture(cover.data(), mime, TagLib::FLAC::Picture::FrontCover, "", table);
}

// FFmpeg's length and bit rate of a file; false when it tells no length. probe: also by
// reading into the stream where the header does not tell it.
bool FfmpegFacts(const std::string& path, bool probe, uint64_t& duration, uint32_t& bitrate) {
  const FfmpegApi* ff = Ffmpeg();
  if (!ff) return false;
  RouteFfmpegLog();
  AVFormatContext* context = nullptr;
  // named as a file, so that no part of the name is taken for a protocol
  if (ff->avformat_open_input(&context, ("file:" + path).c_str(), nullptr, nullptr) < 0) return false;
  const bool known = (!probe || ff->avformat_find_stream_info(context, nullptr) >= 0) && context->duration > 0;
  if (known) {
    duration = static_cast<uint64_t>(context->duration) * (10000000 / AV_TIME_BASE);
    bitrate = static_cast<uint32_t>(std::clamp<int64_t>(context->bit_rate, 0, 0xFFFFFFFF));
  }
  ff->avformat_close_input(&context);
  return known;
}

// TagLib's length and bit rate, else FFmpeg's. An MP4 file's length is its movie's, as FFmpeg
// reads it from the header: what plays once the encoder's delay and padding are left out,
// where TagLib's is the track's media, with them.
void AddStreamFacts(const std::string& path, const TagLib::AudioProperties* audio, AttributeTable& table,
                    bool movie = false) {
  uint64_t duration = 0;
  uint32_t bitrate = 0;
  if (audio && audio->lengthInMilliseconds() > 0) {
    duration = static_cast<uint64_t>(audio->lengthInMilliseconds()) * 10000u;
    bitrate = static_cast<uint32_t>(std::max(audio->bitrate(), 0)) * 1000u;
    uint64_t played = 0;
    uint32_t unused = 0;
    if (movie && FfmpegFacts(path, false, played, unused)) duration = played;
  } else if (!FfmpegFacts(path, true, duration, bitrate)) {
    return;
  }
  table[g_wszWMDuration] = Number<uint64_t>(WMT_TYPE_QWORD, duration);
  table[g_wszWMBitrate] = Number<DWORD>(WMT_TYPE_DWORD, bitrate);
}

// The codec of an Ogg file from its first packet, which starts after the first page's header
// and segment table.
Format OggCodec(const unsigned char* head, size_t size, const char** codec) {
  if (size < 27 || size < 27u + head[26]) return Format::Unknown;
  const unsigned char* packet = head + 27 + head[26];
  const size_t left = size - 27 - head[26];
  static const struct {
    const char* magic;
    size_t length;
    const char* name;
  } kCodecs[] = {{"\x01vorbis", 7, "vorbis"},
                 {"OpusHead", 8, "opus"},
                 {"\x7F"
                  "FLAC",
                  5, "flac"},
                 {"Speex   ", 8, "speex"}};
  for (const auto& c : kCodecs)
    if (left >= c.length && std::memcmp(packet, c.magic, c.length) == 0) {
      *codec = c.name;
      return Format::Ogg;
    }
  return Format::Unknown;
}

HRESULT ReadOgg(const std::string& path, const char* codec, AttributeTable& table) {
  std::unique_ptr<TagLib::Ogg::File> file;
  if (std::strcmp(codec, "vorbis") == 0)
    file = std::make_unique<TagLib::Ogg::Vorbis::File>(path.c_str(), true, TagLib::AudioProperties::Average);
  else if (std::strcmp(codec, "opus") == 0)
    file = std::make_unique<TagLib::Ogg::Opus::File>(path.c_str(), true, TagLib::AudioProperties::Average);
  else if (std::strcmp(codec, "flac") == 0)
    file = std::make_unique<TagLib::Ogg::FLAC::File>(path.c_str(), true, TagLib::AudioProperties::Average);
  else
    file = std::make_unique<TagLib::Ogg::Speex::File>(path.c_str(), true, TagLib::AudioProperties::Average);
  if (!file->isValid()) return NS_E_INVALID_DATA;
  if (auto* comment = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
    AddFields(comment->properties(), table);
    AddFlacPicture(comment->pictureList(), table);
  }
  AddStreamFacts(path, file->audioProperties(), table);
  return S_OK;
}

HRESULT ReadTagged(const std::string& path, Format format, const char* oggCodec, AttributeTable& table) {
  const char* name = path.c_str();
  const auto average = TagLib::AudioProperties::Average;
  switch (format) {
    case Format::Mp4: {
      TagLib::MP4::File file(name, true, average);
      if (!file.isValid()) return NS_E_INVALID_DATA;
      AddFields(file.properties(), table);
      AddMp4Picture(file.tag(), table);
      AddStreamFacts(path, file.audioProperties(), table, true);
      return S_OK;
    }
    case Format::Wav: {
      TagLib::RIFF::WAV::File file(name, true, average);
      if (!file.isValid()) return NS_E_INVALID_DATA;
      // the ID3v2 tag first, then what only the INFO list holds; its track number as written
      if (file.hasID3v2Tag()) AddFields(file.ID3v2Tag()->properties(), table);
      if (file.hasInfoTag()) {
        TagLib::RIFF::Info::Tag* info = file.InfoTag();
        TagLib::PropertyMap fields = info->properties();
        for (const char* id : {"IPRT", "ITRK"})
          if (!info->fieldText(id).isEmpty()) {
            fields.replace("TRACKNUMBER", info->fieldText(id));
            break;
          }
        AttributeTable own;
        AddFields(fields, own);
        table.insert(own.begin(), own.end());  // keeps what the ID3v2 tag gave
      }
      AddId3v2Picture(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, table);
      AddStreamFacts(path, file.audioProperties(), table);
      return S_OK;
    }
    case Format::Flac: {
      TagLib::FLAC::File file(name, true, average);
      if (!file.isValid()) return NS_E_INVALID_DATA;
      AddFields(file.properties(), table);
      AddFlacPicture(file.pictureList(), table);
      AddId3v2Picture(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, table);
      AddStreamFacts(path, file.audioProperties(), table);
      return S_OK;
    }
    case Format::Ape: {
      TagLib::APE::File file(name, true, average);
      if (!file.isValid()) return NS_E_INVALID_DATA;
      AddFields(file.properties(), table);
      AddApePicture(file.hasAPETag() ? file.APETag() : nullptr, table);
      AddStreamFacts(path, file.audioProperties(), table);
      return S_OK;
    }
    case Format::Adts: {
      // TagLib reads the ID3v2 tag before the frames and an APE tag after them; the frames are
      // no MPEG audio, so it is asked for no properties
      TagLib::MPEG::File file(name, false);
      if (!file.isValid()) return NS_E_INVALID_DATA;
      AddFields(file.properties(), table);
      AddId3v2Picture(file.hasID3v2Tag() ? file.ID3v2Tag() : nullptr, table);
      AddApePicture(file.hasAPETag() ? file.APETag() : nullptr, table);
      return S_OK;
    }
    case Format::Ogg:
      return ReadOgg(path, oggCodec, table);
    default:
      return NS_E_UNRECOGNIZED_STREAM_TYPE;
  }
}

// ---- the editor -------------------------------------------------------------------------------

class CMetadataEditor final : public lumetra::com::CUnknownImpl<IWMMetadataEditor>, public IWMHeaderInfo {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == __uuidof(IWMHeaderInfo)) {
      *out = static_cast<IWMHeaderInfo*>(this);
      AddRef();
      return S_OK;
    }
    return QueryAs<IUnknown, IWMMetadataEditor>(riid, out);
  }
  ULONG AddRef() override { return CUnknownImpl::AddRef(); }
  ULONG Release() override { return CUnknownImpl::Release(); }

  HRESULT Open(LPCWSTR path) override {
    AttributeTable table;
    const HRESULT hr = path ? Read(lumetra::platform::FileNameBytes(path), table) : E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = SUCCEEDED(hr);
    m_table = std::move(table);
    return hr;
  }

  HRESULT Close() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = false;
    m_table.clear();
    return S_OK;
  }

  HRESULT Flush() override { return S_OK; }

  HRESULT GetAttributeByName(WORD* streamNumber, LPCWSTR name, WMT_ATTR_DATATYPE* type, BYTE* value,
                             WORD* length) override {
    if (!streamNumber || !name || !type || !length) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open) return NS_E_INVALID_REQUEST;
    if (*streamNumber != 0) return ASF_E_NOTFOUND;
    auto it = m_table.find(name);
    if (it == m_table.end()) return ASF_E_NOTFOUND;
    const Attribute& a = it->second;
    const size_t size = a.length;
    *type = a.type;
    if (size > 0xFFFF) {  // lengths are 16 bits wide: a larger value cannot be handed out
      *length = 0;
      return ASF_E_BUFFERTOOSMALL;
    }
    if (!value) {
      *length = static_cast<WORD>(size);
      return S_OK;
    }
    if (*length < size) {
      *length = static_cast<WORD>(size);
      return ASF_E_BUFFERTOOSMALL;
    }
    *length = static_cast<WORD>(size);
    if (!a.picture) {
      // a text's wide characters fit the length / 2 characters its buffer holds
      if (!a.bytes.empty()) std::memcpy(value, a.bytes.data(), a.bytes.size());
      return S_OK;
    }
    // The record first, then the two texts with their terminators, then the image bytes.
    BYTE* next = value + sizeof(WM_PICTURE);
    auto place = [&](const void* bytes, size_t count) {
      BYTE* at = next;
      if (count) std::memcpy(at, bytes, count);
      next += count;
      return at;
    };
    const WCHAR zero = 0;
    WM_PICTURE record{};
    record.bPictureType = a.pictureType;
    record.pwszMIMEType = reinterpret_cast<LPWSTR>(place(a.mime.data(), a.mime.size() * sizeof(WCHAR)));
    place(&zero, sizeof(zero));
    record.pwszDescription =
        reinterpret_cast<LPWSTR>(place(a.description.data(), a.description.size() * sizeof(WCHAR)));
    place(&zero, sizeof(zero));
    record.dwDataLen = static_cast<DWORD>(a.bytes.size());
    record.pbData = place(a.bytes.data(), a.bytes.size());
    std::memcpy(value, &record, sizeof(record));
    return S_OK;
  }

private:
  ~CMetadataEditor() override = default;

  static HRESULT Read(const std::string& path, AttributeTable& table) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return NS_E_FILE_OPEN_FAILED;
    std::FILE* raw = std::fopen(path.c_str(), "rb");
    if (!raw) return NS_E_FILE_OPEN_FAILED;
    unsigned char head[512] = {}, after[16] = {};
    const size_t got = std::fread(head, 1, sizeof(head), raw);
    size_t afterGot = 0;
    if (const size_t tag = Id3v2Size(head, got)) {
      if (std::fseek(raw, static_cast<long>(tag), SEEK_SET) == 0) afterGot = std::fread(after, 1, sizeof(after), raw);
    }
    Format format = Sniff(head, got, after, afterGot);
    const char* oggCodec = "";
    if (format == Format::Ogg) format = OggCodec(head, got, &oggCodec);
    HRESULT hr = NS_E_UNRECOGNIZED_STREAM_TYPE;
    switch (format) {
      case Format::Asf:
        hr = ReadAsf(path, raw, table);
        break;
      case Format::Mpeg:
        hr = ReadMpeg(path, raw, table);
        break;
      case Format::Unknown:
        break;
      default:
        hr = ReadTagged(path, format, oggCodec, table);
        break;
    }
    std::fclose(raw);
    if (FAILED(hr)) table.clear();
    return hr;
  }

  std::mutex m_lock;  // guards the two below: one editor may serve several threads
  bool m_open = false;
  AttributeTable m_table;
};

}  // namespace
}  // namespace lumetra::media

HRESULT WMCreateEditor(IWMMetadataEditor** editor) {
  if (!editor) return E_POINTER;
  *editor = new lumetra::media::CMetadataEditor();
  return S_OK;
}
