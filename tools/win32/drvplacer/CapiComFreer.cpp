// CapiComFreer: the CAPICOM library is registered only when its class is missing (this layer
// builds the classes in, so the library is normally never loaded).
#include "tools/win32/drvplacer/CapiComFreer.h"

#include <win/capicom.h>
#include <win/libloader.h>
#include <win/module.h>

#include <cwchar>
#include <string>

CapiComFreer::CapiComFreer() {
  IStore3* store = nullptr;
  HRESULT hr =
      CoCreateInstance(CLSID_Store, nullptr, CLSCTX_INPROC_SERVER, IID_IStore3, reinterpret_cast<void**>(&store));
  if (SUCCEEDED(hr)) {
    store->Release();
    return;
  }
  if (hr != REGDB_E_CLASSNOTREG && hr != E_NOINTERFACE) return;
  wchar_t program[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, program, 4096);
  std::wstring folder(program, length);
  folder = folder.substr(0, folder.rfind(L'/'));
  std::wstring path = folder + L"/CapiCom.dll";
  if (path.size() >= 260) return;
  std::wcscpy(m_path, path.c_str());
  m_registeredHere = Call("DllRegisterServer");
}

CapiComFreer::~CapiComFreer() {
  if (m_registeredHere) Call("DllUnregisterServer");
}

bool CapiComFreer::Call(const char* entryPoint) {
  HMODULE library = LoadLibraryW(m_path);
  if (!library) return false;
  typedef HRESULT (*EntryPoint)();
  auto call = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(library, entryPoint)));
  bool ok = call && SUCCEEDED(call());
  FreeLibrary(library);
  return ok;
}
