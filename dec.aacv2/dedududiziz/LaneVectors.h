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
