// CapiComFreer: makes CAPICOM usable for one run: when its Store class is not there, the
// CAPICOM library beside the program is registered, and unregistered again at the end.
#pragma once

#include <win/base.h>

class CapiComFreer {
public:
  CapiComFreer();
  ~CapiComFreer();
  CapiComFreer(const CapiComFreer&) = delete;
  CapiComFreer& operator=(const CapiComFreer&) = delete;

private:
  bool Call(const char* entryPoint);

  bool m_registeredHere = false;
  WCHAR m_path[260] = {};
};
