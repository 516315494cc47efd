// The image of a widget read from its attributes: a source with a nine-grid resize rectangle,
// an inside rectangle for content and a blend mode, and its resized copy.
#pragma once

#include "gui/guilib/base/PropBag.h"
#include "gui/guilib/draw/IBitmap.h"

#include <string>

namespace GuiLib {

class CGuiResizableImage {
public:
  CGuiResizableImage();
  virtual ~CGuiResizableImage();
  CGuiResizableImage(const CGuiResizableImage&) = delete;
  CGuiResizableImage& operator=(const CGuiResizableImage&) = delete;

  // Reads file_image, resize_rect, inside_rect and blend_mode (or file_P_image, P_resize_rect,
  // P_inside_rect and P_blend_mode with a prefix P).
  bool Load(const CPropBag& bag, const wchar_t* prefix);
  bool Resize(int32_t width, int32_t height);
  bool ResizeKeepAspect(int32_t& width, int32_t& height);
  bool AddInsideMargins(int32_t& height, int32_t& width);

  int32_t GetMinWidth() const { return Usable() ? m_minWidth : -1; }
  int32_t GetMinHeight() const { return Usable() ? m_minHeight : -1; }
  bool GetMinSize(int32_t& width, int32_t& height) const;
  int32_t GetImageWidth() const { return m_image ? m_image->GetWidth() : -1; }
  int32_t GetImageHeight() const { return m_image ? m_image->GetHeight() : -1; }
  int32_t GetResizedWidth() const { return m_resized ? m_resized->GetWidth() : 0; }
  int32_t GetResizedHeight() const { return m_resized ? m_resized->GetHeight() : 0; }
  IBitmap* GetImage() const { return m_image; }
  IBitmap* GetResized() const { return m_resized; }
  const GuiRect& GetInsideRect() const { return m_insideRect; }
  const GuiRect& GetResizeRect() const { return m_resizeRect; }
  int32_t GetInsideRightMargin() const;
  bool HasResizeRect() const { return !m_resizeRect.IsEmpty(); }
  bool IsImageEmpty() const { return !m_image || m_image->IsEmpty(); }
  bool IsColorDodge() const { return m_colorDodge; }
  void FreeResized();
  void ClearResizeRect() { m_resizeRect = GuiRect(); }

  void SetNoCache(bool noCache) { m_noCache = noCache; }
  void SetImageDirectory(const std::wstring& dir) { m_directory = dir; }

private:
  bool Usable() const { return m_image && !m_image->IsEmpty() && !m_resizeRect.IsEmpty(); }

  IBitmap* m_image = nullptr;
  IBitmap* m_resized = nullptr;
  int32_t m_minWidth = 0, m_minHeight = 0;
  GuiRect m_resizeRect, m_insideRect;
  bool m_noCache = false;
  std::wstring m_directory;
  bool m_colorDodge = false;
};

// Font heights beyond this, either way, are held to it: no screen shows a taller glyph, and the
// renderers multiply the height (by 4 for smoothing) in 32 bits.
constexpr int32_t kMaxFontHeight = 1024;

// A widget's text style and its cached text bitmaps.
class CGuiText {
public:
  virtual ~CGuiText() {}
  virtual bool Load(const CPropBag& bag, const wchar_t* prefix, bool keepSelectedColor);
  virtual void SetMaxWidth(int32_t pixels) { m_maxWidth = pixels; }
  virtual bool MakeTextBitmap(IBitmap*& holder, const std::wstring& text, bool selected);
  virtual bool Measure(int32_t& width, int32_t& height, const std::wstring& text, bool selected);

  std::wstring faceName = L"Arial";
  GuiColor color = GuiColor::RGBA(0, 0, 0, 255);
  GuiColor selectedColor = GuiColor::RGBA(0, 0, 0, 255);
  int32_t maxWidth() const { return m_maxWidth; }
  int32_t height = 0;
  bool bold = false, italic = false, underline = false;
  bool selectedBold = false, selectedItalic = false, selectedUnderline = false;
  int32_t blur = 0;
  bool antialiased = true;
  std::wstring blendModeName = L"Normal", selectedBlendModeName = L"Normal";
  int32_t blendMode = 0, selectedBlendMode = 0;

private:
  int32_t m_maxWidth = 0;
};

// "Normal" 0 ... "Color Burn" 5; -1 for another name.
int32_t BlendModeOfName(const std::wstring& name);

}  // namespace GuiLib
