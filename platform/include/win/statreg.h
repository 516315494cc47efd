// The ATL registrar (com facility): runs a module's registry scripts (resources of type
// "REGISTRY") to register or unregister its classes, as ATL servers do in DllRegisterServer.
//
// Script syntax, as ATL's: a root key (HKCR, HKCU, HKLM or their long names), then key blocks
// `[NoRemove|ForceRemove|Delete] name [= s 'text' | = d 'n'] { ... }` with values inside as
// `val name = s 'text'` or `val name = d 'n'` (s a string, d a DWORD in decimal or 0x hex,
// e an expandable string). '' is a quote inside a text; %NAME% is replaced from the
// replacement map, %MODULE% being always the module's own path and %% a percent sign.
// Register: a ForceRemove key is deleted with its subtree first; keys are created, values set;
// a Delete key is removed. Unregister: ForceRemove and plain keys go with their subtrees,
// NoRemove keys stay while their sub-keys are processed.
#pragma once

#include <win/base.h>

#ifndef DISP_E_EXCEPTION
#define DISP_E_EXCEPTION (static_cast<HRESULT>(0x80020009L))
#endif

struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;  // null ends the map
  LPCOLESTR szData;
};

// Runs the "REGISTRY" resource of the module (its id as MAKEINTRESOURCEW). S_OK, or the
// HRESULT of the first failure: DISP_E_EXCEPTION for a script that does not parse (nothing is
// written then), the registry's error as an HRESULT, or that of a missing resource.
WINAPI_EXPORT HRESULT AtlUpdateRegistryFromResourceD(HINSTANCE instance, LPCOLESTR resource, BOOL reg,
                                                     _ATL_REGMAP_ENTRY* entries, void* registrar = nullptr);
