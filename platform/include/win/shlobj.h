// The platform layer's shell notifications and the user's shell view settings. There are no
// shell views to refresh here; the view settings are the user's own registry values, where
// Windows keeps them ("Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced").
#pragma once

#include <win/base.h>

// ---- change notifications ------------------------------------------------------------------
#define SHCNE_ATTRIBUTES 0x00000800L
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNF_IDLIST 0x0000

// Accepted and recorded only: nothing here caches associations or draws file views.
WINAPI_EXPORT void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2);

// ---- shell view settings ---------------------------------------------------------------------
#define SSF_SHOWEXTENSIONS 0x00000002
#define SSF_SHOWSUPERHIDDEN 0x00040000

// The two settings the layer keeps: file name extensions shown (the value "HideFileExt" 0) and
// protected system files shown ("ShowSuperHidden" 1). Missing values read as Windows' defaults:
// extensions hidden, protected files hidden.
typedef struct {
  BOOL fShowExtensions;
  BOOL fShowSuperHidden;
} SHELLSTATEW, *LPSHELLSTATEW;

// set FALSE reads the settings named by mask into state; TRUE writes them from state.
WINAPI_EXPORT void SHGetSetSettings(LPSHELLSTATEW state, DWORD mask, BOOL set);

// ---- test hooks ------------------------------------------------------------------------------
// The number of SHChangeNotify calls of this process with that event id.
WINAPI_EXPORT int LumetraShellChangeNotifyCount(LONG eventId);
