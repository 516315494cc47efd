// CBitmap, the one IBitmap: pixels in plain memory or in a platform surface, reference counted,
// with copies, stretches, fills and composition (opacity and six blend modes) over premultiplied
// BGRA, and 8-bit coverage masks from the text renderer.
#pragma once

#include "gui/guilib/draw/IBitmap.h"

#include <string>

namespace GuiLib {

class CBitmap : public IBitmap {
public:
  CBitmap();
  ~CBitmap() override;
  CBitmap(const CBitmap&) = delete;
  CBitmap& operator=(const CBitmap&) = delete;

  bool CreateFromText(const std::wstring& text, const std::wstring& face, int32_t maxWidth, int32_t height, bool bold,
                      bool italic, bool underline, bool antialiased, const GuiColor& color, int32_t reserved) override;
  void AddRef() override { ++m_refs; }
  int32_t GetRefCount() override { return m_refs; }
  void SetName(const std::wstring& name) override { m_name = name; }
  const std::wstring& GetName() override { return m_name; }
  bool IsEmpty() override { return m_pixels == nullptr; }
  int32_t GetWidth() override { return m_width; }
  int32_t GetHeight() override { return m_height; }
  void GetRect(GuiRect& out) override { out = GuiRect(0, 0, m_width - 1, m_height - 1); }
  uint8_t* PixelAt(int32_t x, int32_t y) override;
  const uint8_t* ConstPixelAt(int32_t x, int32_t y) override { return PixelAt(x, y); }
  uint8_t GetAlpha(int32_t x, int32_t y) override;
  bool Create(int32_t width, int32_t height, bool native) override;
  bool LoadPng(const std::wstring& path, bool native, bool useRaw) override;
  bool LoadPngFrom(const std::wstring& dir, const std::wstring& file, bool native, bool useRaw) override;
  bool LoadJpeg(const std::wstring& path, bool native) override;
  bool LoadJpegFrom(const std::wstring& dir, const std::wstring& file, bool native) override;
  bool LoadBmp(const std::wstring& path, bool native) override;
  bool LoadBmpFrom(const std::wstring& dir, const std::wstring& file, bool native) override;
  bool CreateFromTextFreeType(const std::wstring& text, const std::wstring& face, int32_t maxWidth, int32_t height,
                              bool bold, bool italic, bool underline, bool antialiased, const GuiColor& color,
                              int32_t reserved) override;
  bool CopyFrom(IBitmap* source, bool native) override;
  bool MoveTo(IBitmap* dst) override;
  bool Free() override;
  void Fill(const GuiColor& color) override;
  void FillRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override { Fill(GuiColor::RGBA(r, g, b, a)); }
  void SetRGB(uint8_t r, uint8_t g, uint8_t b) override { SetColorKeepAlpha(GuiColor::RGBA(r, g, b, 0)); }
  void SetColorKeepAlpha(const GuiColor& color) override;
  void Premultiply() override;
  bool FillRectXYWH(int32_t x, int32_t y, int32_t width, int32_t height, const GuiColor& color) override {
    return FillRect(GuiRect::FromXYWH(x, y, width, height), color);
  }
  bool FillRect(const GuiRect& rect, const GuiColor& color) override;
  bool FillGradient(const GuiRect& rect, const GuiColor& top, const GuiColor& bottom) override;
  bool BlendRect(const GuiRect& rect, const GuiColor& color) override;
  bool BlendGradient(const GuiRect& rect, const GuiColor& top, const GuiColor& bottom) override;
  bool StretchTo(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect) override;
  bool CopyTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy) override;
  bool MaskTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
              const GuiColor& color, uint8_t opacity) override;
  bool BlendTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
               uint8_t opacity) override;
  bool DodgeTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
               uint8_t opacity) override;
  bool OverlayTo(IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx, int32_t sy,
                 uint8_t opacity) override;
  bool BlendModeTo(int32_t mode, IBitmap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height, int32_t sx,
                   int32_t sy, uint8_t opacity) override;
  bool MaskToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                     const GuiColor& color, uint8_t opacity) override;
  bool BlendToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                      uint8_t opacity) override;
  bool DodgeToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                      uint8_t opacity) override;
  bool OverlayToClipped(IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect, const GuiRect& clip,
                        uint8_t opacity) override;
  bool BlendModeToClipped(int32_t mode, IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect,
                          const GuiRect& clip, uint8_t opacity) override;
  bool GetFixedSize(const GuiRect& resizeRect, int32_t& width, int32_t& height) override;
  bool ResizeNineGridTo(IBitmap*& holder, const GuiRect& resizeRect, bool noCache) override;
  bool Blur(int32_t radius, IBitmap*& holder) override;
  void Desaturate() override;
  bool SaveRaw(const std::wstring& path) override;
  bool LoadRaw(const std::wstring& path, bool native) override;
  bool FlipVertical() override;
  bool FillAlphaGradient(const GuiRect& rect, uint8_t topAlpha, uint8_t bottomAlpha) override;
  int32_t GetBitsPerPixel() override { return m_bitsPerPixel; }
  bool IsPremultiplied() override { return m_premultiplied; }
  bool SwapDxDy() override;
  INativeBitmap* GetNative() override { return m_native; }

  // An image file of dir (a path as given without one), read once and decoded as the
  // preferred kind, else as each other kind in turn (PNG after its ".raw" file).
  enum class ImageKind { kUnknown, kPng, kJpeg, kBmp };
  bool LoadImageFrom(const std::wstring& dir, const std::wstring& file, ImageKind preferred);

  // Dropping the last reference deletes the bitmap.
  void Release();
  // The text renderers hand over their pixels: takes an 8-bit mask allocated with new[].
  void AdoptMask(uint8_t* mask, int32_t width, int32_t height);
  // The native surface made by the platform text renderer becomes this bitmap's pixels.
  void AdoptNative(INativeBitmap* native, uint8_t* pixels, int32_t width, int32_t height);
  void SetPremultiplied(bool premultiplied) { m_premultiplied = premultiplied; }

