// CWMPRemoteHost: the service object of the control's container. It tells the control it runs
// embedded in a local application, hands out the "wmphost" scriptable object, writes the
// generated player skin and owns the skin interface that the control class acts through.
#pragma once

#include "player/WMPSkinInterface.h"

#include <win/atlcom.h>
#include <win/wmp.h>

#include <string>

namespace lumetra {

class CWMPRemoteHost : public CComObjectRootEx<CComSingleThreadModel>,
                       public IServiceProvider,
                       public IWMPRemoteMediaServices,
                       public IWMPGraphCreation {
public:
  CWMPRemoteHost() = default;
  virtual ~CWMPRemoteHost();

  BEGIN_COM_MAP(CWMPRemoteHost)
  COM_INTERFACE_ENTRY(IServiceProvider)
  COM_INTERFACE_ENTRY(IWMPRemoteMediaServices)
  COM_INTERFACE_ENTRY(IWMPGraphCreation)
  END_COM_MAP()

  // IServiceProvider: any service is this object's own faces.
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override;
  // IWMPRemoteMediaServices
  HRESULT GetServiceType(BSTR* type) override;
  HRESULT GetApplicationName(BSTR* name) override;
  HRESULT GetScriptableObject(BSTR* name, IDispatch** object) override;
  HRESULT GetCustomUIMode(BSTR* file) override;
  // IWMPGraphCreation: nothing to add to a graph.
  HRESULT GraphCreationPreRender(IUnknown*, IUnknown*) override { return S_OK; }
  HRESULT GraphCreationPostRender(IUnknown*) override { return S_OK; }
  HRESULT GetGraphCreationFlags(DWORD*) override { return S_OK; }

  virtual void SetHostWindow(HWND window) { m_hostWindow = window; }
  // The skin text, sized from the host window's outer rectangle (0 by 0 without one).
  virtual std::wstring GetSkinAsString();

  // The skin interface's operations, reached by the control class through this object.
  CWMPSkinInterface& Skin() { return m_skin; }
  virtual HRESULT SetEffectsDispatch(IDispatch* object) { return m_skin.SetEffectsDispatch(object); }
  virtual HRESULT SetEqualizerSettingsDispatch(IDispatch* object) {
    return m_skin.SetEqualizerSettingsDispatch(object);
  }
  virtual HRESULT SetVideoDispatch(IDispatch* object) { return m_skin.SetVideoDispatch(object); }
  virtual HRESULT SetVideoSettingsDispatch(IDispatch* object) { return m_skin.SetVideoSettingsDispatch(object); }

private:
  CWMPScriptableObject* m_scriptable = nullptr;  // one reference, made on the first request
  HWND m_hostWindow = nullptr;
  std::wstring m_skinPath;  // this host's skin file, named on the first request; removed with the host
  CWMPSkinInterface m_skin;
};

}  // namespace lumetra
