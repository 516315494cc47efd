// The platform layer's shell notifications and the user's shell view settings. There are no
// shell views to refresh here; the view settings are the user's own registry values, where
// Windows keeps them ("Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced").
#pragma once

#include <win/base.h>
#include <win/unknwn.h>

#include <string>
#include <vector>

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

// ---- the folder chooser ----------------------------------------------------------------------
// Item identifier lists name file-system items by path here. Free them with ILFree (or
// CoTaskMemFree).
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCUITEMID_CHILD;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

typedef int (*BFFCALLBACK)(HWND window, UINT message, LPARAM lParam, LPARAM data);
typedef struct _browseinfoW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters: the chosen item's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
} BROWSEINFOW, *LPBROWSEINFOW;

#define BIF_RETURNONLYFSDIRS 0x00000001
#define BIF_STATUSTEXT 0x00000004
#define BIF_EDITBOX 0x00000010
#define BIF_VALIDATE 0x00000020
#define BIF_NEWDIALOGSTYLE 0x00000040
#define BIF_UAHINT 0x00000100

// The chosen item is the next scripted answer (LumetraFolderDialogSetAnswers), an empty one a
// cancel (null); with none, on the X11 display the desktop's folder chooser asks (modal for the
// owner, opening at the root item if one is given), and headless it is a cancel. The item may
// be a link: the chooser returns the item itself, as Windows returns a shortcut.
WINAPI_EXPORT PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);
// The item's path (MAX_PATH characters); FALSE for an item without one.
WINAPI_EXPORT BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE item, LPWSTR path);
WINAPI_EXPORT PIDLIST_ABSOLUTE ILClone(PCIDLIST_ABSOLUTE item);
WINAPI_EXPORT void ILFree(PIDLIST_ABSOLUTE item);
// The item of an absolute path; null for a path that is not absolute. Free it with ILFree.
WINAPI_EXPORT PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);

// Opens the item's folder in the desktop's file manager with the item selected (count 0: the
// folder argument is the item itself, as on Windows). Where a session bus runs the file
// manager is asked through org.freedesktop.FileManager1.ShowItems; elsewhere, or when that
// fails, the opener (xdg-open) shows the folder without the selection. Both are started
// without a shell. Headless runs start nothing and record the request instead.
WINAPI_EXPORT HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD* items,
                                                 DWORD flags);

// The item's parent folder as an IShellFolder, and the item's last part within it.
struct IShellFolder : IUnknown {
  LUMETRA_UUID("000214E6-0000-0000-C000-000000000046");
  // For one child and IID_IShellLinkW: the link object when the child is a symbolic link,
  // else E_NOINTERFACE. Other interfaces: E_NOINTERFACE.
  virtual HRESULT GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD* children, REFIID riid, UINT* reserved,
                                void** object) = 0;

protected:
  ~IShellFolder() = default;
};

// A shortcut; here a symbolic link, whose target is the item it names.
struct IShellLinkW : IUnknown {
  LUMETRA_UUID("000214F9-0000-0000-C000-000000000046");
  // The target as a new item identifier list (free it with ILFree).
  virtual HRESULT GetIDList(PIDLIST_ABSOLUTE* item) = 0;

protected:
  ~IShellLinkW() = default;
};
inline constexpr IID IID_IShellFolder = __uuidof(IShellFolder);
inline constexpr IID IID_IShellLinkW = __uuidof(IShellLinkW);

WINAPI_EXPORT HRESULT SHBindToParent(PCIDLIST_ABSOLUTE item, REFIID riid, void** parent, PCUITEMID_CHILD* last);
