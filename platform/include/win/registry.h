// The platform layer's registry: HKLM, HKCU and the merged HKCR view, with typed values, access
// rights, enumeration and tree delete/copy. Each hive is one SQLite file, shared safely by every
// process of the user; every read goes to the file.
#pragma once

#include <win/base.h>

typedef LONG LSTATUS;

// Predefined root keys, with the values Windows gives them (sign-extended 32-bit numbers).
#define LUMETRA_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(v))))
#define HKEY_CLASSES_ROOT LUMETRA_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER LUMETRA_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE LUMETRA_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS LUMETRA_PREDEFINED_HKEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA LUMETRA_PREDEFINED_HKEY(0x80000004u)
#define HKEY_CURRENT_CONFIG LUMETRA_PREDEFINED_HKEY(0x80000005u)
#define HKEY_DYN_DATA LUMETRA_PREDEFINED_HKEY(0x80000006u)
#define HKEY_PERFORMANCE_TEXT LUMETRA_PREDEFINED_HKEY(0x80000050u)
#define HKEY_PERFORMANCE_NLSTEXT LUMETRA_PREDEFINED_HKEY(0x80000060u)

// Access rights of a key.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define KEY_READ 0x00020019
#define KEY_EXECUTE 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_ALL_ACCESS 0x000F003F

// Value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_FULL_RESOURCE_DESCRIPTOR 9
#define REG_RESOURCE_REQUIREMENTS_LIST 10
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

// Options and dispositions of RegCreateKeyExW.
#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// Results are Win32 error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_HANDLE, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_KEY_DELETED,
// ERROR_REGISTRY_CORRUPT, ERROR_REGISTRY_IO_FAILED ...). A subkey may begin with a backslash,
// which is ignored. Key and value names compare without regard to ASCII case.
//
// String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is passed as wchar_t text and stored as
// UTF-16LE, so the byte counts the calls report are Windows' (an empty string is 2 bytes):
// - RegSetValueExW: cbData counts the bytes of the caller's wchar_t data (sizeof(wchar_t) each).
// - RegQueryValueExW / RegEnumValueW: on input *lpcbData is the size in bytes of the caller's
//   buffer (sizeof(wchar_t) per character); on output it is the stored UTF-16 byte count. A
//   size query (null data) thus returns S UTF-16 bytes, and a buffer of S / 2 wchar_t
//   (S / 2 * sizeof(wchar_t) bytes) always holds the text, since a UTF-16 unit never becomes
//   more than one wchar_t.
// Other types are plain bytes both ways.
WINAPI_EXPORT LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
WINAPI_EXPORT LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                      REGSAM desired, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                                      LPDWORD disposition);
WINAPI_EXPORT LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                       LPDWORD cbData);
WINAPI_EXPORT LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                     DWORD cbData);
WINAPI_EXPORT LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Fails with ERROR_ACCESS_DENIED when the key has subkeys.
WINAPI_EXPORT LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Values and subkeys are enumerated in the order they were created. *lpcchValueName / *lpcchName
// count wchar_t characters (room including the terminator in, characters without it out).
WINAPI_EXPORT LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName, LPDWORD reserved,
                                    LPDWORD type, LPBYTE data, LPDWORD cbData);
WINAPI_EXPORT LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                                    LPWSTR keyClass, LPDWORD cchClass, PFILETIME lastWriteTime);
WINAPI_EXPORT LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved, LPDWORD subKeys,
                                       LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                                       LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                                       PFILETIME lastWriteTime);
WINAPI_EXPORT LSTATUS RegCloseKey(HKEY key);
// Maps a predefined key onto an open key for the rest of the process (the key's handle may be
// closed after); a null newKey gives the predefined key its own again. ERROR_INVALID_HANDLE
// when key is no predefined key or newKey is one.
WINAPI_EXPORT LSTATUS RegOverridePredefKey(HKEY key, HKEY newKey);

// Shell helpers: delete a key with its whole subtree; copy a key's values and subtree into
// another key (a null or empty source subkey means the source key itself).
WINAPI_EXPORT LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey);
WINAPI_EXPORT LSTATUS SHCopyKeyW(HKEY source, LPCWSTR sourceSubKey, HKEY destination, DWORD reserved);
