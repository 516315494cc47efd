// Resizable images and text styles read from widget attributes.
#include "gui/guilib/draw/ResizableImage.h"

#include "gui/guilib/base/GuiUtil.h"

namespace GuiLib {

// Turns widget attributes into a stretchable image and a text style. CGuiResizableImage keeps the
// loaded image and one stretched copy: Load must succeed first, as it sets the rectangles and the
// minimum size that the sizing methods rely on, and Resize then rebuilds the copy when another
// size is asked for. CGuiText keeps font settings with a normal and a selected variant, and hands
// the chosen one to the text calls of IBitmap.
CGuiResizableImage::CGuiResizableImage() { IBitmap::CreateBitmap(m_resized); }

CGuiResizableImage::~CGuiResizableImage() {
  IBitmap::ReleaseBitmap(m_image);
  IBitmap::ReleaseBitmap(m_resized);
}

// With the prefix "ok" the names are "file_ok_image", "ok_resize_rect" and so on; without one they
// are "file_image" and "resize_rect". The rectangles and the blend mode are read before the file,
// so they may have changed even when this returns false.
bool CGuiResizableImage::Load(const CPropBag& bag, const wchar_t* prefix) {
  std::wstring p = prefix ? prefix : L"";
  std::wstring fileName = prefix ? L"file_" + p + L"_image" : L"file_image";
  std::wstring resizeName = prefix ? p + L"_resize_rect" : L"resize_rect";
  std::wstring insideName = prefix ? p + L"_inside_rect" : L"inside_rect";
  std::wstring blendName = prefix ? p + L"_blend_mode" : L"blend_mode";
  bag.GetRect(resizeName, m_resizeRect);
  bag.GetRect(insideName, m_insideRect);
  std::wstring blend;
  // Set anew on each load: a missing attribute or any other spelling turns it off.
  m_colorDodge = bag.GetString(blendName, blend) && blend == L"Color Dodge";
  std::wstring file;
  if (!bag.GetString(fileName, file)) return false;
  if (!IBitmap::LoadImageFile(m_image, m_directory, file, m_noCache)) return false;
  // Drops the copy stretched from the previous image; Resize compares sizes only and would
  // otherwise go on showing it.
  IBitmap::CreateBitmap(m_resized);
  if (m_image->IsEmpty()) return false;
  // The edges are inclusive: a 100 x 40 image gives 0, 0, 99, 39.
  if (m_resizeRect.IsEmpty()) m_resizeRect = GuiRect(0, 0, m_image->GetWidth() - 1, m_image->GetHeight() - 1);
  if (m_insideRect.IsEmpty()) m_insideRect = m_resizeRect;
  if (!m_image->GetFixedSize(m_resizeRect, m_minWidth, m_minHeight)) {
    IBitmap::ReleaseBitmap(m_image);
    m_resizeRect = GuiRect();
    return false;
  }
  return true;
}

bool CGuiResizableImage::Resize(int32_t width, int32_t height) {
  if (!Usable() || width < m_minWidth || height < m_minHeight) return false;
  // Only the size is compared, so code that replaces m_image must also replace or free m_resized.
  if (m_resized && !m_resized->IsEmpty() && m_resized->GetWidth() == width && m_resized->GetHeight() == height)
    return true;
  IBitmap::CreateBitmap(m_resized);
  if (!m_resized->Create(width, height, false)) return false;
  return m_image->ResizeNineGridTo(m_resized, m_resizeRect, m_noCache);
}

// Fits the image into the given box and writes the fitted size back, even when it then returns
// false. A 200 x 100 image in a 100 x 100 box becomes 100 x 50; in a 300 x 100 box it becomes 200
// x 100. The products are 64-bit so that large sizes do not overflow.
bool CGuiResizableImage::ResizeKeepAspect(int32_t& width, int32_t& height) {
  if (!Usable()) return false;
  int32_t W = m_image->GetWidth(), H = m_image->GetHeight();
  if (width < int64_t(W) * height / H)
    height = static_cast<int32_t>(int64_t(H) * width / W);
  else
    width = static_cast<int32_t>(int64_t(W) * height / H);
  // The division rounds down and can reach zero: width 1 for a 200 x 100 image gives height 0.
  if (width <= 0 || height <= 0 || width < m_minWidth || height < m_minHeight) return false;
  return Resize(width, height);
}

// Height comes before width here, unlike in the other sizing methods. Both go in as the content's
// size and come out enlarged, then raised to the minimum that Resize accepts.
bool CGuiResizableImage::AddInsideMargins(int32_t& height, int32_t& width) {
  if (!Usable() || m_insideRect.IsEmpty()) return false;
  int32_t W = m_image->GetWidth(), H = m_image->GetHeight();
  width += m_insideRect.left + (W - m_insideRect.right + 1);
  height += m_insideRect.top + (H - m_insideRect.bottom + 1);
  if (width < m_minWidth) width = m_minWidth;
  if (height < m_minHeight) height = m_minHeight;
  return true;
}

bool CGuiResizableImage::GetMinSize(int32_t& width, int32_t& height) const {
  if (!Usable()) {
    width = height = -1;
    return false;
  }
  width = m_minWidth;
  height = m_minHeight;
  return true;
}

// The right edge is inclusive: in an image 100 wide with right at 89, columns 90 to 99 remain,
// which is 10.
int32_t CGuiResizableImage::GetInsideRightMargin() const {
  return m_image ? m_image->GetWidth() - m_insideRect.right - 1 : 0;
}

// Keeps the bitmap object but gives up its pixels, so the next Resize finds it empty and builds it
// again.
void CGuiResizableImage::FreeResized() {
  if (m_resized) m_resized->Free();
}

int32_t BlendModeOfName(const std::wstring& name) {
  // The index is the result, so the order must match GuiBlendMode ("Overlay" gives 3), and the
  // loop's bound must follow the length of the list.
  static const wchar_t* const kNames[] = {L"Normal", L"Multiply", L"Screen", L"Overlay", L"Color Dodge", L"Color Burn"};
  for (int32_t i = 0; i < 6; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

// Each helper writes a field only when its attribute is present and differs, and then sets
// changed; absent attributes keep their earlier values, so styles can be loaded in layers.
bool CGuiText::Load(const CPropBag& bag, const wchar_t* prefix, bool keepSelectedColor) {
  auto key = [&](const wchar_t* name) { return prefix ? std::wstring(prefix) + L"_" + name : std::wstring(name); };
  bool changed = false;
  auto text = [&](const wchar_t* name, std::wstring& field) {
    std::wstring v;
    if (bag.GetString(key(name), v) && v != field) {
      field = v;
      changed = true;
    }
  };
  auto integer = [&](const wchar_t* name, int32_t& field) {
    int32_t v;
    if (bag.GetInt(key(name), v) && v != field) {
      field = v;
      changed = true;
    }
  };
  auto flag = [&](const wchar_t* name, bool& field) {
    bool v;
    if (bag.GetBool(key(name), v) && v != field) {
      field = v;
      changed = true;
    }
  };
  auto colour = [&](const wchar_t* name, GuiColor& field) {
    GuiColor v = field;
    if (bag.GetColor(key(name), v) && !(v == field)) {
      field = v;
      changed = true;
    }
  };
  auto mode = [&](const wchar_t* name, std::wstring& field, int32_t& number) {
    std::wstring v;
    if (bag.GetString(key(name), v) && v != field) {
      field = v;
      changed = true;
      int32_t n = BlendModeOfName(v);
      // An unknown name is stored and counts as a change, but the earlier mode number stays in
      // force, so -1 never reaches the drawing calls from here.
      if (n >= 0) number = n;
    }
  };
  text(L"font_name", faceName);
  integer(L"font_height", height);
  // Applied even when the attribute is absent. Negative heights pass this range, but
  // MakeTextBitmap refuses them.
  height = GuiHoldTo(L"font_height", height, -kMaxFontHeight, kMaxFontHeight);
  flag(L"font_bold", bold);
  flag(L"font_italic", italic);
  flag(L"font_underline", underline);
  flag(L"font_selected_bold", selectedBold);
  flag(L"font_selected_italic", selectedItalic);
  flag(L"font_selected_underline", selectedUnderline);
  colour(L"font_color", color);
  // Must stand between the two colour reads: the selected colour follows the normal one unless its
  // own attribute overrides it.
  if (!keepSelectedColor) selectedColor = color;
  colour(L"font_selected_color", selectedColor);
  integer(L"font_blur", blur);
  flag(L"font_antialiased", antialiased);
  mode(L"font_blend_mode", blendModeName, blendMode);
  mode(L"font_selected_blend_mode", selectedBlendModeName, selectedBlendMode);
  return changed;
}

// Returns false for empty text or a height of zero or less, leaving the holder as it was.
bool CGuiText::MakeTextBitmap(IBitmap*& holder, const std::wstring& text, bool selected) {
  if (text.empty() || height <= 0) return false;
  return IBitmap::GetTextBitmap(holder, text, faceName, m_maxWidth, height, selected ? selectedBold : bold,
                                selected ? selectedItalic : italic, selected ? selectedUnderline : underline,
                                antialiased, selected ? selectedColor : color);
}

// height_ is the result, while the member height is the font height passed in; MeasureText takes
// the resulting height first and the width last.
bool CGuiText::Measure(int32_t& width, int32_t& height_, const std::wstring& text, bool selected) {
  return IBitmap::MeasureText(height_, text, faceName, height, selected ? selectedBold : bold,
                              selected ? selectedItalic : italic, selected ? selectedUnderline : underline, antialiased,
                              width);
}

}  // namespace GuiLib
