// The MP4 box reader: positioned reads, the box walk, the track's boxes in two passes, the
// track check with its ES descriptor, and the sample tables (time to sample, sample to chunk,
// chunk offset, sample size). Numbers in the file are big-endian.
#include "dec.aacv2/Mp4Reader.h"

#include <win/file.h>
#include <win/thread.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr uint32_t Fourcc(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) |
         uint32_t(uint8_t(text[3]));
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

// A field of a stored box, false when it would lie past the box's end.
bool Fits(const Mp4Box* box, uint64_t offset, uint64_t width) { return offset + width <= box->PayloadSize(); }

// Header of the box the walk stands on: its payload size and type (the wanted type on entry).
struct BoxHeader {
  uint32_t payload;
  uint32_t type;
};

// Positioned read. relative: move the pointer by move bytes; absolute: go to move unless it is 0
// (stay) or the kept position already. Then read count bytes when a buffer is given.
int64_t Mp4FileRead(Mp4File* file, uint64_t move, uint8_t* buffer, uint32_t count, bool relative) {
  if (!file || file->handle == INVALID_HANDLE_VALUE || !file->handle) return MP4_ERR_ARG;
  uint64_t target = relative ? uint64_t{file->position} + move : move;
  if ((relative && move != 0) || (!relative && move != 0 && move != file->position)) {
    if (target > 0xFFFFFFFFu) return MP4_ERR_MALFORMED;  // files of 4 GiB and more are not read
    LONG high = 0;
    if (SetFilePointer(file->handle, static_cast<LONG>(target & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
      return MP4_ERR_READ;
    file->position = static_cast<uint32_t>(target);
  }
  if (!buffer || count == 0) return 0;
  DWORD read = 0;
  if (!ReadFile(file->handle, buffer, count, &read, nullptr)) return MP4_ERR_READ;
  file->position += read;
  return read;
}

// Walks the boxes from the file's position to the first one of the wanted type (any type when
// 0), leaving the file at its payload. The header and skipped bytes walked, 0 at the end of
// the file, or an error. A limit (the parent's bytes left, 0 for the top level) bounds every box.
int64_t Mp4FindBox(BoxHeader* header, Mp4File* file, uint64_t limit) {
  const uint32_t wanted = header->type;
  uint64_t total = 0;
  header->payload = 0;
  for (bool first = true;; first = false) {
    if (!first) {
      int64_t r = Mp4FileRead(file, header->payload, nullptr, 0, true);
      if (r < 0) return r;
    }
    uint8_t bytes[8];
    int64_t r = Mp4FileRead(file, 0, bytes, 8, false);
    if (r < 0) return r;
    if (r == 0) return static_cast<int64_t>(total);
    total += static_cast<uint64_t>(r);
    if (r < 8) return static_cast<int64_t>(total);
    uint64_t size = Be32(bytes);
    uint32_t type = Be32(bytes + 4);
    if (size == 0)
      size = uint64_t{file->size} - file->position + 8;  // to the end of the file
    else if (size == 1)
      return MP4_ERR_UNSUPPORTED;  // a 64-bit size follows
    else if (size < 8)
      return MP4_ERR_MALFORMED;
    if (limit && total - 8 + size > limit) return MP4_ERR_MALFORMED;  // past its parent
    header->payload = static_cast<uint32_t>(size - 8);
    header->type = type;
    if (type == wanted || wanted == 0 || (limit && total >= limit)) return static_cast<int64_t>(total);
    total += header->payload;
  }
}

Mp4Box** SlotOf(Mp4Track* track, uint32_t type, bool headerPass) {
  switch (type) {
    case Fourcc("mdhd"):
      return &track->mdhd;
    case Fourcc("tkhd"):
      return &track->tkhd;
    case Fourcc("stsd"):
      return &track->stsd;
    case Fourcc("dref"):
      return &track->dref;
    case Fourcc("hdlr"):
      return &track->hdlr;
    default:
      break;
  }
  if (headerPass) return nullptr;
  switch (type) {
    case Fourcc("stts"):
      return &track->stts;
    case Fourcc("stsc"):
      return &track->stsc;
    case Fourcc("stsz"):
      return &track->stsz;
    case Fourcc("stz2"):
      return &track->stz2;
    case Fourcc("stco"):
      return &track->stco;
    default:
      return nullptr;
  }
}

// Walks the size bytes of a trak payload flat (the containers' children in line), storing the
// boxes of the slots; the file is left at the end of the trak. The bytes walked or an error.
int64_t Mp4LoadTrackBoxes(Mp4Track* track, uint64_t size, bool headerPass) {
  uint64_t total = 0;
  if (size == 0) return 0;
  while (total < size) {
    BoxHeader header{0, 0};
    int64_t r = Mp4FindBox(&header, track->file, size - total);
    if (r < 0) return r;
    if (r < 8) break;  // the end of the file
    total += static_cast<uint64_t>(r);
    switch (header.type) {
      case Fourcc("dinf"):
      case Fourcc("mdia"):
      case Fourcc("minf"):
      case Fourcc("stbl"):
        continue;  // their children follow
      default:
        break;
    }
    Mp4Box** slot = SlotOf(track, header.type, headerPass);
    if (!slot || *slot) {
      r = Mp4FileRead(track->file, header.payload, nullptr, 0, true);
      if (r < 0) return r;
    } else {
      // the box lies inside its trak, which lies inside the file: no allocation beyond the file
      if (uint64_t{header.payload} > uint64_t{track->file->size} - track->file->position) return MP4_ERR_MALFORMED;
      auto* box = static_cast<Mp4Box*>(std::calloc(1, sizeof(Mp4Box) + header.payload + 1));
      if (!box) return MP4_ERR_NO_MEMORY;
      box->size = header.payload + 8;
      box->type = header.type;
      *slot = box;
      r = Mp4FileRead(track->file, 0, box->Payload(), header.payload, false);
      if (r < 0) return r;
      if (r < header.payload) return MP4_ERR_MALFORMED;
    }
    total += header.payload;
  }
  if (total < size) {
    int64_t r = Mp4FileRead(track->file, size - total, nullptr, 0, true);
    if (r < 0) return r;
  }
  return static_cast<int64_t>(total);
}

void FreeBoxes(Mp4Track* track) {
  for (Mp4Box** box : {&track->mdhd, &track->tkhd, &track->stsd, &track->dref, &track->hdlr, &track->stts, &track->stsc,
                       &track->stsz, &track->stz2, &track->stco}) {
    std::free(*box);
    *box = nullptr;
  }
}

void Mp4FileClose(Mp4File* file) {
  if (!file) return;
  if (file->handle && file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  std::free(file);
}

// Whether entry index (from 1) of the dref box is a "url " entry with its data in this file: 1
// yes, 0 no, or MP4_ERR_MALFORMED for entries of size below 12 or past the box.
int Mp4IsSelfContained(uint32_t index, const Mp4Box* dref) {
  if (!dref || index == 0 || !Fits(dref, 4, 4)) return 0;
  const uint8_t* p = dref->Payload();
  uint32_t count = Be32(p + 4);
  if (index > count) return 0;
  uint64_t at = 8;
  for (uint32_t i = 1;; ++i) {
    if (!Fits(dref, at, 12)) return MP4_ERR_MALFORMED;
    uint32_t size = Be32(p + at);
    if (size < 12 || !Fits(dref, at, size)) return MP4_ERR_MALFORMED;
    if (i == index) return Be32(p + at + 4) == Fourcc("url ") && (p[at + 11] & 1) ? 1 : 0;
    at += size;
  }
}

// The DecoderConfigDescriptor inside the ES descriptor of the esds data: it runs to the end.
int Mp4ParseEsds(uint32_t length, const uint8_t* data, Mp4TrackInfo* info) {
  uint32_t pos = 0;
  while (pos < length) {
    uint8_t tag = data[pos++];
    uint32_t size = 0;
    for (int n = 0;; ++n) {
      if (pos >= length || n == 4) return MP4_ERR_MALFORMED;
      uint8_t b = data[pos++];
      size = (size << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (size > length - pos) size = length - pos;
    if (tag != 3) {
      pos += size;
      continue;
    }
    if (size < 3) return MP4_ERR_MALFORMED;
    uint8_t flags = data[pos + 2];
    if (flags & 0x40) return MP4_ERR_UNSUPPORTED;  // the stream is elsewhere (URL)
    uint32_t start = pos + 3;
    if (flags & 0x80) start += 2;
    if (flags & 0x20) start += 2;
    if (start >= length || start > pos + size) return MP4_ERR_MALFORMED;
    info->config = data + start;
    info->configLength = length - start;
    return 0;
  }
  return MP4_ERR_MALFORMED;
}

int Mp4CheckTrack(Mp4Track* track, Mp4TrackInfo* info) {
  if (!track) return MP4_ERR_ARG;
  uint32_t trackId = 0;
  if (const Mp4Box* tkhd = track->tkhd) {
    if (!Fits(tkhd, 0, 16)) return MP4_ERR_MALFORMED;
    const uint8_t* p = tkhd->Payload();
    if (p[0] != 0) return MP4_ERR_VERSION;
    if (!(p[3] & 1)) return MP4_ERR_TRACK_DISABLED;
    trackId = Be32(p + 12) & 0xFFFF;
  }
  if (const Mp4Box* mdhd = track->mdhd) {
    const uint8_t* p = mdhd->Payload();
    if (!Fits(mdhd, 0, 1)) return MP4_ERR_MALFORMED;
    uint64_t timescale = 0, duration = 0;
    if (p[0] == 0) {
      if (!Fits(mdhd, 12, 8)) return MP4_ERR_MALFORMED;
      timescale = Be32(p + 12);
      duration = Be32(p + 16);
    } else if (p[0] == 1) {
      if (!Fits(mdhd, 20, 12)) return MP4_ERR_MALFORMED;
      timescale = Be32(p + 20);
      duration = Be64(p + 24);
    } else {
      return MP4_ERR_VERSION;
    }
    // the product stays within 64 bits for durations below 2^54
    if (timescale)
      info->durationMs = static_cast<uint32_t>(duration / timescale * 1000 + duration % timescale * 1000 / timescale);
  }
  const Mp4Box* stsd = track->stsd;
  if (stsd) {
    if (!track->dref) return MP4_ERR_EXTERNAL_DATA;
    if (!Fits(track->dref, 0, 8) || !Fits(stsd, 0, 24)) return MP4_ERR_MALFORMED;
    if (track->dref->Payload()[0] != 0 || stsd->Payload()[0] != 0) return MP4_ERR_VERSION;
    int self = Mp4IsSelfContained(Be16(stsd->Payload() + 22), track->dref);
    if (self < 0) return self;
    if (!self) return MP4_ERR_EXTERNAL_DATA;
  }
  const Mp4Box* hdlr = track->hdlr;
  if (!hdlr || !stsd || !Fits(hdlr, 8, 4) || Be32(hdlr->Payload() + 8) != Fourcc("soun") ||
      Be32(stsd->Payload() + 12) != Fourcc("mp4a"))
    return MP4_ERR_NOT_AAC;
  if (hdlr->Payload()[0] != 0) return MP4_ERR_VERSION;
  // the sample entry: 8 header bytes, 8 of reserved fields and index, 20 audio bytes, then esds
  const uint8_t* entry = stsd->Payload() + 8;
  uint32_t entrySize = Be32(entry);
  if (!Fits(stsd, 8 + 36 + 12, 0) || entrySize < 36 + 12 || !Fits(stsd, 8, entrySize)) return MP4_ERR_MALFORMED;
  if (Be16(entry + 16) != 0) return MP4_ERR_MALFORMED;  // a QuickTime sound description of another version
  const uint8_t* esds = entry + 36;
  uint32_t esdsSize = Be32(esds);
  if (Be32(esds + 4) != Fourcc("esds") || esdsSize < 12 || esdsSize > entrySize - 36) return MP4_ERR_MALFORMED;
  if (esds[8] != 0) return MP4_ERR_VERSION;
  info->trackId = trackId;
  return Mp4ParseEsds(esdsSize - 12, esds + 12, info);
}

void ResetCursors(Mp4Track* track) {
  track->runFirstSample = 1;
  track->runningOffset = 0;
  track->entryIndex = 0;
  track->lastSample = 0;
}

// The size of sample k (from 1) of a size table of that field width.
uint32_t SizeOf(const uint8_t* table, uint32_t width, uint64_t k) {
  switch (width) {
    case 8:
      return table[k - 1];
    case 16:
      return Be16(table + 2 * (k - 1));
    default:
      return Be32(table + 4 * (k - 1));
  }
}

}  // namespace

int64_t Mp4SampleForTime(Mp4Track* track, uint32_t ms) {
  if (!track || !track->mdhd || !Fits(track->mdhd, 0, 1)) return MP4_ERR_ARG;
  const Mp4Box* mdhd = track->mdhd;
  uint64_t timescale = 0;
  if (mdhd->Payload()[0] == 0 && Fits(mdhd, 12, 4))
    timescale = Be32(mdhd->Payload() + 12);
  else if (mdhd->Payload()[0] == 1 && Fits(mdhd, 20, 4))
    timescale = Be32(mdhd->Payload() + 20);
  else if (mdhd->Payload()[0] > 1)
    return MP4_ERR_VERSION;
  else
    return MP4_ERR_MALFORMED;
  uint64_t t = static_cast<uint32_t>(uint64_t{ms} * timescale / 1000);
  const Mp4Box* stts = track->stts;
  if (!stts) return MP4_ERR_ARG;
  if (!Fits(stts, 0, 8)) return MP4_ERR_MALFORMED;
  if (stts->Payload()[0] != 0) return MP4_ERR_VERSION;
  uint64_t count = Be32(stts->Payload() + 4);
  if (count == 0 || stts->size < 16 + 8 * count) return MP4_ERR_MALFORMED;
  uint64_t first = 1, accumulated = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = stts->Payload() + 8 + 8 * i;
    uint64_t samples = Be32(entry), delta = Be32(entry + 4);
    uint64_t end = accumulated + samples * delta;
    if (end > t) return static_cast<int64_t>(first + (t - accumulated) / delta);
    first += samples;
    accumulated = end;
  }
  return MP4_ERR_END;
}

int64_t Mp4SampleLocation(Mp4Track* track, uint64_t n, uint32_t* size) {
  if (!track || !size || n == 0) return MP4_ERR_ARG;
  // sample to chunk
  const Mp4Box* stsc = track->stsc;
  if (!stsc || !Fits(stsc, 0, 8)) return MP4_ERR_MALFORMED;
  if (stsc->Payload()[0] != 0) return MP4_ERR_VERSION;
  uint64_t entries = Be32(stsc->Payload() + 4);
  if (entries == 0 || stsc->size < 16 + 12 * entries) return MP4_ERR_MALFORMED;
  const Mp4Box* stco = track->stco;
  if (!stco || !Fits(stco, 0, 8)) return MP4_ERR_MALFORMED;
  if (stco->Payload()[0] != 0) return MP4_ERR_VERSION;
  uint64_t chunks = Be32(stco->Payload() + 4);
  if (chunks == 0 || stco->size < 16 + 4 * chunks) return MP4_ERR_MALFORMED;
  auto entry = [stsc](uint64_t i) { return stsc->Payload() + 8 + 12 * i; };

  uint64_t chunk = 0, chunkFirst = 0;
  if (entries == 1) {
    uint64_t perChunk = Be32(entry(0) + 4);
    if (perChunk == 0) return MP4_ERR_MALFORMED;
    chunk = (n - 1) / perChunk + 1;
    chunkFirst = (chunk - 1) * perChunk + 1;
  } else {
    if (track->entryIndex >= entries || n < track->runFirstSample) {
      track->entryIndex = 0;
      track->runFirstSample = 1;
    }
    uint64_t first = track->runFirstSample;
    for (uint64_t i = track->entryIndex; i < entries && !chunk; ++i) {
      uint64_t firstChunk = Be32(entry(i));
      uint64_t perChunk = Be32(entry(i) + 4);
      uint64_t next = i + 1 < entries ? Be32(entry(i + 1)) : chunks + 1;
      if (next > chunks + 1) next = chunks + 1;
      uint64_t span = next > firstChunk ? next - firstChunk : 0;  // chunks of this entry
      track->entryIndex = i;
      track->runFirstSample = first;
      if (perChunk && n - first < span * perChunk) {
        chunk = firstChunk + (n - first) / perChunk;
        chunkFirst = first + (chunk - firstChunk) * perChunk;
      } else {
        first += span * perChunk;
      }
    }
    if (!chunk) return MP4_ERR_END;
  }
  // chunk offset
  if (chunk == 0 || chunk > chunks) return MP4_ERR_END;
  uint64_t chunkOffset = Be32(stco->Payload() + 8 + 4 * (chunk - 1));
  // sample size
  uint64_t constant = 0, count = 0;
  uint32_t width = 32;
  const Mp4Box* sizes = track->stsz ? track->stsz : track->stz2;
  if (!sizes || !Fits(sizes, 0, 12)) return MP4_ERR_MALFORMED;
  if (track->stsz)
    constant = Be32(sizes->Payload() + 4);
  else
    width = sizes->Payload()[7];
  count = Be32(sizes->Payload() + 8);
  uint64_t offset = 0;
  if (constant) {
    *size = static_cast<uint32_t>(constant);
    offset = chunkOffset + constant * (n - chunkFirst);
  } else {
    if (sizes->Payload()[0] != 0) return MP4_ERR_VERSION;
    if (width != 8 && width != 16 && width != 32) return MP4_ERR_UNSUPPORTED;
    if (count == 0 || !Fits(sizes, 12, count * (width / 8))) return MP4_ERR_MALFORMED;
    if (n > count) return MP4_ERR_END;
    const uint8_t* table = sizes->Payload() + 12;
    if (n == chunkFirst) track->runningOffset = 0;
    if (track->runningOffset == 0)
      for (uint64_t k = chunkFirst; k < n; ++k) track->runningOffset += SizeOf(table, width, k);
    *size = SizeOf(table, width, n);
    offset = chunkOffset + track->runningOffset;
    track->runningOffset += *size;
  }
  if (offset > 0xFFFFFFFFu) return MP4_ERR_MALFORMED;
  return static_cast<int64_t>(offset);
}

int Mp4Open(const wchar_t* path, Mp4Track** out, Mp4TrackInfo* info) {
  if (out) *out = nullptr;
  if (!path || !info) return MP4_ERR_ARG;
  HANDLE handle =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return MP4_ERR_OPEN;
  auto* file = static_cast<Mp4File*>(std::calloc(1, sizeof(Mp4File)));
  if (!file) {
    CloseHandle(handle);
    return MP4_ERR_NO_MEMORY;
  }
  file->handle = handle;
  DWORD high = 0;
  DWORD low = GetFileSize(handle, &high);
  file->size = high ? 0xFFFFFFFFu : low;

  int result = MP4_ERR_NOT_MP4;
  BoxHeader moov{0, Fourcc("moov")};
  int64_t r = Mp4FindBox(&moov, file, 0);
  if (r < 0) {
    result = static_cast<int>(r);
  } else if (r >= 8 && moov.type == Fourcc("moov")) {
    uint64_t left = moov.payload;
    while (left > 0) {
      BoxHeader trak{0, Fourcc("trak")};
      r = Mp4FindBox(&trak, file, left);
      if (r < 0) {
        result = static_cast<int>(r);
        break;
      }
      if (r < 8 || trak.type != Fourcc("trak")) break;
      left -= static_cast<uint64_t>(r);
      left -= trak.payload <= left ? trak.payload : left;
      auto* track = static_cast<Mp4Track*>(std::calloc(1, sizeof(Mp4Track)));
      if (!track) {
        result = MP4_ERR_NO_MEMORY;
        break;
      }
      ResetCursors(track);
      track->file = file;
      uint32_t start = file->position;
      r = Mp4LoadTrackBoxes(track, trak.payload, true);
      if (r < 0) {
        result = static_cast<int>(r);
        FreeBoxes(track);
        std::free(track);
        break;
      }
      Mp4TrackInfo found{};
      int check = Mp4CheckTrack(track, &found);
      if (check == 0) {
        r = Mp4FileRead(file, start, nullptr, 0, false);
        if (r >= 0) r = Mp4LoadTrackBoxes(track, trak.payload, false);
        if (r < 0) {
          FreeBoxes(track);
          std::free(track);
          result = static_cast<int>(r);
          break;
        }
        *info = found;
        if (out)
          *out = track;
        else
          Mp4Close(track);
        return 0;
      }
      FreeBoxes(track);
      std::free(track);
    }
  }
  Mp4FileClose(file);
  return result;
}

int Mp4ReadSample(Mp4Track* track, uint8_t* buffer, uint32_t bufferSize, int32_t timeMs) {
  if (!track || !buffer) return MP4_ERR_ARG;
  uint64_t n = 0;
  if (timeMs == -1) {
    n = track->lastSample + 1;
  } else {
    int64_t at = Mp4SampleForTime(track, static_cast<uint32_t>(timeMs));
    if (at < 0) return static_cast<int>(at);
    n = static_cast<uint64_t>(at);
    ResetCursors(track);
  }
  uint32_t size = 0;
  int64_t offset = Mp4SampleLocation(track, n, &size);
  if (offset < 0) return static_cast<int>(offset);
  if (offset == 0) return MP4_ERR_MALFORMED;
  if (size > bufferSize) return MP4_ERR_BUFFER_TOO_SMALL;
  int64_t r = Mp4FileRead(track->file, static_cast<uint64_t>(offset), buffer, size, false);
  if (r < 0) return static_cast<int>(r);
  track->lastSample = n;
  return static_cast<int>(r);
}

int Mp4Close(Mp4Track* track) {
  if (!track) return MP4_ERR_ARG;
  FreeBoxes(track);
  Mp4FileClose(track->file);
  std::free(track);
  return 0;
}

namespace {

// The boxes inside a payload held in memory, each handed with its type and payload; a box that
// does not fit its parent ends the walk. The visitor answers false to stop.
template <class Visit>
void ForEachBox(const uint8_t* p, uint64_t size, Visit visit) {
  uint64_t at = 0;
  while (size - at >= 8) {
    uint64_t box = Be32(p + at), header = 8;
    const uint32_t type = Be32(p + at + 4);
    if (box == 1) {
      if (size - at < 16) return;
      box = Be64(p + at + 8);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    if (box < header || box > size - at) return;
    if (!visit(type, p + at + header, box - header)) return;
    at += box;
  }
}

// The first child of that type: its payload and size; null when there is none.
const uint8_t* Child(const uint8_t* p, uint64_t size, uint32_t type, uint64_t* childSize) {
  const uint8_t* found = nullptr;
  ForEachBox(p, size, [&](uint32_t t, const uint8_t* payload, uint64_t n) {
    if (t != type) return true;
    found = payload;
    *childSize = n;
    return false;
  });
  return found;
}

// mvhd and mdhd: version, flags, two times, then the time scale (wider times in version 1).
uint32_t TimescaleOf(const uint8_t* header, uint64_t size) {
  if (size < 4 || header[0] > 1) return 0;
  const uint64_t at = header[0] == 1 ? 20 : 12;
  return size >= at + 4 ? Be32(header + at) : 0;
}

bool SeekTo(Mp4File* file, uint32_t at) {
  LONG high = 0;
  if (SetFilePointer(file->handle, static_cast<LONG>(at), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != ERROR_SUCCESS)
    return false;
  file->position = at;
  return true;
}

// The first edit that is not empty, at rate 1: its start in the media and its length in the
// media's time scale (-1 for "to the end"). False when there is none or the box is malformed.
bool ReadEditList(const uint8_t* p, uint64_t size, uint32_t movieScale, uint32_t mediaScale, Mp4Gapless* out) {
  if (size < 8 || p[0] > 1) return false;
  const bool wide = p[0] == 1;
  const uint64_t entry = wide ? 20 : 12;
  const uint64_t count = Be32(p + 4);
  if (count > (size - 8) / entry) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = p + 8 + i * entry;
    const uint64_t duration = wide ? Be64(e) : Be32(e);
    const int64_t start = wide ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
    const uint32_t rate = Be32(e + (wide ? 16 : 8));
    if (start == -1) continue;  // an empty edit: a pause before the media, not part of it
    if (start < 0 || rate != 0x10000) return false;
    out->skip = start;
    // the duration is in the movie's time scale; 0 means the rest of the media
    if (duration == 0 || movieScale == 0)
      out->length = -1;
    else if (duration > (uint64_t{1} << 40))
      return false;
    else
      out->length = static_cast<int64_t>(duration * mediaScale / movieScale);
    return true;
  }
  return false;
}

// " 00000000 DELAY PADDING LENGTH ..." in hexadecimal: the delay and the samples that play.
bool ReadSmpb(const std::string& text, Mp4Gapless* out) {
  std::vector<uint64_t> fields;
  size_t at = 0;
  while (fields.size() < 4) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end - at > 16) return false;
    uint64_t value = 0;
    for (size_t i = at; i < end; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value << 4 | static_cast<uint64_t>(digit);
    }
    fields.push_back(value);
    at = end;
  }
  if (fields[1] > 0xFFFFFFFFu || fields[3] > (uint64_t{1} << 40)) return false;
  out->skip = static_cast<int64_t>(fields[1]);
  out->length = fields[3] ? static_cast<int64_t>(fields[3]) : -1;
  return true;
}

// The iTunes gapless data in moov/udta/meta/ilst, a "----" item named "iTunSMPB".
bool ReadItunesGapless(const uint8_t* udta, uint64_t size, Mp4Gapless* out) {
  uint64_t metaSize = 0, ilstSize = 0;
  const uint8_t* meta = Child(udta, size, Fourcc("meta"), &metaSize);
  if (!meta || metaSize < 4) return false;
  const uint8_t* ilst = Child(meta + 4, metaSize - 4, Fourcc("ilst"), &ilstSize);  // meta is a full box
  if (!ilst) return false;
  bool found = false;
  ForEachBox(ilst, ilstSize, [&](uint32_t type, const uint8_t* item, uint64_t itemSize) {
    if (type != Fourcc("----")) return true;
    uint64_t nameSize = 0, dataSize = 0;
    const uint8_t* name = Child(item, itemSize, Fourcc("name"), &nameSize);
    const uint8_t* data = Child(item, itemSize, Fourcc("data"), &dataSize);
    if (!name || !data || nameSize < 4 || dataSize < 8) return true;
    if (std::string(reinterpret_cast<const char*>(name + 4), nameSize - 4) != "iTunSMPB") return true;
    found = ReadSmpb(std::string(reinterpret_cast<const char*>(data + 8), dataSize - 8), out);
    return false;
  });
  return found;
}

}  // namespace

int Mp4ReadGapless(Mp4Track* track, const Mp4TrackInfo* info, Mp4Gapless* gapless) {
  if (!track || !info || !gapless || !track->file) return MP4_ERR_ARG;
  *gapless = Mp4Gapless{};
  if (track->mdhd) gapless->timescale = TimescaleOf(track->mdhd->Payload(), track->mdhd->PayloadSize());
  if (!gapless->timescale) return 0;
  // the movie box whole: it lies in the file, and is small beside the media it describes
  Mp4File* file = track->file;
  const uint32_t kept = file->position;
  BoxHeader moov{0, Fourcc("moov")};
  int64_t r = SeekTo(file, 0) ? Mp4FindBox(&moov, file, 0) : MP4_ERR_READ;
  std::vector<uint8_t> body;
  if (r >= 8 && moov.type == Fourcc("moov") && moov.payload <= uint64_t{file->size} - file->position) {
    body.resize(moov.payload);
    r = Mp4FileRead(file, 0, body.data(), moov.payload, false);
    if (r != moov.payload) body.clear();
  }
  if (!SeekTo(file, kept)) return MP4_ERR_READ;
  if (body.empty()) return r < 0 ? static_cast<int>(r) : 0;
  uint32_t movieScale = 0;
  const uint8_t* edits = nullptr;
  uint64_t editsSize = 0;
  const uint8_t* udta = nullptr;
  uint64_t udtaSize = 0;
  ForEachBox(body.data(), body.size(), [&](uint32_t type, const uint8_t* p, uint64_t n) {
    if (type == Fourcc("mvhd")) {
      movieScale = TimescaleOf(p, n);
    } else if (type == Fourcc("udta")) {
      udta = p;
      udtaSize = n;
    } else if (type == Fourcc("trak") && !edits) {
      uint64_t tkhdSize = 0, edtsSize = 0;
      const uint8_t* tkhd = Child(p, n, Fourcc("tkhd"), &tkhdSize);
      if (tkhd && tkhdSize >= 16 && tkhd[0] == 0 && (Be32(tkhd + 12) & 0xFFFF) == info->trackId)
        if (const uint8_t* edts = Child(p, n, Fourcc("edts"), &edtsSize))
          edits = Child(edts, edtsSize, Fourcc("elst"), &editsSize);
    }
    return true;
  });
  Mp4Gapless stated = *gapless;
  if ((edits && ReadEditList(edits, editsSize, movieScale, gapless->timescale, &stated)) ||
      (udta && ReadItunesGapless(udta, udtaSize, &stated)))
    *gapless = stated;
  return 0;
}

int64_t Mp4SampleTime(Mp4Track* track, uint64_t n) {
  if (!track || !track->stts || n == 0) return MP4_ERR_ARG;
  const Mp4Box* stts = track->stts;
  if (!Fits(stts, 0, 8)) return MP4_ERR_MALFORMED;
  uint64_t count = Be32(stts->Payload() + 4);
  if (stts->size < 16 + 8 * count) return MP4_ERR_MALFORMED;
  uint64_t first = 1, time = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = stts->Payload() + 8 + 8 * i;
    const uint64_t samples = Be32(entry), delta = Be32(entry + 4);
    if (n < first + samples) return static_cast<int64_t>(time + (n - first) * delta);
    first += samples;
    time += samples * delta;
  }
  return MP4_ERR_END;
}
