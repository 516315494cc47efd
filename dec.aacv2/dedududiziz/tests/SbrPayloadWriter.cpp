// The SBR payload writer: element boundaries found with the decoder's own element parsers,
// sbr_extension_data() written field by field in the standard's order, and ADTS headers
// rewritten for the longer frames.
#include "dec.aacv2/dedududiziz/tests/SbrPayloadWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "dec.aacv2/dedududiziz/BitReader.h"
#include "dec.aacv2/dedududiziz/ChannelElement.h"
#include "dec.aacv2/dedududiziz/DecoderCore.h"
#include "dec.aacv2/dedududiziz/SbrFreqTables.h"
#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"
#include "dec.aacv2/dedududiziz/tests/StreamBits.h"

namespace lumetra::aactest {

namespace {

using Bytes = std::vector<uint8_t>;
using Tree = const int8_t (*)[2];

// Codewords of a decode tree: value -> (bits, length).
class HuffEncoder {
public:
  // Expands the whole tree once, from root node 0 with an empty codeword, so that later writes are
  // plain map lookups.
  explicit HuffEncoder(Tree tree) { Walk(tree, 0, 0, 0); }
  bool Has(int value) const { return codes_.count(value) != 0; }
  // Writes the codeword for value, and map::at throws if the tree has no such value. Callers that
  // want to test first use Has, as WriteEnvelope does.
  void Put(BitWriter& bw, int value) const {
    const auto& c = codes_.at(value);
    bw.Put(c.first, c.second);
  }

private:
  // Depth-first walk that inverts the decoder's tree. A non-negative entry is the index of the
  // next node; a negative one is a leaf holding value - 64, so -64 stands for 0, -61 for 3 and -67
  // for -3. The branch taken is appended as the low bit of the codeword: right then left gives
  // binary 10 with length 2.
  void Walk(Tree tree, int node, uint32_t bits, int length) {
    for (int b = 0; b < 2; ++b) {
      const int next = tree[node][b];
      if (next < 0)
        codes_[next + 64] = {(bits << 1) | static_cast<uint32_t>(b), length + 1};
      else
        Walk(tree, next, (bits << 1) | static_cast<uint32_t>(b), length + 1);
    }
  }
  // Signed value to (codeword, bit count). The length has to be kept because leading zero bits are
  // part of a codeword.
  std::map<int, std::pair<uint32_t, int>> codes_;
};

// One encoder for each decoder tree the writer needs. In the names t and f mean deltas along time
// and along frequency, and Bal marks the balance channel of a coupled pair. There is no noise book
// along frequency: WriteNoise takes the 3.0 dB envelope books for that.
struct Books {
  HuffEncoder tEnv15{aacdec::kSbr_t_huffman_env_1_5dB}, fEnv15{aacdec::kSbr_f_huffman_env_1_5dB};
  HuffEncoder tBal15{aacdec::kSbr_t_huffman_env_bal_1_5dB}, fBal15{aacdec::kSbr_f_huffman_env_bal_1_5dB};
  HuffEncoder tEnv30{aacdec::kSbr_t_huffman_env_3_0dB}, fEnv30{aacdec::kSbr_f_huffman_env_3_0dB};
  HuffEncoder tBal30{aacdec::kSbr_t_huffman_env_bal_3_0dB}, fBal30{aacdec::kSbr_f_huffman_env_bal_3_0dB};
  HuffEncoder tNoise{aacdec::kSbr_t_huffman_noise_3_0dB}, tNoiseBal{aacdec::kSbr_t_huffman_noise_bal_3_0dB};
  HuffEncoder iidDf{aacdec::kPs_iid_default_df}, iidDt{aacdec::kPs_iid_default_dt};
  HuffEncoder iidFineDf{aacdec::kPs_iid_fine_df}, iidFineDt{aacdec::kPs_iid_fine_dt};
  HuffEncoder iccDf{aacdec::kPs_icc_df}, iccDt{aacdec::kPs_icc_dt};
};

// A small linear congruential generator. A given seed yields the same numbers on every platform,
// so the same options and input produce the same stream; adding, removing or reordering a draw
// changes everything drawn after it.
class Lcg {
public:
  explicit Lcg(uint32_t seed) : s_(seed * 2654435761u + 12345u) {}
  uint32_t Next() {
    s_ = s_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat with short periods, so the lowest eight are dropped
    // before Below takes a remainder.
    return s_ >> 8;
  }
  // Gives 0 to n - 1, and 0 without drawing when n is not positive.
  int Below(int n) { return n > 0 ? static_cast<int>(Next() % static_cast<uint32_t>(n)) : 0; }

private:
  uint32_t s_;
};

// The time layout of one channel's frame. Borders are in time slots, with a frame nominally
// covering 0 to 16; envelope e spans [tE[e], tE[e + 1]). Five envelopes at most need six borders,
// and the last border may reach 19 when varBord1 is 3.
struct Grid {
  int frameClass = 0, numEnv = 1;
  int tE[6] = {0, 16};
  int freqRes[5] = {1};
  int pointer = 0;
  int varBord0 = 0, varBord1 = 0;
  // Kept beside tE because the stream carries these steps, not the borders: a value of 0 means 2
  // slots and 1 means 4. rel0 counts forward from the first border, rel1 backward from the last
  // one.
  std::vector<int> rel0, rel1;  // bs_rel_bord values (steps 2 rel + 2)
  int numNoise = 1;
};

// What the writer keeps per channel, in decoded units, to code deltas along time.
struct ChannelCoder {
  // Indexed by high-resolution band even when the envelope was sent in low resolution, so the next
  // envelope finds its reference in either resolution. Balance values are stored doubled here and
  // halved again when read.
  double prevEnv[48] = {};
  double prevNoise[5] = {};
  int prevEnd = 16;  // the last border of the previous frame's grid
};

// The part of the decoder's frequency tables the writer needs: band counts for the
// high-resolution, low-resolution and noise tables, the band borders, and the range kx to k2 over
// which the envelope levels slope down.
struct Tables {
  int nHigh = 0, nLow = 0, nQ = 0, kx = 0, k2 = 0;
  uint8_t fHigh[49] = {}, fLow[25] = {};
};

// Produces the SBR payloads of one channel element over the whole stream. Write must be called
// once per frame in order, because each call codes deltas against what the previous one left in
// coders_ and in the PS members. A frame is built as grid, delta directions, inverse filtering,
// envelopes, noise and sinusoids, the order in which the decoder reads them. The parameter values
// are synthetic, formulas plus random draws, and are not derived from the audio.
class FrameWriter {
public:
  FrameWriter(const SbrStreamOptions& o, const Tables& t, int channels)
      : o_(o), t_(t), channels_(channels), rng_(o.seed) {}

