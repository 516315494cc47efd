// The MP4 box reader: finds the first enabled AAC sound track of an ISO base media file, hands
// out its duration and decoder configuration, and reads its samples (AAC access units) one at
// a time, in order or from a time. A file without a usable track answers MP4_ERR_NOT_MP4, which
// sends the caller to the plain-stream path.
//
// Bad input: every box is checked against its parent and every field against the end of the
// box it is read from; a box size below 8, a field past its stored box, a data reference entry
// of size 0 or past its box and a table whose size overflows are MP4_ERR_MALFORMED. No length
// read from the file reaches an allocation or a read without such a check.
#pragma once

#include <win/base.h>

#include <cstdint>

#define MP4_ERR_READ (-115)
#define MP4_ERR_NOT_MP4 (-116)
#define MP4_ERR_BUFFER_TOO_SMALL (-117)
#define MP4_ERR_NO_MEMORY (-118)
#define MP4_ERR_END (-119)
#define MP4_ERR_TRACK_DISABLED (-120)
#define MP4_ERR_EXTERNAL_DATA (-121)
#define MP4_ERR_NOT_AAC (-122)
#define MP4_ERR_VERSION (-123)
#define MP4_ERR_UNSUPPORTED (-124)
#define MP4_ERR_MALFORMED (-125)
#define MP4_ERR_OPEN (-126)
#define MP4_ERR_ARG (-127)

// The file: its handle, the position the reader keeps beside the system's, its size.
struct Mp4File {
  HANDLE handle;
  uint32_t position;
  uint32_t size;
};

// A stored box: one allocation of the 8 header bytes (stored size = payload + 8, type) and the
// payload as in the file.
struct Mp4Box {
  uint32_t size;
  uint32_t type;
  uint32_t PayloadSize() const { return size - 8; }
  const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint8_t* Payload() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// An open track: the boxes kept (the first of each kind met), the read cursors and the file.
struct Mp4Track {
  Mp4Box* mdhd;             // 0
  Mp4Box* tkhd;             // 1
  Mp4Box* stsd;             // 2
  Mp4Box* dref;             // 3
  Mp4Box* hdlr;             // 4
  void* unused;             // 5
  Mp4Box* stts;             // 6
  Mp4Box* stsc;             // 7
  Mp4Box* stsz;             // 8
  Mp4Box* stz2;             // 9
  Mp4Box* stco;             // 10
  uint64_t runFirstSample;  // 11: first sample of the cached sample-to-chunk entry (from 1)
  uint64_t runningOffset;   // 12: offset of the next sample inside the current chunk
  uint64_t entryIndex;      // 13: the cached sample-to-chunk entry
  uint64_t lastSample;      // 14: the last sample read, 0 before the first
  Mp4File* file;            // 15
};

struct Mp4TrackInfo {
  uint32_t durationMs;
  uint32_t trackId;
  const uint8_t* config;  // inside the kept stsd box: valid while the track is open
  uint32_t configLength;
};

// 0 with the first usable AAC track and its information, or an error code. A null track only
// tests the file.
int Mp4Open(const wchar_t* path, Mp4Track** track, Mp4TrackInfo* info);
// timeMs -1 reads the sample after the last one read; another time reads the sample at that
// time. The bytes read, or an error code.
int Mp4ReadSample(Mp4Track* track, uint8_t* buffer, uint32_t bufferSize, int32_t timeMs);
int Mp4Close(Mp4Track* track);

// What the file states of the track's encoder delay and padding, in the track's media time
// scale: the samples before the first one that plays, and the samples that play (-1 when the
// file does not say, and the track plays to its end). From the track's edit list (its first
// edit that is not empty, at the normal rate), else from the iTunes gapless data ("iTunSMPB").
struct Mp4Gapless {
  int64_t skip = 0;
  int64_t length = -1;
  uint32_t timescale = 0;  // the track's; 0 when it has none
};
// 0 with what the file states (nothing stated leaves the defaults), or an error code; a
// gapless statement that is malformed is taken as none.
int Mp4ReadGapless(Mp4Track* track, const Mp4TrackInfo* info, Mp4Gapless* gapless);
// The media time of sample n (from 1) in the track's time scale, or an error code.
int64_t Mp4SampleTime(Mp4Track* track, uint64_t n);

// Exposed for the tests of the sample tables: the sample at a time (from 1), and the offset and
// size of sample n.
int64_t Mp4SampleForTime(Mp4Track* track, uint32_t ms);
int64_t Mp4SampleLocation(Mp4Track* track, uint64_t n, uint32_t* size);
