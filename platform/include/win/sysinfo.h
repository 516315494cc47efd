// The platform layer's system facility, machine facts: processor, versions, memory, screen
// metrics, the error mode, volume serials, the device list of SetupAPI, the network interface
// table of IP Helper and the hardware profile. Facts come from /proc and /sys through a provider
// object that tests replace (win/lumetra_test_hooks.h).
#pragma once

#include <win/base.h>

typedef ULONG* PULONG;

// ---- processor ---------------------------------------------------------------------------
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_MIPS 1
#define PROCESSOR_ARCHITECTURE_ALPHA 2
#define PROCESSOR_ARCHITECTURE_PPC 3
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

WINAPI_EXPORT void GetSystemInfo(LPSYSTEM_INFO info);

// The CPUID instruction: regs receives EAX, EBX, ECX, EDX of the leaf (all 0 where the processor
// has no CPUID). LumetraCpuidPresent stands in for the EFLAGS bit-21 toggle test.
#ifndef __cpuid
WINAPI_EXPORT void __cpuid(int regs[4], int leaf);
#endif
WINAPI_EXPORT BOOL LumetraCpuidPresent();

// ---- operating-system version ------------------------------------------------------------
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3

#define VER_SUITE_SMALLBUSINESS 0x0001
#define VER_SUITE_ENTERPRISE 0x0002
#define VER_SUITE_BACKOFFICE 0x0004
#define VER_SUITE_COMMUNICATIONS 0x0008
#define VER_SUITE_TERMINAL 0x0010
#define VER_SUITE_SMALLBUSINESS_RESTRICTED 0x0020
#define VER_SUITE_EMBEDDEDNT 0x0040
#define VER_SUITE_DATACENTER 0x0080
#define VER_SUITE_SINGLEUSERTS 0x0100
#define VER_SUITE_PERSONAL 0x0200
#define VER_SUITE_BLADE 0x0400
#define VER_SUITE_EMBEDDED_RESTRICTED 0x0800
#define VER_SUITE_STORAGE_SERVER 0x2000
#define VER_SUITE_COMPUTE_SERVER 0x4000

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

// The kernel's release as major.minor.build ("6.1.0-18-amd64" gives 6, 1, 0), platform NT, no
// service pack, no suite, a workstation. dwOSVersionInfoSize must be the size of one of the two
// records (the extended fields are filled only for the larger); else FALSE and
// ERROR_INSUFFICIENT_BUFFER.
WINAPI_EXPORT BOOL GetVersionExW(LPOSVERSIONINFOW info);

// ---- memory ------------------------------------------------------------------------------
typedef struct _MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

WINAPI_EXPORT void GlobalMemoryStatus(LPMEMORYSTATUS status);

// ---- screen and input metrics ------------------------------------------------------------
// The screen's size is the display's primary monitor (headless: 1920 x 1080); the other
// metrics are those of one monitor with a three-button wheel mouse on a networked machine
// after a normal boot.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_MOUSEPRESENT 19
#define SM_DEBUG 22
#define SM_SWAPBUTTON 23
#define SM_PENWINDOWS 41
#define SM_DBCSENABLED 42
#define SM_CMOUSEBUTTONS 43
#define SM_SLOWMACHINE 73
#define SM_MOUSEWHEELPRESENT 75
#define SM_CMONITORS 80
#define SM_IMMENABLED 82
#define SM_TABLETPC 86
#define SM_MEDIACENTER 87
#define SM_CLEANBOOT 67
#define SM_NETWORK 63
#define SM_REMOTESESSION 0x1000
#define SM_REMOTECONTROL 0x2001

WINAPI_EXPORT int GetSystemMetrics(int index);

// ---- error mode --------------------------------------------------------------------------
#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOOPENFILEERRORBOX 0x8000
// Kept and returned only: there are no critical-error boxes here.
WINAPI_EXPORT UINT SetErrorMode(UINT mode);

