// The cached-track header reader: one pass over the header's fields, the multipart record
// payloads read at their offsets, and the CRC over the header's first 419 bytes.
#include "shared/TrackHdr.h"

#include "shared/lumetra.math.h"
#include "shared/lumetra.string.h"

#include <win/file.h>
#include <win/msgbox.h>

#include <algorithm>
#include <exception>

namespace {

// Turns the little-endian binary header of a file into members that the getters hand out later
// without touching the disk. readfile opens the file and sets m_file and m_fileSize, the state
// that all the read helpers share, and goes on to readfields only if the first four bytes match
// the magic. The fields are read one after another, so the order of the read calls is the file
// layout. Payloads and the CRC are then fetched by absolute offset. The payload getters look
// records up by type in the list built during that pass.
std::vector<unsigned char>& EmptyBytes() {
  static std::vector<unsigned char> empty;
  return empty;
}

// The file's text up to its first zero byte, from the "ANSI" code page.
std::wstring TextOf(const unsigned char* bytes, size_t count) {
  // Without a zero byte n is count, so the text needs no terminator; bytes 41 42 00 43 give "AB".
  size_t n = std::find(bytes, bytes + count, 0) - bytes;
  return lumetra::str::ConvertA2W(std::string(reinterpret_cast<const char*>(bytes), n), CP_ACP);
}

}  // namespace

CTrackHdr::CTrackHdr() = default;

CTrackHdr::CTrackHdr(const std::wstring& path) { ProcessFile(path); }

CTrackHdr::CTrackHdr(const unsigned char*, int) {}

CTrackHdr::~CTrackHdr() = default;

void CTrackHdr::ProcessFile(const std::wstring& path) { readfile(path); }

int CTrackHdr::Stream(const unsigned char*, int) { return 0; }

// Tells only that the first four bytes matched. A file that ends soon after them still counts as
// valid, with zeros and empty strings for the rest.
bool CTrackHdr::IsValid() { return m_sof == kStartOfFrame; }

uint32_t CTrackHdr::GetCRC(bool stored) { return stored ? m_storedCrc : m_computedCrc; }

// ---- reading ----------------------------------------------------------------------------

void CTrackHdr::readfile(const std::wstring& path) {
  FILE* file = nullptr;
  // A file that cannot be opened changes no member and shows no message; after construction
  // IsValid is then false.
  if (_wfopen_s(&file, path.c_str(), L"rb") != 0 || !file) return;
  m_file = file;
  m_fileSize = 0;
  // ftell returns -1 on failure, which the clamp turns into 0; with a size of 0 readbinary copies
  // nothing.
  if (std::fseek(file, 0, SEEK_END) == 0) m_fileSize = std::max<long>(std::ftell(file), 0);
  std::fseek(file, 0, SEEK_SET);
  try {
    m_sof = readint();
    if (m_sof == kStartOfFrame) readfields();
  } catch (const std::exception&) {
    std::wstring text = L"Error reading input file: " + path;
    MessageBoxW(nullptr, text.c_str(), L"QORV Header View Utility Error Message", MB_OK | MB_ICONERROR);
  }
  m_file = nullptr;
  std::fclose(file);
}

