// The find-data record of one directory entry, shared by the file facility's sources.
// Private to the layer.
#pragma once

#include <win/file.h>

#include <ctime>
#include <string>

namespace lumetra::platform {

void FileTimeFromTimespec(const struct timespec& ts, FILETIME& out);
// Fills data for the entry name of the open folder dirFd; false when the entry cannot be
// examined (it vanished) or its name does not fit.
bool FillFindData(int dirFd, const std::string& name, WIN32_FIND_DATAW& data);

}  // namespace lumetra::platform
