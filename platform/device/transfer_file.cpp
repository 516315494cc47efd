// Files made by transfers, for every device source: on the PC by reads from a player, in the
// simulated player's folder by inserts. A file is put in place only when whole.
#include "platform/core/errors.h"
#include "platform/core/pending_file.h"
#include "platform/device/device_internal.h"

#include <cerrno>

namespace lumetra::device {

HRESULT WriteWholeFile(const std::string& target, const char* prefix, bool overwrite,
                       const std::function<HRESULT(int fd)>& write) {
  platform::PendingFile file;
  if (int error = file.Create(target, prefix)) return HRESULT_FROM_WIN32(platform::ErrorFromErrno(error));
  HRESULT hr = write(file.Descriptor());
  if (hr != S_OK) return hr;
  int error = file.Place(overwrite);
  if (error == EEXIST && !overwrite) return WMDM_E_EXISTS;
  if (error == ENOSPC || error == EDQUOT) return WMDM_E_STORAGEFULL;
  return error ? HRESULT_FROM_WIN32(platform::ErrorFromErrno(error)) : S_OK;
}

}  // namespace lumetra::device
