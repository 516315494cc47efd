// The media facility's COM class, handed to the COM facility: the media-player control.
#include <win/wmp.h>

#include "platform/core/com_object.h"

namespace lumetra::media {
HRESULT CreateMediaPlayer(REFIID riid, void** object);  // MediaPlayer.cpp
}

namespace {

const lumetra::com::ComClass kMediaClasses[] = {
    {CLSID_WindowsMediaPlayer, lumetra::media::CreateMediaPlayer},
};
const lumetra::com::ComClassTable kMediaClassTable(kMediaClasses);

}  // namespace
