// The network bridge's adapter side: which USB device is the player's network function and which
// adapters Windows made for it, the route to the service, the once-a-second log of the player on
// the shared link, and the TCP/IP settings of adapters with netsh's reset to automatic addressing.
#include "portable/netbridge.h"

#include "portable/pnpdevice.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.win32.h"

#include <win/iphlpapi.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/thread.h>
#include <win/winsock.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <iostream>
#include <vector>

namespace lumetra::netbridge {
namespace {

// Used in two places: as the class a device must report in IsLumetraPortableEthernet, compared
// exactly with upper case and braces, and as the folder of the registry path under which
// connection names are looked up.
constexpr const wchar_t* kNetClassGuid = L"{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr const wchar_t* kLanInterfaceClass = L"{AD498944-762F-11D0-8DCB-00C04FC3358C}";
// Matched as prefixes of the hardware id, so whatever follows the product id does not matter:
// USB\VID_0525&PID_A4A2&REV_0200 still matches the second entry. The comparison is case-sensitive.
constexpr const wchar_t* kPlayerIds[] = {L"USB\\VID_7D5E&PID_0100", L"USB\\VID_0525&PID_A4A2"};
constexpr const wchar_t* kRule = L"-----------------------------------------";
constexpr const wchar_t* kSlashes = L"/////////////////////////////////////////";

// Not owned here. It is null until SetBridgeApp is called, and Log drops its lines for as long as
// it is.
std::atomic<lumetra::IApp*> g_app{nullptr};
// The two GUIDs belong together. Both are written under one hold and copied out under one hold, so
// a reader cannot get the public GUID of one pair with the private GUID of another.
std::mutex g_pairLock;
std::wstring g_public, g_private;  // guarded by g_pairLock
std::atomic<DWORD> g_toolLimitMs{30000};

// Widens byte by byte without a code page. The step through unsigned char keeps a byte above 0x7F
// from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9. The text must be non-null and
// zero-terminated.
std::wstring Wide(const char* text) {
  std::wstring out;
  for (; *text; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
  return out;
}
// A value counts as set when it is neither empty nor "0.0.0.0".
bool IsSet(const std::wstring& value) { return !value.empty() && value != L"0.0.0.0"; }

// Closes the registry key when it leaves scope, so the early returns and the continue statements
// in the enumeration loops need no close of their own. It must not be copied, because both copies
// would close the same handle.
struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle) RegCloseKey(handle);
  }
};

// Reads a string value in two calls, the first for type and size, the second for the text. It
// returns false for a missing value, a value that is not text or a failed read, and leaves out
// untouched then. A value that exists but is empty returns true with an empty string.
bool QueryText(HKEY key, const wchar_t* name, std::wstring& out) {
  DWORD type = 0, bytes = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return false;
  if (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ) return false;
  // Registry strings need not be stored with a terminator. The buffer is zero-filled and larger
  // than the data, and room below leaves out its last element, so the text ends in a zero whatever
  // the registry returns.
  std::vector<wchar_t> text(bytes / 2 + 2, L'\0');  // bytes counts UTF-16 units
  DWORD room = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &room) != ERROR_SUCCESS)
    return false;
  out = text.data();  // a multi-string's first string
  return true;
}

// Cut at the first blank or, when there is none, at the first comma.
std::wstring CutFirst(const std::wstring& text, std::wstring* rest = nullptr) {
  size_t at = text.find(L' ');
  if (at == std::wstring::npos) at = text.find(L',');
  if (rest) *rest = at == std::wstring::npos ? L"" : text.substr(at + 1);
  return at == std::wstring::npos ? text : text.substr(0, at);
}

