// Inside the browser facility: what the web browser control's back ends share (web_browser.cpp
// has the test hooks and the program's own pages; webkit.cpp draws pages with WebKitGTK).
#pragma once

#include <win/atlbase.h>
#include <win/atlcom.h>
#include <win/atlhost.h>
#include <win/base.h>
#include <win/exdisp.h>
#include <win/mshtml.h>
#include <win/ocidl.h>
#include <win/oleauto.h>
#include <win/unknwn.h>
#include <win/window.h>

#include "platform/core/com_object.h"
#include "platform/core/connection_point.h"

#include <string>
#include <utility>

struct tagMSG;

namespace lumetra::browser {

// The next answer set by LumetraBrowserSetDocumentAnswers; false when none is left.
bool NextDocumentAnswer(HRESULT& answer);
// A message offered to a control's TranslateAccelerator, for LumetraBrowserAcceleratorTakeRecords.
void RecordAccelerator(const tagMSG& message);
// How long one entry into a page's script may run (LumetraBrowserSetScriptBudget).
DWORD ScriptBudgetMs();
// How many bytes of its own a drawn page's process may take (LumetraBrowserSetPageProcessMemoryLimit).
size_t PageProcessMemoryLimit();
// A line about the control's pages, to the debugger output.
void LogLine(const std::wstring& line);
// res://<library path>/103, the empty page, delivered beside the programs as "blank.html".
bool LoadResource(const std::wstring& rest, std::string& body);
// Whether the address's host is this machine's loopback: "localhost", an IPv4 address in
// 127.0.0.0/8 or the IPv6 one, with no user in front.
bool IsLoopbackUrl(const std::string& url);
// A path of one of the program's own files (in its folder or below, as the file system resolves
// them), as a host hands it to Navigate, as the escaped file: address of the file it resolves
// to; anything else as it is.
std::wstring AsProgramPage(const std::wstring& address);

// A control that draws its pages with WebKitGTK inside its host window: made when the layer's
// windows are on the X11 display and GTK is free for the calling thread (a single thread at a
// time may use it); CLASS_E_CLASSNOTAVAILABLE otherwise, and the page host serves instead.
HRESULT CreateWebKitBrowser(REFIID riid, void** object);

// What both back ends' controls do alike: hosts bind early, so the dispatch has no names; a
// Navigate hands the address to the control's loader window, where the newest one wins; the
// drop-target flag, the site, the host's external object, the navigation events and the
// accelerator record.
class CBrowserControl : public IWebBrowser2,
                        public lumetra::com::CConnectionPointImpl,
                        public IObjectWithSite,
                        public IOleInPlaceActiveObject {
public:
  // ---- IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // ---- IWebBrowser2
  HRESULT get_Document(IDispatch** document) override {
    if (!document) return E_POINTER;
    *document = nullptr;
    HRESULT answer = S_OK;
    if (NextDocumentAnswer(answer) && FAILED(answer)) return answer;
    *document = NewDocument();
    return S_OK;
  }
  HRESULT Navigate(BSTR url, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    std::wstring address = AsProgramPage(lumetra::com::FromBstr(url));
    if (address.empty()) return E_INVALIDARG;
    m_pendingUrl = address;
    ++m_generation;
    if (!PostMessageW(LoaderWindow(), LoadMessage(), static_cast<WPARAM>(m_generation), 0)) return E_FAIL;
    return S_OK;
  }
  HRESULT get_RegisterAsDropTarget(VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    *value = m_dropTarget;
    return S_OK;
  }
  // Nothing dropped on a page is opened either way: drops are not taken at all.
  HRESULT put_RegisterAsDropTarget(VARIANT_BOOL value) override {
    m_dropTarget = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // ---- IObjectWithSite
  HRESULT SetSite(IUnknown* site) override {
    m_site = site;
    return S_OK;
  }
  HRESULT GetSite(REFIID iid, void** site) override {
    if (!site) return E_POINTER;
    *site = nullptr;
    return m_site ? m_site->QueryInterface(iid, site) : E_FAIL;
  }

  // ---- IOleInPlaceActiveObject: no page key is an accelerator; the messages offered are
  // recorded for tests.
  HRESULT TranslateAccelerator(tagMSG* message) override {
    if (!message) return E_INVALIDARG;
    RecordAccelerator(*message);
    return S_FALSE;
  }

protected:
  CBrowserControl() : CConnectionPointImpl(DIID_DWebBrowserEvents2, &IID_IDispatch, 0) {}
  virtual ~CBrowserControl() = default;
  // The window whose thread loads the pages, and the message that asks it to.
  virtual HWND LoaderWindow() const = 0;
  virtual UINT LoadMessage() const = 0;
  // Loads the newest Navigate's address.
  virtual void Load() = 0;
  // The document object of the page shown, or null when none is.
  virtual IDispatch* NewDocument() = 0;

  // A message-only window of the class (registered by the first control; another thread may
  // have won the race: the class serves as well) with OWNER in its user data; null when none.
  static HWND MakeLoaderWindow(const wchar_t* windowClass, WNDPROC procedure, void* owner) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (!GetClassInfoExW(nullptr, windowClass, &existing)) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = procedure;
      wc.lpszClassName = windowClass;
      RegisterClassW(&wc);
    }
    HWND window = CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return window;
  }
  // The loader window's load message: a load asked before the newest Navigate is dropped.
  void LoadIfNewest(WPARAM generation) {
    IWebBrowser2* self = this;
    self->AddRef();  // a handler of the events may let go of the control meanwhile
    if (static_cast<unsigned>(generation) == m_generation) Load();
    self->Release();
  }

