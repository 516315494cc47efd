// File types, default programs and installer settings (see lumetra.filetypes.h). Machine keys
// are opened with OpenKeyForWriting, which lands under the current user when the machine hive
// cannot be written; a backup and its restore therefore meet in the same hive.
#include "shared/lumetra.filetypes.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.file.h"
#include "shared/lumetra.registry.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/com.h>
#include <win/registry.h>
#include <win/shell.h>
#include <win/shlobj.h>
#include <win/shobjidl.h>
#include <win/window.h>

#include <vector>

namespace {

using lumetra::win32::CRegistry;

// Program files have no extension here: the program's file is "lumetra.jukebox".
const wchar_t kExeName[] = L"lumetra.jukebox";
const wchar_t kAppName[] = L"Lumetra Software Player";
const wchar_t kVersion[] = L"2.1.2370.0000";
const wchar_t kSettingsKey[] = L"software\\lumetra\\settings";
const wchar_t kCapabilities[] = L"Software\\Lumetra\\Didivuv\\Capabilities";
const wchar_t kMediaClient[] = L"software\\clients\\Media\\Lumetra Software Player";
const wchar_t kDescription[] =
    L"Lumetra Software Player is the easiest way to create personalized stations and discover new music. You can "
    L"listen to your favorite artists for free and share your stations with friends.";

std::wstring Extension(const std::wstring& text) { return !text.empty() && text[0] == L'.' ? text : L"." + text; }

std::wstring ProgId(const std::wstring& extension) { return L"LumetraJukebox" + lumetra::str::ToUpper(extension); }

// "audio/" and the subtype of the three types; "audio/" alone for any other.
std::wstring MimeName(const std::wstring& extension) {
  std::wstring upper = lumetra::str::ToUpper(extension);
  if (upper == L".MP3") return L"audio/mp3";
  if (upper == L".WMA") return L"audio/x-ms-wma";
  if (upper == L".M3U") return L"audio/x-mpegurl";
  return L"audio/";
}

std::wstring FileExtsKey(const std::wstring& extension) {
  return L"software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + extension;
}

void Machine(CRegistry& key, const std::wstring& subkey) { key.OpenKeyForWriting(HKEY_LOCAL_MACHINE, subkey.c_str()); }

void SetMachineString(const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
  CRegistry key;
  Machine(key, subkey);
  key.SetString(name, value);
}

void MachineKeyOnly(const std::wstring& subkey) {
  CRegistry key;
  Machine(key, subkey);
}

void DeleteTreeQuietly(HKEY root, const std::wstring& subkey) {
  LSTATUS rc = SHDeleteKeyW(root, subkey.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    OutputDebugStringW((L"RegisterFileExt: cannot delete " + subkey + L"\n").c_str());
}

bool SameText(const std::wstring& a, const std::wstring& b) { return lumetra::str::Compare(a, b, true) == 0; }

// The value read under the current user, compared ignoring case; false when it cannot be read.
bool UserValueIs(const std::wstring& subkey, const wchar_t* name, const std::wstring& expected) {
  try {
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, subkey.c_str(), KEY_READ, false);
    std::wstring value;
    key.GetString(name, value);
    return SameText(value, expected);
  } catch (const lumetra::err::CException&) {
    return false;
  }
}

// The hive that machine keys land in: the machine's when it can be written, else the user's.
HKEY WritableHive() {
  HKEY probe = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, KEY_SET_VALUE, &probe) != ERROR_SUCCESS) return HKEY_CURRENT_USER;
  RegCloseKey(probe);
  return HKEY_LOCAL_MACHINE;
}

void CopyKey(const CRegistry& source, const CRegistry& target) {
  LSTATUS rc = SHCopyKeyW(source, nullptr, target, 0);
  if (rc != ERROR_SUCCESS) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(static_cast<DWORD>(rc)));
}

void CopyInto(CRegistry& source, HKEY root, const std::wstring& subkey) {
  CRegistry target;
  target.Open(root, subkey.c_str(), KEY_ALL_ACCESS, true);
  CopyKey(source, target);
}

// Copies a string value of the key to another name, unless it is missing or (ignoring case)
// the text unless.
void CopyValue(CRegistry& key, const wchar_t* from, const wchar_t* to, const std::wstring& unless = L"") {
  std::wstring value;
  bool found = false;
  key.FindString(from, value, found);
  if (found && (unless.empty() || !SameText(value, unless))) key.SetString(to, value);
}

