// The tray program's resources: the tip (string 101), the icon (102, the program's picture at
// each of its sizes) and the menu (103) whose first sub-menu is the right-click menu.
#include "tray/Tray.h"

#include <win/menu.h>
#include <win/resource.h>

#include <iterator>

namespace {

#include "ProgramIcon.inc"
const wchar_t kTip[] = L"Lumetra";

const LumetraMenuItem kMenu[] = {
    {MF_POPUP, 0, L"Tray"},
    {MF_STRING, lumetra::ID_TRAY_START_PLAYER, L"Start Lumetra Software Player"},
    {MF_STRING, lumetra::ID_TRAY_RESET_PORTABLE, L"Reset Lumetra Portable Connection"},
    {MF_STRING, lumetra::ID_TRAY_SHOW_ICON, L"Show Icon"},
    {MF_STRING, lumetra::ID_TRAY_HELP, L"&Help"},
    {MF_STRING, lumetra::ID_TRAY_EXIT, L"Exit"},
    {MF_END, 0, nullptr},
};

const LumetraResource kResources[] = {
    {RT_STRING, lumetra::IDS_TRAY_TIP, kTip, static_cast<DWORD>(std::size(kTip) - 1)},
    {RT_GROUP_ICON, lumetra::IDI_TRAY, kIconImages, static_cast<DWORD>(sizeof(kIconImages))},
    {RT_MENU, lumetra::IDR_TRAY_MENU, kMenu, static_cast<DWORD>(sizeof(kMenu))},
};

const bool kRegistered = LumetraRegisterResources(kResources, kResources, std::size(kResources));

}  // namespace

// Referenced by the entry point, so the table is linked in.
bool TrayResourcesRegistered() { return kRegistered; }
