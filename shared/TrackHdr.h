// CTrackHdr: the reader of the binary header at the start of a cached radio track file (track
// identifiers, names, popularity figures, bucket dates and multipart records with album and
// artist art and information), followed by the track's raw AAC frames.
//
// Bad input: every length the file states (strings, skipped record bytes, payloads) is bounded
// by what the file holds, so no read or allocation follows a length past the file's end; a
// payload that the file cuts short holds the bytes that are there. Numbers missing at the end
// of the file read as 0 and strings as empty.
//
// Where the frames begin: the header states no such field, so the reader derives it. The
// frames follow the header's 423 bytes (the CRC ends at byte 422) and every payload, whose
// end is the offset of the last record; the signal offset is the larger of the two, bounded by
// the file's size, and the total size is the file's size. Both stay 0 for a file whose magic
// does not match.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <utility>
#include <vector>

class CMultiPartRecord {
public:
  uint8_t type = 0;
  uint8_t headerLength = 0;
  uint32_t offset = 0;
  std::vector<unsigned char> payload;
};

class CTrackHdr {
public:
  static constexpr uint32_t kStartOfFrame = 0xAA55AA55u;
  static constexpr long kCrcOffset = 419;  // the CRC covers bytes 0 to 418
  static constexpr long kHeaderSize = 423;
  static constexpr uint8_t kAlbumArt = 10;
  static constexpr uint8_t kArtistArt = 11;
  static constexpr uint8_t kAlbumInfo = 12;
  static constexpr uint8_t kArtistInfo = 13;

  CTrackHdr();
  explicit CTrackHdr(const std::wstring& path);
  // An empty header: reading from memory is not offered.
  CTrackHdr(const unsigned char* bytes, int length);
  CTrackHdr(const CTrackHdr& other) = default;
  CTrackHdr& operator=(const CTrackHdr& other) = default;
  virtual ~CTrackHdr();

  void ProcessFile(const std::wstring& path);
  // Changes nothing; returns 0.
  int Stream(const unsigned char* bytes, int length);
  bool IsValid();
  // The stored CRC when stored is true, else the one computed over bytes 0 to 418.
  uint32_t GetCRC(bool stored);

  std::wstring GetAlbumInfo();
  std::wstring GetArtistInfo();
  // The payload of the first record of that type (also written to path when both are not
  // empty); an empty vector that lives as long as the library when there is none.
  std::vector<unsigned char>& GetAlbumArt(const std::wstring& path);
  std::vector<unsigned char>& GetArtistArt(const std::wstring& path);
  std::list<std::pair<uint32_t, uint32_t>>& GetBucketDates();
  std::list<CMultiPartRecord>& GetMultiPartRecords();

  int GetSOF();
  int GetNumFrames();
  int GetNumBytesInLastFrame();
  int GetOpCode();
  int GetVersion();
  int GetFormatFlags();
  int GetSongID();
  int GetPerformanceID();
  int GetLicensorID();
  int GetArtistID();
  int GetAlbumID();
  int GetTrackID();
  int GetReleaseYear();
  int GetDiscNumber();
  int GetTrackNumber();
  int GetPopularity();
  int GetArtistRelativePopularity();
  int GetArtistRelativeAge();
  int GetEnergy();
  int GetTrackFlags();
  int GetTotalSizeInBytes();
  int GetSignalOffset();
  std::wstring GetSongName();
  std::wstring GetArtistName();
  std::wstring GetComposerName();
  std::wstring GetAlbumName();
  std::wstring GetCopyright();

protected:
  void readfile(const std::wstring& path);
  uint8_t readbyte();
  uint16_t readshort();
  uint32_t readint();
  std::wstring readstring();
  // Both do nothing for a length of 0 or less or without an open file; the second reads at an
  // absolute offset and puts the file position back.
  void readbinary(std::vector<unsigned char>& bytes, int64_t length);
  void readbinary(std::vector<unsigned char>& bytes, int64_t offset, int64_t length);
  std::wstring tostring(const std::vector<unsigned char>& payload);
  void tofile(const std::vector<unsigned char>& payload, const std::wstring& path);

private:
  void readfields();
  const CMultiPartRecord* FindRecord(uint8_t type);
  // Bytes between the file position and the end of the file.
  int64_t Remaining();

  uint32_t m_sof = 0;
  uint16_t m_numFrames = 0;
  uint8_t m_numBytesInLastFrame = 0;
  uint8_t m_opCode = 0;
  uint8_t m_version = 0;
  uint8_t m_formatFlags = 0;
  uint32_t m_songId = 0;
  uint32_t m_performanceId = 0;
  uint32_t m_licensorId = 0;
  std::wstring m_songName;
  uint32_t m_artistId = 0;
  std::wstring m_artistName;
  std::wstring m_composerName;
  uint32_t m_albumId = 0;
  std::wstring m_albumName;
  uint32_t m_trackId = 0;
  std::wstring m_copyright;
  uint16_t m_releaseYear = 0;
  uint8_t m_discNumber = 0;
  uint8_t m_trackNumber = 0;
  uint16_t m_popularity = 0;
  uint16_t m_artistRelativePopularity = 0;
  uint16_t m_artistRelativeAge = 0;
  uint8_t m_energy = 0;
  uint8_t m_trackFlags = 0;
  std::list<std::pair<uint32_t, uint32_t>> m_bucketDates;
  std::list<CMultiPartRecord> m_records;
  int m_totalSizeInBytes = 0;
  uint32_t m_storedCrc = 0;
  uint32_t m_computedCrc = 0;
  int m_signalOffset = 0;

  // Only while readfile runs; a copied header never shares an open file.
  FILE* m_file = nullptr;
  int64_t m_fileSize = 0;
};
