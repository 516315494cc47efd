// A builder of cached-track header files for the tests and the fuzz seeds: every field of the
// header, bucket dates, multipart records with their payloads at chosen offsets, and the ways a
// file can be wrong (magic, CRC, lengths, a cut).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

// The standard CRC-32 (zlib, PNG), bit by bit.
inline uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct TrackHdrRecord {
  uint8_t type = 0;
  uint8_t headerLength = 6;
  uint32_t offset = 0;
  std::string payload;  // written at offset, unless empty
};

struct TrackHdrBuilder {
  uint32_t sof = 0xAA55AA55u;
  uint16_t numFrames = 0;
  uint8_t bytesInLastFrame = 0, opCode = 0, version = 0, formatFlags = 0;
  uint32_t songId = 0, performanceId = 0, licensorId = 0;
  std::string songName;
  uint32_t artistId = 0;
  std::string artistName, composerName;
  uint32_t albumId = 0;
  std::string albumName;
  uint32_t trackId = 0;
  std::string copyright;
  uint16_t releaseYear = 0;
  uint8_t discNumber = 0, trackNumber = 0;
  uint16_t popularity = 0, artistRelativePopularity = 0, artistRelativeAge = 0;
  uint8_t energy = 0, trackFlags = 0;
  std::vector<std::pair<uint32_t, uint32_t>> bucketDates;
  std::vector<TrackHdrRecord> records;
  // Damage: a string length that differs from its text (-1: the text's own), the stored CRC
  // left wrong, the file cut after this many bytes.
  int songNameLength = -1;
  bool badCrc = false;
  size_t cutAfter = static_cast<size_t>(-1);

  std::string Build() const {
    std::string out;
    auto u8 = [&](uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); };
    auto u16 = [&](uint32_t v) { u8(v), u8(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v), u16(v >> 16); };
    auto str = [&](const std::string& s, int length) {
      u16(length < 0 ? static_cast<uint32_t>(s.size()) : static_cast<uint32_t>(length));
      out += s;
    };
    u32(sof);
    u16(numFrames);
    u8(bytesInLastFrame), u8(opCode), u8(version), u8(formatFlags);
    u32(songId), u32(performanceId), u32(licensorId);
    str(songName, songNameLength);
    u32(artistId);
    str(artistName, -1);
    str(composerName, -1);
    u32(albumId);
    str(albumName, -1);
    u32(trackId);
    str(copyright, -1);
    u16(releaseYear);
    u8(discNumber), u8(trackNumber);
    u16(popularity), u16(artistRelativePopularity), u16(artistRelativeAge);
    u8(energy), u8(trackFlags);
    u8(static_cast<uint32_t>(bucketDates.size()));
    for (const auto& [first, second] : bucketDates) u32(first), u32(second);
    u8(static_cast<uint32_t>(records.size()));
    for (const TrackHdrRecord& r : records) {
      u8(r.type), u8(r.headerLength), u32(r.offset);
      for (int i = 6; i < r.headerLength; ++i) u8(0xEE);  // bytes the reader skips
    }
    if (out.size() < 423) out.resize(423, '\0');
    uint32_t crc = Crc32(out.substr(0, 419)) ^ (badCrc ? 0x1u : 0u);
    for (int i = 0; i < 4; ++i) out[419 + i] = static_cast<char>(crc >> (8 * i));
    for (const TrackHdrRecord& r : records) {
      if (r.payload.empty()) continue;
      if (out.size() < r.offset + r.payload.size()) out.resize(r.offset + r.payload.size(), '\0');
      out.replace(r.offset, r.payload.size(), r.payload);
    }
    if (out.size() > cutAfter) out.resize(cutAfter);
    return out;
  }
};

}  // namespace lumetra::testing
