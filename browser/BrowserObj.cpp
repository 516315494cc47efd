// The control, the page's external object and the event sink. All of it runs on the browser
// thread: the commands, page script and the hosted control's events call in there.
#include "browser/BrowserObj.h"

#include "browser/Browser.h"
#include "browser/PageOrigin.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"

#include <win/display.h>
#include <win/module.h>
#include <win/mshtml.h>

#include <exception>
#include <string>
#include <vector>

namespace lumetra {

namespace {

// The service's own web host when no setting names another, and the development host while a
// debugger is attached (the radio client's defaults, whose addresses the pages come from).
const wchar_t kServiceWebHost[] = L"www.lumetraradio.com";
const wchar_t kServiceDevWebHost[] = L"dev.lumetraradio.com";
const wchar_t kWindowTitle[] = L"browser title (should not be visible)";

std::wstring VariantText(const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_BSTR && v->bstrVal) return std::wstring(v->bstrVal, SysStringLen(v->bstrVal));
  if (v->vt == (VT_BYREF | VT_BSTR) && v->byref && *static_cast<BSTR*>(v->byref)) {
    BSTR text = *static_cast<BSTR*>(v->byref);
    return std::wstring(text, SysStringLen(text));
  }
  return std::wstring();
}

std::wstring FromBstr(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// What a failed handler of the program says, for the diagnostic log.
std::wstring FailureText() {
  try {
    throw;
  } catch (const lumetra::err::CException& e) {
    return L": " + e.GetDisplayString();
  } catch (const std::exception& e) {
    return L": " + lumetra::str::ConvertA2W(e.what(), CP_UTF8);
  } catch (...) {
    return L".";
  }
}

void ModuleMarker() {}

}  // namespace

// ---- CBrowserGuiObj -------------------------------------------------------------------------------

const ATL::DispatchName* CBrowserGuiObj::Names() {
  static const ATL::DispatchName names[] = {{L"OnWebPageEvent", kOnWebPageEvent}, {nullptr, 0}};
  return names;
}

HRESULT CBrowserGuiObj::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (id != kOnWebPageEvent || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
  BSTR answer = nullptr;
  HRESULT hr = OnWebPageEvent(params->rgvarg[0], &answer);
  if (SUCCEEDED(hr) && result) {
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = answer ? answer : SysAllocString(L"");
  } else {
    SysFreeString(answer);
  }
  return hr;
}

HRESULT CBrowserGuiObj::SetBrowserObj(IBrowserObj* pBrowserObj) {
  m_control = pBrowserObj;
  return S_OK;
}

HRESULT CBrowserGuiObj::OnWebPageEvent(VARIANT varArgs, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!m_control) return S_OK;  // the control has gone: no answer
  return m_control->OnWebPageEvent(varArgs, result);
}

// ---- CBrowserEventSink ----------------------------------------------------------------------------

HRESULT CBrowserEventSink::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CBrowserEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (id != DISPID_NAVIGATECOMPLETE2 || !m_control || !params || params->cArgs < 2) return S_OK;
  // NavigateComplete2(browser, url): the last argument comes first
  const VARIANT* url = &params->rgvarg[0];
  if (url->vt == (VT_BYREF | VT_VARIANT) && url->pvarVal) url = url->pvarVal;
  if (url->vt != VT_BSTR) return S_OK;
  m_control->RaiseNavigateComplete(FromBstr(url->bstrVal));
  return S_OK;
}

// ---- CBrowserObj -------------------------------------------------------------------------------------

const ATL::DispatchName* CBrowserObj::Names() {
  static const ATL::DispatchName names[] = {{nullptr, 0}};
  return names;
}

void CBrowserObj::FinalRelease() {
  if (m_hWnd) DestroyWindow();
  ReleaseHostedBrowser();
}

