// Code-page conversion between UTF-8 (the "ANSI" page here) and wide text (UTF-32), with the
// Windows rules for lengths, size queries, short buffers and ill-formed input.
#include <win/base.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool KnownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one scalar at text[i]. Returns the bytes used; a value of -1 in out marks an ill-formed
// subsequence, whose length is the longest prefix that could still have begun a valid sequence.
size_t DecodeOne(const unsigned char* text, size_t length, size_t i, int32_t& out) {
  unsigned char b0 = text[i];
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  int32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below
    if (b0 == 0xED) hi = 0x9F;  // surrogates above
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong below
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF above
  } else {
    out = -1;  // a continuation byte, C0/C1 (always overlong) or F5..FF
    return 1;
  }
  size_t used = 1;
  for (size_t k = 0; k < need; ++k) {
    if (i + used >= length) {
      out = -1;  // truncated
      return used;
    }
    unsigned char b = text[i + used];
    bool ok = k == 0 ? (b >= lo && b <= hi) : IsContinuation(b);
    if (!ok) {
      out = -1;
      return used;
    }
    value = (value << 6) | (b & 0x3F);
    ++used;
  }
  out = value;
  return used;
}

bool IllFormedWide(uint32_t c) { return (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF; }

size_t EncodeOne(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

UINT GetACP() { return CP_UTF8; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if (!KnownCodePage(codePage) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1 takes the terminator along, as Windows does.
  size_t length = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  const unsigned char* text = reinterpret_cast<const unsigned char*>(src);
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    int32_t c;
    i += DecodeOne(text, length, i, c);
    if (c < 0) {
      if (strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      c = kReplacement;
    }
    if (dstLen > 0) {
      if (written >= static_cast<size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      dst[written] = static_cast<wchar_t>(c);
    }
    ++written;
  }
  return static_cast<int>(written);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar) {
  if (!KnownCodePage(codePage) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) ||
      (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
  bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  // Under the ANSI page a caller's default character replaces what cannot be mapped.
  size_t defaultLength = defaultChar ? std::strlen(defaultChar) : 0;
  bool usedDefault = false;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(src[i]);
    char bytes[4];
    const char* piece = bytes;
    size_t n;
    if (IllFormedWide(c)) {
      if (strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      usedDefault = true;
      if (defaultLength > 0) {
        piece = defaultChar;
        n = defaultLength;
      } else {
        n = EncodeOne(kReplacement, bytes);
      }
    } else {
      n = EncodeOne(c, bytes);
    }
    if (dstLen > 0) {
      if (written + n > static_cast<size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(dst + written, piece, n);
    }
    written += n;
  }
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return static_cast<int>(written);
}
