// IP Helper: the adapters with their IPv4 addresses, the ARP table, the best interface towards
// an address, the network parameters and the interface list (the interface table itself,
// GetIfTable and GetIfEntry, is in sysinfo.h). Read-only: read from the machine (getifaddrs,
// /proc/net/arp, /proc/net/route, /etc/resolv.conf) unless a test installs LumetraNetFacts.
#pragma once

#include <win/base.h>
#include <win/sysinfo.h>

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAX_HOSTNAME_LEN 128
#define MAX_DOMAIN_NAME_LEN 128
#define MAX_SCOPE_ID_LEN 256
#define MAX_ADAPTER_NAME 128
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NO_DATA 232L
#define ERROR_NETWORK_UNREACHABLE 1231L
#define MIB_IPNET_TYPE_OTHER 1
#define MIB_IPNET_TYPE_INVALID 2
#define MIB_IPNET_TYPE_DYNAMIC 3
#define MIB_IPNET_TYPE_STATIC 4

typedef DWORD IPAddr;  // network byte order

typedef struct {
  char String[16];
} IP_ADDRESS_STRING, *PIP_ADDRESS_STRING, IP_MASK_STRING, *PIP_MASK_STRING;

typedef struct _IP_ADDR_STRING {
  struct _IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
} IP_ADDR_STRING, *PIP_ADDR_STRING;

typedef struct _IP_ADAPTER_INFO {
  struct _IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];  // "{GUID}", stable per interface
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  PIP_ADDR_STRING CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;  // "0.0.0.0" when the adapter has no IPv4 address
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

typedef struct {
  char HostName[MAX_HOSTNAME_LEN + 4];
  char DomainName[MAX_DOMAIN_NAME_LEN + 4];
  PIP_ADDR_STRING CurrentDnsServer;
  IP_ADDR_STRING DnsServerList;
  UINT NodeType;
  char ScopeId[MAX_SCOPE_ID_LEN + 4];
  UINT EnableRouting;
  UINT EnableProxy;
  UINT EnableDns;
} FIXED_INFO, *PFIXED_INFO;

typedef struct _MIB_IPNETROW {
  DWORD dwIndex;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAddr;  // network byte order
  DWORD dwType;
} MIB_IPNETROW, *PMIB_IPNETROW;

typedef struct _MIB_IPNETTABLE {
  DWORD dwNumEntries;
  MIB_IPNETROW table[ANY_SIZE];
} MIB_IPNETTABLE, *PMIB_IPNETTABLE;

typedef struct _IP_ADAPTER_INDEX_MAP {
  ULONG Index;
  WCHAR Name[MAX_ADAPTER_NAME];  // "\DEVICE\TCPIP_{GUID}"
} IP_ADAPTER_INDEX_MAP, *PIP_ADAPTER_INDEX_MAP;

typedef struct _IP_INTERFACE_INFO {
  LONG NumAdapters;
  IP_ADAPTER_INDEX_MAP Adapter[1];
} IP_INTERFACE_INFO, *PIP_INTERFACE_INFO;

// Each fills the caller's buffer; a null buffer or a *size too small gives
// ERROR_BUFFER_OVERFLOW (GetAdaptersInfo, GetNetworkParams) or ERROR_INSUFFICIENT_BUFFER with the
// size needed. GetAdaptersInfo: ERROR_NO_DATA without adapters.
WINAPI_EXPORT DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size);
WINAPI_EXPORT DWORD GetNetworkParams(PFIXED_INFO info, PULONG size);
WINAPI_EXPORT DWORD GetIpNetTable(PMIB_IPNETTABLE table, PULONG size, BOOL order);
WINAPI_EXPORT DWORD GetInterfaceInfo(PIP_INTERFACE_INFO info, PULONG size);
// The interface of the longest matching route; ERROR_NETWORK_UNREACHABLE without one.
WINAPI_EXPORT DWORD GetBestInterface(IPAddr destination, DWORD* index);
