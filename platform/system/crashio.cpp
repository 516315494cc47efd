// Crash-report helpers that are safe in a fatal-signal handler: raw descriptors, the clock, and
// modules and symbols looked up in /proc/self/maps and the ELF files themselves, all through
// fixed buffers on the stack.
#include <win/crashio.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

// One line of /proc/self/maps: start-end perms offset dev inode path.
struct Mapping {
  // The range is half open: end is the first address past the mapping, and offset is where in the
  // file the mapping begins.
  ULONG_PTR start = 0, end = 0, offset = 0;
  char path[512] = {0};
};

// Reads lowercase hex digits and leaves p on the first other character, so the caller can check
// the separator. "1a-" gives 1 * 16 + 10 = 26 with p on the dash; no digits at all give 0.
ULONG_PTR Hex(const char*& p) {
  ULONG_PTR value = 0;
  for (;; ++p) {
    char c = *p;
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return value;
    value = value * 16 + static_cast<ULONG_PTR>(digit);
  }
}

// Walks the line field by field with one moving pointer, so the order of the steps must match the
// order of the fields. Only a missing dash after the start address makes it fail.
bool Parse(const char* line, Mapping& out) {
  const char* p = line;
  out.start = Hex(p);
  if (*p++ != '-') return false;
  out.end = Hex(p);
  while (*p == ' ') ++p;
  while (*p && *p != ' ') ++p;  // permissions
  while (*p == ' ') ++p;
  out.offset = Hex(p);
  for (int field = 0; field < 2; ++field) {  // device, inode
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  // The path runs to the end of the line, so blanks inside it are kept. It is cut at 511
  // characters, and a mapping without a name leaves it empty.
  size_t n = 0;
  while (p[n] && p[n] != '\n' && n + 1 < sizeof out.path) ++n;
  std::memcpy(out.path, p, n);
  out.path[n] = '\0';
  return true;
}

// Calls visit(mapping) for each line until it answers true; reads through a stack buffer.
template <typename Visit>
bool EachMapping(Visit visit) {
  // Opened anew on each call, so every walk starts at the first mapping. A failed open gives the
  // same false as a walk in which no visit answered true.
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  char line[1024];
  size_t used = 0;
  bool found = false;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (buffer[i] != '\n') {
        // A line may span two reads, so its text gathers here across them. Characters past 1023
        // are dropped, while the newline still ends the line.
        if (used + 1 < sizeof line) line[used++] = buffer[i];
        continue;
      }
      line[used] = '\0';
      used = 0;
      Mapping mapping;
      if (Parse(line, mapping) && visit(mapping)) found = true;
    }
    if (found) break;
  }
  close(fd);
  return found;
}

// The file that maps address, and its load base (the start of its mapping at file offset 0).
bool FindModule(ULONG_PTR address, Mapping& module, ULONG_PTR& base) {
  // First pass: the mapping that holds the address. Requiring a leading slash passes over
  // anonymous memory and bracketed names such as [stack], which have no file to open.
  if (!EachMapping([&](const Mapping& m) {
        if (address < m.start || address >= m.end || m.path[0] != '/') return false;
        module = m;
        return true;
      }))
    return false;
  // For example, a mapping at 0x7f0000021000 with file offset 0x21000 gives base 0x7f0000000000.
  base = module.start - module.offset;  // when no offset-0 mapping is found
  // Second pass: the first mapping of the same path at offset 0 that does not start above the
  // address replaces the computed base.
  EachMapping([&](const Mapping& m) {
    if (m.offset != 0 || std::strcmp(m.path, module.path) != 0 || m.start > address) return false;
    base = m.start;
    return true;
  });
  return true;
}

// Succeeds only when all size bytes were read: short reads are continued, and the end of the file
// counts as failure. pread leaves the descriptor's own position alone, so calls may come in any
// order.
bool ReadAt(int fd, void* into, size_t size, off_t at) {
  char* p = static_cast<char*>(into);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// The address as the module's own virtual address: shared objects and position-independent
// programs are loaded at base, fixed programs at their own addresses.
ULONG_PTR ModuleAddress(const ElfW(Ehdr) & header, ULONG_PTR address, ULONG_PTR base) {
  // With base 0x7f0000000000, address 0x7f0000001234 in a shared object becomes 0x1234, which
  // compares directly with the p_vaddr and st_value fields.
  return header.e_type == ET_DYN ? address - base : address;
}

// On true the caller owns fd and must close it; on false nothing is left open, and fd must not be
// used.
bool OpenElf(const char* path, int& fd, ElfW(Ehdr) & header) {
  fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    close(fd);
    return false;
  }
  return true;
}

}  // namespace

