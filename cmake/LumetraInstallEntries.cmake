# Run by `cmake --install`: the menu entries and the portable-device service's user unit name
# their programs by the full path, which only the install knows (the prefix may be given to
# `cmake --install`), so that a desktop finds them with the prefix off PATH as well.
# LUMETRA_INSTALLED_PROGRAMS is the installed private folder, LUMETRA_INSTALLED_BIN the folder
# of the main program's link, LUMETRA_INSTALLED_ENTRIES the folder of desktop entries,
# LUMETRA_INSTALLED_UNITS the folder of user units; LUMETRA_ENTRY_SOURCES the folder of the
# templates and LUMETRA_ENTRY_OUTPUT the build's folder for the made files.

# A desktop entry's string: its backslashes escaped.
function(lumetra_entry_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A program's path as the first word of an Exec line: "%" doubled; quoted, with the characters
# a quoted word escapes, only where it holds a reserved character, since the generic xdg-mime
# takes the first word as it stands.
function(lumetra_exec_word out path)
  string(REPLACE "%" "%%" word "${path}")
  if(word MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" word "${word}")
    set(word "\"${word}\"")
  endif()
  lumetra_entry_string(word "${word}")
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

set(program "${LUMETRA_INSTALLED_BIN}/lumetra.jukebox")
lumetra_exec_word(LUMETRA_PROGRAM "${program}")
lumetra_entry_string(LUMETRA_PROGRAM_PATH "${program}")
lumetra_exec_word(LUMETRA_LAUNCHER "${LUMETRA_INSTALLED_PROGRAMS}/lumetra.jukebox.launch")
set(LUMETRA_PORTABLE_SERVICE "${LUMETRA_INSTALLED_PROGRAMS}/lumetra.portable.service")

set(entries lumetra.jukebox.desktop lumetra.jukebox.address.desktop lumetra.jukebox.launch.desktop)
foreach(name ${entries} lumetra.portable.service)
  configure_file("${LUMETRA_ENTRY_SOURCES}/${name}.in" "${LUMETRA_ENTRY_OUTPUT}/${name}" @ONLY)
endforeach()
foreach(name ${entries})
  file(INSTALL "${LUMETRA_ENTRY_OUTPUT}/${name}" DESTINATION "${LUMETRA_INSTALLED_ENTRIES}")
endforeach()
file(INSTALL "${LUMETRA_ENTRY_OUTPUT}/lumetra.portable.service" DESTINATION "${LUMETRA_INSTALLED_UNITS}")