DWORD DottedToDword(const std::wstring& text) {
  unsigned parts[4] = {};
  int dots = 0;
  for (wchar_t c : text) dots += c == L'.';
  if (dots < 3 || std::swscanf(text.c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) return 0;
  return (parts[0] & 0xFF) | (parts[1] & 0xFF) << 8 | (parts[2] & 0xFF) << 16 | (parts[3] & 0xFF) << 24;
}

std::wstring DwordToDotted(DWORD value) {
  in_addr_win address{value};
  // inet_ntoa returns a buffer that Winsock reuses on the thread's next call, so the text is
  // copied out at once.
  return Wide(inet_ntoa(address));
}

void DebugOut(const std::wstring& text) { OutputDebugStringW(text.c_str()); }

// Pads the label with blanks so that the equals signs line up in the log. "IP Address" with width
// 40 gets 30 blanks before "= ". A label longer than the width is kept whole and not cut.
std::wstring Pad(const wchar_t* label, size_t width) {
  std::wstring text(label);
  if (text.size() < width) text.append(width - text.size(), L' ');
  return text + L"= ";
}

// Runs the system folder's netsh with the line; a run that cannot start, fails or outlives the
// time limit is logged as a failure.
void RunTool(const std::wstring& commandLine, bool address) {
  Log(address ? L"Spinning Process: '" + commandLine + L"'" : L"Spinning Process: " + commandLine + L"...");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets a writable, zero-terminated copy
  // instead of the string's own buffer.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    Log(L"Unable to start '" + commandLine + L"': " + std::to_wstring(GetLastError()));
    return;
  }
  Log(L"Waiting for '" + commandLine + L"' to complete ...");
  // Blocks the calling thread for up to the time limit. The limit is read anew for each run, so
  // SetToolTimeLimit takes effect from the next run on.
  DWORD waited = WaitForSingleObject(process.hProcess, g_toolLimitMs.load());
  DWORD exitCode = 0;
  if (waited != WAIT_OBJECT_0)
    Log(L"'" + commandLine + L"' did not complete in time");
  else if (!GetExitCodeProcess(process.hProcess, &exitCode) || exitCode != 0)
    Log(L"'" + commandLine + L"' failed: " + std::to_wstring(exitCode));
  else
    Log(L"'" + commandLine + L"' completed.");
  // Closing the handles only ends this process's hold on them. It does not stop a netsh that
  // outlived the limit.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}

}  // namespace

void Log(const std::wstring& line, int type) {
  // The pointer is loaded once, so the test and the use see the same value even if another thread
  // calls SetBridgeApp in between.
  if (lumetra::IApp* app = g_app.load()) app->GetLogStream(type) << line << L"\n";
}
std::wstring Code(HRESULT hr) { return std::to_wstring(static_cast<long>(hr)); }
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}
// Text printed for the user as well as logged: intermediate steps with a leading tab.
void Step(const std::wstring& text, bool indented) {
  std::wcout << (indented ? L"\t" : L"") << text << std::endl;
  Log(text);
}

void SetBridgeApp(lumetra::IApp* app) { g_app = app; }
lumetra::IApp* BridgeApp() { return g_app.load(); }

void SetActivePair(const std::wstring& publicGuid, const std::wstring& privateGuid) {
  std::lock_guard<std::mutex> hold(g_pairLock);
  // Stored in upper case because GetPrivateConnectionAddress compares the private GUID with
  // adapter names exactly. Each text is cut to one character less than kDeviceTextSize, the length
  // that leaves room for a terminator in a buffer of that size.
  g_public = Upper(publicGuid.substr(0, lumetra::portable::kDeviceTextSize - 1));
  g_private = Upper(privateGuid.substr(0, lumetra::portable::kDeviceTextSize - 1));
}
void GetActivePair(std::wstring& publicGuid, std::wstring& privateGuid) {
  std::lock_guard<std::mutex> hold(g_pairLock);
  publicGuid = g_public;
  privateGuid = g_private;
}

