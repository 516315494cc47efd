// Code-page conversion between UTF-8 (the "ANSI" page here) and wide text (UTF-32), with the
// Windows rules for lengths, size queries, short buffers and the strict flags, and the layer's
// page for file names (CP_LUMETRA_FILENAME). The characters
// themselves go through the layer's one codec (core/text.h), whose rule for bad input holds here.
#include <win/base.h>

#include "platform/core/text.h"

#include <cstring>
#include <cwchar>

namespace {

using lumetra::platform::DecodeUtf8;
using lumetra::platform::EncodeUtf8;
using lumetra::platform::IsFileNameByte;
using lumetra::platform::IsScalar;
using lumetra::platform::kFileNameByteBase;
using lumetra::platform::kReplacementCharacter;

// All four UTF-8 names take the same conversion path. The ANSI, OEM and thread pages differ from
// CP_UTF8 only in that WideCharToMultiByte accepts a default character for them.
bool KnownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8 ||
         codePage == CP_LUMETRA_FILENAME;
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
  // Unsigned, so that a byte above 0x7F adds to kFileNameByteBase as 0x80..0xFF and not as a
  // negative number.
  const unsigned char* text = reinterpret_cast<const unsigned char*>(src);
  const bool fileName = codePage == CP_LUMETRA_FILENAME;
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0 && !fileName;
  size_t written = 0;
  // Counts each unit and stores it only when there is a destination. With dstLen 0 nothing is
  // written and the count becomes the answer to a size query. It refuses before writing past the
  // end, so on failure dst holds the units that did fit.
  auto put = [&](wchar_t c) {
    if (dstLen > 0) {
      if (written >= static_cast<size_t>(dstLen)) return false;
      dst[written] = c;
    }
    ++written;
    return true;
  };
  for (size_t i = 0; i < length;) {
    char32_t c;
    bool valid;
    const size_t used = DecodeUtf8(text, length, i, c, valid);
    if (!valid && strict) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    bool fits = true;
    if (!valid && fileName) {
      // A run of ill-formed bytes gives one unit per byte here, where the other pages give a
      // single replacement for the run. That is what lets a name be written back byte for byte.
      for (size_t k = 0; k < used && fits; ++k) fits = put(static_cast<wchar_t>(kFileNameByteBase + text[i + k]));
    } else {
      fits = put(static_cast<wchar_t>(c));
    }
    if (!fits) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    i += used;
  }
  return static_cast<int>(written);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen, LPCSTR defaultChar,
                        LPBOOL usedDefaultChar) {
  const bool fileName = codePage == CP_LUMETRA_FILENAME;
  // The UTF-8 and file-name pages refuse both default-character arguments, even when only
  // usedDefaultChar is given.
  if (!KnownCodePage(codePage) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst) ||
      ((codePage == CP_UTF8 || fileName) && (defaultChar || usedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
  bool strict = (flags & WC_ERR_INVALID_CHARS) != 0 && !fileName;
  // Under the ANSI page a caller's default character replaces what cannot be mapped.
  size_t defaultLength = defaultChar ? std::strlen(defaultChar) : 0;
  bool usedDefault = false;
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(src[i]);
    char bytes[4];
    const char* piece = bytes;
    size_t n;
    // Tested before IsScalar, because these units lie in the surrogate range and would otherwise
    // be replaced.
    if (fileName && IsFileNameByte(c)) {
      bytes[0] = static_cast<char>(c - kFileNameByteBase);
      n = 1;
    } else if (!IsScalar(c)) {
      if (strict) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      usedDefault = true;
      if (defaultLength > 0) {
        piece = defaultChar;
        n = defaultLength;
      } else {
        n = EncodeUtf8(kReplacementCharacter, bytes);
      }
    } else {
      n = EncodeUtf8(c, bytes);
    }
    if (dstLen > 0) {
      // A piece is copied whole or not at all, so a short buffer never ends in the middle of a
      // character.
      if (written + n > static_cast<size_t>(dstLen)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(dst + written, piece, n);
    }
    written += n;
  }
  // Set on success only. A substituted U+FFFD counts as a default as well.
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return static_cast<int>(written);
}
