// CBandwidthCheck: the timed download of a fixed test file that measures the network's rate
// once, when the radio client is built; the client picks its stream format from the rate.
#pragma once

#include <win/base.h>

#include <string>

class CBandwidthCheck {
public:
  // The whole test download must end within this time or it counts as failed: a host that
  // trickles would otherwise hold the start of the program for as long as it trickles.
  static constexpr DWORD kDeadlineMs = 5000;

  // Throws std::runtime_error when the request object cannot be made or its reply not read; a
  // failed exchange (no network, no such host, past the deadline) leaves the rate at 0.0.
  explicit CBandwidthCheck(const std::wstring& address);
  virtual double GetBandwidth();

  // The deadline of the checks made from now on (ms; 0 restores kDeadlineMs). Tests give a slow
  // host a long one, so that a busy machine cannot turn a slow check into a failed one.
  static void SetDeadline(DWORD ms);

private:
  double m_kbps = 0.0;
};

namespace lumetra::radio {

// The per-user thresholds (kbit/s) and format codes of the choice.
struct StreamFormats {
  double high = 200.0;
  double medium = 64.0;
  std::wstring highFormat = L"MP3_128";
  std::wstring mediumFormat = L"AACv2_40";
  std::wstring lowFormat = L"AACv2_30";
};

// The rate of bytes received in elapsedMs, in kbit/s (bits per millisecond); 0 ms is infinite.
double MeasuredKbps(double bytes, DWORD elapsedMs);
// The high format above the high threshold and for a failed test (0.0), the medium one above
// the medium threshold, else the low one; a rate equal to a threshold falls to the lower format.
std::wstring ChooseStreamFormat(double kbps, const StreamFormats& formats);

}  // namespace lumetra::radio
