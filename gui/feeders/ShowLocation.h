// "Show location": the folder of a file in the desktop's file manager, the file selected.
#pragma once

#include <string>

namespace lumetra::feeders {

// False when the path names no file on this computer (a device path, an address).
bool ShowLocation(const std::wstring& path);

}  // namespace lumetra::feeders
