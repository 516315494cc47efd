// errno values as the Win32 error codes the layer's callers test for, and the text of the
// calling thread's last hive failure.
#include "platform/core/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumetra::platform {

namespace {
thread_local std::wstring t_hiveFailure;
}  // namespace

void SetHiveFailureText(const std::wstring& text) { t_hiveFailure = text; }
const std::wstring& HiveFailureText() { return t_hiveFailure; }

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_BUSY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ELOOP:
      return ERROR_CANTOPEN;
    case EIO:
    default:
      return ERROR_GEN_FAILURE;
  }
}

void ReportFailure(const std::string& line) {
  OutputDebugStringA(line.c_str());
  const char* echoed = std::getenv("LUMETRA_DEBUG_OUTPUT");  // the debugger output is on standard error already
  if (echoed && std::strcmp(echoed, "1") == 0) return;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace lumetra::platform
