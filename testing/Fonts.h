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

}  // namespace lumetra::testing
