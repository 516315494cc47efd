// Inside the platform layer: the one text codec every facility uses (UTF-8 and UTF-16LE to and
// from wide text, which is UTF-32 here), the ASCII case fold of names, the Unicode case fold of
// text, and the file name an object name gets. The rules for bad input are at the top of
// text.cpp. Pure functions, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumetra::platform {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// ---- one scalar at a time (for the code-page calls and for writers that must not allocate) ----
// Whether c is a Unicode scalar value: not a surrogate, not above U+10FFFF.
constexpr bool IsScalar(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }
// Decodes the UTF-8 sequence at text[at] (at < size). Returns the bytes it takes; valid is false
// for an ill-formed sequence, which then takes its maximal subpart (at least one byte).
size_t DecodeUtf8(const unsigned char* text, size_t size, size_t at, char32_t& out, bool& valid);
// Writes the UTF-8 bytes of c (a scalar; anything else gives U+FFFD) and returns their count.
size_t EncodeUtf8(uint32_t c, char out[4]);

// ---- whole texts ---------------------------------------------------------------------------
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view bytes);
std::string ToUtf16LE(std::wstring_view text);
// Big-endian input is read too (a byte-order mark may say so); a trailing odd byte is dropped.
std::wstring FromUtf16(std::string_view bytes, bool bigEndian = false);

// The UTF-8 names handed to the system: null or empty gives the empty text.
std::string Utf8(const wchar_t* text);
inline std::string Utf8(const std::wstring& text) { return ToUtf8(text); }
inline std::wstring Wide(const std::string& text) { return FromUtf8(text); }
std::wstring Wide(const char* text);

// ---- file names ------------------------------------------------------------------------------
// A file name is bytes, and not every name is UTF-8. FileNameText reads a name as wide text with
// each byte of an ill-formed subpart as U+DC80..U+DCFF (the byte plus U+DC00: lone low
// surrogates, which no valid text holds, as Python's "surrogateescape" does); FileNameBytes writes
// those back as the bytes they stand for and everything else as UTF-8. So any name the system
// gives comes back to it unchanged: FileNameBytes(FileNameText(b)) == b for every b. Text that
// goes anywhere else (to people, peers, XML, the registry) is written by ToUtf8 and ToUtf16LE,
// where such a surrogate is U+FFFD like every other.
constexpr char32_t kFileNameByteBase = 0xDC00;
constexpr bool IsFileNameByte(uint32_t c) { return c >= kFileNameByteBase + 0x80 && c <= kFileNameByteBase + 0xFF; }
std::string FileNameBytes(std::wstring_view text);
std::wstring FileNameText(std::string_view bytes);
inline std::string FileNameBytes(const wchar_t* text) { return text ? FileNameBytes(std::wstring_view(text)) : ""; }

// ---- ASCII case fold -------------------------------------------------------------------------
// Names of the layer (keys, values, classes, verbs, services) compare with A-Z folded to a-z and
// every other character as it is, whatever the locale.
constexpr wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::wstring AsciiLowered(std::wstring_view text);
std::string AsciiLowered(std::string_view text);
std::string AsciiUppered(std::string_view text);
bool AsciiEqualNoCase(std::wstring_view a, std::wstring_view b);

// ---- Unicode case fold -----------------------------------------------------------------------
// Text people read (a search, say) compares with every letter folded: Unicode's simple case
// folding (CaseFolding.txt, statuses C and S), one character to one, so that texts differing in
// case only fold alike. Nearly every letter folds to its lower-case form; the few with more forms
// (final sigma, long s, the Kelvin sign) to the common one. Other characters, and code units that
// are no character, stay as they are. The table is generated (casefold_table.cpp).
struct CaseFoldPair {
  char32_t from, to;
};
extern const CaseFoldPair kCaseFolding[];
extern const size_t kCaseFoldingSize;
char32_t FoldCase(char32_t c);

// ---- object names as file names --------------------------------------------------------------
// Letters, digits, '.', '-' and '_' are kept; every other byte of the UTF-8 text is written as
// %XX. Distinct names give distinct file names.
std::string EncodeObjectName(std::wstring_view name);

}  // namespace lumetra::platform
