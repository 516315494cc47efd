// File types, default programs and installer settings in a sandbox registry: what each call
// writes and where (the machine hive, or the user's without administrator rights), backup and
// restore meeting in one hive, a type turned off keeping nothing that names the program, the
// play-log choice, and the Flash Player clean-up.
#include "shared/lumetra.filetypes.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.registry.h"

#include "testing/RegistryReads.h"
#include "testing/Sandbox.h"

#include <win/registry.h>
#include <win/shell.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumetra::testing::KeyExists;
using lumetra::testing::Sandbox;

// RegisterFileExt, IsFileExtRegistered and RestoreFileExtRegister all get this same command and
// icon, and the tests read them back unchanged. The narrow copies passed to _GetMP3Assoication in
// the first test must be edited along with these two.
const std::wstring kCommand = L"\"/opt/lumetra/lumetra.jukebox\" -play \"%1\"";
const std::wstring kIcon = L"/opt/lumetra/lumetra.jukebox,0";

// The string value, or "<missing>".
std::wstring Read(HKEY root, const std::wstring& subkey, const wchar_t* name) {
  // This handle only probes whether the key can be opened, and it is closed before CRegistry reads
  // the value. A key that cannot be opened, a CException and a value not found all give
  // "<missing>", while a value that exists but is empty gives an empty string, so the two stay
  // distinguishable.
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<missing>";
  std::wstring value;
  bool found = false;
  lumetra::win32::CRegistry reader;
  RegCloseKey(key);
  try {
    reader.Open(root, subkey.c_str(), KEY_READ, false);
    reader.FindString(name, value, found);
  } catch (const lumetra::err::CException&) {
    return L"<missing>";
  }
  return found ? value : L"<missing>";
}

// The default for a missing value, 0xDEAD, differs from the numbers the tests expect (0x10 and 1),
// so an absent key or value cannot pass for a stored one.
DWORD ReadDword(HKEY root, const std::wstring& subkey, const wchar_t* name, DWORD missing = 0xDEAD) {
  DWORD value = missing, size = sizeof value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return missing;
  // The size passed in is four bytes, so a longer value fails the query and counts as missing. The
  // result is reset on failure because the buffer's content cannot be relied on then.
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    value = missing;
  RegCloseKey(key);
  return value;
}

// A null name stands for the key's default value, as it does in Read.
void Write(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
  lumetra::win32::CRegistry key;
  key.Create(root, subkey.c_str());
  key.SetString(name, value);
}

// The path serves both as a key to look under and as data, because the program's value under
// RegisteredApplications must hold exactly this path.
const std::wstring kCapabilities = L"Software\\Lumetra\\Didivuv\\Capabilities";

// Who runs it, and the hive that machine keys then land in.
struct HiveRow {
  const char* label;
  bool admin;
  HKEY machineSide;
};
const HiveRow kHiveRows[] = {{"administrator", true, HKEY_LOCAL_MACHINE}, {"ordinary user", false, HKEY_CURRENT_USER}};

