// The decoding source of a graph: the system's FFmpeg libraries open the item, decode its first
// audio stream and convert it to interleaved float at the output format.
#include "ffmpeg_api.h"
#include "media_engine.h"
#include "platform/core/late_library.h"

#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>

#include <cctype>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>

namespace lumetra::media {
namespace {

// How far before a seek's target decoding starts again, in seconds: more than MP3's bit
// reservoir spans at the lowest rates (some 0.3 s), and the overlap of any transform.
constexpr double kPreRoll = 0.5;

// One line of FFmpeg's at a time, each to the log as a line of its own; a line may come in
// pieces, one call each.
void LogFfmpegLine(void* context, int level, const char* format, va_list arguments) {
  const ResamplerApi* ff = Resampler();  // libavutil's, whichever table loaded it
  if (level > ff->av_log_get_level()) return;
  thread_local std::string line;
  thread_local int printPrefix = 1;
  char piece[1024];
  ff->av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &printPrefix);
  line += piece;
  if (line.empty() || line.back() != '\n') return;
  OutputDebugStringA(("ffmpeg: " + line).c_str());
  line.clear();
}

std::string Describe(int code) {
  const FfmpegApi* ff = Ffmpeg();
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff->av_strerror(code, text, sizeof(text));
  return text;
}

// Why an item does not open, in words a person reads; FFmpeg's own where they say more.
std::string OpenFailure(int code) {
  if (code == AVERROR(ENOENT)) return "the file is not there";
  if (code == AVERROR(EACCES) || code == AVERROR(EPERM)) return "it cannot be read";
  // no format that is played here recognises it
  if (code == AVERROR_INVALIDDATA || code == AVERROR(EINVAL)) return "it holds no audio of a kind that plays";
  return "it cannot be opened (" + Describe(code) + ")";
}

class FfmpegSource : public Source {
public:
  ~FfmpegSource() override {
    if (!ff) return;
    ff->swr_free(&m_resampler);
    ff->av_frame_free(&m_frame);
    ff->av_packet_free(&m_packet);
    ff->avcodec_free_context(&m_codec);
    ff->avformat_close_input(&m_format);
  }