  // The host's external object (window.external), or null when it gives none.
  IDispatch* External() {
    ATL::CComQIPtr<IDocHostUIHandlerDispatch> handler(m_site);
    IDispatch* external = nullptr;
    if (handler && handler->GetExternal(&external) != S_OK && external) {
      external->Release();
      external = nullptr;
    }
    return external;
  }

  // A navigation event (DISPID_NAVIGATECOMPLETE2, DISPID_DOCUMENTCOMPLETE) with the address, to
  // every sink.
  void Fire(DISPID id, const std::wstring& url) {
    FireEach<IDispatch>(L"web browser", [&](IDispatch* sink) {
      VARIANT address;
      VariantInit(&address);
      address.vt = VT_BSTR;
      address.bstrVal = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
      VARIANT args[2];
      VariantInit(&args[0]);
      VariantInit(&args[1]);
      args[0].vt = VT_BYREF | VT_VARIANT;  // the last argument first
      args[0].pvarVal = &address;
      args[1].vt = VT_DISPATCH;
      args[1].pdispVal = static_cast<IWebBrowser2*>(this);
      DISPPARAMS params{args, nullptr, 2, 0};
      sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      VariantClear(&address);
    });
  }

  std::wstring m_pendingUrl;
  unsigned m_generation = 0;  // of the newest Navigate: a load asked earlier is dropped
  ATL::CComPtr<IUnknown> m_site;
  VARIANT_BOOL m_dropTarget = VARIANT_TRUE;
};

// The control as a COM object: its count and its map of faces, all of them CBrowserControl's.
class CBrowserControlObject : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public CBrowserControl {
public:
  BEGIN_COM_MAP(CBrowserControlObject)
  COM_INTERFACE_ENTRY(IWebBrowser2)
  COM_INTERFACE_ENTRY2(IDispatch, IWebBrowser2)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IConnectionPoint)
  COM_INTERFACE_ENTRY(IObjectWithSite)
  COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
  END_COM_MAP()
};

// ---- a page's objects

// The objects a page gives its host: its window, its document and its script's dispatch. They
// hold the page through PAGE, whose Get() gives the page shown (ExecScript, FindFunction,
// CallFunction, ReadyState, Url), or null once the control shows another: every call fails then.
template <class Page, class I>
class CPageObject : public lumetra::com::CDispatchImpl<I> {
public:
  explicit CPageObject(Page page) : m_page(std::move(page)) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    return this->template QueryAs<IUnknown, IDispatch, I>(riid, out);
  }

protected:
  Page m_page;
};

template <class Page>
class CHtmlWindow : public CPageObject<Page, IHTMLWindow2> {
public:
  using CPageObject<Page, IHTMLWindow2>::CPageObject;
  HRESULT execScript(BSTR code, BSTR language, VARIANT* result) override {
    auto page = this->m_page.Get();
    if (!page) return E_ACCESSDENIED;
    return page->ExecScript(lumetra::com::FromBstr(code), lumetra::com::FromBstr(language), result);
  }
};

template <class Page>
class CScriptDispatch : public CPageObject<Page, IDispatch> {
public:
  using CPageObject<Page, IDispatch>::CPageObject;
  // The page is asked again for every name: looking one up may run the page's loop, and another
  // page may be shown meanwhile.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      auto page = this->m_page.Get();
      if (!page) return E_ACCESSDENIED;
      HRESULT one = names[i] ? page->FindFunction(names[i], &ids[i]) : DISP_E_UNKNOWNNAME;
      if (FAILED(one)) hr = one;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT*) override {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    auto page = this->m_page.Get();
    if (!page) return E_ACCESSDENIED;
    return page->CallFunction(id, params, result, info);
  }
};

template <class Page>
class CHtmlDocument : public CPageObject<Page, IHTMLDocument2> {
public:
  using CPageObject<Page, IHTMLDocument2>::CPageObject;
  HRESULT get_Script(IDispatch** script) override {
    if (!script) return E_POINTER;
    *script = nullptr;
    if (!this->m_page.Get()) return E_ACCESSDENIED;
    *script = new CScriptDispatch<Page>(this->m_page);
    return S_OK;
  }
  HRESULT get_parentWindow(IHTMLWindow2** window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    if (!this->m_page.Get()) return E_ACCESSDENIED;
    *window = new CHtmlWindow<Page>(this->m_page);
    return S_OK;
  }
  HRESULT get_readyState(BSTR* state) override {
    auto page = this->m_page.Get();
    if (!page) return E_ACCESSDENIED;
    return lumetra::com::ReturnBstr(page->ReadyState(), state);
  }
  HRESULT get_URL(BSTR* url) override {
    auto page = this->m_page.Get();
    if (!page) return E_ACCESSDENIED;
    return lumetra::com::ReturnBstr(page->Url(), url);
  }
};

}  // namespace lumetra::browser
