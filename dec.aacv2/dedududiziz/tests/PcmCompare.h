// Compares decoded PCM with a reference decoder's: finds the sample offset between the two by
// cross-correlation, pairs up channels, and measures SNR, largest difference and band energies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumetra::aactest {

// Interleaved float samples, full scale +-1.
struct Pcm {
  std::vector<float> samples;
  int channels = 0;
  size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
  float At(size_t frame, int channel) const {
    return samples[frame * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
  }
};

struct Alignment {
  long lag = 0;                 // reference frame index = our frame index + lag
  size_t begin = 0, end = 0;    // our frames compared: [begin, end)
  std::vector<int> channelMap;  // our channel c is compared with reference channel channelMap[c]
};

// Finds the lag within +-maxLag and the channel pairing; false when the overlap is empty or
// the channel counts differ.
bool Align(const Pcm& ours, const Pcm& ref, long maxLag, size_t trimEnd, Alignment& a, std::string& error);

struct SampleFigures {
  double snrDb = 0;       // reference energy over difference energy, all channels
  double maxDiff = 0;     // largest |ours - ref|
  size_t worstFrame = 0;  // where maxDiff was seen (our frame index)
  int worstChannel = 0;
};
SampleFigures CompareSamples(const Pcm& ours, const Pcm& ref, const Alignment& a);

struct BandFigures {
  double worstDb = 0;  // largest |energy difference| over the bands that carry signal
  double worstBandHz = 0;
  int worstChannel = 0;
  int bandsCompared = 0;
};
// Per channel, the mean power in half-octave bands from 100 Hz to half the rate.
BandFigures CompareBands(const Pcm& ours, const Pcm& ref, const Alignment& a, int sampleRate);

// The stereo image of a two-channel decode over the aligned frames: the normalised
// correlation of its channels and the level of channel 0 over channel 1, for ours and the
// reference (taken in the reference's own channel order).
struct StereoFigures {
  double ourCorrelation = 0, refCorrelation = 0;
  double ourBalanceDb = 0, refBalanceDb = 0;
};
StereoFigures CompareStereo(const Pcm& ours, const Pcm& ref, const Alignment& a);

}  // namespace lumetra::aactest