  bool Open(const std::string& url, const std::atomic<bool>* stop, std::string& error) {
    if (!ff) return Fail(error, "the decoding libraries are missing");
    RouteFfmpegLog();
    m_format = ff->avformat_alloc_context();
    if (!m_format) return Fail(error, "out of memory");
    // A stalled server must not hold the graph thread (and so a stop on the GUI thread) forever:
    // every blocking read asks the stop flag, and gives up after a quiet spell of its own.
    m_stop = stop;
    m_format->interrupt_callback.callback = &FfmpegSource::Interrupted;
    m_format->interrupt_callback.opaque = this;
    // Addresses come from playlists and service replies: only the plain file or web protocols,
    // and only the demuxers of the formats we play (no concat:, subfile:, nested playlists).
    bool network = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    AVDictionary* options = nullptr;
    ff->av_dict_set(&options, "protocol_whitelist", network ? "http,https,tcp,tls,crypto" : "file", 0);
    ff->av_dict_set(&options, "format_whitelist", "mp3,asf,flac,ogg,wav,mov", 0);
    if (network) ff->av_dict_set(&options, "rw_timeout", "20000000", 0);  // microseconds
    int rc = ff->avformat_open_input(&m_format, url.c_str(), nullptr, &options);
    ff->av_dict_free(&options);
    if (rc < 0) return Fail(error, OpenFailure(rc));
    // A file named .mp3 that holds no frames is taken for MP3 by its name, and the look for its
    // streams reads on to its end, keeping all it read (gigabytes of a file of zeros): a stream's
    // facts are found within a few of its frames, so the look stops after kFindStreamBytes.
    m_findUntil = (m_format->pb ? m_format->pb->pos : 0) + kFindStreamBytes;
    rc = ff->avformat_find_stream_info(m_format, nullptr);
    const bool overrun = m_findUntil < 0;
    m_findUntil = std::numeric_limits<int64_t>::max();
    if (overrun) return Fail(error, "it holds no audio of a kind that plays");
    if (rc < 0) return Fail(error, "its streams cannot be read (" + Describe(rc) + ")");
    const AVCodec* decoder = nullptr;
    m_stream = ff->av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (m_stream < 0 || !decoder) return Fail(error, "it holds no audio");
    m_codec = ff->avcodec_alloc_context3(decoder);
    ff->avcodec_parameters_to_context(m_codec, m_format->streams[m_stream]->codecpar);
    // the decoder moves a frame's time stamp past the samples it leaves out (an encoder's delay)
    m_codec->pkt_timebase = m_format->streams[m_stream]->time_base;
    rc = ff->avcodec_open2(m_codec, decoder, nullptr);
    if (rc < 0) return Fail(error, "its audio cannot be decoded (" + Describe(rc) + ")");
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in{};
    if (m_codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || m_codec->ch_layout.nb_channels == 0)
      ff->av_channel_layout_default(&in, m_codec->ch_layout.nb_channels > 0 ? m_codec->ch_layout.nb_channels : 2);
    else
      ff->av_channel_layout_copy(&in, &m_codec->ch_layout);
    rc = ff->swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_FLT, kOutputRate, &in, m_codec->sample_fmt,
                                 m_codec->sample_rate, 0, nullptr);
    ff->av_channel_layout_uninit(&in);
    if (rc < 0 || ff->swr_init(m_resampler) < 0) return Fail(error, "its audio cannot be resampled");
    m_packet = ff->av_packet_alloc();
    m_frame = ff->av_frame_alloc();
    if (m_format->duration > 0) m_duration = m_format->duration / static_cast<double>(AV_TIME_BASE);
    m_seekable = m_format->pb && (m_format->pb->seekable & AVIO_SEEKABLE_NORMAL);
    DecodeMore();  // the first frame's time stamp is where the item's time begins
    return true;
  }

  size_t Read(std::vector<float>& out, size_t frames) override {
    out.resize(frames * kOutputChannels);
    size_t filled = 0;
    while (filled < frames) {
      if (!m_pending.empty()) {
        size_t take = std::min(frames - filled, m_pending.size() / kOutputChannels - m_pendingAt);
        std::memcpy(&out[filled * kOutputChannels], &m_pending[m_pendingAt * kOutputChannels],
                    take * kOutputChannels * sizeof(float));
        filled += take;
        m_pendingAt += take;
        if (m_pendingAt * kOutputChannels == m_pending.size()) {
          m_pending.clear();
          m_pendingAt = 0;
        }
        continue;
      }
      if (!DecodeMore()) break;
    }
    out.resize(filled * kOutputChannels);
    return filled;
  }

  // The decoder starts again well before the target: the first frames after a jump lack what
  // they draw on from the frames before them (the overlap of the transform, MP3's bit
  // reservoir). What precedes the target is decoded and dropped, to the sample.
  bool Seek(double seconds) override {
    if (!m_seekable) return false;
    const AVStream* stream = m_format->streams[m_stream];
    const double from = std::max(0.0, seconds - kPreRoll);
    int64_t at = from > 0 ? m_origin + std::llround(from / av_q2d(stream->time_base))
                          : (stream->start_time != AV_NOPTS_VALUE ? std::min<int64_t>(stream->start_time, 0) : 0);
    if (ff->av_seek_frame(m_format, m_stream, at, AVSEEK_FLAG_BACKWARD) < 0 &&
        ff->av_seek_frame(m_format, m_stream, at, 0) < 0)
      return false;
    ff->avcodec_flush_buffers(m_codec);
    ff->swr_init(m_resampler);
    m_pending.clear();
    m_pendingAt = 0;
    m_ended = m_flushed = false;
    m_target = std::llround(seconds * m_codec->sample_rate);
    m_skipping = true;
    return true;
  }

