// The network bridge's module state and its operations on adapters: discovery of the player's
// network function and the public route, the link monitor's pass, and the TCP/IP settings of
// adapters. GUID texts are upper case with braces.
#pragma once

#include "shared/IApp.h"

#include <win/netcon.h>
#include <win/setupapi.h>
#include <win/window.h>

#include <boost/function.hpp>

#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace lumetra::netbridge {

// ---- entry points: the tray program calls these on its GUI thread, which runs a message loop
// for the bridge's hidden window; ResetICS and TeardownICS on the same thread.
long SetupICS(lumetra::IApp* app, HWND window, unsigned int iconId, boost::function<void()> busy,
              boost::function<void()> idle);
long ResetICS();
long TeardownICS();

// A balloon on the caller's notification icon: information for a success code, error for a
// failure. Nothing without a caller window.
void ShowBalloonHelp(const std::wstring& text, HRESULT result);
void HideBalloonHelp();

// The bridge's module operations.
HRESULT CanNetbridgeRun();
HRESULT KillPublicICS();
HRESULT ScanSystemForPreconnectedDevices();
HRESULT HandleBridge(const wchar_t* deviceName, WPARAM event);
HRESULT HandleDevice(WPARAM event, const std::list<std::wstring>& adapterGuids);
HRESULT ToggleICS(INetSharingManager* manager, const wchar_t* publicGuid, const wchar_t* privateGuid);
HRESULT RepairICS(INetSharingConfiguration* configuration, SHARINGCONNECTIONTYPE side, bool enable);
HRESULT ClearICSInWMI(SHARINGCONNECTIONTYPE side);

// The hidden window's private messages. WM_ENABLEICS carries in wParam the id of a retry in the
// bridge's own table, never a pointer: the window is reachable from other processes.
constexpr UINT WM_ENABLEICS = WM_USER + 14;
// A timer that a worker thread wants: set on the window's thread, which owns the timers.
constexpr UINT WM_BRIDGETIMER = WM_USER + 15;
constexpr UINT_PTR kLinkMonitorTimer = 100;
constexpr UINT_PTR kBalloonTimer = 200;

// The pause between repeated sharing calls (Sleep unless set; tests count the pauses).
void SetSleeper(std::function<void(DWORD)> sleeper);

// Shared by the bridge's sources: one diag (or perf) log line, a step text printed (indented
// or not) and logged, a result code as the log writes it, GUID texts upper-cased.
void Log(const std::wstring& line, int type = lumetra::IApp::LOGGER_DIAG);
void Step(const std::wstring& text, bool indented);
std::wstring Code(HRESULT hr);
std::wstring Upper(std::wstring text);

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