// Takes the text value name (null: the unnamed one) out of an open key where it names own.
void DeleteValueNaming(HKEY key, const wchar_t* name, const std::wstring& own) {
  wchar_t text[256] = {};
  DWORD size = sizeof text - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
      type == REG_SZ && SameText(text, own))
    RegDeleteValueW(key, name);
}

// Takes the unnamed value of classes\<extension> out where it names the program identifier.
void ClearOwnDefault(HKEY root, const std::wstring& classes, const std::wstring& progId) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, classes.c_str(), 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  DeleteValueNaming(key, nullptr, progId);
  RegCloseKey(key);
}

// Takes the extension and its type out of the capabilities, in both hives.
void ReleaseCapability(const std::wstring& extension) {
  const std::pair<std::wstring, std::wstring> values[] = {
      {std::wstring(kCapabilities) + L"\\FileAssociations", extension},
      {std::wstring(kCapabilities) + L"\\MimeAssociations", MimeName(extension)}};
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const auto& [subkey, name] : values) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
      RegDeleteValueW(key, name.c_str());
      RegCloseKey(key);
    }
  }
}

// Whether the key has neither values nor subkeys.
bool KeyIsEmpty(HKEY root, const std::wstring& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                                nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

// Whether the capabilities of the hive claim the extension.
bool Claims(HKEY root, const std::wstring& extension) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, (std::wstring(kCapabilities) + L"\\FileAssociations").c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  bool claimed = RegQueryValueExW(key, extension.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return claimed;
}

// Takes out what the registration of the extension wrote that names this program and no other:
// the values of the extension's FileExts key that still name it (a restored earlier program's
// stay), its program identifier's key and the capability; once the capabilities claim no type,
// the program's registration as a media client and a registered application goes too. An
// uninstall then leaves no association naming the program.
void ForgetFileExt(const std::wstring& extension) {
  const std::wstring progId = ProgId(extension);
  // The type is no longer claimed: a later registration of another type makes this program the
  // default of its claimed types only.
  ReleaseCapability(extension);
  std::vector<HKEY> roots{WritableHive()};
  if (roots[0] != HKEY_CURRENT_USER) roots.push_back(HKEY_CURRENT_USER);
  for (HKEY root : roots) {
    // left to no program where nothing had it before, so the desktop's earlier default comes back
    ClearOwnDefault(root, L"software\\classes\\" + extension, progId);
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, FileExtsKey(extension).c_str(), 0, KEY_READ | KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      const std::pair<const wchar_t*, std::wstring> values[] = {{L"Application", kExeName}, {L"PROGID", progId}};
      for (const auto& [name, own] : values) DeleteValueNaming(key, name, own);
      RegCloseKey(key);
    }
    DeleteTreeQuietly(root, L"software\\Classes\\" + progId);
    HKEY claims = nullptr;
    if (RegOpenKeyExW(root, (std::wstring(kCapabilities) + L"\\FileAssociations").c_str(), 0, KEY_READ, &claims) ==
        ERROR_SUCCESS) {
      DWORD values = 0;
      LSTATUS rc = RegQueryInfoKeyW(claims, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                    nullptr, nullptr, nullptr);
      RegCloseKey(claims);
      if (rc != ERROR_SUCCESS || values > 0) continue;
    }
    DeleteTreeQuietly(root, kMediaClient);
    DeleteTreeQuietly(root, kCapabilities);
    HKEY registered = nullptr;
    if (RegOpenKeyExW(root, L"Software\\RegisteredApplications", 0, KEY_SET_VALUE, &registered) == ERROR_SUCCESS) {
      RegDeleteValueW(registered, kAppName);
      RegCloseKey(registered);
    }
    for (const wchar_t* parent : {L"Software\\Lumetra\\Didivuv", L"Software\\Lumetra"})
      if (KeyIsEmpty(root, parent)) RegDeleteKeyW(root, parent);
  }
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

std::wstring A2W(const char* text) { return lumetra::str::ConvertA2W(text ? text : "", CP_ACP); }

// Runs fn with the default-programs object; false when it cannot be had (no such object).
template <typename F>
bool WithAssociationRegistration(F fn) {
  CoInitialize(nullptr);  // left initialised on this thread
  IApplicationAssociationRegistration* registration = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ApplicationAssociationRegistration, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IApplicationAssociationRegistration, reinterpret_cast<void**>(&registration));
  if (FAILED(hr) || !registration) return false;
  bool result = fn(registration);
  registration->Release();
  return result;
}

}  // namespace

