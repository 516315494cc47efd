// The platform layer's default-programs object (the application-association registration of
// Windows Vista). It works on this system's registry: an application registered under
// "Software\RegisteredApplications" names its capabilities key, whose "FileAssociations" map
// extensions to program identifiers; the registry's default of an extension is the unnamed
// value of HKEY_CLASSES_ROOT\<extension>. And on the desktop's associations: an extension's
// types are shared-mime-info's, and where the desktop has an entry for a type that starts the
// program of the identifier's open command (shell\open\command), the effective default is also
// the desktop's (the mimeapps.list files, as xdg-mime reads them).
#pragma once

#include <win/unknwn.h>

#include <string>

typedef enum tagASSOCIATIONLEVEL { AL_MACHINE = 0, AL_EFFECTIVE = 1, AL_USER = 2 } ASSOCIATIONLEVEL;
typedef enum tagASSOCIATIONTYPE {
  AT_FILEEXTENSION = 0,
  AT_URLPROTOCOL = 1,
  AT_STARTMENUCLIENT = 2,
  AT_MIMETYPE = 3
} ASSOCIATIONTYPE;

struct ApplicationAssociationRegistration {
  LUMETRA_UUID("591209C7-767B-42B2-9FBA-44EE4615F2C7");
};
inline constexpr CLSID CLSID_ApplicationAssociationRegistration = __uuidof(ApplicationAssociationRegistration);

struct IApplicationAssociationRegistration : IUnknown {
  LUMETRA_UUID("4E530B0A-E611-4C77-A3AC-9031D022281B");
  // QueryCurrentDefault, SetAppAsDefault and ClearUserAssociations are not provided here:
  // E_NOTIMPL.
  virtual HRESULT QueryCurrentDefault(LPCWSTR query, ASSOCIATIONTYPE type, ASSOCIATIONLEVEL level,
                                      LPWSTR* association) = 0;
  // For AT_FILEEXTENSION (".mp3"; other types E_NOTIMPL): TRUE when the extension is one of the
  // application's file associations and its default, as QueryAppIsDefaultAll judges each one.
  // Not registered: FALSE and HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  virtual HRESULT QueryAppIsDefault(LPCWSTR query, ASSOCIATIONTYPE type, ASSOCIATIONLEVEL level, LPCWSTR appName,
                                    BOOL* isDefault) = 0;
  // TRUE when every file association of the application is the effective default (user's
  // classes over the machine's, and the desktop's default where the desktop has the program's
  // entry; AL_MACHINE and AL_USER look at that side of the registry alone). An application that
  // is not registered, or has no file associations: FALSE and
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  virtual HRESULT QueryAppIsDefaultAll(ASSOCIATIONLEVEL level, LPCWSTR appName, BOOL* isDefault) = 0;
  virtual HRESULT SetAppAsDefault(LPCWSTR appName, LPCWSTR set, ASSOCIATIONTYPE type) = 0;
  // Makes each file association of the application the user's default (the unnamed value of
  // HKEY_CURRENT_USER\Software\Classes\<extension>) and, for each type of it the desktop has the
  // program's entry for, the user's desktop default (their mimeapps.list, as `xdg-mime default`
  // writes it; the line replaced is kept, and given back by SHChangeNotify(SHCNE_ASSOCCHANGED)
  // once the registry no longer gives the extension the identifier). Not registered: the same
  // error as above.
  virtual HRESULT SetAppAsDefaultAll(LPCWSTR appName) = 0;
  virtual HRESULT ClearUserAssociations() = 0;

protected:
  ~IApplicationAssociationRegistration() = default;
};
inline constexpr IID IID_IApplicationAssociationRegistration = __uuidof(IApplicationAssociationRegistration);

// The handler of a hardware event that AutoPlay hands to a registered program: the shell
// creates the handler's class, gives it the handler's InitCmdLine, then the event.
struct IDataObject;
struct IHWEventHandler : IUnknown {
  LUMETRA_UUID("C1FB73D0-EC3A-4BA2-B512-8CDB9187B6D1");
  virtual HRESULT Initialize(LPCWSTR params) = 0;
  virtual HRESULT HandleEvent(LPCWSTR deviceId, LPCWSTR altDeviceId, LPCWSTR eventType) = 0;
  virtual HRESULT HandleEventWithContent(LPCWSTR deviceId, LPCWSTR altDeviceId, LPCWSTR eventType,
                                         LPCWSTR contentTypeHandler, IDataObject* data) = 0;

protected:
  ~IHWEventHandler() = default;
};
inline constexpr IID IID_IHWEventHandler = __uuidof(IHWEventHandler);

// What Windows's shell does when a device raises an AutoPlay event (no Linux desktop raises
// them: a desktop entry for x-content/audio-player starts the launcher with "-AutoPlay", whose
// executable module calls this): the first handler named under HKLM's
// AutoplayHandlers\EventHandlers\<event> is followed to Handlers\<name> (ProgID, InitCmdLine),
// the ProgID's CLSID and that class's LocalServer32, which is started with "-Embedding"; the
// event travels with it in LUMETRA_AUTOPLAY, and the server's executable module (atlexe.h) makes
// the object and calls Initialize and HandleEvent. S_OK with the started process's id;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when a key of the chain is missing; E_INVALIDARG for
// a field with a line break; CreateProcessW's error otherwise. The layer's own name: Windows
// code never calls the shell's dispatch.
WINAPI_EXPORT HRESULT LumetraAutoPlayDispatch(const std::wstring& eventType, const std::wstring& deviceId,
                                              DWORD* processId);