TEST(FileTypes, RegisterWritesTheAssociationWhereTheMachineHiveCanBeWritten) {
  for (const HiveRow& row : kHiveRows) {
    Sandbox sandbox(row.admin);
    // The check before registering shows that the sandbox starts without the association, so the
    // true result further down must come from RegisterFileExt.
    EXPECT_FALSE(IsFileExtRegistered(L"mp3", kCommand, kIcon)) << row.label;
    RegisterFileExt(L"mp3", L"", L"", kCommand, L"", kIcon);
    const HKEY side = row.machineSide;
    EXPECT_EQ(Read(side, L"software\\Classes\\.mp3", nullptr), L"LumetraJukebox.MP3") << row.label;
    EXPECT_EQ(Read(side, L"software\\Classes\\LumetraJukebox.MP3", L"FriendlyTypeName"), L"Lumetra Software Player");
    EXPECT_EQ(ReadDword(side, L"software\\Classes\\LumetraJukebox.MP3", L"EditFlags"), 0x10u) << row.label;
    EXPECT_EQ(Read(side, L"software\\Classes\\LumetraJukebox.MP3\\shell\\open\\command", nullptr), kCommand);
    EXPECT_EQ(Read(side, L"software\\Classes\\LumetraJukebox.MP3\\DefaultIcon", nullptr), kIcon);
    EXPECT_EQ(Read(side, kCapabilities + L"\\FileAssociations", L".mp3"), L"LumetraJukebox.MP3") << row.label;
    EXPECT_EQ(Read(side, kCapabilities + L"\\MimeAssociations", L"audio/mp3"), L"LumetraJukebox.MP3");
    EXPECT_EQ(Read(side, L"Software\\RegisteredApplications", L"Lumetra Software Player"), kCapabilities);
    // Unlike the reads above, this one does not use the row's hive: the PROGID under FileExts is
    // expected in the user's hive for the administrator too.
    EXPECT_EQ(
        Read(HKEY_CURRENT_USER, L"software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.mp3", L"PROGID"),
        L"LumetraJukebox.MP3");
    // HKEY_CLASSES_ROOT merges the machine's and the user's Software\Classes, with the user's
    // values winning, so one read covers both rows.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L".mp3", nullptr), L"LumetraJukebox.MP3") << "the effective default";
    // Starting from false means that a true value afterwards was set by the call; the return value
    // is checked separately from the answer.
    bool isDefault = false;
    EXPECT_TRUE(lumetra::win32::IsDefaultAppVista(&isDefault)) << row.label;
    EXPECT_TRUE(isDefault);
    // The extension carries its dot here but not in the check at the top of the loop, so both
    // spellings have to reach the same association.
    EXPECT_TRUE(IsFileExtRegistered(L".mp3", kCommand, kIcon)) << row.label;
    EXPECT_TRUE(_GetMP3Assoication("\"/opt/lumetra/lumetra.jukebox\" -play \"%1\"", "/opt/lumetra/lumetra.jukebox,0"));
  }
}

TEST(FileTypes, ProgIdMimeNameAndDotsByExtension) {
  struct Row {
    const wchar_t* passed;
    const wchar_t* progId;
    const wchar_t* mime;
  } rows[] = {
      {L"mp3", L"LumetraJukebox.MP3", L"audio/mp3"},
      {L".wma", L"LumetraJukebox.WMA", L"audio/x-ms-wma"},
      {L"M3u", L"LumetraJukebox.M3U", L"audio/x-mpegurl"},
      {L".ogg", L"LumetraJukebox.OGG", L"audio/"},
  };
  // The default sandbox acts as an administrator, which is why the reads go to the machine hive.
  // All rows share it, and since each uses its own extension and MIME name, earlier registrations
  // do not disturb later ones.
  Sandbox sandbox;
  for (const Row& row : rows) {
    RegisterFileExt(row.passed, L"", L"", kCommand, L"", kIcon);
    // "mp3" becomes ".mp3", while ".wma" is used as it is. "M3u" becomes ".M3u", which still finds
    // its key whatever case was written, because registry names ignore case.
    std::wstring dotted = row.passed[0] == L'.' ? row.passed : std::wstring(L".") + row.passed;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, L"software\\Classes\\" + dotted, nullptr), row.progId) << row.passed;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kCapabilities + L"\\FileAssociations", dotted.c_str()), row.progId);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, kCapabilities + L"\\MimeAssociations", row.mime), row.progId) << row.passed;
    // For ".wma" this looks for "software\Classes\..wma", the key that would appear if a dot were
    // put before an extension that already has one.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\Classes\\.." + dotted.substr(1))) << "no second dot";
  }
}