  double Duration() const override { return m_duration; }
  bool Seekable() const override { return m_seekable; }

  // The container's tags, then the audio stream's for what the container lacks (Ogg and FLAC
  // keep theirs on the stream).
  std::map<std::string, std::string> Tags() const override {
    std::map<std::string, std::string> tags;
    auto take = [this, &tags](const AVDictionary* dictionary) {
      const AVDictionaryEntry* entry = nullptr;
      while ((entry = ff->av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = entry->key;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        tags.emplace(key, entry->value);
      }
    };
    take(m_format->metadata);
    if (m_stream >= 0) take(m_format->streams[m_stream]->metadata);
    return tags;
  }

private:
  static int Interrupted(void* opaque) {
    FfmpegSource* self = static_cast<FfmpegSource*>(opaque);
    if (self->m_format->pb && self->m_format->pb->pos > self->m_findUntil) self->m_findUntil = -1;
    if (self->m_findUntil < 0) return 1;
    return self->m_stop && self->m_stop->load() ? 1 : 0;
  }

  bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
  }

  // Converts one decoded frame (or the resampler's tail) into m_pending.
  void Convert(const uint8_t** data, int samples) {
    int capacity = ff->swr_get_out_samples(m_resampler, samples);
    if (capacity <= 0) return;
    m_pending.resize(static_cast<size_t>(capacity) * kOutputChannels);
    uint8_t* target = reinterpret_cast<uint8_t*>(m_pending.data());
    int made = ff->swr_convert(m_resampler, &target, capacity, data, samples);
    m_pending.resize(made > 0 ? static_cast<size_t>(made) * kOutputChannels : 0);
    m_pendingAt = 0;
  }

  // Where a decoded frame begins, in samples of the stream's rate from the item's first frame.
  // Time stamps coarser than a sample (ASF's milliseconds) are put on the grid of the frames,
  // which all have the size of this one.
  int64_t FramePlace(int64_t stamp, int samples) const {
    const double unit = av_q2d(m_format->streams[m_stream]->time_base);
    const double place = static_cast<double>(stamp - m_origin) * unit * m_codec->sample_rate;
    if (unit * m_codec->sample_rate > 1.0 && samples > 0) return std::llround(place / samples) * samples;
    return std::llround(place);
  }

  bool DecodeMore() {
    while (true) {
      int rc = ff->avcodec_receive_frame(m_codec, m_frame);
      if (rc == 0) {
        const int64_t stamp = m_frame->best_effort_timestamp;
        if (!m_haveOrigin && stamp != AV_NOPTS_VALUE) {
          m_origin = stamp;
          m_haveOrigin = true;
        }
        const int samples = m_frame->nb_samples;
        Convert(const_cast<const uint8_t**>(m_frame->extended_data), samples);
        if (m_skipping) {
          // a frame without a time stamp cannot be placed: it plays from its start
          const int64_t drop = stamp == AV_NOPTS_VALUE ? 0 : m_target - FramePlace(stamp, samples);
          const size_t have = m_pending.size() / kOutputChannels;
          if (drop >= samples) {
            m_pending.clear();
          } else {
            m_skipping = false;
            if (drop > 0) {
              const int64_t out = drop * kOutputRate / m_codec->sample_rate;
              m_pendingAt = std::min(static_cast<size_t>(out), have);
            }
          }
          if (m_pendingAt == have) {
            m_pending.clear();
            m_pendingAt = 0;
          }
        }
        ff->av_frame_unref(m_frame);
        if (!m_pending.empty()) return true;
        continue;
      }
      if (rc == AVERROR_EOF) {
        if (m_flushed) return false;
        m_flushed = true;
        Convert(nullptr, 0);  // what the resampler still holds
        return !m_pending.empty();
      }
      if (m_ended) return false;
      rc = ff->av_read_frame(m_format, m_packet);
      if (rc < 0) {
        m_ended = true;
        ff->avcodec_send_packet(m_codec, nullptr);  // drain the decoder
        continue;
      }
      if (m_packet->stream_index == m_stream) ff->avcodec_send_packet(m_codec, m_packet);
      ff->av_packet_unref(m_packet);
    }
  }

