// Cursors: fixed handles for the system cursor ids, cursors made from images
// (CreateIconIndirect), and one current cursor per process, which the back end shows and tests
// read back with GetCursor.
#include "platform/display/display_core.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace lumetra::platform::display {

// Cursor handles here are pointers to CursorImage objects: static ones for the system ids, and
// heap ones that CreateIconIndirect fills from a bitmap and DestroyIcon deletes. A set behind a
// lock lists the heap ones, and a handle is looked up there before it is followed. The handle now
// shown sits in one atomic, and each change to it is passed to the back end.
bool DibPixels(HBITMAP bitmap, int& width, int& height, const uint8_t*& pixels);

namespace {

// One object per system cursor; their addresses are the handles.
CursorImage System(int id) {
  CursorImage c;
  c.kind = id;
  return c;
}
CursorImage g_system[] = {System(32512), System(32513), System(32514), System(32515),
                          System(32646), System(32648), System(32649), System(32650)};

HCURSOR Handle(CursorImage& cursor) { return reinterpret_cast<HCURSOR>(&cursor); }

// Any thread may set the cursor; the atomic is the only shared state besides the image set.
std::atomic<HCURSOR> g_current{Handle(g_system[0])};

std::mutex& ImageLock() {
  static Immortal<std::mutex> lock;
  return lock.Get();
}
std::set<CursorImage*>& Images() {
  static Immortal<std::set<CursorImage*>> images;
  return images.Get();
}

}  // namespace

// Only membership is tested, so an unknown handle is never dereferenced. The lock ends with the
// call: the result is valid only until DestroyIcon takes the same handle.
const CursorImage* CursorOf(HCURSOR cursor) {
  std::lock_guard<std::mutex> hold(ImageLock());
  auto* image = reinterpret_cast<CursorImage*>(cursor);
  return Images().count(image) ? image : nullptr;
}

}  // namespace lumetra::platform::display

using namespace lumetra::platform::display;

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // A match needs a null instance and an integer id: 32513 finds the second entry of g_system,
  // while a string name fails.
  if (instance == nullptr && IS_INTRESOURCE(name)) {
    WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    for (CursorImage& cursor : g_system)
      if (cursor.kind == id) return Handle(cursor);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = g_current.exchange(cursor);
  if (old != cursor) Backend().CursorChanged(cursor);
  return old;
}

HCURSOR GetCursor() { return g_current.load(); }

HICON CreateIconIndirect(PICONINFO info) {
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  if (!info || !DibPixels(info->hbmColor, width, height, pixels)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* image = new CursorImage();
  image->width = width;
  image->height = height;
  image->hotX = static_cast<int>(info->xHotspot);
  image->hotY = static_cast<int>(info->yHotspot);
  // The pixels are copied, four bytes each (4096 for 32x32), so the image does not depend on the
  // caller's bitmap afterwards.
  image->pixels.assign(pixels, pixels + size_t(width) * height * 4);
  std::lock_guard<std::mutex> hold(ImageLock());
  Images().insert(image);
  return reinterpret_cast<HICON>(image);
}

BOOL DestroyIcon(HICON icon) {
  auto* image = reinterpret_cast<CursorImage*>(icon);
  {
    std::lock_guard<std::mutex> hold(ImageLock());
    // Erasing first decides who deletes: a second call for the same handle, or a call for a system
    // cursor, finds nothing and returns FALSE.
    if (!Images().erase(image)) return FALSE;
  }
  // A cursor still shown falls back to the arrow before its image goes.
  HCURSOR expected = reinterpret_cast<HCURSOR>(image);
  // The exchange succeeds only while this image is current, so a cursor set meanwhile by another
  // thread stays.
  if (g_current.compare_exchange_strong(expected, LoadCursorW(nullptr, IDC_ARROW)))
    Backend().CursorChanged(GetCursor());
  delete image;
  return TRUE;
}

BOOL GetIconInfo(HICON icon, PICONINFO info) {
  const CursorImage* image = CursorOf(reinterpret_cast<HCURSOR>(icon));
  if (!image || !info || image->width <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BITMAPINFO bits{};
  bits.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bits.bmiHeader.biWidth = image->width;
  // A negative height asks for top-down rows. At 32 bits rows have no padding, so the section
  // holds exactly the width * height * 4 bytes stored.
  bits.bmiHeader.biHeight = -image->height;
  bits.bmiHeader.biPlanes = 1;
  bits.bmiHeader.biBitCount = 32;
  bits.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &bits, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!colour) return FALSE;
  std::memcpy(pixels, image->pixels.data(), image->pixels.size());
  info->fIcon = FALSE;
  info->xHotspot = static_cast<DWORD>(image->hotX);
  info->yHotspot = static_cast<DWORD>(image->hotY);
  info->hbmColor = colour;
  info->hbmMask = CreateBitmap(image->width, image->height, 1, 1, nullptr);
  return TRUE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}
