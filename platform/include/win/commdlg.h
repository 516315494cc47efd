// The platform layer's common open-file dialog. There is no display back end with a chooser
// yet, so the dialog is headless: a real (hidden) dialog window with the standard controls
// (the file-name combo box 1148 with its edit 1001, the file list 1121 with its list view 1,
// OK 1 and Cancel 2), a template's controls and the caller's hook, driven by a script of what
// a person would do (LumetraFileDialogSetAnswers, win/lumetra_test_hooks.h). Without a script the dialog is cancelled.
#pragma once

#include <win/dialog.h>

#include <string>
#include <vector>

#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#endif

typedef UINT_PTR (*LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of description and patterns ("*.mp3;*.wma"), each ended by a null
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based; 0 takes the first
  LPWSTR lpstrFile;    // in: the initial name; out: the path, or folder\0name\0name\0\0
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
} OPENFILENAMEW, *LPOPENFILENAMEW;

#define OFN_READONLY 0x00000001
#define OFN_HIDEREADONLY 0x00000004
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_ENABLETEMPLATE 0x00000040
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#define OFN_ENABLESIZING 0x00800000

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

typedef struct tagNMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

typedef struct tagOFNOTIFYW {
  NMHDR hdr;
  LPOPENFILENAMEW lpOFN;
  LPWSTR pszFile;
} OFNOTIFYW, *LPOFNOTIFYW;

#define CDN_FIRST (0U - 601U)
#define CDN_INITDONE (CDN_FIRST - 0x0000)
#define CDN_SELCHANGE (CDN_FIRST - 0x0001)
#define CDN_FOLDERCHANGE (CDN_FIRST - 0x0002)

// Sent to the dialog (the hook's parent). GETSPEC and GETFOLDERPATH copy into lParam, a buffer
// of wParam characters, and return the characters the text needs with its terminator.
#define CDM_FIRST (WM_USER + 100)
#define CDM_GETSPEC (CDM_FIRST + 0x0000)
#define CDM_GETFILEPATH (CDM_FIRST + 0x0001)
#define CDM_GETFOLDERPATH (CDM_FIRST + 0x0002)

// The controls of the dialog.
#define cmb13 0x047C  // 1148: the file-name combo box
#define lst2 0x0461   // 1121: the file list
#define edt1 0x03E9   // 1001: the edit box inside the combo box
#define stc32 0x045F  // 1119: the place of the standard controls in a template

// ---- list view and edit messages ---------------------------------------------------------
#define LVM_FIRST 0x1000
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIF_TEXT 0x0001
#define LVIF_STATE 0x0008

typedef struct tagLVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} LVITEMW, *LPLVITEMW;

#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT

// ---- the dialog ----------------------------------------------------------------------------
#define FNERR_BUFFERTOOSMALL 0x3003
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_NOTEMPLATE 0x0003

// TRUE when the person confirmed a choice (with Enter or the OK button's default action): the
// names are in lpstrFile. FALSE when the dialog was cancelled or ended by its hook, or failed
// (CommDlgExtendedError: FNERR_BUFFERTOOSMALL when the names do not fit, 0 when cancelled).
// A script (LumetraFileDialogSetAnswers) drives the dialog; with none, on the X11 display the
// desktop's chooser asks the person (the title, filters, multi-select and initial folder given
// here; modal for the owner) and its answer is given to the dialog as the folder, the chosen
// names selected and Enter; headless, no script is a cancel.
WINAPI_EXPORT BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
WINAPI_EXPORT DWORD CommDlgExtendedError();

// ---- dialog templates ------------------------------------------------------------------------
// A module's dialog template, as a resource compiler would have placed it: the caption and the
// controls (class "Button" or "Static"). Registered once by the module that owns it.
struct LumetraDialogControl {
  const wchar_t* className;
  const wchar_t* text;
  int id;
  int x, y, width, height;
};
WINAPI_EXPORT void LumetraRegisterDialogTemplate(HINSTANCE module, WORD id, const wchar_t* caption,
                                                 const LumetraDialogControl* controls, int count);
