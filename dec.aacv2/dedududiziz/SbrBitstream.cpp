// SBR payload reading (ISO/IEC 14496-3 4.4.2.8, sbr_extension_data() and what it contains):
// the header, the grid with its consistency checks, the delta-coded envelopes and noise
// floors, the added harmonics and the extended data.
#include "dec.aacv2/dedududiziz/SbrBitstream.h"

#include "dec.aacv2/dedududiziz/PsDecoder.h"
#include "dec.aacv2/dedududiziz/tables/sbr_tables.h"

namespace aacdec {

namespace {

// Reads the variable-length fields of one SBR frame from a bit reader into the header and
// per-channel records. For each channel the grid comes first and is checked, then the delta
// directions, inverse filter modes, envelopes, noise floors and harmonics, and last the extended
// data, which may hand bits to the PS decoder. The order is fixed because earlier fields decide
// how many later bits exist and which Huffman tree decodes them. The band counts in the channel
// record (nLow, nHigh, nQ) are only read here, so they must be set beforehand. A result of 0 means
// the frame was rejected, possibly with its record partly overwritten.
constexpr int kInvalid = 0;
constexpr uint32_t kExtensionIdPs = 2;

// The bits of a bs_pointer for L_E envelopes: enough for 0 .. L_E.
int PointerBits(int numEnv) {
  // Finds the smallest width whose range holds numEnv + 1 values: 1 envelope needs 1 bit, 2 or 3
  // need 2, 4 or 5 need 3. The width can still express too large a pointer (3 for 2 envelopes), so
  // the grid reader compares it with the envelope count afterwards.
  int bits = 0;
  while ((1 << bits) < numEnv + 1) ++bits;
  return bits;
}

// The checks of a grid against itself and the previous frame (4.6.18.3.3 requirements).
bool GridPlausible(const SbrHeader& header, const SbrFrameData& d) {
  const int le = d.numEnv, lq = d.numNoise;
  if (d.timeSlots != kSbrTimeSlots) return false;
  // The count is checked before it is used as an index into tE below.
  if (le < 1 || le > kSbrMaxEnvelopes || lq > 2) return false;
  if (d.tE[0] >= d.tE[le]) return false;
  if (d.tE[le] < kSbrTimeSlots || d.tE[le] > kSbrTimeSlots + 3) return false;
  // After a bad frame the previous end border can't be relied on, so a start within the first
  // slots is enough. Otherwise the envelopes must join up: a previous frame that ended at border
  // 18 requires this one to start at 18 - 16 = 2.
  if (header.prevFrameError) {
    if (d.tE[0] > 3) return false;
  } else if (d.tE[0] != d.prevLastBorder - kSbrTimeSlots) {
    return false;
  }
  // Borders must rise strictly. This also catches relative borders that were subtracted below zero
  // in the grid reader: they wrap to a large uint8_t value, which then exceeds the border after
  // it.
  for (int e = 0; e < le; ++e)
    if (d.tE[e] >= d.tE[e + 1]) return false;
  if (d.transient > le) return false;
  if (le == 1 && lq > 1) return false;
  if (d.tQ[0] != d.tE[0] || d.tQ[lq] != d.tE[le]) return false;
  for (int q = 0; q < lq; ++q)
    if (d.tQ[q] >= d.tQ[q + 1]) return false;
  // Each noise floor border has to coincide with some envelope border, so a noise floor never
  // changes in the middle of an envelope.
  for (int q = 0; q <= lq; ++q) {
    bool found = false;
    for (int e = 0; e <= le && !found; ++e) found = d.tQ[q] == d.tE[e];
    if (!found) return false;
  }
  return true;
}

// One flag per envelope, then one per noise floor: 0 means the values are deltas across frequency
// with an absolute first value, 1 means all of them are deltas against the preceding time. The
// value readers pick the tree by it.
void ReadDtdf(SbrBitReader& br, SbrFrameData& d) {
  for (int e = 0; e < d.numEnv; ++e) d.dfEnv[e] = static_cast<uint8_t>(br.Read(1));
  for (int q = 0; q < d.numNoise; ++q) d.dfNoise[q] = static_cast<uint8_t>(br.Read(1));
}

// Two bits per noise band; the limit of 5 is the size of invfMode.
void ReadInvf(SbrBitReader& br, SbrFrameData& d) {
  for (int i = 0; i < d.nQ && i < 5; ++i) d.invfMode[i] = static_cast<uint8_t>(br.Read(2));
}

// The amplitude resolution of the frame and the count of its envelope values; false above
// the 240 the record holds.
bool CountEnvelopeValues(const SbrHeader& header, SbrFrameData& d) {
  // A single fixed envelope uses the fine resolution 0 whatever the header says. This has to be
  // settled before ReadEnvelope, which picks its trees and start value width from it.
  d.ampRes = (d.frameClass == kFixFix && d.numEnv == 1) ? 0 : header.ampRes;
  int n = 0;
  // Five envelopes of 48 high-resolution bands give exactly 240, the largest total accepted.
  // ReadEnvelope writes without a bound of its own and depends on this check.
  for (int e = 0; e < d.numEnv; ++e) n += d.freqRes[e] ? d.nHigh : d.nLow;
  d.numEnvValues = n;
  return n <= kSbrMaxEnvValues;
}

void ReadEnvelope(SbrBitReader& br, SbrFrameData& d) {
  const bool balance = d.coupling == 2;
  // Balance values are sent at half the step, so they are doubled on storing: a decoded delta of
  // -3 is kept as -6. Both channels of a coupled pair then use the same scale.
  const int shift = balance ? 1 : 0;
  SbrHuffTree fTree, tTree;
  int startBits;
  if (d.ampRes == 0) {
    fTree = balance ? kSbr_f_huffman_env_bal_1_5dB : kSbr_f_huffman_env_1_5dB;
    tTree = balance ? kSbr_t_huffman_env_bal_1_5dB : kSbr_t_huffman_env_1_5dB;
    startBits = balance ? 6 : 7;
  } else {
    fTree = balance ? kSbr_f_huffman_env_bal_3_0dB : kSbr_f_huffman_env_3_0dB;
    tTree = balance ? kSbr_t_huffman_env_bal_3_0dB : kSbr_t_huffman_env_3_0dB;
    startBits = balance ? 5 : 6;
  }
  // k runs on through all envelopes, so the values are packed without gaps and an envelope's start
  // depends on the freqRes of those before it.
  int k = 0;
  for (int e = 0; e < d.numEnv; ++e) {
    const int bands = d.freqRes[e] ? d.nHigh : d.nLow;
    int b = 0;
    // Across frequency the first band has no neighbour to differ from, so it is sent as a plain
    // number and the Huffman loop starts at band 1.
    if (d.dfEnv[e] == 0) {
      d.env[k++] = static_cast<float>(static_cast<int>(br.Read(startBits)) << shift);
      b = 1;
    }
    const SbrHuffTree tree = d.dfEnv[e] ? tTree : fTree;
    for (; b < bands; ++b) d.env[k++] = static_cast<float>(SbrHuffDecode(tree, br) * (1 << shift));
  }
}

void ReadNoise(SbrBitReader& br, SbrFrameData& d) {
  const bool balance = d.coupling == 2;
  const int shift = balance ? 1 : 0;
  // Noise deltas across frequency share the 3.0 dB envelope trees; only the deltas over time have
  // noise trees of their own.
  const SbrHuffTree fTree = balance ? kSbr_f_huffman_env_bal_3_0dB : kSbr_f_huffman_env_3_0dB;
  const SbrHuffTree tTree = balance ? kSbr_t_huffman_noise_bal_3_0dB : kSbr_t_huffman_noise_3_0dB;
  for (int q = 0; q < d.numNoise; ++q) {
    int b = 0;
    if (d.dfNoise[q] == 0) {
      d.noise[q][0] = static_cast<float>(static_cast<int>(br.Read(5)) << shift);
      b = 1;
    }
    const SbrHuffTree tree = d.dfNoise[q] ? tTree : fTree;
    for (; b < d.nQ && b < 5; ++b) d.noise[q][b] = static_cast<float>(SbrHuffDecode(tree, br) * (1 << shift));
  }
}

void ReadSinusoidal(SbrBitReader& br, SbrFrameData& d) {
  // Cleared first, so that a frame without the harmonics flag does not keep those of the frame
  // before.
  for (int i = 0; i < d.nHigh && i < 48; ++i) d.addHarmonic[i] = 0;
  if (br.Read(1))
    for (int i = 0; i < d.nHigh && i < 48; ++i) d.addHarmonic[i] = static_cast<uint8_t>(br.Read(1));
}

// bs_extended_data: the first ps_data() of a single channel element goes to the PS decoder;
// every other extension is skipped whole bytes at a time.
void ReadExtendedData(SbrHeader& header, SbrBitReader& br, PsDecoder* ps) {
  if (!br.Read(1)) return;
  int32_t size = static_cast<int32_t>(br.Read(4));
  // 15 is the escape value: the size in bytes becomes 15 plus the next 8 bits, up to 270.
  if (size == 15) size += static_cast<int32_t>(br.Read(8));
  int32_t bits = size * 8;
  if (bits > br.left()) {
    bits = br.left();
    header.frameError = 1;
  }
  bool psRead = false;
  while (bits > 7) {
    const uint32_t id = br.Read(2);  // bs_extension_id
    bits -= 2;
    if (id == kExtensionIdPs && ps) {
      // A second PS block in the same frame marks an error and is skipped like an unknown
      // extension, so the fields of the first stay as read.
      if (psRead) {
        header.frameError = 1;
      } else {
        psRead = true;
        // PsReadData may consume more than the declared size, which makes bits negative; that ends
        // the loop and is flagged after it.
        bits -= PsReadData(ps, br, bits);
        header.extensionStatus = 3;
        continue;
      }
    }
    // With 24 bits, 22 remain after the id: 16 are skipped here and the last 6 below the loop. An
    // unknown extension thus takes up all the rest of the data.
    const int32_t whole = bits / 8 * 8;
    br.Skip(whole);
    bits -= whole;
  }
  if (bits < 0)
    header.frameError = 1;
  else
    br.Skip(bits);
}

}  // namespace

// Walks from pair 0, taking one bit per step to choose a branch. Non-negative entries are the next
// pair's index, negative ones are leaves holding the value minus 64, so -64 gives 0 and -65 gives
// -1. Past the end of the payload the reader supplies zeros and the walk still ends.
int SbrHuffDecode(const int8_t (*tree)[2], SbrBitReader& br) {
  int index = 0;
  // every tree is complete and shallower than its pair count, so this ends within it
  for (int depth = 0; depth < 128; ++depth) {
    index = tree[index][br.Read(1)];
    if (index < 0) return index + 64;
  }
  return 0;
}

bool SbrCheckCrc(SbrBitReader& br, int32_t bitCount) {
  const uint32_t sent = br.Read(10);
  // Only the 10 checksum bits are taken from the caller's reader; the copy runs over the protected
  // bits, which the caller can then parse from their start.
  SbrBitReader copy = br;
  int32_t n = bitCount < copy.left() ? bitCount : copy.left();
  if (n < 0) n = 0;
  uint32_t crc = 0;
  // CRC-10, generator x^10 + x^9 + x^5 + x^4 + x + 1, initial value 0 (4.6.18.2)
  auto feed = [&crc](uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      const uint32_t top = ((crc >> 9) ^ (value >> i)) & 1u;
      crc = (crc << 1) & 0x3ffu;
      if (top) crc ^= 0x233u;
    }
  };
  // Read takes at most 16 bits, so the data is fed in such pieces and a shorter remainder.
  for (; n >= 16; n -= 16) feed(copy.Read(16), 16);
  if (n > 0) feed(copy.Read(static_cast<int>(n)), static_cast<int>(n));
  return crc == sent;
}

