// Inside the device facility: what its files share.
#pragma once

#include <win/mswmdm.h>

#include <functional>
#include <string>

namespace lumetra::device {

// The revision the manager object reports unless a test sets another.
constexpr DWORD kDefaultRevision = 0x000A0000;

// The device's canonical name (IWMDMDevice2), empty when it has none.
std::wstring CanonicalNameOf(IWMDMDevice* device);
void SetRevision(DWORD revision);

// Every device source makes a file from a transfer through this: write gets the descriptor of
// a new temporary file beside target (its name starts with prefix) and answers S_OK or its
// failure; only a whole file is put at target, over an existing one only with overwrite
// (WMDM_E_EXISTS otherwise, also for one that appeared meanwhile). A failure leaves what was at
// target, and no temporary file.
HRESULT WriteWholeFile(const std::string& target, const char* prefix, bool overwrite,
                       const std::function<HRESULT(int fd)>& write);

}  // namespace lumetra::device
