// Splitting and rebuilding path texts (see lumetra.path.h). A POSIX path is rooted at '/'
// where a Windows path starts with its drive: the root counts as the path's first component
// (an empty one), so relative forms are made and resolved the way they are against a drive.
#include "shared/lumetra.path.h"

#include "shared/lumetra.string.h"

#include <vector>

namespace lumetra::path {

namespace {

typedef std::vector<std::wstring> Components;

// Components between separators, empty ones dropped; a path that starts with the separator
// keeps an empty first component for its root, which is written back as the separator alone.
Components Split(const std::wstring& text, wchar_t separator) {
  Components out;
  if (!text.empty() && text[0] == L'/' && separator == L'/') out.push_back(std::wstring());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::wstring::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool IsRooted(const std::wstring& text) { return !text.empty() && text[0] == L'/'; }

bool SameComponent(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && lumetra::str::Compare(a, b, true) == 0;
}

}  // namespace

std::wstring GetDrive(const std::wstring& path, wchar_t) {
  size_t colon = path.find(L':');
  if (colon == std::wstring::npos || colon == 0) return std::wstring();
  return path.substr(colon - 1, 1);
}

std::wstring GetDirectory(const std::wstring& path, wchar_t separator) {
  std::wstring copy = path;
  if (!copy.empty() && copy.back() == separator) copy.pop_back();
  size_t last = copy.rfind(separator);
  if (last == std::wstring::npos) return std::wstring();
  if (last == copy.size() - 1) return copy;
  return copy.substr(0, last + 1);
}

std::wstring GetFolder(const std::wstring& path, wchar_t separator) {
  std::wstring directory = GetDirectory(path, separator);
  if (directory.size() < 2) return std::wstring();
  size_t last = directory.size() - 1;
  size_t before = directory.rfind(separator, last - 1);
  if (before == std::wstring::npos) return std::wstring();
  return directory.substr(before + 1, last - before - 1);
}

std::wstring GetName(const std::wstring& path, wchar_t separator) {
  return path.substr(GetDirectory(path, separator).size());
}

std::wstring GetTitle(const std::wstring& path, wchar_t separator) {
  std::wstring name = GetName(path, separator);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring GetExtension(const std::wstring& path, wchar_t separator) {
  std::wstring name = GetName(path, separator);
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
}

std::wstring GetPathAs(const std::wstring& path, const std::wstring& extension, wchar_t separator) {
  size_t dots = extension.find_first_not_of(L'.');
  std::wstring ext = dots == std::wstring::npos ? std::wstring() : extension.substr(dots);
  std::wstring directory = GetDirectory(path, separator);
  std::wstring title = GetTitle(path, separator);
  if (title.empty()) return std::wstring();
  return directory + title + L"." + ext;
}

std::wstring GetAbsPath(const std::wstring& relative, const std::wstring& base, wchar_t separator) {
  // A rooted POSIX path is absolute, as a path with a drive is.
  if (relative.find(L':') != std::wstring::npos || (separator == L'/' && IsRooted(relative))) return relative;
  std::wstring name = GetName(relative, separator);
  Components rel = Split(relative, separator);
  Components from = Split(GetDirectory(base, separator), separator);
  if (rel.empty() || from.empty()) return std::wstring();
  if (rel.front() == L".") rel.erase(rel.begin());
  if (!from.empty() && from.front() == L".") from.erase(from.begin());
  if (!name.empty() && !rel.empty()) rel.pop_back();

  size_t up = 0;
  while (up < rel.size() && rel[up] == L"..") ++up;
  // Climbing above the base's first component stops there; a rooted base keeps its root.
  size_t floor = (!from.empty() && from.front().empty()) ? 1 : 0;
  size_t keep = from.size() > up ? from.size() - up : 0;
  if (keep < floor) keep = floor;

  std::wstring out;
  for (size_t i = 0; i < keep; ++i) out += from[i] + separator;
  for (size_t i = up; i < rel.size(); ++i) out += rel[i] + separator;
  return out + name;
}

std::wstring GetRelPath(const std::wstring& absolute, const std::wstring& base, wchar_t separator) {
  if (absolute.find(L':') == std::wstring::npos && !(separator == L'/' && IsRooted(absolute))) return absolute;
  std::wstring name = GetName(absolute, separator);
  Components to = Split(absolute, separator);
  Components from = Split(GetDirectory(base, separator), separator);
  if (to.empty() || from.empty()) return std::wstring();
  if (to.front() == L".") to.erase(to.begin());
  if (!from.empty() && from.front() == L".") from.erase(from.begin());
  if (!name.empty() && !to.empty()) to.pop_back();
  if (from.empty()) return absolute;

  size_t matched = 0;
  while (matched < to.size() && matched < from.size() && SameComponent(to[matched], from[matched])) ++matched;
  if (matched == 0) return absolute;

  std::wstring out;
  for (size_t i = matched; i < from.size(); ++i) out += std::wstring(L"..") + separator;
  for (size_t i = matched; i < to.size(); ++i) out += to[i] + separator;
  return out + name;
}

}  // namespace lumetra::path
