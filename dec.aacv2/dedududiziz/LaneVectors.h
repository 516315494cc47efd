// Float vectors of W lanes (W = 1 is a plain float) for the numeric routines whose body is
// written once for several widths: the body is always inlined into a plain function for four
// lanes (SSE2 on any x86-64, NEON on ARM, the compiler's scalar lowering elsewhere) and into one
// compiled for AVX2 and FMA (LUMETRA_AVX2) for eight, so no vector ever crosses a call.
#pragma once

#include <cstring>

#define LUMETRA_LANES inline __attribute__((always_inline))
#if defined(__x86_64__) && defined(__GNUC__)
#define LUMETRA_HAS_AVX2_BODIES 1
#define LUMETRA_AVX2 __attribute__((target("avx2,fma")))
#endif

namespace aacdec {

// GCC notes that an eight-lane vector returned without AVX enabled has another calling
// convention; these helpers are always inlined, so no vector crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

template <int W>
struct LaneVector {
  typedef float type __attribute__((vector_size(4 * W)));
};
template <>
struct LaneVector<1> {
  typedef float type;
};
template <int W>
using Lanes = typename LaneVector<W>::type;

template <int W>
LUMETRA_LANES Lanes<W> Splat(float v) {
  return Lanes<W>{} + v;  // the scalar goes to every lane
}

template <int W>
LUMETRA_LANES Lanes<W> Load(const float* p) {
  Lanes<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int W>
LUMETRA_LANES void Store(float* p, Lanes<W> v) {
  std::memcpy(p, &v, sizeof v);
}

// W floats from each of W rows into lane layout: out[j] holds float j of every row, row s in
// lane s (a W x W transpose; it is its own inverse).
LUMETRA_LANES void Transpose(const Lanes<4>* r, Lanes<4>* out) {
  const Lanes<4> t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
  const Lanes<4> t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
  const Lanes<4> t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
  const Lanes<4> t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
  out[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  out[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  out[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  out[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

LUMETRA_LANES void Transpose(const Lanes<8>* r, Lanes<8>* out) {
  Lanes<8> t[8], u[8];
  for (int p = 0; p < 8; p += 2) {
    t[p] = __builtin_shufflevector(r[p], r[p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[p + 1] = __builtin_shufflevector(r[p], r[p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int p = 0; p < 8; p += 4) {
    u[p] = __builtin_shufflevector(t[p], t[p + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[p + 1] = __builtin_shufflevector(t[p], t[p + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[p + 2] = __builtin_shufflevector(t[p + 1], t[p + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[p + 3] = __builtin_shufflevector(t[p + 1], t[p + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int c = 0; c < 4; ++c) {
    out[c] = __builtin_shufflevector(u[c], u[c + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    out[c + 4] = __builtin_shufflevector(u[c], u[c + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// count floats (a multiple of W) from each of the rows into lane layout.

// The sum of a vector's lanes, in pairs.
LUMETRA_LANES float LaneSum(Lanes<1> v) { return v; }
LUMETRA_LANES float LaneSum(Lanes<4> v) {
  const Lanes<4> pairs = v + __builtin_shufflevector(v, v, 2, 3, 0, 1);
  return pairs[0] + pairs[1];
}
LUMETRA_LANES float LaneSum(Lanes<8> v) {
  return LaneSum(Lanes<4>(__builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7)));
}

#pragma GCC diagnostic pop

}  // namespace aacdec
