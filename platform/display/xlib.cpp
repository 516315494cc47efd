// placeholder
#include "platform/display/display_core.h"
namespace lumetra::platform::display {
std::unique_ptr<IDisplayBackend> MakeXlibBackend() { return nullptr; }
}