  const FfmpegApi* const ff = Ffmpeg();
  AVFormatContext* m_format = nullptr;
  const std::atomic<bool>* m_stop = nullptr;
  static constexpr int64_t kFindStreamBytes = int64_t(32) << 20;
  // The file position the look for the streams may read to; -1 once it went past it.
  int64_t m_findUntil = std::numeric_limits<int64_t>::max();
  AVCodecContext* m_codec = nullptr;
  SwrContext* m_resampler = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  int m_stream = -1;
  double m_duration = 0;
  bool m_seekable = false;
  bool m_ended = false;
  bool m_flushed = false;
  int64_t m_origin = 0;  // the time stamp of the item's first frame
  bool m_haveOrigin = false;
  bool m_skipping = false;  // after a seek: frames before m_target are dropped
  int64_t m_target = 0;     // in samples of the stream's rate
  std::vector<float> m_pending;
  size_t m_pendingAt = 0;
};

}  // namespace

const FfmpegApi* Ffmpeg() {
  // the libraries of the headers built against: their functions' forms are those of the headers
  static const FfmpegApi* const api = []() -> const FfmpegApi* {
    static FfmpegApi table;
    const char* const sonames[] = {
        "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
        "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    };
#define LUMETRA_FFMPEG_NAME(name) #name,
    const char* const names[] = {LUMETRA_FFMPEG_FUNCTIONS(LUMETRA_FFMPEG_NAME)};
#undef LUMETRA_FFMPEG_NAME
    void* found[std::size(names)] = {};
    if (!lumetra::platform::OpenLateLibraries("FFmpeg", sonames, names, found)) return nullptr;
    size_t at = 0;
#define LUMETRA_FFMPEG_TAKE(name) table.name = reinterpret_cast<decltype(table.name)>(found[at++]);
    LUMETRA_FFMPEG_FUNCTIONS(LUMETRA_FFMPEG_TAKE)
#undef LUMETRA_FFMPEG_TAKE
    return &table;
  }();
  return api;
}

const ResamplerApi* Resampler() {
  static const ResamplerApi* const api = []() -> const ResamplerApi* {
    static ResamplerApi table;
    const char* const sonames[] = {
        "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
        "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    };
#define LUMETRA_FFMPEG_NAME(name) #name,
    const char* const names[] = {LUMETRA_RESAMPLER_FUNCTIONS(LUMETRA_FFMPEG_NAME)};
#undef LUMETRA_FFMPEG_NAME
    void* found[std::size(names)] = {};
    if (!lumetra::platform::OpenLateLibraries("FFmpeg's resampler", sonames, names, found)) return nullptr;
    size_t at = 0;
#define LUMETRA_FFMPEG_TAKE(name) table.name = reinterpret_cast<decltype(table.name)>(found[at++]);
    LUMETRA_RESAMPLER_FUNCTIONS(LUMETRA_FFMPEG_TAKE)
#undef LUMETRA_FFMPEG_TAKE
    return &table;
  }();
  return api;
}

void RouteFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    const ResamplerApi* ff = Resampler();
    if (!ff) return;
    ff->av_log_set_level(AV_LOG_ERROR);  // warnings of damaged input are answered by an error or not at all
    ff->av_log_set_callback(&LogFfmpegLine);
  });
}

std::unique_ptr<Source> OpenFfmpegSource(const std::string& url, std::string& error, const std::atomic<bool>* stop) {
  auto source = std::make_unique<FfmpegSource>();
  if (!source->Open(url, stop, error)) return nullptr;
  return source;
}

}  // namespace lumetra::media
