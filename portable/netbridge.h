// The network bridge's module state and its operations on adapters: discovery of the player's
// network function and the public route, the link monitor's pass, and the TCP/IP settings of
// adapters. GUID texts are upper case with braces.
#pragma once

#include "shared/IApp.h"

#include <win/setupapi.h>

#include <list>
#include <mutex>
#include <string>

namespace lumetra::netbridge {

// The part of the bridge's module state these operations use.
void SetBridgeApp(lumetra::IApp* app);
lumetra::IApp* BridgeApp();
// The active sharing pair, read and written under its own lock by every thread.
void SetActivePair(const std::wstring& publicGuid, const std::wstring& privateGuid);
void GetActivePair(std::wstring& publicGuid, std::wstring& privateGuid);

// The step texts of the string table (ids 101 to 112); throws CException for an unknown id.
std::wstring LoadText(unsigned id);

// Adapter discovery.
HRESULT GetNICGuidsFromPnPInstanceId(const wchar_t* instanceId, std::list<std::wstring>& guids);
int IsLumetraPortableEthernet(HDEVINFO set, SP_DEVINFO_DATA* device);
HRESULT GetBestNetworkConnection(std::wstring* publicGuid);

// The link monitor.
bool GetPrivateConnectionAddress(DWORD* address, DWORD* mask, DWORD* index);
void LogPrivateInterfaceInfo();

// TCP/IP settings of an adapter.
HRESULT GetNICNameFromNICGuid(const wchar_t* guid, std::wstring* name);
HRESULT GetIPPropertiesFromNICGuid(const wchar_t* guid, bool* dhcp, std::wstring* address, std::wstring* mask,
                                   std::wstring* gateway, std::wstring* primaryDns, std::wstring* secondaryDns);
HRESULT ChangeIPSettings(const wchar_t* privateGuid);
// The netsh command line for a connection name: the name as one argument by the command-line
// rules (quotes escaped); empty for a name no command line may carry (control characters).
std::wstring NetshCommandLine(const std::wstring& program, const std::wstring& verb, const std::wstring& name,
                              const std::wstring& tail);
// How long one netsh run may take (30 s unless set).
void SetToolTimeLimit(DWORD milliseconds);

}  // namespace lumetra::netbridge
