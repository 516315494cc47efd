// aacstreamconv: rewraps the ADTS and LOAS test streams into the transports no Debian muxer
// writes: ADIF (header with a PCE, then the raw data blocks), raw access units with their
// AudioSpecificConfig, LOAS with an explicit configuration, and LATM without the LOAS sync
// layer; and adds SBR payloads to LC streams (SbrPayloadWriter).
//
// Raw access units are stored in the "length-prefixed access unit" container (.rawau) that
// aacdecode reads: for each access unit a 4-byte big-endian byte count, then the unit's bytes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "dec.aacv2/dedududiziz/tests/SbrPayloadWriter.h"
#include "dec.aacv2/dedududiziz/tests/StreamBits.h"

namespace {

using lumetra::aactest::BitReader;
using lumetra::aactest::BitWriter;
using Bytes = std::vector<uint8_t>;

// False means the file could not be opened; an empty file succeeds with an empty buffer, and
// `error` in the callers stays empty either way.
bool ReadAll(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteAll(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// The fields of a program_config_element in bitstream coding. The element counts are not stored:
// WritePce takes them from the list sizes, so a list can be edited without updating anything else.
// In `cc` the isCpe bit carries the independently-switched flag of the coupling element.
struct Pce {
  struct Element {
    uint32_t isCpe = 0;
    uint32_t tag = 0;
  };
  uint32_t tag = 0, objectType = 1, sfIndex = 4;
  std::vector<Element> front, side, back, cc;
  std::vector<uint32_t> lfe, assoc;
  uint32_t monoPresent = 0, monoElement = 0, stereoPresent = 0, stereoElement = 0;
  uint32_t matrixPresent = 0, matrixIdx = 0, pseudoSurround = 0;
  Bytes comment;
};

// Reads a program_config_element whose byte alignment counts from bit `alignStart`.
Pce ReadPce(BitReader& br, size_t alignStart) {
  Pce p;
  p.tag = br.Read(4);
  p.objectType = br.Read(2);
  p.sfIndex = br.Read(4);
  // The counts come before all the lists and have to be kept until then. Declarators are evaluated
  // left to right, so these reads happen in bitstream order; as arguments of a single function
  // call they would have no fixed order.
  uint32_t nf = br.Read(4), ns = br.Read(4), nb = br.Read(4), nl = br.Read(2);
  uint32_t na = br.Read(3), nc = br.Read(4);
  if ((p.monoPresent = br.Read(1))) p.monoElement = br.Read(4);
  if ((p.stereoPresent = br.Read(1))) p.stereoElement = br.Read(4);
  if ((p.matrixPresent = br.Read(1))) {
    p.matrixIdx = br.Read(2);
    p.pseudoSurround = br.Read(1);
  }
  auto readList = [&](std::vector<Pce::Element>& list, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      Pce::Element e;
      e.isCpe = br.Read(1);
      e.tag = br.Read(4);
      list.push_back(e);
    }
  };
  // The list order is fixed by the syntax: front, side, back, LFE, associated data, coupling. LFE
  // and data entries are a bare 4-bit tag without the leading flag.
  readList(p.front, nf);
  readList(p.side, ns);
  readList(p.back, nb);
  for (uint32_t i = 0; i < nl; ++i) p.lfe.push_back(br.Read(4));
  for (uint32_t i = 0; i < na; ++i) p.assoc.push_back(br.Read(4));
  readList(p.cc, nc);
  while ((br.Pos() - alignStart) % 8 != 0) br.Read(1);
  // The comment length sits on the byte boundary reached just above, so a wrong `alignStart` would
  // turn padding into a length and misread what follows.
  uint32_t commentBytes = br.Read(8);
  for (uint32_t i = 0; i < commentBytes; ++i) p.comment.push_back(static_cast<uint8_t>(br.Read(8)));
  return p;
}

// Mirrors ReadPce field by field; a change to one needs the same change in the other.
// BitWriter::Put keeps just the low bits of a value, so the lists must fit their count fields: 15
// entries for front, side, back and coupling, 3 LFE, 7 data elements and 255 comment bytes. A Pce
// filled by ReadPce meets these limits by construction.
void WritePce(BitWriter& bw, const Pce& p, size_t alignStart) {
  bw.Put(p.tag, 4);
  bw.Put(p.objectType, 2);
  bw.Put(p.sfIndex, 4);
  bw.Put(static_cast<uint32_t>(p.front.size()), 4);
  bw.Put(static_cast<uint32_t>(p.side.size()), 4);
  bw.Put(static_cast<uint32_t>(p.back.size()), 4);
  bw.Put(static_cast<uint32_t>(p.lfe.size()), 2);
  bw.Put(static_cast<uint32_t>(p.assoc.size()), 3);
  bw.Put(static_cast<uint32_t>(p.cc.size()), 4);
  bw.Put(p.monoPresent, 1);
  if (p.monoPresent) bw.Put(p.monoElement, 4);
  bw.Put(p.stereoPresent, 1);
  if (p.stereoPresent) bw.Put(p.stereoElement, 4);
  bw.Put(p.matrixPresent, 1);
  if (p.matrixPresent) {
    bw.Put(p.matrixIdx, 2);
    bw.Put(p.pseudoSurround, 1);
  }
  for (const auto* list : {&p.front, &p.side, &p.back}) {
    for (const auto& e : *list) {
      bw.Put(e.isCpe, 1);
      bw.Put(e.tag, 4);
    }
  }
  for (uint32_t t : p.lfe) bw.Put(t, 4);
  for (uint32_t t : p.assoc) bw.Put(t, 4);
  for (const auto& e : p.cc) {
    bw.Put(e.isCpe, 1);
    bw.Put(e.tag, 4);
  }
  // The padding is recomputed because it depends on where the PCE lands. A plain stereo layout
  // takes 39 bits up to here: with `alignStart` 0 and the PCE starting at bit 16 it ends at 55 and
  // gets one pad bit, while starting at bit 25 it ends at 64 and gets none.
  bw.Align(alignStart);
  bw.Put(static_cast<uint32_t>(p.comment.size()), 8);
  for (uint8_t c : p.comment) bw.Put(c, 8);
}

// The layout a channel_configuration stands for, with instance tags counted per element
// kind from 0, as the encoder assigns them.
bool PceForConfiguration(uint32_t config, uint32_t objectType, uint32_t sfIndex, Pce& p) {
  // Clears whatever the caller's object held, since the cases below set just the lists they need.
  p = Pce{};
  p.objectType = objectType;
  p.sfIndex = sfIndex;
  // Each pair is {isCpe, tag}. Single channels, pairs and LFEs count their tags separately:
  // configuration 4 has single channels 0 and 1 around pair 0, and configuration 6 has pairs 0 and
  // 1 next to LFE 0.
  switch (config) {
    case 1:
      p.front = {{0, 0}};
      break;
    case 2:
      p.front = {{1, 0}};
      break;
    case 3:
      p.front = {{0, 0}, {1, 0}};
      break;
    case 4:
      p.front = {{0, 0}, {1, 0}};
      p.back = {{0, 1}};
      break;
    case 5:
      p.front = {{0, 0}, {1, 0}};
      p.back = {{1, 1}};
      break;
    case 6:
      p.front = {{0, 0}, {1, 0}};
      p.back = {{1, 1}};
      p.lfe = {0};
      break;
    case 7:
      p.front = {{0, 0}, {1, 0}};
      p.side = {{1, 1}};
      p.back = {{1, 2}};
      p.lfe = {0};
      break;
    default:
      return false;
  }
  return true;
}

// One frame's header fields and its raw data block, with the ADTS header and any CRC already
// removed.
struct AdtsFrame {
  uint32_t id = 0, profile = 0, sfIndex = 0, channelConfig = 0, fullness = 0;
  Bytes payload;  // the raw data block
};

// Walks from frame to frame by the length field and does not search for a sync word, so a gap
// between frames is an error. Up to six bytes left at the end are ignored. Input without a frame
// returns false with `error` empty, which the callers report as "cannot read"; on success `frames`
// has at least one entry, and the callers rely on that for front().
bool SplitAdts(const Bytes& in, std::vector<AdtsFrame>& frames, std::string& error) {
  size_t pos = 0;
  while (pos + 7 <= in.size()) {
    BitReader br(in.data() + pos, in.size() - pos);
    if (br.Read(12) != 0xFFF) {
      error = "no ADTS sync word at byte " + std::to_string(pos);
      return false;
    }
    AdtsFrame f;
    f.id = br.Read(1);
    br.Read(2);
    uint32_t protectionAbsent = br.Read(1);
    f.profile = br.Read(2);
    f.sfIndex = br.Read(4);
    br.Read(1);
    f.channelConfig = br.Read(3);
    br.Read(4);
    uint32_t length = br.Read(13);
    f.fullness = br.Read(11);
    uint32_t blocks = br.Read(2);
    // The length field counts the header too, which is 9 bytes when a CRC follows it. A frame of
    // length 200 with a CRC therefore has a payload of 191 bytes.
    size_t header = protectionAbsent ? 7 : 9;
    if (blocks != 0) {
      error = "ADTS frames with several raw data blocks are not supported";
      return false;
    }
    // Besides catching truncation, the lower bound keeps the payload range below from running
    // backwards and guarantees that `pos` advances.
    if (length < header || pos + length > in.size()) {
      error = "truncated ADTS frame at byte " + std::to_string(pos);
      return false;
    }
    f.payload.assign(in.begin() + static_cast<long>(pos + header), in.begin() + static_cast<long>(pos + length));
    frames.push_back(std::move(f));
    pos += length;
  }
  return !frames.empty();
}

// The in-band PCE of a raw data block that starts with one (the encoder's PCE mode).
bool LeadingPce(const AdtsFrame& f, Pce& p) {
  BitReader br(f.payload.data(), f.payload.size());
  // Element id 5 is a program_config_element. The reader starts at the raw data block, so the
  // PCE's alignment counts from bit 0, which includes these three id bits.
  if (br.Read(3) != 5) return false;
  p = ReadPce(br, 0);
  // The reader delivers zeros past the end instead of failing, so a PCE cut short shows up just
  // here.
  return !br.Overrun();
}

bool StreamPce(const AdtsFrame& first, Pce& p, std::string& error) {
  // Configuration 0 means the layout is described in the stream itself, so it is taken from the
  // first frame; other values are translated from the table.
  if (first.channelConfig == 0) {
    if (!LeadingPce(first, p)) {
      error = "channel configuration 0 without a leading PCE";
      return false;
    }
    return true;
  }
  // The ADTS profile goes into the PCE unchanged, as both use the same 2-bit coding (LC is 1).
  // WriteAsc has to add 1 because audioObjectType counts LC as 2.
  if (!PceForConfiguration(first.channelConfig, first.profile, first.sfIndex, p)) {
    error = "no PCE for channel configuration " + std::to_string(first.channelConfig);
    return false;
  }
  return true;
}

// The sampling_frequency_index of twice a rate index's rate (the SBR output rate).
uint32_t DoubleRateIndex(uint32_t sfIndex) { return sfIndex >= 3 ? sfIndex - 3 : sfIndex; }

// An AudioSpecificConfig for the first frame: LC, or with `sbr` the explicit hierarchical
// signalling of SBR (audioObjectType 5, the extension rate, then the LC core).
bool WriteAsc(BitWriter& asc, const AdtsFrame& first, bool sbr, std::string& error) {
  if (sbr) {
    asc.Put(5, 5);
    asc.Put(first.sfIndex, 4);
    asc.Put(first.channelConfig, 4);
    // For a 22050 Hz core (index 7) this writes index 4, 44100 Hz. The core's own index has
    // already been written above.
    asc.Put(DoubleRateIndex(first.sfIndex), 4);
    asc.Put(first.profile + 1, 5);
  } else {
    asc.Put(first.profile + 1, 5);  // audioObjectType: Main 1, LC 2
    asc.Put(first.sfIndex, 4);
    asc.Put(first.channelConfig, 4);
  }
  // These bits belong to the core coder and follow in both forms. They bring a plain configuration
  // to 16 bits and one with SBR to 25, the rest of its last byte staying zero.
  asc.Put(0, 1);  // frameLengthFlag: 1024
  asc.Put(0, 1);  // dependsOnCoreCoder
  asc.Put(0, 1);  // extensionFlag
  // With configuration 0 the decoder learns the layout from the PCE written here, which the syntax
  // places directly after the three flags.
  if (first.channelConfig == 0) {
    Pce p;
    if (!StreamPce(first, p, error)) return false;
    WritePce(asc, p, 0);
  }
  return true;
}

// The AudioSpecificConfig describes the first frame and is written once, so the stream is expected
// to keep its rate and layout throughout.
int AdtsToRaw(const std::string& inPath, const std::string& auPath, const std::string& ascPath, bool sbr) {
  Bytes in;
  std::vector<AdtsFrame> frames;
  std::string error;
  if (!ReadAll(inPath, in) || !SplitAdts(in, frames, error)) {
    std::cerr << "aacstreamconv: " << inPath << ": " << (error.empty() ? "cannot read" : error) << "\n";
    return 1;
  }
  const AdtsFrame& first = frames.front();
  BitWriter asc;
  if (!WriteAsc(asc, first, sbr, error)) {
    std::cerr << "aacstreamconv: " << error << "\n";
    return 1;
  }
  Bytes units;
  for (const auto& f : frames) {
    uint32_t n = static_cast<uint32_t>(f.payload.size());
    // Byte count, most significant byte first: 300 bytes give 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) units.push_back(static_cast<uint8_t>(n >> shift));
    units.insert(units.end(), f.payload.begin(), f.payload.end());
  }
  if (!WriteAll(auPath, units) || !WriteAll(ascPath, asc.Data())) return 1;
  return 0;
}

int AdtsToAdif(const std::string& inPath, const std::string& outPath, bool constantRate) {
  Bytes in;
  std::vector<AdtsFrame> frames;
  std::string error;
  Pce p;
  if (!ReadAll(inPath, in) || !SplitAdts(in, frames, error) || !StreamPce(frames.front(), p, error)) {
    std::cerr << "aacstreamconv: " << inPath << ": " << (error.empty() ? "cannot read" : error) << "\n";
    return 1;
  }
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
  const AdtsFrame& first = frames.front();
  size_t payloadBytes = 0;
  for (const auto& f : frames) payloadBytes += f.payload.size();
  // Each frame stands for 1024 samples per channel at the core rate. An index outside the table
  // counts as 44100 Hz, which keeps the lookup in range.
  double seconds = static_cast<double>(frames.size()) * 1024.0 / kRates[first.sfIndex < 13 ? first.sfIndex : 4];
  // The average rate over the whole file, rounded down: 100 frames of 400 bytes at 44100 Hz last
  // about 2.32 s and give 137812 bit/s.
  uint32_t bitrate = static_cast<uint32_t>(static_cast<double>(payloadBytes) * 8.0 / seconds);

  BitWriter bw;
  for (char c : std::string("ADIF")) bw.Put(static_cast<uint8_t>(c), 8);
  bw.Put(0, 1);                     // copyright_id_present
  bw.Put(0, 1);                     // original_copy
  bw.Put(0, 1);                     // home
  bw.Put(constantRate ? 0 : 1, 1);  // bitstream_type
  bw.Put(bitrate & 0x7FFFFF, 23);
  bw.Put(0, 4);  // num_program_config_elements - 1
  // The field exists just in constant-rate headers, so variable-rate ones must omit it altogether.
  // In ADTS 0x7FF marks variable rate and is no fill level, hence the 0; the largest other value,
  // 2046 * 32 = 65472, fits the 20 bits.
  if (constantRate) bw.Put(first.fullness == 0x7FF ? 0 : first.fullness * 32, 20);
  // The PCE starts at bit 63, or 83 at constant rate, so its alignment is counted from the start
  // of the file and not from its own first bit.
  WritePce(bw, p, 0);
  bw.Align(0);
  Bytes out = bw.Data();
  // ADIF keeps no frame lengths: the blocks follow each other directly and a decoder finds the
  // next one by parsing the current one to its end.
  for (const auto& f : frames) out.insert(out.end(), f.payload.begin(), f.payload.end());
  return WriteAll(outPath, out) ? 0 : 1;
}

// Drops the 3-byte LOAS header (11 sync bits, 13 length bits) and stores the rest of each frame
// unchanged.
int LoasToLatm(const std::string& inPath, const std::string& outPath) {
  Bytes in, out;
  if (!ReadAll(inPath, in)) return 1;
  size_t pos = 0;
  while (pos + 3 <= in.size()) {
    BitReader br(in.data() + pos, 3);
    if (br.Read(11) != 0x2B7) {
      std::cerr << "aacstreamconv: no LOAS sync word at byte " << pos << "\n";
      return 1;
    }
    uint32_t length = br.Read(13);
    // An incomplete last frame ends the conversion and the frames before it are still written,
    // unlike a wrong sync word, which fails without output.
    if (pos + 3 + length > in.size()) break;
    // each AudioMuxElement in the length-prefixed container, as raw access units travel
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), in.begin() + static_cast<long>(pos + 3), in.begin() + static_cast<long>(pos + 3 + length));
    pos += 3 + length;
  }
  return WriteAll(outPath, out) ? 0 : 1;
}

