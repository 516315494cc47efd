// Resized images, icons and album art. Album art never divides by a picture's, box's or
// reflection's height of 0: such a picture shows nothing scaled and no reflection.
#include "gui/guilib/widgets/ResizedImageGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

#include <algorithm>
#include <cstdint>

namespace GuiLib {

// Shows stretchable skin images and album art and holds the bitmaps of icons. A resized image
// follows its rectangle: Init raises the axes to what the picture needs, and SetRect resizes the
// bitmap that Shown hands to Draw and HitTest. An icon is kept out of layout and reached through
// GetControl. Album art is sized by its width and height attributes instead: Fit scales the
// picture and makes its reflection, and Size then reports the space for both, so the two run in
// that order.
bool CResizedImageGuiObj::Init(const CPropBag& bag) {
  if (m_app) m_image.SetImageDirectory(m_app->GetSkinDirectory());
  if (!CGuiObject::Init(bag) || !m_image.Load(bag, nullptr)) return false;
  int32_t minimum[2] = {m_image.GetMinWidth(), m_image.GetMinHeight()};
  for (int axis = 0; axis < 2; ++axis) {
    GuiAxisSpec& a = m_axis[axis];
    // The reference picks the value that matters for this axis: the size when fixed, the minimum
    // when stretching. With an image minimum of 24, a fixed size of 10 or a minimum of 0 both
    // become 24.
    int32_t& field = a.IsFixed() ? a.size : a.min;
    if (field < minimum[axis]) field = minimum[axis];
    // Still 0 means that neither the skin nor the image gave a size, so the picture's own extent
    // is taken.
    if (a.IsFixed() && field == 0) field = axis == 0 ? m_image.GetImageWidth() : m_image.GetImageHeight();
  }
  // Makes a first bitmap before any layout, since Shown does not fall back to the source.
  m_image.Resize(m_axis[0].IsFixed() ? m_axis[0].size : m_axis[0].min,
                 m_axis[1].IsFixed() ? m_axis[1].size : m_axis[1].min);
  return true;
}

bool CResizedImageGuiObj::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  // Smaller than the image's fixed borders: the last resized bitmap stays.
  if (!rect.IsEmpty()) m_image.Resize(rect.Width(), rect.Height());
  return ok;
}

IBitmap* CResizedImageGuiObj::Shown() const {
  IBitmap* resized = m_image.GetResized();
  return resized && !resized->IsEmpty() ? resized : nullptr;
}

IGuiObject* CResizedImageGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>*) {
  if (IsHidden() || IsCollapsed() || !m_interactive) return nullptr;
  GuiRect r;
  GetRect(r);
  IBitmap* shown = Shown();
  if (!r.Contains(x, y) || !shown) return nullptr;
  int32_t bx = x - r.left, by = y - r.top;
  // The bitmap can be smaller than the rectangle when a resize was not possible, so the point is
  // checked against the bitmap before its pixel is read. Contains has already ruled out negative
  // offsets.
  if (bx >= shown->GetWidth() || by >= shown->GetHeight()) return nullptr;
  return shown->ConstPixelAt(bx, by)[3] >= 128 ? this : nullptr;
}

void CResizedImageGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  IBitmap* shown = Shown();
  if (IsHidden() || IsCollapsed() || !target || !shown) return;
  GuiRect r, source;
  GetRect(r);
  shown->GetRect(source);
  // Drawn at the bitmap's own size from the top left corner; all stretching was done in SetRect.
  shown->BlendToClipped(target, GuiRect::FromXYWH(r.left + dx, r.top + dy, source.Width(), source.Height()), source,
                        clip.Offset(dx, dy), m_alpha);
}

CIconGuiObj::~CIconGuiObj() { IBitmap::ReleaseBitmap(m_bitmap); }

bool CIconGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  // Applied after the base Init, so attributes cannot undo it: an icon is hidden, takes no hits
  // and has no extent on either axis.
  m_interactive = false;
  m_hidden = true;
  for (GuiAxisSpec& a : m_axis) a.size = a.min = a.max = a.extent = 0;
  std::wstring file;
  // A missing file_image fails Init, while a named file that does not load still leaves a usable,
  // empty icon.
  if (!bag.GetString(L"file_image", file)) return false;
  if (!IBitmap::LoadImageFile(m_bitmap, m_app ? m_app->GetSkinDirectory() : std::wstring(), file, false))
    IBitmap::CreateBitmap(m_bitmap);  // a file that does not load leaves the bitmap empty
  return ok;
}

void* CIconGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if ((name && *name != m_name) || iid != IID_IIconControl) return nullptr;
  return static_cast<IIconControl*>(this);
}

// ---- ALBUM_ART ---------------------------------------------------------------------------

CAlbumArtGuiObj::~CAlbumArtGuiObj() {
  IBitmap::ReleaseBitmap(m_scaled);
  IBitmap::ReleaseBitmap(m_reflection);
}

void CAlbumArtGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareBool(L"dont_use_cache", &m_noCache, L"Set to true to prevent the images in this control from being cached.");
}

