// Skin images. Every division by a picture's or box's size is guarded: an image that has not
// loaded, or a box or reflection of no height, draws nothing instead of dividing by zero.
#include "gui/guilib/widgets/ImageGuiObj.h"

#include "gui/guilib/base/GuiUtil.h"
#include "gui/guilib/model/IAppGui.h"
#include "gui/guilib/model/IWindow.h"

namespace GuiLib {

namespace {

// Draws the skin's images and pictures as layout widgets. An IMAGE loads through a
// CGuiResizableImage; Size and SetRect choose the dimensions, FitTo makes the resized bitmap, and
// Drawn picks the bitmap that Draw, HitTest and MakeReflection work on. A PICTURE owns the
// requested bitmap, a default one and a scaled copy, which is rebuilt when the rectangle or the
// file changes. Both take new files at run time through ReceiveAction, which recomputes the sizes
// before it asks for a new layout.
int32_t BlendModeNumber(const std::wstring& name, int32_t previous) {
  static const wchar_t* const kNames[] = {L"Normal",      L"Multiply",   L"Screen", L"Overlay",
                                          L"Color Dodge", L"Color Burn", L"None"};
  for (int32_t i = 0; i < 7; ++i)
    if (name == kNames[i]) return i;
  // An unknown name changes nothing, so an IMAGE with a misspelt mode keeps the one it had.
  return previous;
}

// Scales every row's premultiplied pixels by an alpha going from top to bottom.
void AlphaRamp(IBitmap* bitmap, int32_t top, int32_t bottom) {
  int32_t h = bitmap->GetHeight(), w = bitmap->GetWidth();
  for (int32_t y = 0; y < h; ++y) {
    // Both ends are exact: from 128 to 0 over 5 rows gives 128, 96, 64, 32, 0. A single row takes
    // the top alpha, since h - 1 would be a zero divisor.
    int32_t a = h > 1 ? top + (bottom - top) * y / (h - 1) : top;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = bitmap->PixelAt(x, y);
      for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(p[c] * a / 255);
    }
  }
}

}  // namespace

// m_image is never null from here on: ReceiveAction replaces it only with another loaded object,
// so the methods use it unchecked.
CImageGuiObj::CImageGuiObj() : m_image(std::make_unique<CGuiResizableImage>()) {}

CImageGuiObj::~CImageGuiObj() { IBitmap::ReleaseBitmap(m_reflection); }

void CImageGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareBool(L"dont_use_cache", &m_noCache, L"Set to true to prevent the images in this control from being cached.");
  DeclareBool(L"scale_to_fit", &m_scaleToFit,
              L"Set to true to make the image scale up anamorphically to fill its assigned layout space.");
}

// Null until a picture has loaded. The resized bitmap counts only while m_useSource is false, so a
// stale one left from an earlier size is not shown.
IBitmap* CImageGuiObj::Drawn() const {
  if (m_image->IsImageEmpty()) return nullptr;
  if (!m_useSource && m_image->GetResized() && !m_image->GetResized()->IsEmpty()) return m_image->GetResized();
  return m_image->GetImage();
}

// The image at width by height (its own ratio kept when asked); the source when it fits as is.
void CImageGuiObj::FitTo(int32_t w, int32_t h) {
  // Set first, so that each early return below leaves the source as the bitmap to draw.
  m_useSource = true;
  if (m_image->IsImageEmpty() || w <= 0 || h <= 0) return;
  if (w == m_image->GetImageWidth() && h == m_image->GetImageHeight()) return;
  bool resized = m_keepAspect ? m_image->ResizeKeepAspect(w, h) : m_image->Resize(w, h);
  // A resize that fails falls back to the source at its own size.
  m_useSource = !resized;
  MakeReflection();
}

// Turns the width and height attributes, where -1 means the picture's own extent, into axis sizes.
// With scale_to_fit no bitmap is made here, because the final size is known only in SetRect.
void CImageGuiObj::Size() {
  int32_t w = m_width != -1 ? m_width : m_image->GetImageWidth();
  int32_t h = m_height != -1 ? m_height : m_image->GetImageHeight();
  if (!m_scaleToFit) {
    FitTo(w, h);
    m_axis[0].size = w;
    m_axis[1].size = h;
  } else {
    // A minimum larger than the picture is lowered to it: minimum 200 with a width of 120 becomes
    // 120. A minimum of 0 stays 0.
    if (m_axis[0].min > 0 && w < m_axis[0].min) m_axis[0].min = w;
    if (m_axis[1].min > 0 && h < m_axis[1].min) m_axis[1].min = h;
  }
  MakeReflection();
}

