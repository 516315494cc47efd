// OLE drag and drop of the platform layer: movable global memory (what drop data travels in),
// the data object a drop carries and the drop target a window registers. The drag source is
// the display's: a drag of files from another program (a file manager under X11, a test's
// scripted drag headless) reaches the target registered for the window under the pointer.
#pragma once

#include <win/base.h>
#include <win/unknwn.h>

// ---- global memory -------------------------------------------------------------------------
struct HGLOBAL__;
typedef HGLOBAL__* HGLOBAL;
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif
// Memory stays where it is: GlobalLock gives the same address for the block's whole life.
WINAPI_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
WINAPI_EXPORT LPVOID GlobalLock(HGLOBAL memory);
WINAPI_EXPORT BOOL GlobalUnlock(HGLOBAL memory);
WINAPI_EXPORT SIZE_T GlobalSize(HGLOBAL memory);
// Null when freed; the block itself when it is not one of ours.
WINAPI_EXPORT HGLOBAL GlobalFree(HGLOBAL memory);

// ---- data objects ------------------------------------------------------------------------------
typedef WORD CLIPFORMAT;
#define CF_HDROP 15
#define DVASPECT_CONTENT 1
#define TYMED_NULL 0
#define TYMED_HGLOBAL 1
#define DV_E_FORMATETC (static_cast<HRESULT>(0x80040064L))
#define DV_E_TYMED (static_cast<HRESULT>(0x80040069L))

typedef struct tagFORMATETC {
  CLIPFORMAT cfFormat;
  void* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
} FORMATETC, *LPFORMATETC;

typedef struct tagSTGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
} STGMEDIUM, *LPSTGMEDIUM;

// Frees what the medium holds: the release object when there is one, else the global memory.
WINAPI_EXPORT void ReleaseStgMedium(LPSTGMEDIUM medium);

struct IDataObject : IUnknown {
  LUMETRA_UUID("0000010E-0000-0000-C000-000000000046");
  // The medium is the caller's to release (ReleaseStgMedium).
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;

protected:
  ~IDataObject() = default;
};

// ---- drop targets --------------------------------------------------------------------------
typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL;

#define DROPEFFECT_NONE 0
#define DROPEFFECT_COPY 1
#define DROPEFFECT_MOVE 2
#define DROPEFFECT_LINK 4

#define DRAGDROP_E_NOTREGISTERED (static_cast<HRESULT>(0x80040100L))
#define DRAGDROP_E_ALREADYREGISTERED (static_cast<HRESULT>(0x80040101L))
#define DRAGDROP_E_INVALIDHWND (static_cast<HRESULT>(0x80040102L))

// A drag calls DragEnter when it comes over the window, DragOver while it moves there, then
// DragLeave when it goes elsewhere or is given up, or Drop. Points are screen pixels, the key
// state the MK_ bits of display.h; the target answers its effect in *effect.
struct IDropTarget : IUnknown {
  LUMETRA_UUID("00000122-0000-0000-C000-000000000046");
  virtual HRESULT DragEnter(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragOver(DWORD keys, POINTL point, DWORD* effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) = 0;

protected:
  ~IDropTarget() = default;
};
inline constexpr IID IID_IDropTarget = __uuidof(IDropTarget);
inline constexpr IID IID_IDataObject = __uuidof(IDataObject);

// The window's drop target, which the layer holds a reference to until RevokeDragDrop (a
// destroyed window's target is no longer found, but kept until then). DRAGDROP_E_INVALIDHWND for a window that does not
// exist, DRAGDROP_E_ALREADYREGISTERED for a second one, E_INVALIDARG for a null target.
WINAPI_EXPORT HRESULT RegisterDragDrop(HWND window, IDropTarget* target);
// DRAGDROP_E_NOTREGISTERED when the window has none.
WINAPI_EXPORT HRESULT RevokeDragDrop(HWND window);
