// The ATL subset, an executable COM server (com facility): CAtlExeModuleT runs the program's
// registration switches or serves its class. Serving ("-Embedding", "-Automation") registers
// the class object; when the desktop's AutoPlay started the server (LUMETRA_AUTOPLAY, see
// LumetraAutoPlayDispatch in shobjidl.h), the module then makes the object and hands it the
// event through IHWEventHandler, as the shell would once the server runs. "-AutoPlay <event>
// [<device>]" is the desktop's way in: a desktop entry starts the program so when a device
// comes (a player, x-content/audio-player), and the module hands the event to AutoPlay's
// registered handler, as Windows's shell would have.
//
// T gives: static const CLSID& GetClsid(); static HRESULT UpdateRegistry(BOOL reg) (its
// scripts); static HRESULT CreateObject(REFIID iid, void** object).
#pragma once

#include <win/atlbase.h>
#include <win/com.h>
#include <win/ocidl.h>
#include <win/process.h>
#include <win/shobjidl.h>

#include <cstdlib>
#include <string>

namespace ATL {

// The class object an executable server registers while it serves: one of the module, not
// counted; its objects are T::CreateObject's.
template <class T>
class CComModuleClassFactory : public IClassFactory {
public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return T::CreateObject(iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

template <class T>
class CAtlExeModuleT {
public:
  // The switches start with "-" or "/" and are compared ignoring case; the first known one
  // decides. Without one the program serves, as when COM starts it.
  int WinMain(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      std::string word = argv[i];
      if (word.empty() || (word[0] != '-' && word[0] != '/')) continue;
      std::string name;
      for (char c : word.substr(1)) name += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if (name == "regserver") return Result(T::UpdateRegistry(TRUE));
      if (name == "unregserver") return Result(T::UpdateRegistry(FALSE));
      if (name == "autoplay")
        return Result(i + 1 < argc ? AutoPlay(argv[i + 1], i + 2 < argc ? argv[i + 2] : "") : E_INVALIDARG);
      if (name == "embedding" || name == "automation") break;
    }
    return Result(RunServer());
  }

private:
  // An exit status keeps only its low byte, which of a failing HRESULT may well be 0: every
  // failure exits 1.
  static int Result(HRESULT hr) { return SUCCEEDED(hr) ? 0 : 1; }

  // Splits the event LUMETRA_AUTOPLAY carries: class id, parameters, device, event type. The
  // variable is removed once read, so the programs the handler starts do not inherit it.
  static bool TakeEvent(std::wstring fields[4]) {
    const char* found = std::getenv("LUMETRA_AUTOPLAY");
    if (!found) return false;
    const std::string text = found;
    unsetenv("LUMETRA_AUTOPLAY");
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      size_t end = i < 3 ? wide.find(L'\n', at) : wide.size();
      if (end == std::wstring::npos) return false;
      fields[i] = wide.substr(at, end - at);
      at = end + 1;
    }
    return true;
  }

  static std::wstring FromUtf8(const char* text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
  }

  // The event handed to the handler AutoPlay has for it; the handler's server runs on its own.
  static HRESULT AutoPlay(const char* event, const char* device) {
    return LumetraAutoPlayDispatch(FromUtf8(event), FromUtf8(device), nullptr);
  }

  HRESULT RunServer() {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return hr;
    CComModuleClassFactory<T> factory;
    DWORD cookie = 0;
    hr = CoRegisterClassObject(T::GetClsid(), &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    std::wstring event[4];
    if (SUCCEEDED(hr) && TakeEvent(event)) {
      CLSID clsid{};
      IHWEventHandler* handler = nullptr;
      if (SUCCEEDED(CLSIDFromString(event[0].c_str(), &clsid)) &&
          SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IHWEventHandler,
                                     reinterpret_cast<void**>(&handler)))) {
        hr = handler->Initialize(event[1].c_str());
        if (SUCCEEDED(hr)) hr = handler->HandleEvent(event[2].c_str(), L"", event[3].c_str());
        handler->Release();
      } else {
        hr = REGDB_E_CLASSNOTREG;
      }
    }
    if (cookie) CoRevokeClassObject(cookie);
    CoUninitialize();
    return hr;
  }
};

}  // namespace ATL
