// The ATL subset of the platform layer, part four: control hosting. AtlAxWinInit registers the
// window class "AtlAxWin80"; each window of it owns a host object that creates a control by
// its class id, gives the control itself as its site (its service requests go on to the site
// the host was given) and hands the control out.
#pragma once

#include <win/atlwin.h>
#include <win/ocidl.h>

struct IStream;

struct IAxWinHostWindow : IUnknown {
  LUMETRA_UUID("7946F21E-2607-4295-A341-F11ECB975953");
  // The class id as text ("{...}"); the control is created in-process by CoCreateInstance.
  virtual HRESULT CreateControl(LPCOLESTR classId, HWND window, IStream* stream) = 0;
  virtual HRESULT QueryControl(REFIID iid, void** object) = 0;

protected:
  ~IAxWinHostWindow() = default;
};
inline constexpr IID IID_IAxWinHostWindow = __uuidof(IAxWinHostWindow);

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
