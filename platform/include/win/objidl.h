// Byte streams between objects: ISequentialStream and IStream, and a stream over memory
// (CreateStreamOnHGlobal). The image calls of gdiplus.h read and write through them.
#pragma once

#include <win/base.h>
#include <win/ole2.h>
#include <win/unknwn.h>

#ifndef STG_E_INVALIDFUNCTION
#define STG_E_INVALIDFUNCTION (static_cast<HRESULT>(0x80030001L))
#endif
#ifndef STG_E_INVALIDPOINTER
#define STG_E_INVALIDPOINTER (static_cast<HRESULT>(0x80030009L))
#endif
#ifndef STG_E_INVALIDPARAMETER
#define STG_E_INVALIDPARAMETER (static_cast<HRESULT>(0x80030057L))
#endif
#ifndef STG_E_MEDIUMFULL
#define STG_E_MEDIUMFULL (static_cast<HRESULT>(0x80030070L))
#endif

enum STREAM_SEEK : DWORD {
  STREAM_SEEK_SET = 0,
  STREAM_SEEK_CUR = 1,
  STREAM_SEEK_END = 2,
};

enum STATFLAG : DWORD {
  STATFLAG_DEFAULT = 0,
  STATFLAG_NONAME = 1,
};

enum STGTY : DWORD {
  STGTY_STORAGE = 1,
  STGTY_STREAM = 2,
  STGTY_LOCKBYTES = 3,
  STGTY_PROPERTY = 4,
};

typedef struct tagSTATSTG {
  LPOLESTR pwcsName;  // CoTaskMemAlloc'd, freed by the caller; null with STATFLAG_NONAME
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

struct ISequentialStream : IUnknown {
  LUMETRA_UUID("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
  // S_FALSE when fewer bytes than asked were there (the end of the stream).
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;

protected:
  ~ISequentialStream() = default;
};

struct IStream : ISequentialStream {
  LUMETRA_UUID("0000000C-0000-0000-C000-000000000046");
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** copy) = 0;

protected:
  ~IStream() = default;
};
typedef IStream* LPSTREAM;

// A stream over memory, positioned at 0. With a block it starts with the block's bytes; what is
// written goes to the stream's own memory, which grows as needed (the block is never resized),
// and deleteOnRelease frees the block when the stream's last reference goes. Without a block
// the stream starts empty. Locks and transactions are not offered (STG_E_INVALIDFUNCTION).
WINAPI_EXPORT HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream);
// A block holding the stream's bytes as they are now (GlobalSize is their count). The same
// block comes back while the bytes are unchanged; a write makes the next call give a new one.
// The blocks go with the stream when it was made with deleteOnRelease; otherwise the caller
// owns the block it gave, or else the last one handed out. E_INVALIDARG for a stream that
// CreateStreamOnHGlobal did not make.
WINAPI_EXPORT HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory);
