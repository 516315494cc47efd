// Text conversions of the net facility: UTF-8 at the wire and in Expat, wide text at the COM
// interfaces. Both go through the base facility's code-page functions.
#pragma once

#include "win/base.h"

#include <string>

namespace lumetra::net {

inline std::wstring Utf8ToWide(const char* bytes, size_t size) {
  if (size == 0) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), out.data(), n);
  return out;
}
inline std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.data(), text.size()); }

inline std::string WideToUtf8(const wchar_t* text, size_t size) {
  if (size == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}
inline std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }
// A BSTR may be null, which reads as the empty text.
inline std::wstring FromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

}  // namespace lumetra::net
