// BSTRs: a 32-bit byte-length prefix, the characters, then a terminator. The pointer addresses
// the characters; a null BSTR is the empty string for the length functions.
#include <win/base.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kMaxBytes = 0x7FFFFFF0u;  // the prefix must hold the length

BSTR AllocateBytes(const void* content, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // A whole wide terminator after the bytes, even when the byte count is not a multiple of it.
  size_t total = kPrefix + bytes + 2 * sizeof(OLECHAR);
  unsigned char* mem = static_cast<unsigned char*>(std::calloc(1, total));
  if (!mem) return nullptr;
  uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(mem, &prefix, kPrefix);
  if (content && bytes) std::memcpy(mem + kPrefix, content, bytes);
  return reinterpret_cast<BSTR>(mem + kPrefix);
}

unsigned char* Base(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - kPrefix; }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocateBytes(text, std::wcslen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  if (len > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(text, static_cast<size_t>(len) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT len) { return AllocateBytes(bytes, len); }

int SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // The new copy is made first: text may point into the old string.
  BSTR fresh = text ? SysAllocString(text) : nullptr;
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(Base(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t prefix;
  std::memcpy(&prefix, Base(bstr), kPrefix);
  return prefix;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }
