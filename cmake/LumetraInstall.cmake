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
