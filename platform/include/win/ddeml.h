// The platform layer's DDE management library: named services, conversations and execute/poke
// transactions between processes of one user, carried over a per-user Unix socket per service.
#pragma once

#include <win/base.h>

struct HCONV__;
typedef HCONV__* HCONV;
struct HSZ__;
typedef HSZ__* HSZ;
struct HDDEDATA__;
typedef HDDEDATA__* HDDEDATA;
// Only the default conversation context (null) is supported.
struct tagCONVCONTEXT;
typedef tagCONVCONTEXT CONVCONTEXT;
typedef CONVCONTEXT* PCONVCONTEXT;

typedef HDDEDATA(CALLBACK* PFNCALLBACK)(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                        ULONG_PTR data1, ULONG_PTR data2);

#define APPCLASS_STANDARD 0x00000000L
#define CBF_SKIP_CONNECT_CONFIRMS 0x00040000L
#define CBF_SKIP_REGISTRATIONS 0x00080000L
#define CBF_SKIP_UNREGISTRATIONS 0x00100000L
#define CBF_SKIP_DISCONNECTS 0x00200000L

#define DNS_REGISTER 0x0001
#define DNS_UNREGISTER 0x0002

#define XCLASS_BOOL 0x1000
#define XCLASS_FLAGS 0x4000
#define XCLASS_NOTIFICATION 0x8000
#define XTYP_CONNECT (0x0060 | XCLASS_BOOL | 0x0002)
#define XTYP_CONNECT_CONFIRM (0x0070 | XCLASS_NOTIFICATION | 0x0002)
#define XTYP_DISCONNECT (0x00C0 | XCLASS_NOTIFICATION | 0x0002)
#define XTYP_EXECUTE (0x0050 | XCLASS_FLAGS)
#define XTYP_POKE (0x0090 | XCLASS_FLAGS)

#define DDE_FACK 0x8000
#define DDE_FBUSY 0x4000
#define DDE_FNOTPROCESSED 0x0000

#define CP_WINANSI 1004
#define CP_WINUNICODE 1200
#define CF_TEXT 1
#define TIMEOUT_ASYNC 0xFFFFFFFF

#define DMLERR_NO_ERROR 0
#define DMLERR_ADVACKTIMEOUT 0x4000
#define DMLERR_BUSY 0x4001
#define DMLERR_DATAACKTIMEOUT 0x4002
#define DMLERR_DLL_NOT_INITIALIZED 0x4003
#define DMLERR_DLL_USAGE 0x4004
#define DMLERR_EXECACKTIMEOUT 0x4005
#define DMLERR_INVALIDPARAMETER 0x4006
#define DMLERR_LOW_MEMORY 0x4007
#define DMLERR_MEMORY_ERROR 0x4008
#define DMLERR_NOTPROCESSED 0x4009
#define DMLERR_NO_CONV_ESTABLISHED 0x400a
#define DMLERR_POKEACKTIMEOUT 0x400b
#define DMLERR_POSTMSG_FAILED 0x400c
#define DMLERR_REENTRANCY 0x400d
#define DMLERR_SERVER_DIED 0x400e
#define DMLERR_SYS_ERROR 0x400f

// The callback is called on the thread that called DdeInitializeW, from inside its message
// dispatching (GetMessageW/PeekMessageW then DispatchMessageW, or any wait that pumps), never
// from another thread. Only the server side gets callbacks: XTYP_CONNECT (hsz1 topic, hsz2
// service; a non-null answer accepts), XTYP_CONNECT_CONFIRM, XTYP_EXECUTE, XTYP_POKE (answer
// DDE_FACK, DDE_FBUSY or DDE_FNOTPROCESSED) and XTYP_DISCONNECT. Returns DMLERR_NO_ERROR or a
// DMLERR_* code.
WINAPI_EXPORT UINT DdeInitializeW(LPDWORD instance, PFNCALLBACK callback, DWORD commands, DWORD reserved);
WINAPI_EXPORT BOOL DdeUninitialize(DWORD instance);
// The last error of the instance, which the call clears.
WINAPI_EXPORT UINT DdeGetLastError(DWORD instance);

// Code page CP_WINUNICODE (or 0); equal texts (case ignored) give the same handle.
WINAPI_EXPORT HSZ DdeCreateStringHandleW(DWORD instance, LPCWSTR text, int codePage);
WINAPI_EXPORT BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz);

// DNS_REGISTER makes the service reachable from the user's other processes: a socket of mode
// 0600 in the runtime folder, accepting peers of the same user only. Non-null on success.
WINAPI_EXPORT HDDEDATA DdeNameService(DWORD instance, HSZ service, HSZ reserved, UINT command);

// Waits a bounded time for the server's thread to answer XTYP_CONNECT. DMLERR_SYS_ERROR when the
// user's runtime folder, where services are reached, cannot be used (no retry can help; the
// layer names the folder on standard error); DMLERR_NO_CONV_ESTABLISHED when no server answered.
WINAPI_EXPORT HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT context);
WINAPI_EXPORT BOOL DdeDisconnect(HCONV conversation);
// XTYP_EXECUTE and XTYP_POKE. Time-out 0 sends without waiting: null with
// DMLERR_EXECACKTIMEOUT / DMLERR_POKEACKTIMEOUT. Otherwise waits up to timeout ms for the
// answer: non-null when acknowledged (result gets the DDE_* flags), else null.
// TIMEOUT_ASYNC is not supported (DMLERR_INVALIDPARAMETER).
WINAPI_EXPORT HDDEDATA DdeClientTransaction(LPBYTE data, DWORD size, HCONV conversation, HSZ item, UINT format,
                                            UINT type, DWORD timeout, LPDWORD result);

// Without a buffer: the size of the data. Otherwise copies up to maxBytes from offset and
// returns the count copied. Data handles are valid during the callback that receives them.
WINAPI_EXPORT DWORD DdeGetData(HDDEDATA data, LPBYTE buffer, DWORD maxBytes, DWORD offset);
