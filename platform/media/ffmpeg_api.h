// Inside the media facility: FFmpeg's functions, found when the first item is decoded or
// resampled rather than linked (most processes of the layer play nothing).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace lumetra::media {

// What a filter graph's resampling needs: libswresample and libavutil alone, without the
// demuxers and decoders (and the many libraries those draw in).
#define LUMETRA_RESAMPLER_FUNCTIONS(F) \
  F(av_channel_layout_default)         \
  F(av_channel_layout_uninit)          \
  F(av_log_format_line2)               \
  F(av_log_get_level)                  \
  F(av_log_set_callback)               \
  F(av_log_set_level)                  \
  F(swr_alloc_set_opts2)               \
  F(swr_convert)                       \
  F(swr_free)                          \
  F(swr_get_out_samples)               \
  F(swr_init)

// The rest of what the decoding source calls.
#define LUMETRA_DECODING_FUNCTIONS(F) \
  F(av_channel_layout_copy)           \
  F(av_dict_free)                     \
  F(av_dict_get)                      \
  F(av_dict_set)                      \
  F(av_find_best_stream)              \
  F(av_frame_alloc)                   \
  F(av_frame_free)                    \
  F(av_frame_unref)                   \
  F(av_packet_alloc)                  \
  F(av_packet_free)                   \
  F(av_packet_unref)                  \
  F(av_read_frame)                    \
  F(av_seek_frame)                    \
  F(av_strerror)                      \
  F(avcodec_alloc_context3)           \
  F(avcodec_flush_buffers)            \
  F(avcodec_free_context)             \
  F(avcodec_open2)                    \
  F(avcodec_parameters_to_context)    \
  F(avcodec_receive_frame)            \
  F(avcodec_send_packet)              \
  F(avformat_alloc_context)           \
  F(avformat_close_input)             \
  F(avformat_find_stream_info)        \
  F(avformat_open_input)

#define LUMETRA_FFMPEG_FUNCTIONS(F) LUMETRA_RESAMPLER_FUNCTIONS(F) LUMETRA_DECODING_FUNCTIONS(F)

#define LUMETRA_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
struct ResamplerApi {
  LUMETRA_RESAMPLER_FUNCTIONS(LUMETRA_FFMPEG_MEMBER)
};
struct FfmpegApi : ResamplerApi {
  LUMETRA_DECODING_FUNCTIONS(LUMETRA_FFMPEG_MEMBER)
};
#undef LUMETRA_FFMPEG_MEMBER

// The libraries of the FFmpeg the layer was built with, opened once by the first caller (any
// thread); null when they or one of the functions are missing, which the debug output says once.
const FfmpegApi* Ffmpeg();
// The same for the resampling libraries alone.
const ResamplerApi* Resampler();

}  // namespace lumetra::media
