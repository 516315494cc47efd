// CBandwidthCheck: the timed download of a fixed test file that measures the network's rate
// once, when the radio client is built; the client picks its stream format from the rate.
#pragma once

#include <string>

class CBandwidthCheck {
public:
  // Throws std::runtime_error when the request object cannot be made or its reply not read; a
  // failed exchange leaves the rate at 0.0.
  explicit CBandwidthCheck(const std::wstring& address);
  virtual double GetBandwidth();

private:
  double m_kbps = 0.0;
};
