// lumetra::str: conversions, comparison, trimming, splitting, escaping, path and URL pieces and
// number texts. Conversions go through the platform's code-page functions (ANSI is UTF-8 here).

#include "shared/lumetra.string.h"

#include "shared/lumetra.error.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <limits>

namespace lumetra::str {

namespace {

// Only A to Z change, so the result does not depend on the locale and a letter such as "É" stays
// as it is. Every case-blind operation below rests on this helper or its twin.
wchar_t LowerAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
wchar_t UpperAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Limits of the path splitter. Folders are as long as a POSIX path may be; a name or an
// extension is one directory entry at most (255 bytes on Linux file systems).
const size_t kMaxDir = 4095;
const size_t kMaxExt = 255;
const size_t kMaxName = 255;
// GetBasename and GetFilenameExt pass this wider limit, so a name of 256 to 259 characters still
// comes back from them, while GetExt, GetPath and SplitPath treat it as too long.
const size_t kMaxNameLong = 259;

// Splits without drives: the folder runs up to and including the last "/" or "\"; the
// extension starts at the last dot of what follows. Returns 0 or ERANGE.
int SplitParts(const std::wstring& full, std::wstring& dir, std::wstring& name, std::wstring& ext, size_t maxName) {
  // Work on a copy that ends at the first NUL; without one, find gives npos and substr takes the
  // whole text.
  std::wstring path = full.substr(0, full.find(L'\0'));
  size_t cut = path.find_last_of(L"/\\");
  size_t rest = cut == std::wstring::npos ? 0 : cut + 1;
  std::wstring d = path.substr(0, rest);
  std::wstring file = path.substr(rest);
  // The dot is looked for after the folder has been cut off, so a dot in a folder name is no
  // extension. "/music/a.b.mp3" gives "/music/", "a.b" and ".mp3"; ".profile" gives an empty name
  // and the extension ".profile".
  size_t dot = file.rfind(L'.');
  std::wstring n = dot == std::wstring::npos ? file : file.substr(0, dot);
  std::wstring e = dot == std::wstring::npos ? std::wstring() : file.substr(dot);
  // The limits are checked before the first assignment, so on ERANGE the caller's strings keep
  // their old contents. The extension's length includes its dot.
  if (d.size() > kMaxDir || n.size() > maxName || e.size() > kMaxExt) return ERANGE;
  dir = d;
  name = n;
  ext = e;
  return 0;
}

// The first call, with a null buffer, measures and the second fills. The length is passed
// explicitly, so no terminator is counted and the string has exactly n characters. A length of 0
// or less returns early, because the platform call rejects 0 and reads -1 as "up to the
// terminator". A failed measurement gives an empty string.
std::wstring FromCodePage(const char* bytes, int length, UINT codePage) {
  if (length <= 0) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes, length, out.data(), n);
  return out;
}

// Measures and then fills, as FromCodePage does. The last two arguments (default character and its
// flag) stay null because CP_UTF8 does not accept them.
std::string ToCodePage(const wchar_t* text, int length, UINT codePage) {
  if (length <= 0) return std::string();
  int n = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// Escapes one character for a script string; null when it needs none.
const wchar_t* JavascriptEscape(wchar_t c) {
  switch (c) {
    case L'\\':
      return L"\\\\";
    case L'\'':
      return L"\\'";
    case L'"':
      return L"\\\"";
    case L'\r':
      return L"\\r";
    case L'\n':
      return L"\\n";
    case 0x2028:
      return L"\\u2028";
    case 0x2029:
      return L"\\u2029";
    default:
      return nullptr;
  }
}

// Builds the result in one pass, so text that was put in is not searched again. Each character is
// replaced on its own: "a<>b" with "_" becomes "a__b". An empty replacement removes the
// characters.
std::wstring ReplaceEach(const std::wstring& text, const std::wstring& chars, const std::wstring& with) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (chars.find(c) != std::wstring::npos)
      out += with;
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

// ---- conversions ---------------------------------------------------------------------------

std::wstring ConvertA2W(const std::string& text, UINT codePage) {
  // An embedded NUL ends the text before conversion, and without one the full size is used.
  // ConvertW2A keeps the same rule but cuts after converting.
  size_t end = text.find('\0');
  size_t length = end == std::string::npos ? text.size() : end;
  return FromCodePage(text.data(), static_cast<int>(length), codePage);
}

std::string ConvertW2A(const std::wstring& text, UINT codePage) {
  std::string out = ToCodePage(text.data(), static_cast<int>(text.size()), codePage);
  size_t end = out.find('\0');
  if (end != std::string::npos) out.resize(end);
  return out;
}

// The full size is passed and nothing is cut afterwards, so embedded NULs survive here, unlike in
// ConvertW2A.
std::string ConvertW2UTF8(const std::wstring& text) {
  return ToCodePage(text.data(), static_cast<int>(text.size()), CP_UTF8);
}

std::wstring ConvertUTF82W(const std::string& bytes) {
  // Must come before the conversion: a length of 0 makes the platform call return 0, which is
  // taken as failure below.
  if (bytes.empty()) return std::wstring();
  int length = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, nullptr, 0);
  // What is thrown is a string literal, so a handler needs catch (const char*); one for
  // std::exception does not see it.
  if (n == 0) throw "error: ConvertUTF82W() failed.";
  // The extra element stays NUL, so the find in the return statement has a match at n at the
  // latest. The result ends at the first NUL and never includes the spare element.
  std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, bytes.data(), length, buffer.data(), n) == 0)
    throw "error: ConvertUTF82W() failed.";
  return buffer.substr(0, buffer.find(L'\0'));
}

