// What an unclean end leaves behind with a full crash folder, so that the program's next start
// uploads its crash logs before it goes on.
#pragma once

#include "shared/lumetra.settings.h"
#include "shared/lumetra.string.h"
#include "shared/lumetra.win32.h"
#include "testing/HttpServer.h"
#include "testing/Sandbox.h"

#include <filesystem>
#include <string>

namespace lumetra::testing {

// The upload goes to server (started here), which takes the post and holds its answer until
// ReleaseHeld.
inline void PrepareACrashLogUpload(HttpServer& server) {
  server.Start();
  HttpReply held = HttpReply::Text(200, "success");
  held.held = true;
  server.Route("POST", "/upload", held);
  lumetra::settings::CGlobalSettings(KEY_WRITE).SetString(L"url.upload.logs",
                                                          lumetra::str::ConvertUTF82W(server.Url("/upload")).c_str());
  lumetra::settings::CUserSettings().SetBool(L"ShutdownOkay", false);
  const std::string crashlogs =
      lumetra::str::ConvertW2UTF8(lumetra::win32::GetAppStatePath()) + "/lumetra/Didivuv/crashlogs";
  std::filesystem::create_directories(crashlogs);
  for (int i = 0; i < 20; ++i) WriteFile(crashlogs + "/crash" + std::to_string(i) + ".dmp", "dump");
}

}  // namespace lumetra::testing