// ---- file types --------------------------------------------------------------------------

void RegisterFileExt(const std::wstring& extensionText, const std::wstring&, const std::wstring&,
                     const std::wstring& command, const std::wstring&, const std::wstring& icon) {
  try {
    const std::wstring extension = Extension(extensionText);
    const std::wstring progId = ProgId(extension);
    const std::wstring classes = L"software\\Classes\\" + progId;
    {
      CRegistry user;
      user.Open(HKEY_CURRENT_USER, FileExtsKey(extension).c_str(), KEY_READ | KEY_WRITE | KEY_CREATE_SUB_KEY, true);
      user.SetString(L"Application", lumetra::str::ToUpper(kExeName));
      user.SetString(L"PROGID", progId);
    }
    SetMachineString(L"software\\Classes\\" + extension, nullptr, progId);
    {
      CRegistry key;
      Machine(key, classes);
      key.SetDword(L"EditFlags", 0x10);
      key.SetString(L"FriendlyTypeName", kAppName);
    }
    SetMachineString(classes + L"\\DefaultIcon", nullptr, icon);
    MachineKeyOnly(classes + L"\\shell");
    MachineKeyOnly(classes + L"\\shell\\open");
    SetMachineString(classes + L"\\shell\\open\\command", nullptr, command);

    DeleteTreeQuietly(HKEY_LOCAL_MACHINE, classes + L"\\shell\\open\\ddeexec");
    DeleteTreeQuietly(HKEY_CURRENT_USER, classes + L"\\shell\\open\\ddeexec");
    DeleteTreeQuietly(HKEY_LOCAL_MACHINE, L"software\\clients\\Media\\Lumetra Desktop Player");

    const std::wstring client = L"software\\clients\\Media\\Lumetra Software Player";
    SetMachineString(client, nullptr, kAppName);
    SetMachineString(client + L"\\DefaultIcon", nullptr, icon);
    MachineKeyOnly(client + L"\\Shell");
    MachineKeyOnly(client + L"\\Shell\\open");
    SetMachineString(client + L"\\Shell\\open\\command", nullptr, command);
    SetMachineString(client + L"\\Shell\\Properties", nullptr, L"Lumetra Software Player Properties");
    SetMachineString(client + L"\\Shell\\Properties\\command", nullptr, std::wstring(kExeName) + L" &options");
    {
      CRegistry key;
      Machine(key, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + extension);
      key.SetString(L"Application", kExeName);
      key.SetString(L"PROGID", progId);
    }
    MachineKeyOnly(L"Software\\Lumetra");
    MachineKeyOnly(L"Software\\Lumetra\\Didivuv");
    SetMachineString(kCapabilities, L"ApplicationDescription", kDescription);
    SetMachineString(std::wstring(kCapabilities) + L"\\FileAssociations", extension.c_str(), progId);
    SetMachineString(std::wstring(kCapabilities) + L"\\MimeAssociations", MimeName(extension).c_str(), progId);
    SetMachineString(std::wstring(kCapabilities) + L"\\Startmenu", L"Media", kExeName);
    SetMachineString(L"Software\\RegisteredApplications", kAppName, kCapabilities);

    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    lumetra::win32::SetDefaultAppVista();
  } catch (const lumetra::err::CException& e) {
    // what was written so far stays
    OutputDebugStringW((L"RegisterFileExt: " + e.GetErrorCodeString()).c_str());
  }
}

