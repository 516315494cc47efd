// The main program's "-h" text: its title, the line of the help switches, then one line a
// switch in table order ("  -switch <argument>", tabs, what it does). The help box shows them
// (CommandLine.cpp); the build makes the manual page from them (manpage.cpp).
#pragma once

namespace lumetra {

inline constexpr wchar_t kHelpTitle[] = L"Command line options:";
inline constexpr wchar_t kHelpHead[] = L"  -h, -help, -?\t\tThis command line help option dialog.";
inline constexpr const wchar_t* kHelpLines[] = {
    L"  -add_to_db <file>\t\tAdd this file to the database.",
    L"  -add_to_playlist <file>\tAdd this file to the playlist.",
    L"  -db_file <dbfile.db3>\tUse this database.",
    L"  -devicedb_file <dbfile.db3>\tUse this device database.",
    L"  -execute <params>\tExecute command (with parameters).",
    L"  -feedback \"text\"\t\tSend feedback to Lumetra.",
    L"  -library\t\t\tStart Didivuv in the Library Tab.",
    L"  -multi_inst\t\tAllow multiple simultaneous instances of application.",
    L"  -no_crash_check\t\tIgnore crash check on startup.",
    L"  -no_first_run_check\tIgnore the first run check.",
    L"  -no_scrobbler\t\tDisable automatically activating the scrobbler.",
    L"  -no_tray_app\t\tDisable automatically starting the tray app.",
    L"  -nowplaying\t\tStart Didivuv in the Now Playing Tab.",
    L"  -play <file>\t\tPlay this file.",
    L"  -playlist\t\t\tStart Didivuv in the Playlists Tab.",
    L"  -portable\t\tStart Didivuv in the Portable Tab.",
    L"  -reset_account\t\tReset radio account.",
    L"  -skin_file <skinfile.xml>\tUse this skin.",
    L"  -stations\t\tStart Didivuv in the Stations Tab.",
    L"  -upload_logs\t\tUpload logs at startup.",
    L"  -upload_url <url>\t\tUpload logs using this URL.",
    L"  -verbose\t\tVerbose logging.",
};

}  // namespace lumetra