  int Channels() const { return channels_; }

  // sbr_extension_data() of one frame as the bytes after extension_type, whose first byte
  // holds only its low four bits; returns the extension_type.
  int Write(int frame, Bytes& payload) {
    BitWriter data;
    // Frame 0 satisfies this for any interval, so a decoder gets its header before the first data.
    // The max keeps an interval of 0 from dividing by zero; it then means a header in every frame.
    const bool header = frame % std::max(1, o_.headerInterval) == 0;
    data.Put(header ? 1 : 0, 1);
    if (header) WriteHeader(data);
    if (channels_ == 1)
      WriteSingle(data, frame, header);
    else
      WritePair(data, frame, header);
    // pad so that the four bits of extension_type, the CRC and the data fill whole bytes
    const size_t prefix = 4 + (o_.crc ? 10 : 0);
    BitWriter all;
    all.Put(0, 4);  // placeholder for the extension_type nibble's bits, not stored
    size_t bits = data.Bits();
    // Example without CRC: 53 data bits and the 4-bit prefix make 57, one past a byte boundary, so
    // 7 fill bits bring the total to 64. The outer remainder turns a pad of 8 into 0.
    size_t pad = (8 - (prefix + bits) % 8) % 8;
    if (o_.crc) {
      // CRC-10 over the data and the fill bits (generator x^10 + x^9 + x^5 + x^4 + x + 1)
      BitReader r(data.Data().data(), data.Data().size());
      uint32_t crc = 0;
      // One step of the shift register: the bit leaving at the top, combined with the input bit,
      // decides whether the polynomial is applied. 0x233 is the generator without its x^10 term,
      // which the 10-bit mask drops.
      auto feed = [&crc](uint32_t bit) {
        const uint32_t top = ((crc >> 9) ^ bit) & 1u;
        crc = (crc << 1) & 0x3ffu;
        if (top) crc ^= 0x233u;
      };
      for (size_t i = 0; i < bits; ++i) feed(r.Read(1));
      // The fill bits have to go through the register too, since the checksum covers everything
      // after it up to the end of the payload.
      for (size_t i = 0; i < pad; ++i) feed(0);
      all.Put(crc, 10);
    }
    BitReader r(data.Data().data(), data.Data().size());
    for (size_t i = 0; i < bits; ++i) all.Put(r.Read(1), 1);
    all.Put(0, static_cast<int>(pad));
    payload = all.Data();
    return o_.crc ? 14 : 13;
  }

private:
  void WriteHeader(BitWriter& bw) {
    bw.Put(o_.ampRes, 1);
    bw.Put(o_.startFreq, 4);
    bw.Put(o_.stopFreq, 4);
    bw.Put(o_.xoverBand, 3);
    bw.Put(0, 2);
    // These fields may be left out only when they equal the values a decoder assumes in their
    // absence. Any one differing value sends its whole group.
    const bool extra1 = o_.freqScale != 2 || o_.alterScale != 1 || o_.noiseBands != 2;
    const bool extra2 = o_.limiterBands != 2 || o_.limiterGains != 2 || o_.interpolFreq != 1 || o_.smoothingMode != 1;
    bw.Put(extra1, 1);
    bw.Put(extra2, 1);
    if (extra1) {
      bw.Put(o_.freqScale, 2);
      bw.Put(o_.alterScale, 1);
      bw.Put(o_.noiseBands, 2);
    }
    if (extra2) {
      bw.Put(o_.limiterBands, 2);
      bw.Put(o_.limiterGains, 2);
      bw.Put(o_.interpolFreq, 1);
      bw.Put(o_.smoothingMode, 1);
    }
  }

  // Smallest b with 2^b >= numEnv + 1, enough for a pointer from 0 to numEnv: 1 envelope takes 1
  // bit, 3 take 2, and 4 or 5 take 3.
  int PointerBits(int numEnv) const {
    int b = 0;
    while ((1 << b) < numEnv + 1) ++b;
    return b;
  }

