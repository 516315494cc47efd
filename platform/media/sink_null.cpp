// The null sink: renders nowhere, as fast as the graph feeds it. Its clock is the count of
// frames written, so tests see a whole track play in no time and never wait on a wall clock.
#include "media_engine.h"

namespace lumetra::media {
namespace {

class NullSink : public Sink {
public:
  bool Open(int, int) override { return true; }
  bool Write(const int16_t*, size_t frames) override {
    m_frames += frames;
    return true;
  }
  void Close() override {}
  uint64_t FramesWritten() const override { return m_frames; }

private:
  uint64_t m_frames = 0;
};

}  // namespace

std::unique_ptr<Sink> CreateNullSink() { return std::make_unique<NullSink>(); }

}  // namespace lumetra::media
