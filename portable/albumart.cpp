// Cover art through the display facility's GDI+ subset: the image is loaded and written again
// as JPEG at the encoder's default settings, at its own pixel size.
#include "portable/albumart.h"

#include <win/gdiplus.h>
#include <win/objidl.h>

#include <cwchar>
#include <vector>

namespace lumetra::portable {
namespace {

// The class id of the JPEG encoder; the null id when there is none (the save then fails).
CLSID JpegEncoder() {
  // Starts as the null id so that each early return below hands back "no encoder" without a case
  // of its own.
  CLSID clsid = GUID_NULL;
  UINT count = 0, size = 0;
  if (Gdiplus::GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return clsid;
  // The size is in bytes and covers the whole block: the count records at its start and the
  // strings they point to behind them. A vector of count records would be too small.
  std::vector<BYTE> block(size);
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(block.data());
  if (Gdiplus::GdipGetImageEncoders(count, size, encoders) != Gdiplus::Ok) return clsid;
  for (UINT i = 0; i < count; ++i) {
    const WCHAR* mime = encoders[i].MimeType;
    if (mime && (std::wcscmp(mime, L"image/jpeg") == 0 || std::wcscmp(mime, L"image/jpg") == 0))
      return encoders[i].Clsid;
  }
  return clsid;
}

}  // namespace

// Everything that can fail is done before the first AddItem, so a failed load, save or read leaves
// the metadata without a partial cover. GDI+ must have been started through StartImageCodec, or
// the load fails and nothing is added.
void AddCoverItems(const std::wstring& imagePath, IWMDMMetaData* metadata) {
  if (!metadata) return;
  CLSID jpeg = JpegEncoder();
  Gdiplus::GpImage* image = nullptr;
  if (Gdiplus::GdipLoadImageFromFile(imagePath.c_str(), &image) != Gdiplus::Ok || !image) return;
  IStream* stream = nullptr;
  // TRUE lets the stream own its memory block, so the Release below frees the encoded bytes too.
  if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) && stream) {
    UINT width = 0, height = 0;
    STATSTG stat = {};
    // The flag 1 tells Stat to leave out the stream's name, which would otherwise be an allocated
    // string to free.
    if (Gdiplus::GdipSaveImageToStream(image, stream, &jpeg, nullptr) == Gdiplus::Ok &&
        Gdiplus::GdipGetImageWidth(image, &width) == Gdiplus::Ok &&
        Gdiplus::GdipGetImageHeight(image, &height) == Gdiplus::Ok && SUCCEEDED(stream->Stat(&stat, 1))) {
      std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
      // Saving leaves the stream position behind the last byte; without going back to 0 the read
      // would return nothing.
      LARGE_INTEGER start = {};
      ULONG read = 0;
      if (SUCCEEDED(stream->Seek(start, 0, nullptr)) &&
          SUCCEEDED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) && read == bytes.size()) {
        DWORD format = 0x3801, zero = 0;
        metadata->AddItem(WMDM_TYPE_BINARY, L"WMDM/AlbumCoverData", bytes.data(), read);
        metadata->AddItem(WMDM_TYPE_DWORD, L"WMDM/AlbumCoverFormat", reinterpret_cast<BYTE*>(&format), 4);
        metadata->AddItem(WMDM_TYPE_DWORD, L"WMDM/AlbumCoverSize", reinterpret_cast<BYTE*>(&zero), 4);
        metadata->AddItem(WMDM_TYPE_DWORD, L"WMDM/AlbumCoverHeight", reinterpret_cast<BYTE*>(&height), 4);
        metadata->AddItem(WMDM_TYPE_DWORD, L"WMDM/AlbumCoverWidth", reinterpret_cast<BYTE*>(&width), 4);
      }
    }
    stream->Release();
  }
  Gdiplus::GdipDisposeImage(image);
}

// Turns a failed start into token 0, which the caller can pass to StopImageCodec without a check.
ULONG_PTR StartImageCodec() {
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput input;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return 0;
  return token;
}

void StopImageCodec(ULONG_PTR token) {
  if (token) Gdiplus::GdiplusShutdown(token);
}

}  // namespace lumetra::portable