// The association the program replaces comes back, read from and written to the one hive the
// backup used: the machine's for an administrator, the user's otherwise.
TEST(FileTypes, BackupAndRestoreMeetInOneHive) {
  for (const HiveRow& row : kHiveRows) {
    // The sandbox starts with administrator rights even for the ordinary user's row, because the
    // other player's values have to be planted in the machine hive first. SetAdmin then switches
    // to the rights under which the calls are tested.
    Sandbox sandbox(true);
    Write(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3", nullptr, L"OtherPlayer.mp3");
    Write(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3", L"Content Type", L"audio/mpeg");
    Write(HKEY_LOCAL_MACHINE, L"software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.mp3", L"Application",
          L"other.exe");
    sandbox.SetAdmin(row.admin);

    EXPECT_FALSE(IsFileExtRegistered(L"mp3", kCommand, kIcon));
    // The backup has to come before RegisterFileExt, which replaces the default value being saved.
    // For the ordinary user the value planted in the machine hive must turn up in a backup key in
    // the user's hive.
    BackupFileExtRegister(L"mp3");
    EXPECT_EQ(Read(row.machineSide, L"software\\classes\\.mp3.Backup", nullptr), L"OtherPlayer.mp3") << row.label;
    RegisterFileExt(L"mp3", L"", L"", kCommand, L"", kIcon);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L".mp3", nullptr), L"LumetraJukebox.MP3") << row.label;

    RestoreFileExtRegister(L"mp3", kCommand, kIcon);
    // In the ordinary user's row this is the user's own copy of the earlier default, restored from
    // the user's backup; the planted machine value would not satisfy the check because the read
    // goes to the user's hive.
    EXPECT_EQ(Read(row.machineSide, L"software\\classes\\.mp3", nullptr), L"OtherPlayer.mp3") << row.label;
    EXPECT_EQ(Read(row.machineSide, L"software\\classes\\.mp3", L"Content Type"), L"audio/mpeg") << row.label;
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L".mp3", nullptr), L"OtherPlayer.mp3") << row.label << ": effective again";
    // Restoring uses the backup up: the key must be gone, not just emptied.
    EXPECT_FALSE(KeyExists(row.machineSide, L"software\\classes\\.mp3.Backup")) << row.label;
    if (row.admin) {
      EXPECT_EQ(Read(row.machineSide, L"software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.mp3",
                     L"Application"),
                L"other.exe");
    }
  }
}

TEST(FileTypes, BackupKeepsNoCopyOfValuesThatAlreadyNameThisProgram) {
  Sandbox sandbox;
  const std::wstring fileExts = L"software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.mp3";
  // The case differs on purpose from the program's usual spelling, here and in the PROGID below,
  // so the comparison must ignore case. If such values were backed up, a later restore would hand
  // the type back to this program.
  Write(HKEY_LOCAL_MACHINE, fileExts, L"Application", L"LUMETRA.Jukebox");
  Write(HKEY_LOCAL_MACHINE, fileExts, L"PROGID", L"lumetrajukebox.mp3");
  Write(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3", nullptr, L"LumetraJukebox.MP3");
  BackupFileExtRegister(L"mp3");
  // Values under FileExts are backed up beside the original in the same key, with ".Backup" added
  // to the value name, whereas the default of the extension's class goes to a separate key named
  // ".mp3.Backup".
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, fileExts, L"Application.Backup"), L"<missing>");
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, fileExts, L"PROGID.Backup"), L"<missing>");
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3.Backup")) << "already this program's";
}

TEST(FileTypes, RestoreGivesNothingBackWhenNotRegistered) {
  Sandbox sandbox;
  // The backup is planted by hand and RegisterFileExt is never called, so there is a backup to
  // give back but no registration of this program. The restore must then leave both the current
  // default and the backup as they are.
  Write(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3.Backup", nullptr, L"OtherPlayer.mp3");
  Write(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3", nullptr, L"Current.mp3");
  RestoreFileExtRegister(L"mp3", kCommand, kIcon);
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3", nullptr), L"Current.mp3");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\classes\\.mp3.Backup"));
}

