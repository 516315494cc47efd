// Crash signals on Linux: fatal signals turned into exception records for the process's
// unhandled-exception filter, run on an alternate signal stack; then the signal's default
// action, so the process still dies of it. Also the memory and section checks a report makes.
#include <win/crash.h>
#include <win/module.h>

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};  // any thread sets it
std::atomic<bool> g_inFilter{false};                          // the first crash owns the filter; later ones die at once
std::once_flag g_installOnce;

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
const size_t kCrashStackSize = 256 * 1024;  // the filter formats text and opens files

DWORD CodeOf(int sig, const siginfo_t* info, uintptr_t stackPointer) {
  switch (sig) {
    case SIGSEGV: {
      uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
      uintptr_t distance = address > stackPointer ? address - stackPointer : stackPointer - address;
      // a fault right at the stack pointer is the thread running off its stack
      if (info->si_code > 0 && distance < 64 * 1024) return EXCEPTION_STACK_OVERFLOW;
      return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
      return info->si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGFPE:
      switch (info->si_code) {
        case FPE_INTDIV:
          return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
          return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
          return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
          return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
          return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
          return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB:
          return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default:
          return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGILL:
      return info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                        : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGTRAP:
      return info->si_code == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    default:
      return STATUS_FATAL_APP_EXIT;
  }
}

void FillContext(const ucontext_t* uc, CONTEXT& context, ULONG_PTR& faultFlags) {
  faultFlags = 0;
#if defined(__x86_64__)
  const greg_t* r = uc->uc_mcontext.gregs;
  context.Eax = static_cast<ULONG_PTR>(r[REG_RAX]);
  context.Ebx = static_cast<ULONG_PTR>(r[REG_RBX]);
  context.Ecx = static_cast<ULONG_PTR>(r[REG_RCX]);
  context.Edx = static_cast<ULONG_PTR>(r[REG_RDX]);
  context.Esi = static_cast<ULONG_PTR>(r[REG_RSI]);
  context.Edi = static_cast<ULONG_PTR>(r[REG_RDI]);
  context.Eip = static_cast<ULONG_PTR>(r[REG_RIP]);
  context.Esp = static_cast<ULONG_PTR>(r[REG_RSP]);
  context.Ebp = static_cast<ULONG_PTR>(r[REG_RBP]);
  uint64_t csgsfs = static_cast<uint64_t>(r[REG_CSGSFS]);
  context.SegCs = static_cast<DWORD>(csgsfs & 0xFFFF);
  context.SegGs = static_cast<DWORD>((csgsfs >> 16) & 0xFFFF);
  context.SegFs = static_cast<DWORD>((csgsfs >> 32) & 0xFFFF);
  context.SegSs = static_cast<DWORD>((csgsfs >> 48) & 0xFFFF);
  context.EFlags = static_cast<DWORD>(r[REG_EFL]);
  // page-fault error code: bit 1 a write, bit 4 an instruction fetch
  uint64_t error = static_cast<uint64_t>(r[REG_ERR]);
  if (error & 0x10)
    faultFlags = 8;
  else if (error & 0x2)
    faultFlags = 1;
#elif defined(__i386__)
  const greg_t* r = uc->uc_mcontext.gregs;
  context.Eax = r[REG_EAX];
  context.Ebx = r[REG_EBX];
  context.Ecx = r[REG_ECX];
  context.Edx = r[REG_EDX];
  context.Esi = r[REG_ESI];
  context.Edi = r[REG_EDI];
  context.Eip = r[REG_EIP];
  context.Esp = r[REG_ESP];
  context.Ebp = r[REG_EBP];
  context.SegCs = r[REG_CS];
  context.SegSs = r[REG_SS];
  context.SegDs = r[REG_DS];
  context.SegEs = r[REG_ES];
  context.SegFs = r[REG_FS];
  context.SegGs = r[REG_GS];
  context.EFlags = r[REG_EFL];
  if (r[REG_ERR] & 0x2) faultFlags = 1;
#elif defined(__aarch64__)
  context.Eax = uc->uc_mcontext.regs[0];
  context.Eip = uc->uc_mcontext.pc;
  context.Esp = uc->uc_mcontext.sp;
  context.Ebp = uc->uc_mcontext.regs[29];
  context.EFlags = static_cast<DWORD>(uc->uc_mcontext.pstate);
#else
  (void)uc;
#endif
}

void OnFatalSignal(int sig, siginfo_t* info, void* ucontext) {
  int savedErrno = errno;
  if (!g_inFilter.exchange(true)) {
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    if (filter) {
      EXCEPTION_RECORD record;
      std::memset(&record, 0, sizeof record);
      CONTEXT context;
      std::memset(&context, 0, sizeof context);
      ULONG_PTR faultFlags = 0;
      FillContext(static_cast<const ucontext_t*>(ucontext), context, faultFlags);
      record.ExceptionCode = CodeOf(sig, info, context.Esp);
      record.ExceptionAddress = reinterpret_cast<void*>(context.Eip);
      if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_STACK_OVERFLOW ||
          record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = faultFlags;
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
      }
      if (sig == SIGABRT) record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
      EXCEPTION_POINTERS pointers{&record, &context};
      // the process ends whatever the filter answers: there is no handler to resume into
      filter(&pointers);
    }
  }
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  // A fault recurs when the instruction runs again; a sent signal, a trap or abort() does not.
  if (info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP) raise(sig);
  errno = savedErrno;
}

// Gives the calling thread an alternate signal stack, so that the filter also runs when the
// thread has overflowed its own stack.
bool InstallCrashStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
  // kept for the life of the thread's process: a signal may arrive at any moment
  void* memory = mmap(nullptr, kCrashStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = memory;
  stack.ss_size = kCrashStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kCrashStackSize);
    return false;
  }
  return true;
}