// LOAS with a StreamMuxConfig in every frame (audioMuxVersion 0, one program and layer,
// frameLengthType 0), its AudioSpecificConfig as WriteAsc makes it.
int AdtsToLoas(const std::string& inPath, const std::string& outPath, bool sbr) {
  Bytes in, out;
  std::vector<AdtsFrame> frames;
  std::string error;
  if (!ReadAll(inPath, in) || !SplitAdts(in, frames, error)) {
    std::cerr << "aacstreamconv: " << inPath << ": " << (error.empty() ? "cannot read" : error) << "\n";
    return 1;
  }
  for (const auto& f : frames) {
    BitWriter mux;
    // A 0 here announces that the configuration follows, so a decoder can start at any frame.
    mux.Put(0, 1);  // useSameStreamMux
    mux.Put(0, 1);  // audioMuxVersion
    mux.Put(1, 1);  // allStreamsSameTimeFraming
    mux.Put(0, 6);  // numSubFrames
    mux.Put(0, 4);  // numProgram
    mux.Put(0, 3);  // numLayer
    // Taken from the first frame for the whole stream, so that the repeated configuration never
    // changes.
    if (!WriteAsc(mux, frames.front(), sbr, error)) {
      std::cerr << "aacstreamconv: " << error << "\n";
      return 1;
    }
    mux.Put(0, 3);     // frameLengthType
    mux.Put(0xFF, 8);  // latmBufferFullness
    mux.Put(0, 1);     // otherDataPresent
    mux.Put(0, 1);     // crcCheckPresent
    size_t n = f.payload.size();
    // The length is a run of 255s closed by a byte below 255, which must be written even when it
    // is 0: 600 becomes 255, 255, 90 and 510 becomes 255, 255, 0.
    for (; n >= 255; n -= 255) mux.Put(255, 8);
    mux.Put(static_cast<uint32_t>(n), 8);
    // The payload goes in bit by bit because it seldom starts on a byte boundary; a plain 16-bit
    // configuration puts it 5 bits into a byte.
    for (uint8_t b : f.payload) mux.Put(b, 8);
    mux.Align(0);
    const size_t length = mux.Data().size();
    // The LOAS length field has 13 bits, so 8191 bytes is the largest frame that can be announced.
    if (length >= 8192) {
      std::cerr << "aacstreamconv: a LOAS frame of " << length << " bytes\n";
      return 1;
    }
    // The sync word 0x2B7 fills the first byte and the top three bits of the second; the length
    // takes the remaining 13. A frame of 300 bytes starts with 56 E1 2C.
    out.push_back(0x56);
    out.push_back(static_cast<uint8_t>(0xE0 | (length >> 8)));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), mux.Data().begin(), mux.Data().end());
  }
  return WriteAll(outPath, out) ? 0 : 1;
}

