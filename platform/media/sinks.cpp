// The sinks by name, and the choice of one: LUMETRA_AUDIO_SINK names the sink a graph renders
// into (`null`, `wav:PATH`, `alsa:DEVICE`); anything else, or nothing, is the default ALSA
// device. A sound device that does not open leaves the stand-in for it, with a notice.
#include "media_engine.h"

#include "platform/core/text.h"

#include <cstdlib>
#include <cstring>

namespace lumetra::media {
namespace {

std::unique_ptr<Sink> CreateSoundDevice(const std::string& device) {
#ifdef LUMETRA_MEDIA_SINK_ALSA
  return CreateAlsaSink(device);
#else
  (void)device;
  return nullptr;
#endif
}

// The one list of names. A name ending in ':' is followed by the sink's argument; the others
// are whole.
struct SinkName {
  const char* name;
  std::unique_ptr<Sink> (*create)(const std::string& argument);
  bool device;  // a sound device: one that does not open leaves the stand-in
};
const SinkName kSinkNames[] = {
    {"wav:", CreateWavSink, false},
    {"null", [](const std::string&) { return CreateNullSink(); }, false},
    {"alsa:", CreateSoundDevice, true},
};
const SinkName kDefaultSink = {"", CreateSoundDevice, true};

}  // namespace

bool OpenChosenSink(std::unique_ptr<Sink>& sink, const std::atomic<bool>* stop, std::wstring& notice) {
  const char* choice = std::getenv("LUMETRA_AUDIO_SINK");
  const std::string named = choice ? choice : "";
  const SinkName* chosen = &kDefaultSink;
  std::string argument;
  for (const SinkName& row : kSinkNames) {
    const size_t length = std::strlen(row.name);
    const bool takesArgument = row.name[length - 1] == ':';
    if (takesArgument ? named.rfind(row.name, 0) == 0 : named == row.name) {
      chosen = &row;
      argument = takesArgument ? named.substr(length) : "";
      break;
    }
  }
  sink = chosen->create(argument);
  if (!chosen->device) return sink && sink->Open(kOutputRate, kOutputChannels);
  if (sink && sink->Open(kOutputRate, kOutputChannels)) return true;
  // the items still take their time: a playlist must not race to its end
  std::wstring which = lumetra::platform::Wide(argument.empty() ? "default" : argument);
  notice = L"No sound device could be opened (ALSA device \"" + which + L"\"): playing on without sound.";
  OutputDebugStringW((L"media player: " + notice + L"\n").c_str());
  sink = CreateStandInSink(stop);
  return sink && sink->Open(kOutputRate, kOutputChannels);
}

}  // namespace lumetra::media