void CImageGuiObj::MakeReflection() {
  IBitmap::ReleaseBitmap(m_reflection);
  IBitmap* drawn = Drawn();
  if (!m_reflect || !drawn) return;
  int32_t w = drawn->GetWidth(), h = drawn->GetHeight();
  // The height is a percentage of the drawn bitmap: 80 rows at 50 give 40. It is capped at h
  // below, because the rows are copied from a mirrored bitmap that has only h.
  int32_t rows = static_cast<int32_t>(h * m_reflectionHeight / 100.0);
  if (rows <= 0 || w <= 0) return;  // no height: no reflection
  if (rows > h) rows = h;
  IBitmap* mirrored = nullptr;
  IBitmap::CreateBitmap(mirrored);
  // The flip works on a copy, since the drawn bitmap itself must stay upright. After it the
  // picture's bottom edge is row 0, so copying the first rows keeps the part that touches the
  // image.
  if (mirrored->Create(w, h, false) && drawn->CopyTo(mirrored, 0, 0, w, h, 0, 0) && mirrored->FlipVertical()) {
    IBitmap::CreateBitmap(m_reflection);
    if (m_reflection->Create(w, rows, false) && mirrored->CopyTo(m_reflection, 0, 0, w, rows, 0, 0))
      AlphaRamp(m_reflection, m_reflectionTop, m_reflectionBottom);
    else
      IBitmap::ReleaseBitmap(m_reflection);
  }
  IBitmap::ReleaseBitmap(mirrored);
}

bool CImageGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  bag.GetRect(L"clip_rect", m_clip);
  bag.GetBool(L"preserve_aspect_ratio", m_keepAspect);
  // Held to 0..kMaxDrawCount; with 0 the loop in Draw does not paint the image at all.
  if (bag.GetInt(L"N", m_drawCount)) m_drawCount = GuiHoldTo(L"N", m_drawCount, 0, kMaxDrawCount);
  bag.GetBool(L"reflection", m_reflect);
  bag.GetDouble(L"reflection_height", m_reflectionHeight);
  bag.GetInt(L"reflection_alpha_top", m_reflectionTop);
  bag.GetInt(L"reflection_alpha_bottom", m_reflectionBottom);
  if (bag.GetString(L"blend_mode", m_blendModeName)) m_blendMode = BlendModeNumber(m_blendModeName, m_blendMode);
  bag.GetInt(L"width", m_width);
  bag.GetInt(L"height", m_height);
  if (!bag.Has(L"width")) m_width = -1;
  if (!bag.Has(L"height")) m_height = -1;
  bag.GetString(L"file_image", m_file);
  // Cache choice and directory must be set before Load, which depends on them.
  m_image->SetNoCache(m_noCache);
  if (m_app) m_image->SetImageDirectory(m_app->GetSkinDirectory());
  // A picture that does not load does not fail Init: the object stands, draws nothing, and can be
  // given a file later.
  if (m_image->Load(bag, nullptr)) Size();
  return true;
}