int SbrReadHeader(SbrHeader& h, SbrBitReader& br, bool previousValid) {
  // The old values are kept because the fields are overwritten in place before they are compared.
  const SbrHeader old = h;
  h.ampRes = static_cast<int32_t>(br.Read(1));
  h.startFreq = static_cast<int32_t>(br.Read(4));
  h.stopFreq = static_cast<int32_t>(br.Read(4));
  h.xoverBand = static_cast<int32_t>(br.Read(3));
  br.Read(2);  // bs_reserved
  const bool extra1 = br.Read(1) != 0;
  const bool extra2 = br.Read(1) != 0;
  if (extra1) {
    h.freqScale = static_cast<int32_t>(br.Read(2));
    h.alterScale = static_cast<int32_t>(br.Read(1));
    h.noiseBands = static_cast<int32_t>(br.Read(2));
  } else {
    // Without the optional block the fields return to these defaults; they do not keep the
    // previous header's values.
    h.freqScale = 2;
    h.alterScale = 1;
    h.noiseBands = 2;
  }
  if (extra2) {
    h.limiterBands = static_cast<int32_t>(br.Read(2));
    h.limiterGains = static_cast<int32_t>(br.Read(2));
    h.interpolFreq = static_cast<int32_t>(br.Read(1));
    h.smoothingMode = static_cast<int32_t>(br.Read(1));
  } else {
    h.limiterBands = 2;
    h.limiterGains = 2;
    h.interpolFreq = 1;
    h.smoothingMode = 1;
  }
  // With no valid header before there is nothing to compare with, so a full reset is reported.
  if (!previousValid) {
    h.changed = h.masterReset = 1;
    return 1;
  }
  h.masterReset = (h.startFreq != old.startFreq || h.stopFreq != old.stopFreq || h.freqScale != old.freqScale ||
                   h.alterScale != old.alterScale)
                      ? 1
                      : 0;
  // A new crossover band or noise band count sets changed without masterReset. The amplitude
  // resolution and the limiter, interpolation and smoothing fields set neither.
  h.changed = (h.masterReset || h.xoverBand != old.xoverBand || h.noiseBands != old.noiseBands) ? 1 : 0;
  return h.changed;
}

