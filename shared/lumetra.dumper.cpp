// The crash reporter: writes <module>.<version>.<seconds>.rpt and .dmp into the crash-log folder
// when the process dies of an exception nobody catches, and runs the hang-check thread.
//
// The filter runs inside a fatal signal, possibly with the heap's lock held by the crashing
// thread or a corrupt heap: it allocates nothing, reads no settings and calls no stream. The
// folder, file name, time zone and the names it writes are prepared beforehand (the
// constructor, SetApp), and the report is written through fixed buffers and the layer's
// signal-safe file, module and symbol helpers.
#include "shared/lumetra.dumper.h"

#include "shared/IApp.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <bsu.h>
#include <win/crashio.h>
#include <win/module.h>
#include <win/msgbox.h>
#include <win/process.h>
#include <win/thread.h>
#include <win/time.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace lumetra::err {

std::atomic<lumetra::IApp*> CDumper::m_pApp{nullptr};

namespace {

const wchar_t* const kCaption = L"Lumetra Software Player";

struct CodeName {
  DWORD code;
  const char* name;
};
const CodeName kCodeNames[] = {
    {0x80000001u, "GUARD_PAGE"},
    {0x80000002u, "DATATYPE_MISALIGNMENT"},
    {0x80000003u, "BREAKPOINT"},
    {0x80000004u, "SINGLE_STEP"},
    {0xC0000005u, "ACCESS_VIOLATION"},
    {0xC0000006u, "IN_PAGE_ERROR"},
    {0xC0000008u, "INVALID_HANDLE"},
    {0xC000001Du, "ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "INVALID_DISPOSITION"},
    {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "FLT_INEXACT_RESULT"},
    {0xC0000090u, "FLT_INVALID_OPERATION"},
    {0xC0000091u, "FLT_OVERFLOW"},
    {0xC0000092u, "FLT_STACK_CHECK"},
    {0xC0000093u, "FLT_UNDERFLOW"},
    {0xC0000094u, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "INT_OVERFLOW"},
    {0xC0000096u, "PRIV_INSTRUCTION"},
    {0xC00000FDu, "STACK_OVERFLOW"},
};

// The code's name, or the system's text for it (empty when the system has none).
std::string ExceptionName(DWORD code) {
  for (const CodeName& entry : kCodeNames)
    if (entry.code == code) return entry.name;
  char buffer[512] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                           sizeof buffer, nullptr);
  if (n == 0) return std::string();
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// ---- what the filter needs, prepared before any crash ----------------------------------------

struct Prepared {
  char base[4096] = "crash";  // "<folder>/<module>.<version>." with an application object
  bool named = false;         // the epoch seconds follow the base
  long long utcOffset = 0;    // seconds east of UTC, for the local date line
};
// Two copies, so that a crash while one is rewritten reads the other whole. Rewritten by the
// constructor, SetApp and ReleaseApp; read by the filter.
Prepared g_prepared[2];
std::atomic<int> g_current{0};
// Names of codes outside the table that the layer raises, looked up once beforehand.
char g_fatalAppExitName[128] = "";

void Prepare(const std::wstring* base) {
  int next = 1 - g_current.load();
  Prepared& p = g_prepared[next];
  p = Prepared{};
  if (base) {
    std::string utf8 = lumetra::str::ConvertW2A(*base, CP_ACP);
    if (utf8.size() < sizeof p.base) {
      std::memcpy(p.base, utf8.c_str(), utf8.size() + 1);
      p.named = true;
    }
  }
  __time64_t now = _time64(nullptr);
  struct tm local {
  }, utc{};
  if (_localtime64_s(&local, &now) == 0 && _gmtime64_s(&utc, &now) == 0) {
    auto seconds = [](const tm& t) {
      // days since 1970 of the civil date (the proleptic Gregorian calendar)
      long long y = t.tm_year + 1900LL - (t.tm_mon < 2 ? 1 : 0);
      long long era = (y >= 0 ? y : y - 399) / 400;
      long long yoe = y - era * 400;
      long long m = t.tm_mon + 1;
      long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.tm_mday - 1;
      long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
      long long days = era * 146097 + doe - 719468;
      return days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
    };
    p.utcOffset = seconds(local) - seconds(utc);
  }
  g_current.store(next);
}

// A writer into a fixed buffer over a descriptor: text, decimal and hexadecimal numbers.
class CReportOut {
public:
  explicit CReportOut(int file) : m_file(file) {}
  ~CReportOut() { Flush(); }
  void Put(const char* text) {
    while (text && *text) Put(*text++);
  }
  void Put(char c) {
    if (m_used == sizeof m_buffer) Flush();
    m_buffer[m_used++] = c;
  }
  // zero-padded to width; wider values (64-bit registers) are written whole
  void Hex(ULONG_PTR value, int width, bool upper = false) {
    char digits[32];
    int n = 0;
    do {
      int d = static_cast<int>(value & 0xF);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
      value >>= 4;
    } while (value);
    for (int i = n; i < width; ++i) Put('0');
    while (n) Put(digits[--n]);
  }
  void Decimal(unsigned long long value, int width = 0, char pad = '0') {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    for (int i = n; i < width; ++i) Put(pad);
    while (n) Put(digits[--n]);
  }
  void Flush() {
    if (m_used && m_file >= 0) LumetraCrashWrite(m_file, m_buffer, m_used);
    m_used = 0;
  }

private:
  int m_file;
  char m_buffer[2048];
  size_t m_used = 0;
};

// The local date and time as asctime writes them ("Tue Dec 15 11:38:36 2026"), from the clock
// and the prepared offset.
void PutDate(CReportOut& out, long long utcOffset) {
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long long t = LumetraCrashEpochSeconds() + utcOffset;
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long second = t - days * 86400;
  // civil date from days since 1970-01-01 (the proleptic Gregorian calendar)
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.Put(kDays[((days % 7) + 7) % 7]);
  out.Put(' ');
  out.Put(kMonths[month - 1]);
  out.Put(' ');
  out.Decimal(static_cast<unsigned long long>(day), 2, ' ');
  out.Put(' ');
  out.Decimal(static_cast<unsigned long long>(second / 3600), 2);
  out.Put(':');
  out.Decimal(static_cast<unsigned long long>(second / 60 % 60), 2);
  out.Put(':');
  out.Decimal(static_cast<unsigned long long>(second % 60), 2);
  out.Put(' ');
  out.Decimal(static_cast<unsigned long long>(year));
}

// The code's name from the table; for other codes the system's text, looked up beforehand for
// the one code the layer raises outside the table, and looked up now only outside a crash.
void PutCodeName(CReportOut& out, DWORD code, bool inCrash, const std::string& (*lookup)(DWORD)) {
  for (const CodeName& entry : kCodeNames)
    if (entry.code == code) {
      out.Put(entry.name);
      return;
    }
  if (code == STATUS_FATAL_APP_EXIT) {
    out.Put(g_fatalAppExitName);
    return;
  }
  if (!inCrash) out.Put(lookup(code).c_str());
}

// "\tmodule: " line of an address.
void PutModule(CReportOut& out, ULONG_PTR address) {
  char path[1024];
  DWORD section = 0;
  ULONG_PTR offset = 0;
  out.Put(LumetraCrashModuleOf(address, path, sizeof path, &section, &offset) ? path : "Unknown module");
}

bool GoodFrame(ULONG_PTR frame) {
  return frame % sizeof(ULONG_PTR) == 0 && !IsBadWritePtr(reinterpret_cast<LPVOID>(frame), 2 * sizeof(ULONG_PTR));
}

void WriteContext(CReportOut& out, const CONTEXT& c) {
  out.Put("\nRegisters:\nEAX:");
  out.Hex(c.Eax, 8);
  out.Put("\nEBX:");
  out.Hex(c.Ebx, 8);
  out.Put("\nECX:");
  out.Hex(c.Ecx, 8);
  out.Put("\nEDX:");
  out.Hex(c.Edx, 8);
  out.Put("\nESI:");
  out.Hex(c.Esi, 8);
  out.Put("\nEDI:");
  out.Hex(c.Edi, 8);
  out.Put("\nCS:EIP:");
  out.Hex(c.SegCs, 4);
  out.Put(':');
  out.Hex(c.Eip, 8);
  out.Put("\nSS:ESP:");
  out.Hex(c.SegSs, 4);
  out.Put(':');
  out.Hex(c.Esp, 8);
  out.Put("  EBP:");
  out.Hex(c.Ebp, 8);
  out.Put("\nDS:");
  out.Hex(c.SegDs, 4);
  out.Put("  ES:");
  out.Hex(c.SegEs, 4);
  out.Put("  FS:");
  out.Hex(c.SegFs, 4);
  out.Put("  GS:");
  out.Hex(c.SegGs, 4);
  out.Put("  \nFlags:");
  out.Hex(c.EFlags, 8);
  out.Put("\n\nCall Stack:\nAddress   Frame     Logical addr  Module\n");

  ULONG_PTR pc = c.Eip;
  ULONG_PTR frame = c.Ebp;
  // each frame is strictly above the last, so the walk ends; the bound only guards odd stacks
  for (int depth = 0; depth < 4096; ++depth) {
    char path[1024];
    DWORD section = 0;
    ULONG_PTR offset = 0;
    bool known = LumetraCrashModuleOf(pc, path, sizeof path, &section, &offset);
    out.Hex(pc, 8);
    out.Put("  ");
    out.Hex(frame, 8, true);
    out.Put("  ");
    out.Hex(section, 4);
    out.Put(':');
    out.Hex(offset, 8);
    out.Put(' ');
    out.Put(known ? path : "Unknown module");
    // the function, so that the line reads without a debugger; the return addresses of the
    // frames above the first point just past their call
    char name[512];
    ULONG_PTR displacement = 0;
    if (known && LumetraCrashSymbolOf(depth == 0 ? pc : pc - 1, name, sizeof name, &displacement)) {
      out.Put(' ');
      out.Put(name);
      out.Put("+0x");
      out.Hex(depth == 0 ? displacement : displacement + 1, 1);
    }
    out.Put('\n');
    if (!GoodFrame(frame)) break;
    const ULONG_PTR* words = reinterpret_cast<const ULONG_PTR*>(frame);
    ULONG_PTR nextFrame = words[0];
    ULONG_PTR nextPc = words[1];
    if (nextFrame <= frame || !GoodFrame(nextFrame)) break;
    pc = nextPc;
    frame = nextFrame;
  }
}

const std::string& LookUpName(DWORD code) {
  thread_local std::string name;
  name = ExceptionName(code);
  return name;
}

// The report with exception pointers, through fixed buffers only when inCrash.
void WriteReport(const char* path, EXCEPTION_POINTERS* pointers, bool inCrash) {
  int file = LumetraCrashOpen(path);
  if (file < 0) return;
  {
    CReportOut out(file);
    for (int i = 0; i < 80; ++i) out.Put('=');
    out.Put('\n');
    PutDate(out, g_prepared[g_current.load()].utcOffset);
    out.Put("\n\n");
    if (pointers->ExceptionRecord) {
      out.Put("Exception Stack: \n");
      int records = 0;
      for (const EXCEPTION_RECORD* record = pointers->ExceptionRecord; record && records < 64;
           record = record->ExceptionRecord, ++records) {
        out.Put("\tmodule: ");
        PutModule(out, reinterpret_cast<ULONG_PTR>(record->ExceptionAddress));
        out.Put("\n\tcode: ");
        out.Hex(record->ExceptionCode, 8);
        out.Put(' ');
        PutCodeName(out, record->ExceptionCode, inCrash, &LookUpName);
        out.Put(", addr: ");
        out.Hex(reinterpret_cast<ULONG_PTR>(record->ExceptionAddress), 8, true);
        out.Put(", flag: ");
        out.Hex(record->ExceptionFlags, 1);
        out.Put(", parm: (");
        out.Decimal(record->NumberParameters);
        out.Put(')');
        DWORD count = record->NumberParameters;
        if (count > EXCEPTION_MAXIMUM_PARAMETERS) count = EXCEPTION_MAXIMUM_PARAMETERS;
        for (DWORD i = 0; i < count; ++i) {
          out.Put(i ? ", " : " ");
          out.Hex(record->ExceptionInformation[i], 1);
        }
        out.Put('\n');
        // a chain that loops back on itself would never end
        if (record->ExceptionRecord == record) break;
      }
    }
    if (pointers->ContextRecord) WriteContext(out, *pointers->ContextRecord);
  }
  LumetraCrashClose(file);
}

// UTF-8 of a wide path into a fixed buffer; false when it does not fit.
bool Utf8Of(const wchar_t* text, char* out, size_t size) {
  size_t n = 0;
  for (; *text; ++text) {
    uint32_t c = static_cast<uint32_t>(*text);
    char bytes[4];
    size_t k = 0;
    if (c < 0x80) {
      bytes[k++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[k++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[k++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[k++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[k++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[k++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[k++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[k++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (n + k + 1 > size) return false;
    for (size_t i = 0; i < k; ++i) out[n++] = bytes[i];
  }
  out[n] = '\0';
  return true;
}

// A UTF-8 path back to wide characters, for the dump's path; false when it does not fit.
bool WideOf(const char* text, wchar_t* out, size_t size) {
  size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3Fu >> more;
    for (int i = 0; i < more && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
    if (n + 2 > size) return false;
    out[n++] = static_cast<wchar_t>(c);
  }
  out[n] = L'\0';
  return true;
}

void LogLine(lumetra::IApp* app, const std::wstring& line) {
  try {
    app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << line + L"\n";
  } catch (...) {
    OutputDebugStringW(L"hangcheck: a log line was lost\n");
  }
}

std::wstring HexW(DWORD value, bool upper) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, upper ? L"0x%08X" : L"0x%08x", value);
  return buffer;
}

std::wstring HandleHex(HANDLE handle) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"0x%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(handle)));
  return buffer;
}

}  // namespace

std::atomic<CDumper*> CDumper::m_processDumper{nullptr};

CDumper::CDumper() {
  if (!g_fatalAppExitName[0]) {
    std::string name = ExceptionName(STATUS_FATAL_APP_EXIT);
    std::snprintf(g_fatalAppExitName, sizeof g_fatalAppExitName, "%s", name.c_str());
  }
  if (!m_pApp.load()) Prepare(nullptr);
  m_previousFilter = SetUnhandledExceptionFilter(&CDumper::UnhandledExceptionFilter);
  CDumper* expected = nullptr;
  m_processDumper.compare_exchange_strong(expected, this);
}

CDumper* CDumper::GetProcessDumper() { return m_processDumper.load(); }

CDumper::~CDumper() {
  CDumper* self = this;
  m_processDumper.compare_exchange_strong(self, nullptr);
  StopHangCheck();
  SetUnhandledExceptionFilter(m_previousFilter);
}

void CDumper::StopHangCheck() {
  if (!m_stopEvent) return;
  SetEvent(m_stopEvent);
  // the thread waits on the event: it must be gone before the event is closed
  if (m_thread) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  CloseHandle(m_stopEvent);
  m_stopEvent = nullptr;
}

void CDumper::ReleaseApp(lumetra::IApp* app) {
  lumetra::IApp* expected = app;
  if (!app || m_pApp.load() != app) return;
  // the hang check logs through the object: it ends first
  StopHangCheck();
  if (m_pApp.compare_exchange_strong(expected, nullptr)) Prepare(nullptr);
}

void CDumper::SetApp(lumetra::IApp* app) {
  lumetra::IApp* expected = nullptr;
  if (!m_pApp.compare_exchange_strong(expected, app)) LUMETRA_THROW_MSG(L"fatal error: app pointer already set!");
  // everything the report's name needs, asked of the application object now, while it can
  // answer; the folder is made now too
  try {
    std::wstring folder = app->GetAppPath(L"dumper.crashlogpath");
    try {
      lumetra::file::CreateDir(folder);
    } catch (...) {
      // the files are tried all the same
    }
    std::wstring base = folder;
    lumetra::str::AddToPath(base, app->GetModuleName() + L"." + app->GetVersion(true, true, true, true) + L".", L"/");
    Prepare(&base);
  } catch (...) {
    OutputDebugStringW(L"CDumper: no crash-log folder; reports go to the current folder\n");
  }
  lumetra::settings::CGlobalSettings settings;
  if (!settings.FindBool(L"HangCheckThread", true)) return;
  m_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  LUMETRA_CHECK(m_stopEvent != nullptr);
  unsigned id = 0;
  m_thread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CDumper::HangCheckThread, this, CREATE_SUSPENDED, &id));
  LUMETRA_CHECK(m_thread != nullptr);
  SetThreadPriority(m_thread, THREAD_PRIORITY_LOWEST);
  ResumeThread(m_thread);
}

LONG CDumper::UnhandledExceptionFilter(EXCEPTION_POINTERS* exceptionPointers) {
  // runs inside a crash: nothing that allocates, locks or reads settings (see the top)
  if (!exceptionPointers) {
    DiagAssertW(0, L"0 != pExceptionPtrs", LUMETRA_WIDEN(__FILE__), __LINE__, 0, 0);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const Prepared& prepared = g_prepared[g_current.load()];
  char path[4200];
  size_t n = std::strlen(prepared.base);
  std::memcpy(path, prepared.base, n);
  if (prepared.named) {
    char digits[24];
    int k = 0;
    unsigned long long seconds = static_cast<unsigned long long>(LumetraCrashEpochSeconds());
    do {
      digits[k++] = static_cast<char>('0' + seconds % 10);
      seconds /= 10;
    } while (seconds);
    while (k) path[n++] = digits[--k];
  }
  std::memcpy(path + n, ".rpt", 5);
  WriteReport(path, exceptionPointers, true);
  std::memcpy(path + n, ".dmp", 5);
  wchar_t dump[4200];
  if (WideOf(path, dump, sizeof dump / sizeof dump[0])) SaveDumpFile(dump, exceptionPointers);
  return EXCEPTION_CONTINUE_SEARCH;
}

unsigned CDumper::HangCheckThread(void* argument) {
  CDumper* dumper = static_cast<CDumper*>(argument);
  lumetra::IApp* app = m_pApp.load();
  try {
    BSUSetCurrentThreadNameW(L"hangcheck");
    lumetra::settings::CGlobalSettings settings;
    DWORD interval = static_cast<DWORD>(settings.FindInt(L"debug.HangCheckIntervalMsecs", 20000));
    bool showMessages = settings.FindBool(L"debug.ShowWorkingSetMessages", false);
    bool logging = settings.FindBool(L"debug.HangCheckThread", false);
    lumetra::win32::CStopwatch watch;
    using lumetra::str::ToStr;
    for (;;) {
      Sleep(1);
      watch.reset();
      DWORD result = WaitForSingleObject(dumper->m_stopEvent, interval);
      if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) {
        // a failed wait means the event is gone: that too is the stop
        if (logging) LogLine(app, L"HangCheckThread - triggered!  Time: " + ToStr(watch.elapsed()));
        return 0;
      }
      if (result != WAIT_TIMEOUT) continue;
      if (logging) {
        LogLine(app, L"HangCheckThread - timed out!  Time: " + ToStr(watch.elapsed()));
        LogLine(app, L"HangCheckThread - updating memory working set!");
      }
      DWORD processId = GetCurrentProcessId();
      HANDLE process = OpenProcess(PROCESS_SET_QUOTA, FALSE, processId);
      if (logging)
        LogLine(app,
                L"HangCheckThread - process ID: " + HexW(processId, false) + L", elapsed: " + ToStr(watch.elapsed()));
      if (!process) continue;
      watch.reset();
      BOOL trimmed = SetProcessWorkingSetSize(process, static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
      if (logging)
        LogLine(app, L"HangCheckThread - SetProcessWorkingSetSize() returned " + std::to_wstring(trimmed ? 1 : 0) +
                         L", took " + ToStr(watch.elapsed()));
      if (!trimmed && showMessages) {
        std::wstring text =
            L"Failed in SetProcessWorkingSetSize(" + HandleHex(process) + L"): " + HexW(GetLastError(), false) + L"\n";
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_ICONERROR);
      }
      watch.reset();
      BOOL closed = CloseHandle(process);
      if (logging)
        LogLine(app, L"HangCheckThread - CloseHandle() returned " + std::to_wstring(closed ? 1 : 0) + L", took " +
                         ToStr(watch.elapsed()));
      if (!closed && showMessages) {
        std::wstring text =
            L"Failed in CloseHandle(" + HandleHex(process) + L"): " + HexW(GetLastError(), false) + L"\n";
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_ICONERROR);
      }
    }
  } catch (const CException& e) {
    LogLine(app, L"HangCheckThread - ended by an exception: " + e.GetErrorString());
  } catch (...) {
    LogLine(app, L"HangCheckThread - ended by an exception.");
  }
  return 0;
}

}  // namespace lumetra::err

extern "C" {

void SaveRptFile(const wchar_t* file, EXCEPTION_POINTERS* exceptionPointers) {
  if (!file) return;
  if (exceptionPointers) {
    // the report of a crash: the same writer the filter uses
    char narrow[4200];
    if (lumetra::err::Utf8Of(file, narrow, sizeof narrow)) lumetra::err::WriteReport(narrow, exceptionPointers, false);
    return;
  }
  std::string path = lumetra::str::ConvertW2A(file, CP_ACP);
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return;
  std::string head(80, '=');
  head += "\n" + lumetra::str::ConvertW2A(lumetra::date::GetDateAndTime(), CP_ACP) + "\n\n";
  std::fputs(head.c_str(), out);
  std::wstring trace;
  try {
    lumetra::err::GetStackTrace(trace, GetCurrentThread());
  } catch (...) {}
  std::fputs((lumetra::str::ConvertW2A(trace, CP_ACP) + "\n").c_str(), out);
  std::fclose(out);
}

BOOL SaveDumpFile(const wchar_t* file, EXCEPTION_POINTERS* exceptionPointers) {
  if (exceptionPointers)
    return CreateCurrentProcessCrashDumpW(0x80, file, GetCurrentThreadId(), exceptionPointers) ? TRUE : FALSE;
  uint32_t flags = 8;
  return x86SnapCurrentProcessMiniDumpW(0x80, file, &flags) ? TRUE : FALSE;
}

void StartMemoryLeakTracking() {}
void StopMemoryLeakTracking() {}

}  // extern "C"
