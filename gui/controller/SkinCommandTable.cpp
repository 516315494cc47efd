// The skin command table: the names the skin's ACTIONs run through "execute.command", each to
// its handler, compared exactly (case included); unknown names are ignored. Each family of
// commands adds its own rows, from the end of the file that holds their handlers.
#include "gui/controller/Gui.h"

#include "shared/lumetra.error.h"

namespace lumetra {

void CGui::BuildSkinCommandTable() {
  m_skinCommands.clear();
  AddPlayerSkinCommands();
  AddLibrarySkinCommands();
  AddBrowserSkinCommands();
  AddDeviceSkinCommands();
  AddRadioSkinCommands();
  AddDialogSkinCommands();
  AddTransferSkinCommands();
  AddStartUpSkinCommands();
  AddSettingsSkinCommands();
  AddShutdownSkinCommands();
  AddSupportSkinCommands();
}

void CGui::AddSkinCommands(std::initializer_list<std::pair<const wchar_t*, SkinCommand>> rows) {
  for (const auto& [name, handler] : rows)
    if (!m_skinCommands.emplace(name, handler).second)
      LUMETRA_THROW_MSG_IN("CGui::AddSkinCommands", std::wstring(L"two rows name the skin command ") + name + L".");
}

std::vector<std::wstring> CGui::GetSkinCommandNames() const {
  std::vector<std::wstring> names;
  for (const auto& entry : m_skinCommands) names.push_back(entry.first);
  return names;
}

void CGui::GuiEventOnExecuteCommand(const std::wstring& name, GuiLib::CPropBag& bag) {
  if (name.empty()) LUMETRA_THROW_MSG_IN("CGui::GuiEventOnExecuteCommand", L"empty command string!");
  auto it = m_skinCommands.find(name);
  if (it == m_skinCommands.end()) return;
  (this->*(it->second))(bag);
}

}  // namespace lumetra
