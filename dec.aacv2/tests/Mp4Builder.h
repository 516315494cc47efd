// A builder of small MP4 files for the box reader's tests and fuzz seeds: boxes from their
// type and payload, and one AAC sound track whose tables and boxes a test can change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::mp4test {

inline std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string Box(const std::string& type, const std::string& payload) {
  return Be32(static_cast<uint32_t>(payload.size() + 8)) + type + payload;
}
inline std::string FullBox(const std::string& type, uint8_t version, uint32_t flags, const std::string& payload) {
  return Box(type, std::string(1, static_cast<char>(version)) + Be32(flags).substr(1) + payload);
}

struct TrackSpec {
  uint32_t trackId = 1;
  uint32_t tkhdFlags = 1;
  std::string handler = "soun";
  uint32_t timescale = 44100, duration = 13230000;
  std::vector<std::pair<uint32_t, uint32_t>> stts = {{300, 1024}};
  std::vector<std::pair<uint32_t, uint32_t>> stsc = {{
      1,
      10,
  }};  // first chunk, samples per chunk
  std::vector<uint32_t> sizes = std::vector<uint32_t>(300, 100);
  uint32_t chunks = 30;
  uint32_t chunkOffsetBase = 0;  // added to every chunk offset (the mdat's place)
  std::string dref = FullBox("dref", 0, 0, Be32(1) + FullBox("url ", 0, 1, ""));
  std::string tkhd;        // empty: made from the fields above
  uint32_t sttsCount = 0;  // non-zero: stored in place of the real entry count
  std::string edts;        // an edit box of the trak, after its tkhd

  std::string Trak() const {
    std::string tk =
        tkhd.empty() ? FullBox("tkhd", 0, tkhdFlags, Be32(0) + Be32(0) + Be32(trackId) + std::string(68, '\0')) : tkhd;
    std::string mdhd = FullBox("mdhd", 0, 0, Be32(0) + Be32(0) + Be32(timescale) + Be32(duration) + Be32(0));
    std::string hdlr = FullBox("hdlr", 0, 0, Be32(0) + handler + std::string(12, '\0') + "snd" + std::string(1, '\0'));
    std::string es = std::string("\x03\x19", 2) + Be16(1) + std::string(1, '\0') + std::string("\x04\x11\x40\x15", 4) +
                     std::string(12, '\0') + std::string("\x05\x02\x12\x10", 4) + std::string("\x06\x01\x02", 3);
    std::string esds = FullBox("esds", 0, 0, es);
    std::string mp4a = Box("mp4a", std::string(6, '\0') + Be16(1) + std::string(8, '\0') + Be16(2) + Be16(16) +
                                       Be16(0) + Be16(0) + Be32(44100u << 16) + esds);
    std::string stsd = FullBox("stsd", 0, 0, Be32(1) + mp4a);
    std::string sttsBody = Be32(sttsCount ? sttsCount : static_cast<uint32_t>(stts.size()));
    for (auto [count, delta] : stts) sttsBody += Be32(count) + Be32(delta);
    std::string stscBody = Be32(static_cast<uint32_t>(stsc.size()));
    for (auto [first, per] : stsc) stscBody += Be32(first) + Be32(per) + Be32(1);
    std::string stszBody = Be32(0) + Be32(static_cast<uint32_t>(sizes.size()));
    for (uint32_t s : sizes) stszBody += Be32(s);
    std::string stcoBody = Be32(chunks);
    for (uint32_t c = 0; c < chunks; ++c) stcoBody += Be32(chunkOffsetBase + 1000 * c);
    std::string stbl = Box("stbl", stsd + FullBox("stts", 0, 0, sttsBody) + FullBox("stsc", 0, 0, stscBody) +
                                       FullBox("stsz", 0, 0, stszBody) + FullBox("stco", 0, 0, stcoBody));
    std::string minf = Box("minf", Box("dinf", dref) + stbl);
    return Box("trak", tk + edts + Box("mdia", mdhd + hdlr + minf));
  }
};

inline std::string Ftyp() { return Box("ftyp", "M4A " + Be32(0) + "isomM4A "); }

// ftyp, moov and an mdat big enough for every chunk offset (offsets count from the mdat's start).
// Boxes of the moov beside its tracks (an mvhd, a udta) come before them.
inline std::string Movie(const std::vector<TrackSpec>& tracks, bool moovFirst = true,
                         const std::string& moovHead = "") {
  std::string mdat = Box("mdat", std::string(40000, '\x11'));
  std::vector<TrackSpec> placed = tracks;
  std::string moov;
  for (int pass = 0; pass < 2; ++pass) {
    size_t mdatAt = moovFirst ? Ftyp().size() + moov.size() : Ftyp().size();
    std::string body = moovHead;
    for (TrackSpec& t : placed) {
      t.chunkOffsetBase = static_cast<uint32_t>(mdatAt + 8);
      body += t.Trak();
    }
    moov = Box("moov", body);
  }
  return moovFirst ? Ftyp() + moov + mdat : Ftyp() + mdat + moov;
}

}  // namespace lumetra::mp4test