bool CImageGuiObj::ReceiveAction(CPropBag& bag) {
  CGuiObject::ReceiveAction(bag);
  int32_t n;
  // n is held to its range before the comparison, so a value that ends up equal to the current
  // count causes no repaint.
  if (bag.GetInt(L"N", n) && (n = GuiHoldTo(L"N", n, 0, kMaxDrawCount)) != m_drawCount) {
    m_drawCount = n;
    Invalidate();
  }
  GuiRect clip;
  if (bag.GetRect(L"clip_rect", clip)) {
    // Invalidate covers only the clipped part, so it runs once with the old clip and once with the
    // new one; otherwise the area the old clip showed would not be repainted.
    Invalidate();
    m_clip = clip;
    Invalidate();
  }
  std::wstring file;
  if (bag.GetString(L"file_image", file)) {
    // A new file drops the clip, including one set by this same bag just above.
    m_clip = GuiRect(0, 0, -1, -1);
    Invalidate();
    m_file = file;
    // A copy, so that rewriting file_image below does not alter the caller's bag.
    CPropBag load = bag;
    // Loading into a fresh object keeps the current picture intact until the new one has
    // succeeded.
    auto image = std::make_unique<CGuiResizableImage>();
    image->SetNoCache(m_noCache);
    // A leading "./" means the skin directory: "./a.png" loads "a.png" from there. Other paths are
    // loaded with no directory set.
    if (file.rfind(L"./", 0) == 0) {
      load.SetString(L"file_image", file.substr(2));
      if (m_app) image->SetImageDirectory(m_app->GetSkinDirectory());
    }
    if (!image->Load(load, nullptr)) {
      FireEvent(L"ImageLoadFailed", nullptr);  // the previous image stays
    } else {
      m_image = std::move(image);
      FireEvent(L"ImageChanged", nullptr);
      Size();
      Invalidate();
      LayoutDirty();
    }
  }
  return true;
}

// Goes through ReceiveAction, so a call from code fires the same events and relayout as an action
// from the skin.
void CImageGuiObj::SetImage(const std::wstring& file) {
  CPropBag bag;
  bag.SetString(L"file_image", file);
  ReceiveAction(bag);
}

bool CImageGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name == L"!file_image") {
    out = m_file;
    return true;
  }
  return CGuiObject::GetRunTimePropValue(name, out);
}

bool CImageGuiObj::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  m_offset = GuiPoint{0, 0};
  if (!m_scaleToFit) return ok;
  int32_t sw = m_image->GetImageWidth(), sh = m_image->GetImageHeight();
  int32_t W = rect.Width(), H = rect.Height();
  if (sw <= 0 || sh <= 0 || W <= 0 || H <= 0) return ok;  // no picture or no box: nothing to fit
  // Tries the full width first, then the full height if that is too tall. A 400x200 picture in a
  // 300x300 box becomes 300x150; in a 300x100 box the height 150 is too much, so it becomes
  // 200x100. The 64-bit products cannot overflow before the division.
  int32_t w = W, h = static_cast<int32_t>(int64_t(W) * sh / sw);
  if (h > H) {
    h = H;
    w = static_cast<int32_t>(int64_t(sw) * H / sh);
    // The sign of m_align places the picture in the spare space of either axis: negative at the
    // start, positive at the end, 0 centred. With 100 pixels spare, centred gives an offset of 50.
    m_offset.x = m_align < 0 ? 0 : m_align > 0 ? W - w : (W - w) / 2;
  } else {
    m_offset.y = m_align < 0 ? 0 : m_align > 0 ? H - h : (H - h) / 2;
  }
  FitTo(w, h);
  Invalidate();
  return ok;
}

IGuiObject* CImageGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (IsHidden() || IsCollapsed()) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  IBitmap* drawn = Drawn();
  int32_t bx = x - r.left - m_offset.x, by = y - r.top - m_offset.y;
  // Without the alpha test the whole rectangle hits. With it the point must lie on the bitmap,
  // which may be smaller than the rectangle, and on a pixel at least half opaque; the bounds are
  // checked before the pixel is read.
  bool opaque = !m_hitTestUseAlpha || (drawn && bx >= 0 && by >= 0 && bx < drawn->GetWidth() &&
                                       by < drawn->GetHeight() && drawn->ConstPixelAt(bx, by)[3] >= 128);
  if (!opaque) return nullptr;
  // An image that is not interactive is only noted in the list and answers null, so it does not
  // take the hit itself.
  if (!m_interactive) {
    if (under) under->push_back(this);
    return nullptr;
  }
  return this;
}

void CImageGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  GuiRect r;
  GetRect(r);
  GuiRect area = clip.Intersect(r);
  // clip_rect is relative to the object's top left corner, so it is moved to the object's place
  // first. An empty one means no clipping.
  if (!m_clip.IsEmpty()) area = area.Intersect(m_clip.Offset(r.left, r.top));
  IBitmap* drawn = Drawn();
  if (!drawn || area.IsEmpty()) return;
  GuiRect source;
  drawn->GetRect(source);
  GuiRect dest = GuiRect::FromXYWH(r.left + m_offset.x + dx, r.top + m_offset.y + dy, source.Width(), source.Height());
  // Repeated draws build up translucent pixels: with the normal blend, half opacity drawn twice
  // covers about 75 percent.
  for (int32_t i = 0; i < m_drawCount; ++i)
    drawn->BlendModeToClipped(m_blendMode, target, dest, source, area.Offset(dx, dy), m_alpha);
  if (m_reflection) {
    GuiRect rs;
    m_reflection->GetRect(rs);
    GuiRect below = GuiRect::FromXYWH(dest.left, dest.bottom + 1, rs.Width(), rs.Height());
    // Uses the caller's clip and not area, because the reflection lies below the image and would
    // be cut away. dest already contains dx and dy, so below is not shifted again.
    m_reflection->BlendToClipped(target, below, rs, clip.Offset(dx, dy), m_alpha);
  }
  CGuiObject::Draw(target, clip, dx, dy);
}

void CImageGuiObj::Invalidate() {
  if (m_clip.IsEmpty() || !m_window) {
    CGuiObject::Invalidate();
    return;
  }
  GuiRect r;
  GetRect(r);
  m_window->Invalidate(m_clip.Offset(r.left, r.top));
  // The base method is not called on this path, so the children, which may reach outside the clip,
  // are invalidated here.
  for (IGuiObject* c = m_firstChild; c; c = c->GetNextSibling()) c->Invalidate();
}

void* CImageGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  // The cast picks the interface's own subobject. With several base classes its address can differ
  // from this, and a void pointer can no longer be adjusted.
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  if (iid == IID_IImageControl) return static_cast<IImageControl*>(this);
  return nullptr;
}

// ---- PICTURE -----------------------------------------------------------------------------

CPictureGuiObj::~CPictureGuiObj() {
  IBitmap::ReleaseBitmap(m_picture);
  IBitmap::ReleaseBitmap(m_default);
  IBitmap::ReleaseBitmap(m_scaledPicture);
}

void CPictureGuiObj::DeclareProps() {
  CGuiObject::DeclareProps();
  DeclareString(L"file_picture", &m_file, L"The image to be displayed.");
  DeclareString(L"file_default_picture", &m_defaultFile,
                L"The default image to display if the main image is invalid. This control will be irretrievably "
                L"hidden if this image file fails to load during initialization.");
  DeclareBool(L"dont_use_cache", &m_noCache, L"Set to true to prevent the images in this control from being cached.");
  DeclareMargins(L"margins", &m_margins, L"The space to put all around the picture.");
}

IBitmap* CPictureGuiObj::Current() const {
  if (m_picture && !m_picture->IsEmpty()) return m_picture;
  return m_default && !m_default->IsEmpty() ? m_default : nullptr;
}

// In scaled mode a missing scaled bitmap means nothing is drawn; falling back to the unscaled
// picture could overflow the space.
IBitmap* CPictureGuiObj::Drawn() const {
  if (m_scaled) return m_scaledPicture && !m_scaledPicture->IsEmpty() ? m_scaledPicture : nullptr;
  return Current();
}

// Scaling needs both axes free. With one fixed axis the picture keeps its natural size.
bool CPictureGuiObj::StretchesBoth() { return !m_axis[0].IsFixed() && !m_axis[1].IsFixed(); }

bool CPictureGuiObj::Init(const CPropBag& bag) {
  bool ok = CGuiObject::Init(bag);
  const std::wstring dir = m_app ? m_app->GetSkinDirectory() : std::wstring();
  // The default picture is required even when file_picture is given, since it must be ready to
  // stand in later. A failing main picture is tolerated.
  if (ok) ok = IBitmap::LoadImageFile(m_default, dir, m_defaultFile, false) && m_default && !m_default->IsEmpty();
  if (ok && !m_file.empty()) IBitmap::LoadImageFile(m_picture, dir, m_file, m_noCache);
  if (!ok || !Current()) {
    // Never shown: the name goes with the object.
    if (m_app && !m_name.empty()) m_app->UnregisterName(m_name);
    return false;
  }
  NaturalSize();
  return true;
}

