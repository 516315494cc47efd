// Inside the media facility: the pieces one graph is made of. A source decodes one item to
// float frames at the output format; the renderer applies volume, balance, mute and the
// ten-band equalizer and feeds a sink; sinks (null with a virtual clock and the stand-in for a
// missing device paced by the timer clock, WAV file, ALSA) are sibling back ends, chosen by name
// in sinks.cpp; the spectrum is the visualizer's data, taken from the rendered samples.
#pragma once

#include <win/base.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::media {

// Everything is rendered at one format, so items of any rate join without a gap.
constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;

// Interleaved frames at the output format as a source gives them: the item's own 16-bit samples
// where they already have the output's rate and layout, floats otherwise. The one in use is
// sized to the frames it holds.
struct Block {
  bool words = false;  // in samples16, else in floats
  std::vector<int16_t> samples16;
  std::vector<float> floats;
  size_t Frames() const { return (words ? samples16.size() : floats.size()) / kOutputChannels; }
};

// One item, decoded and converted to interleaved frames at the output format.
class Source {
public:
  virtual ~Source() = default;
  // Up to frames frames into out (resized); 0 at the end of the item.
  virtual size_t Read(std::vector<float>& out, size_t frames) = 0;
  // The graph's read: as Read, into the block in the form the source has them.
  virtual size_t ReadBlock(Block& block, size_t frames) {
    block.words = false;
    return Read(block.floats, frames);
  }
  virtual bool Seek(double seconds) = 0;
  virtual double Duration() const = 0;  // seconds; 0 while unknown, which may end as the item plays
  virtual bool Seekable() const = 0;
  // The item's tags by their lower-case container names ("title", "artist", "album", "genre",
  // "composer"); none when the source reads no tags.
  virtual std::map<std::string, std::string> Tags() const { return {}; }
};

// FFmpeg's own messages (errors only) go to the log, the debugger output, never to standard
// error; set once per process by the first source.
void RouteFfmpegLog();

// Opens a local file or an http address with the system's decoding libraries; null with a
// description in error when the item cannot be opened or has no audio. Blocking reads (opening
// and later Reads) give up once *stop turns true.
std::unique_ptr<Source> OpenFfmpegSource(const std::string& url, std::string& error,
                                         const std::atomic<bool>* stop = nullptr);

// The source filter the registry names for an address: for a scheme, its key's "Source Filter"
// (or, for an address with an extension, the class id under the scheme's "Extensions" key);
// for a local file, the "Source Filter" of its extension under "Media Type\Extensions".
bool FindSourceFilter(const std::wstring& url, CLSID* clsid);
// Creates that filter by class id, loads the address and plays what its output pin delivers;
// null with a description in error when the filter cannot be made, loaded or connected.
std::unique_ptr<Source> OpenFilterSource(REFCLSID clsid, const std::wstring& url, std::string& error);

class Sink {
public:
  virtual ~Sink() = default;
  virtual bool Open(int rate, int channels) = 0;
  // Blocks as a device would; the null sink only advances its virtual clock.
  virtual bool Write(const int16_t* samples, size_t frames) = 0;
  virtual void Close() = 0;
  virtual uint64_t FramesWritten() const = 0;
};

// As fast as the graph feeds it: only where it is chosen (tests).
std::unique_ptr<Sink> CreateNullSink();
// Renders nowhere at the pace of the timer clock: in place of a sound device that is missing or
// does not open. A write waiting for the clock gives up once *stop turns true.
std::unique_ptr<Sink> CreateStandInSink(const std::atomic<bool>* stop);
std::unique_ptr<Sink> CreateWavSink(const std::string& path);
#ifdef LUMETRA_MEDIA_SINK_ALSA
// Null when no device opens (no sound card).
std::unique_ptr<Sink> CreateAlsaSink(const std::string& device);
#endif

// The sink LUMETRA_AUDIO_SINK names, made and opened at the output format (sinks.cpp, which
// holds the names); false when it does not open, the sink kept all the same. A sound device
// that does not open leaves the stand-in, and notice receives what the user is to be told.
bool OpenChosenSink(std::unique_ptr<Sink>& sink, const std::atomic<bool>* stop, std::wstring& notice);

// Ten peaking bands at the control's frequencies, gains in dB (-14..14).
class Equalizer {
public:
  static constexpr int kBands = 10;
  static const double kFrequencies[kBands];
  Equalizer();
  void SetGain(int band, double db);
  double Gain(int band) const { return m_gain[band]; }
  void SetBypass(bool bypass) { m_bypass = bypass; }
  bool Bypass() const { return m_bypass; }
  void Process(float* frames, size_t count);  // interleaved stereo, in place
  void Reset();                               // forgets the filters' history (a seek, a new stream)
  bool Filters() const;                       // false when Process leaves every sample as it is

private:
  struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1[kOutputChannels] = {}, z2[kOutputChannels] = {};
  };
  void Design(int band);
  double m_gain[kBands] = {};
  Biquad m_filters[kBands];
  bool m_bypass = false;
};

// 16-bit samples as floats in -1..1 (x / 32768, as the resampler converts them).
void S16ToFloat(const int16_t* in, float* out, size_t count);

// Volume 0..100, balance -100..100, mute and the equalizer over float frames, then 16 bits.
class Renderer {
public:
  void SetVolume(int volume) { m_volume = volume; }
  void SetBalance(int balance) { m_balance = balance; }
  void SetMute(bool mute) { m_mute = mute; }
  Equalizer& Eq() { return m_eq; }
  // Renders interleaved stereo frames into 16-bit samples.
  void Render(std::vector<float>& frames, std::vector<int16_t>& out);
  // The same for a block: its 16-bit frames come out as their floats (x / 32768) would, scaled
  // without the round trip through floats while the equalizer leaves them as they are. The
  // block's samples may be handed over into out.
  void Render(Block& block, std::vector<int16_t>& out);

private:
  int m_volume = 100;
  int m_balance = 0;
  bool m_mute = false;
  Equalizer m_eq;
};

// Magnitudes of the newest 512 rendered frames (mono mix), 256 bins; the visualizer's data. The
// graph keeps the window; the transform is made only when the data is asked for.
class Spectrum {
public:
  static constexpr size_t kSize = 512;
  void Feed(const int16_t* samples, size_t frames);
  // The window, oldest frame first, into out (resized to kSize).
  void Window(std::vector<float>& out) const;
  std::vector<float> Bins() const;
  // The magnitudes of a window of kSize frames, oldest first.
  static std::vector<float> Transform(const std::vector<float>& window);

private:
  std::vector<float> m_window = std::vector<float>(kSize, 0.0f);
  size_t m_at = 0;
};

}  // namespace lumetra::media
