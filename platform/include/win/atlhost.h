// The ATL subset of the platform layer, part four: control hosting. AtlAxWinInit registers the
// window class "AtlAxWin80"; each window of it owns a host object that creates a control by
// its class id (or, for an address, the web browser control showing it), gives the control
// itself as its site (its service requests go on to the site the host was given), hands the
// control out and offers a hosted page the external object it was given.
#pragma once

#include <win/atlwin.h>
#include <win/ocidl.h>

struct IStream;

struct IAxWinHostWindow : IUnknown {
  LUMETRA_UUID("7946F21E-2607-4295-A341-F11ECB975953");
  // The class id as text ("{...}"); the control is created in-process by CoCreateInstance.
  // An address ("res://...", "http://...", anything with "://") creates the web browser
  // control (win/exdisp.h) and navigates it there.
  virtual HRESULT CreateControl(LPCOLESTR classId, HWND window, IStream* stream) = 0;
  virtual HRESULT QueryControl(REFIID iid, void** object) = 0;
  // The object a hosted page reaches as its external object (a reference is kept; null drops
  // it).
  virtual HRESULT SetExternalDispatch(IDispatch* external) = 0;

protected:
  ~IAxWinHostWindow() = default;
};
inline constexpr IID IID_IAxWinHostWindow = __uuidof(IAxWinHostWindow);

// What the host answers a hosted web browser control that asks its site for the page's
// external object.
struct IDocHostUIHandlerDispatch : IUnknown {
  LUMETRA_UUID("425B5AF0-65F1-11D1-9611-0000F81E0D0D");
  // S_FALSE and null when the host was given none.
  virtual HRESULT GetExternal(IDispatch** external) = 0;

protected:
  ~IDocHostUIHandlerDispatch() = default;
};
inline constexpr IID IID_IDocHostUIHandlerDispatch = __uuidof(IDocHostUIHandlerDispatch);

// Registers "AtlAxWin80" (and succeeds when it is already registered).
WINAPI_EXPORT BOOL AtlAxWinInit();
// The host object of an "AtlAxWin80" window, with a reference added.
WINAPI_EXPORT HRESULT AtlAxGetHost(HWND window, IUnknown** host);

namespace ATL {

class CAxWindow : public CWindow {
public:
  explicit CAxWindow(HWND hwnd = nullptr) : CWindow(hwnd) {}
  template <class Q>
  HRESULT QueryHost(Q** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComPtr<IUnknown> host;
    HRESULT hr = AtlAxGetHost(m_hWnd, &host);
    if (FAILED(hr)) return hr;
    return host->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }
};

}  // namespace ATL