std::wstring LoadText(unsigned id) {
  // Ids 106 and 108 share one text. 109 has none and throws like an id outside the range.
  switch (id) {
    case 101:
      return L"Lumetra Portable";
    case 102:
      return L"Enabling Lumetra Portable Connection...";
    case 103:
      return L"Resetting Lumetra Portable Connection...";
    case 104:
      return L"Connecting Lumetra Portable...";
    case 105:
      return L"Lumetra Portable Connection Successfully Enabled!";
    case 106:
    case 108:
      return L"Unable to Connect -- Reconnect Lumetra Portable and Try Again";
    case 107:
      return L"Lumetra Portable Connection Successfully Disabled!";
    case 110:
      return L"Unable to Connect -- A router conflicts with the required IP address of 192.168.0.1.\n"
             L"Please reconfigure your router and try again.";
    case 111:
      return L"Unable to Connect -- Internet Connection Sharing is disabled on your computer.\n"
             L"Please check with your system administrator and try again.";
    case 112:
      return L"Unable to Connect -- An active Internet Connection was not detected on your computer.\n"
             L"Please check your network and try again.";
    default:
      // Set first because FormatLastError takes no code and so has to work from the thread's last
      // error. The exception then carries the same error as HRESULT and as text.
      SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
      LUMETRA_THROW_HR(HRESULT_FROM_WIN32(1814), lumetra::win32::FormatLastError());
  }
}

// ---- discovery -------------------------------------------------------------------------------

int IsLumetraPortableEthernet(HDEVINFO set, SP_DEVINFO_DATA* device) {
  // The result is 0 for the player's network function and 1 for everything else, so it must not be
  // tested as a boolean. A device whose class or hardware id cannot be read also counts as not the
  // player.
  std::wstring classGuid, hardwareId;
  if (!lumetra::portable::ReadDeviceClassAndHardwareId(g_app.load(), set, device, classGuid, hardwareId)) return 1;
  if (classGuid != kNetClassGuid) return 1;
  for (const wchar_t* prefix : kPlayerIds)
    if (hardwareId.compare(0, std::wcslen(prefix), prefix) == 0) return 0;
  return 1;
}