HRESULT CBrowserObj::Run(HWND hwnd, BSTR url) {
  const bool made = !m_hWnd;
  if (made) {
    RECT rect{0, 0, 400, 400};
    SetLastError(0);
    if (!Create(hwnd, rect, kWindowTitle, WS_CHILD | WS_VISIBLE)) {
      DWORD error = GetLastError();
      ReleaseHostedBrowser();  // whatever the window made before it failed
      return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
  }
  SetLastError(0);
  HRESULT hr = S_OK;
  if (!ShowWindow(m_hWnd, SW_SHOWNORMAL) && GetLastError() != 0) hr = HRESULT_FROM_WIN32(GetLastError());
  if (SUCCEEDED(hr)) hr = Navigate(url);
  if (FAILED(hr) && made) {  // no half-made control stays behind: its window and browser go
    DestroyWindow();
    ReleaseHostedBrowser();
  }
  return hr;
}

HRESULT CBrowserObj::Navigate(BSTR url) {
  if (!m_webBrowser) return E_UNEXPECTED;
  return m_webBrowser->Navigate(url, nullptr, nullptr, nullptr, nullptr);
}

HRESULT CBrowserObj::SetWindowPos(HWND, LONG x, LONG y, LONG w, LONG h) {
  if (!m_hWnd) return E_UNEXPECTED;
  if (!MoveWindow(x, y, w, h, TRUE)) {
    DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  return S_OK;
}

HRESULT CBrowserObj::SetBrowserPtr(VARIANT varBrowserPtr) {
  // the value slot as it is, whatever its type says, and as wide as a pointer
  m_browser = static_cast<CBrowser*>(::IntToPointer(static_cast<INT_PTR>(varBrowserPtr.llVal)));
  return S_OK;
}

HRESULT CBrowserObj::GetPageDocument(IDispatch** document) {
  *document = nullptr;
  if (!m_webBrowser) return E_UNEXPECTED;
  return m_webBrowser->get_Document(document);
}

HRESULT CBrowserObj::CallToWebPage(BSTR arg, VARIANT_BOOL strip_crlf, BSTR lang) {
  ATL::CComPtr<IDispatch> document;
  HRESULT hr = GetPageDocument(&document);
  if (FAILED(hr)) return hr;
  if (!document) return S_OK;
  ATL::CComPtr<IHTMLDocument2> html;
  hr = document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&html));
  if (FAILED(hr)) return hr;
  ATL::CComPtr<IHTMLWindow2> window;
  hr = html->get_parentWindow(&window);
  if (FAILED(hr)) return hr;
  std::wstring script = FromBstr(arg);
  if (strip_crlf == VARIANT_TRUE) lumetra::str::ReplaceChars(script, {{L'\r', L"\\r"}, {L'\n', L"\\n"}});
  BSTR code = SysAllocStringLen(script.data(), static_cast<UINT>(script.size()));
  VARIANT discarded;
  VariantInit(&discarded);
  hr = window->execScript(code, lang, &discarded);
  VariantClear(&discarded);
  SysFreeString(code);
  return hr;
}

HRESULT CBrowserObj::CallToWebPageWithResult(BSTR func, BSTR arg, VARIANT_BOOL, BSTR lang) {
  ATL::CComPtr<IDispatch> document;
  HRESULT hr = GetPageDocument(&document);
  if (FAILED(hr)) return hr;  // the only failure reported
  if (!document) return S_OK;
  ATL::CComQIPtr<IHTMLDocument2> html(document);
  ATL::CComPtr<IDispatch> script;
  if (!html || FAILED(html->get_Script(&script)) || !script) return S_OK;
  LPOLESTR names[] = {func ? func : const_cast<LPOLESTR>(L"")};
  DISPID id = DISPID_UNKNOWN;
  const LCID kUserDefaultLocale = 0x400;  // LOCALE_USER_DEFAULT
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, kUserDefaultLocale, &id))) return S_OK;
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = arg;  // borrowed for the call
  DISPPARAMS params{&argument, nullptr, 1, 0};
  VARIANT returned;
  VariantInit(&returned);
  hr = script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &returned, nullptr, nullptr);
  if (FAILED(hr)) return S_OK;
  CXmlNode result;
  result.SetName(L"result");
  if (returned.vt == VT_BOOL) result.SetValue(returned.boolVal == VARIANT_TRUE ? L"true" : L"false", false);
  VariantClear(&returned);
  std::wstring xml;
  result.GetDocumentString(xml, L"", L"", false);
  if (m_browser) m_browser->OnCallToWebPageWithResult.Raise(FromBstr(arg), xml, FromBstr(lang));
  return S_OK;
}

void CBrowserObj::DocumentArrived(const std::wstring& url) {
  // decided once per document, by the address it came from after any redirects, against the
  // host and schemes of the service's addresses (the radio client's settings and defaults)
  lumetra::settings::CGlobalSettings settings(KEY_READ);
  std::wstring service =
      settings.FindString(L"DOMAIN", IsDebuggerPresent() ? kServiceDevWebHost : kServiceWebHost, nullptr, false);
  std::vector<std::wstring> schemes = {settings.FindString(L"PROTOCOL", L"http", nullptr, false),
                                       settings.FindString(L"PROTOSEC", L"https", nullptr, false)};
  m_documentUrl = url;
  m_documentIsService = lumetra::page_origin::IsServicePage(url, service, schemes);
}

HRESULT CBrowserObj::OnWebPageEvent(VARIANT varArgs, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!m_browser) return S_OK;
  if (!m_documentIsService) {
    // only the service's own pages may drive the program
    m_browser->LogDiag(L"browser: a call from the page " + m_documentUrl +
                       L", which is not the service's, got no answer.");
    return S_OK;
  }
  std::wstring text = VariantText(varArgs);
  try {
    m_browser->OnCallFromWebPage.Raise(text);
  } catch (...) {
    m_browser->LogDiag(L"browser: the handler of a page call failed" + FailureText());
    return E_FAIL;
  }
  *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