std::wstring ConvertBSTR2W(BSTR text, UINT) {
  // A null BSTR is by convention an empty string, and building a std::wstring from a null pointer
  // is undefined. The copy stops at the first NUL, and the BSTR stays the caller's to free.
  if (!text) return std::wstring();
  return std::wstring(text);
}

// The caller owns the result and releases it with SysFreeString. It is null when the allocation
// fails, and the text is copied up to its first NUL.
BSTR ConvertW2BSTR(const std::wstring& text, UINT) { return SysAllocString(text.c_str()); }

// ---- comparison and case -------------------------------------------------------------------

int Compare(const std::wstring& a, const std::wstring& b, bool ignoreCase) {
  const wchar_t* p = a.c_str();
  const wchar_t* q = b.c_str();
  if (ignoreCase) {
    // Without a length to count, this loop ends at the first difference or at the terminators that
    // c_str() guarantees.
    for (;; ++p, ++q) {
      wchar_t x = LowerAscii(*p), y = LowerAscii(*q);
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
  }
  // The longer size is a sufficient bound, because the shorter text's terminator takes part in the
  // comparison. For "ab" and "abc" the third round compares 0 with "c" and returns -1, before
  // either pointer passes its terminator.
  size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i, ++p, ++q) {
    if (*p != *q) return *p < *q ? -1 : 1;
    if (*p == 0) return 0;
  }
  return 0;
}

std::wstring ToLower(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = LowerAscii(c);
  return out;
}

std::wstring ToUpper(const std::wstring& text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = UpperAscii(c);
  return out;
}

bool ContainsSubstring(const std::wstring& text, const std::wstring& part, bool ignoreCase) {
  // An empty part counts as not contained, whereas std::wstring::find would report it at position
  // 0.
  if (text.empty() || part.empty()) return false;
  if (ignoreCase) return ToLower(text).find(ToLower(part)) != std::wstring::npos;
  return text.find(part) != std::wstring::npos;
}

// ---- trimming, splitting and replacing -----------------------------------------------------

bool IsWhitespace(wchar_t c) { return c == 0 || c == L'\t' || c == L'\n' || c == L'\r' || c == L' '; }