// Walks the LAN interface class in the registry and, for each interface key whose DeviceInstance
// names the given device, appends the adapter GUID found in its subkeys. The list is not cleared
// first. A completed walk returns S_FALSE whether or not it found something, so a caller must look
// at the list to learn that.
HRESULT GetNICGuidsFromPnPInstanceId(const wchar_t* instanceId, std::list<std::wstring>& guids) {
  if (!instanceId) {
    Log(L"lpszPnPInstanceId is NULL to GetNICGuidsFromPnPInstanceId(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  std::wstring classPath = std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\") + kLanInterfaceClass;
  Key classKey;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, classPath.c_str(), 0, KEY_READ, &classKey.handle) != ERROR_SUCCESS) {
    Log(L"Failed to open registry key: " + classPath);
    return E_FAIL;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[lumetra::portable::kDeviceTextSize];
    // RegEnumKeyExW overwrites the size with the length of the name it returned, so it is set to
    // the full buffer again on each pass. Otherwise a short name would leave too little room for a
    // longer one after it.
    DWORD size = lumetra::portable::kDeviceTextSize;  // characters
    if (RegEnumKeyExW(classKey.handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Key interfaceKey;
    if (RegOpenKeyExW(classKey.handle, name, 0, KEY_READ, &interfaceKey.handle) != ERROR_SUCCESS) continue;
    std::wstring device;
    // Both sides are upper-cased because the case of an instance id may differ between the
    // registry and the caller. An interface key without a DeviceInstance text is passed over.
    if (!QueryText(interfaceKey.handle, L"DeviceInstance", device) || Upper(device) != Upper(instanceId)) continue;
    // At most one GUID is taken from each interface key: the first subkey that qualifies ends the
    // search.
    bool found = false;
    for (DWORD j = 0; !found; ++j) {
      wchar_t sub[lumetra::portable::kDeviceTextSize];
      DWORD subSize = lumetra::portable::kDeviceTextSize;
      if (RegEnumKeyExW(interfaceKey.handle, j, sub, &subSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        Log(std::wstring(L"No more subkeys to enumerate under registry key: ") + name);
        break;
      }
      std::wstring text(sub);
      // A subkey qualifies when a single character stands before the opening brace and the braces
      // enclose a valid GUID, as in #{GUID}. CLSIDFromString does the validation, and the leading
      // character is dropped when the name is stored.
      size_t open = text.find(L'{'), close = text.rfind(L'}');
      GUID parsed;
      if (text.size() < 2 || open != 1 || close == std::wstring::npos || close < open ||
          FAILED(CLSIDFromString(text.substr(open, close - open + 1).c_str(), &parsed)))
        continue;
      guids.push_back(Upper(text.substr(1)));
      found = true;
    }
  }
  Log(L"No more subkeys to enumerate under registry key: " + classPath);
  return S_FALSE;
}

// Finds the adapter Windows would use to reach the service: the host name is resolved to an
// address, the route to that address gives an interface index, and the index is matched to an
// adapter whose name holds the GUID. On failure publicGuid is left empty. The user gets a balloon
// only when there is no route or no suitable adapter; the other failures are just logged.
HRESULT GetBestNetworkConnection(std::wstring* publicGuid) {
  if (!publicGuid) {
    Log(L"lpszInterface is NULL to GetBestNetworkConnection(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  publicGuid->clear();
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  std::wstring host = settings.FindString(L"NETBRIDGE_SERVICE_HOST", L"www.lumetra.com");
  std::wstring fallback = settings.FindString(L"NETBRIDGE_SERVICE_ADDRESS", L"192.0.2.10");
  // Winsock is started around the lookup: the tray process starts it nowhere else.
  DWORD destination = INADDR_NONE;
  WSADATA data;
  bool started = WSAStartup(MAKEWORD(1, 1), &data) == 0;
  std::string narrow(host.begin(), host.end());
  if (HOSTENT* entry = gethostbyname(narrow.c_str()); entry && entry->h_addr_list && entry->h_addr_list[0])
    std::memcpy(&destination, entry->h_addr_list[0], sizeof destination);
  // WSACleanup must pair with a successful WSAStartup, so it is skipped when the start failed.
  if (started) WSACleanup();
  // INADDR_NONE still stands here when the lookup gave no address. The configured numeric address
  // then takes over, so a route can be found even while name resolution is down.
  if (destination == INADDR_NONE) destination = inet_addr(std::string(fallback.begin(), fallback.end()).c_str());

  DWORD best = 0;
  DWORD error = GetBestInterface(destination, &best);
  if (error != NO_ERROR) {
    std::wstring text = LoadText(112);
    Step(text, true);
    ShowBalloonHelp(text, E_FAIL);
    Log(L"GetBestInterface() Failed: " + std::to_wstring(error));
    return E_FAIL;
  }
  ULONG size = 0;
  // A call without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and fill in the
  // size. Any other answer means there is no list to fetch.
  if (GetInterfaceInfo(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) {
    Log(L"GetInterfaceInfo() Failed: " + std::to_wstring(size));
    return E_FAIL;
  }
  std::vector<unsigned char> buffer(size, 0);
  auto* info = reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data());
  if ((error = GetInterfaceInfo(info, &size)) != NO_ERROR) {
    Log(L"GetInterfaceInfo() Failed: " + std::to_wstring(error));
    return E_FAIL;
  }
  for (LONG i = 0; i < info->NumAdapters; ++i) {
    if (info->Adapter[i].Index != best) continue;
    std::wstring name(info->Adapter[i].Name);
    // The adapter name carries a device prefix before the GUID, as in \DEVICE\TCPIP_{GUID}. Only
    // the part from the brace on is kept, which is the form the rest of the bridge uses.
    size_t brace = name.find(L'{');
    if (brace == std::wstring::npos) break;  // no GUID: no suitable adapter
    *publicGuid = Upper(name.substr(brace));
    return S_OK;
  }
  std::wstring text = LoadText(112);
  Step(text, true);
  ShowBalloonHelp(text, E_FAIL);
  Log(L"Can't Find Suitable Adapter for Best Network Connection.");
  return E_FAIL;
}

// ---- the link monitor --------------------------------------------------------------------------

bool GetPrivateConnectionAddress(DWORD* address, DWORD* mask, DWORD* index) {
  // Looks up the adapter of the active private GUID and returns its first address and mask in
  // table byte order. The result is true only when both are set. On false, address and mask are
  // zero, but index may already hold the adapter's index.
  if (!address || !mask || !index) return false;
  *address = *mask = *index = 0;
  std::wstring publicGuid, privateGuid;
  GetActivePair(publicGuid, privateGuid);
  ULONG size = 0;
  DWORD error = GetNetworkParams(nullptr, &size);
  std::vector<unsigned char> params(size ? size : 1);
  if (error != ERROR_BUFFER_OVERFLOW ||
      (error = GetNetworkParams(reinterpret_cast<FIXED_INFO*>(params.data()), &size)) != NO_ERROR)
    Log(L"GetNetworkParams() Failed: " + std::to_wstring(error));
  size = 0;
  std::wstring ip, ipMask;
  error = GetAdaptersInfo(nullptr, &size);
  std::vector<unsigned char> adapters(size ? size : 1);
  if (error != ERROR_BUFFER_OVERFLOW ||
      (error = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(adapters.data()), &size)) != NO_ERROR) {
    Log(L"GetAdaptersInfo() Failed: " + std::to_wstring(error));
  } else {
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(adapters.data()); adapter; adapter = adapter->Next) {
      // An exact comparison, which relies on SetActivePair having stored the GUID in upper case.
      // With no active pair the private GUID is empty, no adapter matches, and the function ends
      // at the missing address below.
      if (Wide(adapter->AdapterName) != privateGuid) continue;
      ip = Wide(adapter->IpAddressList.IpAddress.String);
      ipMask = Wide(adapter->IpAddressList.IpMask.String);
      *index = adapter->Index;
      break;
    }
  }
  if (!IsSet(ip)) {
    Log(L"Cannot determine IP Address of Private Connection ");
    return false;
  }
  if (!IsSet(ipMask)) {
    Log(L"Cannot determine IP Mask of Private Connection ");
    return false;
  }
  DebugOut(L"IP Address of Private Connection is: " + ip + L"\n");
  DebugOut(L"IP Mask of Private Connection is: " + ipMask + L"\n");
  DebugOut(L"IP Index of Private Connection is: " + std::to_wstring(*index) + L"\n");
  *address = DottedToDword(ip);
  *mask = DottedToDword(ipMask);
  return true;
}

void LogPrivateInterfaceInfo() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0 || data.wVersion != MAKEWORD(1, 1)) {
    Log(L"Winsock couldn't initialize");
    return;
  }
  // Declared after the successful start, so each later return and each break out of the loop ends
  // Winsock exactly once.
  struct Cleanup {
    ~Cleanup() { WSACleanup(); }
  } cleanup;
  DWORD address = 0, mask = 0, index = 0;
  // The reason has already been logged by the called function, so nothing is added here.
  if (!GetPrivateConnectionAddress(&address, &mask, &index)) return;
  ULONG size = 0;
  // Only asks for the size. If the table grows before the second call, that call fails, and this
  // pass ends with a log line.
  GetIpNetTable(nullptr, &size, TRUE);
  std::vector<unsigned char> buffer(size, 0);
  if (buffer.empty()) {
    Log(L"Unable to allocate memory for ARP Table");
    return;
  }
  auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buffer.data());
  if (DWORD error = GetIpNetTable(table, &size, TRUE); error != NO_ERROR) {
    Log(L"GetIpNetTable() Failed: " + std::to_wstring(error));
    return;
  }
  DebugOut(L"pIpNetTable->dwNumEntries = " + std::to_wstring(table->dwNumEntries));
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPNETROW& entry = table->table[i];
    std::wstring ip = DwordToDotted(entry.dwAddr);
    DebugOut(L"IP = " + ip + L"\n");
    if ((entry.dwAddr & mask) != (address & mask)) continue;
    Log(L"ARP Info for Private Interface");
    Log(kRule);
    const wchar_t* types[] = {L"Other", L"Invalid", L"Dynamic", L"Static"};
    // The types count from 1, hence the range test and the subtraction: type 3 reads index 2,
    // "Dynamic".
    Log(Pad(L"Connection Type", 40) + (entry.dwType >= 1 && entry.dwType <= 4 ? types[entry.dwType - 1] : L"Unknown"));
    DebugOut(L"IP Address of Lumetra Portable is: " + ip + L"\n");
    Log(Pad(L"IP Address", 40) + ip);
    std::wstring mac;
    for (DWORD b = 0; b < entry.dwPhysAddrLen && b < MAXLEN_PHYSADDR; ++b) {
      // Room for two hex digits and the terminator. The bytes are joined with colons, so 0x02,
      // 0x1A gives 02:1a.
      wchar_t pair[4];
      std::swprintf(pair, 4, L"%02x", entry.bPhysAddr[b]);
      mac += (b ? L":" : L"") + std::wstring(pair);
    }
    Log(Pad(L"MAC Address", 40) + mac);
    ULONG tableSize = 0;
    GetIfTable(nullptr, &tableSize, TRUE);
    std::vector<unsigned char> ifBuffer(tableSize, 0);
    if (ifBuffer.empty()) {
      Log(L"Unable to allocate memory for MIB Table");
      break;
    }
    if (DWORD error = GetIfTable(reinterpret_cast<MIB_IFTABLE*>(ifBuffer.data()), &tableSize, TRUE);
        error != NO_ERROR) {
      Log(L"GetIfTable() Failed: " + std::to_wstring(error));
      break;
    }
    MIB_IFROW row{};
    // The index is the input of GetIfEntry: it selects the interface whose row is filled. It comes
    // from the neighbour entry, so the figures are those of the adapter through which the player
    // was seen.
    row.dwIndex = entry.dwIndex;
    if (DWORD error = GetIfEntry(&row); error != NO_ERROR) {
      Log(L"GetIfEntry() Failed: " + std::to_wstring(error));
      break;
    }
    Log(Pad(L"Max Transmission Units size (bytes)", 40) + std::to_wstring(row.dwMtu));
    Log(Pad(L"Interface Speed (bits / second)", 40) + std::to_wstring(row.dwSpeed));
    Log(Pad(L"Administratively Enabled", 40) + (row.dwAdminStatus ? L"true" : L"false"));
    const wchar_t* states[] = {
        L"LAN adapter has been disabled, for example because of an address conflict.",
        L"WAN adapter that is not connected.",
        L"For LAN adapters: network cable disconnected. For WAN adapters: no carrier.",
        L"WAN adapter that is in the process of connecting.",
        L"WAN adapter that is connected to a remote peer.",
        L"Default status for LAN adapters",
    };
    // These states count from 0, unlike the entry types above, so the value is the index itself
    // and 5 is the last valid one.
    Log(Pad(L"Operational Status", 40) + (row.dwOperStatus <= 5 ? states[row.dwOperStatus] : L"Unknown"));
    Log(kRule);
    const int perf = lumetra::IApp::LOGGER_PERF;
    auto pair = [](DWORD a, DWORD b) { return std::to_wstring(a) + L"/" + std::to_wstring(b); };
    Log(kRule, perf);
    Log(Pad(L"Number octets of data sent", 44) + std::to_wstring(row.dwOutOctets), perf);
    Log(Pad(L"Number unicast/non-unicast packets sent", 44) + pair(row.dwOutUcastPkts, row.dwOutNUcastPkts), perf);
    Log(Pad(L"Number discarded/error packets sent", 44) + pair(row.dwOutDiscards, row.dwOutErrors), perf);
    Log(kSlashes, perf);
    Log(Pad(L"Number octets of data received", 44) + std::to_wstring(row.dwInOctets), perf);
    Log(Pad(L"Number unicast/non-unicast packets received", 44) + pair(row.dwInUcastPkts, row.dwInNUcastPkts), perf);
    Log(Pad(L"Number discarded/error packets received", 44) + pair(row.dwInDiscards, row.dwInErrors), perf);
    Log(kSlashes, perf);
    Log(Pad(L"Number unknown protocol packets", 44) + std::to_wstring(row.dwInUnknownProtos), perf);
    Log(kRule, perf);
    break;
  }
}

