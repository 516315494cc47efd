// The windows' registered drop targets. The layer holds one reference to each until
// RevokeDragDrop; the drag source of the display asks for a window's target through the seam.
#include "platform/core/drop_seam.h"

#include <win/window.h>

#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex& Lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::map<HWND, IDropTarget*>& Targets() {
  static auto* targets = new std::map<HWND, IDropTarget*>();
  return *targets;
}

}  // namespace

HRESULT RegisterDragDrop(HWND window, IDropTarget* target) {
  if (!target) return E_INVALIDARG;
  if (!window || !IsWindow(window)) return DRAGDROP_E_INVALIDHWND;
  std::lock_guard<std::mutex> hold(Lock());
  auto [it, added] = Targets().emplace(window, target);
  if (!added) return DRAGDROP_E_ALREADYREGISTERED;
  target->AddRef();
  return S_OK;
}

HRESULT RevokeDragDrop(HWND window) {
  IDropTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> hold(Lock());
    auto it = Targets().find(window);
    if (it == Targets().end()) return DRAGDROP_E_NOTREGISTERED;
    target = it->second;
    Targets().erase(it);
  }
  target->Release();  // outside the lock: the target may delete itself
  return S_OK;
}

namespace lumetra::platform {

IDropTarget* FindDropTarget(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  std::lock_guard<std::mutex> hold(Lock());
  auto it = Targets().find(window);
  if (it == Targets().end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

HDROP MakeDropFiles(const std::vector<std::wstring>& files, POINT point, bool nonClient) {
  size_t characters = 1;  // the list's own null
  for (const auto& f : files) characters += f.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  if (!header) {
    if (memory) GlobalFree(memory);
    return nullptr;
  }
  header->pFiles = sizeof(DROPFILES);
  header->pt = point;
  header->fNC = nonClient ? TRUE : FALSE;
  header->fWide = TRUE;
  auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES));
  for (const auto& f : files) {
    std::memcpy(names, f.c_str(), (f.size() + 1) * sizeof(wchar_t));
    names += f.size() + 1;
  }
  GlobalUnlock(memory);
  return memory;
}

}  // namespace lumetra::platform
