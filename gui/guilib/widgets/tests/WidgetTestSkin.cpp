/*
 * Wraps a test's markup in a one-window skin, loads it and gives access to the objects that
 * result. SetUp makes the folder Load writes to, so files the markup refers to are put there in
 * between. Actions sent to Log are collected until Seen reads and clears them.
 */
#include "gui/guilib/widgets/tests/WidgetTestSkin.h"

#include "gui/guilib/model/IAppGui.h"

#include <win/window.h>

#include <filesystem>

namespace GuiLib::widgettest {

void WidgetTest::SetUp() {
  dir_ = sandbox_.Root() + "/skin";
  std::filesystem::create_directories(dir_);
}

bool WidgetTest::Load(const std::string& body, const std::string& appBody) {
  // The previous application goes before its skin file is replaced; object pointers from an
  // earlier Load are dead from here on.
  gui_.reset();
  lumetra::testing::WriteFile(dir_ + "/skin.xml",
                              "<APPGUI name=\"App\">" + appBody +
                                  "<WINDOW name=\"W\" position=\"(50,50)\" width=\"300\" height=\"200\">" + body +
                                  "<RECORDER name=\"Log\" width=\"1\" height=\"1\" interactive=\"F\"/>"
                                  "</WINDOW></APPGUI>");
  gui_ = std::make_unique<CW32AppGui>();
  // The kind must be known before LoadSkin meets the RECORDER element.
  testskin::RegisterRecorder(gui_->GetFactory());
  gui_->GetApp()->SetPersistentDataStore(&store_);
  bool ok = gui_->LoadSkin(Utf8ToWide(dir_ + "/skin.xml"));
  PumpPending();
  return ok;
}

IGuiObject* WidgetTest::Object(const wchar_t* name) {
  return gui_ ? dynamic_cast<IGuiObject*>(gui_->GetApp()->FindByName(name)) : nullptr;
}

GuiRect WidgetTest::RectOf(const wchar_t* name) {
  GuiRect r;
  if (IGuiObject* o = Object(name)) o->GetRect(r);
  return r;
}

std::vector<std::wstring> WidgetTest::Seen() {
  std::vector<std::wstring> seen;
  auto* log = dynamic_cast<testskin::CRecorder*>(Object(L"Log"));
  if (!log) return seen;
  for (CPropBag& b : log->received)
    if (const std::wstring* v = b.GetStringPtr(L"seen")) seen.push_back(*v);
  // Bags without a "seen" value are dropped as well.
  log->received.clear();
  return seen;
}

std::string WidgetTest::Note(const std::string& event, const std::string& text) {
  // Both texts go into the XML unescaped, so they must not hold quotes or angle brackets.
  return "<ACTION on.event=\"" + event + "\" send.to=\"Log\" seen=\"" + text + "\"/>";
}

bool WidgetTest::Send(const wchar_t* name, const std::vector<std::pair<std::wstring, std::wstring>>& attributes) {
  CPropBag bag;
  for (const auto& [key, value] : attributes) bag.SetString(key, value);
  return gui_->GetApp()->SendAction(name, bag);
}

}  // namespace GuiLib::widgettest
