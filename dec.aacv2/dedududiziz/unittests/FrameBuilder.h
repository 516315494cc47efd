// Test-side bit writer and builder of small ADTS frames (silent or single-tone channel pairs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dec.aacv2/dedududiziz/tables/aac_tables.h"

namespace aacdec::test {

class BitWriter {
public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (bitPos_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitPos_ % 8));
      ++bitPos_;
    }
  }
  void align() {
    while (bitPos_ % 8) put(0, 1);
  }
  size_t bits() const { return bitPos_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  size_t bitPos_ = 0;
};

// Codeword of a codeword index that sits in the first level of a decode table.
inline bool FindCodeword(const HuffTable& t, int index, uint32_t& code, int& length) {
  for (uint32_t v = 0; v < (1u << kHuffRootBits); ++v) {
    uint32_t e = t.entries[v];
    if (!(e & 0x80000000u) && static_cast<int>(e & 0xffff) == index) {
      length = static_cast<int>(e >> 16);
      code = v >> (kHuffRootBits - length);
      return true;
    }
  }
  return false;
}

// One channel stream (long window) whose first band carries one quantised value q in line 0
// (codebook 1) or is silent when q is 0.
inline void WriteChannelStream(BitWriter& w, int q, int globalGain = 170) {
  w.put(static_cast<uint32_t>(globalGain), 8);
  w.put(0, 1);          // ics_reserved_bit
  w.put(0, 2);          // ONLY_LONG_SEQUENCE
  w.put(0, 1);          // sine
  w.put(q ? 1 : 0, 6);  // max_sfb
  w.put(0, 1);          // predictor_data_present
  if (q) {
    w.put(1, 4);  // codebook 1
    w.put(1, 5);  // one band
    // scalefactor: first band difference 0 (index 60)
    uint32_t code = 0;
    int len = 0;
    FindCodeword(kScalefactorHuff, 60, code, len);
    w.put(code, len);
  }
  w.put(0, 1);  // pulse
  w.put(0, 1);  // tns
  w.put(0, 1);  // gain control
  if (q) {
    // codebook 1: values -1..1, index = 27(w+1) + 9(x+1) + 3(y+1) + (z+1)
    const int idx = 27 * (q + 1) + 9 + 3 + 1;
    uint32_t code = 0;
    int len = 0;
    FindCodeword(kSpectralHuff[1], idx, code, len);
    w.put(code, len);
  }
}

// A whole ADTS frame (44100 Hz, stereo, LC) with one CPE and END.
inline std::vector<uint8_t> AdtsFrame(int q, bool damaged = false) {
  BitWriter body;
  body.put(1, 3);  // CPE
  body.put(0, 4);  // tag
  body.put(0, 1);  // common_window
  WriteChannelStream(body, q);
  WriteChannelStream(body, q);
  if (damaged)
    body.put(2, 3);  // CCE: not supported, the frame fails
  else
    body.put(7, 3);  // END
  body.align();
  const size_t len = 7 + body.bytes().size();
  BitWriter w;
  w.put(0xFFF, 12);
  w.put(0, 1);  // MPEG-4
  w.put(0, 2);
  w.put(1, 1);  // no CRC
  w.put(1, 2);  // LC
  w.put(4, 4);  // 44100
  w.put(0, 1);
  w.put(2, 3);  // stereo
  w.put(0, 4);
  w.put(static_cast<uint32_t>(len), 13);
  w.put(0x7FF, 11);
  w.put(0, 2);
  std::vector<uint8_t> out = w.bytes();
  out.insert(out.end(), body.bytes().begin(), body.bytes().end());
  return out;
}

}  // namespace aacdec::test
