// A cached radio track file as the tests make it: the cached-track header with one picture
// record of pictureBytes, then the ADTS frames.
#pragma once

#include "shared/tests/TrackHdrBuilder.h"

#include <string>

namespace lumetra::filtertest {

inline std::string WithHeader(const std::string& adts, size_t pictureBytes) {
  lumetra::testing::TrackHdrBuilder header;
  lumetra::testing::TrackHdrRecord art;
  art.type = 10;
  art.offset = 423;
  art.payload = std::string(pictureBytes, '\x5A');
  header.records.push_back(art);
  return header.Build() + adts;
}

}  // namespace lumetra::filtertest
