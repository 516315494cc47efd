// GUIDs: the braced text form, its parsing, and new random (version 4) GUIDs.
#include <win/base.h>

#include <cstdio>
#include <random>

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

// Gives 0 to 15, or -1, which no digit can yield, for anything else.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos]; false when one is not a hex digit.
bool ReadHex(const wchar_t* text, size_t pos, int digits, uint32_t& out) {
  // Each digit shifts the value by four bits: "1a" gives 1, then 16 + 10 = 26. At most 8 digits
  // fit into out.
  out = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(text[pos + static_cast<size_t>(i)]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", exactly, in any case.
bool ParseBraced(const wchar_t* text, GUID& out) {
  // Counting stops at 39, so an overlong text is refused without being read to its end. The length
  // must be known before the fixed positions below are read.
  size_t length = 0;
  while (length < 39 && text[length]) ++length;
  if (length != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' || text[19] != L'-' ||
      text[24] != L'-')
    return false;
  uint32_t v;
  if (!ReadHex(text, 1, 8, v)) return false;
  out.Data1 = v;
  if (!ReadHex(text, 10, 4, v)) return false;
  out.Data2 = static_cast<WORD>(v);
  if (!ReadHex(text, 15, 4, v)) return false;
  out.Data3 = static_cast<WORD>(v);
  // The jump from 22 to 25 steps over the dash at 24.
  const size_t positions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, positions[i], 2, v)) return false;
    out.Data4[i] = static_cast<BYTE>(v);
  }
  return true;
}

}  // namespace

// The size is in characters: 38 for the text and one for the terminator, which the result of 39
// counts too.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  if (!buffer || size < 39) return 0;
  swprintf(buffer, static_cast<size_t>(size), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
           guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return 39;
}

// A null text means GUID_NULL and succeeds. Parsing goes into a local, since ParseBraced may fail
// half filled, so a malformed text leaves *out untouched.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = GUID_NULL;
    return S_OK;
  }
  GUID parsed;
  if (!ParseBraced(text, parsed)) return CO_E_CLASSSTRING;
  *out = parsed;
  return S_OK;
}

// The same rules as CLSIDFromString, except that a malformed text gives E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR text, IID* out) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = GUID_NULL;
    return S_OK;
  }
  GUID parsed;
  if (!ParseBraced(text, parsed)) return E_INVALIDARG;
  *out = parsed;
  return S_OK;
}

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  // random_device reads the kernel's generator; one per call keeps this free of shared state.
  std::random_device device;
  uint32_t words[4];
  for (uint32_t& w : words) w = device();
  out->Data1 = words[0];
  // One word serves two fields: 0xABCD1234 gives Data2 = 0xABCD and Data3 = 0x4234, the top digit
  // being replaced by the version.
  out->Data2 = static_cast<WORD>(words[1] >> 16);
  out->Data3 = static_cast<WORD>((words[1] & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 4; ++i) out->Data4[i] = static_cast<BYTE>(words[2] >> (8 * i));
  for (int i = 0; i < 4; ++i) out->Data4[4 + i] = static_cast<BYTE>(words[3] >> (8 * i));
  // Must follow the loops, which fill this byte with random bits. It ends up in 0x80..0xBF.
  out->Data4[0] = static_cast<BYTE>((out->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}