int SbrReadGrid(SbrBitReader& br, SbrFrameData& d) {
  d.frameClass = static_cast<int32_t>(br.Read(2));
  int le = 1;
  int pointer = 0;
  switch (d.frameClass) {
    case kFixFix: {
      const int index = static_cast<int>(br.Read(2));
      if (index == 3) return kInvalid;  // 8 envelopes do not fit the record
      le = 1 << index;
      const uint8_t res = static_cast<uint8_t>(br.Read(1));
      // Equal division: 4 envelopes give the borders 0, 4, 8, 12, 16. The noise border at 8 below
      // therefore always meets an envelope border.
      for (int e = 0; e <= le; ++e) d.tE[e] = static_cast<uint8_t>(e * kSbrTimeSlots / le);
      for (int e = 0; e < le; ++e) d.freqRes[e] = res;
      d.numEnv = le;
      d.transient = -1;
      d.pointer = 0;
      d.numNoise = le == 1 ? 1 : 2;
      d.tQ[0] = 0;
      d.tQ[d.numNoise] = kSbrTimeSlots;
      if (d.numNoise == 2) d.tQ[1] = kSbrTimeSlots / 2;
      return 1;
    }
    case kFixVar: {
      const int varBord1 = static_cast<int>(br.Read(2));
      const int numRel1 = static_cast<int>(br.Read(2));
      le = numRel1 + 1;
      // The last border is placed first and the others are counted back from it. With varBord1 = 1
      // and two relative codes 0 and 1, the steps are 2 and 4 and the borders become 0, 11, 15,
      // 17.
      d.tE[le] = static_cast<uint8_t>(kSbrTimeSlots + varBord1);
      for (int i = 0; i < numRel1; ++i) {
        const int rel = 2 * static_cast<int>(br.Read(2)) + 2;
        d.tE[le - 1 - i] = static_cast<uint8_t>(d.tE[le - i] - rel);
      }
      d.tE[0] = 0;
      pointer = static_cast<int>(br.Read(PointerBits(le)));
      if (pointer > le) return kInvalid;
      // In this class the resolutions are sent from the last envelope to the first, unlike in the
      // two classes below.
      for (int e = le - 1; e >= 0; --e) d.freqRes[e] = static_cast<uint8_t>(br.Read(1));
      // The pointer counts from the end here: with 3 envelopes, 2 gives border 2, and 1 gives
      // border 3, the end of the frame. 0 means no transient, stored as -1.
      d.transient = pointer == 0 ? -1 : le + 1 - pointer;
      break;
    }
    case kVarFix: {
      const int varBord0 = static_cast<int>(br.Read(2));
      const int numRel0 = static_cast<int>(br.Read(2));
      le = numRel0 + 1;
      d.tE[0] = static_cast<uint8_t>(varBord0);
      for (int i = 0; i < numRel0; ++i) {
        const int rel = 2 * static_cast<int>(br.Read(2)) + 2;
        d.tE[i + 1] = static_cast<uint8_t>(d.tE[i] + rel);
      }
      d.tE[le] = kSbrTimeSlots;
      pointer = static_cast<int>(br.Read(PointerBits(le)));
      if (pointer > le) return kInvalid;
      for (int e = 0; e < le; ++e) d.freqRes[e] = static_cast<uint8_t>(br.Read(1));
      // Here the pointer counts from the start, and both 0 and 1 mean no transient; 3 gives border
      // 2.
      d.transient = pointer <= 1 ? -1 : pointer - 1;
      break;
    }
    default: {
      const int varBord0 = static_cast<int>(br.Read(2));
      const int varBord1 = static_cast<int>(br.Read(2));
      const int numRel0 = static_cast<int>(br.Read(2));
      const int numRel1 = static_cast<int>(br.Read(2));
      le = numRel0 + numRel1 + 1;
      // Two counts of up to 3 can give 7 envelopes, so this must come before the borders are
      // written: tE has room for 6.
      if (le > kSbrMaxEnvelopes) return kInvalid;
      d.tE[0] = static_cast<uint8_t>(varBord0);
      for (int i = 0; i < numRel0; ++i) {
        const int rel = 2 * static_cast<int>(br.Read(2)) + 2;
        d.tE[i + 1] = static_cast<uint8_t>(d.tE[i] + rel);
      }
      d.tE[le] = static_cast<uint8_t>(kSbrTimeSlots + varBord1);
      for (int i = 0; i < numRel1; ++i) {
        const int rel = 2 * static_cast<int>(br.Read(2)) + 2;
        d.tE[le - 1 - i] = static_cast<uint8_t>(d.tE[le - i] - rel);
      }
      pointer = static_cast<int>(br.Read(PointerBits(le)));
      if (pointer > le) return kInvalid;
      for (int e = 0; e < le; ++e) d.freqRes[e] = static_cast<uint8_t>(br.Read(1));
      d.transient = pointer == 0 ? -1 : le + 1 - pointer;
      break;
    }
  }
  d.numEnv = le;
  d.pointer = pointer;
  d.numNoise = le == 1 ? 1 : 2;
  d.tQ[0] = d.tE[0];
  d.tQ[d.numNoise] = d.tE[le];
  if (d.numNoise == 2) {
    int middle;
    // Picks the envelope border that splits the two noise floors, at the transient where there is
    // a usable one. For 3 envelopes with a fixed start and pointer 2, it is border 4 - 2 = 2;
    // pointers 0 and 1 take border 2 as the last inner one.
    if (d.frameClass == kVarFix)
      middle = pointer == 0 ? 1 : pointer == 1 ? le - 1 : d.transient;
    else
      middle = pointer <= 1 ? le - 1 : d.transient;
    if (middle < 0 || middle > le) return kInvalid;
    d.tQ[1] = d.tE[middle];
  }
  return 1;
}

// Copies only what the grid reader produces. Band counts, coupling and the previous border stay
// the right channel's own.
void SbrCopyGrid(const SbrFrameData& l, SbrFrameData& r) {
  r.frameClass = l.frameClass;
  r.numEnv = l.numEnv;
  for (int e = 0; e <= kSbrMaxEnvelopes; ++e) r.tE[e] = l.tE[e];
  for (int e = 0; e < kSbrMaxEnvelopes; ++e) r.freqRes[e] = l.freqRes[e];
  r.transient = l.transient;
  r.pointer = l.pointer;
  r.numNoise = l.numNoise;
  for (int q = 0; q < 3; ++q) r.tQ[q] = l.tQ[q];
}

int SbrReadSingle(SbrHeader& h, SbrFrameData& d, SbrBitReader& br, PsDecoder* ps) {
  if (br.Read(1)) br.Read(4);  // bs_data_extra: bs_reserved
  d.coupling = 0;
  if (!SbrReadGrid(br, d) || !GridPlausible(h, d)) return kInvalid;
  ReadDtdf(br, d);
  // A first envelope coded across frequency needs no earlier frame, so decoding can recover here
  // from an error. ReadExtendedData comes later and may set the flag again.
  if (d.dfEnv[0] == 0) h.frameError = 0;
  ReadInvf(br, d);
  if (!CountEnvelopeValues(h, d)) return kInvalid;
  ReadEnvelope(br, d);
  ReadNoise(br, d);
  ReadSinusoidal(br, d);
  ReadExtendedData(h, br, ps);
  // Only a status of 0 is raised, so a 3 set by parametric stereo, now or earlier, remains.
  if (h.extensionStatus == 0) h.extensionStatus = 1;
  return 1;
}

