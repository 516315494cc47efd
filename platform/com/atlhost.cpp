// Control hosting: the "AtlAxWin80" window class and its host object. The host creates the
// control by class id, becomes the control's site and passes the control's service requests on
// to the site that its own owner gave it (the remote host of a media-player container).
#include <win/atlcom.h>
#include <win/atlhost.h>
#include <win/exdisp.h>

#include <cwchar>

namespace {

const wchar_t kHostClass[] = L"AtlAxWin80";

class CAxHost : public CComObjectRootEx<CComSingleThreadModel>,
                public IObjectWithSite,
                public IAxWinHostWindow,
                public IServiceProvider,
                public IDocHostUIHandlerDispatch,
                public IOleWindow {
public:
  BEGIN_COM_MAP(CAxHost)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  COM_INTERFACE_ENTRY(IAxWinHostWindow)
  COM_INTERFACE_ENTRY(IServiceProvider)
  COM_INTERFACE_ENTRY(IDocHostUIHandlerDispatch)
  COM_INTERFACE_ENTRY(IOleWindow)
  END_COM_MAP()

  void SetWindow(HWND window) { m_window = window; }
  // The host window: a control that draws shows itself inside it.
  HRESULT GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = m_window;
    return m_window ? S_OK : E_FAIL;
  }

  HRESULT SetSite(IUnknown* site) override {
    m_site = site;
    return S_OK;
  }
  HRESULT GetSite(REFIID iid, void** site) override {
    if (!site) return E_POINTER;
    *site = nullptr;
    return m_site ? m_site->QueryInterface(iid, site) : E_FAIL;
  }

  HRESULT CreateControl(LPCOLESTR classId, HWND, IStream*) override {
    if (!classId) return E_INVALIDARG;
    // an address is shown by the web browser control
    const bool address = std::wcsstr(classId, L"://") != nullptr;
    CLSID clsid = CLSID_WebBrowser;
    HRESULT hr = address ? S_OK : CLSIDFromString(classId, &clsid);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> control;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    DropControl();
    m_control = control;
    CComQIPtr<IObjectWithSite> sited(m_control);
    if (sited) sited->SetSite(static_cast<IObjectWithSite*>(this));
    if (address) {
      CComQIPtr<IWebBrowser2> browser(m_control);
      if (!browser) return E_NOINTERFACE;
      BSTR url = SysAllocString(classId);
      hr = browser->Navigate(url, nullptr, nullptr, nullptr, nullptr);
      SysFreeString(url);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT SetExternalDispatch(IDispatch* external) override {
    m_external = external;
    return S_OK;
  }
  HRESULT GetExternal(IDispatch** external) override {
    if (!external) return E_POINTER;
    *external = m_external;
    if (!m_external) return S_FALSE;
    m_external->AddRef();
    return S_OK;
  }
  HRESULT QueryControl(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    return m_control ? m_control->QueryInterface(iid, object) : E_NOINTERFACE;
  }

  // The container's services are the site's: its own provider, else its interfaces.
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!m_site) return E_NOINTERFACE;
    CComQIPtr<IServiceProvider> provider(m_site);
    if (provider) return provider->QueryService(service, iid, object);
    return m_site->QueryInterface(iid, object);
  }

  // The control and the host hold each other; the window's end breaks the ring.
  void DropControl() {
    if (!m_control) return;
    CComQIPtr<IObjectWithSite> sited(m_control);
    if (sited) sited->SetSite(nullptr);
    m_control.Release();
    m_external.Release();
  }

private:
  HWND m_window = nullptr;
  CComPtr<IUnknown> m_site;
  CComPtr<IDispatch> m_external;
  CComPtr<IUnknown> m_control;
};

LRESULT HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* host = reinterpret_cast<CComObject<CAxHost>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      CComObject<CAxHost>* made = nullptr;
      if (FAILED(CComObject<CAxHost>::CreateInstance(&made))) return FALSE;
      made->AddRef();  // the window's reference
      made->SetWindow(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
      break;
    }
    case WM_DESTROY:
      if (host) host->DropControl();
      break;
    case WM_NCDESTROY:
      if (host) {
        host->SetWindow(nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        host->Release();
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

BOOL AtlAxWinInit() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(nullptr, kHostClass, &existing)) return TRUE;
  WNDCLASSW wc{};
  wc.lpfnWndProc = HostWindowProc;
  wc.lpszClassName = kHostClass;
  return RegisterClassW(&wc) != 0 ? TRUE : FALSE;
}

HRESULT AtlAxGetHost(HWND window, IUnknown** host) {
  if (!host) return E_POINTER;
  *host = nullptr;
  // the window must be one of ours: another window's user data is not a host
  if (GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&HostWindowProc)) return E_FAIL;
  auto* object = reinterpret_cast<CComObject<CAxHost>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!IsWindow(window) || !object) return E_FAIL;
  return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(host));
}
