// The WAV-file sink: every rendered frame goes into a 16-bit PCM WAV file, whose sizes are
// written when the sink closes; its clock is the frame count, like the null sink's.
#include "media_engine.h"

#include <cstdio>
#include <cstring>

namespace lumetra::media {
namespace {

// Lowest byte first, as WAV wants its numbers: 44100 (0xAC44) is stored as 44 AC 00 00.
void Put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

class WavSink : public Sink {
public:
  explicit WavSink(std::string path) : m_path(std::move(path)) {}
  ~WavSink() override { Close(); }
  bool Open(int rate, int channels) override {
    // A second call while the file is open keeps the file and the format of the first.
    if (m_file) return true;
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file) return false;
    m_rate = rate;
    m_channels = channels;
    // With no frames counted yet this writes a data size of 0; it holds the first 44 bytes so that
    // samples follow the header.
    WriteHeader();
    return true;
  }
  bool Write(const int16_t* samples, size_t frames) override {
    if (!m_file) return false;
    // little-endian on every machine this builds for
    size_t wrote = std::fwrite(samples, sizeof(int16_t) * m_channels, frames, m_file);
    // fwrite counts whole frames here, so after a short write the clock and the final sizes leave
    // out a partial frame.
    m_frames += wrote;
    return wrote == frames;
  }
  void Close() override {
    // The destructor calls this too; after an explicit close it finds no file and does nothing.
    if (!m_file) return;
    // The count is final now, and a header of the same length replaces the first without touching
    // the samples.
    std::fseek(m_file, 0, SEEK_SET);
    WriteHeader();
    std::fclose(m_file);
    m_file = nullptr;
  }
  uint64_t FramesWritten() const override { return m_frames; }

private:
  void WriteHeader() {
    unsigned char h[44];
    uint32_t data = static_cast<uint32_t>(m_frames * m_channels * 2);
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36, plus the data.
    Put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, static_cast<uint16_t>(m_channels));
    Put32(h + 24, static_cast<uint32_t>(m_rate));
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400, and 4 bytes a frame
    // below.
    Put32(h + 28, static_cast<uint32_t>(m_rate * m_channels * 2));
    Put16(h + 32, static_cast<uint16_t>(m_channels * 2));
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, data);
    std::fwrite(h, 1, sizeof(h), m_file);
  }

  std::string m_path;
  FILE* m_file = nullptr;
  int m_rate = kOutputRate;
  int m_channels = kOutputChannels;
  uint64_t m_frames = 0;
};

}  // namespace

std::unique_ptr<Sink> CreateWavSink(const std::string& path) { return std::make_unique<WavSink>(path); }

}  // namespace lumetra::media
