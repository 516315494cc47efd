// Where the Windows places live on this system (known folders, temporary folder, program
// folder), and the UTF-8 names the file and shell facilities hand to the system. Private to
// the layer.
#pragma once

#include <win/base.h>

#include <string>

namespace lumetra::platform {

// Wide text to the system's UTF-8 and back (through the base facility's conversions).
std::string Utf8(const wchar_t* text);
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);

// The Win32 error code for a C library errno value.
DWORD ErrorFromErrno(int error);

// path moved under $LUMETRA_SYSROOT when that is set (read at each call, so every test's sandbox
// counts); path itself otherwise. path is absolute.
std::string UnderSysroot(const std::string& path);

// $HOME, else the password database's home folder.
std::string HomeFolder();
// An environment variable holding an absolute path, else the fallback.
std::string EnvFolder(const char* name, const std::string& fallback);

// The temporary folder without a trailing "/" (see GetTempPathW).
std::string TempFolder();
// The folder of the running program, without a trailing "/"; empty when unknown.
std::string ProgramFolder();

// Creates the folder and its missing parents; 0 or the errno of the failure (EEXIST when
// something that is not a folder stands in the way).
int MakeFolders(const std::string& path);

}  // namespace lumetra::platform
