// The web browser control of the platform layer (browser facility, given to COM by
// browser/classes.cpp): IWebBrowser2 as far as a host uses it, and its event interface
// DWebBrowserEvents2, raised through IDispatch::Invoke on the sinks connected to the control.
//
// Pages are not drawn: the control loads a page (http/https through the net facility, file://,
// and res://<library path>/103, the empty page beside the programs in "blank.html"), parses it
// and runs its scripts (win/mshtml.h). Each Navigate is carried out later on the control's
// thread, when that thread next looks at its message queue; a newer Navigate replaces one not
// yet carried out.
#pragma once

#include <win/ocidl.h>
#include <win/oleauto.h>
#include <win/unknwn.h>

inline constexpr CLSID CLSID_WebBrowser = ::lumetra::com_detail::ParseGuid("8856F961-340A-11D0-A96B-00C04FD705A2");

// The event interface: NavigateComplete2(IDispatch* browser, VARIANT* url) when a page has
// arrived and before its scripts run (the address as a VT_BSTR behind a VT_BYREF|VT_VARIANT
// argument), DocumentComplete(IDispatch* browser, VARIANT* url) after them.
inline constexpr IID DIID_DWebBrowserEvents2 = ::lumetra::com_detail::ParseGuid("34A715A0-6587-11D0-924A-0020AFC7AC4D");
#define DISPID_NAVIGATECOMPLETE2 252
#define DISPID_DOCUMENTCOMPLETE 259

struct IWebBrowser2 : IDispatch {
  LUMETRA_UUID("D30C1661-CDAF-11D0-8A3E-00C04FC9E26E");
  // The flags, target, post data and headers are taken for nothing (null or VT_EMPTY). An
  // empty address gives E_INVALIDARG.
  virtual HRESULT Navigate(BSTR url, VARIANT* flags, VARIANT* targetFrameName, VARIANT* postData, VARIANT* headers) = 0;
  // The shown document (an IHTMLDocument2), S_OK and null while there is none. A page that
  // could not be loaded shows no document.
  virtual HRESULT get_Document(IDispatch** document) = 0;
  // The address of the shown document; empty while there is none.
  virtual HRESULT get_LocationURL(BSTR* url) = 0;
  virtual HRESULT get_RegisterAsDropTarget(VARIANT_BOOL* value) = 0;
  virtual HRESULT put_RegisterAsDropTarget(VARIANT_BOOL value) = 0;

protected:
  ~IWebBrowser2() = default;
};
inline constexpr IID IID_IWebBrowser2 = __uuidof(IWebBrowser2);
