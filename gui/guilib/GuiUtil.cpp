// UTF conversions in the lenient form of the reference converter, decimal texts, path joins
// and whole-file reads for the skin engine.
#include "gui/guilib/GuiUtil.h"

#include <vector>

namespace GuiLib {

namespace {

// Converts text between UTF-8, UTF-16 and UTF-32, and builds on that for number texts, paths and
// file reading. The four converters take source and target pointers by reference and move them
// past each character finished, so on an early stop they show how far the work got. The string
// wrappers size the target for the worst case, run one converter and give an empty string unless
// the result is Done. Opening a file passes its path through WideToUtf8, and reading a whole file
// goes through that open.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxLegal = 0x10FFFF;
constexpr char32_t kSurrogateHighStart = 0xD800, kSurrogateHighEnd = 0xDBFF;
constexpr char32_t kSurrogateLowStart = 0xDC00, kSurrogateLowEnd = 0xDFFF;

// Bytes that follow a lead byte, by the lead byte's value.
int TrailingBytes(unsigned char lead) {
  // A continuation byte (0x80 to 0xBF) also lands here and counts as a sequence of one, which
  // IsLegalUtf8 then refuses.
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
      // At this point a is the second byte, and some leads narrow its range: E0 and F0 would
      // otherwise allow overlong forms, ED would reach the surrogates, and F4 would pass 0x10FFFF.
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
      // Refuses a continuation byte in the lead's place, and C0 and C1, which could only start
      // overlong forms.
      if (*s >= 0x80 && *s < 0xC2) return false;
  }
  return *s <= 0xF4;
}

}  // namespace

// A value above 0x10FFFF is written as U+FFFD and the loop goes on, so SourceIllegal here still
// means that the whole source was converted. Surrogate values are not refused and come out as
// three bytes.
ConversionResult ConvertUtf32ToUtf8(const char32_t*& src, const char32_t* srcEnd, char*& dst, char* dstEnd) {
  ConversionResult result = ConversionResult::Done;
  while (src < srcEnd) {
    char32_t ch = *src;
    if (ch > kMaxLegal) {
      ch = kReplacement;
      result = ConversionResult::SourceIllegal;
    }
    int bytes = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    // Checked before anything is written, so a full target never holds part of a character and src
    // still points at the one that did not fit.
    if (dstEnd - dst < bytes) return ConversionResult::TargetExhausted;
    static const unsigned char kFirstMark[] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    char* out = dst + bytes;
    // Fills the bytes from last to first, six bits at a time. U+20AC takes three: AC, then 82,
    // then the remaining 2 joined with the mark E0 gives E2.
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
  // The sum below adds whole bytes, marker bits included; each entry is what those markers add up
  // to for that number of trailing bytes. C3 A9 sums to 0x30C0 + 0xA9 = 0x3169, and less 0x3080
  // that is 0xE9.
  static const char32_t kOffsets[] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                      0x03C82080UL, 0xFA082080UL, 0x82082080UL};
  while (src < srcEnd) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    int extra = TrailingBytes(*s);
    // Must come before the legality test, which reads the whole sequence. Unlike the UTF-32
    // readers, this converter stops at the first bad sequence, with src left on its lead byte.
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

ConversionResult ConvertUtf16ToUtf32(const char16_t*& src, const char16_t* srcEnd, char32_t*& dst,
                                     char32_t* dstEnd) {
  while (src < srcEnd) {
    const char16_t* start = src;
    char32_t ch = *src++;
    if (ch >= kSurrogateHighStart && ch <= kSurrogateHighEnd) {
      // A high surrogate at the very end may have its partner in the next piece of text, so src
      // goes back to it.
      if (src >= srcEnd) {
        src = start;
        return ConversionResult::SourceExhausted;
      }
      char32_t low = *src;
      if (low >= kSurrogateLowStart && low <= kSurrogateLowEnd) {
        // D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600. A high surrogate without a low
        // one after it, or a low one alone, is passed on unchanged.
        ch = ((ch - kSurrogateHighStart) << 10) + (low - kSurrogateLowStart) + 0x10000;
        ++src;
      }
    }
    if (dst >= dstEnd) {
      // One or two units have been consumed by now; going back to start lets a later call convert
      // the character whole.
      src = start;
      return ConversionResult::TargetExhausted;
    }
    *dst++ = ch;
  }
  return ConversionResult::Done;
}

ConversionResult ConvertUtf32ToUtf16(const char32_t*& src, const char32_t* srcEnd, char16_t*& dst,
                                     char16_t* dstEnd) {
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
      // Both halves must fit, or neither is written.
      if (dstEnd - dst < 2) return ConversionResult::TargetExhausted;
      // 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits 0x200 give
      // DE00.
      ch -= 0x10000;
      *dst++ = static_cast<char16_t>((ch >> 10) + kSurrogateHighStart);
      *dst++ = static_cast<char16_t>((ch & 0x3FF) + kSurrogateLowStart);
    }
    ++src;
  }
  return result;
}

