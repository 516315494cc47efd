# The install rules: `cmake --install` puts the programs and their private libraries in one
# private folder (RUNPATH $ORIGIN, the main program linked from bin/), the data files in the
# shared data folder, and what makes them a desktop program: the menu entries, icons, AppStream
# metainfo, the man page and the portable-device service's systemd user unit.
#
# Included before the deliverables (the places below are facts the layer is built with);
# lumetra_install() is called once every target exists.
include(GNUInstallDirs)

set(LUMETRA_INSTALL_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/lumetra)
set(LUMETRA_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/lumetra)
# How an installed program finds its data files from its own folder; relative, so the tree
# works wherever it is installed.
file(RELATIVE_PATH LUMETRA_INSTALLED_DATA /prefix/${LUMETRA_INSTALL_PRIVATE_DIR} /prefix/${LUMETRA_INSTALL_DATA_DIR})
set(LUMETRA_INSTALL_ICONS_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# The install rules, once every target exists. What is not built (a program whose toolkit is
# missing) is left out.
function(lumetra_install)
  set(private ${LUMETRA_INSTALL_PRIVATE_DIR})
  # the programs and the libraries they load, one folder: their RUNPATH is $ORIGIN
  set(programs lumetra.jukebox lumetra.tray lumetra.portable.service lumetra.jukebox.launch regsvr32 lumetra.chooser)
  set(libraries lumetra.platform lumetra.bsu lumetra.shared lumetra.library lumetra.portable lumetra.browser
      lumetra.player lumetra.gui lumetra.scrobbler lumetra.dec.aacv2)
  foreach(target ${programs})
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${private})
    endif()
  endforeach()
  foreach(target ${libraries})
    install(TARGETS ${target} LIBRARY DESTINATION ${private})
  endforeach()
  # The build's RUNPATH also names the build's own folder, which CMake's rewrite at install may
  # leave in place: each installed file gets $ORIGIN alone.
  install(CODE "
    file(GLOB installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${private}/*\")
    foreach(file \${installed})
      if(NOT IS_SYMLINK \"\${file}\")
        file(RPATH_SET FILE \"\${file}\" NEW_RPATH \"\\\$ORIGIN\")
      endif()
    endforeach()")
  # the main program on PATH: a relative link, so the tree may be moved as a whole
  file(RELATIVE_PATH link_target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${private}/lumetra.jukebox)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${link_target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumetra.jukebox\"
         SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumetra.jukebox\")
    # in install_manifest.txt as well, which the uninstall follows
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumetra.jukebox\")")

  # the data files, found from the private folder through LUMETRA_INSTALLED_DATA
  set(data ${LUMETRA_INSTALL_DATA_DIR})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/Skins DESTINATION ${data})
  install(FILES ${CMAKE_SOURCE_DIR}/data/blank.html ${CMAKE_SOURCE_DIR}/data/dbversion.xml
          ${CMAKE_SOURCE_DIR}/data/logging.cfg DESTINATION ${data})
  install(FILES ${LUMETRA_DEJAVU_DIR}/DejaVuSans.ttf ${LUMETRA_DEJAVU_DIR}/DejaVuSans-Bold.ttf
          DESTINATION ${data}/Skins/Slate)
  install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION ${data}/Skins/Slate
          RENAME DejaVu-copyright.txt)

  # the desktop: menu entries, icons, metainfo, the manual page and the service's user unit
  set(desktop ${CMAKE_SOURCE_DIR}/desktop)
  # one picture: the player's and the tray program's icon (the name a status-notifier host shows
  # before the tray's own pixels)
  foreach(program lumetra.jukebox lumetra.tray)
    foreach(size 16 24 32 48 64 128 256)
      install(FILES ${CMAKE_SOURCE_DIR}/data/icons/lumetra-${size}.png
              DESTINATION ${LUMETRA_INSTALL_ICONS_DIR}/${size}x${size}/apps RENAME ${program}.png)
    endforeach()
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/lumetra.svg DESTINATION ${LUMETRA_INSTALL_ICONS_DIR}/scalable/apps
            RENAME ${program}.svg)
  endforeach()
  install(FILES ${desktop}/com.lumetra.Lumetra.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${LUMETRA_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The menu entries and the user unit name their programs by the full path, which only the
  # install knows (the prefix may be given to `cmake --install`).
  install(CODE "set(LUMETRA_INSTALLED_PROGRAMS \"\${CMAKE_INSTALL_PREFIX}/${private}\")
    set(LUMETRA_INSTALLED_BIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(LUMETRA_INSTALLED_ENTRIES \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    set(LUMETRA_INSTALLED_UNITS \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
    set(LUMETRA_ENTRY_SOURCES \"${desktop}\")
    set(LUMETRA_ENTRY_OUTPUT \"${CMAKE_BINARY_DIR}/desktop\")")
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/LumetraInstallEntries.cmake)

  # Installed in place (no DESTDIR staging a package), the README's post-install part: the
  # classes registered in the machine's settings, the desktop database made again.
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/LumetraPostInstall.cmake)
endfunction()
