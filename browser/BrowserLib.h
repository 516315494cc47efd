// The browser library's COM classes and interfaces: the control BrowserObj that hosts the web
// browser control, and BrowserGuiObj, the page's external object.
#pragma once

#include <win/unknwn.h>

inline constexpr GUID LIBID_BROWSERLib = ::lumetra::com_detail::ParseGuid("8741ceca-5238-4e50-ba41-c270ddca9817");
inline constexpr CLSID CLSID_BrowserObj = ::lumetra::com_detail::ParseGuid("2f0ab4a0-ad20-4a9f-ac6f-35d5e3dad6e0");
inline constexpr CLSID CLSID_BrowserGuiObj = ::lumetra::com_detail::ParseGuid("B7E53975-3F79-4AD6-9AE3-D539A80CE420");

struct IBrowserObj : IDispatch {
  LUMETRA_UUID("2E65DEF4-FDE4-4BAE-9A3A-CB8E4DA5F75E");
  virtual HRESULT CallToWebPage(BSTR arg, VARIANT_BOOL strip_crlf, BSTR lang) = 0;
  virtual HRESULT CallToWebPageWithResult(BSTR func, BSTR arg, VARIANT_BOOL strip_crlf, BSTR lang) = 0;
  virtual HRESULT Navigate(BSTR url) = 0;
  virtual HRESULT OnWebPageEvent(VARIANT varArgs, BSTR* result) = 0;
  virtual HRESULT Run(HWND hwnd, BSTR url) = 0;
  virtual HRESULT SetWindowPos(HWND hwnd, LONG x, LONG y, LONG w, LONG h) = 0;
  // The browser object's address, pointer-sized, in the VARIANT's value slot.
  virtual HRESULT SetBrowserPtr(VARIANT varBrowserPtr) = 0;

protected:
  ~IBrowserObj() = default;
};

struct IBrowserGuiObj : IDispatch {
  LUMETRA_UUID("3ED0BB24-356C-46F9-BE95-5CCF5F4252B0");
  virtual HRESULT SetBrowserObj(IBrowserObj* pBrowserObj) = 0;
  virtual HRESULT OnWebPageEvent(VARIANT varArgs, BSTR* result) = 0;

protected:
  ~IBrowserGuiObj() = default;
};

inline constexpr IID IID_IBrowserObj = __uuidof(IBrowserObj);
inline constexpr IID IID_IBrowserGuiObj = __uuidof(IBrowserGuiObj);
