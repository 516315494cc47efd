// The browser object, its thread and its commands. Every command catches its own failures and
// logs them, so one failing command leaves the thread and the commands after it running.
#include "browser/Browser.h"

#include "shared/IApp.h"
#include "shared/XmlNode.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.thread.h"
#include "shared/lumetra.win32.h"

#include <win/atlbase.h>
#include <win/atlhost.h>
#include <win/com.h>
#include <win/msgbox.h>
#include <win/ocidl.h>
#include <win/process.h>
#include <win/window.h>

#include <cwchar>

namespace lumetra {

namespace {

const wchar_t kQueueName[] = L"browser";
const wchar_t kLibraryFile[] = L"liblumetra.browser.so";
const wchar_t kProductDisplayName[] = L"Lumetra Software Player";

std::wstring Hex8(HRESULT hr) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%08x", static_cast<unsigned>(hr));
  return text;
}

// A BSTR for the length of a call.
class CCallBstr {
public:
  explicit CCallBstr(const std::wstring& text)
      : m_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~CCallBstr() { SysFreeString(m_bstr); }
  CCallBstr(const CCallBstr&) = delete;
  CCallBstr& operator=(const CCallBstr&) = delete;
  operator BSTR() const { return m_bstr; }

private:
  BSTR m_bstr;
};

// What every command holds: the application object and the browser's control pointer, read
// when the command runs.
class CBrowserCommand : public lumetra::cmd::CCommand {
public:
  CBrowserCommand(IApp* app, IBrowserObj** control) : m_app(app), m_control(control) {}

  void Execute() final {
    try {
      Run();
    } catch (...) {
      lumetra::thread::LogTaskException(kQueueName);
    }
  }

protected:
  virtual void Run() = 0;
  IBrowserObj* Control() const { return *m_control; }
  void Diag(const std::wstring& text) const {
    if (m_app) m_app->GetLogStream(IApp::LOGGER_DIAG) << text << L"\n";
  }
  void Perf(double seconds, const std::wstring& what, const std::wstring& text) const {
    if (m_app) m_app->GetLogStream(IApp::LOGGER_PERF) << seconds << what << lumetra::str::OneLine(text, L"") << L"\n";
  }

  IApp* const m_app;
  IBrowserObj** const m_control;
};

class CCommandBrowserCreate : public CBrowserCommand {
public:
  CCommandBrowserCreate(IApp* app, IBrowserObj** control, CBrowser* browser, CBrowserSerializer* queue, HWND parent,
                        std::wstring url)
      : CBrowserCommand(app, control), m_browser(browser), m_queue(queue), m_parent(parent), m_url(std::move(url)) {}

protected:
  void Run() override {
    if (*m_control) return;  // one control per browser object
    HRESULT hr = CreateControl();
    if (FAILED(hr)) {
      // The library may be registered for another folder, or not at all: register it again
      // from the program's folder and wait for the tool. The folder keeps its case, which is
      // part of a path here.
      std::wstring tool = L"regsvr32 -s \"" + lumetra::win32::GetExePath() + kLibraryFile + L"\"";
      WinExec(lumetra::str::ConvertW2A(tool, CP_UTF8).c_str(), SW_SHOWNORMAL);
      hr = CreateControl();
    }
    if (FAILED(hr)) {
      std::wstring text = L"Unable to create embedded IE control.\nhr = 0x" + Hex8(hr);
      std::wstring title = m_app ? m_app->GetAppName() : kProductDisplayName;
      MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
      return;
    }
    VARIANT pointer;
    VariantInit(&pointer);
    pointer.vt = VT_BYREF | VT_I4;
    pointer.llVal = ::PointerToInt(m_browser);  // the whole pointer
    hr = (*m_control)->SetBrowserPtr(pointer);
    if (FAILED(hr)) {
      RollBack();
      LUMETRA_THROW_HR(hr, L"set browser ptr failed.");
    }
    hr = (*m_control)->Run(m_parent, CCallBstr(m_url));
    if (FAILED(hr)) {
      RollBack();
      LUMETRA_THROW_HR(hr, L"run failed.");
    }
    m_queue->SetControl(*m_control);
  }

private:
  // A control that did not start goes: later commands find none, and a later create starts over.
  void RollBack() {
    IBrowserObj* control = *m_control;
    *m_control = nullptr;
    control->Release();
  }

  HRESULT CreateControl() {
    return CoCreateInstance(CLSID_BrowserObj, nullptr, CLSCTX_INPROC_SERVER, IID_IBrowserObj,
                            reinterpret_cast<void**>(m_control));
  }

