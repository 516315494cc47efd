// Reads streams.manifest: "|"-separated rows, "#" comments; paths come from the build.
#include "dec.aacv2/dedududiziz/tests/StreamManifest.h"

#include <fstream>
#include <sstream>

namespace lumetra::aactest {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Two transports differ from their file extension; the rest, such as "loas", pass through
// unchanged, so a new transport needs a line here when its files are named otherwise.
std::string ExtensionOf(const std::string& transport) {
  if (transport == "adts") return "aac";
  if (transport == "raw") return "rawau";
  return transport;  // adif, latm, loas
}

}  // namespace

std::vector<StreamEntry> LoadManifest(std::string* error) {
  std::vector<StreamEntry> rows;
  std::ifstream in(LUMETRA_AAC_MANIFEST);
  if (!in) {
    if (error) *error = std::string("cannot read ") + LUMETRA_AAC_MANIFEST;
    return rows;
  }
  std::string line;
  while (std::getline(in, line)) {
    // Trimming comes first so that indented comments, blank lines and lines ending in "\r" are
    // recognised below.
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '|')) cols.push_back(Trim(col));
    // Rows without exactly seven columns are dropped silently. An empty last column is not
    // delivered by getline, so "a|b|c|1|2|3|" counts as six.
    if (cols.size() != 7) continue;
    StreamEntry e;
    e.label = cols[0];
    e.transport = cols[1];
    e.kind = cols[2];
    // std::stoi throws when a column does not start with a number, so a seven-column heading row
    // has to be a "#" comment.
    e.channels = std::stoi(cols[3]);
    e.rate = std::stoi(cols[4]);
    e.objectType = std::stoi(cols[5]);
    e.source = cols[6];
    rows.push_back(e);
  }
  return rows;
}

std::string StreamsDir() { return LUMETRA_AAC_STREAMS_DIR; }

std::string StreamFile(const std::string& name) { return StreamsDir() + "/" + name; }

std::string StreamPath(const StreamEntry& e) { return StreamFile(e.label + "." + ExtensionOf(e.transport)); }

std::string StreamsMissing() {
  std::ifstream in(StreamFile("missing"));
  if (!in) return "";
  std::string why;
  std::getline(in, why);
  // An empty first line still yields a reason, because callers read an empty result as "streams
  // present".
  return why.empty() ? "the comparison streams were not made" : why;
}

}  // namespace lumetra::aactest
