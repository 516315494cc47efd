// ICMP echo as IP Helper gives it. Always simulated: no packet leaves; an address answers when
// the simulation lists it as reachable (loopback always does), and every echo is recorded.
#pragma once

#include <win/base.h>
#include <win/iphlpapi.h>

#define IP_SUCCESS 0
#define IP_REQ_TIMED_OUT 11010

typedef struct ip_option_information {
  BYTE Ttl;
  BYTE Tos;
  BYTE Flags;
  BYTE OptionsSize;
  BYTE* OptionsData;
} IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;

typedef struct icmp_echo_reply {
  IPAddr Address;
  ULONG Status;
  ULONG RoundTripTime;
  USHORT DataSize;
  USHORT Reserved;
  LPVOID Data;  // into the reply buffer, after the reply records
  IP_OPTION_INFORMATION Options;
} ICMP_ECHO_REPLY, *PICMP_ECHO_REPLY;

// INVALID_HANDLE_VALUE on failure.
WINAPI_EXPORT HANDLE IcmpCreateFile();
WINAPI_EXPORT BOOL IcmpCloseHandle(HANDLE icmp);
// The number of replies in the buffer (0: none, GetLastError tells why: IP_REQ_TIMED_OUT, or
// ERROR_INSUFFICIENT_BUFFER for a buffer smaller than one reply, the data and 8 bytes).
WINAPI_EXPORT DWORD IcmpSendEcho(HANDLE icmp, IPAddr destination, LPVOID requestData, WORD requestSize,
                                 PIP_OPTION_INFORMATION options, LPVOID replyBuffer, DWORD replySize, DWORD timeout);
