// Free functions that convert, compare, trim, split, escape and pick apart texts. Texts are wide
// strings; narrow strings appear only at the edges (ANSI = UTF-8 here, UTF-8, BSTR).
#pragma once

#include <win/base.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumetra::str {

typedef std::map<wchar_t, std::wstring> CharMap;
typedef std::map<std::wstring, std::wstring> UrlArgMap;

// ---- conversions
std::wstring ConvertA2W(const std::string& text, UINT codePage);
std::string ConvertW2A(const std::wstring& text, UINT codePage);
std::string ConvertW2UTF8(const std::wstring& text);
// Throws the narrow C string "error: ConvertUTF82W() failed." (not a CException).
std::wstring ConvertUTF82W(const std::string& bytes);
std::wstring ConvertBSTR2W(BSTR text, UINT codePage);
// The caller frees the result with SysFreeString.
BSTR ConvertW2BSTR(const std::wstring& text, UINT codePage);

// ---- comparison and case (only the ASCII letters fold)
int Compare(const std::wstring& a, const std::wstring& b, bool ignoreCase);
std::wstring ToLower(const std::wstring& text);
std::wstring ToUpper(const std::wstring& text);
bool ContainsSubstring(const std::wstring& text, const std::wstring& part, bool ignoreCase);

// ---- trimming, splitting and replacing
bool IsWhitespace(wchar_t c);
std::wstring Trim(const std::wstring& text, bool left = true, bool right = true);
void Tokenize(const std::wstring& text, const std::wstring& delimiter, std::vector<std::wstring>& out);
void ReplaceSubstring(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement,
                      bool firstOnly = false);
void ReplaceChars(std::wstring& text, const CharMap& map);
std::wstring& StripNewlines(std::wstring& text);
std::wstring OneLine(const std::wstring& text, const std::wstring& separator);

// ---- text between markers
std::wstring Tween(const std::wstring& text, const std::wstring& start, const std::wstring& end);
std::wstring TweenOuter(const std::wstring& text, const std::wstring& start, const std::wstring& end);
std::wstring TweenElement(const std::wstring& xml, const std::wstring& element);

// ---- escaping
std::wstring CanonicalizeXML(const std::wstring& text);
std::wstring UncanonicalizeXML(const std::wstring& text);
std::wstring StripBadXmlChars(const std::wstring& text, const std::wstring& replacement);
// Makes text safe inside a quoted script string (either quote kind).
void CanonicalizeJavascript(std::wstring& text);
// A path as the "file:///" address handed to a page script; escaped with the script text it goes into.
std::wstring GetJavascriptPath(const std::wstring& path);
std::wstring CanonicalizeFile(const std::wstring& text);
std::wstring CanonicalizePath(const std::wstring& text);
std::wstring CanonicalizeURL(const std::wstring& text);

// ---- paths: no drives here; "/" and "\" both end a folder when splitting
std::wstring GetExt(const std::wstring& path);
std::wstring GetBasename(const std::wstring& path);
std::wstring GetFilenameExt(const std::wstring& path);
std::wstring GetPath(const std::wstring& path);
// Throws CException (code ERANGE, "split path failed <path>") when a component is too long.
void SplitPath(const std::wstring& path, std::wstring& drive, std::wstring& dir, std::wstring& name, std::wstring& ext);
std::wstring& AddToPath(std::wstring& path, const std::wstring& part, const std::wstring& separator = L"/");

// ---- URLs
std::wstring GetProtocol(const std::wstring& text);
std::wstring GetUrlArg(const std::wstring& url, const std::wstring& name);
void GetUrlArgMap(const std::wstring& url, UrlArgMap& out);
std::wstring GetUrlBasePath(const std::wstring& url);
std::wstring& AddToUrl(std::wstring& url, const std::wstring& part);

// ---- numbers and truth values
int ToInt(const std::wstring& text);
int ToInt(const std::string& text);
double ToDouble(const std::wstring& text);
bool ToBool(const std::wstring& text);
std::wstring GetAttributeBool(const std::wstring& text);
std::wstring ToStr(double value);

template <typename T>
std::wstring ToString(const T& value) {
  std::wostringstream stream;
  stream << value;
  return stream.str();
}

}  // namespace lumetra::str
