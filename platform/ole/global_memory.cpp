// Global memory: a block behind a handle, never moved, so that locking is only a count. The
// handle table knows every live block, which lets a wrong or freed handle fail instead of
// touching memory.
#include <win/ole2.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct Block {
  void* memory;
  SIZE_T size;
  int locks;
};

std::mutex& Lock() {
  static auto* lock = new std::mutex();
  return *lock;
}

std::unordered_map<HGLOBAL, Block>& Blocks() {
  static auto* blocks = new std::unordered_map<HGLOBAL, Block>();
  return *blocks;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* memory = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The handle is the block's address, so a fixed block's handle is its pointer, as callers of
  // GMEM_FIXED expect.
  HGLOBAL handle = static_cast<HGLOBAL>(memory);
  std::lock_guard<std::mutex> hold(Lock());
  Blocks()[handle] = Block{memory, bytes, 0};
  return handle;
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::lock_guard<std::mutex> hold(Lock());
  auto it = Blocks().find(memory);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  return it->second.memory;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard<std::mutex> hold(Lock());
  auto it = Blocks().find(memory);
  if (it == Blocks().end() || it->second.locks == 0) {
    SetLastError(it == Blocks().end() ? ERROR_INVALID_HANDLE : ERROR_NOT_LOCKED);
    return FALSE;
  }
  --it->second.locks;
  SetLastError(ERROR_SUCCESS);
  return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::lock_guard<std::mutex> hold(Lock());
  auto it = Blocks().find(memory);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  void* block = nullptr;
  {
    std::lock_guard<std::mutex> hold(Lock());
    auto it = Blocks().find(memory);
    if (it == Blocks().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
    block = it->second.memory;
    Blocks().erase(it);
  }
  std::free(block);
  return nullptr;
}

void ReleaseStgMedium(LPSTGMEDIUM medium) {
  if (!medium) return;
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
    GlobalFree(medium->hGlobal);
  }
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}
