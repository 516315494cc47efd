// The plug-in library: its class object, its four entry points and its resources (the
// registry script 101 and the strings 102 and 103).
#include "scrobbler/Scrobbler.h"

#include <win/module.h>
#include <win/ocidl.h>
#include <win/resource.h>
#include <win/statreg.h>
#include <win/window.h>

namespace {

// On registration a ForceRemove key is deleted and written afresh, and on unregistration it goes
// with all below it. NoRemove keeps the shared parents, so other programs' entries under CLSID and
// UIPlugins survive. The registrar puts this library's path in place of %MODULE%.
const char kRegistryScript[] = R"(HKCR
{
  NoRemove CLSID
  {
    ForceRemove {81f1c618-d687-48ef-83ea-9c08cfad744c} = s 'Scrobbler Class'
    {
      InprocServer32 = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
      }
    }
  }
}
HKLM
{
  NoRemove SOFTWARE
  {
    NoRemove Microsoft
    {
      NoRemove MediaPlayer
      {
        NoRemove UIPlugins
        {
          ForceRemove {81f1c618-d687-48ef-83ea-9c08cfad744c}
          {
            val FriendlyName = s 'res://scrobbler.dll/RT_STRING/#102'
            val Description = s 'res://scrobbler.dll/RT_STRING/#103'
            val Capabilities = d '1073741825'
          }
        }
      }
    }
  }
}
)";
const wchar_t kFriendlyName[] = L"Lumetra Scrobbler Plugin";
const wchar_t kDescription[] = L"Lumetra Windows Media Player Audio Scrobbler.";

// Sizes leave out the closing null and are in characters: bytes for the narrow script, wchar_t
// units for the two strings.
const LumetraResource kResources[] = {
    {L"REGISTRY", 101, kRegistryScript, sizeof(kRegistryScript) - 1},
    {RT_STRING, 102, kFriendlyName, sizeof(kFriendlyName) / sizeof(wchar_t) - 1},
    {RT_STRING, 103, kDescription, sizeof(kDescription) / sizeof(wchar_t) - 1},
};
// Runs while the library loads. The first argument must stay the address that ThisModule()
// returns, since the registry update looks script 101 up under that handle.
const bool kResourcesRegistered = LumetraRegisterResources(kResources, kResources, std::size(kResources));

HINSTANCE ThisModule() { return reinterpret_cast<HINSTANCE>(const_cast<LumetraResource*>(kResources)); }

ATL::CComStaticClassFactory<CScrobbler> g_factory;

// Running media players re-read their plug-in list on this message.
void TellPlayers() { PostMessageW(HWND_BROADCAST, RegisterWindowMessageA("WMPlayer_PluginAddRemove"), 0, 0); }

}  // namespace

// The result is cleared before the class check, so a caller asking for another class gets null
// with the error.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_Scrobbler) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return ATL::_pAtlModule->GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  (void)kResourcesRegistered;
  // TRUE runs the script as registration, FALSE in DllUnregisterServer as removal. Players are
  // told whatever the result, and the script's own result is returned.
  HRESULT hr = AtlUpdateRegistryFromResourceD(ThisModule(), MAKEINTRESOURCEW(101), TRUE, nullptr);
  TellPlayers();
  return hr;
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AtlUpdateRegistryFromResourceD(ThisModule(), MAKEINTRESOURCEW(101), FALSE, nullptr);
  TellPlayers();
  return hr;
}