void CBrowserObj::RaiseNavigateComplete(const std::wstring& url) {
  DocumentArrived(url);
  if (!m_browser) return;
  try {
    m_browser->OnNavigateComplete.Raise(url);
  } catch (...) {  // the handler's failure is its own: the page and the thread go on
    m_browser->LogDiag(L"browser: the handler of a completed navigation failed" + FailureText());
  }
}

HRESULT CBrowserObj::TranslateAccelerator(tagMSG* message) {
  if (!message) return E_INVALIDARG;
  // Backspace and the left and right arrows stay with the page's fields: the web browser's own
  // translation would take them for back and forward.
  const bool key = message->message >= WM_KEYDOWN && message->message <= WM_CHAR;
  if (key && (message->wParam == VK_BACK || message->wParam == VK_LEFT || message->wParam == VK_RIGHT)) return S_FALSE;
  ATL::CComQIPtr<IOleInPlaceActiveObject> active(m_webBrowser);
  return active ? active->TranslateAccelerator(message) : S_FALSE;
}

LRESULT CBrowserObj::OnCreate(UINT, WPARAM, LPARAM, BOOL&) { return SUCCEEDED(BuildHostedBrowser()) ? 0 : -1; }

LRESULT CBrowserObj::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (m_host) ::MoveWindow(m_host, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
  return 0;
}

LRESULT CBrowserObj::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  // Destroyed with a window of another thread (a skin's window closed on the GUI thread): the
  // hosted browser and its host window are let go of on this control's own thread, which serves
  // the message while that thread waits.
  if (GetWindowThreadProcessId(m_hWnd, nullptr) != GetCurrentThreadId() &&
      ::SendMessageW(m_hWnd, kReleaseMessage, 0, 0) == 1)
    return 0;
  ReleaseHostedBrowser();
  return 0;
}

LRESULT CBrowserObj::OnRelease(UINT, WPARAM, LPARAM, BOOL&) {
  HWND host = m_host;
  ReleaseHostedBrowser();
  if (host) ::DestroyWindow(host);
  return 1;
}

HRESULT CBrowserObj::BuildHostedBrowser() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&ModuleMarker), path, MAX_PATH);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  RECT client{};
  GetClientRect(&client);
  m_host = CreateWindowExW(0, L"AtlAxWin80", L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom, m_hWnd,
                           nullptr, nullptr, nullptr);
  if (!m_host) return E_FAIL;
  ATL::CComPtr<IAxWinHostWindow> host;
  HRESULT hr = ATL::CAxWindow(m_host).QueryHost(&host);
  if (FAILED(hr)) return hr;
  std::wstring blank = L"res://" + std::wstring(path, length) + L"/103";
  hr = host->CreateControl(blank.c_str(), m_host, nullptr);
  if (FAILED(hr)) return hr;

  hr = ATL::CComObject<CBrowserGuiObj>::CreateInstance(&m_guiObj);
  if (FAILED(hr)) return hr;
  m_guiObj->AddRef();
  m_guiObj->SetBrowserObj(this);
  host->SetExternalDispatch(m_guiObj);

  hr = host->QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&m_webBrowser));
  if (FAILED(hr)) return hr;
  hr = ATL::CComObject<CBrowserEventSink>::CreateInstance(&m_sink);
  if (FAILED(hr)) return hr;
  m_sink->AddRef();
  m_sink->SetControl(this);
  ATL::CComQIPtr<IConnectionPointContainer> container(m_webBrowser);
  ATL::CComPtr<IConnectionPoint> point;
  if (container && SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)))
    point->Advise(static_cast<IDispatch*>(m_sink), &m_sinkCookie);
  m_webBrowser->put_RegisterAsDropTarget(VARIANT_FALSE);  // dropped files and links are not opened
  return S_OK;
}

void CBrowserObj::ReleaseHostedBrowser() {
  if (m_sink) {
    if (m_webBrowser && m_sinkCookie) {
      ATL::CComQIPtr<IConnectionPointContainer> container(m_webBrowser);
      ATL::CComPtr<IConnectionPoint> point;
      if (container && SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)))
        point->Unadvise(m_sinkCookie);
    }
    m_sinkCookie = 0;
    m_sink->SetControl(nullptr);
    m_sink->Release();
    m_sink = nullptr;
  }
  if (m_guiObj) {
    m_guiObj->SetBrowserObj(nullptr);
    m_guiObj->Release();
    m_guiObj = nullptr;
  }
  m_webBrowser.Release();
  m_host = nullptr;  // a child window: it goes with this control's window
}

}  // namespace lumetra
