// The reference-counted drawing surface of the skin engine: rows top-down, 4 bytes per pixel
// (blue, green, red, alpha; premultiplied once loaded) or one coverage byte per pixel for text
// masks. CBitmap is its one implementation; its pixels live in plain memory or in a platform
// surface (INativeBitmap) that windows can show without conversion.
#pragma once

#include "gui/guilib/base/GuiTypes.h"

#include <cstdint>
#include <string>

namespace GuiLib {

// Declares the surface that drawing code paints on, the platform storage that can back it, and the
// static calls that make, share and release bitmaps. A bitmap starts out in a holder, gets its
// size and pixels from Create, a loader or a text call, and is then drawn by the methods ending in
// To, where the object called is the source and dst the target. Failures come back as false, not
// as exceptions declared here. The caches, the image directory and the font settings are static
// and so shared by all bitmaps of the process.
class IBitmap;

// Blend mode numbers of BlendModeTo.
enum GuiBlendMode : int32_t {
  kBlendNormal = 0,
  kBlendMultiply = 1,
  kBlendScreen = 2,
  kBlendOverlay = 3,
  kBlendColorDodge = 4,
  kBlendColorBurn = 5,
  // BlendModeOfName knows names for 0 to 5 only, so this mode is chosen by number and not by a
  // style attribute.
  kBlendCopy = 6,
};

class INativeBitmap {
public:
  virtual ~INativeBitmap() {}
  virtual void SetOwner(IBitmap* owner) = 0;
  // The address of the pixels comes back through the reference; the surface behind it belongs to
  // this object, so the address is of no use after DestroySurface.
  virtual bool CreateSurface(int32_t width, int32_t height, uint8_t*& pixels) = 0;
  // The platform text renderer: white text on black into a new surface.
  virtual bool CreateTextSurface(const std::wstring& text, const std::wstring& face, int32_t maxWidth, int32_t height,
                                 bool bold, bool italic, bool underline, bool antialiased, uint8_t*& pixels) = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual bool DestroySurface() = 0;
  // Takes the pixel pointer by reference because the address may be another one afterwards; a
  // pointer fetched before the call must not be used after it.
  virtual bool SwapDxDy(uint8_t*& pixels) = 0;
  // The platform handle of the surface (a DIB section), for presenting it.
  virtual void* GetSurfaceHandle() = 0;
};

class IBitmap {
public:
  virtual ~IBitmap() {}
  virtual bool CreateFromText(const std::wstring& text, const std::wstring& face, int32_t maxWidth, int32_t height,
                              bool bold, bool italic, bool underline, bool antialiased, const GuiColor& color,
                              int32_t reserved) = 0;
  // Has no counterpart among the methods: a reference is given back through the static
  // ReleaseBitmap, which takes the holder itself.
  virtual void AddRef() = 0;
  virtual int32_t GetRefCount() = 0;
  virtual void SetName(const std::wstring& name) = 0;
  virtual const std::wstring& GetName() = 0;
  virtual bool IsEmpty() = 0;
  virtual int32_t GetWidth() = 0;
  virtual int32_t GetHeight() = 0;
  virtual void GetRect(GuiRect& out) = 0;
  // The decoders take the address of x = 0 and write a whole row from there, so a row must be
  // contiguous: with 4 bytes per pixel, pixel (3, y) lies 12 bytes after PixelAt(0, y).
  virtual uint8_t* PixelAt(int32_t x, int32_t y) = 0;
  virtual const uint8_t* ConstPixelAt(int32_t x, int32_t y) = 0;
  virtual uint8_t GetAlpha(int32_t x, int32_t y) = 0;
  // Must succeed before pixels are addressed; the file decoders call it only once the declared
  // size has passed the image budgets. With native the pixels go to a platform surface instead of
  // plain memory.
  virtual bool Create(int32_t width, int32_t height, bool native) = 0;
  // With useRaw, the name plus ".raw" is tried first ("a.png" gives "a.png.raw") and the PNG
  // itself is read only if that fails.
  virtual bool LoadPng(const std::wstring& path, bool native, bool useRaw) = 0;
  virtual bool LoadPngFrom(const std::wstring& dir, const std::wstring& file, bool native, bool useRaw) = 0;
  // A one-component file becomes a white shape whose alpha is the grey value: grey 128 gives 255,
  // 255, 255, 128. Three components become opaque colour, and any other count gives opaque red
  // pixels.
  virtual bool LoadJpeg(const std::wstring& path, bool native) = 0;
  virtual bool LoadJpegFrom(const std::wstring& dir, const std::wstring& file, bool native) = 0;
  // Takes only uncompressed files with a 40-byte info header and 24 or 32 bits per pixel. The
  // fourth byte of a 32-bit pixel is ignored and alpha set to 255. Rows of 24-bit files are padded
  // to 4 bytes, so 5 pixels take 16 bytes, not 15.
  virtual bool LoadBmp(const std::wstring& path, bool native) = 0;
  virtual bool LoadBmpFrom(const std::wstring& dir, const std::wstring& file, bool native) = 0;
  virtual bool CreateFromTextFreeType(const std::wstring& text, const std::wstring& face, int32_t maxWidth,
                                      int32_t height, bool bold, bool italic, bool underline, bool antialiased,
                                      const GuiColor& color, int32_t reserved) = 0;
  virtual bool CopyFrom(IBitmap* source, bool native) = 0;
  virtual bool MoveTo(IBitmap* dst) = 0;
  virtual bool Free() = 0;
  virtual void Fill(const GuiColor& color) = 0;
  virtual void FillRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
  virtual void SetRGB(uint8_t r, uint8_t g, uint8_t b) = 0;
  virtual void SetColorKeepAlpha(const GuiColor& color) = 0;
  // The file decoders leave colours unscaled and mark the bitmap as not premultiplied. Scaling
  // twice would darken translucent pixels: a channel of 200 at alpha 128 becomes about 100, and a
  // second pass would make it about 50.
  virtual void Premultiply() = 0;
  virtual bool FillRectXYWH(int32_t x, int32_t y, int32_t width, int32_t height, const GuiColor& color) = 0;
  virtual bool FillRect(const GuiRect& rect, const GuiColor& color) = 0;
  virtual bool FillGradient(const GuiRect& rect, const GuiColor& top, const GuiColor& bottom) = 0;
  virtual bool BlendRect(const GuiRect& rect, const GuiColor& color) = 0;
  virtual bool BlendGradient(const GuiRect& rect, const GuiColor& top, const GuiColor& bottom) = 0;
  virtual bool StretchTo(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect) = 0;
  // The target position comes before the source position, here and in the other unclipped calls;
  // swapping the pairs still compiles.
  virtual bool CopyTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy) = 0;
  // Takes a colour because a coverage mask carries none of its own.
  virtual bool MaskTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
                      const GuiColor& color, uint8_t opacity) = 0;
  virtual bool BlendTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
                       uint8_t opacity) = 0;
  virtual bool DodgeTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
                       uint8_t opacity) = 0;
  virtual bool OverlayTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
                         uint8_t opacity) = 0;
  // The mode is a plain integer, so the compiler does not stop the -1 that BlendModeOfName returns
  // for an unknown name; the caller has to filter it, as CGuiText::Load does.
  virtual bool BlendModeTo(int32_t mode, IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height,
                           int32_t sx, int32_t sy, uint8_t opacity) = 0;
  virtual bool MaskToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                             const GuiColor& color, uint8_t opacity) = 0;
  virtual bool BlendToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                              uint8_t opacity) = 0;
  virtual bool DodgeToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                              uint8_t opacity) = 0;
  virtual bool OverlayToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                                uint8_t opacity) = 0;
  virtual bool BlendModeToClipped(int32_t mode, IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect,
                                  const GuiRect& clip, uint8_t opacity) = 0;
  // CGuiResizableImage takes the result as the smallest size the image can be resized to, and
  // drops the image when this fails.
  virtual bool GetFixedSize(const GuiRect& resizeRect, int32_t& width, int32_t& height) = 0;
  // The holder is passed by reference, so the call can put another bitmap in it; read the holder
  // again afterwards instead of keeping the old pointer.
  virtual bool ResizeNineGridTo(IBitmap*& holder, const GuiRect& resizeRect, bool noCache) = 0;
  // A new bitmap (radius wider on every side) in the holder; the radius is held to
  // 0..kMaxBlurRadius.
  static constexpr int32_t kMaxBlurRadius = 64;
  // A 100 x 40 bitmap with radius 10 gives 120 x 60; a radius of 100 is held to 64 and gives 228 x
  // 168.
  virtual bool Blur(int32_t radius, IBitmap*& holder) = 0;
  virtual void Desaturate() = 0;
  virtual bool SaveRaw(const std::wstring& path) = 0;
  virtual bool LoadRaw(const std::wstring& path, bool native) = 0;
  virtual bool FlipVertical() = 0;
  virtual bool FillAlphaGradient(const GuiRect& rect, uint8_t topAlpha, uint8_t bottomAlpha) = 0;
  virtual int32_t GetBitsPerPixel() = 0;
  virtual bool IsPremultiplied() = 0;
  virtual bool SwapDxDy() = 0;
  // The platform surface holding the pixels, or null for plain memory.
  virtual INativeBitmap* GetNative() = 0;

  // Holders (a variable holding one reference, or null).
  static void CreateBitmap(IBitmap*& holder);
  static void ReleaseBitmap(IBitmap*& holder);
  static void ReleaseBitmapSlot(IBitmap*& holder);

  // The shared caches and the image directory, process-wide (first and last skin application).
  static void InitializeCaches();
  static void ShutdownCaches();
  static void SetImageDirectory(const std::wstring& path);
  static const std::wstring& GetImageDirectory();
  static bool LoadImageFile(IBitmap*& holder, const std::wstring& dir, const std::wstring& file, bool noCache);
  // The holder comes first and the colour is part of the request, so normal and selected text in
  // different colours are separate requests.
  static bool GetTextBitmap(IBitmap*& holder, const std::wstring& text, const std::wstring& face, int32_t maxWidth,
                            int32_t height, bool bold, bool italic, bool underline, bool antialiased,
                            const GuiColor& color);

  // Text: the renderer switch (off: the platform renderer), measuring and the FreeType fonts.
  static void UseFreeTypeText(bool use);
  static bool IsFreeTypeText();
  // The two results stand apart, height first and width last, with the input fontHeight between
  // them; both are int32_t references, so a swap goes unnoticed by the compiler.
  static bool MeasureText(int32_t& height, const std::wstring& text, const std::wstring& face, int32_t fontHeight,
                          bool bold, bool italic, bool underline, bool antialiased, int32_t& width);
  static bool RegisterFontFamily(const std::wstring& family, const std::wstring& regular, const std::wstring& bold,
                                 const std::wstring& italic, const std::wstring& boldItalic);
  static void ShutdownFonts();
};

// Process-wide statistics the application object reports.
struct GuiBitmapStats {
  uint32_t bitmapCount = 0, bitmapBytes = 0;
  uint32_t textCount = 0, textBytes = 0;
  uint32_t imageCount = 0, imageBytes = 0;
  uint32_t resizedCount = 0, resizedBytes = 0;
};
// Returned by value: a copy of the counts, which does not follow later changes.
GuiBitmapStats GetBitmapStats();

}  // namespace GuiLib
