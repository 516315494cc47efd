// The Win32 application object: assembly of factory and application object, skin loading and
// the road of skin commands to the host.
#include "gui/guilib/app/W32AppGui.h"

#include "gui/guilib/app/AppGui.h"
#include "gui/guilib/app/SkinLoader.h"
#include "gui/guilib/base/W32Platform.h"
#include "gui/guilib/model/GuiObjectFactory.h"
#include "gui/guilib/model/IWindow.h"

namespace GuiLib {

CW32AppGui::CW32AppGui() {
  CreateObjectFactory(m_factory);
  for (GuiCreatorRegistration registration : Win32CreatorRegistrations()) registration(m_factory);
  m_app = new CAppGui();
  m_app->DeclareProps();
  m_app->SetFactory(m_factory);
  m_app->SetEventSink(this);
  int32_t width, height;
  GetScreenSize(width, height);
  const std::pair<const wchar_t*, std::wstring> platformValues[] = {
      {L"SYS_PLATFORM", L"WINDOWS"}, {L"SCREEN_DX", std::to_wstring(width)}, {L"SCREEN_DY", std::to_wstring(height)}};
  for (const auto& [name, value] : platformValues) {
    m_app->SetSetting(name, value);
    // Kept as variables too, so that skins can test them with IF_DEFINED.
    m_app->SetVariable(name, value);
  }
}

CW32AppGui::~CW32AppGui() {
  delete m_app;
  delete m_factory;
}

IAppGui* CW32AppGui::GetApp() const { return m_app; }

void CW32AppGui::ExecuteCommand(const std::wstring& command, CPropBag& bag) { OnExecuteCommand.Raise(command, bag); }

bool CW32AppGui::LoadSkin(const std::wstring& path) { return LoadSkinFile(m_app, path); }

HWND CW32AppGui::GetWindowHandle(const std::wstring& windowName) {
  IWindow* window = m_app->FindWindow(windowName);
  if (!window || !window->GetNativeWindow()) return nullptr;
  return window->GetNativeWindow()->GetHandle();
}

}  // namespace GuiLib
