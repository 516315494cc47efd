// The list of comparison streams (streams.manifest) and where make_streams.sh put them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lumetra::aactest {

struct StreamEntry {
  std::string label;
  std::string transport;  // adts, adif, latm, loas, raw
  std::string kind;       // exact or pns
  int channels = 0;
  int rate = 0;
  int objectType = 0;
  std::string source;
};

inline void PrintTo(const StreamEntry& e, std::ostream* os) { *os << e.label; }

// The rows of the manifest; empty (with the reason in `error`) when it cannot be read.
std::vector<StreamEntry> LoadManifest(std::string* error = nullptr);

// The folder the streams were made in, and a file of it.
std::string StreamsDir();
std::string StreamPath(const StreamEntry& e);  // the stream file itself
std::string StreamFile(const std::string& name);

// Why the streams could not be made (ffmpeg missing); empty when they were.
std::string StreamsMissing();

}  // namespace lumetra::aactest
