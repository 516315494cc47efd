// The image part of GDI+: start-up and shut-down, images read from a file or a stream (PNG,
// JPEG and BMP; GIF, TIFF and anything else give UnknownImageFormat), their pixel size, and
// one encoder, JPEG at libjpeg's default settings. The calls are the flat ones, in namespace
// Gdiplus (also reachable as Gdiplus::DllExports).
//
// Every call but GdiplusStartup answers GdiplusNotInitialized while no start-up token is open.
// Shutting down the last token disposes of every image still alive: an image kept across it is
// dead, and a call on it (GdipDisposeImage too) answers GdiplusNotInitialized, or
// InvalidParameter once GDI+ has been started again.
#pragma once

#include <win/base.h>
#include <win/objidl.h>

#include <cstdint>

typedef uint32_t UINT32;

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};
typedef Status GpStatus;

// ---- start-up -------------------------------------------------------------------------------
enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
typedef void (*DebugEventProc)(DebugEventLevel level, CHAR* message);
typedef Status (*NotificationHookProc)(ULONG_PTR* token);
typedef void (*NotificationUnhookProc)(ULONG_PTR token);

struct GdiplusStartupInput {
  UINT32 GdiplusVersion;              // 1
  DebugEventProc DebugEventCallback;  // never called: the layer has no debug events
  BOOL SuppressBackgroundThread;      // TRUE: the output record must be given
  BOOL SuppressExternalCodecs;        // there are none

  GdiplusStartupInput(DebugEventProc debugCallback = nullptr, BOOL suppressBackgroundThread = FALSE,
                      BOOL suppressExternalCodecs = FALSE)
      : GdiplusVersion(1),
        DebugEventCallback(debugCallback),
        SuppressBackgroundThread(suppressBackgroundThread),
        SuppressExternalCodecs(suppressExternalCodecs) {}
};

// Filled only when the background thread is suppressed; the hooks do nothing here, as the layer
// needs no background work.
struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook;
  NotificationUnhookProc NotificationUnhook;
};

// Opens a token (never 0). Tokens are counted: GDI+ stays up while any is open. A null token
// or input gives InvalidParameter, a version other than 1 UnsupportedGdiplusVersion.
WINAPI_EXPORT Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
// Closes a token; a token that is not open is ignored.
WINAPI_EXPORT void GdiplusShutdown(ULONG_PTR token);

// ---- codecs ---------------------------------------------------------------------------------
enum ImageCodecFlags : DWORD {
  ImageCodecFlagsEncoder = 0x00000001,
  ImageCodecFlagsDecoder = 0x00000002,
  ImageCodecFlagsSupportBitmap = 0x00000004,
  ImageCodecFlagsSupportVector = 0x00000008,
  ImageCodecFlagsSeekableEncode = 0x00000010,
  ImageCodecFlagsBlockingDecode = 0x00000020,
  ImageCodecFlagsBuiltin = 0x00010000,
  ImageCodecFlagsSystem = 0x00020000,
  ImageCodecFlagsUser = 0x00040000,
};

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

struct EncoderParameter {
  GUID Guid;
  ULONG NumberOfValues;
  ULONG Type;
  void* Value;
};
struct EncoderParameters {
  UINT Count;
  EncoderParameter Parameter[1];
};

// ---- images ---------------------------------------------------------------------------------
class GpImage;  // opaque; made by the load calls, freed by GdipDisposeImage

inline namespace DllExports {

// The encoders: their number, and the bytes their records need (the records, then the texts
// they point to, in one block).
WINAPI_EXPORT GpStatus GdipGetImageEncodersSize(UINT* numEncoders, UINT* size);
// Fills a block of exactly the size GdipGetImageEncodersSize gave (InvalidParameter otherwise).
WINAPI_EXPORT GpStatus GdipGetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

// The image format is told by the first bytes, not by the name. FileNotFound when the file is
// missing, Win32Error when it cannot be read, UnknownImageFormat for formats not read here,
// InvalidParameter for a damaged image, OutOfMemory for one too large to hold.
WINAPI_EXPORT GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
// Reads the stream from its current position to its end.
WINAPI_EXPORT GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image);
WINAPI_EXPORT GpStatus GdipDisposeImage(GpImage* image);

WINAPI_EXPORT GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
WINAPI_EXPORT GpStatus GdipGetImageHeight(GpImage* image, UINT* height);

// Writes the image at the stream's position with the encoder of that class id, which must be
// one GdipGetImageEncoders lists (InvalidParameter otherwise, the null id too). Only the
// encoder's default settings are offered: parameters with a count other than 0 give
// NotImplemented. A failing stream write gives Win32Error. Transparency is not kept: JPEG has
// none, so the colour under it is written.
WINAPI_EXPORT GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* clsidEncoder,
                                             const EncoderParameters* encoderParams);

}  // namespace DllExports
}  // namespace Gdiplus
