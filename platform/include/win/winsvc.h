// The platform layer's services (system facility): a service control manager over the machine
// hive's "SYSTEM\CurrentControlSet\Services\<name>" keys (Type, Start, ErrorControl, ImagePath,
// DisplayName, Description), the service program's side (the control dispatcher, its handler
// and its status), and the event log.
//
// A service runs as its own process: StartServiceW starts its ImagePath with the environment a
// service gets here (PATH, the language and the layer's own LUMETRA_* settings, nothing else of
// the caller's) and returns once the program has reached its dispatcher or ended. Its status
// is a file of the machine data folder ("services/<name>.status"), so every process sees it; a
// service whose process is gone is stopped. A stop control is SIGTERM to the service's process,
// and SIGTERM or SIGINT from anyone else is one too.
#pragma once

#include <win/base.h>

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;
struct SERVICE_STATUS_HANDLE__;
typedef SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;
typedef void* PSID;

// ---- access rights --------------------------------------------------------------------------
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_ALL_ACCESS 0xF01FF

// ---- types, start types, error control --------------------------------------------------------
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_INTERACTIVE_PROCESS 0x00000100
#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004
#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001
// ChangeServiceConfigW: leave this field as it is.
#define SERVICE_NO_CHANGE 0xFFFFFFFF

// ---- states, controls ------------------------------------------------------------------------
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_ACCEPT_STOP 0x00000001

#define SERVICE_CONFIG_DESCRIPTION 1

#ifndef ERROR_SERVICE_DOES_NOT_EXIST
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#endif
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_INVALID_NAME 123L
#define ERROR_SERVICE_NO_THREAD 1054L

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

typedef struct _QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
} QUERY_SERVICE_CONFIGW, *LPQUERY_SERVICE_CONFIGW;

typedef struct _SERVICE_DESCRIPTIONW {
  LPWSTR lpDescription;
} SERVICE_DESCRIPTIONW, *LPSERVICE_DESCRIPTIONW;

// ---- the manager ----------------------------------------------------------------------------
// Only the local machine's active database (null names). Opening for more than connect and
// enumerate needs administrator rights (a writable machine hive): ERROR_ACCESS_DENIED without.
WINAPI_EXPORT SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST for a name without a key, ERROR_INVALID_NAME for an empty one.
WINAPI_EXPORT SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// The group, tag, dependencies and account are taken for nothing. ERROR_SERVICE_EXISTS when
// the key is there.
WINAPI_EXPORT SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                                       DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                                       LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                                       LPCWSTR serviceStartName, LPCWSTR password);
// Removes the service's key (needs DELETE); a running service keeps running.
WINAPI_EXPORT BOOL DeleteService(SC_HANDLE service);
WINAPI_EXPORT BOOL CloseServiceHandle(SC_HANDLE handle);
// The configuration in one block of bufSize bytes: the record and its texts behind it.
// ERROR_INSUFFICIENT_BUFFER with *bytesNeeded when the block is too small.
WINAPI_EXPORT BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD bufSize,
                                       LPDWORD bytesNeeded);
// SERVICE_NO_CHANGE and null texts keep a field; the other arguments are taken for nothing.
WINAPI_EXPORT BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                                        LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId,
                                        LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password,
                                        LPCWSTR displayName);
// SERVICE_CONFIG_DESCRIPTION only: a SERVICE_DESCRIPTIONW; a null text keeps the description,
// an empty one removes it.
WINAPI_EXPORT BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info);
// SERVICE_CONFIG_DESCRIPTION: a SERVICE_DESCRIPTIONW and its text in one block.
WINAPI_EXPORT BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufSize,
                                        LPDWORD bytesNeeded);
// Starts the ImagePath (its first word, quoted or not, is the program; the rest its arguments,
// then argv). ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED (1058), the start's own
// error, or ERROR_SERVICE_REQUEST_TIMEOUT when the program neither reaches its dispatcher nor
// ends within half a minute (it is then ended).
#define ERROR_SERVICE_DISABLED 1058L
WINAPI_EXPORT BOOL StartServiceW(SC_HANDLE service, DWORD numArgs, LPCWSTR* args);
// SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE; the status as it was when the control
// was sent. ERROR_SERVICE_NOT_ACTIVE when it does not run; ERROR_SERVICE_CANNOT_ACCEPT_CTRL for a
// stop while it starts or stops, or when it does not accept stops.
WINAPI_EXPORT BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
WINAPI_EXPORT BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);

// ---- the service program ----------------------------------------------------------------------
typedef void (*LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR* argv);
typedef DWORD (*LPHANDLER_FUNCTION_EX)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
typedef struct _SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
} SERVICE_TABLE_ENTRYW, *LPSERVICE_TABLE_ENTRYW;

// Runs the service's main function (on a thread of its own) when StartServiceW started this
// process for a service of the table, and returns when it has returned;
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a program started any other way. From here on
// SIGTERM and SIGINT reach the handler as SERVICE_CONTROL_STOP.
WINAPI_EXPORT BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
WINAPI_EXPORT SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                                  LPVOID context);
WINAPI_EXPORT BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// ---- the event log ---------------------------------------------------------------------------
#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
// Events go to syslog(3) as "<source>: " and the strings joined by ": " (error LOG_ERR, warning
// LOG_WARNING, information LOG_INFO, success LOG_NOTICE). When
// LUMETRA_EVENTLOG_FILE names a file, each event is also a line there: "<source>\t<type>\t"
// and the strings joined by tabs (tabs and line ends in a string become blanks).
WINAPI_EXPORT HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
WINAPI_EXPORT BOOL DeregisterEventSource(HANDLE eventLog);
WINAPI_EXPORT BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid, WORD numStrings,
                                DWORD dataSize, LPCWSTR* strings, LPVOID rawData);
