// The launcher's resources: the AppID script (101), the class and AutoPlay script (102) and
// the handler's texts (103, 104); and its registration, which runs the two scripts.
#include "jukebox.launch/JukeboxLaunch.h"

#include <win/module.h>
#include <win/resource.h>
#include <win/statreg.h>

#include <iterator>

namespace {

// Builds the launcher's registration from text compiled into the program. A table gives each
// script and text a number, and a static initializer hands that table over before UpdateRegistry
// can look the scripts up by number. UpdateRegistry then fills in the percent-sign placeholders
// and applies the AppID script before the class script.
const char kAppIdScript[] = R"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s '"Lumetra Software Player Launch"'
    {
      val RunAs = s 'Interactive User'
    }
    'lumetra.jukebox.launch.exe'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

// The names here must agree with each other and with the code: the CLSID is the one in
// JukeboxLaunch.h, the handler's ProgID leads to it, and the events list LumetraPortableHandler,
// the key under Handlers. NoRemove keeps keys shared with other programs when unregistering;
// ForceRemove clears a key before writing it afresh.
const char kClassScript[] = R"(HKCR
{
  Lumetra.JukeboxLaunch.1 = s 'Lumetra Software Player Launch'
  {
    CLSID = s '{452a4138-0d78-4dc5-985f-d60e96735cdd}'
  }
  Lumetra.JukeboxLaunch = s 'Lumetra Software Player Launch'
  {
    CLSID = s '{452a4138-0d78-4dc5-985f-d60e96735cdd}'
    CurVer = s 'Lumetra.JukeboxLaunch.1'
  }
  NoRemove CLSID
  {
    ForceRemove {452a4138-0d78-4dc5-985f-d60e96735cdd} = s 'Lumetra Software Player Launch'
    {
      val AppID = s '%APPID%'
      ProgID = s 'Lumetra.JukeboxLaunch.1'
      VersionIndependentProgID = s 'Lumetra.JukeboxLaunch'
      LocalServer32 = s '%MODULE%'
    }
  }
}
HKLM
{
  NoRemove SOFTWARE { NoRemove Microsoft { NoRemove Windows { NoRemove CurrentVersion { NoRemove Explorer {
  NoRemove AutoplayHandlers
  {
    NoRemove DeviceClasses
    {
      NoRemove {a1394861-29a2-45e4-ba7f-5316c79a7c4f}
      {
        val DeviceGroup = s 'PortableAudioPlayer'
        val DeviceHandlers = s 'MTPMediaPlayerHandler'
        val Label = s 'MTP Media Player'
      }
    }
    NoRemove DeviceHandlers
    {
      NoRemove MTPMediaPlayerHandler
      {
        NoRemove EventHandlers
        {
          val MTPMediaPlayerArrival = s ''
        }
      }
    }
    NoRemove EventHandlers
    {
      NoRemove MTPMediaPlayerArrival
      {
        val LumetraPortableHandler = s ''
      }
      NoRemove WPD
      {
        NoRemove Source
        {
          NoRemove {4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}
          {
            val LumetraPortableHandler = s ''
          }
        }
        NoRemove Sink
        {
          NoRemove {4AD2C85E-5E2D-45E5-8864-4F229E3C6CF0}
          {
            val LumetraPortableHandler = s ''
          }
        }
      }
    }
    NoRemove Handlers
    {
      ForceRemove LumetraPortableHandler
      {
        val Action = s 'Manage Stations, Songs, and Playlists'
        val DefaultIcon = s '%MODULEPATH%/lumetra.jukebox,0'
        val InitCmdLine = s '-portablelibrary'
        val Provider = s 'Lumetra Software Player'
        val ProgID = s 'Lumetra.JukeboxLaunch'
      }
    }
  }
  } } } } }
}
)";

// Same wording as the Action value in the class script; change both together.
const wchar_t kAction[] = L"Manage Stations, Songs, and Playlists";
const wchar_t kProvider[] = L"Lumetra Software Player";

// Lengths leave out the terminating null. Scripts are counted in bytes, texts in wide characters:
// kProvider has 23.
const LumetraResource kResources[] = {
    {L"REGISTRY", 101, kAppIdScript, sizeof(kAppIdScript) - 1},
    {L"REGISTRY", 102, kClassScript, sizeof(kClassScript) - 1},
    {RT_STRING, 103, kAction, static_cast<DWORD>(std::size(kAction) - 1)},
    {RT_STRING, 104, kProvider, static_cast<DWORD>(std::size(kProvider) - 1)},
};
// The constant exists so that its initializer makes the call during static initialization.
const bool kRegistered = LumetraRegisterResources(kResources, kResources, std::size(kResources));

// Put into both scripts, so the class's AppID value names the key the first script creates.
const wchar_t kAppId[] = L"{cee05e26-c7e8-48fb-9b74-87662979a6ad}";

}  // namespace

HRESULT CLumetraJukeboxLaunchApp::UpdateRegistry(BOOL reg) {
  (void)kRegistered;
  HINSTANCE self = GetModuleHandleW(nullptr);
  wchar_t path[4096] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  std::wstring folder(path, length);
  // For example, /opt/app/launcher gives /opt/app, and the icon path becomes
  // /opt/app/lumetra.jukebox,0.
  folder = folder.substr(0, folder.rfind(L'/'));
  while (!folder.empty() && folder.back() == L'/') folder.pop_back();
  _ATL_REGMAP_ENTRY appId[] = {{L"APPID", kAppId}, {nullptr, nullptr}};
  // The map borrows folder's buffer, so folder must stay unchanged until the second script has
  // run.
  _ATL_REGMAP_ENTRY classes[] = {{L"APPID", kAppId}, {L"MODULEPATH", folder.c_str()}, {nullptr, nullptr}};
  HRESULT hr = AtlUpdateRegistryFromResourceD(self, MAKEINTRESOURCEW(101), reg, appId);
  // Skipped if the AppID script failed, whose error is then returned; a failure here does not undo
  // the first script.
  if (SUCCEEDED(hr)) hr = AtlUpdateRegistryFromResourceD(self, MAKEINTRESOURCEW(102), reg, classes);
  return hr;
}