void CTrackHdr::readfields() {
  // The loops below append, so a second ProcessFile on the same object would otherwise keep the
  // records of the first.
  m_bucketDates.clear();
  m_records.clear();
  // Do not reorder these reads. The magic took bytes 0 to 3, so this one takes 4 and 5, the song
  // id starts at 10 and the length of the song name at 22; from there on, positions depend on the
  // string lengths.
  m_numFrames = readshort();
  m_numBytesInLastFrame = readbyte();
  m_opCode = readbyte();
  m_version = readbyte();
  m_formatFlags = readbyte();
  m_songId = readint();
  m_performanceId = readint();
  m_licensorId = readint();
  m_songName = readstring();
  m_artistId = readint();
  m_artistName = readstring();
  m_composerName = readstring();
  m_albumId = readint();
  m_albumName = readstring();
  m_trackId = readint();
  m_copyright = readstring();
  m_releaseYear = readshort();
  m_discNumber = readbyte();
  m_trackNumber = readbyte();
  m_popularity = readshort();
  m_artistRelativePopularity = readshort();
  m_artistRelativeAge = readshort();
  m_energy = readbyte();
  m_trackFlags = readbyte();

  const uint8_t dates = readbyte();
  for (int i = 0; i < dates; ++i) {
    uint32_t first = readint();
    uint32_t second = readint();
    m_bucketDates.emplace_back(first, second);
  }

  const uint8_t count = readbyte();
  for (int i = 0; i < count; ++i) {
    CMultiPartRecord record;
    record.type = readbyte();
    record.headerLength = readbyte();
    record.offset = readint();
    m_records.push_back(record);
    std::vector<unsigned char> skipped;
    // headerLength includes the 6 bytes just read (type, length, offset): a value of 10 skips 4
    // more, and 6 or less skips nothing. The bytes are dropped; the call is made to move the file
    // position to the next record.
    readbinary(skipped, static_cast<int64_t>(record.headerLength) - 6);
  }
  // Record i's payload runs from its offset to the next record's; the last only ends the one
  // before it.
  for (auto it = m_records.begin(); it != m_records.end(); ++it) {
    auto next = std::next(it);
    if (next == m_records.end()) break;
    // The subtraction is done in 64 bits because unsigned offsets would wrap. Offsets 500 and 2000
    // give 1500 bytes; in the reverse order the length is negative and the payload stays empty.
    readbinary(it->payload, it->offset, static_cast<int64_t>(next->offset) - static_cast<int64_t>(it->offset));
  }

  // The CRC sits at a fixed place, so this seek does not depend on where the field pass stopped.
  std::fseek(m_file, kCrcOffset, SEEK_SET);
  m_storedCrc = readint();
  std::fseek(m_file, 0, SEEK_SET);
  unsigned char covered[kCrcOffset] = {};
  // In a file shorter than 419 bytes the CRC covers just the bytes that were read.
  size_t got = std::fread(covered, 1, sizeof covered, m_file);
  uint32_t crc = lumetra::math::crc32_ethernet(covered, static_cast<int>(got));
  // The two CRCs are only stored here, not compared; a mismatch does not affect IsValid.
  m_computedCrc = lumetra::math::endian4(crc);

  m_totalSizeInBytes = static_cast<int>(std::min<int64_t>(m_fileSize, 0x7fffffff));
  int64_t frames = kHeaderSize;
  if (!m_records.empty()) frames = std::max<int64_t>(frames, m_records.back().offset);
  // With a 5000-byte file and a last record at 2000 this gives 2000; without records it gives 423,
  // and for a 300-byte file 300.
  m_signalOffset = static_cast<int>(std::min(frames, static_cast<int64_t>(m_totalSizeInBytes)));
}

int64_t CTrackHdr::Remaining() {
  if (!m_file) return 0;
  long at = std::ftell(m_file);
  // The position may lie beyond the end after a skip, hence the lower bound of 0.
  return at < 0 ? 0 : std::max<int64_t>(m_fileSize - at, 0);
}

uint8_t CTrackHdr::readbyte() {
  unsigned char b = 0;
  if (m_file && std::fread(&b, 1, 1, m_file) != 1) b = 0;
  return b;
}

