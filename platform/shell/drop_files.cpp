// Files dropped by the shell: the window style that asks for them and the reading of the
// block WM_DROPFILES carries. The block is outside data as far as the reader goes: every name
// is looked for within the block's size, never past it.
#include <win/shellapi.h>

#include <algorithm>
#include <cstring>

namespace {

// The names of a locked drop block: [begin, end) in wide characters; false when the block
// cannot be a drop.
bool Names(HDROP drop, const BYTE* block, const wchar_t*& begin, const wchar_t*& end) {
  SIZE_T size = GlobalSize(drop);
  if (!block || size < sizeof(DROPFILES)) return false;
  const auto* header = reinterpret_cast<const DROPFILES*>(block);
  if (!header->fWide || header->pFiles < sizeof(DROPFILES) || header->pFiles > size) return false;
  begin = reinterpret_cast<const wchar_t*>(block + header->pFiles);
  end = begin + (size - header->pFiles) / sizeof(wchar_t);
  return true;
}

}  // namespace

void DragAcceptFiles(HWND window, BOOL accept) {
  LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  style = accept ? (style | WS_EX_ACCEPTFILES) : (style & ~static_cast<LONG_PTR>(WS_EX_ACCEPTFILES));
  SetWindowLongPtrW(window, GWL_EXSTYLE, style);
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
  const auto* block = static_cast<const BYTE*>(GlobalLock(drop));
  const wchar_t *at = nullptr, *end = nullptr;
  UINT result = 0;
  if (Names(drop, block, at, end)) {
    UINT n = 0;
    while (at < end && *at) {
      const wchar_t* stop = std::find(at, end, L'\0');
      if (stop == end) break;  // a name without its null is no name
      UINT length = static_cast<UINT>(stop - at);
      if (n == index) {
        if (!buffer) {
          result = length;
        } else if (size > 0) {
          result = std::min(length, size - 1);
          std::memcpy(buffer, at, result * sizeof(wchar_t));
          buffer[result] = 0;
        }
        break;
      }
      ++n;
      at = stop + 1;
    }
    if (index == 0xFFFFFFFF) result = n;
  }
  if (block) GlobalUnlock(drop);
  return result;
}

BOOL DragQueryPoint(HDROP drop, POINT* point) {
  const auto* block = static_cast<const BYTE*>(GlobalLock(drop));
  BOOL client = FALSE;
  if (block && point && GlobalSize(drop) >= sizeof(DROPFILES)) {
    const auto* header = reinterpret_cast<const DROPFILES*>(block);
    *point = header->pt;
    client = header->fNC ? FALSE : TRUE;
  }
  if (block) GlobalUnlock(drop);
  return client;
}

void DragFinish(HDROP drop) { GlobalFree(drop); }
