// The installed fonts, for tests that draw the glyphs they expect themselves (with FreeType) to
// compare with what a text renderer drew, and faces made for a test.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

// The installed scalable fonts that have every character of the text, as files and the face
// indexes FreeType opens them by.
std::vector<std::pair<std::string, int>> FontsWith(const std::u32string& text);

// The family of AsciiOnlyFace's font.
inline constexpr char kAsciiOnlyFamily[] = "ASCII Only Sans";

// A copy of DejaVu Sans whose character map holds printable ASCII alone (U+0020 to U+007E, each
// to the glyph it had), named kAsciiOnlyFamily: a face that lacks every other letter and draws it
// as DejaVu's .notdef. Made once per process in a temporary folder, and one of fontconfig's fonts
// from then on; empty when it cannot be made.
std::string AsciiOnlyFace();

// The rightmost column with ink of a picture of drawn text (its width, height and At(x, y)), -1
// with none.
template <typename Picture>
int RightmostInk(const Picture& picture) {
  for (int x = picture.width - 1; x >= 0; --x)
    for (int y = 0; y < picture.height; ++y)
      if (picture.At(x, y)) return x;
  return -1;
}

}  // namespace lumetra::testing
