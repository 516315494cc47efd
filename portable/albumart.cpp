// Cover art through the display facility's image codec.
#include "portable/albumart.h"

namespace lumetra::portable {

void AddCoverItems(const std::wstring&, IWMDMMetaData*) {}

ULONG_PTR StartImageCodec() { return 0; }
void StopImageCodec(ULONG_PTR) {}

}  // namespace lumetra::portable
