// The platform layer's COM facility: per-thread COM and OLE initialisation. Class objects,
// CoCreateInstance and the ATL subset live beside these (unknwn.h, atlcom.h).
#pragma once

#include <win/base.h>

// Apartment models of CoInitializeEx.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define CO_E_NOTINITIALIZED (static_cast<HRESULT>(0x800401F0L))

// Each thread keeps an initialisation count and its apartment model. The first successful call
// on a thread gives S_OK, later calls with the same model S_FALSE (both to be matched by one
// CoUninitialize each); a call with the other model gives RPC_E_CHANGED_MODE and counts nothing.
// A reserved pointer that is not null gives E_INVALIDARG.
WINAPI_EXPORT HRESULT CoInitialize(LPVOID reserved);
WINAPI_EXPORT HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Ends one initialisation of the calling thread; with none left COM is off for the thread.
// Does nothing on a thread without COM.
WINAPI_EXPORT void CoUninitialize();

// OLE initialisation: COM in the single-threaded apartment plus an OLE count of its own. S_OK
// the first time on a thread, S_FALSE after; RPC_E_CHANGED_MODE when the thread is in the
// multithreaded apartment.
WINAPI_EXPORT HRESULT OleInitialize(LPVOID reserved);
// Ends one OleInitialize (and the COM initialisation it made); nothing without OLE.
WINAPI_EXPORT void OleUninitialize();

// ---- security -------------------------------------------------------------------------------
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_AUTHN_LEVEL_PKT 4
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHZ_NONE 0
#define EOAC_NONE 0
#define RPC_E_TOO_LATE (static_cast<HRESULT>(0x80010119L))

// The process's COM security is set once: later calls give RPC_E_TOO_LATE. Every object of the
// layer lives in the process, so the values are checked for range and kept, nothing more.
WINAPI_EXPORT HRESULT CoInitializeSecurity(void* descriptor, LONG authServices, void* services, void* reserved,
                                           DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities,
                                           void* reserved3);
struct IUnknown;
// S_OK for any object (no proxies here); E_INVALIDARG for a null one.
WINAPI_EXPORT HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, wchar_t* serverName,
                                        DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities);
