// lumetra.bench.aacdec: decode speed of the AAC decoder on one stream (16-bit output, as the
// source filter decodes) and its memory: bytes allocated by open, allocations while decoding.
// Counting uses a malloc shim in this program only; sanitizer builds leave it out.
#include "dec.aacv2/tools/AacFileDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#ifndef LUMETRA_BENCH_NO_MALLOC_SHIM
#include <atomic>
#include <cstddef>
#include <malloc.h>

// Counting is on only around the calls measured; the counters are atomics so that a stray
// allocation on another thread cannot tear them.
namespace {
// Off until StartCounting, so allocations made while the program starts up are not counted.
std::atomic<bool> gCounting{false};
std::atomic<size_t> gBytes{0};
std::atomic<size_t> gCount{0};
// Adds the size asked for, not what the allocator rounds it up to. It runs inside malloc, so it
// must not allocate itself, or it would call itself without end.
void Count(size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) {
    gBytes += n;
    ++gCount;
  }
}
}  // namespace

extern "C" {
// glibc's own entry points. The replacements below forward to these, since calling malloc from
// malloc would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  Count(n);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  Count(n * size);
  return __libc_calloc(n, size);
}
// Counts the whole new size as a fresh block, not the growth: going from 100 to 150 bytes adds 150
// and one block. The figures are therefore totals requested, not memory held at one time.
void* realloc(void* p, size_t n) {
  Count(n);
  return __libc_realloc(p, n);
}
// Frees are not subtracted, so the totals do not fall while counting is on. It has to be replaced
// along with the others, so that the whole family goes to the same allocator.
void free(void* p) { __libc_free(p); }
void* memalign(size_t align, size_t n) {
  Count(n);
  return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
  Count(n);
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
  Count(n);
  *out = __libc_memalign(align, n);
  return *out ? 0 : 12;  // ENOMEM
}
}
#define LUMETRA_BENCH_COUNTS 1
#endif

namespace {

using namespace lumetra::aactools;

struct Counted {
  size_t bytes = 0, count = 0;
};

#ifdef LUMETRA_BENCH_COUNTS
// The counters are cleared before the flag goes up; the other way round, an allocation in between
// could be lost.
void StartCounting() {
  gBytes = 0;
  gCount = 0;
  gCounting = true;
}
// The flag goes down before the counters are read, so what the caller allocates afterwards stays
// out of the result.
Counted StopCounting() {
  gCounting = false;
  return {gBytes.load(), gCount.load()};
}
#else
void StartCounting() {}
Counted StopCounting() { return {}; }
#endif

// CPU time of the whole process, all threads included, so a decoder that used helper threads would
// be charged for them too.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Run {
  double cpu = 0, wall = 0;
  long long samples = 0;  // per channel
  int rate = 0, channels = 0;
  Counted decodeAllocs;
  bool ok = false;
};

// One pass over the stream: 4096-byte fills, every frame decoded into one reused buffer.
Run DecodeOnce(const Bytes& stream, int32_t transport, bool countAllocs) {
  Run run;
  AacDecHandle h = nullptr;
  // Opening lies outside both the timing and the counting; OpenCost measures its allocations
  // separately. A failed open returns a Run whose ok is still false.
  if (AacDecOpen(&h, AACDEC_OUTPUT_PCM16, 6) != AACDEC_OK) return run;
  AacDecStreamInfo* info = AacDecGetStreamInfo(h);
  info->transport = transport;
  // 73728 bytes, allocated before counting starts so that this buffer is not charged to the
  // decoder.
  std::vector<uint8_t> out(9 * 2048 * 4);
  size_t pos = 0;
  bool ended = false;
  const double cpu0 = CpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  if (countAllocs) StartCounting();
  // The bound ends the loop even if the decoder never reports an end; ok then stays false.
  for (int guard = 0; guard < 100000000; ++guard) {
    AacDecInput in{0, 0, 0};
    if (pos < stream.size()) {
      in.size = static_cast<int32_t>(std::min<size_t>(4096, stream.size() - pos));
      AacDecFill(h, stream.data() + pos, &in);
      // Advances by what the decoder took, not by what was offered, so bytes it had no room for
      // are offered again on the next turn.
      pos += static_cast<size_t>(in.used);
    } else if (!ended) {
      // An empty fill, made once after the last byte, tells the decoder that no more input
      // follows.
      AacDecFill(h, nullptr, &in);
      ended = true;
    }
    int32_t rc;
    // Takes out all the frames the data so far allows before filling again; the code that stops
    // this loop decides below whether to go on.
    for (;;) {
      AacDecOutput o{static_cast<int32_t>(out.size()), 0, 0};
      rc = AacDecDecodeFrame(h, out.data(), &o, nullptr, nullptr);
      if (rc != AACDEC_OK) break;
      // written is in bytes: 4096 bytes of 16-bit stereo are 4096 / 2 / 2 = 1024 samples per
      // channel. The channel test also guards the division.
      if (o.written > 0 && info->programs[info->currentProgram].outputChannels > 0)
        run.samples += o.written / 2 / info->programs[info->currentProgram].outputChannels;
    }
    // The one way to a good run. Asking for input after the end was signalled also stops the loop,
    // but leaves ok false, and main then reports the stream as not decoded to its end.
    if (rc == AACDEC_ERR_END_OF_STREAM) {
      run.ok = true;
      break;
    }
    if (ended && rc == AACDEC_ERR_NEED_INPUT) break;
  }
  if (countAllocs) run.decodeAllocs = StopCounting();
  run.cpu = CpuSeconds() - cpu0;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // Rate and channels are read through info, which belongs to the decoder, so this must come
  // before the close.
  run.rate = info->programs[info->currentProgram].sampleRate;
  run.channels = info->programs[info->currentProgram].outputChannels;
  AacDecClose(&h);
  return run;
}

