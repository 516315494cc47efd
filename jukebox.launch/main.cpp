// The launcher's entry point: the executable module registers, unregisters or serves; after
// any run the default value that would make another program AutoPlay's choice is cleared.
#include "jukebox.launch/JukeboxLaunch.h"

#include <win/registry.h>

int main(int argc, char** argv) {
  CLumetraJukeboxLaunchApp module;
  int result = module.WinMain(argc, argv);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AutoplayHandlers\\EventHandlers\\"
                    L"MTPMediaPlayerArrival",
                    0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
    DWORD type = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS)
      RegDeleteValueW(key, nullptr);
    RegCloseKey(key);
  }
  return result;
}