// Since IsWhitespace accepts 0, NUL padding is trimmed along with blanks. The second loop stops at
// begin, so text of nothing but whitespace gives an empty string and end - begin cannot wrap.
std::wstring Trim(const std::wstring& text, bool left, bool right) {
  size_t begin = 0, end = text.size();
  if (left)
    while (begin < end && IsWhitespace(text[begin])) ++begin;
  if (right)
    while (end > begin && IsWhitespace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

void Tokenize(const std::wstring& text, const std::wstring& delimiter, std::vector<std::wstring>& out) {
  out.clear();
  if (text.empty()) return;
  // With an empty delimiter, find would return pos itself and the loop would not advance. The text
  // becomes the one token instead, untrimmed.
  if (delimiter.empty()) {
    out.push_back(text);
    return;
  }
  size_t pos = 0;
  for (;;) {
    size_t hit = text.find(delimiter, pos);
    size_t end = hit == std::wstring::npos ? text.size() : hit;
    // Pieces of length zero are skipped, but the test comes before trimming, so a blank piece is
    // kept as an empty token: "a,, ,b" split at "," gives "a", "" and "b".
    if (end > pos) out.push_back(Trim(text.substr(pos, end - pos), true, true));
    if (hit == std::wstring::npos) break;
    pos = hit + delimiter.size();
  }
}

void ReplaceSubstring(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement,
                      bool firstOnly) {
  // An empty pattern matches at every position, so the loop would insert the replacement without
  // end.
  if (pattern.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::wstring::npos) {
    text.replace(pos, pattern.size(), replacement);
    if (firstOnly) return;
    // Continue behind the inserted text. Otherwise a replacement that contains the pattern, such
    // as "\n" to "\r\n", would be found again for ever.
    pos += replacement.size();
  }
}

// One pass over the original characters, so mapped text is not mapped again: with "a" to "b" and
// "b" to "a", "ab" becomes "ba".
void ReplaceChars(std::wstring& text, const CharMap& map) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    auto it = map.find(c);
    if (it == map.end())
      out.push_back(c);
    else
      out += it->second;
  }
  text.swap(out);
}

std::wstring& StripNewlines(std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text)
    if (c != L'\r' && c != L'\n') out.push_back(c);
  text.swap(out);
  return text;
}

std::wstring OneLine(const std::wstring& text, const std::wstring& separator) {
  // Each of the two characters gets its own separator, so a "\r\n" pair yields two: "a\r\nb" with
  // "-" becomes "a--b".
  std::wstring out(text);
  ReplaceSubstring(out, L"\r", separator);
  ReplaceSubstring(out, L"\n", separator);
  return out;
}

// ---- text between markers ------------------------------------------------------------------

std::wstring Tween(const std::wstring& text, const std::wstring& start, const std::wstring& end) {
  // A missing start marker gives an empty string, a missing end marker the rest of the text. The
  // end is the first one after the start: "(a(b)c)" between "(" and ")" gives "a(b".
  size_t s = text.find(start);
  if (s == std::wstring::npos) return std::wstring();
  size_t begin = s + start.size();
  size_t e = text.find(end, begin);
  if (e == std::wstring::npos) return text.substr(begin);
  return text.substr(begin, e - begin);
}

std::wstring TweenOuter(const std::wstring& text, const std::wstring& start, const std::wstring& end) {
  size_t s = text.find(start);
  if (s == std::wstring::npos) return std::wstring();
  size_t begin = s + start.size();
  // Searching from the back takes the outermost pair, so "(a(b)c)" gives "a(b)c". An end marker
  // found only before begin counts as missing: ")x(y" gives "y".
  size_t e = text.rfind(end);
  if (e == std::wstring::npos || e < begin) return text.substr(begin);
  return text.substr(begin, e - begin);
}

std::wstring TweenElement(const std::wstring& xml, const std::wstring& element) {
  // The opening tag must match exactly, without attributes, and the text ends at the first closing
  // tag after it.
  return Tween(xml, L"<" + element + L">", L"</" + element + L">");
}

// ---- escaping ------------------------------------------------------------------------------

