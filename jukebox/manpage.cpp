// lumetra.jukebox.manpage: writes the manual page of the main program, lumetra.jukebox(1), to
// the file named on its command line. Its options are the "-h" text's lines (HelpLines.h), one
// paragraph a switch; the companion programs' switches, the files and the environment follow.
// Run by the build; the install rules put the page in section 1.
#include "jukebox/HelpLines.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The text for troff: backslashes and hyphens escaped, a leading dot or quote made plain.
std::string Roff(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    if (c == L'\\')
      out += "\\e";
    else if (c == L'-')
      out += "\\-";
    else if (c < 0x80)
      out += static_cast<char>(c);
    else
      out += "?";  // the help text is ASCII; nothing else is written
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::wstring Trim(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return L"";
  size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

// One help line as a tagged paragraph: the switch in bold, its argument in italics (without the
// angle brackets), then what it does.
std::string Option(const std::wstring& line) {
  const std::wstring text = Trim(line);
  const size_t tab = text.find(L'\t');
  const std::wstring left = Trim(text.substr(0, tab));
  const std::wstring right = tab == std::wstring::npos ? L"" : Trim(text.substr(tab));
  // "-h, -help, -?": names alone
  const size_t space = left.find(L',') == std::wstring::npos ? left.find(L' ') : std::wstring::npos;
  const std::wstring name = left.substr(0, space);
  std::wstring argument = space == std::wstring::npos ? L"" : Trim(left.substr(space));
  if (argument.size() > 2 && argument.front() == L'<' && argument.back() == L'>')
    argument = argument.substr(1, argument.size() - 2);
  std::string out = ".TP\n\\fB" + Roff(name) + "\\fR";
  if (!argument.empty()) out += " \\fI" + Roff(argument) + "\\fR";
  return out + "\n" + Roff(right) + "\n";
}

const char kHead[] = R"(.TH LUMETRA.JUKEBOX 1 "" "2.1.2370.0000" "Lumetra Software Player"
.SH NAME
lumetra.jukebox \- Lumetra Software Player, personalised radio stations and your music library
.SH SYNOPSIS
.B lumetra.jukebox
.RI [ option " ...]"
.SH DESCRIPTION
.B lumetra.jukebox
plays radio stations made for you, the music files of your library and its playlists, and
copies songs and stations to a portable player.
A second copy started while one runs hands its command line to the first and ends (unless
\fB\-multi_inst\fR is given).
.SH OPTIONS
)";

const char kTail[] = R"(.SH COMPANION PROGRAMS
The programs below lie in the main program's own folder (the private library folder of the
installation, such as
.IR /usr/local/lib/lumetra ).
.TP
\fBlumetra.tray\fR [\fBshowIcon\fR]
The tray program: an icon in the desktop's notification area that starts the player.
\fBshowIcon\fR turns the setting that shows the icon on (a copy that runs shows it at once).
The main program starts it unless \fB\-no_tray_app\fR is given.
.TP
\fBlumetra.portable.service\fR [\fB\-Service\fR | \fB\-RegServer\fR | \fB\-UnregServer\fR]
The portable-device service: it hears players plugged in and starts the tray program with
\fBshowIcon\fR.
Without a switch it runs, as the systemd user unit
.I lumetra.portable.service
runs it
.RB ( "systemctl \-\-user enable \-\-now lumetra.portable.service" ).
\fB\-Service\fR installs it in the program's own service manager, \fB\-RegServer\fR registers it
without that and \fB\-UnregServer\fR removes both.
.TP
\fBlumetra.jukebox.launch\fR [\fB\-RegServer\fR | \fB\-UnregServer\fR | \fB\-Embedding\fR | \fB\-AutoPlay\fR \fIevent\fR \fIdevice\fR]
The AutoPlay handler: a player plugged in starts the main program on its portable views.
\fB\-RegServer\fR and \fB\-UnregServer\fR register and remove the handler, \fB\-Embedding\fR
serves it, and \fB\-AutoPlay\fR hands an event (such as \fBMTPMediaPlayerArrival\fR) of a device
to the registered handler, as the desktop's entry for players does.
.TP
\fBregsvr32\fR [\fB\-s\fR] [\fB\-u\fR] [\fB\-n\fR] [\fB\-i\fR[\fB:\fR\fIcmdline\fR]] \fIlibrary\fR
Registers (or with \fB\-u\fR removes) the classes of a library in the machine's registry, as the
main program does for the AAC source filter and the browser at its first start;
\fB\-n \-i:user\fR registers them for the current user alone, as the first start does without
the rights to the machine's registry.
.SH FILES
.TP
.I ~/.local/share/lumetra/Didivuv
The library, its device library, the window settings and their backups.
.TP
.I ~/.local/state/lumetra/Didivuv
The logs: logging, crashlogs, playlogs and qoslogs.
.TP
.I ~/.cache/lumetra
The art cache and temporary files (Didivuv) and the web pages' cache (webkit).
.TP
.I ~/.config/lumetra/registry
The user's settings.
.TP
.I /var/lib/lumetra
The machine's settings and the registered classes.
.TP
.I ~/.config/mimeapps.list
The desktop's default programs, where the Settings' file types make the player the default.
.SH ENVIRONMENT
.TP
.BR XDG_DATA_HOME ", " XDG_STATE_HOME ", " XDG_CACHE_HOME ", " XDG_CONFIG_HOME
Where the user's files go, in place of the folders above.
.TP
.B XDG_MUSIC_DIR
The music folder, else the one of
.IR ~/.config/user\-dirs.dirs ,
else
.IR ~/Music .
.SH SEE ALSO
.BR xdg\-mime (1),
.BR systemctl (1)
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lumetra.jukebox.manpage OUTPUT\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << kHead << Option(lumetra::kHelpHead);
  for (const wchar_t* line : lumetra::kHelpLines) out << Option(line);
  out << kTail;
  out.flush();
  return out ? 0 : 1;
}
