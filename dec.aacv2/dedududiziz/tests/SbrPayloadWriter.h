// The SBR payload writer of the test streams: no Debian encoder makes SBR, so the comparison
// streams are half-rate LC streams into whose raw data blocks a fill element with a
// synthesised sbr_extension_data() is inserted after each single channel or channel pair
// element. The header fields, frame classes, resolutions, inverse filtering, harmonics and
// coupling are chosen per stream; envelopes and noise floors are smooth levels with small
// changes, coded as the standard codes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra::aactest {

struct SbrStreamOptions {
  // sbr_header()
  int ampRes = 1;
  int startFreq = 5, stopFreq = 9, xoverBand = 0;
  int freqScale = 2, alterScale = 1, noiseBands = 2;
  int limiterBands = 2, limiterGains = 2, interpolFreq = 1, smoothingMode = 1;
  // frames
  std::vector<int> classes = {0};  // bs_frame_class of successive frames, cycled
  int freqRes = 2;                 // 0 low, 1 high, 2 mixed
  std::vector<int> invf = {1};     // bs_invf_mode of successive frames, cycled; -1 random
  bool harmonics = false;
  bool coupling = false;
  bool crc = false;
  int noiseLevel = -1;      // a fixed noise-floor value (0 .. 30), or -1 for varying ones
  int headerInterval = 10;  // a header every this many frames (and in the first)
  uint32_t seed = 1;
  // ps_data() in the extended data of a single channel element's payload
  bool ps = false;
  int psIidMode = 1, psIccMode = 1;  // 0 .. 5 (3 .. 5 fine IID); -1 leaves the parameter disabled
  int psClass = 0;                   // frame_class: 0 fixed borders, 1 variable
  int psEnvIndex = 1;                // num_env_idx
  std::string psTime = "f";          // per envelope, cycled: f frequency-coded, t time-coded
  int psPan = 99;                    // a constant IID index for every band, or 99 for moving ones
  int psExtension = 0;               // bytes of a ps_extension (an IPD/OPD one with nothing enabled)
  int psHeaderInterval = 1;          // a PS header every this many frames (and in the first)
  bool psShortLast = false;          // variable borders whose last one ends before the frame does
  double psSlope = 1.0;              // how fast the parameters change from band to band (1: fast)
};

// Reads "key=value" words (start, stop, xover, scale, alter, noise, limbands, limgains,
// interp, smooth, ampres, classes=0123, res, invf=0123|rand, harm, coupling, crc, hdr, seed,
// noiselevel; ps, psiid, psicc, psclass, psenv, psdt=ft, pspan, psext, pshdr, psshort, psslope).
bool ParseSbrOptions(const std::vector<std::string>& words, SbrStreamOptions& options, std::string& error);

// Rewrites an ADTS stream of LC frames of a standard channel configuration with one SBR fill
// element after each SCE and CPE (an LFE takes none).
bool AddSbrToAdts(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, const SbrStreamOptions& options,
                  std::string& error);

}  // namespace lumetra::aactest