std::wstring CanonicalizeXML(const std::wstring& text) {
  // Each character is looked at once, so the "&" of an entity just written is not escaped again.
  // Input that is already escaped is escaped a second time: "&lt;" becomes "&amp;lt;".
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::wstring UncanonicalizeXML(const std::wstring& text) {
  std::wstring out(text);
  ReplaceSubstring(out, L"&lt;", L"<");
  ReplaceSubstring(out, L"&gt;", L">");
  ReplaceSubstring(out, L"&apos;", L"'");
  ReplaceSubstring(out, L"&quot;", L"\"");
  // Must stay last. "&amp;lt;" stands for the text "&lt;"; decoding the ampersand first would let
  // the later steps turn it into "<".
  ReplaceSubstring(out, L"&amp;", L"&");
  return out;
}

std::wstring StripBadXmlChars(const std::wstring& text, const std::wstring& replacement) {
  return ReplaceEach(text, L"<>'\"&", replacement);
}

// Outside text (tags, file names, service data) lands inside script strings, so everything
// that could end the string, the line or the script element is escaped: backslashes, both
// quotes, every control character, the two Unicode line ends and every "<" (no "</script>" or
// "<!--" can form).
void CanonicalizeJavascript(std::wstring& text) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  out.reserve(text.size() + 8);
  for (wchar_t c : text) {
    // The short escapes are tried first, so "\r" and "\n" get their two-character forms although
    // they also pass the control-character test below.
    if (const wchar_t* escaped = JavascriptEscape(c)) {
      out += escaped;
    } else if (c < 0x20 || c == 0x7f || c == L'<') {
      out += L"\\u00";
      out.push_back(kHex[(c >> 4) & 0xf]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(c);
    }
  }
  text.swap(out);
}

// The path as the file address a page script is handed. It is not escaped for a script string
// here: the text it goes into is escaped as a whole, once, where it becomes script.
std::wstring GetJavascriptPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  std::wstring p(path);
  for (wchar_t& c : p)
    if (c == L'\\') c = L'/';
  // an absolute POSIX path brings its own root slash
  if (!p.empty() && p[0] == L'/') p.erase(0, 1);
  return L"file:///" + p;
}

// Meant for a single name, as both separators and the colon are replaced; CanonicalizePath keeps
// "\" and ":". "C:\a/b?" becomes "C__a_b_" here and "C:\a_b_" there.
std::wstring CanonicalizeFile(const std::wstring& text) { return ReplaceEach(text, L"\\/:*?\"<>|", L"_"); }
std::wstring CanonicalizePath(const std::wstring& text) { return ReplaceEach(text, L"/*?\"<>|", L"_"); }
std::wstring CanonicalizeURL(const std::wstring& text) { return ReplaceEach(text, L"&?/:=", L"_"); }

// ---- paths ---------------------------------------------------------------------------------

std::wstring GetExt(const std::wstring& path) {
  std::wstring dir, name, ext;
  // The emptiness test protects the next line, since substr(1) throws on an empty string. Too long
  // a path and a name without a dot both give an empty result.
  if (SplitParts(path, dir, name, ext, kMaxName) != 0 || ext.empty()) return std::wstring();
  return ext.substr(1);
}

std::wstring GetBasename(const std::wstring& path) {
  std::wstring dir, name, ext;
  // Only the last extension is taken off, so "a.tar.gz" gives "a.tar"; a path that ends in a
  // separator gives an empty name.
  if (SplitParts(path, dir, name, ext, kMaxNameLong) != 0) return std::wstring();
  return name;
}

std::wstring GetFilenameExt(const std::wstring& path) {
  std::wstring dir, name, ext;
  if (SplitParts(path, dir, name, ext, kMaxNameLong) != 0) return std::wstring();
  // The extension still carries its dot, so joining the two restores the last part of the path.
  return name + ext;
}

std::wstring GetPath(const std::wstring& path) {
  std::wstring dir, name, ext;
  if (SplitParts(path, dir, name, ext, kMaxName) != 0) return std::wstring();
  // the splitter's folder always ends in a separator when it is not empty
  if (!dir.empty() && !IsSeparator(dir.back())) dir.push_back(L'/');
  return dir;
}

