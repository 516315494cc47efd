// Inside the device facility: what its files share.
#pragma once

#include <win/mswmdm.h>

#include <string>

namespace lumetra::device {

// The revision the manager object reports unless a test sets another.
constexpr DWORD kDefaultRevision = 0x000A0000;

// The device's canonical name (IWMDMDevice2), empty when it has none.
std::wstring CanonicalNameOf(IWMDMDevice* device);
void SetRevision(DWORD revision);

}  // namespace lumetra::device