// The values of the keys whose line ("key : name = text") holds the part, in lower case.
std::vector<std::wstring> Naming(HKEY root, const std::vector<std::wstring>& keys, const std::wstring& part) {
  std::vector<std::wstring> found;
  for (const std::wstring& subkey : keys) {
    HKEY key = nullptr;
    // A key that does not exist is skipped, so a deleted key counts as naming nothing.
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    for (DWORD index = 0;; ++index) {
      // The buffer is zeroed and the size offered to the call is one character short of it, so
      // text stored without a terminator still ends in a zero.
      wchar_t name[256], data[512] = {};
      // Both lengths are set again on each pass because RegEnumValueW overwrites them with the
      // actual lengths, which would be too small for a longer value that follows.
      DWORD cch = 256, size = sizeof data - sizeof(wchar_t), type = 0;
      // Any failure ends the key's enumeration, not only the end of the values. A name or value
      // too large for these buffers would therefore hide itself and whatever comes after it.
      if (RegEnumValueW(key, index, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
        break;
      // The key's path is part of the line, so under "software\Classes\LumetraJukebox.MP3" any
      // remaining value matches "lumetra", even a number such as EditFlags. Values that are not
      // REG_SZ contribute only their name. A key without values gives no line, so its removal
      // needs a separate KeyExists check.
      std::wstring line = subkey + L" : " + name + L" = " + (type == REG_SZ ? data : L"");
      std::wstring lower = line;
      for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
      // Only the line is lowered, so the part must be passed in lower case. The original spelling
      // is what gets collected, for a readable failure message.
      if (lower.find(part) != std::wstring::npos) found.push_back(line);
    }
    RegCloseKey(key);
  }
  return found;
}

// Turned off, a type keeps nothing that names the program, whether the program still had it or
// another had taken it over; the earlier program's values come back where there were any, and
// with the last type the program's registration as a media client and an application goes.
TEST(FileTypes, TurnedOffATypeKeepsNothingThatNamesTheProgram) {
  struct Row {
    const char* label;
    bool admin;
    bool takenOver;  // another program made the default since
  } rows[] = {
      {"administrator", true, false},
      {"ordinary user", false, false},
      {"administrator, taken over", true, true},
      {"ordinary user, taken over", false, true},
  };
  const std::wstring fileExts = L"software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Sandbox sandbox(true);
    // Only .wma gets an earlier Application value; .mp3 has none. The two types thus cover a
    // restore with something to give back and one without. It is written before SetAdmin because
    // it belongs in the machine hive in every row.
    Write(HKEY_LOCAL_MACHINE, fileExts + L".wma", L"Application", L"other.exe");
    sandbox.SetAdmin(row.admin);
    for (const wchar_t* extension : {L"mp3", L"wma"}) {
      BackupFileExtRegister(extension);
      RegisterFileExt(extension, L"", L"", kCommand, L"", kIcon);
    }
    EXPECT_TRUE(IsFileExtRegistered(L"mp3", kCommand, kIcon)) << "each type registered, the first too";
    EXPECT_TRUE(IsFileExtRegistered(L"wma", kCommand, kIcon));
    EXPECT_FALSE(IsFileExtRegistered(L"m3u", kCommand, kIcon)) << "a type not claimed is not registered";
    // The taker writes to the user's hive in the administrator's row as well. User classes win
    // over machine classes, so this becomes the effective default even though the program's own
    // association is still in the machine hive.
    if (row.takenOver) Write(HKEY_CURRENT_USER, L"software\\Classes\\.mp3", nullptr, L"Taker.mp3");
    // The types are turned off one at a time: .mp3 goes while .wma is still registered, so what
    // the types share, such as the media client key, must survive this call and go only with the
    // next one.
    RestoreFileExtRegister(L"mp3", kCommand, kIcon);
    EXPECT_TRUE(IsFileExtRegistered(L"wma", kCommand, kIcon)) << "the other type stays";
    EXPECT_EQ(Read(row.admin ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                   L"software\\clients\\Media\\Lumetra Software Player", nullptr),
              L"Lumetra Software Player")
        << "still a media client";
    RestoreFileExtRegister(L"wma", kCommand, kIcon);
    const std::vector<std::wstring> keys = {
        fileExts + L".mp3",
        fileExts + L".wma",
        L"software\\Classes\\.mp3",
        L"software\\Classes\\.wma",
        L"software\\Classes\\LumetraJukebox.MP3",
        L"software\\Classes\\LumetraJukebox.MP3\\shell\\open\\command",
        L"software\\Classes\\LumetraJukebox.WMA\\DefaultIcon",
        L"software\\clients\\Media\\Lumetra Software Player",
        L"software\\clients\\Media\\Lumetra Software Player\\Shell\\open\\command",
        kCapabilities,
        kCapabilities + L"\\Startmenu",
        L"Software\\RegisteredApplications",
    };
    // Both hives are searched whatever the row, so an entry left in the hive that the row does not
    // normally use is caught too.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      for (const wchar_t* part : {L"lumetra", L"/opt/lumetra"})
        EXPECT_EQ(Naming(root, keys, part), std::vector<std::wstring>{})
            << (root == HKEY_CURRENT_USER ? "user" : "machine");
    // This is the parent of the Capabilities key, so removing the capabilities alone is not
    // enough: the parent must go as well once nothing is left in it.
    EXPECT_FALSE(KeyExists(row.admin ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, L"Software\\Lumetra")) << "emptied";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\Classes\\LumetraJukebox.MP3"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"software\\Classes\\LumetraJukebox.WMA"));
    if (row.admin) {
      EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, fileExts + L".wma", L"Application"), L"other.exe") << "given back";
    }
    if (row.takenOver) {
      EXPECT_EQ(Read(HKEY_CURRENT_USER, L"software\\Classes\\.mp3", nullptr), L"Taker.mp3") << "the taker's stays";
    }
  }
}