// ---- volumes -----------------------------------------------------------------------------
// The serial is taken from the file system's id (statvfs f_fsid) of the volume holding root;
// the volume name is empty. FALSE with ERROR_PATH_NOT_FOUND when root does not exist.
WINAPI_EXPORT BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                                         LPDWORD maxComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                         DWORD fileSystemNameSize);

// ---- hardware profile --------------------------------------------------------------------
#define DOCKINFO_UNDOCKED 0x1
#define DOCKINFO_DOCKED 0x2
#define DOCKINFO_USER_SUPPLIED 0x4
#define HW_PROFILE_GUIDLEN 39
#define MAX_PROFILE_LEN 80

typedef struct tagHW_PROFILE_INFOW {
  DWORD dwDockInfo;
  WCHAR szHwProfileGuid[HW_PROFILE_GUIDLEN];
  WCHAR szHwProfileName[MAX_PROFILE_LEN];
} HW_PROFILE_INFOW, *LPHW_PROFILE_INFOW;

// A machine here is never docked: DOCKINFO_UNDOCKED, the profile "Profile 1".
WINAPI_EXPORT BOOL GetCurrentHwProfileW(LPHW_PROFILE_INFOW info);

// ---- device setup classes and the device list (SetupAPI) ---------------------------------
inline const GUID GUID_DEVCLASS_CDROM = {0x4d36e965, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline const GUID GUID_DEVCLASS_DISKDRIVE = {
    0x4d36e967, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline const GUID GUID_DEVCLASS_DISPLAY = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline const GUID GUID_DEVCLASS_HDC = {0x4d36e96a, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline const GUID GUID_DEVCLASS_PCMCIA = {0x4d36e977, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline const GUID GUID_DEVCLASS_SCSIADAPTER = {
    0x4d36e97b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

typedef void* HDEVINFO;

#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;  // set by the caller to sizeof(SP_DEVINFO_DATA)
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

// Every device here is present. Without DIGCF_ALLCLASSES only devices of *classGuid are listed
// (a null class then fails with ERROR_INVALID_PARAMETER). INVALID_HANDLE_VALUE on failure.
WINAPI_EXPORT HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
// FALSE with ERROR_NO_MORE_ITEMS past the last device; ERROR_INVALID_USER_BUFFER when cbSize
// is wrong.
#define ERROR_INVALID_USER_BUFFER 1784L
WINAPI_EXPORT BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
// SPDRP_HARDWAREID: a REG_MULTI_SZ of wide texts; size and required count bytes. A buffer too
// small fails with ERROR_INSUFFICIENT_BUFFER and the size needed; a device without the
// property fails with ERROR_INVALID_DATA. Other properties: ERROR_INVALID_DATA.
WINAPI_EXPORT BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                                     LPDWORD valueType, BYTE* buffer, DWORD size, LPDWORD required);
WINAPI_EXPORT BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// ---- network interface table (IP Helper) -------------------------------------------------
#define MAX_INTERFACE_NAME_LEN 256
#define MAXLEN_PHYSADDR 8
#define MAXLEN_IFDESCR 256
#define ANY_SIZE 1
#define MIB_IF_TYPE_OTHER 1
#define MIB_IF_TYPE_ETHERNET 6
#define MIB_IF_TYPE_LOOPBACK 24

typedef struct _MIB_IFROW {
  WCHAR wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;  // 0 for interfaces without a hardware address (loopback)
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;  // the counters wrap at 32 bits, as Windows's do
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[MAXLEN_IFDESCR];
} MIB_IFROW, *PMIB_IFROW;

typedef struct _MIB_IFTABLE {
  DWORD dwNumEntries;
  MIB_IFROW table[ANY_SIZE];
} MIB_IFTABLE, *PMIB_IFTABLE;

// NO_ERROR; ERROR_INSUFFICIENT_BUFFER with *size set when table is null or *size too small;
// ERROR_INVALID_PARAMETER for a null size. order: rows by interface index.
WINAPI_EXPORT DWORD GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order);
// The row of row->dwIndex; ERROR_INVALID_DATA for an index no interface has.
WINAPI_EXPORT DWORD GetIfEntry(PMIB_IFROW row);
