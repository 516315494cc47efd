// A skin for widget tests: one window whose body the test gives, loaded by the Win32
// application object on the headless display with the built-in kinds and a recorder ("Log"),
// whose received bags the test reads as "seen" values.
#pragma once

#include "gui/guilib/app/W32AppGui.h"
#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IGuiObject.h"
#include "gui/guilib/tests/TestSkin.h"
#include "testing/MessagePump.h"
#include "testing/Sandbox.h"

#include <memory>
#include <string>
#include <vector>

namespace GuiLib::widgettest {

using lumetra::testing::PumpPending;

class WidgetTest : public lumetra::testing::SandboxTest {
public:
  // An ACTION that writes seen=<text> to Log on the event.
  static std::string Note(const std::string& event, const std::string& text);

protected:
  void SetUp() override;
  // The window "W" (300 x 200 at (50, 50)) holding body and a recorder "Log"; appBody goes
  // beside the window.
  bool Load(const std::string& body, const std::string& appBody = "");
  void Unload() { gui_.reset(); }
  IGuiObject* Object(const wchar_t* name);
  GuiRect RectOf(const wchar_t* name);
  // The "seen" values Log received since the last call.
  std::vector<std::wstring> Seen();
  bool Send(const wchar_t* name, const std::vector<std::pair<std::wstring, std::wstring>>& attributes);

  std::string dir_;
  testskin::CMemoryStore store_;
  std::unique_ptr<CW32AppGui> gui_;
};

}  // namespace GuiLib::widgettest