int LumetraCrashOpen(const char* path) {
  if (!path) return -1;
  return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// write may take only part of the bytes, so the loop goes on from where it stopped. FALSE can
// therefore leave the beginning of the text in the file.
BOOL LumetraCrashWrite(int file, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(file, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FALSE;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return TRUE;
}

void LumetraCrashClose(int file) {
  if (file >= 0) close(file);
}

LONGLONG LumetraCrashEpochSeconds() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<LONGLONG>(now.tv_sec);
}

// TRUE means that the module was found. Section and offset stay 0 when its file cannot be read or
// no loadable segment holds the address.
BOOL LumetraCrashModuleOf(ULONG_PTR address, char* path, size_t size, DWORD* section, ULONG_PTR* sectionOffset) {
  if (section) *section = 0;
  if (sectionOffset) *sectionOffset = 0;
  if (path && size) path[0] = '\0';
  Mapping module;
  ULONG_PTR base = 0;
  if (!FindModule(address, module, base)) return FALSE;
  if (path && size) {
    size_t n = std::strlen(module.path);
    if (n + 1 > size) n = size - 1;
    std::memcpy(path, module.path, n);
    path[n] = '\0';
  }
  int fd = -1;
  ElfW(Ehdr) header;
  if (!OpenElf(module.path, fd, header)) return TRUE;
  ULONG_PTR offset = ModuleAddress(header, address, base);
  DWORD number = 0;
  // Sections are numbered from 1 and count only PT_LOAD headers. An address 0x1200 in a second
  // such segment starting at 0x1000 gives section 2, offset 0x200.
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    if (!ReadAt(fd, &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * header.e_phentsize))) break;
    if (segment.p_type != PT_LOAD) continue;
    ++number;
    // The size in memory exceeds the size in the file when a segment ends in zero-initialized
    // data.
    ULONG_PTR size = segment.p_memsz > segment.p_filesz ? segment.p_memsz : segment.p_filesz;
    if (offset >= segment.p_vaddr && offset <= segment.p_vaddr + size) {
      if (section) *section = number;
      if (sectionOffset) *sectionOffset = offset - segment.p_vaddr;
      break;
    }
  }
  close(fd);
  return TRUE;
}

// Unlike the module lookup, this answers TRUE only when a function symbol covers the address; name
// and displacement are otherwise left empty and 0.
BOOL LumetraCrashSymbolOf(ULONG_PTR address, char* name, size_t size, ULONG_PTR* displacement) {
  if (name && size) name[0] = '\0';
  if (displacement) *displacement = 0;
  Mapping module;
  ULONG_PTR base = 0;
  if (!FindModule(address, module, base)) return FALSE;
  int fd = -1;
  ElfW(Ehdr) header;
  if (!OpenElf(module.path, fd, header)) return FALSE;
  ULONG_PTR wanted = ModuleAddress(header, address, base);
  BOOL found = FALSE;
  // the full symbol table when the file keeps one, else the dynamic one
  for (ElfW(Word) kind : {static_cast<ElfW(Word)>(SHT_SYMTAB), static_cast<ElfW(Word)>(SHT_DYNSYM)}) {
    for (int i = 0; i < header.e_shnum && !found; ++i) {
      ElfW(Shdr) table;
      if (!ReadAt(fd, &table, sizeof table, static_cast<off_t>(header.e_shoff + i * header.e_shentsize))) break;
      // The entry size is a divisor below, so a table that states 0 is passed over.
      if (table.sh_type != kind || table.sh_entsize == 0) continue;
      ElfW(Shdr) strings;
      // A symbol table's sh_link is the index of the section holding its names.
      if (!ReadAt(fd, &strings, sizeof strings,
                  static_cast<off_t>(header.e_shoff + table.sh_link * header.e_shentsize)))
        continue;
      size_t count = table.sh_size / table.sh_entsize;
      ElfW(Sym) chunk[128];
      // Symbols are read in blocks to keep the stack use fixed: 300 symbols take reads of 128, 128
      // and 44.
      for (size_t at = 0; at < count && !found; at += 128) {
        size_t take = count - at < 128 ? count - at : 128;
        if (!ReadAt(fd, chunk, take * sizeof(ElfW(Sym)), static_cast<off_t>(table.sh_offset + at * sizeof(ElfW(Sym)))))
          break;
        for (size_t k = 0; k < take; ++k) {
          const ElfW(Sym)& symbol = chunk[k];
          if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value == 0) continue;
          // A symbol without a size counts as one byte long, so it matches only its exact address.
          if (wanted < symbol.st_value || wanted >= symbol.st_value + (symbol.st_size ? symbol.st_size : 1)) continue;
          if (name && size) {
            size_t n = 0;
            char c = 0;
            // The name's length is not known beforehand, so it is read byte by byte up to its
            // terminator or until size - 1 characters are stored.
            while (n + 1 < size && ReadAt(fd, &c, 1, static_cast<off_t>(strings.sh_offset + symbol.st_name + n)) && c)
              name[n++] = c;
            name[n] = '\0';
          }
          if (displacement) *displacement = wanted - symbol.st_value;
          found = TRUE;
          break;
        }
      }
    }
    if (found) break;
  }
  close(fd);
  return found;
}

namespace {

const size_t kThreadCrashStack = 128 * 1024;

// The stack this layer gave the thread; given back (and switched off) as the thread ends.
struct ThreadCrashStack {
  void* memory = nullptr;
  ~ThreadCrashStack() {
    if (!memory) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    // Switched off before the unmapping; otherwise a late signal would run on memory that is gone.
    sigaltstack(&off, nullptr);
    munmap(memory, kThreadCrashStack);
  }
};
thread_local ThreadCrashStack t_crashStack;

}  // namespace

BOOL LumetraInstallThreadCrashStack() {
  stack_t current;
  // A stack already in place is kept, whoever set it, so repeated calls on a thread do no harm.
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return TRUE;
  void* memory = mmap(nullptr, kThreadCrashStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return FALSE;
  stack_t stack;
  std::memset(&stack, 0, sizeof stack);
  stack.ss_sp = memory;
  stack.ss_size = kThreadCrashStack;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kThreadCrashStack);
    return FALSE;
  }
  // Recorded only once the kernel has accepted the stack; from here the thread's exit frees it.
  t_crashStack.memory = memory;
  return TRUE;
}
