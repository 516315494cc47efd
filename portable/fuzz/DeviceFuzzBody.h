// One fuzz input: a simulated player built from the bytes, then the device-side readers over
// it (property texts, the 0x9701 identity reply, the metadata mapping, reference paths, and a
// scan's walk). Shared by the fuzzer and the test that replays its seeds.
#pragma once

#include <win/com.h>
#include <win/lumetra_test_hooks.h>
#include <win/mswmdm.h>

#include "portable/mtpdevice.h"
#include "portable/mtpmedia.h"
#include "shared/lumetra.error.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lumetra::fuzz {

// Exercises the device readers with arbitrary but repeatable data. Bytes deals out the input front
// to back; FuzzPropVariant uses the first part for a property value, and FuzzOne uses the rest for
// a simulated player, its identity reply and its objects. The player is then opened through the
// media device manager like a real one and read with CMtpDevice and CMtpMedia. Since each choice
// consumes bytes from the one shared position, a change to the order or number of reads gives
// stored seeds another meaning.
class Bytes {
public:
  // Keeps the pointer without copying, so the input must outlive this object.
  Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_at >= m_size; }
  // Yields 0 once the input is used up, so a short input still gives each later choice a defined
  // value.
  uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  // Low byte first: the bytes 01 02 00 00 give 513.
  uint32_t Dword() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::string Take(size_t n) {
    // Cuts the request to what is left; at the end of the input the result is an empty string.
    n = std::min(n, m_size - std::min(m_at, m_size));
    std::string out(reinterpret_cast<const char*>(m_data + m_at), n);
    m_at += n;
    return out;
  }
  std::wstring Name() {
    std::wstring out;
    // The length is 0 to 23. Going through unsigned char keeps a byte such as 0xE9 at 233 instead
    // of sign-extending it to a negative value.
    for (std::string raw = Take(Byte() % 24); char c : raw) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
  }

private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// A property value made of the bytes (scalars, texts and arrays of them).
inline void FuzzPropVariant(Bytes& in) {
  static const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I2,  VT_I4,  VT_R4,   VT_R8,     VT_ERROR, VT_BOOL,  VT_I1,
                                   VT_UI1,   VT_UI2,  VT_UI4, VT_INT, VT_UINT, VT_LPWSTR, VT_LPSTR, VT_CLSID, VT_DATE};
  // Builds one value of the given type from at most 31 bytes. Texts and ids are allocated with
  // CoTaskMemAlloc because PropVariantClear frees them with the matching call.
  auto fill = [&](PROPVARIANT& v, VARTYPE type) {
    PropVariantInit(&v);
    v.vt = type;
    std::string raw = in.Take(in.Byte() % 32);
    if (type == VT_LPWSTR) {
      v.pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc((raw.size() + 1) * sizeof(wchar_t)));
      for (size_t i = 0; i < raw.size(); ++i) v.pwszVal[i] = static_cast<unsigned char>(raw[i]);
      v.pwszVal[raw.size()] = 0;
    } else if (type == VT_LPSTR) {
      v.pszVal = static_cast<char*>(CoTaskMemAlloc(raw.size() + 1));
      std::memcpy(v.pszVal, raw.data(), raw.size());
      v.pszVal[raw.size()] = 0;
    } else if (type == VT_CLSID) {
      v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
      std::memset(v.puuid, 0, sizeof(CLSID));
      std::memcpy(v.puuid, raw.data(), std::min(raw.size(), sizeof(CLSID)));
    } else {
      // A scalar takes up to the width of hVal, the union's 64-bit member; with fewer bytes the
      // rest keeps what PropVariantInit left.
      std::memcpy(&v.hVal, raw.data(), std::min(raw.size(), sizeof(v.hVal)));
    }
  };
  PROPVARIANT value;
  VARTYPE type = kTypes[in.Byte() % (sizeof(kTypes) / sizeof(kTypes[0]))];
  // The low bit picks an array or a single value. The array's elements, 0 to 7 of them, share one
  // type, and an array of VT_EMPTY or VT_NULL reaches the unhandled branch of PropVariantToString.
  if (in.Byte() & 1) {
    PropVariantInit(&value);
    ULONG count = in.Byte() % 8;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | type);
    value.parray.cElems = count;
    // Allocates room for one element even when the count is 0, so the request is never for zero
    // bytes.
    value.parray.pElems = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT) * (count ? count : 1)));
    for (ULONG i = 0; i < count; ++i) fill(value.parray.pElems[i], type);
  } else {
    fill(value, type);
  }
  std::wostringstream text;
  PropVariantToString(text, value);
  PropVariantClear(&value);
}

