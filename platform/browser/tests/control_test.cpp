// The web browser control as a host drives it: created from an address in a host window,
// pages from files and res://, its two events in order, the host's external object, page
// timers on the thread's message loop, and a newer Navigate replacing one not yet carried out.
#include <win/atlhost.h>
#include <win/com.h>
#include <win/exdisp.h>
#include <win/lumetra_test_hooks.h>
#include <win/module.h>
#include <win/mshtml.h>
#include <win/window.h>

#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using lumetra::testing::PumpUntil;

// Records the events it gets, and the texts page script hands the external object.
class Recorder : public IDispatch {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    *ids = 7;
    return std::wcscmp(names[0], L"Note") == 0 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id == 7) {
      notes.push_back(params->rgvarg[0].bstrVal);
      if (result) result->vt = VT_EMPTY;
      return S_OK;
    }
    const VARIANT* url = params->rgvarg[0].pvarVal;  // VT_BYREF | VT_VARIANT holding the address
    events.push_back(std::to_wstring(id) + L" " + std::wstring(url->bstrVal));
    return S_OK;
  }
  std::vector<std::wstring> events, notes;
};

class ControlTest : public lumetra::testing::SandboxTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    ASSERT_TRUE(AtlAxWinInit());
    window = CreateWindowExW(0, L"AtlAxWin80", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(SUCCEEDED(ATL::CAxWindow(window).QueryHost(&host)));
    host->SetExternalDispatch(&recorder);
  }
  void TearDown() override {
    browser.Release();
    host.Release();
    DestroyWindow(window);
    OleUninitialize();
  }
  // Shows the address and connects the recorder to the control's events.
  void Show(const std::wstring& url) {
    ASSERT_EQ(host->CreateControl(url.c_str(), window, nullptr), S_OK);
    ASSERT_EQ(host->QueryControl(IID_IWebBrowser2, reinterpret_cast<void**>(&browser)), S_OK);
    ATL::CComQIPtr<IConnectionPointContainer> container(browser);
    ATL::CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&recorder, &cookie), S_OK);
  }
  std::wstring WritePage(const std::string& name, const std::string& html) {
    std::ofstream(sandbox_.Path(name)) << html;
    return L"file://" + std::wstring(sandbox_.Root().begin(), sandbox_.Root().end()) + L"/" +
           std::wstring(name.begin(), name.end());
  }

  HWND window = nullptr;
  ATL::CComPtr<IAxWinHostWindow> host;
  ATL::CComPtr<IWebBrowser2> browser;
  Recorder recorder;
};

TEST_F(ControlTest, APageArrivesRunsItsScriptsAndTimersThenCompletes) {
  std::wstring url =
      WritePage("page.html",
                "<script>external.Note('load ' + document.readyState);"
                "setTimeout(function () { external.Note('timer ' + document.readyState); }, 1);</script>");
  Show(url);
  ASSERT_TRUE(PumpUntil([&] { return recorder.notes.size() == 2; }));
  EXPECT_EQ(recorder.events, (std::vector<std::wstring>{L"252 " + url, L"259 " + url}));
  EXPECT_EQ(recorder.notes, (std::vector<std::wstring>{L"load loading", L"timer complete"}));
  ATL::CComPtr<IDispatch> document;
  ASSERT_EQ(browser->get_Document(&document), S_OK);
  ATL::CComQIPtr<IHTMLDocument2> html(document);
  ASSERT_TRUE(html);
  ATL::CComBSTR state;
  EXPECT_EQ(html->get_readyState(&state), S_OK);
  EXPECT_EQ(std::wstring(state), L"complete");
  LumetraBrowserSetDocumentAnswers({E_FAIL});
  ATL::CComPtr<IDispatch> failed;
  EXPECT_EQ(browser->get_Document(&failed), E_FAIL);
  EXPECT_EQ(failed, nullptr);
}

TEST_F(ControlTest, ANewerNavigateReplacesOneNotYetCarriedOut) {
  std::wstring first = WritePage("first.html", "<script>external.Note('first')</script>");
  std::wstring second = WritePage("second.html", "<script>external.Note('second')</script>");
  Show(first);
  ATL::CComBSTR address(second.c_str());
  ASSERT_EQ(browser->Navigate(address, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return recorder.events.size() == 2; }));
  EXPECT_EQ(recorder.events, (std::vector<std::wstring>{L"252 " + second, L"259 " + second}));
  EXPECT_EQ(recorder.notes, std::vector<std::wstring>{L"second"});
}