bool CAlbumArtGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  bag.GetBool(L"preserve_aspect_ratio", m_keepAspect);
  bag.GetBool(L"reflection", m_reflect);
  bag.GetInt(L"reflection_y_gap", m_gap);
  bag.GetDouble(L"reflection_height", m_reflectionHeight);
  bag.GetInt(L"reflection_alpha_top", m_alphaTop);
  bag.GetInt(L"reflection_alpha_bottom", m_alphaBottom);
  bag.GetInt(L"width", m_boxWidth);
  bag.GetInt(L"height", m_boxHeight);
  if (m_app) m_picture.SetImageDirectory(m_app->GetSkinDirectory());
  m_picture.SetNoCache(m_noCache);
  std::wstring file;
  if (bag.GetString(L"file_image", file)) m_picture.Load(bag, nullptr);  // none is fine: nothing draws
  // Size reads the shown dimensions and the reflection that Fit produces, so Fit must come first.
  Fit();
  Size();
  return true;
}

IBitmap* CAlbumArtGuiObj::Shown() const {
  if (m_scaled && !m_scaled->IsEmpty()) return m_scaled;
  if (m_picture.IsImageEmpty()) return nullptr;
  // The source only at its own size: a box it could not be scaled into shows nothing.
  IBitmap* source = m_picture.GetImage();
  return source->GetWidth() == m_shownWidth && source->GetHeight() == m_shownHeight ? source : nullptr;
}

void CAlbumArtGuiObj::Fit() {
  IBitmap::ReleaseBitmap(m_scaled);
  // Cleared before anything else, so Shown cannot match the source against the dimensions of an
  // earlier picture.
  m_shownWidth = m_shownHeight = 0;
  int32_t pw = m_picture.IsImageEmpty() ? 0 : m_picture.GetImageWidth();
  int32_t ph = m_picture.IsImageEmpty() ? 0 : m_picture.GetImageHeight();
  // -1 stands for the picture's own extent, which is 0 when there is no picture.
  int32_t w = m_boxWidth == -1 ? pw : m_boxWidth, h = m_boxHeight == -1 ? ph : m_boxHeight;
  if (m_keepAspect && pw > 0 && ph > 0 && w > 0 && h > 0) {
    // Compares the two ratios by cross multiplication and shrinks the side that is too long. A
    // 400x200 picture in a 100x100 box: 20000 < 40000, so the height becomes 50; in a 300x100 box
    // 60000 is not less than 40000, so the width becomes 200.
    if (int64_t(w) * ph < int64_t(pw) * h)
      h = static_cast<int32_t>(int64_t(ph) * w / pw);
    else
      w = static_cast<int32_t>(int64_t(pw) * h / ph);
  }
  // Stored even without a picture, so a box given by attributes keeps its space in the layout.
  m_shownWidth = std::max(w, 0);
  m_shownHeight = std::max(h, 0);
  // At its own size the picture needs no copy, and Shown returns the source.
  if (pw > 0 && ph > 0 && w > 0 && h > 0 && (w != pw || h != ph)) {
    IBitmap::CreateBitmap(m_scaled);
    if (!m_scaled->Create(w, h, false) ||
        !m_picture.GetImage()->StretchTo(m_scaled, GuiRect::FromXYWH(0, 0, w, h), GuiRect::FromXYWH(0, 0, pw, ph)))
      IBitmap::ReleaseBitmap(m_scaled);
  }
  MakeReflection();
}

void CAlbumArtGuiObj::MakeReflection() {
  IBitmap::ReleaseBitmap(m_reflection);
  IBitmap* shown = Shown();
  if (!m_reflect || !shown) return;
  int32_t w = shown->GetWidth(), h = shown->GetHeight();
  // A percentage of the shown height. The whole picture is squeezed into these rows and then
  // flipped, whereas IMAGE cuts off a part of it; values above 100 therefore work too.
  int32_t rows = static_cast<int32_t>(h * m_reflectionHeight / 100.0);
  if (rows <= 0 || w <= 0) return;  // no height: no reflection, and nothing to divide by
  IBitmap::CreateBitmap(m_reflection);
  if (!m_reflection->Create(w, rows, false) ||
      !shown->StretchTo(m_reflection, GuiRect::FromXYWH(0, 0, w, rows), GuiRect::FromXYWH(0, 0, w, h)) ||
      !m_reflection->FlipVertical()) {
    IBitmap::ReleaseBitmap(m_reflection);
    return;
  }
  // Row i fades from the top alpha towards the bottom one in 16.16 fixed point; the pixels are
  // premultiplied, so the colour is scaled with the alpha.
  int32_t top = static_cast<uint8_t>(m_alphaTop), bottom = static_cast<uint8_t>(m_alphaBottom);
  // The division is by the number of rows, so the bottom alpha would be reached one row after the
  // last: 128 to 0 over 4 rows gives 128, 96, 64, 32.
  int64_t step = int64_t(bottom - top) * 65536 / rows;
  for (int32_t y = 0; y < rows; ++y) {
    int32_t a = static_cast<int32_t>((int64_t(top) * 65536 + y * step) / 65536);
    a = std::clamp(a, 0, 255);
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = m_reflection->PixelAt(x, y);
      for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(p[c] * a / 255);
    }
  }
}

