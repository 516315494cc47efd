// What an installed program needs before it can play: the classes it loads from the machine's
// registry (the AAC source filter, the web browser control and the AutoPlay launcher) registered
// as regsvr32 and the launcher's "-RegServer" register them, from the program's own folder, when
// a class is not registered or its server's file is gone. Where the machine's registry may not be
// written, the libraries are registered for the current user alone (regsvr32 -n -i:user), and
// the diag log says which command registers them for every user (as the README's install part
// does).
#pragma once

#include "shared/IApp.h"

// Called once by the entry function right after the application object is initialised.
void RegisterMissingClasses(lumetra::IApp* app);