void CPictureGuiObj::NaturalSize() {
  IBitmap* current = Current();
  if (!current || StretchesBoth()) return;
  // The margins are part of the size: a 100x80 picture with margins of 5 asks for 110x90.
  m_axis[0].size = current->GetWidth() + m_margins.left + m_margins.right;
  m_axis[1].size = current->GetHeight() + m_margins.top + m_margins.bottom;
}

void CPictureGuiObj::Scale() {
  m_scaled = false;
  IBitmap::ReleaseBitmap(m_scaledPicture);
  IBitmap* current = Current();
  if (IsCollapsed() || !StretchesBoth() || !current) return;
  // Set before the checks that follow, so that any failure from here on shows nothing.
  m_scaled = true;
  int64_t pw = current->GetWidth(), ph = current->GetHeight();
  if (pw <= 0 || ph <= 0) return;  // an empty picture scales to nothing
  int64_t W = m_rect.Width(), H = m_rect.Height();
  // Full width first, then full height: a 400x300 picture in 200x100 would need 150 rows, so it
  // becomes 133x100 before the margins come off.
  int64_t w = W, h = W * ph / pw;
  if (h > H) {
    h = H;
    w = pw * H / ph;
  }
  w -= m_margins.left + m_margins.right;
  h -= m_margins.top + m_margins.bottom;
  if (w < 1 || h < 1) return;
  IBitmap::CreateBitmap(m_scaledPicture);
  GuiRect source;
  current->GetRect(source);
  if (!m_scaledPicture->Create(static_cast<int32_t>(w), static_cast<int32_t>(h), false) ||
      !current->StretchTo(m_scaledPicture, GuiRect::FromXYWH(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)),
                          source))
    IBitmap::ReleaseBitmap(m_scaledPicture);
}

bool CPictureGuiObj::ReceiveAction(CPropBag& bag) {
  CGuiObject::ReceiveAction(bag);
  std::wstring file;
  if (bag.GetString(L"file_picture", file)) {
    IBitmap::ReleaseBitmap(m_picture);
    m_file = file;
    // A path as given (pictures come from anywhere); a failure leaves the default showing.
    if (!IBitmap::LoadImageFile(m_picture, std::wstring(), file, m_noCache)) IBitmap::ReleaseBitmap(m_picture);
    NaturalSize();
    // Refits the new picture into the present rectangle at once, so a repaint before the next
    // layout already shows it.
    Scale();
    Invalidate();
    LayoutDirty();
  }
  return true;
}

bool CPictureGuiObj::SetRect(const GuiRect& rect) {
  // The base call comes first because Scale reads m_rect.
  CGuiObject::SetRect(rect);
  Scale();
  return true;
}

IGuiObject* CPictureGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (!m_interactive || IsHidden() || IsCollapsed()) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  if (m_hitTestUseAlpha) {
    IBitmap* drawn = Drawn();
    // The bitmap starts inside the margins, so a point on a margin misses when alpha is tested.
    int32_t px = x - r.left - m_margins.left, py = y - r.top - m_margins.top;
    if (!drawn || px < 0 || py < 0 || px >= drawn->GetWidth() || py >= drawn->GetHeight() ||
        drawn->GetAlpha(px, py) < 128)
      return nullptr;
  }
  // Unlike IMAGE, a hit is both listed and returned, and a picture that is not interactive is not
  // listed.
  if (under) under->push_back(this);
  return this;
}

void CPictureGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  IBitmap* drawn = Drawn();
  if (IsHidden() || IsCollapsed() || !target || !drawn) return;
  GuiRect r;
  GetRect(r);
  GuiRect inner(r.left + m_margins.left, r.top + m_margins.top, r.right - m_margins.right, r.bottom - m_margins.bottom);
  if (clip.Intersect(inner).IsEmpty()) return;
  GuiRect source;
  drawn->GetRect(source);
  GuiRect at = GuiRect::FromXYWH(inner.left, inner.top, drawn->GetWidth(), drawn->GetHeight());
  drawn->BlendToClipped(target, at.Offset(dx, dy), source, clip.Offset(dx, dy), m_alpha);
}

}  // namespace GuiLib
