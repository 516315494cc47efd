// The one-line diagnostics log of portable device support.
#pragma once

#include "portable/devicepath.h"
#include "shared/IApp.h"

#include <string>

namespace lumetra::portable {

// One line to the application's diagnostics logger; nothing without an application.
inline void Log(IApp* app, const std::wstring& line) {
  if (!app) return;
  std::wstring text;
  text.reserve(line.size() + 1);
  text.append(line).push_back(L'\n');
  app->GetLogStream(IApp::LOGGER_DIAG) << text;
}

}  // namespace lumetra::portable
