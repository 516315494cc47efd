// The shell facility's COM classes as the layer's class table creates them.
#pragma once

#include "win/unknwn.h"

namespace lumetra::shell {

HRESULT CreateApplicationAssociationRegistration(REFIID riid, void** object);

}  // namespace lumetra::shell
