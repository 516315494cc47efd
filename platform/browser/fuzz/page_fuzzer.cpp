// libFuzzer target of the page host: the input is a page (HTML with inline scripts) and, after
// the first NUL byte, the text every src script of the page gets. The host loads the page as
// the web browser control's Navigate has it load one, runs its due timers, then calls into
// the page the ways a host does (execScript, the page's functions by name).
#include "platform/browser/page_host.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// An external object whose every member answers the text it was given.
class EchoExternal : public IDispatch {
public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    *ids = 1;
    return names[0] && names[0][0] == L'O' ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    result->vt = VT_BSTR;
    result->bstrVal = params->cArgs > 0 && params->rgvarg[0].vt == VT_BSTR ? SysAllocString(params->rgvarg[0].bstrVal)
                                                                           : SysAllocString(L"");
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EchoExternal external;
  lumetra::browser::PageHost::SetBudget(50);            // a runaway page ends quickly
  lumetra::browser::PageHost::SetHeapLimit(32u << 20);  // and so does a greedy one
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string html = input.substr(0, split);
  std::string script = split == std::string::npos ? std::string() : input.substr(split + 1);

  std::vector<UINT_PTR> timers;
  lumetra::browser::PageServices services;
  services.fetch = [&](const std::wstring&, std::string& body) {
    body = script;
    return true;
  };
  services.external = []() -> IDispatch* { return &external; };
  services.startTimer = [&](UINT_PTR id, UINT) { timers.push_back(id); };
  services.stopTimer = [](UINT_PTR) {};
  services.log = [](const std::wstring&) {};
  auto page = std::make_shared<lumetra::browser::PageHost>(L"http://127.0.0.1/page.html", services);
  page->Load(html);
  for (size_t i = 0; i < timers.size() && i < 16; ++i) page->RunTimer(timers[i]);
  VARIANT result;
  page->ExecScript(L"typeof listener === 'function' ? listener('<r/>') : 0", L"javascript", &result);
  VariantClear(&result);
  DISPID id = 0;
  if (SUCCEEDED(page->FindFunction(L"listener", &id))) {
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(L"<r/>");
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXCEPINFO info{};
    page->CallFunction(id, &params, &result, &info);
    VariantClear(&result);
    VariantClear(&arg);
    SysFreeString(info.bstrDescription);
  }
  return 0;
}