void InstallHandlers() {
  InstallCrashStack();
  for (int sig : kSignals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

// Reads /proc/self/maps one line at a time into a fixed buffer; no heap.
class MapsReader {
public:
  MapsReader() : m_fd(open("/proc/self/maps", O_RDONLY | O_CLOEXEC)) {}
  ~MapsReader() {
    if (m_fd >= 0) close(m_fd);
  }
  MapsReader(const MapsReader&) = delete;
  MapsReader& operator=(const MapsReader&) = delete;

  // One region: its range and whether it is writable. False at the end.
  bool Next(uintptr_t& start, uintptr_t& end, bool& writable) {
    char line[512];
    size_t n = 0;
    for (;;) {
      if (m_pos == m_len) {
        if (m_fd < 0) return false;
        ssize_t got = read(m_fd, m_buffer, sizeof m_buffer);
        if (got <= 0) {
          if (n == 0) return false;
          break;
        }
        m_len = static_cast<size_t>(got);
        m_pos = 0;
      }
      char c = m_buffer[m_pos++];
      if (c == '\n') break;
      if (n < sizeof line - 1) line[n++] = c;
    }
    line[n] = 0;
    const char* p = line;
    start = Hex(p);
    if (*p == '-') ++p;
    end = Hex(p);
    while (*p == ' ') ++p;
    writable = p[0] != 0 && p[1] == 'w';
    return true;
  }

private:
  static uintptr_t Hex(const char*& p) {
    uintptr_t value = 0;
    for (;; ++p) {
      char c = *p;
      if (c >= '0' && c <= '9')
        value = value * 16 + static_cast<uintptr_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
      else
        break;
    }
    return value;
  }

  int m_fd;
  char m_buffer[4096];
  size_t m_pos = 0, m_len = 0;
};

struct SectionSearch {
  uintptr_t module = 0;
  ULONG_PTR offset = 0;
  bool foundModule = false;
  DWORD section = 0;
  ULONG_PTR sectionOffset = 0;
};

int FindSection(dl_phdr_info* info, size_t, void* data) {
  SectionSearch* search = static_cast<SectionSearch*>(data);
  uintptr_t lowest = UINTPTR_MAX;
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
      lowest = info->dlpi_phdr[i].p_vaddr;
  if (lowest == UINTPTR_MAX) return 0;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = (info->dlpi_addr + lowest) & ~(page - 1);
  if (start != search->module) return 0;
  search->foundModule = true;
  DWORD number = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    ++number;
    uintptr_t segment = info->dlpi_addr + ph.p_vaddr - start;
    uintptr_t size = ph.p_memsz > ph.p_filesz ? ph.p_memsz : ph.p_filesz;
    if (search->offset >= segment && search->offset <= segment + size) {
      search->section = number;
      search->sectionOffset = search->offset - segment;
      break;
    }
  }
  return 1;
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  std::call_once(g_installOnce, InstallHandlers);
  return g_filter.exchange(filter);
}

BOOL IsBadWritePtr(LPVOID address, UINT_PTR size) {
  if (!address) return TRUE;
  uintptr_t cursor = reinterpret_cast<uintptr_t>(address);
  uintptr_t end = cursor + (size ? size : 1);
  if (end < cursor) return TRUE;
  MapsReader maps;
  uintptr_t start = 0, stop = 0;
  bool writable = false;
  // regions come in ascending order: walk them while they cover the range without a gap
  while (maps.Next(start, stop, writable)) {
    if (stop <= cursor) continue;
    if (start > cursor || !writable) return TRUE;
    cursor = stop;
    if (cursor >= end) return FALSE;
  }
  return TRUE;
}

BOOL LumetraGetModuleSection(HMODULE module, ULONG_PTR offset, DWORD* section, ULONG_PTR* sectionOffset) {
  SectionSearch search;
  search.module = reinterpret_cast<uintptr_t>(module);
  search.offset = offset;
  if (module) dl_iterate_phdr(FindSection, &search);
  if (section) *section = search.section;
  if (sectionOffset) *sectionOffset = search.sectionOffset;
  return search.section != 0 ? TRUE : FALSE;
}