void CAlbumArtGuiObj::Size() {
  int32_t reflection = m_reflection ? m_reflection->GetHeight() : 0;
  m_axis[0].size = m_shownWidth;
  // With a reflection the height holds the picture, the reflection and two gaps; without one, half
  // the picture's height and one gap are still reserved. A shown height of 200, a gap of 4 and a
  // 100-row reflection give 308, and 304 with the reflection off.
  m_axis[1].size = m_reflect ? m_shownHeight + reflection + 2 * m_gap : m_shownHeight + m_shownHeight / 2 + m_gap;
}

bool CAlbumArtGuiObj::ReceiveAction(CPropBag& bag) {
  CGuiObject::ReceiveAction(bag);
  bool relayout = false;
  if (bag.GetBool(L"reflection", m_reflect)) Invalidate();
  if (bag.GetInt(L"width", m_boxWidth)) relayout = true;
  if (bag.GetInt(L"height", m_boxHeight)) relayout = true;
  std::wstring file;
  if (bag.GetString(L"file_image", file)) {
    m_path = file;
    m_picture.ClearResizeRect();
    // A new bag with the file alone: the action's other attributes do not reach the loader.
    CPropBag load;
    load.SetString(L"file_image", file);
    m_picture.SetNoCache(m_noCache);
    if (file.rfind(L"./", 0) == 0) {
      load.SetString(L"file_image", file.substr(2));
      m_picture.SetImageDirectory(m_app ? m_app->GetSkinDirectory() : std::wstring());
    } else {
      // m_picture is reused for each load, so a skin directory set by an earlier "./" file has to
      // be cleared for a path that is taken as given.
      m_picture.SetImageDirectory(std::wstring());
    }
    if (m_picture.Load(load, nullptr)) {
      FireEvent(L"ImageChanged", nullptr);
      Invalidate();
      relayout = true;
    } else {
      FireEvent(L"ImageLoadFailed", nullptr);
    }
  }
  // Runs for every action, because width, height, reflection or the picture may have changed. Only
  // a new box or picture needs a layout; otherwise a repaint is enough.
  Fit();
  Size();
  if (relayout)
    LayoutDirty();
  else
    Invalidate();
  return true;
}

void CAlbumArtGuiObj::SetImage(const std::wstring& file) {
  CPropBag bag;
  bag.SetString(L"file_image", file);
  ReceiveAction(bag);
}

bool CAlbumArtGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (CGuiObject::GetRunTimePropValue(name, out)) return true;
  if (name != L"!file_image") return false;
  out = m_path;
  return true;
}

// Only stores the place (no invalidation, no mark events), but where GetRect and drawing read it.
bool CAlbumArtGuiObj::SetRect(const GuiRect& rect) {
  // The picture is not rescaled here: its size comes from the attributes through Fit, and the
  // rectangle only decides where it is drawn.
  m_rect = rect;
  m_axis[0].origin = rect.left;
  m_axis[0].extent = rect.Width();
  m_axis[1].origin = rect.top;
  m_axis[1].extent = rect.Height();
  return true;
}

IGuiObject* CAlbumArtGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  IBitmap* shown = Shown();
  if (!m_interactive || IsHidden() || IsCollapsed() || !shown) return nullptr;
  GuiRect r;
  GetRect(r);
  int32_t px = x - r.left, py = y - r.top;
  // Tested against the picture alone, so the gap and the reflection below it never hit. The alpha
  // test after it is not optional here, unlike in IMAGE.
  if (px < 0 || py < 0 || px >= shown->GetWidth() || py >= shown->GetHeight()) return nullptr;
  if (shown->GetAlpha(px, py) < 128) return nullptr;
  if (under) under->push_back(this);
  return this;
}

void CAlbumArtGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  IBitmap* shown = Shown();
  if (IsHidden() || IsCollapsed() || !target || !shown) return;
  GuiRect r;
  GetRect(r);
  GuiRect source;
  shown->GetRect(source);
  GuiRect at = GuiRect::FromXYWH(r.left, r.top, shown->GetWidth(), shown->GetHeight());
  shown->BlendToClipped(target, at.Offset(dx, dy), source, clip.Offset(dx, dy), m_alpha);
  if (!m_reflection) return;
  GuiRect rs;
  m_reflection->GetRect(rs);
  // Placed from the unshifted bottom of the picture, gap included; dx and dy are added in the
  // blend call, as for the picture itself.
  GuiRect below = GuiRect::FromXYWH(r.left, at.bottom + m_gap + 1, rs.Width(), rs.Height());
  m_reflection->BlendToClipped(target, below.Offset(dx, dy), rs, clip.Offset(dx, dy), m_alpha);
}

void* CAlbumArtGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  // A null name asks for any object with the interface; another object's name gets null.
  if (name && *name != m_name) return nullptr;
  if (iid == IID_IImageControl) return static_cast<IImageControl*>(this);
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  return nullptr;
}

}  // namespace GuiLib
