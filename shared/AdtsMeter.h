// CAdtsMeter: the playing time and average bit rate of an ADTS stream from its frame headers
// alone, the bytes of its frames over the time they play. A variable-rate stream's frames state
// no bit rate, so the decoder reports none: this is what the source filter tells a network
// stream's length from then, and what the library reads a plain .aac file's length from.
#pragma once

#include <cstddef>
#include <cstdint>

class CAdtsMeter {
public:
  // The stream's bytes, in order, as many at a time as come.
  void Take(const uint8_t* bytes, size_t count);
  void Reset() { *this = CAdtsMeter(); }
  // Bits per second over the frames seen; 0 before the first.
  int32_t BitRate() const;
  // The playing time of the frames seen.
  double Seconds() const { return m_seconds; }

private:
  // A header's frame length and playing time; false when the bytes are no ADTS header.
  static bool ReadHeader(const uint8_t* header, int32_t* length, double* seconds);

  uint8_t m_header[7] = {};
  int m_have = 0;       // bytes of the next header collected
  int64_t m_skip = 0;   // bytes of the current frame still to pass
  int64_t m_bytes = 0;  // of the frames seen
  double m_seconds = 0;
};
