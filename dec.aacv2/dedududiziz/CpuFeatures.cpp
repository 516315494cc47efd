// Processor-feature level from CPUID and the SSE test from CPUID and the OS record.
#include "dec.aacv2/dedududiziz/CpuFeatures.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace aacdec {

// Decides which numeric routines may run, from processor and operating-system records and an
// environment override. The functions taking records are pure, so made-up records can exercise
// them. The no-argument ones feed them the real CPUID data and check GenericPathsForced first, so
// the override wins over detection. The feature level, the override and the chosen body are
// function-local statics, fixed at first use for the rest of the process.
int32_t ComputeFeatureLevel(const CpuidRecord& cpu) {
  if (!cpu.hasCpuid || cpu.vendor != "GenuineIntel") return 1;
  // Base family from bits 8 to 11, without the extended family field: 0x306A9 gives 6.
  const uint32_t family = (cpu.leaf1Eax >> 8) & 0xf;
  const bool mmx = cpu.leaf1Edx & (1u << 23);
  const bool fxsr = cpu.leaf1Edx & (1u << 24);
  const bool sse = cpu.leaf1Edx & (1u << 25);
  const bool sse2 = cpu.leaf1Edx & (1u << 26);
  const bool sse3 = cpu.leaf1Ecx & 1u;
  int32_t level = 1;
  switch (family) {
    case 5:
      level = mmx ? 8 : 2;
      break;
    case 6:
      level = mmx ? 0x10 : 4;
      // Later tests overwrite earlier ones, so the order matters: MMX, FXSR and SSE give 0x80, and
      // SSE2 then raises that to 0x400.
      if (fxsr) level = sse ? 0x80 : 0x20;
      if (sse2) level = 0x400;
      break;
    case 15:
      if (sse2) level = 0x200;
      if (sse3) level = 0x800;
      break;
    default:
      level = 1;
  }
  return level;
}

bool OsSupportsSse(const OsVersionRecord& os) {
  if (os.platformId == 1) {
    if (os.majorVersion <= 3) return false;
    if (os.majorVersion == 4 && os.minorVersion < 10) return false;
    return true;
  }
  if (os.platformId == 2) {
    if (os.majorVersion <= 3) return false;
    // An exact string match: any other service pack text on version 4 returns false.
    if (os.majorVersion == 4) return os.servicePack == "Service Pack 6";
    return true;
  }
  return true;
}

bool SseUsable(const CpuidRecord& cpu, const OsVersionRecord& os) {
  if (!OsSupportsSse(os)) return false;
  return cpu.hasCpuid && (cpu.leaf1Edx & (1u << 25));
}

CpuidRecord ReadCpuid() {
  CpuidRecord r;
#if defined(__i386__) || defined(__x86_64__)
  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    r.hasCpuid = true;
    char v[13];
    std::memcpy(v, &b, 4);
    std::memcpy(v + 4, &d, 4);
    // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX.
    std::memcpy(v + 8, &c, 4);
    v[12] = 0;
    r.vendor = v;
    // Here a still holds the highest basic leaf from the first call; this call overwrites all four
    // registers, so the vendor is copied out beforehand.
    if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
      r.leaf1Eax = a;
      r.leaf1Ecx = c;
      r.leaf1Edx = d;
    }
  }
#endif
  return r;
}

OsVersionRecord CurrentOsVersion() {
  OsVersionRecord os;
  // Neither 1 nor 2, so OsSupportsSse skips its version checks and returns true.
  os.platformId = 3;
  return os;
}

bool GenericPathsForced() {
  static const bool forced = [] {
    const char* v = std::getenv("LUMETRA_AACDEC_GENERIC");
    return v && *v && std::strcmp(v, "0") != 0;
  }();
  return forced;
}

int32_t ProcessorFeatureLevel() {
  static const int32_t level = GenericPathsForced() ? 1 : ComputeFeatureLevel(ReadCpuid());
  return level;
}

bool SseUsable() { return !GenericPathsForced() && SseUsable(ReadCpuid(), CurrentOsVersion()); }

bool Avx2Usable() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool usable = !GenericPathsForced() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return usable;
#else
  return false;
#endif
}

DspBody ChosenBody() {
  static const DspBody body = GenericPathsForced() ? DspBody::Portable
                              : Avx2Usable()       ? DspBody::EightLane
                                                   : DspBody::FourLane;
  return body;
}

// Ignores the override, so wide bodies can still be tested while the portable one is forced.
bool BodyRuns(DspBody body) {
#if defined(__x86_64__) && defined(__GNUC__)
  return body != DspBody::EightLane || (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
#else
  return body == DspBody::Portable;
#endif
}

const char* BodyName(DspBody body) {
  static const char* const kNames[] = {"portable", "four-lane", "eight-lane"};
  // A negative value becomes huge when unsigned, so one upper-bound check covers both ends.
  const auto i = static_cast<size_t>(body);
  return i < std::size(kNames) ? kNames[i] : "?";
}

}  // namespace aacdec
