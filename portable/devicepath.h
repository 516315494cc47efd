// How paths on the portable are written: "device:/Music/..."; the root is "device:/". Anything
// else is a PC path, also one that starts with "/", and the device layer refuses it.
#pragma once

#include <string>

namespace lumetra::portable {

inline const std::wstring kDeviceRoot = L"device:/";

inline bool IsDevicePath(const std::wstring& path) { return path.rfind(L"device:", 0) == 0; }

// The device path in the layer's form ("device:" alone is the root); empty for a PC path, which
// names no object on the device.
inline std::wstring DevicePath(const std::wstring& path) {
  if (!IsDevicePath(path)) return std::wstring();
  return path.size() == 7 ? kDeviceRoot : path;
}

// The form two spellings of one device path share, to match a path with its events: the
// layer's form without trailing slashes. A PC path is left as it is.
inline std::wstring CanonicalDevicePath(const std::wstring& path) {
  if (!IsDevicePath(path)) return path;
  std::wstring canonical = DevicePath(path);
  while (canonical.size() > kDeviceRoot.size() && canonical.back() == L'/') canonical.pop_back();
  return canonical;
}

}  // namespace lumetra::portable
