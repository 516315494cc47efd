// The tray program's entry point: the "showIcon" start, one copy per machine, the tray object
// and its message loop, and what the user is shown when either fails.
#include "tray/Tray.h"

#include "shared/lumetra.cmdline.h"
#include "shared/lumetra.error.h"
#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"

#include <win/comdef.h>
#include <win/msgbox.h>
#include <win/window.h>

#include <memory>
#include <string>

bool TrayResourcesRegistered();

namespace {

// Joins the arguments after the program name with single blanks: `a` and `b` give "a b", and no
// arguments give an empty text.
std::wstring ArgumentText(int argc, char** argv) {
  std::wstring text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += L' ';
    text += lumetra::str::ConvertUTF82W(argv[i]);
  }
  return text;
}

// Drops the line when there is no application object to log to.
void Log(lumetra::IApp* app, const std::wstring& text) {
  if (app) app->GetLogStream(lumetra::IApp::LOGGER_DIAG) << text << L"\n";
}

}  // namespace

int main(int argc, char** argv) {
  TrayResourcesRegistered();
  const std::wstring arguments = ArgumentText(argc, argv);
  // The whole joined text is compared, so showIcon counts only as the sole argument; "showIcon x"
  // does not match.
  if (lumetra::str::Compare(arguments, L"showIcon", true) == 0) {
    // Saved before the single-copy check, so the setting sticks even when this process then leaves
    // with -1.
    lumetra::settings::CUserSettings().SetBool(L"TrayAppShowIcon", true);
    if (HWND running = FindWindowW(L"lumetra.tray.msgclass", L"lumetra.tray.app"))
      PostMessageW(running, RegisterWindowMessageW(L"TrayAppCommand"), 1, 1);
  }

  auto single = std::make_unique<lumetra::win32::CSingleInstance>(L"Global\\lumetra.tray.mutex");
  // A parent process sees this -1 as exit status 255.
  if (!single->IsFirst()) return -1;

  std::unique_ptr<lumetra::ITray> tray;
  try {
    tray = std::make_unique<lumetra::CTray>();
  } catch (const lumetra::err::CException& e) {
    // A message box, since without a tray there is no application object whose log could take the
    // error.
    MessageBoxW(nullptr, (L"Failed to initialize tray application.\n" + e.GetDisplayString()).c_str(), L"Lumetra, Inc.",
                MB_OK | MB_ICONWARNING);
    return -1;
  } catch (...) {
    MessageBoxW(nullptr, L"Failed to initialize tray application.", L"Lumetra, Inc.", MB_OK | MB_ICONWARNING);
    return -1;
  }

  lumetra::IApp* app = tray->GetApp();
  // Whatever Run throws ends here, so the ordered teardown below still happens and the exit code
  // stays 0.
  try {
    Log(app, L"executing tray application.");
    tray->Run();
    Log(app, L"tray application complete.");
  } catch (const _com_error& e) {
    Log(app, std::wstring(L"error (com) running tray application: ") + e.ErrorMessage());
  } catch (const lumetra::err::CException& e) {
    MessageBoxW(nullptr, e.GetDisplayString().c_str(), L"DEBUG", MB_OK | MB_ICONERROR);
    Log(app, L"error (CException) running tray application: " + e.GetDisplayString());
  } catch (...) {
    Log(app, L"error (...) running tray application.");
  }
  // The tray goes before the mutex, so a new copy cannot count as first while this one is still
  // being torn down.
  tray.reset();
  single.reset();
  return 0;
}
