// Image files made for tests: a progressive JPEG of as many scans as a test asks for, made the
// way a hostile file is (an encoder's progressive file with its smallest scan repeated before
// the end), for the bounds of the decoders' work.
#pragma once

#include <string>

namespace lumetra::testing {

// The bytes of a width x height colour JPEG of at least `scans` scans (an encoder's progressive
// file has about ten: with fewer asked, it is that file).
std::string ProgressiveJpeg(int width, int height, int scans);

}  // namespace lumetra::testing