std::string WideToUtf8(const std::wstring& text) {
  // The cast below reads the wide string as UTF-32, which holds only where wchar_t has four bytes.
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  // Four bytes per code point always suffice.
  std::string out(text.size() * 4 + 1, '\0');
  const char32_t* src = reinterpret_cast<const char32_t*>(text.data());
  char* dst = out.data();
  // One value above 0x10FFFF empties the whole result, although the converter has replaced it and
  // gone on.
  if (ConvertUtf32ToUtf8(src, src + text.size(), dst, out.data() + out.size()) != ConversionResult::Done) return {};
  out.resize(dst - out.data());
  return out;
}

std::wstring Utf8ToWide(const char* text, size_t length) {
  // No sequence yields more than one code point, so length places are enough. Malformed or cut-off
  // input gives an empty string, just as empty input does.
  std::wstring out(length + 1, L'\0');
  const char* src = text;
  char32_t* dst = reinterpret_cast<char32_t*>(out.data());
  char32_t* begin = dst;
  if (ConvertUtf8ToUtf32(src, text + length, dst, begin + out.size()) != ConversionResult::Done) return {};
  out.resize(dst - begin);
  return out;
}

std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }

// The text stays valid until the next call, which overwrites the same buffer; callers must copy it
// to keep it. The longest value, -2147483648, needs 11 characters and the terminator.
const wchar_t* GuiIntToString(int32_t n) {
  static wchar_t buffer[16];
  swprintf(buffer, 16, L"%d", n);
  return buffer;
}

// Has its own buffer, so its result survives a call of GuiIntToString but not another call of this
// function.
const wchar_t* GuiUintToString(uint32_t n) {
  static wchar_t buffer[16];
  swprintf(buffer, 16, L"%u", n);
  return buffer;
}

std::wstring GuiJoinPath(const std::wstring& dir, const std::wstring& file) {
  // Without this, an empty directory would turn a relative name into a path from the root.
  if (dir.empty()) return file;
  return dir + L"/" + file;
}

FILE* GuiOpenFile(const std::wstring& path, const char* mode) {
  std::string narrow = WideToUtf8(path);
  // Covers an empty path as well as one that does not convert. The caller closes the file
  // returned.
  if (narrow.empty()) return nullptr;
  return fopen(narrow.c_str(), mode);
}

// When the file does not open, bytes keeps its old content; when a read fails midway, it holds the
// part read so far and the result is false.
bool GuiReadFile(const std::wstring& path, std::string& bytes) {
  FILE* f = GuiOpenFile(path, "rb");
  if (!f) return false;
  bytes.clear();
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.append(chunk, n);
  // fread returns 0 both at the end and on an error, so the stream has to be asked before it is
  // closed.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

}  // namespace GuiLib
