// The sinks that render nowhere. The null sink takes frames as fast as the graph feeds them: its
// clock is the count of frames written, so tests (which choose it) see a whole track play in no
// time and never wait on a wall clock. The stand-in for a sound device that is missing or does
// not open takes them at the pace of the timer clock, as a device's buffer would, so that items
// still last as long as they play and a playlist does not race to its end.
#include "media_engine.h"

#include "platform/core/clock.h"

#include <win/lumetra_test_hooks.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

std::atomic<int> g_waiting{0};  // stand-ins waiting for the clock (a test hook reads it)

class StandInSink : public Sink {
public:
  explicit StandInSink(const std::atomic<bool>* stop) : m_stop(stop) {}
  bool Open(int rate, int) override {
    m_rate = rate;
    return true;
  }
  // The frames join a buffer that drains at the clock's pace; the write returns once no more
  // than the buffer's lead is left in it (at once when the graph stops).
  bool Write(const int16_t*, size_t frames) override {
    using lumetra::platform::Clock;
    const Clock::time_point now = lumetra::platform::TimerNow();
    // Idle past the end of what it held (the first frames, a pause, a stalled source), the
    // buffer ran dry and fills from now. Time that passed while the last write waited is time
    // its frames played in, however far the clock moved at once.
    if (now > std::max(m_drained, m_returned)) m_drained = now;
    m_drained += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(frames) / m_rate));
    m_frames += frames;
    const Clock::time_point due = m_drained - kLead;
    if (lumetra::platform::TimerNow() < due) {
      ++g_waiting;
      // a frozen clock moves only when a test moves it: look again every little while
      while (lumetra::platform::TimerNow() < due && !(m_stop && m_stop->load()))
        std::this_thread::sleep_until(
            std::min(lumetra::platform::TimerToReal(due), Clock::now() + std::chrono::milliseconds(20)));
      --g_waiting;
    }
    m_returned = lumetra::platform::TimerNow();
    return true;
  }
  void Close() override {}
  uint64_t FramesWritten() const override { return m_frames; }

private:
  static constexpr std::chrono::milliseconds kLead{200};  // as much as the ALSA sink asks of a device
  const std::atomic<bool>* const m_stop;
  int m_rate = kOutputRate;
  lumetra::platform::Clock::time_point m_drained{};   // when the frames written so far have played
  lumetra::platform::Clock::time_point m_returned{};  // when the last write returned
  uint64_t m_frames = 0;
};

}  // namespace

std::unique_ptr<Sink> CreateNullSink() { return std::make_unique<NullSink>(); }

std::unique_ptr<Sink> CreateStandInSink(const std::atomic<bool>* stop) { return std::make_unique<StandInSink>(stop); }

}  // namespace lumetra::media

int LumetraMediaSinksWaitingForTheClock() { return lumetra::media::g_waiting.load(); }