int AddSbr(const std::string& inPath, const std::string& outPath, const std::vector<std::string>& words) {
  Bytes in, out;
  lumetra::aactest::SbrStreamOptions options;
  std::string error;
  // The steps run in this order and stop at the first failure, so the output file is not touched
  // unless reading, option parsing and rewriting have all succeeded.
  if (!ReadAll(inPath, in) || !lumetra::aactest::ParseSbrOptions(words, options, error) ||
      !lumetra::aactest::AddSbrToAdts(in, out, options, error)) {
    std::cerr << "aacstreamconv: " << inPath << ": " << (error.empty() ? "cannot read" : error) << "\n";
    return 1;
  }
  return WriteAll(outPath, out) ? 0 : 1;
}

int Usage() {
  std::cerr << "usage: aacstreamconv adts2raw IN.aac OUT.rawau OUT.asc [-sbr]\n"
               "       aacstreamconv adts2loas IN.aac OUT.loas [-sbr]\n"
               "       aacstreamconv addsbr IN.aac OUT.aac [key=value ...]\n"
               "       aacstreamconv adts2adif IN.aac OUT.adif [-cbr]\n"
               "       aacstreamconv loas2latm IN.loas OUT.latm\n";
  // Exit status 2 tells a wrong command line from a failed conversion, which returns 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 4 || args.size() == 5) && args[0] == "adts2raw")
    return AdtsToRaw(args[1], args[2], args[3], args.size() == 5 && args[4] == "-sbr");
  if ((args.size() == 3 || args.size() == 4) && args[0] == "adts2loas")
    return AdtsToLoas(args[1], args[2], args.size() == 4 && args[3] == "-sbr");
  // The words after OUT are passed on as they are, so their number is not limited; with none, the
  // defaults of SbrStreamOptions apply.
  if (args.size() >= 3 && args[0] == "addsbr")
    return AddSbr(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  if ((args.size() == 3 || args.size() == 4) && args[0] == "adts2adif")
    return AdtsToAdif(args[1], args[2], args.size() == 4 && args[3] == "-cbr");
  if (args.size() == 3 && args[0] == "loas2latm") return LoasToLatm(args[1], args[2]);
  return Usage();
}
