// Inside the platform layer: the seam through which a desktop that shows an icon's menu itself
// (a StatusNotifierItem's com.canonical.dbusmenu, shell/) takes the menu a TrackPopupMenu of
// the icon's owner is given (display/), instead of the layer's own menu window.
#pragma once

#include <win/base.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::platform {

struct ExportedMenuItem {
  UINT_PTR id = 0;
  std::wstring text;  // with its "&" mnemonic marker
  bool separator = false;
  bool checked = false;
  bool enabled = true;
  std::vector<ExportedMenuItem> children;  // a sub-menu's items
};

// How the desktop's menu ended; the exporter sets done (and the id of the item chosen, 0 for
// none) and wakes the tracking thread with a posted WM_NULL.
struct MenuChoice {
  std::mutex lock;
  bool done = false;  // guarded by lock, as is chosen
  UINT_PTR chosen = 0;
};

class IMenuExporter {
public:
  virtual ~IMenuExporter() = default;
  // Offered each menu a window is about to track; true when the desktop shows it, and the
  // choice is then settled through `choice`.
  virtual bool Take(HWND owner, const std::vector<ExportedMenuItem>& items, std::shared_ptr<MenuChoice> choice) = 0;
};

inline std::atomic<IMenuExporter*>& MenuExporterSlot() {
  static std::atomic<IMenuExporter*> slot{nullptr};
  return slot;
}

}  // namespace lumetra::platform