bool IsFileExtRegistered(const std::wstring& extensionText, const std::wstring& command, const std::wstring& icon) {
  const std::wstring extension = Extension(extensionText);
  // Being the default for every type it claims answers only for a type it claims: the types are
  // claimed one at a time.
  bool isDefault = false;
  if ((Claims(HKEY_CURRENT_USER, extension) || Claims(HKEY_LOCAL_MACHINE, extension)) &&
      lumetra::win32::IsDefaultAppVista(&isDefault) && isDefault)
    return true;
  // The desktop's default decides where it has this program's entry: another program there is
  // the player whatever the registry says.
  if (WithAssociationRegistration([&extension](IApplicationAssociationRegistration* registration) {
        BOOL answer = FALSE;
        return registration->QueryAppIsDefault(extension.c_str(), AT_FILEEXTENSION, AL_EFFECTIVE, kAppName, &answer) ==
                   S_OK &&
               answer == FALSE;
      }))
    return false;
  const std::wstring progId = ProgId(extension);
  const std::wstring classes = L"software\\Classes\\" + progId;
  return UserValueIs(L"software\\Classes\\" + extension, nullptr, progId) &&
         UserValueIs(classes, L"FriendlyTypeName", kAppName) &&
         UserValueIs(classes + L"\\DefaultIcon", nullptr, icon) &&
         UserValueIs(classes + L"\\shell\\open\\command", nullptr, command) &&
         UserValueIs(kMediaClient, nullptr, kAppName) &&
         UserValueIs(std::wstring(kMediaClient) + L"\\DefaultIcon", nullptr, icon) &&
         UserValueIs(std::wstring(kMediaClient) + L"\\Shell\\open\\command", nullptr, command) &&
         UserValueIs(std::wstring(kCapabilities) + L"\\FileAssociations", extension.c_str(), progId) &&
         UserValueIs(std::wstring(kCapabilities) + L"\\MimeAssociations", MimeName(extension).c_str(), progId) &&
         UserValueIs(L"Software\\RegisteredApplications", kAppName, kCapabilities);
}

// The copies between "software\lumetra\settings\<extension>" keys are left out: no operation
// of the system writes those keys, and the rest of the backup does not depend on them.
void BackupFileExtRegister(const std::wstring& extensionText) {
  try {
    const std::wstring extension = Extension(extensionText);
    const std::wstring progId = ProgId(extension);
    {
      CRegistry key;
      Machine(key, FileExtsKey(extension));
      // values that already name this program are not backed up
      CopyValue(key, L"Application", L"Application.Backup", kExeName);
      CopyValue(key, L"PROGID", L"PROGID.Backup", progId);
    }
    const std::wstring classes = L"software\\classes\\" + extension;
    std::wstring current;
    {
      CRegistry machine;
      machine.Open(HKEY_LOCAL_MACHINE, classes.c_str(), KEY_READ, false);  // missing: nothing to keep
      bool found = false;
      machine.FindString(nullptr, current, found);
      if (current == progId) return;
      CRegistry backup;
      Machine(backup, classes + L".Backup");
      CopyKey(machine, backup);
    }
  } catch (const lumetra::err::CException&) {
    // any failure ends the backup here
  }
}

namespace {

// Reads the backups where the backup wrote them (the machine hive, or the user's when that
// could not be written) and restores into that same hive.
void RestoreEarlier(const std::wstring& extension) {
  try {
    {
      CRegistry key;
      Machine(key, FileExtsKey(extension));
      CopyValue(key, L"Application.Backup", L"Application");
      CopyValue(key, L"PROGID.Backup", L"PROGID");
    }
    const std::wstring classes = L"software\\classes\\" + extension;
    const HKEY hive = WritableHive();
    CRegistry backup;
    try {
      backup.Open(hive, (classes + L".Backup").c_str(), KEY_READ, false);
    } catch (const lumetra::err::CException&) {
      // No backup was made: nothing had the type before, and forgetting this program's default
      // leaves it to none.
      return;
    }
    CopyInto(backup, hive, classes);
    // The user's own default, which the default-programs registration set to this program,
    // would still hide a restored machine value: it goes back too.
    if (hive == HKEY_LOCAL_MACHINE && UserValueIs(L"software\\classes\\" + extension, nullptr, ProgId(extension)))
      CopyInto(backup, HKEY_CURRENT_USER, classes);
    backup.Close();
    LSTATUS rc = SHDeleteKeyW(hive, (classes + L".Backup").c_str());
    if (rc != ERROR_SUCCESS) LUMETRA_THROW_MSG(lumetra::win32::FormatLastError(static_cast<DWORD>(rc)));
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  } catch (const lumetra::err::CException&) {
    // the first failure ends the restore
  }
}

}  // namespace

// The earlier program comes back only where this one is registered; what the registration wrote
// that names this program goes either way: the type is no longer its.
void RestoreFileExtRegister(const std::wstring& extensionText, const std::wstring& command, const std::wstring& icon) {
  const std::wstring extension = Extension(extensionText);
  if (IsFileExtRegistered(extension, command, icon)) RestoreEarlier(extension);
  ForgetFileExt(extension);
}

