// Inside the platform layer: where the Windows places live on this system (the program folder,
// the XDG folders, the machine data folder, the temporary and runtime folders), all moved under
// $LUMETRA_SYSROOT when that is set, and the one way the layer makes folders.
#pragma once

#include <win/base.h>

#include <sys/types.h>

#include <string>

namespace lumetra::platform {

// Whether $LUMETRA_SYSROOT is set (read at each call, so every test's sandbox counts).
bool SysrootSet();
// path moved under $LUMETRA_SYSROOT when that is set; path itself otherwise. path is absolute.
std::string UnderSysroot(const std::string& path);

// $HOME, else the password database's home folder.
std::string HomeFolder();
// An environment variable holding an absolute path, else the fallback (relative values are
// ignored, as the XDG rules ask). Not moved under the sysroot.
std::string EnvFolder(const char* name, const std::string& fallback);

// The XDG folders, not yet moved under the sysroot: $XDG_DATA_HOME (~/.local/share),
// $XDG_CONFIG_HOME (~/.config), $XDG_CACHE_HOME (~/.cache), $XDG_STATE_HOME (~/.local/state),
// the music folder ($XDG_MUSIC_DIR, else the one of user-dirs.dirs, else ~/Music).
std::string DataHome();
std::string ConfigHome();
std::string CacheHome();
std::string StateHome();
std::string MusicFolder();
// The machine's data folder, /var/lib/lumetra, not yet moved under the sysroot.
std::string MachineDataFolder();

// The temporary folder without a trailing "/" (see GetTempPathW).
std::string TempFolder();
// The folder of the running program, without a trailing "/"; empty when unknown. Never moved.
std::string ProgramFolder();
// The folder of the data files delivered with the program, without a trailing "/": the program's
// folder when they lie beside it (as in a build tree), else the data folder the install rules put
// them in (the build's LUMETRA_INSTALLED_DATA, relative to the program's folder), else the
// program's folder. Never moved.
std::string ProgramDataFolder();

// The user's runtime folder for named objects and sockets: $XDG_RUNTIME_DIR/lumetra, else
// /tmp/lumetra-<uid>, under the sysroot; made with mode 0700 and refused when it belongs to
// someone else or is a link. Empty with the last error set on failure.
std::string RuntimeFolder();

// Creates the folder and its missing parents, each new level with mode. 0 when the folder is
// there afterwards, else the errno of the failure (EEXIST when something that is not a folder
// stands in the way).
int MakeFolders(const std::string& path, mode_t mode = 0777);

}  // namespace lumetra::platform
