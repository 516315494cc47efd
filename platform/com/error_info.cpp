// The thread's COM error object and the raising of _com_error (com facility): failing layer objects leave a
// description here, and the wrappers' _com_issue_errorex carries it to the caller's catch.
#include <win/comdef.h>

#include "platform/core/com_object.h"

#include <new>
#include <string>

namespace {

class CErrorInfo final : public lumetra::com::CUnknownImpl<ICreateErrorInfo>, public IErrorInfo {
public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(ICreateErrorInfo)) {
      *out = static_cast<ICreateErrorInfo*>(this);
    } else if (riid == __uuidof(IErrorInfo)) {
      *out = static_cast<IErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    CUnknownImpl::AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return CUnknownImpl::AddRef(); }
  ULONG Release() override { return CUnknownImpl::Release(); }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR source) override {
    source_ = source ? source : L"";
    return S_OK;
  }
  HRESULT SetDescription(LPOLESTR description) override {
    description_ = description ? description : L"";
    return S_OK;
  }
  HRESULT SetHelpFile(LPOLESTR helpFile) override {
    helpFile_ = helpFile ? helpFile : L"";
    return S_OK;
  }
  HRESULT SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override { return lumetra::com::ReturnBstr(source_, source); }
  HRESULT GetDescription(BSTR* description) override { return lumetra::com::ReturnBstr(description_, description); }
  HRESULT GetHelpFile(BSTR* helpFile) override { return lumetra::com::ReturnBstr(helpFile_, helpFile); }
  HRESULT GetHelpContext(DWORD* helpContext) override {
    if (!helpContext) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

private:
  // Filled once by whoever creates the object, then only read; not shared while filled.
  GUID guid_ = GUID_NULL;
  std::wstring source_;
  std::wstring description_;
  std::wstring helpFile_;
  DWORD helpContext_ = 0;
};

// The thread's error object; each thread owns its own.
struct ThreadErrorInfo {
  IErrorInfo* info = nullptr;
  ~ThreadErrorInfo() {
    if (info) info->Release();
  }
};
thread_local ThreadErrorInfo t_errorInfo;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = new (std::nothrow) CErrorInfo();  // factory: the caller owns the one reference
  return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  if (info) info->AddRef();
  if (t_errorInfo.info) t_errorInfo.info->Release();
  t_errorInfo.info = info;
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = t_errorInfo.info;
  t_errorInfo.info = nullptr;
  return *info ? S_OK : S_FALSE;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown*, REFIID) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
  throw _com_error(hr, info, false);
}
