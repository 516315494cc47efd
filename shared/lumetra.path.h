// Splitting and rebuilding path texts: drive, directory part, folder, name, title, extension,
// another extension, absolute and relative forms. Pure text work with the caller's separator
// ('/' for file paths here and for web addresses); nothing touches the file system.
#pragma once

#include <string>

namespace lumetra::path {

std::wstring GetDrive(const std::wstring& path, wchar_t separator);
std::wstring GetDirectory(const std::wstring& path, wchar_t separator);
std::wstring GetFolder(const std::wstring& path, wchar_t separator);
std::wstring GetName(const std::wstring& path, wchar_t separator);
std::wstring GetTitle(const std::wstring& path, wchar_t separator);
std::wstring GetExtension(const std::wstring& path, wchar_t separator);
std::wstring GetPathAs(const std::wstring& path, const std::wstring& extension, wchar_t separator);
// A path that holds a colon, or (with '/' as separator) one that starts with '/', is absolute.
std::wstring GetAbsPath(const std::wstring& relative, const std::wstring& base, wchar_t separator);
std::wstring GetRelPath(const std::wstring& absolute, const std::wstring& base, wchar_t separator);

}  // namespace lumetra::path
