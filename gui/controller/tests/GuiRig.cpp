#include "gui/controller/tests/GuiRig.h"

#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/ChildProcess.h"
#include "testing/RealParts.h"
#include "testing/Sandbox.h"

#include <gtest/gtest.h>

#include <win/time.h>
#include <win/window.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>

namespace lumetra::testing {

void RecordingGui::FireSkinEvent(GuiLib::CPropBag& bag) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_events.push_back(bag);
  }
  // A dialog would run its modal loop, waiting for a person: it is answered as ShowDialog does.
  const std::wstring* name = bag.GetStringPtr(L"fire.event");
  if (name && *name == L"Dialog") {
    ShowDialog(bag);
    return;
  }
  CGui::FireSkinEvent(bag);
}

void RecordingGui::ShowDialog(GuiLib::CPropBag& bag) {
  std::wstring id;
  bag.GetString(L"id", id);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_dialogs.push_back(id);
  }
  if (!dialogAnswer.empty()) bag.SetString(L"return.value", dialogAnswer);
}

std::vector<std::wstring> RecordingGui::Events() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<std::wstring> names;
  for (const auto& bag : m_events) names.push_back(*bag.GetStringPtr(L"fire.event"));
  return names;
}

std::vector<GuiLib::CPropBag> RecordingGui::EventsNamed(const std::wstring& name) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<GuiLib::CPropBag> found;
  for (const auto& bag : m_events)
    if (*bag.GetStringPtr(L"fire.event") == name) found.push_back(bag);
  return found;
}

std::vector<std::wstring> RecordingGui::Dialogs() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_dialogs;
}

namespace {

// The browser library registered as the program's first run leaves it (that run's own
// registration through the register tool is BrowserTest's), by the library's entry in this
// process, which holds the library already: no register tool's process for every test.
void RegisterBrowserLibrary() {
  // as the register tool does it; the library stays loaded, as the tool's stays until it ends
  const std::string path = ProgramFolder() + "/liblumetra.browser.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(registerServer, nullptr) << "the browser library's registration entry";
  EXPECT_EQ(registerServer(), S_OK) << "the browser library's registration";
}

}  // namespace

GuiWorld::GuiWorld() {
  // an interface an earlier test of this process destroyed may have left its quit behind
  DropStaleQuit();
  RegisterBrowserLibrary();
  m_app = lumetra::testing::MakeApp().release();
  SetApp(m_app);
  m_app->Initialize();
  m_jukebox = lumetra::testing::MakeJukebox(m_app).release();
}

GuiWorld::~GuiWorld() {
  delete m_jukebox;
  m_app->Uninitialize();
  SetApp(nullptr);
  delete m_app;
}

std::unique_ptr<RecordingGui> GuiWorld::MakeGui(const std::wstring& skin, std::wstring* error) {
  DropStaleQuit();
  try {
    return std::make_unique<RecordingGui>(m_app, m_jukebox, skin);
  } catch (const lumetra::err::CException& e) {
    if (error) *error = e.GetErrorString();
    return nullptr;
  }
}

std::string GuiWorld::DiagLog() {
  std::wstring folder = m_app->GetAppPath(L"diaglogs");
  std::error_code ignored;
  std::string text;
  for (auto& entry : std::filesystem::directory_iterator(lumetra::str::ConvertW2UTF8(folder), ignored)) {
    std::string path = entry.path().string();
    if (path.size() > 8 && path.compare(path.size() - 8, 8, "diag.log") == 0) text += ReadFile(path);
  }
  return text;
}

void WaitingJob::Run() {
  SetState(lumetra::Running);
  while (!IsStopRequested()) Sleep(5);
  Finish();
}

void DeleteSetting(const wchar_t* name) {
  try {
    lumetra::settings::CUserSettings().Delete(name);
  } catch (const lumetra::err::CException&) {
    // it was not there
  }
}

void DropStaleQuit() {
  MSG stale;
  while (PeekMessageW(&stale, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}
}

// The pause is real time: the tick count follows the timer clock, which a test may hold
// still or move by hand.
void PumpFor(int ms) {
  const auto start = std::chrono::steady_clock::now();
  PumpUntil([&] { return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms); },
            std::chrono::milliseconds(ms + 1000));
}

std::string CopySlate(const std::string& folder, const std::vector<std::string>& renamed) {
  std::string source = ProgramFolder() + "/Skins/Slate";
  std::filesystem::create_directories(folder);
  std::filesystem::copy(source, folder,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  for (const char* file : {"playertest.xml", "grids.xml"}) {
    std::string path = folder + "/" + file;
    std::string text = ReadFile(path);
    for (const std::string& name : renamed) {
      std::string from = "name=\"" + name + "\"", to = "name=\"" + name + "Gone\"";
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    WriteFile(path, text);
  }
  return folder + "/playertest.xml";
}

}  // namespace lumetra::testing
