// A stream over memory: the bytes live in the stream's own vector; a block handed in only gives
// the first contents (global memory here never moves or grows, so the stream cannot write into
// it). GetHGlobalFromStream hands out a block holding the bytes as they are at that call. One
// stream may be used from several threads: every call holds the stream's lock.
#include "platform/core/com_object.h"

#include <win/objidl.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace {

using lumetra::com::CUnknownImpl;

class CMemoryStream final : public CUnknownImpl<IStream> {
public:
  CMemoryStream(std::vector<BYTE> bytes, HGLOBAL block, bool freeBlock)
      : bytes_(std::move(bytes)), block_(block), freeBlock_(freeBlock) {}

  HRESULT QueryInterface(REFIID riid, void** out) override {
    return QueryAs<IUnknown, ISequentialStream, IStream>(riid, out);
  }

  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    size_t count = left < bytes ? left : bytes;
    if (count) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    if (read) *read = static_cast<ULONG>(count);
    return count == bytes ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> hold(lock_);
    if (bytes == 0) return S_OK;
    if (position_ > kMaxSize || bytes > kMaxSize - position_) return STG_E_MEDIUMFULL;
    try {
      if (bytes_.size() < position_ + bytes) bytes_.resize(position_ + bytes);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    std::memcpy(bytes_.data() + position_, buffer, bytes);
    position_ += bytes;
    if (written) *written = bytes;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::lock_guard<std::mutex> hold(lock_);
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<long long>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<long long>(bytes_.size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    long long target = 0;
    if (__builtin_add_overflow(base, static_cast<long long>(move.QuadPart), &target) || target < 0 ||
        static_cast<unsigned long long>(target) > kMaxSize)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(target);  // past the end is allowed; a write fills the gap with 0
    if (position) position->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
    std::lock_guard<std::mutex> hold(lock_);
    try {
      bytes_.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    std::vector<BYTE> chunk;
    {
      std::lock_guard<std::mutex> hold(lock_);
      size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
      size_t count = bytes.QuadPart < left ? static_cast<size_t>(bytes.QuadPart) : left;
      if (count > std::numeric_limits<ULONG>::max()) count = std::numeric_limits<ULONG>::max();
      chunk.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
      position_ += count;
    }
    if (read) read->QuadPart = chunk.size();
    ULONG done = 0;
    HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done);
    if (written) written->QuadPart = done;
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }  // nothing is buffered
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);  // no name: a memory stream has none
    stat->type = STGTY_STREAM;
    std::lock_guard<std::mutex> hold(lock_);
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }

  // The same block while the bytes are unchanged, else a new one; the stream keeps every block
  // it handed out until its last reference goes.
  HRESULT Snapshot(HGLOBAL* memory) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!blocks_.empty()) {
      HGLOBAL last = blocks_.back();
      if (GlobalSize(last) == bytes_.size()) {
        void* data = GlobalLock(last);
        bool same = data && (bytes_.empty() || std::memcmp(data, bytes_.data(), bytes_.size()) == 0);
        GlobalUnlock(last);
        if (same) {
          *memory = last;
          return S_OK;
        }
      }
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes_.size());
    if (!block) return E_OUTOFMEMORY;
    if (!bytes_.empty()) {
      std::memcpy(GlobalLock(block), bytes_.data(), bytes_.size());
      GlobalUnlock(block);
    }
    try {
      blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
      GlobalFree(block);
      return E_OUTOFMEMORY;
    }
    *memory = block;
    return S_OK;
  }

  HRESULT Clone(IStream** copy) override {
    if (!copy) return STG_E_INVALIDPOINTER;
    *copy = nullptr;
    return STG_E_INVALIDFUNCTION;  // a clone would share the bytes; nothing here needs one
  }

private:
  // Without deleteOnRelease the caller owns the block: the one given, else the last handed out.
  ~CMemoryStream() override {
    HGLOBAL kept = freeBlock_ ? nullptr : block_ ? block_ : blocks_.empty() ? nullptr : blocks_.back();
    if (block_ && block_ != kept) GlobalFree(block_);
    for (HGLOBAL block : blocks_)
      if (block != kept && block != block_) GlobalFree(block);
  }

  // A ULONG count of bytes must always be addressable beyond the end.
  static constexpr size_t kMaxSize = size_t{1} << 40;

  std::mutex lock_;
  std::vector<BYTE> bytes_;
  size_t position_ = 0;
  HGLOBAL block_;
  bool freeBlock_;
  std::vector<HGLOBAL> blocks_;  // handed out by Snapshot
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  std::vector<BYTE> bytes;
  if (memory) {
    void* data = GlobalLock(memory);
    if (!data) return E_INVALIDARG;  // not a live block
    try {
      const BYTE* first = static_cast<const BYTE*>(data);
      bytes.assign(first, first + GlobalSize(memory));
    } catch (const std::bad_alloc&) {
      GlobalUnlock(memory);
      return E_OUTOFMEMORY;
    }
    GlobalUnlock(memory);
  }
  auto* created = new (std::nothrow) CMemoryStream(std::move(bytes), memory, deleteOnRelease != FALSE);
  if (!created) return E_OUTOFMEMORY;
  *stream = created;
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory) {
  if (!memory) return E_INVALIDARG;
  *memory = nullptr;
  auto* mine = stream ? dynamic_cast<CMemoryStream*>(stream) : nullptr;
  if (!mine) return E_INVALIDARG;  // not a stream over memory
  return mine->Snapshot(memory);
}
