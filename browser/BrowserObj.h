// The browser library's COM side: the control that hosts the web browser control in a child
// window of its own, the page's external object, and the sink of the web browser's events.
#pragma once

#include "browser/BrowserLib.h"

#include <win/atlcom.h>
#include <win/atlhost.h>
#include <win/atlwin.h>
#include <win/exdisp.h>
#include <win/ocidl.h>

#include <string>

namespace lumetra {

class CBrowser;
class CBrowserObj;

// The page's external object. Script reaches only OnWebPageEvent by name: SetBrowserObj is a
// member of the interface for the control alone.
class CBrowserGuiObj : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                       public ATL::IDispatchImpl<CBrowserGuiObj, IBrowserGuiObj> {
public:
  BEGIN_COM_MAP(CBrowserGuiObj)
  COM_INTERFACE_ENTRY(IBrowserGuiObj)
  COM_INTERFACE_ENTRY2(IDispatch, IBrowserGuiObj)
  END_COM_MAP()

  static constexpr DISPID kOnWebPageEvent = 1;
  static const ATL::DispatchName* Names();
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

  HRESULT SetBrowserObj(IBrowserObj* pBrowserObj) override;
  HRESULT OnWebPageEvent(VARIANT varArgs, BSTR* result) override;

private:
  IBrowserObj* m_control = nullptr;  // no reference: the control owns this object
};

// DWebBrowserEvents2 of the hosted control: NavigateComplete2 becomes the browser object's
// OnNavigateComplete; DocumentComplete is received and ignored.
class CBrowserEventSink : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IDispatch {
public:
  BEGIN_COM_MAP(CBrowserEventSink)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY_IID(DIID_DWebBrowserEvents2, IDispatch)
  END_COM_MAP()

  void SetControl(CBrowserObj* control) { m_control = control; }

  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

private:
  CBrowserObj* m_control = nullptr;  // no reference: the control owns the sink and clears this
};

class CBrowserObj : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>,
                    public ATL::IDispatchImpl<CBrowserObj, IBrowserObj>,
                    public IOleInPlaceActiveObject,
                    public ATL::CWindowImpl<CBrowserObj> {
public:
  DECLARE_WND_CLASS_EX(L"browser.wndclass", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  // Sent by the window's destruction on another thread: the hosted browser goes on this one.
  static constexpr UINT kReleaseMessage = WM_APP + 0x3a1;

  BEGIN_COM_MAP(CBrowserObj)
  COM_INTERFACE_ENTRY(IBrowserObj)
  COM_INTERFACE_ENTRY2(IDispatch, IBrowserObj)
  COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
  END_COM_MAP()

  BEGIN_MSG_MAP(CBrowserObj)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  MESSAGE_HANDLER(kReleaseMessage, OnRelease)
  END_MSG_MAP()

  void FinalRelease();

  // Its members are called through the interface only.
  static const ATL::DispatchName* Names();
  HRESULT InvokeMember(DISPID, WORD, DISPPARAMS*, VARIANT*) { return DISP_E_MEMBERNOTFOUND; }

  // ---- IBrowserObj
  HRESULT CallToWebPage(BSTR arg, VARIANT_BOOL strip_crlf, BSTR lang) override;
  HRESULT CallToWebPageWithResult(BSTR func, BSTR arg, VARIANT_BOOL strip_crlf, BSTR lang) override;
  HRESULT Navigate(BSTR url) override;
  HRESULT OnWebPageEvent(VARIANT varArgs, BSTR* result) override;
  HRESULT Run(HWND hwnd, BSTR url) override;
  HRESULT SetWindowPos(HWND hwnd, LONG x, LONG y, LONG w, LONG h) override;
  HRESULT SetBrowserPtr(VARIANT varBrowserPtr) override;

  // ---- IOleInPlaceActiveObject: the keyboard hook the browser thread calls for each message
  HRESULT TranslateAccelerator(tagMSG* message) override;

  // From the sink.
  void RaiseNavigateComplete(const std::wstring& url);

private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRelease(UINT, WPARAM, LPARAM, BOOL&);
  HRESULT BuildHostedBrowser();
  void ReleaseHostedBrowser();
  HRESULT GetPageDocument(IDispatch** document);
  // A new document is shown: whether its page calls are answered is decided here.
  void DocumentArrived(const std::wstring& url);

  HWND m_host = nullptr;                                 // the ActiveX host window, a child of this control's window
  ATL::CComObject<CBrowserGuiObj>* m_guiObj = nullptr;   // owned reference
  ATL::CComObject<CBrowserEventSink>* m_sink = nullptr;  // owned reference
  DWORD m_sinkCookie = 0;
  ATL::CComPtr<IWebBrowser2> m_webBrowser;
  CBrowser* m_browser = nullptr;     // not owned; receives the page events
  std::wstring m_documentUrl;        // the shown document's address, after redirects
  bool m_documentIsService = false;  // its page calls are answered
};

}  // namespace lumetra
