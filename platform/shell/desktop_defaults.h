// Inside the shell facility: the desktop's own file associations, as the freedesktop.org rules
// and Debian's xdg-mime read and write them. A file name extension's types come from
// shared-mime-info's globs; a type's default is the first entry of the user's and the system's
// mimeapps.list files that names an installed program, else the desktop database's, else the
// entry of the highest InitialPreference that lists the type. Every folder is moved under
// $LUMETRA_SYSROOT; the programs are looked for on $PATH as they are.
#pragma once

#include <string>
#include <vector>

namespace lumetra::platform::desktop {

// The types the globs give the extension (".mp3"): those of the highest weight, in the order
// of the files; none when no glob names it.
std::vector<std::string> TypesOf(const std::wstring& extension);

// The desktop's default entry for the type, as xdg-mime's generic query answers it (a desktop
// file name such as "lumetra.jukebox.desktop"); empty when there is none.
std::string DefaultEntry(const std::string& type);

// The program an entry starts: the first word of its Exec line found on $PATH, links followed;
// empty when the entry or its program is missing.
std::string EntryProgram(const std::string& entry);

// The entries that start the program (a path, links followed) and list the type, in the order
// of the data folders; the first is the one made the default. An entry names its program by
// the full path or by a name on $PATH; one whose TryExec program is missing does not count.
std::vector<std::string> EntriesOf(const std::string& program, const std::string& type);

// The installed entry of a program (a path, links followed), for what the desktop shows of it
// (a notification's application): one whose Exec starts it, the one named after it first, else
// one that starts a program of its folder (the application's main program, for a companion
// beside it); its name without ".desktop" and its Name, empty when there is none.
struct ProgramEntry {
  std::string id, name;
};
ProgramEntry EntryOfProgram(const std::string& program);

// The program a command line of the registry's kind starts: its first word, quoted or not,
// links followed; empty when that is no file.
std::string CommandProgram(const std::wstring& command);

// The value of the type's line in the user's mimeapps.list, under [Default Applications]; false
// when there is no such line.
bool UserDefault(const std::string& type, std::string& value);
// Sets the type's line to the value as `xdg-mime default` writes it, or (remove) takes the line
// out; false when the file cannot be written.
bool SetUserDefault(const std::string& type, const std::string& value);
bool RemoveUserDefault(const std::string& type);

// Of the default-programs object (default_programs.cpp), which makes an application the desktop's
// default and keeps each earlier default: gives the earlier default back for each type whose
// extension the registry no longer gives the application's program identifier, where the
// user's line still names the application's entry.
void GiveBackReleasedDefaults();

// The icon name the notification area gives a program's item: the program's file name, when the
// hicolor theme of a data folder holds an application icon of that name (the install rule puts
// one there for the tray program); empty otherwise.
std::string InstalledIconName(const std::string& program);

// Rebuilds the desktop database of the user's own entries (update-desktop-database, not waited
// for) when the user has a folder of entries; a tool still running after limitMs is ended.
void RefreshUserDatabase(int limitMs = 60000);

}  // namespace lumetra::platform::desktop
