// The system information record that CApp::Initialize writes to the env log: program, hardware,
// operating system, its metrics and the clock, one labelled line each.

#include "jukebox/app/SysInfo.h"

#include "jukebox/app/App.h"

#include "shared/lumetra.date.h"
#include "shared/lumetra.string.h"

#include <win/sysinfo.h>
#include <win/time.h>

namespace {

// Closes each section of the record, the last one included. It is as wide as the label column, 26
// characters.
const wchar_t kRule[] = L"==========================";

// WORD and DWORD values widen to unsigned long long without loss, so one helper serves them all.
// Nothing is padded: minute 5 comes out as "5", not "05".
std::wstring Number(unsigned long long value) { return lumetra::str::ToString(value); }
// Kept apart from Number because metrics and zone biases are signed. A bias of -60 passed to
// Number would print as 18446744073709551556.
std::wstring Signed(long long value) { return lumetra::str::ToString(value); }

}  // namespace

namespace lumetra::app {

// Gives back the constant's own spelling, so the log can be searched for it.
// PROCESSOR_ARCHITECTURE_UNKNOWN is a value of its own and differs from the default branch, which
// takes values this list does not have, such as PROCESSOR_ARCHITECTURE_ARM.
std::wstring ArchitectureName(WORD arch) {
  switch (arch) {
    case PROCESSOR_ARCHITECTURE_INTEL:
      return L"PROCESSOR_ARCHITECTURE_INTEL";
    case PROCESSOR_ARCHITECTURE_IA64:
      return L"PROCESSOR_ARCHITECTURE_IA64";
    case PROCESSOR_ARCHITECTURE_AMD64:
      return L"PROCESSOR_ARCHITECTURE_AMD64";
    case PROCESSOR_ARCHITECTURE_UNKNOWN:
      return L"PROCESSOR_ARCHITECTURE_UNKNOWN";
    default:
      return L"**something else**";
  }
}

// Joins the fields exactly as they stand, without checking that they form a real date.
// WriteSystemInfo relies on that when it passes the zone's changeover rules, whose year may be 0.
std::wstring SystemTimeText(const SYSTEMTIME& t) {
  static const wchar_t* const kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
  // The field is an unsigned WORD, so the upper bound alone keeps the index inside the seven
  // names.
  std::wstring day = t.wDayOfWeek < 7 ? kDays[t.wDayOfWeek] : L"XXX";
  return day + L" " + Number(t.wYear) + L"-" + Number(t.wMonth) + L"-" + Number(t.wDay) + L" " + Number(t.wHour) +
         L":" + Number(t.wMinute) + L":" + Number(t.wSecond) + L"," + Number(t.wMilliseconds);
}

}  // namespace lumetra::app

