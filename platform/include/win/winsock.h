// Winsock 1.1 as the network bridge uses it: start and stop, dotted addresses, and name
// resolution from the hosts table only (the layer never asks a name server).
#pragma once

#include <win/base.h>

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define WSANOTINITIALISED 10093L
#define WSAHOST_NOT_FOUND 11001L
#ifndef INADDR_NONE
#define INADDR_NONE 0xFFFFFFFFu
#endif
#define MAKEWORD(low, high) \
  (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))
#define LOBYTE(w) (static_cast<BYTE>((w)&0xFF))
#define HIBYTE(w) (static_cast<BYTE>(((w) >> 8) & 0xFF))
#define AF_INET_WIN 2

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

struct in_addr_win {
  DWORD S_addr;  // network byte order
};

typedef struct hostent_win {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
} HOSTENT;

// Grants the version asked for up to 2.2; counts starts per process.
WINAPI_EXPORT int WSAStartup(WORD version, LPWSADATA data);
WINAPI_EXPORT int WSACleanup();
WINAPI_EXPORT int WSAGetLastError();
// From the hosts table (the machine's /etc/hosts, or the net facts' Hosts); null with
// WSANOTINITIALISED while Winsock is not started in the process. The answer lives until the
// thread's next call.
WINAPI_EXPORT HOSTENT* gethostbyname(const char* name);
WINAPI_EXPORT DWORD inet_addr(const char* text);     // INADDR_NONE for a text that is no address
WINAPI_EXPORT char* inet_ntoa(in_addr_win address);  // the thread's own buffer
