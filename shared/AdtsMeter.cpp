// CAdtsMeter: header by header, each frame's length is counted and the rest of it passed over,
// so a sync word inside a frame's data is never taken for a header. Bytes that are no header
// are passed over one at a time until one is found.
#include "shared/AdtsMeter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

}  // namespace

bool CAdtsMeter::ReadHeader(const uint8_t* h, int32_t* length, double* seconds) {
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0 || (h[1] & 0x06) != 0) return false;  // sync word, layer 0
  const int index = (h[2] >> 2) & 0x0F;
  if (index >= 12) return false;
  *length = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
  if (*length < 8 || *length > 8192) return false;
  const int blocks = (h[6] & 0x03) + 1;
  *seconds = blocks * 1024.0 / kRates[index];  // core samples: SBR doubles the rate, not the time
  return true;
}

void CAdtsMeter::Take(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (m_skip > 0) {
      size_t pass = static_cast<size_t>(std::min<int64_t>(m_skip, static_cast<int64_t>(count)));
      m_skip -= static_cast<int64_t>(pass);
      bytes += pass;
      count -= pass;
      continue;
    }
    m_header[m_have++] = *bytes++;
    --count;
    if (m_have < static_cast<int>(sizeof m_header)) continue;
    int32_t length = 0;
    double seconds = 0;
    if (ReadHeader(m_header, &length, &seconds)) {
      m_bytes += length;
      m_seconds += seconds;
      m_skip = length - static_cast<int64_t>(sizeof m_header);
      m_have = 0;
    } else {
      std::memmove(m_header, m_header + 1, sizeof m_header - 1);
      --m_have;
    }
  }
}

int32_t CAdtsMeter::BitRate() const {
  if (m_seconds <= 0) return 0;
  return static_cast<int32_t>(std::min<double>(std::llround(m_bytes * 8 / m_seconds), INT32_MAX));
}