uint16_t CTrackHdr::readshort() {
  unsigned char b[2] = {};
  if (m_file && std::fread(b, 1, 2, m_file) != 2) {
    // what the file had stays, the rest reads as zero
  }
  // Low byte first: 34 12 gives 0x1234, and a lone 34 at the end of the file gives 0x0034.
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t CTrackHdr::readint() {
  unsigned char b[4] = {};
  if (m_file && std::fread(b, 1, 4, m_file) != 4) {
    // as readshort
  }
  // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. Bytes 55 AA 55 AA give kStartOfFrame.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

std::wstring CTrackHdr::readstring() {
  // The prefix counts bytes, at most 65535. The position moves past all of them even if TextOf
  // stops at an earlier zero.
  const uint16_t n = readshort();
  std::vector<unsigned char> bytes;
  readbinary(bytes, n);
  return TextOf(bytes.data(), bytes.size());
}

void CTrackHdr::readbinary(std::vector<unsigned char>& bytes, int64_t length) {
  if (length <= 0 || !m_file) return;
  // A length past the end of the file reads what is there; the position still moves past it.
  const int64_t available = std::min(length, Remaining());
  bytes.assign(static_cast<size_t>(available), 0);
  size_t got = available > 0 ? std::fread(bytes.data(), 1, bytes.size(), m_file) : 0;
  bytes.resize(got);
  // With a length of 100 and 30 bytes left, 30 are kept and the position moves 70 further, so
  // later sequential reads yield zeros.
  std::fseek(m_file, static_cast<long>(length - static_cast<int64_t>(got)), SEEK_CUR);
}

void CTrackHdr::readbinary(std::vector<unsigned char>& bytes, int64_t offset, int64_t length) {
  if (length <= 0 || !m_file) return;
  const long back = std::ftell(m_file);
  // An offset at or past the end of the file gives an empty payload.
  if (offset < m_fileSize && std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0) {
    readbinary(bytes, length);
  } else {
    bytes.clear();
  }
  std::fseek(m_file, back, SEEK_SET);
}

// ---- payloads ---------------------------------------------------------------------------

const CMultiPartRecord* CTrackHdr::FindRecord(uint8_t type) {
  // The first match wins. The pointer refers into m_records and dies when the next readfields
  // clears the list.
  for (const CMultiPartRecord& record : m_records)
    if (record.type == type) return &record;
  return nullptr;
}

std::wstring CTrackHdr::tostring(const std::vector<unsigned char>& payload) {
  return TextOf(payload.data(), payload.size());
}

void CTrackHdr::tofile(const std::vector<unsigned char>& payload, const std::wstring& path) {
  // An empty payload leaves a file already at that path untouched; otherwise "wb" replaces its
  // content.
  if (path.empty() || payload.empty()) return;
  FILE* file = nullptr;
  if (_wfopen_s(&file, path.c_str(), L"wb") != 0 || !file) return;
  std::fwrite(payload.data(), 1, payload.size(), file);
  std::fclose(file);
}

std::wstring CTrackHdr::GetAlbumInfo() {
  const CMultiPartRecord* record = FindRecord(kAlbumInfo);
  return record ? tostring(record->payload) : std::wstring();
}

std::wstring CTrackHdr::GetArtistInfo() {
  const CMultiPartRecord* record = FindRecord(kArtistInfo);
  return record ? tostring(record->payload) : std::wstring();
}

std::vector<unsigned char>& CTrackHdr::GetAlbumArt(const std::wstring& path) {
  // The cast is sound because m_records itself is not const. The caller gets the stored payload,
  // not a copy, so changes to it show in later calls.
  CMultiPartRecord* record = const_cast<CMultiPartRecord*>(FindRecord(kAlbumArt));
  if (!record) return EmptyBytes();
  tofile(record->payload, path);
  return record->payload;
}

std::vector<unsigned char>& CTrackHdr::GetArtistArt(const std::wstring& path) {
  CMultiPartRecord* record = const_cast<CMultiPartRecord*>(FindRecord(kArtistArt));
  if (!record) return EmptyBytes();
  tofile(record->payload, path);
  return record->payload;
}

std::list<std::pair<uint32_t, uint32_t>>& CTrackHdr::GetBucketDates() { return m_bucketDates; }
std::list<CMultiPartRecord>& CTrackHdr::GetMultiPartRecords() { return m_records; }

// ---- fields -----------------------------------------------------------------------------

int CTrackHdr::GetSOF() { return static_cast<int>(m_sof); }
int CTrackHdr::GetNumFrames() { return m_numFrames; }
int CTrackHdr::GetNumBytesInLastFrame() { return m_numBytesInLastFrame; }
int CTrackHdr::GetOpCode() { return m_opCode; }
int CTrackHdr::GetVersion() { return m_version; }
int CTrackHdr::GetFormatFlags() { return m_formatFlags; }
// Ids above 0x7fffffff come out negative; casting back to uint32_t restores them.
int CTrackHdr::GetSongID() { return static_cast<int>(m_songId); }
int CTrackHdr::GetPerformanceID() { return static_cast<int>(m_performanceId); }
int CTrackHdr::GetLicensorID() { return static_cast<int>(m_licensorId); }
int CTrackHdr::GetArtistID() { return static_cast<int>(m_artistId); }
int CTrackHdr::GetAlbumID() { return static_cast<int>(m_albumId); }
int CTrackHdr::GetTrackID() { return static_cast<int>(m_trackId); }
int CTrackHdr::GetReleaseYear() { return m_releaseYear; }
int CTrackHdr::GetDiscNumber() { return m_discNumber; }
int CTrackHdr::GetTrackNumber() { return m_trackNumber; }
int CTrackHdr::GetPopularity() { return m_popularity; }
int CTrackHdr::GetArtistRelativePopularity() { return m_artistRelativePopularity; }
int CTrackHdr::GetArtistRelativeAge() { return m_artistRelativeAge; }
int CTrackHdr::GetEnergy() { return m_energy; }
int CTrackHdr::GetTrackFlags() { return m_trackFlags; }
int CTrackHdr::GetTotalSizeInBytes() { return m_totalSizeInBytes; }
int CTrackHdr::GetSignalOffset() { return m_signalOffset; }
std::wstring CTrackHdr::GetSongName() { return m_songName; }
std::wstring CTrackHdr::GetArtistName() { return m_artistName; }
std::wstring CTrackHdr::GetComposerName() { return m_composerName; }
std::wstring CTrackHdr::GetAlbumName() { return m_albumName; }
std::wstring CTrackHdr::GetCopyright() { return m_copyright; }
