// UTF conversions in the lenient form of the reference converter, decimal texts, path joins
// and the reader of skin files.
#include "gui/guilib/base/GuiUtil.h"

#include <win/base.h>
#include <win/file.h>
#include <win/thread.h>

#include <atomic>
#include <vector>

namespace GuiLib {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxLegal = 0x10FFFF;
constexpr char32_t kSurrogateHighStart = 0xD800, kSurrogateHighEnd = 0xDBFF;
constexpr char32_t kSurrogateLowStart = 0xDC00, kSurrogateLowEnd = 0xDFFF;

// Bytes that follow a lead byte, by the lead byte's value.
int TrailingBytes(unsigned char lead) {
  // Continuation bytes (0x80 to 0xBF) also give 0, and leads from 0xF8 up give 4 or 5. Neither is
  // valid, but rejecting them is left to IsLegalUtf8.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// The reference converter's legality test of one sequence of length bytes.
bool IsLegalUtf8(const unsigned char* s, int length) {
  unsigned char a;
  // The bytes are checked from the last back to the second, each case falling into the next
  // shorter one. Lengths 5 and 6 end in the default and are illegal.
  const unsigned char* p = s + length;
  switch (length) {
    default:
      return false;
    case 4:
      if ((a = *--p) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 3:
      if ((a = *--p) < 0x80 || a > 0xBF) return false;
      [[fallthrough]];
    case 2:
      if ((a = *--p) > 0xBF) return false;
      // Some leads narrow the range of the second byte: after 0xE0 and 0xF0 a low one would be an
      // overlong form, after 0xED a high one would encode a surrogate, and after 0xF4 a high one
      // would pass U+10FFFF.
      switch (*s) {
        case 0xE0:
          if (a < 0xA0) return false;
          break;
        case 0xED:
          if (a > 0x9F) return false;
          break;
        case 0xF0:
          if (a < 0x90) return false;
          break;
        case 0xF4:
          if (a > 0x8F) return false;
          break;
        default:
          if (a < 0x80) return false;
      }
      [[fallthrough]];
    case 1:
      // Refuses a continuation byte as lead, and 0xC0 and 0xC1, which could only be overlong forms
      // of ASCII.
      if (*s >= 0x80 && *s < 0xC2) return false;
  }
  return *s <= 0xF4;
}

}  // namespace

ConversionResult ConvertUtf32ToUtf8(const char32_t*& src, const char32_t* srcEnd, char*& dst, char* dstEnd) {
  ConversionResult result = ConversionResult::Done;
  while (src < srcEnd) {
    char32_t ch = *src;
    if (ch > kMaxLegal) {
      ch = kReplacement;
      result = ConversionResult::SourceIllegal;
    }
    int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    // Room is checked for the whole sequence before any byte is written, so the output never ends
    // in half a character and src stays on the one that did not fit.
    if (dstEnd - dst < bytes) return ConversionResult::TargetExhausted;
    static const unsigned char kFirstMark[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    char* out = dst + bytes;
    // Filled from the last byte to the first, six bits at a time: U+20AC gives 0xAC, then 0x82,
    // then 0x02 with the mark 0xE0, so the bytes read E2 82 AC.
    switch (bytes) {
      case 4:
        *--out = static_cast<char>((ch | 0x80) & 0xBF);
        ch >>= 6;
        [[fallthrough]];
      case 3:
        *--out = static_cast<char>((ch | 0x80) & 0xBF);
        ch >>= 6;
        [[fallthrough]];
      case 2:
        *--out = static_cast<char>((ch | 0x80) & 0xBF);
        ch >>= 6;
        [[fallthrough]];
      case 1:
        *--out = static_cast<char>(ch | kFirstMark[bytes]);
    }
    dst += bytes;
    ++src;
  }
  return result;
}

ConversionResult ConvertUtf8ToUtf32(const char*& src, const char* srcEnd, char32_t*& dst, char32_t* dstEnd) {
  // What the marker bits of lead and continuation bytes add up to, by number of trailing bytes.
  // For C3 A9 the loop below sums 0x30C0 + 0xA9 = 0x3169, and less 0x3080 that is U+00E9.
  static const char32_t kOffsets[] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                      0x03C82080UL, 0xFA082080UL, 0x82082080UL};
  while (src < srcEnd) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int extra = TrailingBytes(*s);
    // Must come before the legality test, which reads all the bytes of the sequence.
    if (extra >= srcEnd - src) return ConversionResult::SourceExhausted;
    if (!IsLegalUtf8(s, extra + 1)) return ConversionResult::SourceIllegal;
    if (dst >= dstEnd) return ConversionResult::TargetExhausted;
    char32_t ch = 0;
    for (int i = 0; i <= extra; ++i) {
      ch += s[i];
      if (i < extra) ch <<= 6;
    }
    ch -= kOffsets[extra];
    if (ch > kMaxLegal || (ch >= kSurrogateHighStart && ch <= kSurrogateLowEnd)) ch = kReplacement;
    *dst++ = ch;
    src += extra + 1;
  }
  return ConversionResult::Done;
}

ConversionResult ConvertUtf16ToUtf32(const char16_t*& src, const char16_t* srcEnd, char32_t*& dst, char32_t* dstEnd) {
  while (src < srcEnd) {
    // Kept so that src can return to the start of the character when the input ends inside a pair
    // or the output is full.
    const char16_t* start = src;
    char32_t ch = *src++;
    if (ch >= kSurrogateHighStart && ch <= kSurrogateHighEnd) {
      if (src >= srcEnd) {
        src = start;
        return ConversionResult::SourceExhausted;
      }
      char32_t low = *src;
      // D83D DE00 gives 0xF400 + 0x200 + 0x10000 = U+1F600. If no low surrogate follows, the high
      // one is carried through alone and the next unit is read on its own.
      if (low >= kSurrogateLowStart && low <= kSurrogateLowEnd) {
        ch = ((ch - kSurrogateHighStart) << 10) + (low - kSurrogateLowStart) + 0x10000;
        ++src;
      }
    }
    if (dst >= dstEnd) {
      src = start;
      return ConversionResult::TargetExhausted;
    }
    *dst++ = ch;
  }
  return ConversionResult::Done;
}

ConversionResult ConvertUtf32ToUtf16(const char32_t*& src, const char32_t* srcEnd, char16_t*& dst, char16_t* dstEnd) {
  ConversionResult result = ConversionResult::Done;
  while (src < srcEnd) {
    char32_t ch = *src;
    if (ch > kMaxLegal) {
      ch = kReplacement;
      result = ConversionResult::SourceIllegal;
    }
    if (ch < 0x10000) {
      if (dst >= dstEnd) return ConversionResult::TargetExhausted;
      *dst++ = static_cast<char16_t>(ch);
    } else {
      // Both units of a pair must fit, or neither is written.
      if (dstEnd - dst < 2) return ConversionResult::TargetExhausted;
      ch -= 0x10000;
      *dst++ = static_cast<char16_t>((ch >> 10) + kSurrogateHighStart);
      *dst++ = static_cast<char16_t>((ch & 0x3FF) + kSurrogateLowStart);
    }
    ++src;
  }
  return result;
}

std::string WideToUtf8(const std::wstring& text) {
  // The text is read in place as char32_t, which holds only where wchar_t is 32 bits wide;
  // elsewhere the build stops here.
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  // Four bytes per code point always suffice.
  std::string out(text.size() * 4 + 1, '\0');
  const char32_t* src = reinterpret_cast<const char32_t*>(text.data());
  char* dst = out.data();
  // A code point above U+10FFFF also ends in an empty text, although the converter itself carries
  // on past it.
  if (ConvertUtf32ToUtf8(src, src + text.size(), dst, out.data() + out.size()) != ConversionResult::Done) return {};
  out.resize(dst - out.data());
  return out;
}

std::wstring Utf8ToWide(const char* text, size_t length) {
  // Every code point takes at least one byte, so one wide character per byte is enough.
  std::wstring out(length + 1, L'\0');
  const char* src = text;
  char32_t* dst = reinterpret_cast<char32_t*>(out.data());
  char32_t* begin = dst;
  if (ConvertUtf8ToUtf32(src, text + length, dst, begin + out.size()) != ConversionResult::Done) return {};
  out.resize(dst - begin);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }

const wchar_t* GuiIntToString(int32_t n) {
  // Sixteen characters hold the longest text, "-2147483648", with its terminator.
  static wchar_t buffer[16];
  swprintf(buffer, 16, L"%d", n);
  return buffer;
}

const wchar_t* GuiUintToString(uint32_t n) {
  // Separate from the buffer of GuiIntToString, so one result of each can be in use together.
  static wchar_t buffer[16];
  swprintf(buffer, 16, L"%u", n);
  return buffer;
}

int32_t GuiHoldTo(const wchar_t* name, int32_t value, int32_t low, int32_t high) {
  if (value >= low && value <= high) return value;
  int32_t held = value < low ? low : high;
  OutputDebugStringW((L"Skin attribute " + std::wstring(name) + L"=" + std::to_wstring(value) + L" held to " +
                      std::to_wstring(held) + L"\n")
                         .c_str());
  return held;
}

std::wstring GuiJoinPath(const std::wstring& dir, const std::wstring& file) {
  if (dir.empty()) return file;
  return dir + L"/" + file;
}

FILE* GuiOpenFile(const std::wstring& path, const char* mode) {
  std::string narrow = WideToUtf8(path);
  // Empty for an empty path and for one that cannot be converted.
  if (narrow.empty()) return nullptr;
  return fopen(narrow.c_str(), mode);
}

namespace {

// Owns the handle for the length of a scope. Copying is off because two owners would close it
// twice.
class CScopedFile {
public:
  explicit CScopedFile(const std::wstring& path, DWORD flags = 0)
      : m_handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr)) {}
  ~CScopedFile() {
    if (Open()) CloseHandle(m_handle);
  }
  CScopedFile(const CScopedFile&) = delete;
  CScopedFile& operator=(const CScopedFile&) = delete;
  bool Open() const { return m_handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return m_handle; }

private:
  HANDLE m_handle;
};

