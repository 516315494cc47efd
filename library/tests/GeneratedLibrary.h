// A generated library of many tracks, the same every time: the tracks as a model in memory and
// written straight into a library file in one transaction. Shared by the browse tests and the
// browse benchmark.
#pragma once

#include <string>
#include <vector>

namespace lumetra::testing {

struct GeneratedTrack {
  int id;  // the MEDIA_ID the track gets
  std::string url, title, artist, album, genre, type, user, pending;
  int view;  // LIBRARY_VIEW
  long long size, duration;
};

// Track i: 1000 artists (every tenth named in lower case), 10 albums of 10 tracks each per
// artist, 7 genres; one in 50 on the portable, one in 50 kept only for a playlist; one in 100 a
// saved radio track of "alice" or "bob"; one in 200 pending deletion.
GeneratedTrack GenerateTrack(int i);
std::vector<GeneratedTrack> GenerateTracks(int count);

// Writes the tracks into the MEDIA table of a library file that has its schema, and one
// playlist "Big" of every 500th track from the last one down. Returns an error text, empty on
// success.
std::string WriteTracks(const std::string& path, const std::vector<GeneratedTrack>& tracks);

}  // namespace lumetra::testing
