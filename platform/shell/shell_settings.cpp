// Shell change notifications (counted for tests; a change of the associations gives released
// desktop defaults back and refreshes the user's desktop database) and the user's shell view
// settings, kept as the user's registry values under Explorer's "Advanced" key.
#include "platform/shell/desktop_defaults.h"

#include <win/lumetra_test_hooks.h>
#include <win/registry.h>
#include <win/shlobj.h>

#include <map>
#include <mutex>

namespace {

// Counts shell change notifications per event and maps two shell view flags to registry values of
// the current user. The counts live in one map under g_lock, filled by SHChangeNotify and read by
// LumetraShellChangeNotifyCount. SHGetSetSettings keeps no copy of the settings: each call opens
// the key, reads or writes the values chosen by the mask, and closes it.
const wchar_t kAdvancedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

std::mutex g_lock;
std::map<LONG, int> g_notifications;  // guarded by g_lock

DWORD ReadDword(HKEY key, const wchar_t* name, DWORD missing) {
  DWORD value = missing, size = sizeof value;
  // A null key counts as a missing value, so callers may pass on a failed open.
  if (!key || RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return missing;
  return value;
}

void WriteDword(HKEY key, const wchar_t* name, DWORD value) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

void SHChangeNotify(LONG eventId, UINT, LPCVOID, LPCVOID) {
  if (eventId == SHCNE_ASSOCCHANGED) {
    // The desktop work is done before g_lock is taken, so the lock covers only the counter.
    lumetra::platform::desktop::GiveBackReleasedDefaults();
    lumetra::platform::desktop::RefreshUserDatabase();
  }
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_notifications[eventId];
}

int LumetraShellChangeNotifyCount(LONG eventId) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto found = g_notifications.find(eventId);
  // Looking up with find keeps a query from adding an entry for an event that was never sent.
  return found == g_notifications.end() ? 0 : found->second;
}

void SHGetSetSettings(LPSHELLSTATEW state, DWORD mask, BOOL set) {
  if (!state) return;
  HKEY key = nullptr;
  if (set) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kAdvancedKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    // The stored value is the inverse of the flag: showing extensions writes HideFileExt = 0.
    if (mask & SSF_SHOWEXTENSIONS) WriteDword(key, L"HideFileExt", state->fShowExtensions ? 0 : 1);
    if (mask & SSF_SHOWSUPERHIDDEN) WriteDword(key, L"ShowSuperHidden", state->fShowSuperHidden ? 1 : 0);
  } else {
    // Reading does not create the key. If it cannot be opened, the defaults apply: HideFileExt 1
    // makes fShowExtensions false, and ShowSuperHidden 0 makes fShowSuperHidden false.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kAdvancedKey, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
    if (mask & SSF_SHOWEXTENSIONS) state->fShowExtensions = ReadDword(key, L"HideFileExt", 1) == 0;
    if (mask & SSF_SHOWSUPERHIDDEN) state->fShowSuperHidden = ReadDword(key, L"ShowSuperHidden", 0) != 0;
  }
  if (key) RegCloseKey(key);
}
