// Processor selection: the process-wide processor-feature level and the SSE test, as pure
// functions of the CPUID and operating-system records so that both can be tested.
#pragma once

#include <cstdint>
#include <string>

namespace aacdec {

struct CpuidRecord {
  bool hasCpuid = false;
  std::string vendor;  // leaf 0, e.g. "GenuineIntel"
  uint32_t leaf1Eax = 0;
  uint32_t leaf1Ecx = 0;
  uint32_t leaf1Edx = 0;
};

struct OsVersionRecord {
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint32_t platformId = 0;  // 1 Windows 95/98/Me, 2 Windows NT, other: any other platform
  std::string servicePack;
};

int32_t ComputeFeatureLevel(const CpuidRecord& cpu);
bool OsSupportsSse(const OsVersionRecord& os);
bool SseUsable(const CpuidRecord& cpu, const OsVersionRecord& os);

CpuidRecord ReadCpuid();
// This operating system offers SSE state saving; it reports itself as "any other platform".
OsVersionRecord CurrentOsVersion();

// LUMETRA_AACDEC_GENERIC set to a non-empty value other than "0" when the process starts:
// every routine runs its portable body (feature level 1, no SSE banks, no AVX2), so that those
// bodies can be measured and tested on any machine. Read once per process.
bool GenericPathsForced();

// Computed once per process, thread-safe.
int32_t ProcessorFeatureLevel();
bool SseUsable();
inline bool UseSseBodies() { return ProcessorFeatureLevel() >= 0x80; }
// The processor runs AVX2 and FMA code and the portable bodies are not forced.
bool Avx2Usable();

// The bodies of the numeric routines that have several: portable scalar code, four lanes (SSE2,
// every x86-64), eight lanes (AVX2 and FMA). ChosenBody() is the widest this processor runs,
// Portable when LUMETRA_AACDEC_GENERIC forces it; tests run each body that BodyRuns().
enum class DspBody { Portable, FourLane, EightLane };
DspBody ChosenBody();
bool BodyRuns(DspBody body);
const char* BodyName(DspBody body);

}  // namespace aacdec