// The resolved path of what the handle has open; empty when it has none.
std::wstring FinalPath(HANDLE h) {
  // The first call gives the size needed with the terminator, the second the length without it. A
  // length not below needed means the path has grown in between, and counts as no path.
  DWORD needed = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
  if (needed == 0) return std::wstring();
  std::vector<wchar_t> buffer(needed);
  DWORD length = GetFinalPathNameByHandleW(h, buffer.data(), needed, FILE_NAME_NORMALIZED);
  return length > 0 && length < needed ? std::wstring(buffer.data(), length) : std::wstring();
}

// Whether the open file lies inside the folder. Both sides are the kernel's names of what is
// open, so a link or ".." that leads out shows, and no rename between check and read matters.
bool Inside(HANDLE file, const std::wstring& dir) {
  // CreateFileW opens a directory only with this flag.
  CScopedFile folder(dir, FILE_FLAG_BACKUP_SEMANTICS);
  if (!folder.Open()) return false;
  std::wstring root = FinalPath(folder.Get()), path = FinalPath(file);
  // A path that cannot be resolved counts as outside.
  if (root.empty() || path.empty()) return false;
  // The closing slash keeps a folder "/skins/a" from matching a file in "/skins/ab".
  if (root.back() != L'/') root += L'/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0;
}

