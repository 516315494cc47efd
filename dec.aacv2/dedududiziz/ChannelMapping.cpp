// Channel layout, output order and the downmix weights (matrix-mixdown values A).
#include "dec.aacv2/dedududiziz/ChannelMapping.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "dec.aacv2/dedududiziz/LaneVectors.h"
#include "dec.aacv2/dedududiziz/PcmConvert.h"

namespace aacdec {

namespace {

// No vector crosses a call (GCC's note about the AVX calling convention does not apply).
#pragma GCC diagnostic ignored "-Wpsabi"

struct DownmixTables {
  DownmixCoefficients sets[4];
  DownmixTables() {
    const double r2 = 1.0 / std::sqrt(2.0);
    // The surround weight A for each matrix index 0 to 3, about 0.707, 0.5, 0.354 and 0.
    const double as[4] = {r2, 0.5, 1.0 / (2.0 * std::sqrt(2.0)), 0.0};
    for (int s = 0; s < 4; ++s) {
      const double a = as[s];
      DownmixCoefficients& c = sets[s];
      // inputs in decoded order C, L, R, Ls, Rs, LFE
      const double m = 1.0 / (3.0 + 2.0 * a);
      // The weights add up to 1, so a mix of full-scale inputs stays within full scale. With A =
      // 0.5, m is 1 / 4: three channels at 0.25 and two surrounds at 0.125. The LFE is left out.
      const float mono[6] = {float(m), float(m), float(m), float(a * m), float(a * m), 0.0f};
      // The divisor does the same for each stereo side. With A = 0.5 it is about 2.207, giving
      // 0.320 for the centre, 0.453 for the front and 0.227 for the surround channel.
      const double d = 1.0 + r2 + a;
      const float left[6] = {float(r2 / d), float(1.0 / d), 0.0f, float(a / d), 0.0f, 0.0f};
      const float right[6] = {float(r2 / d), 0.0f, float(1.0 / d), 0.0f, float(a / d), 0.0f};
      std::memcpy(c.mono, mono, sizeof mono);
      std::memcpy(c.left, left, sizeof left);
      std::memcpy(c.right, right, sizeof right);
    }
  }
};

}  // namespace

const DownmixCoefficients& DownmixSet(int32_t matrix) {
  static const DownmixTables tables;
  // The mask keeps the index within the four sets for any input, so 5 selects set 1. The tables
  // are built once, on the first call.
  return tables.sets[matrix & 3];
}

// Entry c of the permutation is the output place of decoded channel c. For six channels {2, 0, 1,
// 4, 5, 3} sends the centre to place 2, left to 0, right to 1, the surrounds to 4 and 5, and the
// LFE, decoded last, to 3. Each case writes only the counts it needs, so the others keep what the
// caller put there.
void MapChannels(AacDecProgramInfo& p, ChannelMap& map, int sceCount, int cpeCount, bool psPresent) {
  static const int32_t kPerm[9][8] = {
      {0},
      {0},
      {0, 1},
      {2, 0, 1},
      {2, 0, 1, 3},
      {2, 0, 1, 3, 4},
      {2, 0, 1, 4, 5, 3},
      {2, 0, 1, 4, 5, 6, 3},
      {2, 0, 1, 6, 7, 4, 5, 3},
  };
  const int n = p.decodedChannels;
  map.reorder = n >= 1 && n <= 8;
  // Outside 1 to 8 channels the permutation and the layout counts stay untouched, and
  // ApplyChannelMap does nothing because reorder is false.
  if (!map.reorder) {
    p.channelMode = 0;
    return;
  }
  std::memcpy(map.permutation, kPerm[n], sizeof map.permutation);
  switch (n) {
    case 1:
      p.frontChannels = 1;
      p.channelMode = 1;
      break;
    case 2:
      p.frontChannels = 2;
      // Two channels can come from one pair, from two single elements, or from one single element
      // whose output became stereo; psPresent separates the cases of the last kind.
      if (sceCount == 0)
        p.channelMode = 2;
      else if (sceCount == 1)
        p.channelMode = psPresent ? 3 : 1;
      else if (sceCount == 2)
        p.channelMode = 4;
      else
        p.channelMode = 0;
      break;
    case 3:
      p.frontChannels = 3;
      p.channelMode = 0;
      break;
    case 4:
      // Two pairs have no centre to move, so decoded order is kept in place of the table's
      // centre-first row.
      if (cpeCount == 2) {
        static const int32_t ident[8] = {0, 1, 2, 3};
        std::memcpy(map.permutation, ident, sizeof ident);
        p.frontChannels = 2;
        p.backChannels = 2;
        p.channelMode = 5;
      } else {
        p.frontChannels = 3;
        p.backChannels = 1;
        p.channelMode = 6;
      }
      break;
    case 5:
      p.frontChannels = 3;
      p.backChannels = 2;
      p.channelMode = 7;
      break;
    case 6:
      p.frontChannels = 3;
      p.backChannels = 2;
      p.lfeChannels = 1;
      p.channelMode = 8;
      break;
    case 7:
      p.frontChannels = 3;
      p.backChannels = 3;
      p.lfeChannels = 1;
      p.channelMode = 9;
      break;
    // Here the second front pair is decoded before the back pair, but the table places it after,
    // at 6 and 7, leaving 4 and 5 to the back pair.
    case 8:
      p.frontChannels = 5;
      p.backChannels = 2;
      p.lfeChannels = 1;
      p.channelMode = 10;
      break;
  }
}

// Each decoded channel gets a rank from its matching PCE entry, and the ranks are then turned into
// places. Only the first front pair, centre, LFE and back pair get fixed ranks; side channels,
// further pairs and unmatched elements follow in decoded order.
void MapChannelsFromPce(const ProgramConfigRecord& pce, const PlacedElement* placed, int count, AacDecProgramInfo& p,
                        ChannelMap& map) {
  enum Rank { kFrontLeft, kFrontRight, kFrontCentre, kLfe, kBackLeft, kBackRight, kOther };
  int ranks[8];
  int n = 0;
  bool used[3][16] = {};
  bool lfeUsed[4] = {};
  bool haveCentre = false, haveFront = false, haveBack = false, haveLfe = false;
  for (int i = 0; i < count; ++i) {
    const PlacedElement& e = placed[i];
    int role[2] = {kOther, kOther};
    if (e.id == 3) {
      for (int k = 0; k < pce.num_lfe && k < 4; ++k)
        if (!lfeUsed[k] && pce.lfe_tag[k] == e.tag) {
          lfeUsed[k] = true;
          if (!haveLfe) role[0] = kLfe;
          haveLfe = true;
          break;
        }
    } else {
      const ProgramConfigRecord::List* lists[3] = {&pce.front, &pce.side, &pce.back};
      const bool pair = e.id == 1 || e.channels == 2;  // a mono element upmixed counts as a pair
      for (int l = 0; l < 3; ++l) {
        const ProgramConfigRecord::List& list = *lists[l];
        int k = 0;
        // An entry matches on tag and element type and is used once, so repeated tags take
        // successive entries. The type test goes by the element id, so a mono element upmixed to
        // two channels still matches a single-channel entry.
        while (k < list.count && k < 16 && (used[l][k] || list.tag[k] != e.tag || (list.is_cpe[k] != 0) != (e.id == 1)))
          ++k;
        if (k == list.count || k == 16) continue;
        used[l][k] = true;
        if (l == 0 && pair && !haveFront) {
          role[0] = kFrontLeft;
          role[1] = kFrontRight;
          haveFront = true;
        } else if (l == 0 && !pair && (pce.front.channels & 1) && !haveCentre) {
          // an odd count of front channels has the centre in its single channel element
          role[0] = kFrontCentre;
          haveCentre = true;
        } else if (l == 2 && pair && !haveBack) {
          role[0] = kBackLeft;
          role[1] = kBackRight;
          haveBack = true;
        }
        // Stopping at the first list with a match keeps one element from using up entries in
        // several lists.
        break;
      }
    }
    for (int c = 0; c < e.channels && n < 8; ++c, ++n) {
      const int r = role[c < 2 ? c : 1];
      // Adding n keeps these ranks distinct and in decoded order, behind all the fixed ones.
      ranks[n] = r == kOther ? kOther + n : r;
    }
  }
  // If the elements do not account for exactly the decoded channels, the mapping set earlier stays
  // in force.
  if (n < 1 || n != p.decodedChannels) return;
  for (int c = 0; c < n; ++c) {
    int position = 0;
    // A channel's place is the number of channels ranked before it, which closes the gaps: ranks
    // 2, 0, 1 and 9 become places 2, 0, 1 and 3.
    for (int d = 0; d < n; ++d) position += ranks[d] < ranks[c];
    map.permutation[c] = position;
  }
  map.reorder = true;
  p.frontChannels = pce.front.channels;
  p.backChannels = pce.back.channels;
  p.lfeChannels = pce.num_lfe;
}

// Only five or six decoded channels are mixed. A downmix of 2 with six channels gives selection 4
// and two outputs; with seven channels it gives selection 1, and all seven are output.
int32_t ChooseDownmix(int32_t downmix, AacDecProgramInfo& p) {
  const int n = p.decodedChannels;
  int32_t sel = 1;
  int32_t out = n;
  if (downmix == 1 && n == 5) {
    sel = 3;
    out = 1;
  } else if (downmix == 1 && n == 6) {
    sel = 2;
    out = 1;
  } else if (downmix == 2 && n == 5) {
    sel = 5;
    out = 2;
  } else if (downmix == 2 && n == 6) {
    sel = 4;
    out = 2;
  }
  p.outputChannels = out;
  return sel;
}

namespace {

// The reorder for a channel count known at compile time: the per-frame loops unroll.
template <int N>
void Permute(float* buffer, int frameSize, const ChannelMap& map) {
  int to[N];
  for (int c = 0; c < N; ++c) to[c] = map.permutation[c];
  for (int f = 0; f < frameSize; ++f) {
    float tmp[N];
    float* frame = buffer + f * N;
    // The frame is copied first because writing in place would overwrite channels that have not
    // been moved yet.
    for (int c = 0; c < N; ++c) tmp[c] = frame[c];
    for (int c = 0; c < N; ++c) frame[to[c]] = tmp[c];
  }
}

// A permutation: every channel goes to exactly one place.
bool IsPermutation(const ChannelMap& map, int n) {
  // Needs n of at most 8. A default map, all zeros, fails at its second channel because place 0 is
  // already taken.
  bool seen[8] = {};
  for (int c = 0; c < n; ++c) {
    const int to = map.permutation[c];
    if (to < 0 || to >= n || seen[to]) return false;
    seen[to] = true;
  }
  return true;
}

}  // namespace

namespace {

// Frames [first, frames) one value at a time, channel by channel, each value times gain.
void InterleaveFrom(const float* const* from, int n, int first, int frames, float* out, float gain) {
  if (n == 2) {
    // a loop the compiler vectorises
    const float* __restrict a = from[0];
    // The planes and the output must not overlap, as __restrict promises the compiler.
    const float* __restrict b = from[1];
    float* __restrict o = out;
    for (int f = first; f < frames; ++f) {
      o[2 * f] = a[f] * gain;
      o[2 * f + 1] = b[f] * gain;
    }
    return;
  }
  for (int c = 0; c < n; ++c) {
    const float* __restrict in = from[c];
    float* __restrict o = out + c;
    for (int f = first; f < frames; ++f) o[static_cast<ptrdiff_t>(f) * n] = in[f] * gain;
  }
}

// Two channels, W frames a step: the pairs of two registers' lanes.
template <int W>
LUMETRA_LANES int InterleaveTwo(const float* const* from, int frames, float* out, float gain) {
  const Lanes<W> g = Splat<W>(gain);
  int f = 0;
  for (; f + W <= frames; f += W) {
    const Lanes<W> a = Load<W>(from[0] + f) * g, b = Load<W>(from[1] + f) * g;
    if constexpr (W == 8) {
      // Indices from 8 up pick from b, so this store holds a0 b0 a1 b1 a2 b2 a3 b3 and the next
      // one the upper four pairs. The return value tells the caller where its scalar loop has to
      // start.
      Store<8>(out + 2 * f, __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
      Store<8>(out + 2 * f + 8, __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
    } else {
      Store<4>(out + 2 * f, __builtin_shufflevector(a, b, 0, 4, 1, 5));
      Store<4>(out + 2 * f + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
    }
  }
  return f;
}

void InterleaveFourLanes(const float* const* from, int n, int frames, float* out, float gain) {
  const int f = n == 2 ? InterleaveTwo<4>(from, frames, out, gain) : 0;
  InterleaveFrom(from, n, f, frames, out, gain);
}

#ifdef LUMETRA_HAS_AVX2_BODIES
// Three to eight channels, eight frames a step: the channels' next eight samples are the rows
// of an 8 x 8 block (rows from n on zero), transposed into eight frames, each stored as eight
// values of which the next frame's store overwrites all past n. The last frames, where that
// store would run past the run, are left to the caller. Inlined like the lane helpers it
// calls: clang refuses an eight-lane vector passed between the AVX2 function and a helper
// compiled without AVX.
LUMETRA_LANES int InterleaveEightBlocks(const float* const* from, int n, int frames, float* out, float gain) {
  const Lanes<8> g = Splat<8>(gain);
  int f = 0;
  // The margin of 12 covers the worst case, n = 3: the last store starts at frame f + 7 and its
  // eight values reach less than three frames on, ending before frame f + 10.
  for (; f + 12 <= frames; f += 8) {
    Lanes<8> rows[8], block[8];
    for (int c = 0; c < 8; ++c) rows[c] = c < n ? Load<8>(from[c] + f) : Lanes<8>{};
    Transpose(rows, block);
    // The stores must run in ascending order, since each one replaces the surplus values left by
    // the one before. The surplus of the last is overwritten by InterleaveFrom.
    for (int i = 0; i < 8; ++i) Store<8>(out + static_cast<ptrdiff_t>(f + i) * n, block[i] * g);
  }
  return f;
}

LUMETRA_AVX2 void InterleaveEightLanes(const float* const* from, int n, int frames, float* out, float gain) {
  int f = 0;
  if (n == 2)
    f = InterleaveTwo<8>(from, frames, out, gain);
  else if (n >= 3 && n <= 8)
    f = InterleaveEightBlocks(from, n, frames, out, gain);
  InterleaveFrom(from, n, f, frames, out, gain);
}
#endif

}  // namespace

// `out` needs room for frames * n values even when a downmix leaves fewer, because all channels
// are interleaved before ApplyChannelMap mixes them in place.
void InterleaveChannels(const float* const* planes, int n, int frames, const ChannelMap& map, int32_t selection,
                        int32_t matrix, float* out, DspBody body, float gain) {
  if (n < 1) return;
  if (n == 1) {
    if (gain == 1.0f)
      std::memcpy(out, planes[0], sizeof(float) * static_cast<size_t>(frames));
    else
      InterleaveFrom(planes, 1, 0, frames, out, gain);
    return;
  }
  // a plain reorder is done by taking the planes in the new order
  const bool reorder = n <= 8 && selection == 1 && map.reorder && IsPermutation(map, n);
  const float* from[8];
  const float* const* source = planes;
  if (reorder) {
    for (int c = 0; c < n; ++c) from[map.permutation[c]] = planes[c];
    source = from;
  }
#ifdef LUMETRA_HAS_AVX2_BODIES
  if (body == DspBody::EightLane) {
    InterleaveEightLanes(source, n, frames, out, gain);
  } else
#endif
      if (body == DspBody::FourLane) {
    InterleaveFourLanes(source, n, frames, out, gain);
  } else {
    InterleaveFrom(source, n, 0, frames, out, gain);
  }
  // Skipped after a reorder, which would otherwise be applied a second time.
  if (!reorder) ApplyChannelMap(out, frames, n, map, selection, matrix);
}

// Refusal comes before any write, so the caller can fall back to the float path. A downmix
// selection is refused only while map.reorder is set, as ApplyChannelMap ignores the selection
// without it.
bool InterleaveChannelsPcm16(const float* const* planes, int n, int frames, const ChannelMap& map, int32_t selection,
                             uint8_t* out, DspBody body) {
  if (n < 1 || n > 8) return false;
  const bool reorder = selection == 1 && map.reorder && IsPermutation(map, n);
  bool identity = true;
  for (int c = 0; c < n; ++c) identity = identity && map.permutation[c] == c;
  // what ApplyChannelMap would still do after the interleave
  if (map.reorder && !reorder && !(selection == 1 && identity)) return false;
  const float* from[8];
  for (int c = 0; c < n; ++c) from[reorder ? map.permutation[c] : c] = planes[c];
  if (n == 2) {
    ConvertPcm16Pair(from[0], from[1], out, frames);
    return true;
  }
  // through a block of interleaved frames that stays in the cache
  constexpr int kFrames = 128;
  alignas(32) float block[8 * kFrames];
  const float* at[8];
  for (int done = 0; done < frames; done += kFrames) {
    // The last block may be short: 300 frames go through as 128, 128 and 44.
    const int count = frames - done < kFrames ? frames - done : kFrames;
    for (int c = 0; c < n; ++c) at[c] = from[c] + done;
    // The planes in `from` are already in output order, so the default map, with reorder false,
    // keeps InterleaveChannels from permuting them again.
    ChannelMap plain;
    InterleaveChannels(at, n, count, plain, 1, 0, block, body);
    ConvertPcm16(block, out + 2 * static_cast<size_t>(done) * static_cast<size_t>(n), count * n);
  }
  return true;
}

// `out` points at the channel's own place in the first frame; the values of the other channels are
// left untouched.
void ScatterChannel(const float* in, float* out, int stride, int frames, DspBody body) {
  int i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (body != DspBody::Portable) {
    // four frames a step from one load
    for (; i + 4 <= frames; i += 4) {
      const __m128 v = _mm_loadu_ps(in + i);
      float* o = out + static_cast<ptrdiff_t>(i) * stride;
      // _mm_store_ss writes only the lowest lane, so the shuffles bring lanes 1, 2 and 3 down in
      // turn.
      _mm_store_ss(o, v);
      _mm_store_ss(o + stride, _mm_shuffle_ps(v, v, 1));
      _mm_store_ss(o + 2 * stride, _mm_movehl_ps(v, v));
      _mm_store_ss(o + 3 * stride, _mm_shuffle_ps(v, v, 3));
    }
  }
#endif
  (void)body;
  for (; i < frames; ++i) out[static_cast<ptrdiff_t>(i) * stride] = in[i];
}

void ApplyChannelMap(float* buffer, int frameSize, int n, const ChannelMap& map, int32_t selection, int32_t matrix) {
  if (!buffer || !map.reorder || n < 1 || n > 8) return;
  if (selection == 1) {
    bool identity = true;
    for (int c = 0; c < n; ++c) identity = identity && map.permutation[c] == c;
    if (identity) return;
    switch (n) {
      case 2:
        return Permute<2>(buffer, frameSize, map);
      case 3:
        return Permute<3>(buffer, frameSize, map);
      case 4:
        return Permute<4>(buffer, frameSize, map);
      case 5:
        return Permute<5>(buffer, frameSize, map);
      case 6:
        return Permute<6>(buffer, frameSize, map);
      case 7:
        return Permute<7>(buffer, frameSize, map);
      case 8:
        return Permute<8>(buffer, frameSize, map);
      default:
        return;
    }
  }
  // The mixes read the buffer in decoded order, which is the order of the weights, so no
  // permutation is applied on this path.
  const DownmixCoefficients& k = DownmixSet(matrix);
  if (selection == 2 || selection == 3) {
    for (int f = 0; f < frameSize; ++f) {
      const float* in = buffer + f * n;
      float s = 0.0f;
      for (int c = 0; c < n && c < 6; ++c) s += in[c] * k.mono[c];
      // Writing in place works because frame f has been summed by now and later frames start at (f
      // + 1) * n, beyond index f.
      buffer[f] = s;
    }
  } else if (selection == 4 || selection == 5) {
    for (int f = 0; f < frameSize; ++f) {
      const float* in = buffer + f * n;
      float l = 0.0f, r = 0.0f;
      // The tables hold six weights, so channels past the sixth add nothing; with five channels
      // the LFE weight is not reached.
      for (int c = 0; c < n && c < 6; ++c) {
        l += in[c] * k.left[c];
        r += in[c] * k.right[c];
      }
      buffer[2 * f] = l;
      buffer[2 * f + 1] = r;
    }
  }
}

}  // namespace aacdec
