// The ALSA sink: the sound card, through the system's ALSA library. Writes block as the device
// drains, which paces the graph in real time. The library's own messages go to the log.
#include "media_engine.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace lumetra::media {
namespace {

// The ALSA library's own messages (a card it cannot find, a device it does not know) go to the
// log, a line each, not to the terminal: the user hears of a missing device once, from the player.
void LogAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::string message = std::string("alsa: ") + (file ? file : "") + ":" + std::to_string(line) + ":(" +
                        (function ? function : "") + ") " + text;
  if (error) message += std::string(": ") + snd_strerror(error);
  OutputDebugStringA((message + "\n").c_str());
}

class AlsaSink : public Sink {
public:
  explicit AlsaSink(snd_pcm_t* pcm) : m_pcm(pcm) {}
  ~AlsaSink() override { Close(); }
  bool Open(int rate, int channels) override {
    return snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, 200000) ==
           0;
  }
  bool Write(const int16_t* samples, size_t frames) override {
    while (frames > 0) {
      snd_pcm_sframes_t wrote = snd_pcm_writei(m_pcm, samples, frames);
      if (wrote < 0) wrote = snd_pcm_recover(m_pcm, static_cast<int>(wrote), 1);
      if (wrote < 0) return false;
      m_frames += wrote;
      frames -= wrote;
      samples += wrote * kOutputChannels;
    }
    return true;
  }
  void Close() override {
    if (!m_pcm) return;
    snd_pcm_drain(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }
  uint64_t FramesWritten() const override { return m_frames; }

private:
  snd_pcm_t* m_pcm;
  uint64_t m_frames = 0;
};

}  // namespace

std::unique_ptr<Sink> CreateAlsaSink(const std::string& device) {
  static std::once_flag handled;
  std::call_once(handled, [] { snd_lib_error_set_handler(LogAlsaMessage); });
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.empty() ? "default" : device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  return std::make_unique<AlsaSink>(pcm);
}

}  // namespace lumetra::media
