// The platform layer's popup menus: built with AppendMenuW (text items, check marks, greyed
// items, sub-menus, separators), changed by command id with ModifyMenuW (sub-menus are
// searched too), shown with TrackPopupMenu. A menu shows as a top-most window the layer draws;
// it is driven by the pointer (hover highlights, a click chooses, a sub-menu opens on hover)
// and the keyboard (Up, Down, Right and Left for sub-menus, Return chooses, Escape closes).
#pragma once

#include <win/base.h>
#include <win/window.h>

#define MF_STRING 0x00000000L
#define MF_ENABLED 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_CHECKED 0x00000008L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L

#define TPM_LEFTALIGN 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_RETURNCMD 0x0100L
#define TPM_NONOTIFY 0x0080L

WINAPI_EXPORT HMENU CreatePopupMenu();
// A sub-menu (MF_POPUP, its handle in id) then belongs to the menu and goes with it.
WINAPI_EXPORT BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
// MF_BYCOMMAND finds the first item with the id, depth first through the sub-menus.
WINAPI_EXPORT BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
WINAPI_EXPORT BOOL DestroyMenu(HMENU menu);
WINAPI_EXPORT int GetMenuItemCount(HMENU menu);
WINAPI_EXPORT BOOL IsMenu(HMENU menu);
// Shows the menu at the screen point (its top left, or its right edge, centre, bottom as
// TPM_RIGHTALIGN, TPM_CENTERALIGN, TPM_BOTTOMALIGN, TPM_VCENTERALIGN say; kept on the screen) and
// runs a modal loop that goes on dispatching the thread's other messages (posted messages,
// timers, paints); the menu holds the pointer and the keyboard meanwhile. "&" in an item's text
// underlines the next character, its key chooses the item. A press outside the menu closes it;
// one on another window of the thread is queued for that window, with the point in MSG.pt. With TPM_RETURNCMD the
// chosen id is returned (0: closed without a choice); otherwise the choice goes to the owner as WM_COMMAND, unless
// TPM_NONOTIFY. In headless runs without steps set by LumetraPopupMenuSetAnswers the menu closes at once (nobody is
// there to choose). The sub-menu at a position; null when that item opens none.
WINAPI_EXPORT HMENU GetSubMenu(HMENU menu, int position);
// Set the greyed (MF_GRAYED, MF_DISABLED or MF_ENABLED) or checked (MF_CHECKED or MF_UNCHECKED)
// state of an item by command (MF_BYCOMMAND, sub-menus searched) or position; they return the
// state before, or -1 when there is no such item.
WINAPI_EXPORT BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
WINAPI_EXPORT DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// A menu from the module's resources (resource.h): a menu of the template's top items.
WINAPI_EXPORT HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
WINAPI_EXPORT BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
