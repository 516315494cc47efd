// The installed fonts, for tests that draw the glyphs they expect themselves (with FreeType) to
// compare with what a text renderer drew.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumetra::testing {

// The installed scalable fonts that have every character of the text, as files and the face
// indexes FreeType opens them by.
std::vector<std::pair<std::string, int>> FontsWith(const std::u32string& text);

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
