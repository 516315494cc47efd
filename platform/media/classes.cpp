// The media facility's COM classes, handed to COM: the media-player control, and the
// DirectShow memory allocator and filter mapper.
#include <win/streams.h>
#include <win/wmp.h>

#include "platform/core/com_object.h"

namespace lumetra::media {
HRESULT CreateMediaPlayer(REFIID riid, void** object);   // media_player.cpp
HRESULT CreateFilterMapper(REFIID riid, void** object);  // filter_mapper.cpp
}  // namespace lumetra::media

namespace {

HRESULT CreateMemoryAllocator(REFIID riid, void** object) {
  HRESULT hr = S_OK;
  CUnknown* allocator = CMemAllocator::CreateInstance(nullptr, &hr);
  if (!allocator) return E_OUTOFMEMORY;
  allocator->NonDelegatingAddRef();
  hr = allocator->NonDelegatingQueryInterface(riid, object);
  allocator->NonDelegatingRelease();
  return hr;
}

const lumetra::com::ComClass kMediaClasses[] = {
    {CLSID_WindowsMediaPlayer, lumetra::media::CreateMediaPlayer},
    {CLSID_FilterMapper2, lumetra::media::CreateFilterMapper},
    {CLSID_MemoryAllocator, CreateMemoryAllocator},
};
const lumetra::com::ComClassTable kMediaClassTable(kMediaClasses);

}  // namespace
