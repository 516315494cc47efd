// Headless cursors: fixed handles for the system cursor ids and one current cursor per process,
// which tests read back with GetCursor.
#include <win/cursor.h>

#include <atomic>

namespace {

struct SystemCursor {
  WORD id;
};

// One object per system cursor; their addresses are the handles.
SystemCursor g_cursors[] = {{32512}, {32513}, {32514}, {32515}, {32646}, {32648}, {32649}, {32650}};

HCURSOR Handle(SystemCursor& cursor) { return reinterpret_cast<HCURSOR>(&cursor); }

// Any thread may set the cursor; the atomic is the only shared state.
std::atomic<HCURSOR> g_current{Handle(g_cursors[0])};

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (instance == nullptr && IS_INTRESOURCE(name)) {
    WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    for (SystemCursor& cursor : g_cursors)
      if (cursor.id == id) return Handle(cursor);
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) { return g_current.exchange(cursor); }

HCURSOR GetCursor() { return g_current.load(); }
