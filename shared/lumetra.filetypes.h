// File types, default programs and installer settings: the main program as the handler of
// .MP3, .WMA and .M3U and the undoing of it, its default-programs registration, the settings an
// installer writes (install folder, version, first-run flag, the "lumetra" URL protocol), the
// user's choice about uploading play logs, and the clean-up of Flash Player shared objects.
// The registrations are this system's registry entries; the desktop's own are left alone.
#pragma once

#include <string>

// Wide forms, for the user interface's file-association control. None throws.
void RegisterFileExt(const std::wstring& extension, const std::wstring& unused1, const std::wstring& unused2,
                     const std::wstring& command, const std::wstring& description, const std::wstring& icon);
bool IsFileExtRegistered(const std::wstring& extension, const std::wstring& command, const std::wstring& icon);
void BackupFileExtRegister(const std::wstring& extension);
// Gives the earlier program back where this one has the type; what names this program goes
// either way, with its registration once it claims no type.
void RestoreFileExtRegister(const std::wstring& extension, const std::wstring& command, const std::wstring& icon);
void RegisterSettings(const std::wstring& installFolder);

// ANSI forms for an installer: every argument converted from the ANSI code page.
void _RegisterFileExt(const char* extension, const char* unused1, const char* unused2, const char* command,
                      const char* description, const char* icon);
void _BackupFileExtRegister(const char* extension);
bool _GetMP3Assoication(const char* command, const char* icon);
// Creates the machine-wide settings key when run with administrator rights.
void _RegisterSettings(const char* installFolder);
void _TrackPreferences(bool upload);
int _GetTrackPreferences();
void _GetVersion(std::string& version);
// With all set, empties both Flash Player folders; else with service set, deletes the folders
// named after the service's domains (whole path parts, never an empty name).
void _ClearFlashObjects(bool serviceObjects, bool allObjects);

namespace lumetra::win32 {

bool IsDefaultAppVista(bool* isDefault);
bool SetDefaultAppVista();
void TrackPreferences(bool upload);
bool GetTrackPreferences(bool& upload);
void _RestoreFileExt(const char* extension, const char* command, const char* icon);

}  // namespace lumetra::win32