  // Draws the borders and resolutions of one channel's next frame and moves c.prevEnd on, so it
  // must be called exactly once per frame and grid. The class comes from the options' repeating
  // list, unless the previous frame ran past slot 16: then the start has to be variable as well.
  Grid MakeGrid(int frame, ChannelCoder& c) {
    int& prevEnd = c.prevEnd;
    Grid g;
    // Classes by how the two ends are fixed: 0 has both fixed, 1 a variable end, 2 a variable
    // start, 3 both variable.
    int cls = o_.classes[static_cast<size_t>(frame) % o_.classes.size()];
    // a frame that starts at border 0 needs the previous one to have ended at 16
    if (prevEnd != 16 && cls == 0) cls = 2;
    // Only the start is changed; the variable end that was asked for is kept.
    if (prevEnd != 16 && cls == 1) cls = 3;
    g.frameClass = cls;
    // The overhang of the previous frame, 0 to 3 slots. Starting here leaves neither a gap nor an
    // overlap between consecutive grids: a previous end of 18 gives a start of 2.
    const int start = prevEnd - 16;
    // A freqRes option of 2 means a random choice at each call; otherwise the option itself is the
    // resolution.
    auto res = [this]() { return o_.freqRes == 2 ? rng_.Below(2) : o_.freqRes; };
    switch (cls) {
      case 0: {
        // 1, 2 or 4 equal envelopes; with 4 the borders are 0, 4, 8, 12 and 16.
        const int n = 1 << rng_.Below(3);
        g.numEnv = n;
        // Drawn once for the frame, because WriteGrid has a single resolution bit for this class.
        const int r = res();
        for (int e = 0; e <= n; ++e) g.tE[e] = e * 16 / n;
        for (int e = 0; e < n; ++e) g.freqRes[e] = r;
        break;
      }
      case 1: {
        g.varBord1 = rng_.Below(4);
        const int nr = rng_.Below(4);
        g.numEnv = nr + 1;
        g.tE[g.numEnv] = 16 + g.varBord1;
        // Borders are laid backward from the variable end. With varBord1 = 2 and steps 1, 0 they
        // become 18, 14, 12, and the first envelope takes what is left from 0. Three steps of 4
        // from 16 still stop at 4, above the start.
        for (int i = 0; i < nr; ++i) {
          g.rel1.push_back(rng_.Below(2));
          g.tE[g.numEnv - 1 - i] = g.tE[g.numEnv - i] - (2 * g.rel1.back() + 2);
        }
        g.tE[0] = 0;
        g.pointer = rng_.Below(g.numEnv + 1);
        for (int e = 0; e < g.numEnv; ++e) g.freqRes[e] = res();
        break;
      }
      case 2: {
        g.varBord0 = start;
        const int nr = rng_.Below(4);
        g.numEnv = nr + 1;
        g.tE[0] = start;
        // Forward from the carried-over start. The worst case, start 3 and three steps of 4,
        // reaches 15 and leaves one slot before the fixed end at 16.
        for (int i = 0; i < nr; ++i) {
          g.rel0.push_back(rng_.Below(2));
          g.tE[i + 1] = g.tE[i] + 2 * g.rel0.back() + 2;
        }
        g.tE[g.numEnv] = 16;
        g.pointer = rng_.Below(g.numEnv + 1);
        for (int e = 0; e < g.numEnv; ++e) g.freqRes[e] = res();
        break;
      }
      default: {
        g.varBord0 = start;
        g.varBord1 = rng_.Below(4);
        const int nr0 = rng_.Below(3), nr1 = rng_.Below(3);
        // steps of 4 from both ends could meet; then every step is 2
        const bool shortSteps = start + 4 * nr0 >= 16 + g.varBord1 - 4 * nr1;
        // The envelope in the middle, between the last forward border and the first backward one,
        // has no step of its own and accounts for the extra one. Two steps from each side give the
        // maximum of five.
        g.numEnv = nr0 + nr1 + 1;
        g.tE[0] = start;
        for (int i = 0; i < nr0; ++i) {
          g.rel0.push_back(shortSteps ? 0 : rng_.Below(2));
          g.tE[i + 1] = g.tE[i] + 2 * g.rel0.back() + 2;
        }
        g.tE[g.numEnv] = 16 + g.varBord1;
        for (int i = 0; i < nr1; ++i) {
          g.rel1.push_back(shortSteps ? 0 : rng_.Below(2));
          g.tE[g.numEnv - 1 - i] = g.tE[g.numEnv - i] - (2 * g.rel1.back() + 2);
        }
        g.pointer = rng_.Below(g.numEnv + 1);
        for (int e = 0; e < g.numEnv; ++e) g.freqRes[e] = res();
        break;
      }
    }
    for (int e = 0; e < g.numEnv; ++e)
      if (g.tE[e] >= g.tE[e + 1]) std::abort();  // the borders above always increase
    // A frame with several envelopes carries two noise floors, one with a single envelope carries
    // one.
    g.numNoise = g.numEnv == 1 ? 1 : 2;
    // Hands the overhang to this channel's next frame.
    prevEnd = g.tE[g.numEnv];
    return g;
  }

  // Serialises a grid drawn by MakeGrid. Field order and the set of fields depend on the class,
  // and the relative steps must come before the pointer, as their count tells the decoder how wide
  // the pointer is.
  void WriteGrid(BitWriter& bw, const Grid& g) {
    bw.Put(g.frameClass, 2);
    switch (g.frameClass) {
      case 0:
        // Sends the base-2 logarithm of the envelope count: 1, 2, 4 become 0, 1, 2.
        bw.Put(g.numEnv == 1 ? 0 : g.numEnv == 2 ? 1 : 2, 2);
        bw.Put(g.freqRes[0], 1);
        break;
      case 1:
        bw.Put(g.varBord1, 2);
        bw.Put(static_cast<uint32_t>(g.rel1.size()), 2);
        for (int r : g.rel1) bw.Put(r, 2);
        bw.Put(g.pointer, PointerBits(g.numEnv));
        // With a variable end only, the resolutions travel from the last envelope to the first,
        // matching the backward order of the borders; the other variable classes send them
        // forward.
        for (int e = g.numEnv - 1; e >= 0; --e) bw.Put(g.freqRes[e], 1);
        break;
      case 2:
        bw.Put(g.varBord0, 2);
        bw.Put(static_cast<uint32_t>(g.rel0.size()), 2);
        for (int r : g.rel0) bw.Put(r, 2);
        bw.Put(g.pointer, PointerBits(g.numEnv));
        for (int e = 0; e < g.numEnv; ++e) bw.Put(g.freqRes[e], 1);
        break;
      default:
        bw.Put(g.varBord0, 2);
        bw.Put(g.varBord1, 2);
        bw.Put(static_cast<uint32_t>(g.rel0.size()), 2);
        bw.Put(static_cast<uint32_t>(g.rel1.size()), 2);
        for (int r : g.rel0) bw.Put(r, 2);
        for (int r : g.rel1) bw.Put(r, 2);
        bw.Put(g.pointer, PointerBits(g.numEnv));
        for (int e = 0; e < g.numEnv; ++e) bw.Put(g.freqRes[e], 1);
        break;
    }
  }

  // Delta direction of each envelope and noise floor: 0 along frequency, 1 along time.
  struct Dtdf {
    int env[5] = {};
    int noise[2] = {};
  };

