# Run by `cmake --install` once the files are in place. Installed in place (no DESTDIR staging a
# package, whose own post-install does this), it does what the README's post-install part says:
# the classes the player loads from the machine's settings (the AAC source filter, the web
# browser control, the AutoPlay launcher) are registered, so that the player plays a local .aac
# at once for every user, and the desktop database of the installed entries is made again, which
# GIO-based desktops read a folder's entries' types from. Without the rights to write the
# machine's settings the install still succeeds and names the commands.
# LUMETRA_INSTALLED_PROGRAMS is the installed private folder, LUMETRA_INSTALLED_ENTRIES the
# installed folder of desktop entries.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()

function(lumetra_register server)
  if(NOT EXISTS "${server}")
    return()
  endif()
  string(JOIN " " shown ${ARGN})
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
  if(failed)
    message(STATUS "Not registered in the machine's settings; as root run: ${shown}")
  else()
    message(STATUS "Registered: ${shown}")
  endif()
endfunction()

set(lib "${LUMETRA_INSTALLED_PROGRAMS}")
foreach(library liblumetra.dec.aacv2.so liblumetra.browser.so)
  lumetra_register("${lib}/${library}" "${lib}/regsvr32" -s "${lib}/${library}")
endforeach()
lumetra_register("${lib}/lumetra.jukebox.launch" "${lib}/lumetra.jukebox.launch" -RegServer)

find_program(LUMETRA_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(LUMETRA_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${LUMETRA_UPDATE_DESKTOP_DATABASE}" -q "${LUMETRA_INSTALLED_ENTRIES}")
  message(STATUS "Desktop database made again: ${LUMETRA_INSTALLED_ENTRIES}")
endif()
