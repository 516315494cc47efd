// lumetra.bench.aacdec.lavc: CPU time of our AAC decoder against libavcodec's AAC decoder, both
// in this process on the decoding thread, from the same ADTS stream in memory: float output
// (ours interleaved float, libavcodec its planar float) and 16-bit output (ours its own 16-bit
// mode, libavcodec's planar float through libswresample into interleaved 16-bit). Prints the median of the
// runs of each and the ratios ours / libavcodec against their targets.
// usage: lumetra.bench.aacdec.lavc [-runs N] [-label TEXT] FILE.aac...
#include "dec.aacv2/dedududiziz/aacdec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Upper bounds for the ratio ours / libavcodec, so lower is better: 0.7 asks for at most 70 % of
// its CPU time.
constexpr double kFloatTarget = 0.7;
constexpr double kPcm16Target = 0.7;

// Counts the calling thread only; work a decoder gave to other threads would go unseen, which is
// why Lavc sets its thread count to 1.
double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The checksum keeps the compiler from dropping the samples nobody reads.
struct Pass {
  // Stays negative when a decoder could not be set up; main tests for that before it uses the
  // times.
  double cpu = -1;
  long long samples = 0;  // per channel
  double checksum = 0;
};

// Decodes the whole stream once, filling and draining in turn. Opening the decoder and allocating
// the output come before the clock starts, as they do in Lavc.
Pass Ours(const Bytes& stream, bool pcm16) {
  Pass pass;
  AacDecHandle h = nullptr;
  if (AacDecOpen(&h, pcm16 ? AACDEC_OUTPUT_PCM16 : AACDEC_OUTPUT_FLOAT, 8) != AACDEC_OK) return pass;
  std::vector<uint8_t> out(8 * 2048 * 4);
  AacDecStreamInfo* info = AacDecGetStreamInfo(h);
  size_t pos = 0;
  bool ended = false;
  const double cpu0 = ThreadCpu();
  for (;;) {
    AacDecInput in{0, 0, 0};
    if (pos < stream.size()) {
      in.size = static_cast<int32_t>(std::min<size_t>(4096, stream.size() - pos));
      AacDecFill(h, stream.data() + pos, &in);
      // Bytes the decoder did not take remain ahead of pos and are offered again.
      pos += static_cast<size_t>(in.used);
    } else if (!ended) {
      AacDecFill(h, nullptr, &in);
      ended = true;
    }
    int32_t rc;
    for (;;) {
      AacDecOutput o{static_cast<int32_t>(out.size()), 0, 0};
      rc = AacDecDecodeFrame(h, out.data(), &o, nullptr, nullptr);
      if (rc != AACDEC_OK) break;
      const int ch = info->programs[info->currentProgram].outputChannels;
      if (o.written > 0 && ch > 0) {
        // Bytes to samples per channel: in stereo, 8192 bytes of float are 8192 / 4 / 2 = 1024,
        // and 4096 bytes of 16-bit are 4096 / 2 / 2 = 1024 as well.
        pass.samples += o.written / (pcm16 ? 2 : 4) / ch;
        // One byte from the middle of the frame is enough to make the output count as used, and
        // costs next to nothing in the timed loop.
        pass.checksum += out[static_cast<size_t>(o.written) / 2];
      }
    }
    if (rc == AACDEC_ERR_END_OF_STREAM) break;
    if (ended && rc == AACDEC_ERR_NEED_INPUT) break;
    // A decode error does not end the pass: the loop goes on with the next fill, so one damaged
    // frame does not cut the measurement short. Codes other than these two end it.
    if (rc != AACDEC_ERR_NEED_INPUT && rc != AACDEC_ERR_DECODE) break;
  }
  pass.cpu = ThreadCpu() - cpu0;
  AacDecClose(&h);
  return pass;
}

