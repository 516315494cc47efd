// Until the display facility exists: no platform surfaces, windows, timers or cursors.
#include "gui/guilib/Bitmap.h"
#include "gui/guilib/TimerCursor.h"
#include "gui/guilib/Window.h"

namespace GuiLib {

INativeBitmap* CreateNativeBitmapObject() { return nullptr; }
INativeWindow* CreateNativeWindowObject() { return nullptr; }
INativeTimer* CreateNativeTimerObject() { return nullptr; }
INativeCursor* CreateNativeCursorObject() { return nullptr; }
bool MeasureTextPlatform(int32_t&, const std::wstring&, const std::wstring&, int32_t, bool, bool, bool, bool,
                         int32_t&) {
  return false;
}

}  // namespace GuiLib
