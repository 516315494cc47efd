// Texts of the system information record: the processor architecture's name and the time
// format of its clock lines ("Tue 2010-3-9 14:5:7,250").
#pragma once

#include <win/sysinfo.h>
#include <win/time.h>

#include <string>

namespace lumetra::app {

std::wstring ArchitectureName(WORD arch);
// The weekday is "XXX" when outside 0 to 6.
std::wstring SystemTimeText(const SYSTEMTIME& time);

}  // namespace lumetra::app
