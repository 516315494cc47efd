// The crash reporter: writes <module>.<version>.<seconds>.rpt and .dmp into the crash-log folder
// when the process dies of an exception nobody catches, and runs the hang-check thread.
#include "shared/lumetra.dumper.h"

#include "shared/IApp.h"
#include "shared/lumetra.date.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <bsu.h>
#include <win/module.h>
#include <win/msgbox.h>
#include <win/process.h>
#include <win/thread.h>

#include <cstdio>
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

// The module that holds address, its section (1-based) and the offset within that section.
std::string ModuleOf(ULONG_PTR address, DWORD& section, ULONG_PTR& offset) {
  section = 0;
  offset = 0;
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &info, sizeof info) != 0 && info.AllocationBase &&
      info.Type == MEM_IMAGE) {
    char path[4096];
    HMODULE module = static_cast<HMODULE>(info.AllocationBase);
    if (GetModuleFileNameA(module, path, sizeof path) != 0) {
      LumetraGetModuleSection(module, address - reinterpret_cast<ULONG_PTR>(module), &section, &offset);
      return path;
    }
  }
  return "Unknown module";
}

// Lower-case hex zero-padded to width; wider values (64-bit registers) are written whole.
std::string Hex(ULONG_PTR value, int width, bool upper = false) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, upper ? "%0*llX" : "%0*llx", width, static_cast<unsigned long long>(value));
  return buffer;
}

bool GoodFrame(ULONG_PTR frame) {
  return frame % sizeof(ULONG_PTR) == 0 && !IsBadWritePtr(reinterpret_cast<LPVOID>(frame), 2 * sizeof(ULONG_PTR));
}

void WriteContext(std::FILE* out, const CONTEXT& c) {
  std::string text = "\nRegisters:\n";
  text += "EAX:" + Hex(c.Eax, 8) + "\nEBX:" + Hex(c.Ebx, 8) + "\nECX:" + Hex(c.Ecx, 8) + "\nEDX:" + Hex(c.Edx, 8) +
          "\nESI:" + Hex(c.Esi, 8) + "\nEDI:" + Hex(c.Edi, 8) + "\n";
  text += "CS:EIP:" + Hex(c.SegCs, 4) + ":" + Hex(c.Eip, 8) + "\n";
  text += "SS:ESP:" + Hex(c.SegSs, 4) + ":" + Hex(c.Esp, 8) + "  EBP:" + Hex(c.Ebp, 8) + "\n";
  text += "DS:" + Hex(c.SegDs, 4) + "  ES:" + Hex(c.SegEs, 4) + "  FS:" + Hex(c.SegFs, 4) + "  GS:" + Hex(c.SegGs, 4) +
          "  \n";
  text += "Flags:" + Hex(c.EFlags, 8) + "\n";
  text += "\nCall Stack:\nAddress   Frame     Logical addr  Module\n";
  std::fputs(text.c_str(), out);

  ULONG_PTR pc = c.Eip;
  ULONG_PTR frame = c.Ebp;
  // each frame is strictly above the last, so the walk ends; the bound only guards odd stacks
  for (int depth = 0; depth < 4096; ++depth) {
    DWORD section = 0;
    ULONG_PTR offset = 0;
    std::string module = ModuleOf(pc, section, offset);
    std::string line =
        Hex(pc, 8) + "  " + Hex(frame, 8, true) + "  " + Hex(section, 4) + ":" + Hex(offset, 8) + " " + module + "\n";
    std::fputs(line.c_str(), out);
    if (!GoodFrame(frame)) break;
    const ULONG_PTR* words = reinterpret_cast<const ULONG_PTR*>(frame);
    ULONG_PTR nextFrame = words[0];
    ULONG_PTR nextPc = words[1];
    if (nextFrame <= frame || !GoodFrame(nextFrame)) break;
    pc = nextPc;
    frame = nextFrame;
  }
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
  m_pApp.compare_exchange_strong(expected, nullptr);
}

void CDumper::SetApp(lumetra::IApp* app) {
  lumetra::IApp* expected = nullptr;
  if (!m_pApp.compare_exchange_strong(expected, app)) LUMETRA_THROW_MSG(L"fatal error: app pointer already set!");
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
  // runs inside a crash: nothing may escape, and failures only cost the files
  try {
    if (!exceptionPointers) DiagAssertW(0, L"0 != pExceptionPtrs", LUMETRA_WIDEN(__FILE__), __LINE__, 0, 0);
    std::wstring base = L"crash";
    if (lumetra::IApp* app = m_pApp.load()) {
      std::wstring folder = app->GetAppPath(L"dumper.crashlogpath");
      try {
        lumetra::file::CreateDir(folder);
      } catch (...) {
        // the files are tried all the same
      }
      std::wstring name = app->GetModuleName() + L"." + app->GetVersion(true, true, true, true) + L"." +
                          std::to_wstring(lumetra::date::GetEpochSecs());
      base = folder;
      lumetra::str::AddToPath(base, name, L"/");
    }
    SaveRptFile((base + L".rpt").c_str(), exceptionPointers);
    SaveDumpFile((base + L".dmp").c_str(), exceptionPointers);
  } catch (...) {}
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
  std::string path = lumetra::str::ConvertW2A(file, CP_ACP);
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) return;
  std::string head(80, '=');
  head += "\n" + lumetra::str::ConvertW2A(lumetra::date::GetDateAndTime(), CP_ACP) + "\n\n";
  std::fputs(head.c_str(), out);
  if (!exceptionPointers) {
    std::wstring trace;
    try {
      lumetra::err::GetStackTrace(trace, GetCurrentThread());
    } catch (...) {}
    std::fputs((lumetra::str::ConvertW2A(trace, CP_ACP) + "\n").c_str(), out);
    std::fclose(out);
    return;
  }
  if (exceptionPointers->ExceptionRecord) {
    std::string text = "Exception Stack: \n";
    for (const EXCEPTION_RECORD* record = exceptionPointers->ExceptionRecord; record;
         record = record->ExceptionRecord) {
      DWORD section = 0;
      ULONG_PTR offset = 0;
      std::string module =
          lumetra::err::ModuleOf(reinterpret_cast<ULONG_PTR>(record->ExceptionAddress), section, offset);
      text += "\tmodule: " + module + "\n";
      char line[256];
      std::snprintf(line, sizeof line, "\tcode: %08x %s, addr: %s, flag: %x, parm: (%u)",
                    static_cast<unsigned>(record->ExceptionCode),
                    lumetra::err::ExceptionName(record->ExceptionCode).c_str(),
                    lumetra::err::Hex(reinterpret_cast<ULONG_PTR>(record->ExceptionAddress), 8, true).c_str(),
                    static_cast<unsigned>(record->ExceptionFlags), static_cast<unsigned>(record->NumberParameters));
      text += line;
      DWORD count = record->NumberParameters;
      if (count > EXCEPTION_MAXIMUM_PARAMETERS) count = EXCEPTION_MAXIMUM_PARAMETERS;
      for (DWORD i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%s %llx", i ? "," : "",
                      static_cast<unsigned long long>(record->ExceptionInformation[i]));
        text += line;
      }
      text += "\n";
      // a chain that loops back on itself would never end
      if (record->ExceptionRecord == record) break;
    }
    std::fputs(text.c_str(), out);
  }
  if (exceptionPointers->ContextRecord) lumetra::err::WriteContext(out, *exceptionPointers->ContextRecord);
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
