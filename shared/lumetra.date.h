// The current time in the text and number forms the system needs (log headers, file names,
// HTTP headers, the portable player's date) and track-time conversions between milliseconds,
// seconds and a minutes-and-seconds display.
#pragma once

#include <cstdint>
#include <string>

namespace lumetra::date {

// Local time, "Tue Mar 09 14:05:07 2010".
std::wstring GetDateAndTime();
// UTC date, "03.09.2010".
std::wstring GetDotDate();
int64_t GetEpochSecs();
// The current UTC time as an HTTP date, "Tue, 09 Mar 2010 14:05:07 GMT".
std::wstring GetLastModifiedTime();

int MsecToMin(int msec);
int MsecToSec(int msec);
double MsecToSec(double msec);
int SecToMsec(int sec);
// Minutes (at least two digits), a colon, seconds (at least two digits): 65000 gives "01:05".
std::wstring MsecToPrettyTime(int msec);

}  // namespace lumetra::date