#ifdef LUMETRA_BENCH_COUNTS
// Only the open lies between start and stop; closing comes after the count is taken.
Counted OpenCost(int32_t mode, int32_t maxChannels) {
  AacDecHandle h = nullptr;
  StartCounting();
  int32_t rc = AacDecOpen(&h, mode, maxChannels);
  Counted c = StopCounting();
  if (rc == AACDEC_OK) AacDecClose(&h);
  return c;
}
#endif

int Usage() {
  std::fprintf(stderr, "usage: lumetra.bench.aacdec [-transport auto|adts|adif|latm|loas] [-repeat N] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  Transport transport = Transport::Auto;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last without its value fails this test, reaches the final else and prints
    // the usage.
    if (a == "-transport" && i + 1 < argc) {
      if (!ParseTransport(argv[++i], transport) || transport == Transport::Raw) return Usage();
    } else if (a == "-repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a[0] != '-' && file.empty()) {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  Bytes stream;
  if (!ReadFileBytes(file, stream)) {
    std::fprintf(stderr, "lumetra.bench.aacdec: cannot read %s\n", file.c_str());
    return 1;
  }
  // Indexed by the value of Transport, so the order here must follow that enum; a new or moved
  // enumerator needs the same change in this table.
  static const int32_t kCodes[] = {AACDEC_TRANSPORT_AUTO, AACDEC_TRANSPORT_RAW,  AACDEC_TRANSPORT_ADIF,
                                   AACDEC_TRANSPORT_ADTS, AACDEC_TRANSPORT_LATM, AACDEC_TRANSPORT_LOAS};
  const int32_t code = kCodes[static_cast<int>(transport)];

  Run best;
  for (int i = 0; i < repeat; ++i) {
    // Allocations are counted in the first pass alone.
    Run r = DecodeOnce(stream, code, i == 0);
    if (!r.ok) {
      std::fprintf(stderr, "lumetra.bench.aacdec: %s did not decode to its end\n", file.c_str());
      return 1;
    }
    if (i == 0 || r.cpu < best.cpu) {
      // The fastest pass wins, but the counts of pass 0 are carried over. With CPU times 0.30,
      // 0.25 and 0.28, the times of the second pass are printed with the allocations of the first.
      Counted keep = i == 0 ? r.decodeAllocs : best.decodeAllocs;
      best = r;
      best.decodeAllocs = keep;
    }
  }
  // 441000 samples per channel at 44100 Hz make 10 s; a rate of 0 gives 0 instead of a division by
  // zero.
  const double audio = best.rate ? static_cast<double>(best.samples) / best.rate : 0;
  std::printf("stream: %s, %.1f s of audio, %d Hz, %d channels\n", file.c_str(), audio, best.rate, best.channels);
  std::printf("decode: best of %d: %.3f s CPU, %.3f s wall, %.0fx real time\n", repeat, best.cpu, best.wall,
              best.cpu > 0 ? audio / best.cpu : 0);
#ifdef LUMETRA_BENCH_COUNTS
  Counted stereo = OpenCost(AACDEC_OUTPUT_PCM16, 2), filter = OpenCost(AACDEC_OUTPUT_PCM16, 6);
  Counted floatStereo = OpenCost(AACDEC_OUTPUT_FLOAT, 2);
  std::printf(
      "memory: open allocates %zu bytes in %zu blocks (16-bit, 2 channels), %zu bytes in %zu blocks "
      "(16-bit, 6 channels, as the source filter opens), %zu bytes (float, 2 channels)\n",
      stereo.bytes, stereo.count, filter.bytes, filter.count, floatStereo.bytes);
  std::printf("memory: decoding the whole stream allocated %zu bytes in %zu blocks\n", best.decodeAllocs.bytes,
              best.decodeAllocs.count);
#else
  std::printf("memory: not measured (sanitizer build)\n");
#endif
  std::printf("result: cpu_seconds=%.6f audio_seconds=%.3f\n", best.cpu, audio);
  return 0;
}