  // Picks directions at random, except that in a header frame the first envelope and first noise
  // floor go along frequency, so the frame can be decoded without its predecessor. Later ones may
  // still go along time, as their reference lies in the same frame.
  Dtdf MakeDtdf(const Grid& g, bool header) {
    Dtdf d;
    for (int e = 0; e < g.numEnv; ++e) d.env[e] = (e == 0 && (header || rng_.Below(3) == 0)) ? 0 : rng_.Below(2);
    for (int q = 0; q < g.numNoise; ++q) d.noise[q] = (q == 0 && header) ? 0 : rng_.Below(2);
    return d;
  }

  void WriteDtdf(BitWriter& bw, const Grid& g, const Dtdf& d) {
    for (int e = 0; e < g.numEnv; ++e) bw.Put(d.env[e], 1);
    for (int q = 0; q < g.numNoise; ++q) bw.Put(d.noise[q], 1);
  }

  // One 2-bit mode per noise band. The list in the options repeats over the frames, and a negative
  // entry asks for a random mode in each band.
  void WriteInvf(BitWriter& bw, int frame) {
    const int mode = o_.invf[static_cast<size_t>(frame) % o_.invf.size()];
    for (int i = 0; i < t_.nQ; ++i) bw.Put(mode < 0 ? rng_.Below(4) : mode, 2);
  }

  // The high-resolution bands low-resolution band j covers (the standard's mapping).
  void LowToHigh(int j, int& index, int& count) const {
    const int o = 2 * t_.nLow - t_.nHigh;
    if (j < o) {
      index = j;
      count = 1;
    } else {
      index = 2 * j - o;
      count = 2;
    }
  }

  // Makes up the levels of each envelope and codes them as deltas, either to the band below or to
  // the same band of the previous envelope. References are updated after each band, so a second
  // envelope is coded against the first and the next frame against the last.
  void WriteEnvelope(BitWriter& bw, const Grid& g, const Dtdf& df, ChannelCoder& c, bool balance, int frame) {
    // A fixed grid with a single envelope uses the fine 1.5 dB step whatever the header says. The
    // code books, the start value width and the level scale all have to follow this local value
    // and not the option.
    const int ampRes = (g.frameClass == 0 && g.numEnv == 1) ? 0 : o_.ampRes;
    const int mult = balance ? 2 : 1;  // balance values travel halved
    const HuffEncoder& fBook =
        ampRes ? (balance ? books_.fBal30 : books_.fEnv30) : (balance ? books_.fBal15 : books_.fEnv15);
    const HuffEncoder& tBook =
        ampRes ? (balance ? books_.tBal30 : books_.tEnv30) : (balance ? books_.tBal15 : books_.tEnv15);
    const int startBits = ampRes ? (balance ? 5 : 6) : (balance ? 6 : 7);
    const double unit = ampRes ? 0.5 : 1.0;  // levels below are in 1.5 dB steps
    for (int e = 0; e < g.numEnv; ++e) {
      const bool high = g.freqRes[e] != 0;
      const int bands = high ? t_.nHigh : t_.nLow;
      const uint8_t* f = high ? t_.fHigh : t_.fLow;
      // Drawn once per envelope, -2 to 2, so it shifts the whole envelope and gives the time
      // deltas something to carry.
      const int wobble = rng_.Below(5) - 2;
      int prevValue = 0;
      for (int j = 0; j < bands; ++j) {
        // the level in transmitted units: smooth over frequency, moving a little in time
        int value;
        if (balance) {
          const int centre = ampRes ? 6 : 12;
          // Stays within 2 of the centre value, which stands for equal level in both channels.
          value = centre + ((j + frame / 3) % 5) - 2;
        } else {
          const double pos = static_cast<double>(f[j] - t_.kx) / std::max(1, t_.k2 - t_.kx);
          // Falls from 34 at kx by 16 over the range, plus a ripple of -1 to 1. For frame 0, band
          // 0 and no wobble that is 33 in fine steps; in coarse steps 33 * 0.5 + 0.5 gives 17.
          value = static_cast<int>((34.0 - 16.0 * pos + wobble + ((j * 7 + frame) % 3) - 1) * unit + 0.5);
        }
        int index = j, count = 1;
        if (!high) LowToHigh(j, index, count);
        int delta;
        if (df.env[e] == 0) {
          delta = j == 0 ? value : value - prevValue;
        } else {
          // The division is exact, because a given channel is coded either as balance or as level
          // for the whole stream, and so reads back what it stored with the same factor.
          delta = value - static_cast<int>(c.prevEnv[index] / mult);
        }
        const HuffEncoder& book = df.env[e] ? tBook : fBook;
        // The first band of a frequency-coded envelope has no neighbour below it, so it is sent as
        // a plain number.
        if (df.env[e] == 0 && j == 0) {
          bw.Put(static_cast<uint32_t>(value), startBits);
        } else {
          if (!book.Has(delta)) std::abort();  // the levels above never step that far
          book.Put(bw, delta);
        }
        prevValue = value;
        // A low-resolution band fills the slots of all the high bands it covers. With 7 high and 4
        // low bands, low band 1 writes slots 1 and 2, so a following high-resolution envelope
        // finds a reference for both.
        for (int k = 0; k < count && index + k < 48; ++k) c.prevEnv[index + k] = value * mult;
      }
    }
  }