TEST(FileTypes, PlayLogChoice) {
  Sandbox sandbox;
  // The variable starts as true so that a call that finds no choice, yet writes false, would be
  // noticed.
  bool upload = true;
  EXPECT_FALSE(lumetra::win32::GetTrackPreferences(upload)) << "no choice stored";
  EXPECT_TRUE(upload) << "left unchanged";
  // The plain function folds two cases into 0: no choice stored, and a stored refusal. Only
  // GetTrackPreferences tells them apart, through its return value.
  EXPECT_EQ(_GetTrackPreferences(), 0);
  lumetra::win32::TrackPreferences(true);
  EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, L"software\\lumetra\\settings", L"UploadPlayLogs"), 1u);
  EXPECT_EQ(_GetTrackPreferences(), 1);
  _TrackPreferences(false);
  // A stored false is still a choice: the call returns true and changes upload from true to false.
  EXPECT_TRUE(lumetra::win32::GetTrackPreferences(upload));
  EXPECT_FALSE(upload);
  {
    // The inner scope ends the writer's lifetime before the value is read again.
    lumetra::win32::CRegistry key;
    key.Create(HKEY_CURRENT_USER, L"software\\lumetra\\settings");
    // A stored 0xFFFFFFFF must read as no choice, not as a yes, although it is not zero.
    key.SetDword(L"UploadPlayLogs", 0xFFFFFFFF);
  }
  EXPECT_FALSE(lumetra::win32::GetTrackPreferences(upload));
  EXPECT_EQ(_GetTrackPreferences(), 0);
  std::string version;
  _GetVersion(version);
  EXPECT_EQ(version, "2.1.2370.0000");
}

