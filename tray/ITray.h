// lumetra::ITray: the tray program's object as its entry point drives it.
#pragma once

#include "shared/IApp.h"

namespace lumetra {

class ITray {
public:
  virtual lumetra::IApp* GetApp() = 0;
  // Runs the message loop; its exit code.
  virtual int Run() = 0;
  virtual ~ITray() = default;
};

}  // namespace lumetra
