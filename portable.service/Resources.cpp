// The service's resources: its name (100) and description (101), and the AppID script (100).
#include "portable.service/LumetraPortableService.h"

#include <win/module.h>
#include <win/resource.h>
#include <win/statreg.h>

#include <iterator>

namespace {

// Builds the program's resources into the code: the table is registered before main runs, and the
// AppID script is later found by number to write or remove registry keys. NoRemove keeps the
// shared AppID key when unregistering deletes the two keys under it.
const char kAppIdScript[] = R"(HKCR
{
  NoRemove AppID
  {
    '%APPID%' = s 'lumetra.portable.service'
    'lumetra.portable.service.EXE'
    {
      val AppID = s '%APPID%'
    }
  }
}
)";

const wchar_t kServiceName[] = L"Lumetra Portable Service";
const wchar_t kServiceDescription[] = L"Lumetra Portable Hardware Management Service";

// Type and number together tell entries apart, so the script and the name can both be 100. Lengths
// leave out the terminating null; the script's counts bytes, the strings' count characters, 24 for
// the name.
const LumetraResource kResources[] = {
    {L"REGISTRY", lumetra::IDR_LUMETRAPORTABLESERVICE, kAppIdScript, sizeof(kAppIdScript) - 1},
    {RT_STRING, lumetra::IDS_SERVICENAME, kServiceName, static_cast<DWORD>(std::size(kServiceName) - 1)},
    {RT_STRING, lumetra::IDS_SERVICEDESCRIPTION, kServiceDescription,
     static_cast<DWORD>(std::size(kServiceDescription) - 1)},
};
// Runs during static initialization, after the table it reads; on false, main returns 1 before
// creating the module.
const bool kRegistered = LumetraRegisterResources(kResources, kResources, std::size(kResources));

const wchar_t kAppId[] = L"{9ef58bee-2ce0-449d-a901-7e4fc467701c}";

}  // namespace

bool ServiceResourcesRegistered() { return kRegistered; }

const wchar_t* CLumetraPortableService::GetAppId() { return kAppId; }

HRESULT CLumetraPortableService::UpdateRegistryAppId(BOOL reg) {
  // Each %APPID% in the script is replaced by kAppId; the null pair ends the list.
  _ATL_REGMAP_ENTRY map[] = {{L"APPID", kAppId}, {nullptr, nullptr}};
  return AtlUpdateRegistryFromResourceD(GetModuleHandleW(nullptr),
                                        MAKEINTRESOURCEW(lumetra::IDR_LUMETRAPORTABLESERVICE), reg, map);
}