namespace {

using lumetra::app::ArchitectureName;
using lumetra::app::SystemTimeText;

// Pairs one bit of wSuiteMask with the complete line to write when that bit is set, label
// included.
struct SuiteLine {
  WORD bit;
  const wchar_t* line;
};

// The order here is the order in the log, not the order of the bits. Each bit is tested by itself,
// so several lines can come out: a mask of 0x0110 writes the Remote Desktop line (0x0100) and then
// the Terminal Services line (0x0010).
const SuiteLine kSuites[] = {
    {0x0004, L"Suite:....................Microsoft BackOffice components are installed"},
    {0x0400, L"Suite:....................Windows Server 2003, Web Edition is installed."},
    {0x0008, L"Suite:....................Windows Server 2003, Communications Edition is installed"},
    {0x4000, L"Suite:....................Windows Server 2003, Compute Cluster Edition is installed"},
    {0x0080,
     L"Suite:....................Windows Server 2008 Datacenter, Windows Server 2003, Datacenter Edition, or "
     L"Windows 2000 Datacenter Server is installed"},
    {0x0002,
     L"Suite:....................Windows Server 2008 Enterprise, Windows Server 2003, Enterprise Edition, or "
     L"Windows 2000 Advanced Server is installed"},
    {0x0040, L"Suite:....................Windows XP Embedded is installed"},
    {0x0800,
     L"Suite:....................Windows XP Embedded is installed with the restrictive client license in force"},
    {0x0200,
     L"Suite:....................Windows Vista Home Premium, Windows Vista Home Basic, or Windows XP Home "
     L"Edition is installed"},
    {0x0100, L"Suite:....................Remote Desktop is supported, but only one interactive session is supported"},
    {0x0001,
     L"Suite:....................Microsoft Small Business Server was once installed on the system, but may "
     L"have been upgraded to another version of Windows"},
    {0x0020,
     L"Suite:....................Microsoft Small Business Server is installed with the restrictive client "
     L"license in force"},
    {0x2000, L"Suite:....................Windows Storage Server 2003 R2 or Windows Storage Server 2003is installed"},
    {0x0010, L"Suite:....................Terminal Services is installed"},
};

// A GetSystemMetrics index whose answer is reported as true or false. The label brings its own
// dots up to 26 characters, so that the values line up with the other lines.
struct FlagMetric {
  const wchar_t* label;
  int index;
};

// Metrics for which zero against non-zero is all that gets logged. One whose number matters, such
// as a count, belongs in a line of its own in WriteSystemInfo, because this table would reduce 3
// to "true".
const FlagMetric kFlagMetrics[] = {
    {L"DBCS Enabled..............", SM_DBCSENABLED},   {L"Debug Version of user.exe.", SM_DEBUG},
    {L"IME Enabled...............", SM_IMMENABLED},    {L"Media Center Edition......", SM_MEDIACENTER},
    {L"Mouse Present.............", SM_MOUSEPRESENT},  {L"Mouse Wheel Present.......", SM_MOUSEWHEELPRESENT},
    {L"Network Present...........", SM_NETWORK},       {L"Pen Windows...............", SM_PENWINDOWS},
    {L"Session Remote Control....", SM_REMOTECONTROL}, {L"Session Remote............", SM_REMOTESESSION},
    {L"Slow Machine..............", SM_SLOWMACHINE},   {L"Mouse Buttons Swapped.....", SM_SWAPBUTTON},
    {L"Tablet PC.................", SM_TABLETPC},
};

}  // namespace

