// A module's resources (system facility): the string tables, registry scripts, menus and icons
// that a Windows module carries compiled in. Here each module hands the layer its own table
// once, from a static initialiser beside the table (what the resource compiler does there);
// the Windows calls then find entries by module, type and id.
#pragma once

#include <win/base.h>

#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

struct HRSRC__;
typedef HRSRC__* HRSRC;
struct HGLOBAL__;
typedef HGLOBAL__* HGLOBAL;
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// One entry. RT_STRING: data is the wide text (size counts characters, no terminator); a
// named type such as L"REGISTRY": the bytes (a registry script in UTF-8); RT_MENU: an array
// of LumetraMenuItem (size in bytes); RT_GROUP_ICON: the bytes of one or more PNG images, one
// after another (one picture at several sizes).
struct LumetraResource {
  LPCWSTR type;
  UINT id;
  const void* data;
  DWORD size;
};
// A menu template, depth first: an item with MF_POPUP opens a sub-menu that runs to an item
// with MF_END; the others are commands (MF_GRAYED, MF_CHECKED as their first state) or
// separators.
#define MF_END 0x00000080L
struct LumetraMenuItem {
  UINT flags;
  UINT id;
  LPCWSTR text;
};
// Gives the module that holds address (any function or variable of it) its table, which must
// outlive the module; a second table for one module replaces the first.
WINAPI_EXPORT BOOL LumetraRegisterResources(const void* address, const LumetraResource* table, size_t count);

// A null module is the running program. The name is an id (MAKEINTRESOURCEW); a missing entry
// gives null and ERROR_RESOURCE_TYPE_NOT_FOUND (no table or no such type) or
// ERROR_RESOURCE_NAME_NOT_FOUND.
WINAPI_EXPORT HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
WINAPI_EXPORT HGLOBAL LoadResource(HMODULE module, HRSRC resource);
WINAPI_EXPORT LPVOID LockResource(HGLOBAL data);
WINAPI_EXPORT DWORD SizeofResource(HMODULE module, HRSRC resource);
// Copies string id into buffer (truncated to size - 1, always terminated) and returns its
// length; with size 0 buffer receives a pointer to the read-only text instead. 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such string.
WINAPI_EXPORT int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
