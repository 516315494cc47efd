// The platform layer's ZIP writer: a small interface of our own (Windows has none to stand in
// for) that writes standard ZIP archives with deflate, no encryption. Results are Win32 codes.
#pragma once

#include <win/base.h>

struct LumetraZipArchive;
typedef LumetraZipArchive* HZIPARCHIVE;

// Creates the archive file, replacing an existing one. ERROR_SUCCESS and the archive in *out,
// or the error of the file (*out null).
WINAPI_EXPORT DWORD LumetraZipCreate(LPCWSTR path, HZIPARCHIVE* out);
// Adds the file's bytes, deflated, under entryName (UTF-8 in the archive), with the file's time
// of last write. Names may repeat: each call adds an entry. A file that cannot be read adds
// nothing and leaves the archive as it was: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED...;
// ERROR_NOT_SUPPORTED for a file of 4 GiB or more or past 65,535 entries (no ZIP64 here);
// ERROR_CANTWRITE when the archive cannot be written (later adds then fail too).
WINAPI_EXPORT DWORD LumetraZipAddFile(HZIPARCHIVE zip, LPCWSTR file, LPCWSTR entryName);
// Writes the central directory and closes the file; always frees the archive. ERROR_SUCCESS, or
// ERROR_CANTWRITE when anything could not be written (the archive is then incomplete).
WINAPI_EXPORT DWORD LumetraZipClose(HZIPARCHIVE zip);