// ---- TCP/IP settings -----------------------------------------------------------------------------

HRESULT GetNICNameFromNICGuid(const wchar_t* guid, std::wstring* name) {
  if (!guid) {
    Log(L"lpszNicGuid is NULL to GetNICNameFromNICGuid(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  if (!name) {
    Log(L"lpszNicName is NULL to GetNICNameFromNICGuid(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  name->clear();
  std::wstring path =
      std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Network\\") + kNetClassGuid + L"\\" + guid + L"\\Connection";
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key.handle) != ERROR_SUCCESS) {
    Log(L"Failed to open registry key: " + path);
    return E_FAIL;
  }
  if (!QueryText(key.handle, L"Name", *name)) {
    Log(L"Failed to query 'Name' from registry key: " + path);
    return E_FAIL;
  }
  if (name->size() > lumetra::portable::kDeviceTextSize - 1) name->resize(lumetra::portable::kDeviceTextSize - 1);
  return S_OK;
}

// Reads an adapter's settings from its TCP/IP registry key. All outputs are required. Once the
// arguments are accepted, a failure leaves every output cleared, never half filled.
HRESULT GetIPPropertiesFromNICGuid(const wchar_t* guid, bool* dhcp, std::wstring* address, std::wstring* mask,
                                   std::wstring* gateway, std::wstring* primaryDns, std::wstring* secondaryDns) {
  struct Arg {
    const void* value;
    const wchar_t* text;
  };
  const Arg args[] = {
      {guid, L"lpszNicGuid is NULL to GetIPPropertiesFromNICGuid(): E_INVALIDARG"},
      {dhcp, L"pbDHCPEnabled is NULL to GetIPPropertiesFromNICGuid(): E_INVALIDARG"},
      {address, L"lpszIPAddress is NULL to GetIPPropertiesFromNICGuid(): E_INVALIDARG"},
      {mask, L"lpszSubnetMask is NULL to GetIPPropertiesFromNICGuid(): E_INVALIDARG"},
      {gateway, L"lpszGateway is NULL to GetIPPropertiesFromNICGuid(): E_INVALIDARG"},
      {primaryDns, L"lpszPrimaryDNS is NULL to GetIPPropertiesFromNICGuid(): E_INVALIDARG"},
      {secondaryDns, L"lpszSecondaryDNS is NULL to GetIPPropertiesFromNICGuid(): E_INVALIDARG"},
  };
  for (const Arg& arg : args)
    if (!arg.value) {
      Log(arg.text);
      return E_INVALIDARG;
    }
  auto clear = [&] {
    *dhcp = false;
    address->clear();
    mask->clear();
    gateway->clear();
    primaryDns->clear();
    secondaryDns->clear();
  };
  clear();
  std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\") + guid;
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key.handle) != ERROR_SUCCESS) {
    Log(L"Failed to open registry key: " + path);
    return E_FAIL;
  }
  DWORD enabled = 0, type = 0, bytes = sizeof enabled;
  // A missing or wrongly sized EnableDHCP fails the whole call, since without it a caller could
  // not tell a fixed address from an automatic one.
  if (RegQueryValueExW(key.handle, L"EnableDHCP", nullptr, &type, reinterpret_cast<BYTE*>(&enabled), &bytes) !=
          ERROR_SUCCESS ||
      bytes != sizeof enabled) {
    clear();
    Log(L"Failed to query 'EnableDHCP' from registry key: " + path);
    return E_FAIL;
  }
  *dhcp = enabled != 0;
  struct Field {
    const wchar_t* name;
    const wchar_t* fallback;
    std::wstring* out;
  };
  for (const Field& field : {Field{L"IPAddress", L"0.0.0.0", address}, Field{L"SubnetMask", L"255.255.255.0", mask},
                             Field{L"DefaultGateway", L"0.0.0.0", gateway}}) {
    std::wstring value;
    if (!QueryText(key.handle, field.name, value)) value = field.fallback;
    *field.out = Upper(CutFirst(value));
  }
  std::wstring servers;
  // The servers assigned by DHCP come first. The manually entered list is read only when those are
  // missing or empty. If neither value can be read the call fails, but an empty manual list is
  // accepted and leaves both servers empty.
  if (!QueryText(key.handle, L"DhcpNameServer", servers) || servers.empty()) {
    if (!QueryText(key.handle, L"NameServer", servers)) {
      clear();
      Log(L"Failed to query 'DhcpNameServer' or 'NameServer' from registry key: " + path);
      return E_FAIL;
    }
  }
  std::wstring rest;
  *primaryDns = Upper(CutFirst(servers, &rest));
  *secondaryDns = Upper(CutFirst(rest));
  return S_OK;
}

