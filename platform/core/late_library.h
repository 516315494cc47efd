// Toolkits that only some processes use (WebKitGTK, FFmpeg) are opened at first use instead of
// being linked: a linked one is mapped and relocated in every process that loads the layer,
// which costs more than most of those processes ever run.
#pragma once

#include <span>

namespace lumetra::platform {

// Opens each library by its soname and finds every name in them, the first library that has it
// (or one it loads) winning, into addresses (one per name). The libraries stay loaded for the
// life of the process. False when a library cannot be opened or a name is found in none, after
// a line to the debug output saying which, with what (the toolkit, for that line) in front.
// global makes the libraries' names available to the libraries loaded after them.
bool OpenLateLibraries(const char* what, std::span<const char* const> sonames, std::span<const char* const> names,
                       std::span<void*> addresses, bool global = false);

}  // namespace lumetra::platform