Pass Lavc(const Bytes& stream, bool pcm16) {
  Pass pass;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_AAC);
  // Stays null when there is no AAC decoder, so the single test below covers the codec too.
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<int16_t> pcm(8 * 2048);
  SwrContext* swr = nullptr;
  bool failed = false;
  if (!parser || !ctx || !pkt || !frame) return pass;
  // Keeps the decoding on this thread, where ThreadCpu can see it.
  ctx->thread_count = 1;
  ctx->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return pass;
  // the parser wants padding after the data it reads
  Bytes padded(stream);
  // The copy is made before the clock starts, so libavcodec is not charged for it.
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const double cpu0 = ThreadCpu();
  // Takes the frames that are ready until the decoder wants another packet or has reached its end.
  // It must run after each packet sent, and once more after the final flush.
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int ch = frame->ch_layout.nb_channels;
      const int n = frame->nb_samples;
      pass.samples += n;
      if (pcm16) {
        // Set up at the first frame, since layout, rate and sample format are known only then.
        // Input and output share rate and layout, so just the format changes and n samples in give
        // n out. This setup is part of the timed work.
        if (!swr &&
            (swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
             swr_init(swr) < 0))
          failed = true;
        // The buffer starts at 16384 values, while a stereo frame of 1024 samples needs 2048; it
        // grows for larger frames. dst is taken afterwards because a resize can move the data.
        if (static_cast<size_t>(n * ch) > pcm.size()) pcm.resize(static_cast<size_t>(n * ch));
        uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data());
        if (!failed) swr_convert(swr, &dst, n, const_cast<const uint8_t**>(frame->extended_data), n);
        pass.checksum += pcm[static_cast<size_t>(n * ch / 2)];
      } else {
        // Planar output keeps one channel per plane, so this is the middle sample of the first
        // channel.
        pass.checksum += reinterpret_cast<const float*>(frame->extended_data[0])[n / 2];
      }
      av_frame_unref(frame);
    }
  };
  const uint8_t* data = padded.data();
  // Counts the stream's own bytes, so the padding is never parsed as data.
  size_t left = stream.size();
  while (left > 0) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // The parser cuts the stream into frames. A call may consume bytes without completing one,
    // leaving outSize at 0, so the position moves by used in either case.
    const int used = av_parser_parse2(parser, ctx, &out, &outSize, data, static_cast<int>(std::min<size_t>(left, 4096)),
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    data += used;
    left -= static_cast<size_t>(used);
    if (outSize > 0) {
      pkt->data = out;
      pkt->size = outSize;
      if (avcodec_send_packet(ctx, pkt) == 0) drain();
    }
  }
  // the parser's last frame, then the decoder's
  uint8_t* out = nullptr;
  int outSize = 0;
  // Empty input makes the parser hand out the frame it still holds, as it otherwise waits for the
  // start of the next one.
  av_parser_parse2(parser, ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (outSize > 0) {
    pkt->data = out;
    pkt->size = outSize;
    if (avcodec_send_packet(ctx, pkt) == 0) drain();
  }
  // A null packet switches the decoder to draining; the call after it collects the frames it had
  // kept back.
  avcodec_send_packet(ctx, nullptr);
  drain();
  // A resampler that could not be set up turns the pass into a failure, so its time is not
  // compared.
  pass.cpu = failed ? -1 : ThreadCpu() - cpu0;
  // swr is still null after a float pass, which swr_free accepts.
  swr_free(&swr);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  av_parser_close(parser);
  return pass;
}

// With an even count it takes the mean of the middle two: 0.2, 0.3, 0.4 and 0.5 give 0.35. No
// values give -1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return -1;
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

std::string Base(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string label = "ours";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "-label" && i + 1 < argc) {
      label = argv[++i];
    } else {
      // Anything else is taken as a file name, an unknown option or a last "-runs" without its
      // number included.
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: lumetra.bench.aacdec.lavc [-runs N] [-label TEXT] FILE.aac...\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  std::printf("%-8s %-28s %9s %9s %-15s %9s %9s %-15s\n", "build", "stream", "ours f32", "lavc f32", "ratio/target",
              "ours s16", "lavc s16", "ratio/target");
  bool allMet = true;
  for (const std::string& file : files) {
    std::ifstream f(file, std::ios::binary);
    // A file that cannot be opened reads as empty, so the test below catches both cases.
    const Bytes stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
      std::fprintf(stderr, "cannot read %s\n", file.c_str());
      return 1;
    }
    std::vector<double> of, lf, os, ls;
    long long oursSamples = 0, lavcSamples = 0;
    double sink = 0;
    for (int r = 0; r < runs; ++r) {
      // The four passes run one after another within each round, so a change in the machine's
      // speed during the run touches all four columns and not just one decoder.
      const Pass a = Ours(stream, false), b = Lavc(stream, false), c = Ours(stream, true), d = Lavc(stream, true);
      if (a.cpu < 0 || b.cpu < 0 || c.cpu < 0 || d.cpu < 0) {
        std::fprintf(stderr, "%s: a decoder failed to start\n", file.c_str());
        return 1;
      }
      of.push_back(a.cpu);
      lf.push_back(b.cpu);
      os.push_back(c.cpu);
      ls.push_back(d.cpu);
      // The last round's float passes provide the sample counts for the comparison below.
      oursSamples = a.samples;
      lavcSamples = b.samples;
      sink += a.checksum + b.checksum + c.checksum + d.checksum;
    }
    // Ratios of medians, not medians of ratios: 0.60 s against 1.00 s gives 0.60, which is within
    // 0.7.
    const double rf = Median(of) / Median(lf), rs = Median(os) / Median(ls);
    // One stream over either target keeps this false for the rest of the run.
    allMet = allMet && rf <= kFloatTarget && rs <= kPcm16Target;
    // The comparison of sink at the end of the arguments is what uses the checksums; dropping it
    // would let the compiler discard them.
    std::printf("%-8s %-28s %8.3fs %8.3fs %5.2f/%.1f %-5s %8.3fs %8.3fs %5.2f/%.1f %-5s%s\n", label.c_str(),
                Base(file).c_str(), Median(of), Median(lf), rf, kFloatTarget, rf <= kFloatTarget ? "ok" : "over",
                Median(os), Median(ls), rs, kPcm16Target, rs <= kPcm16Target ? "ok" : "over",
                sink == 12345.678 ? " " : "");
    // The decoders may differ somewhat in how many samples they give at the ends; beyond 4096 per
    // channel the note warns that the times cover unequal amounts of audio.
    if (std::llabs(oursSamples - lavcSamples) > 4096)
      std::printf("  note: %lld samples per channel from ours, %lld from libavcodec\n", oursSamples, lavcSamples);
  }
  std::printf("targets: ours / libavcodec <= %.1f float, <= %.1f 16-bit (median of %d runs, thread CPU time): %s\n",
              kFloatTarget, kPcm16Target, runs, allMet ? "met" : "NOT met");
  // Missed targets are reported in the text alone and do not change the exit status.
  return 0;
}