  CBrowser* const m_browser;
  CBrowserSerializer* const m_queue;
  const HWND m_parent;
  const std::wstring m_url;
};

class CCommandBrowserCallToWebPage : public CBrowserCommand {
public:
  CCommandBrowserCallToWebPage(IApp* app, IBrowserObj** control, std::wstring arg, bool strip, std::wstring lang)
      : CBrowserCommand(app, control), m_arg(std::move(arg)), m_strip(strip), m_lang(std::move(lang)) {}

protected:
  void Run() override {
    if (!Control()) return;
    const std::wstring logged = MaskToken(m_arg);
    Diag(L"API: Browser Call to Web Page: " + logged);
    lumetra::win32::CStopwatch watch;
    HRESULT hr = Control()->CallToWebPage(CCallBstr(m_arg), m_strip ? VARIANT_TRUE : VARIANT_FALSE, CCallBstr(m_lang));
    if (!m_app) return;
    if (FAILED(hr)) m_app->AddQosEvent(QosEvent(hr, logged));
    Diag(L"API: Browser Call to Web Page Complete: " + logged);
    Perf(watch.elapsed(), L" secs to complete ", logged);
  }

private:
  static std::wstring QosEvent(HRESULT hr, const std::wstring& arg) {
    CXmlNode event;
    event.SetName(L"event");
    event.SetAttribute(L"name", L"CallToWebPage");
    event.AddChild(L"attribute", L"").SetAttribute(L"name", L"HRESULT").SetAttribute(L"value", L"0x" + Hex8(hr));
    event.AddChild(L"attribute", L"")
        .SetAttribute(L"name", L"data")
        .SetAttribute(L"value", L"xml")
        .SetValue(lumetra::str::TweenOuter(arg, L"'", L"'"), true);
    std::wstring xml;
    return event.GetDocumentString(xml, L"", L"", false);
  }

  const std::wstring m_arg;
  const bool m_strip;
  const std::wstring m_lang;
};

class CCommandBrowserCallToWebPageWithResult : public CBrowserCommand {
public:
  CCommandBrowserCallToWebPageWithResult(IApp* app, IBrowserObj** control, std::wstring func, std::wstring arg,
                                         bool strip, std::wstring lang)
      : CBrowserCommand(app, control),
        m_func(std::move(func)),
        m_arg(std::move(arg)),
        m_strip(strip),
        m_lang(std::move(lang)) {}

protected:
  void Run() override {
    if (!Control()) return;
    const std::wstring logged = MaskToken(m_arg);
    Diag(L"API: Browser Call to Web Page With Result: " + logged);
    lumetra::win32::CStopwatch watch;
    HRESULT hr = Control()->CallToWebPageWithResult(CCallBstr(m_func), CCallBstr(m_arg),
                                                    m_strip ? VARIANT_TRUE : VARIANT_FALSE, CCallBstr(m_lang));
    if (FAILED(hr)) LUMETRA_THROW_HR(hr, L"CallToWebPageWithResult() failed!");
    Diag(L"API: Browser Call to Web Page Complete With Result: " + logged);
    Perf(watch.elapsed(), L" secs to complete ", logged);
  }

private:
  const std::wstring m_func;
  const std::wstring m_arg;
  const bool m_strip;
  const std::wstring m_lang;
};

class CCommandBrowserNavigate : public CBrowserCommand {
public:
  CCommandBrowserNavigate(IApp* app, IBrowserObj** control, std::wstring url)
      : CBrowserCommand(app, control), m_url(std::move(url)) {}

protected:
  void Run() override {
    if (!Control()) return;
    lumetra::win32::CStopwatch watch;
    Control()->Navigate(CCallBstr(m_url));
    Perf(watch.elapsed(), L" secs to navigate to ", m_url);
  }

private:
  const std::wstring m_url;
};

class CCommandBrowserSetWindowPos : public CBrowserCommand {
public:
  CCommandBrowserSetWindowPos(IApp* app, IBrowserObj** control, HWND window, int x, int y, int width, int height)
      : CBrowserCommand(app, control), m_window(window), m_x(x), m_y(y), m_width(width), m_height(height) {}

protected:
  void Run() override {
    if (!Control()) return;
    HRESULT hr = Control()->SetWindowPos(m_window, m_x, m_y, m_width, m_height);
    if (FAILED(hr)) LUMETRA_THROW_HR(hr, L"set window pos failed.");
  }

private:
  const HWND m_window;
  const int m_x, m_y, m_width, m_height;
};

}  // namespace

// ---- the token mask ----------------------------------------------------------------------------