  // Codes one or two noise floors in the same manner as the envelopes. Noise has a single step
  // size, so the amplitude resolution plays no part in choosing the books.
  void WriteNoise(BitWriter& bw, const Grid& g, const Dtdf& df, ChannelCoder& c, bool balance, int frame) {
    const int mult = balance ? 2 : 1;
    const HuffEncoder& fBook = balance ? books_.fBal30 : books_.fEnv30;
    const HuffEncoder& tBook = balance ? books_.tNoiseBal : books_.tNoise;
    // The values of this frame's first floor, which the second floor refers to when coded along
    // time. prevNoise still holds the previous frame at that point.
    double first[5] = {};
    for (int q = 0; q < g.numNoise; ++q) {
      int prevValue = 0;
      for (int b = 0; b < t_.nQ; ++b) {
        const int value = balance ? 6 + ((b + frame) % 3) - 1
                                  : (o_.noiseLevel >= 0 ? o_.noiseLevel : 9 + ((b * 3 + frame + q) % 5) - 2);
        const double reference = q == 0 ? c.prevNoise[b] : first[b];
        if (df.noise[q] == 0) {
          if (b == 0)
            bw.Put(static_cast<uint32_t>(value), 5);
          else
            fBook.Put(bw, value - prevValue);
        } else {
          tBook.Put(bw, value - static_cast<int>(reference / mult));
        }
        prevValue = value;
        if (q == 0) first[b] = value * mult;
        // Only the last floor of the frame becomes the reference for the next one; with a single
        // floor that is the first.
        if (q == g.numNoise - 1) c.prevNoise[b] = value * mult;
      }
    }
  }

  void WriteSinusoidal(BitWriter& bw, int frame) {
    bw.Put(o_.harmonics ? 1 : 0, 1);
    // Marks every fifth high-resolution band, and the pattern moves down one band per frame: bands
    // 0, 5, 10 in frame 0, then 4, 9, 14 in frame 1.
    if (o_.harmonics)
      for (int i = 0; i < t_.nHigh; ++i) bw.Put((i + frame) % 5 == 0 ? 1 : 0, 1);
  }

  // Writes the data of a mono element. The grid comes first, since the number of envelopes and
  // noise floors governs the length of everything after it. PS, when enabled, travels in the
  // extended data at the end.
  void WriteSingle(BitWriter& bw, int frame, bool header) {
    bw.Put(0, 1);  // bs_data_extra
    const Grid g = MakeGrid(frame, coders_[0]);
    WriteGrid(bw, g);
    const Dtdf df = MakeDtdf(g, header);
    WriteDtdf(bw, g, df);
    WriteInvf(bw, frame);
    WriteEnvelope(bw, g, df, coders_[0], false, frame);
    WriteNoise(bw, g, df, coders_[0], false, frame);
    WriteSinusoidal(bw, frame);
    if (!o_.ps) {
      bw.Put(0, 1);  // bs_extended_data
      return;
    }
    // Built in a writer of its own because its size in bytes precedes it in the stream. 45 bits,
    // for instance, are announced as 6 bytes and followed by 3 zero bits.
    BitWriter ps;
    ps.Put(2, 2);  // bs_extension_id: EXTENSION_ID_PS
    WritePsData(ps, frame);
    const size_t bytes = (ps.Bits() + 7) / 8;
    bw.Put(1, 1);  // bs_extended_data
    PutByteCount(bw, static_cast<int>(bytes));
    BitReader r(ps.Data().data(), ps.Data().size());
    for (size_t i = 0; i < ps.Bits(); ++i) bw.Put(r.Read(1), 1);
    for (size_t i = ps.Bits(); i < bytes * 8; ++i) bw.Put(0, 1);
  }

  // An extension size: 4 bits, 15 and 8 more bits from 15 bytes on.
  static void PutByteCount(BitWriter& bw, int bytes) {
    if (bytes >= 15) {
      bw.Put(15, 4);
      bw.Put(static_cast<uint32_t>(bytes - 15), 8);
    } else {
      bw.Put(static_cast<uint32_t>(bytes), 4);
    }
  }

  // The PS parameters of envelope t (counted over the stream) at band b, in index units.
  int PsIid(int b, int t, int range) const {
    // 99 selects the moving pattern below; any other value pins all bands and envelopes to one
    // position, limited to the index range.
    if (o_.psPan != 99) return std::clamp(o_.psPan, -range, range);
    const double v = 0.7 * range * std::sin(0.45 * o_.psSlope * b + 0.35 * t + 0.3);
    return std::clamp(static_cast<int>(std::lround(v)), -range, range);
  }
  int PsIcc(int b, int t) const {
    const double v = 3.5 + 3.5 * std::sin(0.3 * o_.psSlope * b - 0.25 * t + 1.0);
    return std::clamp(static_cast<int>(std::lround(v)), 0, 7);
  }

  // One parameter's envelopes: the dt flag and the codes of each, against the previous
  // envelope (or frame) along time, or along frequency.
  void WritePsParameter(BitWriter& bw, int numEnv, int bands, bool iid, bool fine, std::vector<int>& prev) {
    static const Books books;
    const int range = iid ? (fine ? 15 : 7) : 7;
    for (int e = 0; e < numEnv; ++e) {
      const int t = psEnvelopeCount_ + e;
      std::vector<int> v(static_cast<size_t>(bands));
      for (int b = 0; b < bands; ++b) v[static_cast<size_t>(b)] = iid ? PsIid(b, t, range) : PsIcc(b, t);
      // The option string is a repeating pattern with one character per envelope, where t asks for
      // time coding. IID and ICC envelopes advance the same cursor.
      const char how = o_.psTime[static_cast<size_t>(psTimeCursor_++ % o_.psTime.size())];
      // A request for time coding is honoured only if a usable reference exists. psHavePrevious_
      // is settled per frame, so throughout the first frame even the later envelopes are coded
      // along frequency.
      const bool dt = how == 't' && psHavePrevious_ && static_cast<int>(prev.size()) == bands;
      bw.Put(dt ? 1 : 0, 1);
      const HuffEncoder& book =
          iid ? (fine ? (dt ? books.iidFineDt : books.iidFineDf) : (dt ? books.iidDt : books.iidDf))
              : (dt ? books.iccDt : books.iccDf);
      for (int b = 0; b < bands; ++b) {
        const int ref = dt ? prev[static_cast<size_t>(b)] : (b ? v[static_cast<size_t>(b - 1)] : 0);
        book.Put(bw, v[static_cast<size_t>(b)] - ref);
      }
      prev = v;
    }
  }

