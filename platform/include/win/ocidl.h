// COM plumbing that objects hand to each other: connection points (event sinks), class
// factories, the service provider of a container and the site of an embedded object.
#pragma once

#include <win/unknwn.h>

#define CONNECT_E_NOCONNECTION (static_cast<HRESULT>(0x80040200L))
#define CONNECT_E_ADVISELIMIT (static_cast<HRESULT>(0x80040201L))
#define CONNECT_E_CANNOTCONNECT (static_cast<HRESULT>(0x80040202L))
// What a library's DllRegisterServer gives when it cannot write its type library's or a class's
// keys (the same numbers as two connection codes, as on Windows).
#define SELFREG_E_TYPELIB (static_cast<HRESULT>(0x80040200L))
#define SELFREG_E_CLASS (static_cast<HRESULT>(0x80040201L))
#define CO_E_DLLNOTFOUND (static_cast<HRESULT>(0x800401F8L))
#define CO_E_ERRORINDLL (static_cast<HRESULT>(0x800401F9L))

// The entry points of a COM library (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer, DllInstall) are defined with STDAPI: they are what the library exports.
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
  LUMETRA_UUID("B196B286-BAB4-101A-B69C-00AA00341D07");
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The sink is asked for the connection's interface; the cookie is never 0.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;

protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  LUMETRA_UUID("B196B284-BAB4-101A-B69C-00AA00341D07");
  // CONNECT_E_NOCONNECTION when the object raises no events of that interface.
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
  ~IConnectionPointContainer() = default;
};

struct IClassFactory : IUnknown {
  LUMETRA_UUID("00000001-0000-0000-C000-000000000046");
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

protected:
  ~IClassFactory() = default;
};

struct IServiceProvider : IUnknown {
  LUMETRA_UUID("6D5140C1-7436-11CE-8034-00AA006009FA");
  virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

protected:
  ~IServiceProvider() = default;
};

struct IObjectWithSite : IUnknown {
  LUMETRA_UUID("FC4801A3-2BA9-11CF-A229-00AA003D7352");
  virtual HRESULT SetSite(IUnknown* site) = 0;  // null drops the site
  virtual HRESULT GetSite(REFIID iid, void** site) = 0;

protected:
  ~IObjectWithSite() = default;
};

struct tagMSG;

// The keyboard hook of an active embedded object: the container hands it each message first.
// S_OK when the object used the message as an accelerator, S_FALSE otherwise.
struct IOleInPlaceActiveObject : IUnknown {
  LUMETRA_UUID("00000117-0000-0000-C000-000000000046");
  virtual HRESULT TranslateAccelerator(tagMSG* message) = 0;

protected:
  ~IOleInPlaceActiveObject() = default;
};

// The window an object's site shows it in (a control's container answers with its host window).
struct IOleWindow : IUnknown {
  LUMETRA_UUID("00000114-0000-0000-C000-000000000046");
  virtual HRESULT GetWindow(HWND* window) = 0;

protected:
  ~IOleWindow() = default;
};

inline constexpr IID IID_IOleInPlaceActiveObject = __uuidof(IOleInPlaceActiveObject);
inline constexpr IID IID_IOleWindow = __uuidof(IOleWindow);
inline constexpr IID IID_IConnectionPoint = __uuidof(IConnectionPoint);
inline constexpr IID IID_IConnectionPointContainer = __uuidof(IConnectionPointContainer);
inline constexpr IID IID_IClassFactory = __uuidof(IClassFactory);
inline constexpr IID IID_IServiceProvider = __uuidof(IServiceProvider);
inline constexpr IID IID_IObjectWithSite = __uuidof(IObjectWithSite);

// Class objects that this process offers, consulted by CoCreateInstance before the registry:
// a factory registered here is what every later creation of the class in the process uses.
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
WINAPI_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags,
                                            DWORD* cookie);
WINAPI_EXPORT HRESULT CoRevokeClassObject(DWORD cookie);

// The class object of a class id, found as CoCreateInstance finds its classes (win/unknwn.h):
// this process's registered class objects, the layer's own classes, then the in-process server
// that HKCR\CLSID\{id}\InprocServer32 names by its absolute path, loaded with dlopen and
// asked through its DllGetClassObject. A missing key gives REGDB_E_CLASSNOTREG, a library that
// cannot be loaded (or a path that is not absolute) CO_E_DLLNOTFOUND, one without
// DllGetClassObject CO_E_ERRORINDLL; what the library answers is passed on.
WINAPI_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object);
// Unloads the loaded in-process servers whose DllCanUnloadNow has answered S_OK for at least
// unloadDelay milliseconds (INFINITE: the default of ten minutes), counted from the first call
// that found the library unused since it last handed out a class object. The delay lets a
// thread that released the library's last object return from its code. CoFreeUnusedLibraries
// is CoFreeUnusedLibrariesEx(INFINITE, 0).
WINAPI_EXPORT void CoFreeUnusedLibraries();
WINAPI_EXPORT void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// ---- the registrar of in-process servers ----------------------------------------------------
// No Windows function does this (libraries write the keys themselves); it is what their
// DllRegisterServer and DllUnregisterServer need. Writes HKCR\CLSID\{clsid} with the class
// name as its default value and its InprocServer32 key with the path of the library that holds
// `address` (any function or variable of it) and, when given, the threading model.
WINAPI_EXPORT HRESULT LumetraRegisterInprocServer(REFCLSID clsid, LPCWSTR name, LPCWSTR threadingModel,
                                                  const void* address);
// Removes HKCR\CLSID\{clsid} with everything below it; S_OK when it is not there.
WINAPI_EXPORT HRESULT LumetraUnregisterInprocServer(REFCLSID clsid);
// A registration for the current user alone, as a library's DllInstall does it for "user"
// (regsvr32 -n -i:user): while on, HKEY_CLASSES_ROOT stands for the user's classes
// (HKCU\Software\Classes, made when missing) and HKEY_LOCAL_MACHINE for the user's hive, so the
// keys land where a user may write them and the merged classes find them; off gives both their
// own keys back. A Win32 error as an HRESULT when the user's classes cannot be opened.
WINAPI_EXPORT HRESULT LumetraSetPerUserRegistration(bool perUser);