std::wstring MaskToken(const std::wstring& text) {
  std::wstring out = text;
  const std::wstring name = L"token=";
  for (size_t at = out.find(name); at != std::wstring::npos; at = out.find(name, at + 1)) {
    // a whole attribute name: after a space, tab or line break
    if (at > 0 && out[at - 1] != L' ' && out[at - 1] != L'\t' && out[at - 1] != L'\n' && out[at - 1] != L'\r') continue;
    size_t start = at + name.size();
    if (start < out.size() && out[start] == L'\\') ++start;  // an escaped quotation mark
    if (start >= out.size() || (out[start] != L'"' && out[start] != L'\'')) continue;
    const wchar_t quote = out[start++];
    size_t end = out.find(quote, start);
    if (end == std::wstring::npos) end = out.size();
    if (end > start && out[end - 1] == L'\\') --end;
    if (end > start) out.replace(start, end - start, L"****");
  }
  return out;
}

// ---- the thread ----------------------------------------------------------------------------------

CBrowserSerializer::CBrowserSerializer(IBrowserObj** control)
    : CCommandSerializer(kQueueName, true, false), m_control(control) {
  Resume();
}

void CBrowserSerializer::Run() {
  AtlAxWinInit();
  HRESULT hr = OleInitialize(nullptr);
  if (FAILED(hr)) {
    try {
      LUMETRA_THROW_HR(hr, L"the browser thread cannot initialise OLE.");
    } catch (...) {
      lumetra::thread::LogTaskException(kQueueName);
    }
    return;
  }
  for (;;) {
    MSG message{};
    QueueEvent().MsgWait(message, INFINITE);
    if (message.message != 0) {
      // what a message's handler lets escape is logged: the thread goes on with the next
      try {
        if (m_keyboardControl) {
          ATL::CComQIPtr<IOleInPlaceActiveObject> keyboard(m_keyboardControl);
          if (keyboard) keyboard->TranslateAccelerator(&message);
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      } catch (...) {
        lumetra::thread::LogTaskException(kQueueName);
      }
    }
    if (m_cancelCount != 0) break;
    Flush();
  }
  Flush();
  // The control belongs to this apartment: it goes before OLE does.
  m_keyboardControl = nullptr;
  if (*m_control) {
    IBrowserObj* control = *m_control;
    *m_control = nullptr;
    control->Release();
  }
  if (hr == S_OK) OleUninitialize();
}

void CBrowserSerializer::Quit() {
  CCommandSerializer::Quit();
  // The quit message ends a modal loop as it ends the thread's own: a box the create command
  // shows closes unanswered, and the thread goes on to its end.
  PostThreadMessageW(m_thread.GetID(), WM_QUIT, 0, 0);
}

// ---- the browser object ----------------------------------------------------------------------------

CBrowser::CBrowser(IApp* app) : m_app(app), m_queue(&m_control) {}

CBrowser::~CBrowser() {
  // The thread runs what is queued, releases the control and ends; its windows are children of
  // the caller's, so the caller keeps serving its messages meanwhile.
  m_queue.MsgKill();
  if (m_control) {  // only when the thread never ran
    m_control->Release();
    m_control = nullptr;
  }
}

void CBrowser::Create(HWND parent, const std::wstring& url) {
  std::wstring address = url;
  if (lumetra::settings::CGlobalSettings(KEY_READ).FindBool(L"DEBUGBROWSER", false)) address += L"?debug=true";
  m_queue.Add(new CCommandBrowserCreate(m_app, &m_control, this, &m_queue, parent, address));
}

void CBrowser::CallToWebPage(const std::wstring& arg, bool strip_crlf, const std::wstring& lang) {
  m_queue.Add(new CCommandBrowserCallToWebPage(m_app, &m_control, arg, strip_crlf, lang));
}

void CBrowser::CallToWebPageWithResult(const std::wstring& func, const std::wstring& arg, bool strip_crlf,
                                       const std::wstring& lang) {
  m_queue.Add(new CCommandBrowserCallToWebPageWithResult(m_app, &m_control, func, arg, strip_crlf, lang));
}

void CBrowser::Navigate(const std::wstring& url) { m_queue.Add(new CCommandBrowserNavigate(m_app, &m_control, url)); }

void CBrowser::SetWindowPos(HWND window, int x, int y, int width, int height) {
  m_queue.Add(new CCommandBrowserSetWindowPos(m_app, &m_control, window, x, y, width, height));
}

void CBrowser::LogDiag(const std::wstring& line) {
  if (m_app) m_app->GetLogStream(IApp::LOGGER_DIAG) << line << L"\n";
}

namespace factory {

IBrowser* CreateBrowser(IApp* app) { return new CBrowser(app); }

void DestroyBrowser(IBrowser* browser) { delete dynamic_cast<CBrowser*>(browser); }

}  // namespace factory

}  // namespace lumetra
