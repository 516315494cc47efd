// The shell's folder-and-select call: no command line, so no quote in a path can add to it.
#include "gui/feeders/ShowLocation.h"

#include <win/shlobj.h>

namespace lumetra::feeders {

bool ShowLocation(const std::wstring& path) {
  PIDLIST_ABSOLUTE item = ILCreateFromPathW(path.c_str());
  if (!item) return false;
  HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  ILFree(item);
  return SUCCEEDED(hr);
}

}  // namespace lumetra::feeders