void SplitPath(const std::wstring& path, std::wstring& drive, std::wstring& dir, std::wstring& name,
               std::wstring& ext) {
  // Unlike the getters above, which return an empty string, this one throws when a part is too
  // long. The outputs are untouched then.
  int error = SplitParts(path, dir, name, ext, kMaxName);
  if (error != 0)
    throw lumetra::err::CException(error, L"split path failed " + path, __FILE__, "lumetra::str::SplitPath", __LINE__);
  // Drives are not split off: "C:\x.mp3" gives an empty drive and the folder "C:\".
  drive.clear();
}

std::wstring& AddToPath(std::wstring& path, const std::wstring& part, const std::wstring& separator) {
  if (path.empty()) {
    path = part;
    return path;
  }
  if (part.empty()) return path;
  // Both texts are non-empty here, which back() and front() require. The separator is added when
  // neither side brings one, so "a" or "a/" with "b" gives "a/b"; an empty separator gives plain
  // joining.
  bool pathEnds = std::wstring(1, path.back()) == separator;
  bool partStarts = !separator.empty() && part.front() == separator.front();
  if (!pathEnds && !partStarts) path += separator;
  path += part;
  return path;
}

// ---- URLs ----------------------------------------------------------------------------------

std::wstring GetProtocol(const std::wstring& text) {
  // The result excludes the colon, and a text without one has no protocol. A drive path such as
  // "C:\x" yields "C".
  size_t colon = text.find(L':');
  return colon == std::wstring::npos ? std::wstring() : text.substr(0, colon);
}

namespace {

// Walks "?key=value&key=value" as the argument readers do; fn returns true to stop.
template <typename Fn>
void WalkUrlArgs(const std::wstring& url, Fn fn) {
  size_t pos = url.find_first_of(L"?&");
  while (pos != std::wstring::npos) {
    size_t eq = url.find(L'=', pos);
    if (eq == std::wstring::npos) return;
    std::wstring key = url.substr(pos + 1, eq - pos - 1);
    // A "/" also ends a value, so "?a=1/x" gives "1".
    size_t end = url.find_first_of(L"?&/", eq + 1);
    std::wstring value = url.substr(eq + 1, end == std::wstring::npos ? std::wstring::npos : end - eq - 1);
    if (fn(key, value)) return;
    pos = end;
  }
}

}  // namespace

std::wstring GetUrlArg(const std::wstring& url, const std::wstring& name) {
  std::wstring result;
  WalkUrlArgs(url, [&](const std::wstring& key, const std::wstring& value) {
    // Names must match in case too. The first match ends the walk; a missing argument and one with
    // an empty value both give an empty string.
    if (key != name) return false;
    result = value;
    return true;
  });
  return result;
}

void GetUrlArgMap(const std::wstring& url, UrlArgMap& out) {
  WalkUrlArgs(url, [&](const std::wstring& key, const std::wstring& value) {
    // A repeated key ends with its last value, while GetUrlArg returns the first. The map is not
    // cleared beforehand, so entries of other keys remain.
    out[key] = value;
    return false;
  });
}

std::wstring GetUrlBasePath(const std::wstring& url) {
  std::wstring rest = url.substr(GetProtocol(url).size() + 3);  // std::out_of_range when too short
  return rest.substr(0, rest.find(L'?'));
}

std::wstring& AddToUrl(std::wstring& url, const std::wstring& part) {
  if (url.empty()) {
    url = part;
    return url;
  }
  if (part.empty()) return url;
  if (url.back() != L'/' && part.front() != L'/') url += L'/';
  url += part;
  return url;
}

// ---- numbers and truth values --------------------------------------------------------------

int ToInt(const std::wstring& text) {
  // Reads leading whitespace, one sign and then digits, and ignores what follows: "12abc" gives
  // 12, and text without digits gives 0.
  const wchar_t* p = text.c_str();
  while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  long long value = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p) {
    value = value * 10 + (*p - L'0');
    // The bound is 2147483648, the magnitude of the smallest int, so "-2147483648" is read
    // exactly. Stopping once it is passed keeps value below 10 times the bound plus 10, so digit
    // runs of any length cannot overflow the long long.
    if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) break;  // saturate below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