  // Writes one frame's PS data: an optional header, the envelope layout, the IID and ICC
  // envelopes, and an optional extension. Modes are sent in header frames only, and the decoder
  // keeps them in between.
  void WritePsData(BitWriter& bw, int frame) {
    const bool header = frame % std::max(1, o_.psHeaderInterval) == 0;
    const bool iid = o_.psIidMode >= 0, icc = o_.psIccMode >= 0;
    bw.Put(header ? 1 : 0, 1);  // enable_ps_header
    if (header) {
      bw.Put(iid ? 1 : 0, 1);
      if (iid) bw.Put(static_cast<uint32_t>(o_.psIidMode), 3);
      bw.Put(icc ? 1 : 0, 1);
      if (icc) bw.Put(static_cast<uint32_t>(o_.psIccMode), 3);
      bw.Put(o_.psExtension > 0 ? 1 : 0, 1);  // enable_ext
    }
    bw.Put(static_cast<uint32_t>(o_.psClass), 1);
    bw.Put(static_cast<uint32_t>(o_.psEnvIndex), 2);
    static const int kFixed[4] = {0, 1, 2, 4};
    // The variable class sends 1 to 4 envelopes; the fixed class gives 0, 1, 2 or 4. With 0 no
    // parameters are written and the decoder has nothing new to refer to.
    const int numEnv = o_.psClass ? o_.psEnvIndex + 1 : kFixed[o_.psEnvIndex];
    if (o_.psClass) {
      // border_position + 1 ends each envelope; the last may end before the frame does
      const int end = o_.psShortLast && frame % 2 == 1 ? 28 : 32;
      for (int e = 0; e < numEnv; ++e) {
        // Splits the frame evenly, then shifts the inner borders by the frame number. Three
        // envelopes ending at 32 with frame % 3 = 1 give 9, 20 and 32, sent as 8, 19 and 31. The
        // lower clamp leaves at least one slot for each envelope before this border.
        const int border = e == numEnv - 1 ? end : (e + 1) * end / numEnv - (frame % 3);
        bw.Put(static_cast<uint32_t>(std::clamp(border, e + 1, 32) - 1), 5);
      }
    }
    static const int kBands[3] = {10, 20, 34};
    // IID modes 3 to 5 repeat the band counts of 0 to 2 with the finer quantiser, so mode 4 means
    // 20 bands and indices up to 15 either way.
    if (iid) WritePsParameter(bw, numEnv, kBands[o_.psIidMode % 3], true, o_.psIidMode >= 3, psPrevIid_);
    // The books for ICC do not depend on the mode; only the band count does.
    if (icc) WritePsParameter(bw, numEnv, kBands[o_.psIccMode % 3], false, false, psPrevIcc_);
    // the decoder only holds the values of a variable frame's appended envelope: a writer
    // coding against it would need the same rule, so time coding restarts after such frames
    psHavePrevious_ = numEnv > 0 && !(o_.psClass && o_.psShortLast && frame % 2 == 1);
    psEnvelopeCount_ += numEnv;
    if (o_.psExtension > 0) {
      const int bytes = o_.psExtension;
      PutByteCount(bw, bytes);
      // IPD/OPD extensions with nothing enabled (id 0, enable_ipdopd 0, reserved_ps 0) fill it
      for (int i = 0; i < bytes * 8; ++i) bw.Put(0, 1);
    }
  }

  // Writes the data of a channel pair. Coupled channels share one grid and one set of inverse
  // filtering modes, and the second channel is sent as balance. Separate channels have their own
  // of each, and their values are taken one frame ahead so that the two differ.
  void WritePair(BitWriter& bw, int frame, bool header) {
    bw.Put(0, 1);  // bs_data_extra
    bw.Put(o_.coupling ? 1 : 0, 1);
    if (o_.coupling) {
      const Grid g = MakeGrid(frame, coders_[0]);
      WriteGrid(bw, g);
      // The grid is shared, but each channel still has its own delta directions.
      const Dtdf dl = MakeDtdf(g, header), dr = MakeDtdf(g, header);
      WriteDtdf(bw, g, dl);
      WriteDtdf(bw, g, dr);
      WriteInvf(bw, frame);
      WriteEnvelope(bw, g, dl, coders_[0], false, frame);
      // In a coupled pair each channel's noise follows its envelopes directly. In an uncoupled
      // pair both channels' envelopes come before either channel's noise.
      WriteNoise(bw, g, dl, coders_[0], false, frame);
      WriteEnvelope(bw, g, dr, coders_[1], true, frame);
      WriteNoise(bw, g, dr, coders_[1], true, frame);
    } else {
      const Grid gl = MakeGrid(frame, coders_[0]);
      const Grid gr = MakeGrid(frame, coders_[1]);
      WriteGrid(bw, gl);
      WriteGrid(bw, gr);
      const Dtdf dl = MakeDtdf(gl, header), dr = MakeDtdf(gr, header);
      WriteDtdf(bw, gl, dl);
      WriteDtdf(bw, gr, dr);
      WriteInvf(bw, frame);
      WriteInvf(bw, frame + 1);
      WriteEnvelope(bw, gl, dl, coders_[0], false, frame);
      WriteEnvelope(bw, gr, dr, coders_[1], false, frame + 1);
      WriteNoise(bw, gl, dl, coders_[0], false, frame);
      WriteNoise(bw, gr, dr, coders_[1], false, frame + 1);
    }
    WriteSinusoidal(bw, frame);
    WriteSinusoidal(bw, frame + 2);
    bw.Put(0, 1);  // bs_extended_data
  }