inline int FuzzOne(const uint8_t* data, size_t size, const std::wstring& folder) {
  Bytes in(data, size);
  FuzzPropVariant(in);
  LumetraSimPlayerConfig config;
  config.folder = folder;
  // Up to 255 * 3 = 765 bytes, so the reply can be longer than the 512 that RefreshPortableId
  // makes room for.
  config.identityReply = in.Take(in.Byte() * 3);
  int player = LumetraSimPlayerCreate(config);
  if (!player) return 0;
  LumetraSimPlayerPlug(player);
  // Objects with items of any type and length, and references to paths that may not exist.
  static const WMDM_TAG_DATATYPE kTypes[] = {WMDM_TYPE_DWORD, WMDM_TYPE_STRING, WMDM_TYPE_BINARY, WMDM_TYPE_BOOL,
                                             WMDM_TYPE_QWORD, WMDM_TYPE_WORD,   WMDM_TYPE_GUID,   WMDM_TYPE_DATE};
  static const wchar_t* kNames[] = {L"WMDM/Title",    L"WMDM/FormatCode", L"WMDM/AlbumTitle", L"WMDM/Track",
                                    L"WMDM/FileSize", L"WMDM/Duration",   L"WMDM/Genre",      nullptr};
  std::vector<std::wstring> paths;
  // At most five objects, and fewer when the input runs out first.
  for (int objects = in.Byte() % 6; objects > 0 && !in.Empty(); --objects) {
    std::wstring path = L"Music/" + in.Name() + L"/" + in.Name() + L".mp3";
    std::vector<LumetraSimPlayerItem> items;
    for (int n = in.Byte() % 6; n > 0; --n) {
      // The last of the eight entries is null and stands for a name taken from the input.
      const wchar_t* name = kNames[in.Byte() % 8];
      LumetraSimPlayerItem item(name ? name : in.Name(), kTypes[in.Byte() % 8]);
      item.bytes = in.Take(in.Byte() % 40);
      // An item carries at least one byte; an empty value becomes a single zero byte.
      if (item.bytes.empty()) item.bytes = std::string(1, '\0');
      items.push_back(item);
    }
    std::vector<std::wstring> references;
    // An odd byte refers to the object stored last, if there is one; otherwise the reference is a
    // made-up path under "/x/".
    for (int n = in.Byte() % 4; n > 0; --n)
      references.push_back(in.Byte() & 1 && !paths.empty() ? paths.back() : L"/x/" + in.Name());
    // Keeps just the paths the player accepted, with a leading slash, so "Music/a/b.mp3" is later
    // read as "device:/Music/a/b.mp3".
    if (SUCCEEDED(LumetraSimPlayerPut(player, path, false, "", items, references))) paths.push_back(L"/" + path);
  }
  {
    IWMDeviceManager3* manager = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_MediaDevMgr, nullptr, CLSCTX_ALL, IID_IWMDeviceManager3,
                                   reinterpret_cast<void**>(&manager)))) {
      IWMDMEnumDevice* devices = nullptr;
      IWMDMDevice* device = nullptr;
      ULONG fetched = 0;
      if (SUCCEEDED(manager->EnumDevices2(&devices))) {
        devices->Next(1, &device, &fetched);
        devices->Release();
      }
      if (device) {
        try {
          // Lives inside the try block, so it drops its references before the device is released
          // below. The null application is allowed: the log function ignores it.
          CMtpDevice mtp(nullptr, device);
          mtp.PortableId();
          char reply[64];
          // 0 to 63, always less than the 64-byte reply buffer.
          uint32_t length = in.Byte() % 64;
          // A reply larger than the length throws; catching it here lets the objects still be
          // read.
          try {
            mtp.SendCommand(length, {1, 512}, reply);
          } catch (const err::CException&) {}
          for (const std::wstring& path : paths) {
            CMtpMedia media = mtp.GetMedia(L"device:" + path, false);
            media.IsPlaylist();
            media.GetReferencePaths();
            media.GetAttributes();
          }
        } catch (const err::CException&) {}
        device->Release();
      }
      manager->Release();
    }
  }
  // Comes after the block above, so the manager and device have been released before the player
  // goes.
  LumetraSimPlayerRemove(player);
  return 0;
}

}  // namespace lumetra::fuzz
