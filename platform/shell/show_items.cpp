// SHOpenFolderAndSelectItems of the shell facility: the desktop's file manager asked over the
// session bus (org.freedesktop.FileManager1.ShowItems through dbus-send), else the opener on
// the item's folder. Both are started with posix_spawnp, never through a shell, and reaped on
// a thread of their own; headless runs record the request instead.
#include <spawn.h>
#include <sys/wait.h>

#include <win/lumetra_test_hooks.h>
#include <win/shlobj.h>

#include "platform/core/test_hooks.h"
#include "platform/core/text.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Hooks = lumetra::platform::Hooks<LumetraShowItemsRecord>;

// A file URI with everything but the unreserved characters and '/' percent-encoded, so no
// comma can split dbus-send's array.
std::string FileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool SessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

pid_t Spawn(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

HRESULT SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD* items, DWORD) {
  wchar_t wide[MAX_PATH];
  PCIDLIST_ABSOLUTE item = count == 0 ? folder : (items ? items[0] : nullptr);
  if (!item || !SHGetPathFromIDListW(item, wide)) return E_INVALIDARG;
  std::string path = lumetra::platform::FileNameBytes(wide);  // a name that is not UTF-8 keeps its bytes
  bool bus = SessionBus();
  if (lumetra::platform::Headless()) {
    LumetraShowItemsRecord record;
    record.how = bus ? L"dbus" : L"opener";
    record.item = wide;
    record.target = bus ? lumetra::platform::Wide(FileUri(path)) : lumetra::platform::FileNameText(Folder(path));
    Hooks::Get().records.Add(std::move(record));
    return S_OK;
  }
  std::string uri = FileUri(path), dir = Folder(path);
  std::thread([bus, uri, dir] {
    if (bus) {
      pid_t pid = Spawn({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                         "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                         "array:string:" + uri, "string:"});
      if (pid > 0 && Reap(pid) == 0) return;
    }
    pid_t pid = Spawn({"xdg-open", dir});
    if (pid > 0) Reap(pid);
  }).detach();
  return S_OK;
}

std::vector<LumetraShowItemsRecord> LumetraShowItemsTakeRecords() { return Hooks::Get().records.Take(); }