// ---- installer settings --------------------------------------------------------------------

void RegisterSettings(const std::wstring& installFolder) {
  try {
    CRegistry user;
    user.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS, true);
    user.SetDword(L"FirstRun", 1);
    {
      // with administrator rights this makes the machine-wide settings key
      CRegistry machine;
      Machine(machine, kSettingsKey);
      machine.SetString(L"InstallDir", installFolder);
      machine.SetString(L"Version", kVersion);
      machine.SetString(L"ExeName", kExeName);
    }
    user.SetDword(L"AlwaysOnTop", 1);
    std::vector<std::wstring> names;
    user.GetAllSubkeys(names);
    for (const std::wstring& name : names) {
      if (name.find(L",lmtime") == std::wstring::npos) continue;
      try {
        user.DeleteValue(name.c_str());
      } catch (const lumetra::err::CException&) {
        // skipped
      }
    }
    std::wstring program = installFolder;
    lumetra::str::AddToPath(program, kExeName, L"/");
    CRegistry key;
    key.OpenKeyForWriting(HKEY_CLASSES_ROOT, L"lumetra");
    key.SetString(nullptr, L"URL:Lumetra Protocol");
    key.SetString(L"URL Protocol", L"");
    key.Close();
    key.OpenKeyForWriting(HKEY_CLASSES_ROOT, L"lumetra\\DefaultIcon");
    key.SetString(nullptr, program + L",0");
    key.Close();
    key.OpenKeyForWriting(HKEY_CLASSES_ROOT, L"lumetra\\shell");
    key.Close();
    key.OpenKeyForWriting(HKEY_CLASSES_ROOT, L"lumetra\\shell\\open");
    key.Close();
    key.OpenKeyForWriting(HKEY_CLASSES_ROOT, L"lumetra\\shell\\open\\command");
    key.SetString(nullptr, L"\"" + program + L"\" -play \"%1\"");
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  } catch (const lumetra::err::CException&) {
    // what was written so far stays
  }
}

namespace lumetra::win32 {

bool IsDefaultAppVista(bool* isDefault) {
  return WithAssociationRegistration([isDefault](IApplicationAssociationRegistration* registration) {
    BOOL answer = FALSE;
    registration->QueryAppIsDefaultAll(AL_EFFECTIVE, kAppName, &answer);
    if (isDefault) *isDefault = answer == TRUE;
    return answer == TRUE;
  });
}

bool SetDefaultAppVista() {
  return WithAssociationRegistration([](IApplicationAssociationRegistration* registration) {
    return registration->SetAppAsDefaultAll(kAppName) == S_OK;
  });
}

void TrackPreferences(bool upload) {
  try {
    CRegistry user;
    user.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_ALL_ACCESS, true);
    user.SetDword(L"UploadPlayLogs", upload ? 1 : 0);
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  } catch (const lumetra::err::CException&) {
    // swallowed
  }
}

bool GetTrackPreferences(bool& upload) {
  try {
    CRegistry user;
    user.Open(HKEY_CURRENT_USER, kSettingsKey, KEY_READ, false);
    DWORD value = 0;
    user.GetDword(L"UploadPlayLogs", value);
    if (value == 0xFFFFFFFF) return false;
    upload = value != 0;
    return true;
  } catch (const lumetra::err::CException&) {
    return false;
  }
}

void _RestoreFileExt(const char* extension, const char* command, const char* icon) {
  RestoreFileExtRegister(A2W(extension), A2W(command), A2W(icon));
}

}  // namespace lumetra::win32

// ---- installer exports ---------------------------------------------------------------------

void _RegisterFileExt(const char* extension, const char* unused1, const char* unused2, const char* command,
                      const char* description, const char* icon) {
  RegisterFileExt(A2W(extension), A2W(unused1), A2W(unused2), A2W(command), A2W(description), A2W(icon));
}

void _BackupFileExtRegister(const char* extension) { BackupFileExtRegister(A2W(extension)); }

bool _GetMP3Assoication(const char* command, const char* icon) {
  return IsFileExtRegistered(L"mp3", A2W(command), A2W(icon));
}

void _RegisterSettings(const char* installFolder) { RegisterSettings(A2W(installFolder)); }

void _TrackPreferences(bool upload) { lumetra::win32::TrackPreferences(upload); }