int ToInt(const std::string& text) { return ToInt(ConvertA2W(text, CP_ACP)); }

double ToDouble(const std::wstring& text) {
  // Only a plain decimal number: no "inf", "nan" or hexadecimal forms.
  const wchar_t* p = text.c_str();
  while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
  // The accepted characters are collected as plain ASCII because from_chars reads char, not
  // wchar_t, and uses a dot whatever the locale.
  std::string number;
  if (*p == L'+' || *p == L'-') number.push_back(static_cast<char>(*p++));
  size_t digits = 0;
  for (; *p >= L'0' && *p <= L'9'; ++p, ++digits) number.push_back(static_cast<char>(*p));
  if (*p == L'.') {
    number.push_back('.');
    for (++p; *p >= L'0' && *p <= L'9'; ++p, ++digits) number.push_back(static_cast<char>(*p));
  }
  // The count covers both sides of the dot, so ".5" and "5." are numbers while "." or a lone sign
  // gives 0.
  if (digits == 0) return 0.0;
  if (*p == L'e' || *p == L'E') {
    // Look ahead with a second pointer and take the exponent only if a digit follows; "2e" and
    // "2e+" are read as 2.
    const wchar_t* q = p + 1;
    std::string exponent = "e";
    if (*q == L'+' || *q == L'-') exponent.push_back(static_cast<char>(*q++));
    if (*q >= L'0' && *q <= L'9') {
      for (; *q >= L'0' && *q <= L'9'; ++q) exponent.push_back(static_cast<char>(*q));
      number += exponent;
    }
  }
  const char* begin = number.c_str();
  // from_chars accepts a leading minus but not a plus.
  if (*begin == '+') ++begin;
  double value = 0.0;
  auto result = std::from_chars(begin, number.c_str() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    bool negative = *begin == '-';
    // from_chars leaves the value alone on overflow; give what strtod gives
    value = number.find('e') != std::string::npos && number[number.find('e') + 1] == '-'
                ? 0.0
                : std::numeric_limits<double>::infinity();
    // The value chosen above has no sign yet, so "-1e999" becomes negative infinity here.
    if (negative) value = -value;
  }
  return value;
}

bool ToBool(const std::wstring& text) {
  if (text.empty()) return false;
  // One letter decides: "true", "T" and "t" are true, "yes" is false. The digit must stand alone,
  // so "10" is false.
  return UpperAscii(text[0]) == L'T' || text == L"1";
}

std::wstring GetAttributeBool(const std::wstring& text) {
  // The reverse default of ToBool: whatever is not one of these three words is "true", including
  // "yes" and an empty text.
  if (Compare(text, L"no", true) == 0 || Compare(text, L"0", true) == 0 || Compare(text, L"false", true) == 0)
    return L"false";
  return L"true";
}

std::wstring ToStr(double value) {
  int precision = 6;
  // The logarithm is taken of positive finite values alone; the others keep a precision of 6.
  if (std::isfinite(value) && value > 0.0) {
    double digits = std::trunc(std::log10(value));
    // Precision counts significant digits, so it grows with the integer part. For 1234.56789 the
    // logarithm is cut to 3, p is 8 and the text is "1234.5679". From 1 upwards, p exceeds the
    // decimal exponent, which keeps the general format from switching to "e" notation.
    int p = 5 + static_cast<int>(digits);
    if (p > 0) precision = p;
  }
  // to_chars keeps the dot whatever the locale; 1024 holds even the ~310 digits of 1e308
  char buffer[1024];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
  if (result.ec != std::errc()) return std::wstring();
  // to_chars writes ASCII and no terminator, so the range ends at result.ptr and each char widens
  // to the same character.
  return std::wstring(buffer, result.ptr);
}

}  // namespace lumetra::str