std::wstring NetshCommandLine(const std::wstring& program, const std::wstring& verb, const std::wstring& name,
                              const std::wstring& tail) {
  for (wchar_t c : name)
    if (c < 0x20 || c == 0x7F) return L"";  // no command line carries these as one name
  // Quoted by the command-line rules: backslashes before a quote are doubled and the quote
  // escaped, so that the name is one argument whatever it holds.
  std::wstring quoted = L"\"";
  // Counts the backslashes waiting to be written, because how many are needed depends on the
  // character after them. Before an ordinary character they go out unchanged. Before a quote they
  // are doubled and one more is added to escape it, so one backslash and a quote become three
  // backslashes and a quote.
  size_t backslashes = 0;
  for (wchar_t c : name) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes at the end of the name stand before the closing quote and must be doubled too.
  // Otherwise a name ending in one backslash would escape that quote, and the tail would become
  // part of the name.
  quoted.append(backslashes * 2, L'\\');
  quoted += L"\"";
  return L"\"" + program + L"\" " + verb + L" name= " + quoted + L" " + tail;
}

// Returns the adapter to automatic addressing with up to two netsh runs, each only where the
// registry shows something to reset. The call waits for each run, so it can block for twice the
// time limit. S_OK means that the settings could be read; a failed netsh run shows only in the
// log.
HRESULT ChangeIPSettings(const wchar_t* privateGuid) {
  if (!privateGuid) {
    Log(L"lpszPrivateInterfaceGuid is NULL to ChangeIPSettings(): E_INVALIDARG");
    return E_INVALIDARG;
  }
  std::wstring name;
  HRESULT hr = GetNICNameFromNICGuid(privateGuid, &name);
  if (FAILED(hr)) {
    Log(L"GetNICNameFromNICGuid() Failed: " + Code(hr));
    return hr;
  }
  bool dhcp = false;
  std::wstring address, mask, gateway, primary, secondary;
  hr = GetIPPropertiesFromNICGuid(privateGuid, &dhcp, &address, &mask, &gateway, &primary, &secondary);
  if (FAILED(hr)) {
    Log(L"GetIPPropertiesFromNICGuid() Failed: " + Code(hr));
    return hr;
  }
  wchar_t folder[lumetra::portable::kDeviceTextSize] = {};
  GetSystemDirectoryW(folder, lumetra::portable::kDeviceTextSize);
  // The full path goes into the command line because CreateProcessW is given no separate program
  // name and would otherwise search for netsh along its usual folders.
  std::wstring program = std::wstring(folder) + L"\\netsh.exe";
  auto run = [&](const std::wstring& verb, const std::wstring& tail, bool isAddress) {
    std::wstring line = NetshCommandLine(program, verb, name, tail);
    // An empty line is NetshCommandLine's refusal of a name with control characters. The run is
    // skipped, and the function still goes on and returns S_OK.
    if (line.empty()) {
      Log(L"Connection name unfit for a command line: '" + name + L"'");
      return;
    }
    RunTool(line, isAddress);
  };
  // A gateway can be entered by hand even while the address comes from DHCP, so a set gateway also
  // calls for the reset. An adapter on DHCP with no gateway here and no name servers below is left
  // alone, and netsh does not run.
  if (!dhcp || IsSet(gateway)) {
    std::wcout << L"\tConfiguring \"" << name << L"\" for DHCP..." << std::endl;
    Log(L"Configuring '" + name + L"' for DHCP...");
    run(L"interface ip set address", L"source=dhcp gateway=none", true);
  }
  if (!dhcp || IsSet(primary) || IsSet(secondary)) {
    std::wcout << L"\tConfiguring the name servers of \"" << name << L"\" for DHCP..." << std::endl;
    Log(L"Configuring '" + name + L"' DNS...");
    run(L"interface ip set dns", L"source=dhcp register=primary", false);
  }
  return S_OK;
}

void SetToolTimeLimit(DWORD milliseconds) { g_toolLimitMs = milliseconds; }

}  // namespace lumetra::netbridge
