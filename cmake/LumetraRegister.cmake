# Run by `cmake --install` after the files are in place: installed in place (no DESTDIR staging
# a package), the classes the player loads from the machine's settings (the AAC source filter,
# the web browser control, the AutoPlay launcher) are registered by the README's post-install
# commands, so that the player plays a local .aac at once for every user. Without the rights to
# write the machine's settings the install still succeeds and names the commands; a package runs
# them once it is unpacked. LUMETRA_INSTALLED_PROGRAMS is the installed private folder.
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