// The installer's settings: run as an administrator they make the machine-wide settings key
// on a fresh machine; run without, they land under the user and the machine stays untouched.
TEST(InstallerSettings, MakeTheMachineKeyWithAdministratorRights) {
  for (const HiveRow& row : kHiveRows) {
    Sandbox sandbox(row.admin);
    // An assertion that stops the test is used because the later check on this key shows nothing
    // if the key existed before the call.
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings"));
    // Two values with a common beginning are planted: "view,lmtime" must be removed and "view"
    // kept, so the removal has to go by the whole name.
    Write(HKEY_CURRENT_USER, L"software\\lumetra\\settings", L"view,lmtime", L"old");
    Write(HKEY_CURRENT_USER, L"software\\lumetra\\settings", L"view", L"kept");
    _RegisterSettings("/opt/lumetra");
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings"), row.admin) << row.label;
    const std::wstring key = L"software\\lumetra\\settings";
    EXPECT_EQ(Read(row.machineSide, key, L"InstallDir"), L"/opt/lumetra") << row.label;
    EXPECT_EQ(Read(row.machineSide, key, L"Version"), L"2.1.2370.0000") << row.label;
    EXPECT_EQ(Read(row.machineSide, key, L"ExeName"), L"lumetra.jukebox") << row.label;
    // FirstRun and AlwaysOnTop belong to the user in both rows, while InstallDir, Version and
    // ExeName follow the row's hive.
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, key, L"FirstRun"), 1u);
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, key, L"AlwaysOnTop"), 1u);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, key, L"view,lmtime"), L"<missing>") << row.label;
    EXPECT_EQ(Read(HKEY_CURRENT_USER, key, L"view"), L"kept") << row.label;
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L"lumetra", nullptr), L"URL:Lumetra Protocol") << row.label;
    // An empty string here means the value exists without text; had it not been written, Read
    // would return "<missing>".
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L"lumetra", L"URL Protocol"), L"");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L"lumetra\\DefaultIcon", nullptr), L"/opt/lumetra/lumetra.jukebox,0");
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L"lumetra\\shell\\open\\command", nullptr),
              L"\"/opt/lumetra/lumetra.jukebox\" -play \"%1\"")
        << row.label;
    // The merged reads above cannot tell which hive holds the protocol. This one does: the user's
    // classes have it only when the installer runs without administrator rights.
    EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\lumetra"), !row.admin) << row.label;
  }
}

class FlashObjects : public lumetra::testing::SandboxTest {
protected:
  std::string Base() {
    wchar_t folder[MAX_PATH] = {0};
    // The last argument asks for the folder to be created when it does not exist yet, so the path
    // can be used in a fresh sandbox.
    SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE);
    std::wstring wide = folder;
    // Each wide character is narrowed to one char, which keeps the path intact only while it is
    // plain ASCII.
    return std::string(wide.begin(), wide.end()) + "/Macromedia/Flash Player";
  }
  void Make(const std::string& relative) { lumetra::testing::WriteFile(Base() + "/" + relative, "x"); }
  bool Exists(const std::string& relative) { return fs::exists(Base() + "/" + relative); }
  void SetServiceFolders(const wchar_t* names) {
    Write(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", L"flash.service.folders", names);
  }
};

