// Cover art of album objects: the image re-encoded as JPEG and its size, as metadata items.
#pragma once

#include <win/mswmdm.h>

#include <string>

namespace lumetra::portable {

// Adds "WMDM/AlbumCoverData" (the JPEG bytes), "WMDM/AlbumCoverFormat", "WMDM/AlbumCoverSize",
// "WMDM/AlbumCoverHeight" and "WMDM/AlbumCoverWidth" for the image file; nothing when it cannot
// be read or encoded.
void AddCoverItems(const std::wstring& imagePath, IWMDMMetaData* metadata);

// Starts and stops the image codec the covers use (a token of 0 means not started).
ULONG_PTR StartImageCodec();
void StopImageCodec(ULONG_PTR token);

}  // namespace lumetra::portable