// Works in two phases: it gathers the machine's facts into local variables, then writes them
// section by section to the env log. The metrics are the exception and are asked for while their
// lines are written. GetLogStream has to be usable by the time this is called.
void CApp::WriteSystemInfo() {
  // Every fact is taken at once, before the first line is written.
  std::wstring now = lumetra::date::GetDateAndTime();
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // Zeroed first, so that a field which is not filled in prints as 0 and selects neither a suite
  // line nor a product type line.
  OSVERSIONINFOEXW version = {};
  // The size has to be set before the call: it tells GetVersionExW that the longer EX structure
  // was passed. The service pack, suite mask and product type exist only in that form.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version));
  // Milliseconds since the system started, in 32 bits. The count starts again from 0 after about
  // 49.7 days, so a small number does not prove a recent start.
  DWORD ticks = GetTickCount();
  SYSTEMTIME utc, local;
  // The two clocks are read one after the other, so their lines may differ by a little more than
  // the zone's offset.
  GetSystemTime(&utc);
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone;
  // The return value tells which part of the year's rule is in force, while zone receives the
  // names, biases and changeover dates. Both are needed below.
  DWORD zoneId = GetTimeZoneInformation(&zone);

  lumetra::logger::CLogStream out = GetLogStream(LOGGER_ENV);
  // The newline is joined to the text before it reaches the stream, so each line goes in as one
  // piece. The stream is captured by reference, so the lambda must not outlive out.
  auto line = [&out](const std::wstring& text) { out << text + L"\n"; };

  line(L"Application Info          ");
  line(L"Company Name.............." + GetCompanyName());
  line(L"Product Name.............." + GetProductName());
  line(L"App Name.................." + GetAppName());
  line(L"App Version..............." + GetVersion(true, true, true, true));
  // Goes out as lumetra::date formats it, with no label in front.
  line(now);
  line(kRule);
  line(L"Hardware Info             ");
  line(L"Processor Architecture...." + ArchitectureName(system.wProcessorArchitecture));
  line(L"Number of Processors......" + Number(system.dwNumberOfProcessors));
  line(kRule);
  line(L"OS Info                   ");
  // Major, minor and build are joined by dots: 6, 1 and 7601 give "6.1.7601".
  line(L"Windows Version..........." + Number(version.dwMajorVersion) + L"." + Number(version.dwMinorVersion) + L"." +
       Number(version.dwBuildNumber));
  line(L"Service Pack.............." + Number(version.wServicePackMajor) + L"." + Number(version.wServicePackMinor));
  line(L"Platform ID..............." + Number(version.dwPlatformId));
  // No match writes nothing, so a record without any suite line is normal.
  for (const SuiteLine& suite : kSuites)
    if (version.wSuiteMask & suite.bit) line(suite.line);
  // The product type is a single value and not a mask, so at most one line is written. Any other
  // value, including the 0 of an unfilled structure, writes none.
  switch (version.wProductType) {
    case VER_NT_DOMAIN_CONTROLLER:
      line(
          L"Product Type..............The system is a domain controller and the operating system is Windows Server "
          L"2008, Windows Server 2003, or Windows 2000 Server");
      break;
    case VER_NT_SERVER:
      line(
          L"Product Type..............The operating system is Windows Server 2008, Windows Server 2003, or Windows "
          L"2000 Server");
      break;
    case VER_NT_WORKSTATION:
      line(
          L"Product Type..............The operating system is Windows Vista, Windows XP Professional, Windows XP Home "
          L"Edition, or Windows 2000 Professional");
      break;
    default:
      break;
  }
  line(kRule);
  line(L"OS Metrics Info           ");
  int boot = GetSystemMetrics(SM_CLEANBOOT);
  // The explicit std::wstring is needed because the label and the chosen text are both plain
  // pointers, which cannot be added. A boot value of 1 gives "Fail-safe boot", and anything
  // outside 0 to 2 gives "Unknown boot".
  line(std::wstring(L"Boot......................") + (boot == 0   ? L"Normal boot"
                                                      : boot == 1 ? L"Fail-safe boot"
                                                      : boot == 2 ? L"Fail-safe with network boot"
                                                                  : L"Unknown boot"));
  line(L"Number of Monitors........" + Signed(GetSystemMetrics(SM_CMONITORS)));
  line(L"Number of Mouse Buttons..." + Signed(GetSystemMetrics(SM_CMOUSEBUTTONS)));
  for (const FlagMetric& metric : kFlagMetrics)
    line(std::wstring(metric.label) + (GetSystemMetrics(metric.index) != 0 ? L"true" : L"false"));
  line(kRule);
  line(L"Tick Count................" + Number(ticks));
  line(L"Current Time (UTC)........" + SystemTimeText(utc));
  line(L"Current Time (Local)......" + SystemTimeText(local));
  // TIME_ZONE_ID_UNKNOWN is an ordinary answer, meaning that the zone has no daylight saving time.
  // The last text is for values outside the three constants.
  const wchar_t* zoneText = zoneId == TIME_ZONE_ID_UNKNOWN    ? L"TIME_ZONE_ID_UNKNOWN"
                            : zoneId == TIME_ZONE_ID_STANDARD ? L"TIME_ZONE_ID_STANDARD"
                            : zoneId == TIME_ZONE_ID_DAYLIGHT ? L"TIME_ZONE_ID_DAYLIGHT"
                                                              : L"Unknown Time Zone Information";
  line(std::wstring(L"Time Zone Information.....") + zoneText);
  // Minutes to add to local time to reach UTC, so zones east of Greenwich are negative: UTC+1
  // prints -60. The standard and daylight biases further down are added to this one for their part
  // of the year.
  line(L"Time Zone Bias............" + Signed(zone.Bias));
  line(L"Time Zone Standard Name..." + std::wstring(zone.StandardName));
  // This is usually a yearly rule and not a date. With year 0, the day field counts the weekday's
  // occurrence in the month, and 5 means the last one. The last Sunday of October at 3:00
  // therefore prints as "Sun 0-10-5 3:0:0,0".
  line(L"Time Zone Standard Date..." + SystemTimeText(zone.StandardDate));
  line(L"Time Zone Standard Bias..." + Signed(zone.StandardBias));
  line(L"Time Zone Daylight Name..." + std::wstring(zone.DaylightName));
  line(L"Time Zone Daylight Date..." + SystemTimeText(zone.DaylightDate));
  line(L"Time Zone Daylight Bias..." + Signed(zone.DaylightBias));
  line(kRule);
}
