// The one-line diagnostics log of portable device support.
#pragma once

#include "shared/IApp.h"

#include <string>

namespace lumetra::portable {

// One line to the application's diagnostics logger; nothing without an application.
inline void Log(IApp* app, const std::wstring& line) {
  if (app) app->GetLogStream(IApp::LOGGER_DIAG) << line + L"\n";
}

// The device path form the layer uses: "device:/Music/..."; a bare "/Music/..." or "" is read
// as a device path too.
inline const std::wstring kDeviceRoot = L"device:/";
inline std::wstring DevicePath(const std::wstring& path) {
  if (path.rfind(L"device:", 0) == 0) return path.size() == 7 ? kDeviceRoot : path;
  if (path.empty()) return kDeviceRoot;
  return path[0] == L'/' ? L"device:" + path : kDeviceRoot + path;
}
inline bool IsDevicePath(const std::wstring& path) { return path.rfind(L"device:", 0) == 0; }

}  // namespace lumetra::portable