// res://<library>/103 is the empty page beside the programs; no other resource exists.
TEST_F(ControlTest, TheEmptyPageResourceIsServedAndNothingElse) {
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring program(path, length);
  const struct {
    const wchar_t* resource;
    bool shown;
  } rows[] = {{L"/103", true}, {L"/104", false}};
  for (const auto& row : rows) {
    recorder.events.clear();
    std::wstring url = L"res://" + program + row.resource;
    Show(url);
    std::wstring marker = WritePage("marker.html", "");
    ATL::CComBSTR next(marker.c_str());
    // messages come in order: once this one is taken, the load has been carried out
    bool markerSeen = false;
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 9, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return markerSeen; }, std::chrono::minutes(2),
                          [&](const MSG& message) {
                            if (message.message == WM_USER + 9 && !message.hwnd) markerSeen = true;
                          }));
    if (row.shown) {
      EXPECT_EQ(recorder.events, (std::vector<std::wstring>{L"252 " + url, L"259 " + url})) << row.resource;
      ATL::CComBSTR location;
      browser->get_LocationURL(&location);
      EXPECT_EQ(std::wstring(location), url);
    } else {
      // nothing arrives: a page loaded after it is the first event
      ASSERT_EQ(browser->Navigate(next, nullptr, nullptr, nullptr, nullptr), S_OK);
      ASSERT_TRUE(PumpUntil([&] { return !recorder.events.empty(); }));
      EXPECT_EQ(recorder.events[0], L"252 " + marker) << row.resource;
    }
    browser.Release();
  }
}

// A local page takes scripts from its own folder and below only, and only from plain files
// (a device or a pipe, which may never end, is not read).
TEST_F(ControlTest, ALocalPageLoadsScriptsOnlyFromFilesBesideIt) {
  std::filesystem::create_directories(sandbox_.Path("site/lib"));
  std::ofstream(sandbox_.Path("site/lib/inside.js")) << "external.Note('inside');";
  std::ofstream(sandbox_.Path("outside.js")) << "external.Note('outside');";
  ASSERT_EQ(symlink("/dev/zero", sandbox_.Path("site/zero.js").c_str()), 0);
  ASSERT_EQ(symlink(sandbox_.Path("outside.js").c_str(), sandbox_.Path("site/link.js").c_str()), 0);
  ASSERT_EQ(mkfifo(sandbox_.Path("site/pipe.js").c_str(), 0600), 0);
  std::wstring url = WritePage("site/page.html",
                               "<script src=\"lib/inside.js\"></script><script src=\"../outside.js\"></script>"
                               "<script src=\"zero.js\"></script><script src=\"link.js\"></script>"
                               "<script src=\"pipe.js\"></script><script src=\"res://x/103\"></script>"
                               "<script>external.Note('end');</script>");
  Show(url);
  ASSERT_TRUE(PumpUntil([&] { return recorder.events.size() == 2; }));
  EXPECT_EQ(recorder.notes, (std::vector<std::wstring>{L"inside", L"end"}));
}

// The control's connection point: any number of sinks, each its own cookie; one that goes
// stops getting events while the others still do.
TEST_F(ControlTest, EventsReachEverySinkConnected) {
  std::wstring first = WritePage("one.html", "");
  Show(first);
  Recorder second;
  ATL::CComQIPtr<IConnectionPointContainer> container(browser);
  ATL::CComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &point), S_OK);
  ATL::CComPtr<IConnectionPoint> none;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_DWebBrowserEvents2);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&second, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  ASSERT_TRUE(PumpUntil([&] { return second.events.size() == 2; }));
  EXPECT_EQ(second.events, recorder.events);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  std::wstring next = WritePage("two.html", "");
  ATL::CComBSTR address(next.c_str());
  ASSERT_EQ(browser->Navigate(address, nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return recorder.events.size() == 4; }));
  EXPECT_EQ(second.events.size(), 2u);
}

}  // namespace