TEST_F(FlashObjects, WhatEachFlagDeletes) {
  struct Row {
    const char* label;
    const wchar_t* names;  // null: the default setting
    bool service, all;
    bool serviceGone, otherGone, lookalikeGone, settingsGone;
  } rows[] = {
      {"neither flag", nullptr, false, false, false, false, false, false},
      {"service objects", nullptr, true, false, true, false, false, true},
      {"all objects, service flag ignored", nullptr, true, true, true, true, true, true},
      {"an empty name deletes nothing", L"", true, false, false, false, false, false},
      {"names with empty parts", L" ;lumetra.com; ;", true, false, true, false, false, true},
  };
  // The rows share one fixture sandbox, so each builds its files anew and the end of the loop
  // removes both the tree and the setting; otherwise a row would start with the previous row's
  // names.
  for (const Row& row : rows) {
    Make("#SharedObjects/AB12/lumetra.com/player.sol");
    Make("#SharedObjects/AB12/other.org/game.sol");
    // This name ends in "lumetra.com", so matching by suffix or by substring would delete it along
    // with the service's folder.
    Make("#SharedObjects/AB12/notlumetra.com/x.sol");
    Make("macromedia.com/support/flashplayer/sys/#lumetra.com/settings.sol");
    // A null leaves the setting unwritten, while an empty string is stored, which makes them
    // different cases. In " ;lumetra.com; ;" only the middle name counts: a blank part joined to a
    // path would point at the parent folder and take other services' objects with it.
    if (row.names) SetServiceFolders(row.names);
    _ClearFlashObjects(row.service, row.all);
    EXPECT_EQ(!Exists("#SharedObjects/AB12/lumetra.com"), row.serviceGone) << row.label;
    EXPECT_EQ(!Exists("#SharedObjects/AB12/other.org"), row.otherGone) << row.label;
    EXPECT_EQ(!Exists("#SharedObjects/AB12/notlumetra.com"), row.lookalikeGone) << row.label << ": a whole name only";
    EXPECT_EQ(!Exists("macromedia.com/support/flashplayer/sys/#lumetra.com"), row.settingsGone)
        << row.label << ": the settings folder keeps a domain under #";
    // The folder itself must outlive a clean-up limited to the service; when all objects are
    // deleted, this check accepts either outcome.
    EXPECT_TRUE(Exists("#SharedObjects") || row.all) << row.label;
    lumetra::testing::RemoveTree(Base());
    HKEY key = nullptr;
    // The key may not exist after rows that stored no names, so failing to open it is simply
    // skipped.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, L"flash.service.folders");
      RegCloseKey(key);
    }
  }
}

// The walker follows linked folders; the clean-up never deletes through one, and the vendor
// setting cannot lead it out of Flash Player's folder.
TEST_F(FlashObjects, DeletesNothingOutsideFlashPlayersFolder) {
  std::string outside = sandbox_.Path("outside");
  // The files outside copy the names the clean-up looks for: "lumetra.com" as seen through the
  // link, and "support/flashplayer/sys" as reached through the vendor setting. Each would be
  // deleted if the clean-up got that far.
  lumetra::testing::WriteFile(outside + "/lumetra.com/keep.txt", "x");
  lumetra::testing::WriteFile(outside + "/support/flashplayer/sys/keep.txt", "x");
  Make("#SharedObjects/AB12/lumetra.com/player.sol");
  // The link sits beside the service's real folder, whose creation just above also provides the
  // parent directory that the link needs.
  fs::create_symlink(outside, Base() + "/#SharedObjects/AB12/linked");
  _ClearFlashObjects(true, false);
  // This shows that the clean-up did run on this tree, without which the surviving file outside
  // would prove nothing.
  EXPECT_FALSE(Exists("#SharedObjects/AB12/lumetra.com")) << "the service's own folder goes";
  EXPECT_TRUE(fs::exists(outside + "/lumetra.com/keep.txt")) << "nothing behind a link";

  std::string up = fs::relative(outside, Base()).string();  // ../../.. up to the sandbox, then outside
  // The vendor setting takes the place of the "macromedia.com" folder. With this relative path,
  // appending "support/flashplayer/sys" would lead to the folder outside, so a value made of
  // several path parts must not be followed.
  Write(HKEY_LOCAL_MACHINE, L"software\\lumetra\\settings", L"flash.vendor.folder", std::wstring(up.begin(), up.end()));
  fs::create_directories(Base() + "/#SharedObjects");
  _ClearFlashObjects(false, true);
  EXPECT_TRUE(fs::exists(outside + "/support/flashplayer/sys/keep.txt")) << "a vendor name is one folder";
}

}  // namespace