GuiFileRead Refuse(const std::wstring& path, const std::wstring& why) {
  GuiReportSkinProblem(L"Skin file refused (" + why + L"): " + path);
  return GuiFileRead::kRefused;
}

// One per thread, so loads on different threads do not take each other's message.
thread_local std::wstring t_skinProblem;

}  // namespace

GuiFileRead GuiReadFileIn(const std::wstring& dir, const std::wstring& file, std::string& bytes, size_t limit) {
  // Cleared first and again on later failures, so bytes holds content only with kDone.
  bytes.clear();
  std::wstring path = GuiJoinPath(dir, file);
  CScopedFile f(path);
  if (!f.Open()) return GuiFileRead::kMissing;
  if (GetFileType(f.Get()) != FILE_TYPE_DISK) return Refuse(path, L"not a file");
  DWORD high = 0;
  DWORD low = GetFileSize(f.Get(), &high);
  uint64_t size = uint64_t(high) << 32 | low;
  // INVALID_FILE_SIZE can also be the low half of a real size; only the last error tells the two
  // apart.
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return GuiFileRead::kMissing;
  if (size > limit) return Refuse(path, L"larger than " + std::to_wstring(limit) + L" bytes");
  if (!dir.empty() && !Inside(f.Get(), dir)) return Refuse(path, L"outside the skin folder");
  // The size is only a first check: a file that grows while it is read stops at the limit.
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  for (;;) {
    // The buffer may grow to one byte past the limit, and that byte shows a file that is too long.
    // With a limit of 100, a file of 100 bytes grows the buffer to 101 and then reads nothing,
    // while a longer one fills it and is refused below.
    if (done == bytes.size()) bytes.resize(done + 65536 > limit + 1 ? limit + 1 : done + 65536);
    if (done == bytes.size()) break;
    DWORD n = 0;
    if (!ReadFile(f.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
      bytes.clear();
      return GuiFileRead::kMissing;
    }
    if (n == 0) break;
    done += n;
  }
  bytes.resize(done);
  if (done > limit) {
    bytes.clear();
    return Refuse(path, L"larger than " + std::to_wstring(limit) + L" bytes");
  }
  return GuiFileRead::kDone;
}

bool GuiReadFile(const std::wstring& path, std::string& bytes) {
  // The empty folder means path is used as given, without the check that it lies inside a folder.
  return GuiReadFileIn(std::wstring(), path, bytes) == GuiFileRead::kDone;
}

void GuiReportSkinProblem(const std::wstring& problem) {
  OutputDebugStringW((problem + L"\n").c_str());
  // A later problem replaces an earlier one that was not taken.
  t_skinProblem = problem;
}

std::wstring GuiTakeSkinProblem() {
  std::wstring problem;
  // The swap hands over the text and leaves the thread's own empty.
  problem.swap(t_skinProblem);
  return problem;
}

namespace {
// Atomic because the host may set it while other threads are loading.
std::atomic<bool (*)()> g_endCheck{nullptr};
}  // namespace

const wchar_t kSkinLoadStopReason[] = L"the program is ending";

void SetSkinLoadEndCheck(bool (*ended)()) { g_endCheck = ended; }

bool SkinLoadEnded() {
  // Read once into a local, so that the pointer tested is the one called even if it is set to null
  // in between.
  bool (*ended)() = g_endCheck.load();
  return ended && ended();
}

}  // namespace GuiLib
