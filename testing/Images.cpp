// Image files made for tests (see Images.h).
#include "testing/Images.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace lumetra::testing {

namespace {

// Encodes a small colour picture as a progressive JPEG in memory, then walks that file marker by
// marker to find where each scan begins and ends. The shortest scan is copied in front of the
// end-of-image marker until the file holds the number of scans asked for. The walk relies on the
// encoder's output being well formed and throws where it is not.
std::string EncodeProgressive(int width, int height) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates one itself; out and size are final only after
  // jpeg_finish_compress, and the caller frees the buffer.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs in_color_space set already, and must come before the quality and progression calls,
  // since it resets what they set.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // a smooth picture: its refinement scans are a few bytes each
  std::vector<JSAMPLE> row(size_t(width) * 3);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < width; ++x) {
      // Dividing by width keeps the sample below 255: at width 64 the last column gives 63 * 255 /
      // 64 = 251.
      row[size_t(x) * 3] = static_cast<JSAMPLE>(x * 255 / width);
      row[size_t(x) * 3 + 1] = static_cast<JSAMPLE>(y * 255 / height);
      row[size_t(x) * 3 + 2] = 128;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

}  // namespace

std::string ProgressiveJpeg(int width, int height, int scans) {
  const std::string file = EncodeProgressive(width, height);
  // The segments: each scan is its header and the entropy-coded bytes up to the next marker
  // (a 0xFF not followed by a stuffed zero or a restart marker).
  size_t at = 2, eoi = std::string::npos, smallest = 0, smallestEnd = 0;
  int count = 0;
  // at() makes a read past the end throw std::out_of_range, so the scan loop below cannot run off
  // a file without a closing marker.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(file.at(i)); };
  while (at + 2 <= file.size()) {
    if (byte(at) != 0xFF) throw std::runtime_error("ProgressiveJpeg: not a marker");
    const unsigned char marker = byte(at + 1);
    if (marker == 0xD9) {
      eoi = at;
      break;
    }
    // The length field counts its own two bytes but not the marker's: a length of 17 puts end at
    // at + 19.
    size_t end = at + 2 + (size_t(byte(at + 2)) << 8 | byte(at + 3));
    if (marker == 0xDA) {
      while (!(byte(end) == 0xFF && byte(end + 1) != 0 && (byte(end + 1) < 0xD0 || byte(end + 1) > 0xD7))) ++end;
      ++count;
      // smallestEnd is 0 until a first scan is found; on a tie the earlier scan stays.
      if (smallestEnd == 0 || end - at < smallestEnd - smallest) {
        smallest = at;
        smallestEnd = end;
      }
    }
    at = end;
  }
  if (eoi == std::string::npos || count == 0) throw std::runtime_error("ProgressiveJpeg: no scans");
  std::string out = file.substr(0, eoi);
  const std::string scan = file.substr(smallest, smallestEnd - smallest);
  // With 10 scans found and 12 asked for, two copies are added; with 10 or fewer asked for, none.
  for (int i = count; i < scans; ++i) out += scan;
  return out + file.substr(eoi);
}

}  // namespace lumetra::testing
