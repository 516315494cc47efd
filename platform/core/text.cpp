// The layer's one text codec: UTF-8 and UTF-16 to and from wide text (UTF-32), the two case
// folds (ASCII for names, Unicode for text) and the object-name encoding. Every facility
// converts through here, so text crosses the code-page calls, the registry, the sockets between
// processes and the file names alike.
//
// Bad input, the one rule for all of it:
// - Wide text: a code unit that is a surrogate (U+D800..U+DFFF) or above U+10FFFF is no
//   character. It is written as U+FFFD, in UTF-8 and in UTF-16 alike; nothing else is changed,
//   U+0000 included (an embedded NUL is text like any other).
// - UTF-8 input: each maximal ill-formed subpart (Unicode's "best practice": the longest prefix
//   of a sequence that could still have become valid, else one byte) reads as one U+FFFD.
//   Overlong forms, encoded surrogates, values above U+10FFFF, stray continuation bytes and a
//   sequence cut short by the end are all ill-formed.
// - UTF-16 input: a high surrogate not followed by a low one, and a low surrogate not preceded
//   by a high one, read as U+FFFD each; a trailing odd byte is dropped.
// Callers that must refuse bad input rather than mend it (MB_ERR_INVALID_CHARS) ask
// DecodeUtf8/IsScalar and stop at the first fault.
// File names alone are kept whole rather than mended: FileNameText and FileNameBytes (see
// text.h) carry each byte of an ill-formed subpart as one of U+DC80..U+DCFF and back.
#include "platform/core/text.h"

#include <algorithm>

namespace lumetra::platform {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

wchar_t Scalar(uint32_t c) { return static_cast<wchar_t>(IsScalar(c) ? c : kReplacementCharacter); }

void PutUnit(std::string& out, uint32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

size_t DecodeUtf8(const unsigned char* text, size_t size, size_t at, char32_t& out, bool& valid) {
  unsigned char b0 = text[at];
  valid = false;
  out = kReplacementCharacter;
  if (b0 < 0x80) {
    out = b0;
    valid = true;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  char32_t value;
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
    return 1;  // a continuation byte, C0/C1 (always overlong) or F5..FF
  }
  size_t used = 1;
  for (size_t k = 0; k < need; ++k) {
    if (at + used >= size) return used;  // cut short by the end
    unsigned char b = text[at + used];
    bool ok = k == 0 ? (b >= lo && b <= hi) : IsContinuation(b);
    if (!ok) return used;
    value = (value << 6) | (b & 0x3F);
    ++used;
  }
  out = value;
  valid = true;
  return used;
}

size_t EncodeUtf8(uint32_t c, char out[4]) {
  if (!IsScalar(c)) c = kReplacementCharacter;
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

// Both directions take the ASCII beginning of a text (most paths and names are ASCII all
// through) a character at a time, without the general encoder or decoder.
std::string ToUtf8(std::wstring_view text) {
  std::string out(text.size(), '\0');
  size_t ascii = 0;
  for (; ascii < text.size() && static_cast<uint32_t>(text[ascii]) < 0x80; ++ascii)
    out[ascii] = static_cast<char>(text[ascii]);
  if (ascii == text.size()) return out;
  out.resize(ascii);
  char bytes[4];
  for (wchar_t c : text.substr(ascii)) out.append(bytes, EncodeUtf8(static_cast<uint32_t>(c), bytes));
  return out;
}

std::wstring FromUtf8(std::string_view bytes) {
  std::wstring out(bytes.size(), L'\0');
  size_t ascii = 0;
  for (; ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80; ++ascii)
    out[ascii] = static_cast<wchar_t>(bytes[ascii]);
  if (ascii == bytes.size()) return out;
  out.resize(ascii);
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t at = ascii; at < bytes.size();) {
    char32_t c;
    bool valid;
    at += DecodeUtf8(text, bytes.size(), at, c, valid);
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::string ToUtf16LE(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (wchar_t ch : text) {
    uint32_t c = static_cast<uint32_t>(Scalar(static_cast<uint32_t>(ch)));
    if (c >= 0x10000) {
      c -= 0x10000;
      PutUnit(out, 0xD800 | (c >> 10));
      PutUnit(out, 0xDC00 | (c & 0x3FF));
    } else {
      PutUnit(out, c);
    }
  }
  return out;
}

std::wstring FromUtf16(std::string_view bytes, bool bigEndian) {
  std::wstring out;
  size_t units = bytes.size() / 2;
  out.reserve(units);
  auto at = [&](size_t i) {
    uint32_t a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? (a << 8) | b : a | (b << 8);
  };
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = at(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && at(i + 1) >= 0xDC00 && at(i + 1) <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (at(i + 1) - 0xDC00)));
      ++i;
    } else {
      out.push_back(Scalar(u));  // a lone surrogate is no character
    }
  }
  return out;
}

std::string FileNameBytes(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  char bytes[4];
  for (wchar_t ch : text) {
    const uint32_t c = static_cast<uint32_t>(ch);
    if (IsFileNameByte(c))
      out.push_back(static_cast<char>(c - kFileNameByteBase));
    else
      out.append(bytes, EncodeUtf8(c, bytes));
  }
  return out;
}

std::wstring FileNameText(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    char32_t c;
    bool valid;
    const size_t used = DecodeUtf8(text, bytes.size(), at, c, valid);
    if (valid) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      // every byte of an ill-formed subpart is 0x80 or above
      for (size_t k = 0; k < used; ++k) out.push_back(static_cast<wchar_t>(kFileNameByteBase + text[at + k]));
    }
    at += used;
  }
  return out;
}

std::string Utf8(const wchar_t* text) { return text ? ToUtf8(text) : std::string(); }

std::wstring Wide(const char* text) { return text ? FromUtf8(text) : std::wstring(); }

std::wstring AsciiLowered(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool AsciiEqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

char32_t FoldCase(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(AsciiLower(static_cast<wchar_t>(c)));
  const CaseFoldPair* end = kCaseFolding + kCaseFoldingSize;
  const CaseFoldPair* at =
      std::lower_bound(kCaseFolding, end, c, [](const CaseFoldPair& p, char32_t v) { return p.from < v; });
  return at != end && at->from == c ? at->to : c;
}

std::string EncodeObjectName(std::wstring_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : ToUtf8(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace lumetra::platform
