// CLumetraJukeboxLaunch: the AutoPlay handler of an MTP media player's arrival; it starts the
// main program with the handler's parameters. CLumetraJukeboxLaunchApp is its executable module.
#pragma once

#include <win/atlcom.h>
#include <win/atlexe.h>
#include <win/shobjidl.h>

#include <string>

// {452a4138-0d78-4dc5-985f-d60e96735cdd}
inline constexpr CLSID CLSID_LumetraJukeboxLaunch =
    ::lumetra::com_detail::ParseGuid("452a4138-0d78-4dc5-985f-d60e96735cdd");

class CLumetraJukeboxLaunch : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IHWEventHandler {
public:
  BEGIN_COM_MAP(CLumetraJukeboxLaunch)
  COM_INTERFACE_ENTRY(IHWEventHandler)
  END_COM_MAP()

  HRESULT Initialize(LPCWSTR params) override;
  HRESULT HandleEvent(LPCWSTR deviceId, LPCWSTR altDeviceId, LPCWSTR eventType) override;
  HRESULT HandleEventWithContent(LPCWSTR deviceId, LPCWSTR altDeviceId, LPCWSTR eventType, LPCWSTR contentTypeHandler,
                                 IDataObject* data) override;

private:
  HRESULT LaunchJukebox();

  std::wstring m_params;  // the handler's InitCmdLine
};

class CLumetraJukeboxLaunchApp : public ATL::CAtlExeModuleT<CLumetraJukeboxLaunchApp> {
public:
  static const CLSID& GetClsid() { return CLSID_LumetraJukeboxLaunch; }
  // The AppID script (101) and the class script (102).
  static HRESULT UpdateRegistry(BOOL reg);
  static HRESULT CreateObject(REFIID iid, void** object);
};