  // Options and tables are held by reference and must outlive the writer.
  const SbrStreamOptions& o_;
  const Tables& t_;
  int channels_;
  // Seeded from the options alone, so the writers of several elements start from the same
  // sequence.
  Lcg rng_;
  Books books_;
  ChannelCoder coders_[2];
  std::vector<int> psPrevIid_, psPrevIcc_;
  // True when the previous PS frame left values that the next one may code against along time.
  bool psHavePrevious_ = false;
  int psEnvelopeCount_ = 0;
  size_t psTimeCursor_ = 0;
};

// Runs the decoder's own derivation on the header fields, so writer and decoder agree on band
// counts and borders. SBR works at twice the core rate. A nonzero return means the fields do not
// fit together at that rate.
bool DeriveTables(const SbrStreamOptions& o, int coreRate, Tables& t, std::string& error) {
  aacdec::SbrHeader h;
  h.ampRes = o.ampRes;
  h.startFreq = o.startFreq;
  h.stopFreq = o.stopFreq;
  h.xoverBand = o.xoverBand;
  h.freqScale = o.freqScale;
  h.alterScale = o.alterScale;
  h.noiseBands = o.noiseBands;
  h.masterReset = 1;
  aacdec::SbrFreqTables ft;
  if (aacdec::SbrDeriveTables(ft, h, 64, 2 * coreRate)) {
    error = "the header fields give no valid frequency tables at " + std::to_string(2 * coreRate) + " Hz";
    return false;
  }
  t.nHigh = ft.nHigh;
  t.nLow = ft.nLow;
  t.nQ = ft.nQ;
  t.kx = ft.kx;
  t.k2 = ft.k2;
  std::copy(ft.fHigh, ft.fHigh + 49, t.fHigh);
  std::copy(ft.fLow, ft.fLow + 25, t.fLow);
  return true;
}

// Copies in pieces of 16 bits and then the rest: 37 bits go as 16, 16 and 5. A count of 0 copies
// nothing.
void CopyBits(BitReader& from, BitWriter& to, size_t count) {
  for (; count >= 16; count -= 16) to.Put(from.Read(16), 16);
  if (count) to.Put(from.Read(static_cast<int>(count)), static_cast<int>(count));
}

}  // namespace

// Applies key=value words over what o already holds, so options not named keep their values. After
// a failure o holds the words accepted up to then.
bool ParseSbrOptions(const std::vector<std::string>& words, SbrStreamOptions& o, std::string& error) {
  for (const std::string& w : words) {
    const size_t eq = w.find('=');
    if (eq == std::string::npos) {
      error = "not key=value: " + w;
      return false;
    }
    const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
    // Reads a list as one digit per entry: classes=0123 gives 0, 1, 2, 3.
    auto digits = [&value]() {
      std::vector<int> v;
      for (char ch : value) v.push_back(ch - '0');
      return v;
    };
    const int n = std::atoi(value.c_str());
    if (key == "start")
      o.startFreq = n;
    else if (key == "stop")
      o.stopFreq = n;
    else if (key == "xover")
      o.xoverBand = n;
    else if (key == "scale")
      o.freqScale = n;
    else if (key == "alter")
      o.alterScale = n;
    else if (key == "noise")
      o.noiseBands = n;
    else if (key == "limbands")
      o.limiterBands = n;
    else if (key == "limgains")
      o.limiterGains = n;
    else if (key == "interp")
      o.interpolFreq = n;
    else if (key == "smooth")
      o.smoothingMode = n;
    else if (key == "ampres")
      o.ampRes = n;
    else if (key == "classes")
      o.classes = digits();
    else if (key == "res")
      o.freqRes = n;
    else if (key == "invf")
      o.invf = value == "rand" ? std::vector<int>{-1} : digits();
    else if (key == "harm")
      o.harmonics = n != 0;
    else if (key == "coupling")
      o.coupling = n != 0;
    else if (key == "crc")
      o.crc = n != 0;
    else if (key == "hdr")
      o.headerInterval = n;
    else if (key == "seed")
      o.seed = static_cast<uint32_t>(n);
    else if (key == "noiselevel")
      o.noiseLevel = n;
    else if (key == "ps")
      o.ps = n != 0;
    else if (key == "psiid")
      o.psIidMode = n;
    else if (key == "psicc")
      o.psIccMode = n;
    else if (key == "psclass")
      o.psClass = n;
    else if (key == "psenv")
      o.psEnvIndex = n;
    else if (key == "psdt")
      o.psTime = value;
    else if (key == "pspan")
      o.psPan = n;
    else if (key == "psext")
      o.psExtension = n;
    else if (key == "pshdr")
      o.psHeaderInterval = n;
    else if (key == "psshort")
      o.psShortLast = n != 0;
    else if (key == "psslope")
      o.psSlope = std::atof(value.c_str());
    else {
      error = "unknown option " + key;
      return false;
    }
  }
  // Both lists are indexed by the frame number modulo their size, so an empty one would divide by
  // zero.
  if (o.classes.empty() || o.invf.empty()) {
    error = "empty classes or invf";
    return false;
  }
  // The pattern string is used modulo its length as well, and psEnvIndex indexes a table of four.
  // Negative IID and ICC modes pass because they mean that the parameter is not sent.
  if (o.psTime.empty() || o.psIidMode > 5 || o.psIccMode > 5 || o.psClass < 0 || o.psClass > 1 || o.psEnvIndex < 0 ||
      o.psEnvIndex > 3 || o.psExtension < 0 || o.psExtension > 200) {
    error = "bad ps options";
    return false;
  }
  return true;
}

// Copies the stream frame by frame and adds an SBR fill element behind each SCE and CPE. The
// parsers only establish where an element ends; its bits are then copied unchanged. On failure out
// holds the frames completed so far.
bool AddSbrToAdts(const Bytes& in, Bytes& out, const SbrStreamOptions& options, std::string& error) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  // one writer per channel element of a frame, in the frame's order: each keeps the time
  // references of its own channels
  std::vector<std::unique_ptr<FrameWriter>> writers;
  // Must stay in place while the writers exist, as they refer to it. It is filled from the first
  // frame's rate, before any writer is made.
  Tables tables;
  bool haveTables = false;
  int frame = 0;
  size_t pos = 0;
  out.clear();
  while (pos + 7 <= in.size()) {
    BitReader hb(in.data() + pos, 7);
    if (hb.Read(12) != 0xFFF) {
      error = "no ADTS sync word at byte " + std::to_string(pos);
      return false;
    }
    hb.Read(3);
    const uint32_t protectionAbsent = hb.Read(1);
    const uint32_t profile = hb.Read(2);
    const uint32_t sfIndex = hb.Read(4);
    hb.Read(1);
    const uint32_t channelConfig = hb.Read(3);
    hb.Read(4);
    const uint32_t length = hb.Read(13);
    // The lower limit on length keeps the block size from going negative and makes sure pos moves
    // on; the check against in.size() rejects a truncated last frame.
    if (!protectionAbsent || profile != 1 || sfIndex >= 12 || length < 7 || pos + length > in.size() ||
        channelConfig == 0) {
      error = "frame at byte " + std::to_string(pos) + " is not an LC frame of a standard layout without CRC";
      return false;
    }
    if (!haveTables) {
      if (!DeriveTables(options, kRates[sfIndex], tables, error)) return false;
      haveTables = true;
    }
    const uint8_t* block = in.data() + pos + 7;
    const int32_t blockBytes = static_cast<int32_t>(length - 7);

    // the element boundaries, by the decoder's own element parsers
    aacdec::BitReader br(block, blockBytes);
    aacdec::StreamState state;
    state.samplingIndex = static_cast<int32_t>(sfIndex);
    state.program().objectType = 1026;
    aacdec::SingleChannelElement sce(&br, true, false);
    aacdec::ChannelPairElement cpe(&br, true, false);
    BitWriter raw;
    // A second reader over the same block that trails the parser: after each element it is
    // advanced by exactly the bits the parser consumed, so it stands at the start of the next one.
    BitReader copy(block, static_cast<size_t>(blockBytes));
    size_t element = 0;  // channel elements of this frame so far
    for (;;) {
      const int64_t start = br.position();
      const uint32_t id = br.read(3);
      if (br.overrun()) {
        error = "raw data block overrun in frame " + std::to_string(frame);
        return false;
      }
      // The end marker is not copied here, because the fill elements shift the bits after them; it
      // is written anew and the block aligned again below.
      if (id == aacdec::ID_END) break;
      bool channelElement = false;
      switch (id) {
        case aacdec::ID_SCE:
        case aacdec::ID_LFE:
          if (sce.Parse(state, nullptr)) {
            error = "cannot parse an SCE in frame " + std::to_string(frame);
            return false;
          }
          // An LFE is parsed and copied like an SCE but gets no SBR data.
          channelElement = id == aacdec::ID_SCE;
          break;
        case aacdec::ID_CPE:
          if (cpe.Parse(state, nullptr)) {
            error = "cannot parse a CPE in frame " + std::to_string(frame);
            return false;
          }
          channelElement = true;
          break;
        case aacdec::ID_FIL: {
          int32_t count = static_cast<int32_t>(br.read(4));
          // The escape adds the second field less one: 15 followed by 1 is 15 bytes, 15 followed
          // by 6 is 20.
          if (count == 15) count += static_cast<int32_t>(br.read(8)) - 1;
          br.skip(static_cast<int64_t>(count) * 8);
          break;
        }
        case aacdec::ID_DSE: {
          br.read(4);
          const uint32_t align = br.read(1);
          int32_t count = static_cast<int32_t>(br.read(8));
          if (count == 255) count += static_cast<int32_t>(br.read(8));
          if (align) br.byteAlign(0);
          br.skip(static_cast<int64_t>(count) * 8);
          break;
        }
        default:
          error = "element " + std::to_string(id) + " in frame " + std::to_string(frame) + " is not handled";
          return false;
      }
      CopyBits(copy, raw, static_cast<size_t>(br.position() - start));
      if (channelElement) {
        const int channels = id == aacdec::ID_CPE ? 2 : 1;
        // Writers are made as elements first appear. From then on position n in a frame belongs to
        // writer n, whose time references are valid only for the same kind of element, hence the
        // channel check.
        if (element == writers.size()) writers.push_back(std::make_unique<FrameWriter>(options, tables, channels));
        if (writers[element]->Channels() != channels) {
          error = "the elements of frame " + std::to_string(frame) + " differ from the first frame's";
          return false;
        }
        Bytes payload;
        const int type = writers[element++]->Write(frame, payload);
        // The count includes the byte shared by extension_type and the first four data bits, which
        // is just what payload's first byte stands for.
        const int32_t count = static_cast<int32_t>(payload.size());
        raw.Put(aacdec::ID_FIL, 3);
        if (count >= 15) {
          raw.Put(15, 4);
          // Inverse of the reader's rule above: a count of 20 is sent as 15 then 6.
          raw.Put(static_cast<uint32_t>(count - 14), 8);
        } else {
          raw.Put(static_cast<uint32_t>(count), 4);
        }
        raw.Put(static_cast<uint32_t>(type), 4);
        // The high half of the first byte is the placeholder from Write; the type just written
        // takes its place.
        raw.Put(payload[0] & 0x0f, 4);
        for (size_t i = 1; i < payload.size(); ++i) raw.Put(payload[i], 8);
      }
    }
    raw.Put(aacdec::ID_END, 3);
    raw.Align(0);
    const size_t newLength = 7 + raw.Data().size();
    // The length field has 13 bits and includes the 7 header bytes, so 8191 is the largest frame.
    if (newLength >= 8192) {
      error = "frame " + std::to_string(frame) + " grew past the ADTS length field";
      return false;
    }
    BitWriter header;
    BitReader old(in.data() + pos, 7);
    // The first 30 bits, sync word to the flags before the length, are kept. The rate index
    // therefore still names the core rate, and a decoder learns of SBR from the payload itself.
    header.Put(old.Read(30), 30);
    old.Read(13);
    header.Put(static_cast<uint32_t>(newLength), 13);
    old.Read(11);
    header.Put(0x7FF, 11);  // buffer fullness: variable rate
    header.Put(old.Read(2), 2);
    out.insert(out.end(), header.Data().begin(), header.Data().end());
    out.insert(out.end(), raw.Data().begin(), raw.Data().end());
    // Steps by the old length, since pos runs over the input.
    pos += length;
    ++frame;
  }
  if (frame == 0) {
    error = "no ADTS frames";
    return false;
  }
  return true;
}

}  // namespace lumetra::aactest
