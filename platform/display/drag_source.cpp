// The display's drag source: files dragged from another program over our windows. A drag goes
// to the drop target registered for the window under the pointer (or the nearest parent with
// one); leaving that window tells the target, and the drop or the giving up ends the drag. The
// shell's older way, WM_DROPFILES, goes to the window under the point that accepts files.
//
// Headless runs drag through the test hooks; the X11 back end takes no drags from other
// programs yet, but the hooks work the same over it.
#include "platform/core/drop_seam.h"
#include "platform/display/display_core.h"

#include <win/lumetra_test_hooks.h>
#include <win/shellapi.h>

#include <atomic>
#include <mutex>

using namespace lumetra::platform;
using namespace lumetra::platform::display;

namespace {

// The files of a drag, given as CF_HDROP in global memory, a new block for each request.
class FileData final : public IDataObject {
public:
  explicit FileData(std::vector<std::wstring> files) : m_files(std::move(files)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryGetData(FORMATETC* format) override {
    if (!format || format->cfFormat != CF_HDROP) return DV_E_FORMATETC;
    return (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
  }
  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!medium) return E_POINTER;
    HRESULT ok = QueryGetData(format);
    if (FAILED(ok)) return ok;
    HDROP drop = MakeDropFiles(m_files, POINT{0, 0}, false);
    if (!drop) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = drop;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }

private:
  ~FileData() = default;
  std::vector<std::wstring> m_files;
  std::atomic<ULONG> m_refs{1};
};

struct Drag {
  std::vector<std::wstring> files;
  FileData* data = nullptr;
  HWND window = nullptr;  // the window whose target has the drag
  IDropTarget* target = nullptr;
  DWORD keys = 0;
  POINTL point{0, 0};
};

// The one drag there can be at a time (a person has one pointer); hooks run on the thread of
// the windows.
std::mutex& DragLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
Drag& Current() {
  static auto* drag = new Drag();
  return *drag;
}

constexpr DWORD kOffered = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

// The window under the point with a registered target, walking up through parents.
IDropTarget* TargetAt(int x, int y, HWND& window) {
  for (HWND w = WindowAtPoint(x, y); w; w = GetParent(w)) {
    if (IDropTarget* target = FindDropTarget(w)) {
      window = w;
      return target;
    }
  }
  window = nullptr;
  return nullptr;
}

void LeaveTarget(Drag& drag) {
  if (!drag.target) return;
  drag.target->DragLeave();
  drag.target->Release();
  drag.target = nullptr;
  drag.window = nullptr;
}

void EndDrag(Drag& drag) {
  if (drag.data) drag.data->Release();
  drag = Drag();
}

}  // namespace

DWORD LumetraDisplayDragFiles(const std::vector<std::wstring>& files, int x, int y, DWORD keys) {
  std::lock_guard<std::mutex> hold(DragLock());
  Drag& drag = Current();
  if (drag.data && drag.files != files) {  // another drag: the old one is given up
    LeaveTarget(drag);
    EndDrag(drag);
  }
  if (!drag.data) {
    drag.files = files;
    drag.data = new FileData(files);
  }
  SetPointer(x, y);
  drag.keys = keys;
  drag.point = POINTL{x, y};
  HWND window;
  IDropTarget* target = TargetAt(x, y, window);
  DWORD effect = DROPEFFECT_NONE;
  if (target && window == drag.window) {
    target->Release();  // the drag already holds this one
    effect = kOffered;
    drag.target->DragOver(keys, drag.point, &effect);
    return effect;
  }
  LeaveTarget(drag);
  if (!target) return DROPEFFECT_NONE;
  drag.target = target;
  drag.window = window;
  effect = kOffered;
  target->DragEnter(drag.data, keys, drag.point, &effect);
  return effect;
}

DWORD LumetraDisplayDragFilesEnd(bool drop) {
  std::lock_guard<std::mutex> hold(DragLock());
  Drag& drag = Current();
  DWORD effect = DROPEFFECT_NONE;
  if (drag.target && drop) {
    effect = kOffered;
    drag.target->Drop(drag.data, drag.keys, drag.point, &effect);
    drag.target->Release();
    drag.target = nullptr;
  } else {
    LeaveTarget(drag);
  }
  EndDrag(drag);
  return effect;
}

BOOL LumetraDisplayDropFiles(int x, int y, const std::vector<std::wstring>& files) {
  HWND window = WindowAtPoint(x, y);
  while (window && !(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) window = GetParent(window);
  if (!window) return FALSE;
  POINT point{x, y};
  ScreenToClient(window, &point);
  HDROP drop = MakeDropFiles(files, point, false);
  if (!drop) return FALSE;
  if (!PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) {
    GlobalFree(drop);
    return FALSE;
  }
  return TRUE;
}