int SbrReadPair(SbrHeader& h, SbrFrameData& l, SbrFrameData& r, SbrBitReader& br) {
  if (br.Read(1)) {  // bs_data_extra: two bs_reserved
    br.Read(4);
    br.Read(4);
  }
  const bool coupling = br.Read(1) != 0;
  // Set before any values are read, since the envelope and noise readers choose the balance trees
  // by it.
  l.coupling = coupling ? 1 : 0;
  r.coupling = coupling ? 2 : 0;
  if (!SbrReadGrid(br, l) || !GridPlausible(h, l)) return kInvalid;
  if (coupling) {
    SbrCopyGrid(l, r);
  } else if (!SbrReadGrid(br, r) || !GridPlausible(h, r)) {
    return kInvalid;
  }
  ReadDtdf(br, l);
  ReadDtdf(br, r);
  // Both channels must start without reference to the past before the shared error flag is
  // cleared.
  if (l.dfEnv[0] == 0 && r.dfEnv[0] == 0) h.frameError = 0;
  ReadInvf(br, l);
  if (coupling) {
    for (int i = 0; i < 5; ++i) r.invfMode[i] = l.invfMode[i];
  } else {
    ReadInvf(br, r);
  }
  if (!CountEnvelopeValues(h, l) || !CountEnvelopeValues(h, r)) return kInvalid;
  // The order of the blocks depends on coupling: coupled data comes channel by channel, uncoupled
  // data sends both envelopes before both noise floors.
  if (coupling) {
    ReadEnvelope(br, l);
    ReadNoise(br, l);
    ReadEnvelope(br, r);
    ReadNoise(br, r);
  } else {
    ReadEnvelope(br, l);
    ReadEnvelope(br, r);
    ReadNoise(br, l);
    ReadNoise(br, r);
  }
  ReadSinusoidal(br, l);
  ReadSinusoidal(br, r);
  ReadExtendedData(h, br, nullptr);  // no parametric stereo in a pair
  h.extensionStatus = 2;
  return 1;
}

}  // namespace aacdec

