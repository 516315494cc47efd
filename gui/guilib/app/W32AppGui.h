// CW32AppGui: what the host creates to run a skin: the object factory with the built-in and
// Win32-backed creators, the application object, skin loading, native window handles by skin
// window name, and the native event OnExecuteCommand for every skin command.
#pragma once

#include "gui/guilib/base/GuiEvent.h"
#include "gui/guilib/model/IAppGui.h"

#include <win/base.h>

#include <string>

namespace GuiLib {

class CAppGui;

class CW32AppGui : public IAppGuiEvents {
public:
  CW32AppGui();
  ~CW32AppGui() override;
  CW32AppGui(const CW32AppGui&) = delete;
  CW32AppGui& operator=(const CW32AppGui&) = delete;

  void ExecuteCommand(const std::wstring& command, CPropBag& bag) override;

  bool LoadSkin(const std::wstring& path);
  // 0 when no skin window or native window of that name exists.
  HWND GetWindowHandle(const std::wstring& windowName);

  IAppGui* GetApp() const;
  IGuiObjectFactory* GetFactory() const { return m_factory; }

  // Raised with the command name and the action's bag; handlers hooked last run first.
  CGuiEvent<const std::wstring&, CPropBag&> OnExecuteCommand;

private:
  IGuiObjectFactory* m_factory = nullptr;
  CAppGui* m_app = nullptr;
};

}  // namespace GuiLib