int _GetTrackPreferences() {
  bool upload = false;
  return lumetra::win32::GetTrackPreferences(upload) && upload ? 1 : 0;
}

void _GetVersion(std::string& version) { version = lumetra::str::ConvertW2A(kVersion, CP_ACP); }

// ---- Flash Player shared objects -------------------------------------------------------------

namespace {

// The service's folder names: the machine-wide "flash.service.folders", names separated by
// ";". Empty names are dropped: an empty name would be part of every path.
std::vector<std::wstring> ServiceFolders() {
  std::wstring text = lumetra::settings::CGlobalSettings().FindString(L"flash.service.folders", L"lumetra.com");
  std::vector<std::wstring> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring name = lumetra::str::ToLower(text.substr(start, end - start));
    while (!name.empty() && name.back() == L' ') name.pop_back();
    while (!name.empty() && name.front() == L' ') name.erase(0, 1);
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

// Whether a part of the path (between slashes) is one of the names; Flash's settings folder
// keeps a domain's settings under "#" and the domain.
bool HasPart(const std::wstring& path, const std::vector<std::wstring>& names) {
  std::wstring lower = lumetra::str::ToLower(path);
  size_t start = 0;
  while (start <= lower.size()) {
    size_t end = lower.find(L'/', start);
    if (end == std::wstring::npos) end = lower.size();
    std::wstring part = lower.substr(start, end - start);
    if (!part.empty() && part[0] == L'#') part.erase(0, 1);
    for (const std::wstring& name : names)
      if (part == name) return true;
    start = end + 1;
  }
  return false;
}

bool DeleteEntry(const std::wstring& path, HWND owner) {
  std::wstring from = path;
  from.push_back(L'\0');  // the list ends with a second null
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = owner;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
  return SHFileOperationW(&operation) == 0;
}

}  // namespace

void _ClearFlashObjects(bool serviceObjects, bool allObjects) {
  wchar_t appData[MAX_PATH] = {0};
  if (!SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE)) return;
  std::wstring player = appData;
  lumetra::str::AddToPath(player, L"Macromedia/Flash Player", L"/");
  std::wstring vendor = lumetra::settings::CGlobalSettings().FindString(L"flash.vendor.folder", L"macromedia.com");
  // one folder name: a setting must not lead the deletion out of Flash Player's folder
  if (vendor.empty() || vendor == L"." || vendor == L".." || vendor.find_first_of(L"/\\") != std::wstring::npos)
    vendor = L"macromedia.com";
  std::wstring folders[2] = {player + L"/#SharedObjects", player + L"/" + vendor + L"/support/flashplayer/sys"};
  try {
    if (allObjects) {
      for (const std::wstring& folder : folders) {
        lumetra::file::CFinder finder(folder, true, false);
        for (std::wstring path = finder.Next(); !path.empty(); path = finder.Next())
          if (!DeleteEntry(path, nullptr)) OutputDebugStringW(L"unable to delete all flash objects.\n");
      }
      return;
    }
    if (!serviceObjects) return;
    std::vector<std::wstring> names = ServiceFolders();
    if (names.empty()) return;
    std::vector<std::wstring> found;
    for (const std::wstring& folder : folders) {
      lumetra::file::CFinder finder(folder, true, true);
      WIN32_FIND_DATAW data;
      // The walker follows linked folders; a deletion must not: whatever lies behind a link is
      // someone else's. A link is met before anything the walk finds through it.
      std::vector<std::wstring> links;
      auto throughLink = [&links](const std::wstring& path) {
        for (const std::wstring& link : links)
          if (path.compare(0, link.size() + 1, link + L"/") == 0) return true;
        return false;
      };
      for (std::wstring path = finder.Next(&data); !path.empty(); path = finder.Next(&data)) {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || throughLink(path)) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          links.push_back(path);
          continue;
        }
        if (HasPart(path.substr(folder.size()), names)) found.push_back(path);
      }
    }
    for (const std::wstring& path : found)
      if (!DeleteEntry(path, GetDesktopWindow()) && lumetra::file::DoesFileExist(path))
        OutputDebugStringW((L"unable to delete lumetra flash objects from: " + path + L"\n").c_str());
  } catch (const lumetra::err::CException& e) {
    OutputDebugStringW((L"_ClearFlashObjects: " + e.GetErrorCodeString()).c_str());
  }
}
