// The net facility's COM classes as the layer's class table creates them: the MSXML request
// object and the DOM document. Each returns the asked-for interface with one reference.
#pragma once

#include "win/unknwn.h"

namespace lumetra::net {

HRESULT CreateXmlHttpRequest(REFIID riid, void** object);
HRESULT CreateDomDocument(REFIID riid, void** object);

}  // namespace lumetra::net