private:
  enum ClipKind { kClipMask, kClipBlend, kClipDodge, kClipOverlay, kClipMode };
  bool Clipped(ClipKind kind, int32_t mode, IBitmap* dst, const GuiRect& dstRect, const GuiRect& srcRect,
               const GuiRect& clip, const GuiColor& color, uint8_t opacity);
  // The decoders of a file's bytes; path names it in a refusal.
  bool DecodePng(const std::string& bytes, const std::wstring& path, bool native);
  bool DecodeJpeg(const std::string& bytes, const std::wstring& path, bool native);
  bool DecodeBmp(const std::string& bytes, const std::wstring& path, bool native);
  bool ReadRaw(const std::wstring& dir, const std::wstring& file, bool native);
  // Counts the pixels just decoded from a file against the skin's images; true for convenience.
  bool CountAsSkinImage();
  void ForgetSkinImage();

  int32_t m_refs = 1;
  std::wstring m_name;
  int32_t m_width = 0;
  int32_t m_height = 0;
  uint8_t* m_pixels = nullptr;
  INativeBitmap* m_native = nullptr;
  int32_t m_bitsPerPixel = 32;
  bool m_premultiplied = false;
  int64_t m_skinImageBytes = 0;  // what this bitmap counts against the skin's images together
  // The last decode was refused by the skin's limits: no other decoder is tried on the file.
  bool m_refused = false;
};

// Images may have at most the screen's pixels times kImagePixelMargin (a screen smaller than
// the minimum counts as the minimum); larger ones are refused from the size they declare,
// before they are decoded.
constexpr int64_t kImagePixelMargin = 8;
constexpr int32_t kMinBudgetScreenWidth = 1024, kMinBudgetScreenHeight = 768;
int64_t ImagePixelBudget();
// False, with the reason in the debugger output, for a size of no pixels or past the budget.
bool WithinPixelBudget(int64_t width, int64_t height, const std::wstring& path);
// The images a skin decodes from its files, while they are held, have at most this many bytes
// together: kSkinImageBudgets images of the largest size one may have. Past it an image is
// refused from its header, with the reason.
constexpr int64_t kSkinImageBudgets = 4;
int64_t SkinImageByteBudget();
// WithinPixelBudget, and room for the image among the skin's images held.
bool WithinImageBudgets(int64_t width, int64_t height, const std::wstring& path);

// The platform surface maker (the Win32 bitmap), null where there is none.
INativeBitmap* CreateNativeBitmapObject();

// Statistics, kept by the bitmap code for the application object.
void CountBitmapBytes(int64_t delta);
// The live bitmaps and their bytes (the cache fields left 0).
GuiBitmapStats BitmapCountsOnly();

}  // namespace GuiLib
