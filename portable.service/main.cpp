// The service's entry point: the service module does what the switches say, or runs.
#include "portable.service/LumetraPortableService.h"

bool ServiceResourcesRegistered();

int main(int argc, char** argv) {
  if (!ServiceResourcesRegistered()) return 1;
  CLumetraPortableService module;
  return module.WinMain(argc, argv);
}