namespace aacdec {

// ps_data() (ISO/IEC 14496-3 8.4.1): the fields go to the PS decoder as sent; the index
// reconstruction makes indices of them. The IPD/OPD extension is skipped unread.
int32_t PsReadData(PsDecoder* ps, SbrBitReader& br, int32_t bitsAvailable) {
  if (!ps) return 0;
  const int32_t start = br.consumed();
  // Rebuilds the sent mode number from the stored pair, so that a header which leaves IID out
  // gives the same fields again: fine with mode 1 is 4, which splits back into fine and 1. Without
  // a header, the settings of earlier frames stay in force.
  int32_t iidRaw = ps->fineIid ? ps->iidMode + 3 : ps->iidMode;
  int32_t iccRaw = ps->iccMode;
  if (br.Read(1)) {  // enable_ps_header
    ps->iidEnabled = static_cast<int32_t>(br.Read(1));
    if (ps->iidEnabled) iidRaw = static_cast<int32_t>(br.Read(3));
    ps->iccEnabled = static_cast<int32_t>(br.Read(1));
    if (ps->iccEnabled) iccRaw = static_cast<int32_t>(br.Read(3));
    ps->extEnabled = static_cast<int32_t>(br.Read(1));
    ps->fineIid = iidRaw >= 3 ? 1 : 0;
    ps->iidMode = iidRaw >= 3 ? iidRaw - 3 : iidRaw;
    ps->iccMode = iccRaw >= 3 ? iccRaw - 3 : iccRaw;
  }
  ps->frameClass = static_cast<int32_t>(br.Read(1));
  const int32_t index = static_cast<int32_t>(br.Read(2));
  static constexpr int32_t kFixedEnvelopes[4] = {0, 1, 2, 4};
  if (ps->frameClass) {
    // Variable borders are sent minus one, so 5 bits cover 1 to 32. borders[0] is not written
    // here, and with fixed spacing none are.
    ps->numEnv = index + 1;
    for (int e = 0; e < ps->numEnv; ++e) ps->borders[e + 1] = static_cast<int32_t>(br.Read(5)) + 1;
  } else {
    ps->numEnv = kFixedEnvelopes[index];
  }
  // modes 6 and 7 are reserved: nothing of this frame is usable
  if ((ps->iidEnabled && ps->iidMode > 2) || (ps->iccEnabled && ps->iccMode > 2)) {
    ps->dataAvailable = 0;
    // Takes the rest of the extension, so the caller's count reaches zero and nothing of this
    // frame is parsed as another extension.
    const int32_t rest = bitsAvailable - (br.consumed() - start);
    if (rest > 0) br.Skip(rest);
    return br.consumed() - start;
  }
  static constexpr int kBands[3] = {10, 20, 34};
  if (ps->iidEnabled) {
    // A fixed envelope count of 0 is valid: no deltas are read, yet the data is still marked as
    // available.
    for (int e = 0; e < ps->numEnv; ++e) {
      ps->iidDt[e] = static_cast<int32_t>(br.Read(1));
      const SbrHuffTree tree = ps->fineIid ? (ps->iidDt[e] ? kPs_iid_fine_dt : kPs_iid_fine_df)
                                           : (ps->iidDt[e] ? kPs_iid_default_dt : kPs_iid_default_df);
      for (int b = 0; b < kBands[ps->iidMode]; ++b) ps->iid[e][b] = SbrHuffDecode(tree, br);
    }
  }
  if (ps->iccEnabled) {
    for (int e = 0; e < ps->numEnv; ++e) {
      ps->iccDt[e] = static_cast<int32_t>(br.Read(1));
      const SbrHuffTree tree = ps->iccDt[e] ? kPs_icc_dt : kPs_icc_df;
      for (int b = 0; b < kBands[ps->iccMode]; ++b) ps->icc[e][b] = SbrHuffDecode(tree, br);
    }
  }
  if (ps->extEnabled) {
    int32_t size = static_cast<int32_t>(br.Read(4));
    if (size == 15) size += static_cast<int32_t>(br.Read(8));
    br.Skip(size * 8);
  }
  ps->dataAvailable = 1;
  // The caller subtracts this from its remaining bits, so it has to include the header and the
  // skipped extension.
  return br.consumed() - start;
}

}  // namespace aacdec
