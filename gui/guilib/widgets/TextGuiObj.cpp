// Text objects. A TEXT renders its text once per change (again at each new rectangle when it
// cuts with an ellipsis); a MULTI_LINE_TEXT lays its lines out lazily, only as far as it shows.
#include "gui/guilib/widgets/TextGuiObj.h"

#include "gui/guilib/draw/IBitmap.h"
#include "gui/guilib/model/IWindow.h"

namespace GuiLib {

namespace {

// Draws a text image: a mask tinted with the colour, any other image blended; the alpha is the
// colour's times the object's.
void DrawTextImage(IBitmap* image, IBitmap* target, int32_t x, int32_t y, const GuiRect& clip, const GuiColor& color,
                   uint8_t objectAlpha) {
  GuiRect source;
  image->GetRect(source);
  GuiRect dest = GuiRect::FromXYWH(x, y, source.Width(), source.Height());
  // The product is computed as int and scaled back to 0..255: a colour alpha of 128 on an object
  // with alpha 128 gives 128 * 128 / 255 = 64.
  uint8_t alpha = static_cast<uint8_t>(color.a * objectAlpha / 255);
  if (image->GetBitsPerPixel() == 8)
    image->MaskToClipped(target, dest, source, clip, color, alpha);
  else
    image->BlendToClipped(target, dest, source, clip, alpha);
}

// The length of the line break at i: CR LF, CR, LF, or a backslash and "n" as typed; 0 when none.
size_t BreakAt(const std::wstring& text, size_t i) {
  if (i >= text.size()) return 0;
  // CR LF is tested as a pair first, so it counts as one break of length 2 and not as two breaks
  // with an empty line between them.
  if (text[i] == L'\r') return i + 1 < text.size() && text[i + 1] == L'\n' ? 2 : 1;
  if (text[i] == L'\n') return 1;
  if (text[i] == L'\\' && i + 1 < text.size() && text[i + 1] == L'n') return 2;
  return 0;
}

}  // namespace

// ---- TEXT ------------------------------------------------------------------------------------

CTextGuiObj::~CTextGuiObj() { IBitmap::ReleaseBitmap(m_rendered); }

// Replaces the image. An empty text or a failed rendering leaves no image, which Resize, Shift,
// HitTest and Draw all test for.
void CTextGuiObj::Render(int32_t limit) {
  IBitmap::ReleaseBitmap(m_rendered);
  m_style.SetMaxWidth(limit);
  if (!m_text.empty() && !m_style.MakeTextBitmap(m_rendered, m_text, m_selected)) IBitmap::ReleaseBitmap(m_rendered);
}

// The sizes from the rendered text: the skin's where it gave them (always the width with an
// ellipsis), else the text's.
void CTextGuiObj::Resize(bool relayout) {
  int32_t w = m_rendered ? m_rendered->GetWidth() : 0, h = m_rendered ? m_rendered->GetHeight() : 0;
  // With an ellipsis the width cannot follow the image, since the image is itself cut to the
  // width. For a skin width of 100 and a text 180 wide, the object is 100 wide with an ellipsis or
  // a width from the skin, else 180.
  int32_t baseW = m_ellipsis || m_skinWidth ? m_skinW : w;
  int32_t baseH = m_skinHeight ? m_skinH : h;
  if (!m_rendered) {  // an empty text keeps the size the skin gave
    baseW = m_skinW;
    baseH = m_skinH;
  }
  // Compared before the new sizes are stored; afterwards the old ones are gone and no change would
  // be seen.
  bool changed = m_axis[0].size != baseW || m_axis[1].size != baseH;
  m_axis[0].size = baseW;
  m_axis[1].size = baseH;
  // Init passes false and only sets the sizes. Later changes also measure the extents again, but a
  // hidden or collapsed object does not ask for a layout.
  if (relayout && changed) {
    m_axis[0].extent = m_axis[0].Measure();
    m_axis[1].extent = m_axis[1].Measure();
    if (m_window && !IsHidden() && !IsCollapsed()) LayoutDirty();
  }
}

bool CTextGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  bag.GetBool(L"show_end_when_too_long", m_showEnd);
  bag.GetBool(L"ellipsis", m_ellipsis);
  bag.GetBool(L"selected", m_selected);
  bag.GetString(L"text", m_text);
  // The results record whether the skin gave a size at all; Resize uses them to choose between the
  // skin's size and the text's.
  m_skinWidth = bag.GetInt(L"width", m_skinW);
  m_skinHeight = bag.GetInt(L"height", m_skinH);
  m_style.Load(bag, nullptr, false);
  // Rendering comes first because Resize reads the size of the image.
  Render(0);
  Resize(false);
  return true;
}

bool CTextGuiObj::ReceiveAction(CPropBag& bag) {
  if (!CGuiObject::ReceiveAction(bag)) return false;
  bool flag;
  // Showing the end only moves the image sideways (see Shift), so a repaint is enough and nothing
  // is rendered again.
  if (bag.GetBool(L"show_end_when_too_long", flag) && flag != m_showEnd) {
    m_showEnd = flag;
    Invalidate();
  }
  bool changed = false;
  std::wstring text;
  if (bag.GetString(L"text", text) && text != m_text) {
    m_text = text;
    changed = true;
    // Fired once m_text holds the new text, so a handler that reads "!text" gets the new one; the
    // image follows below.
    FireEvent(L"ValueChanged", nullptr);
  }
  if (m_style.Load(bag, nullptr, true)) changed = true;
  if (bag.GetBool(L"selected", flag) && flag != m_selected) {
    m_selected = flag;
    changed = true;
  }
  if (changed) {
    // With an ellipsis the width stays the skin's, so a new text need not lead to a new rectangle.
    // The text is therefore cut here to the current one.
    GuiRect r;
    GetRect(r);
    Render(m_ellipsis ? r.Width() : 0);
    Resize(true);
    Invalidate();
  }
  return true;
}

void CTextGuiObj::SetText(const std::wstring& text) {
  // An equal text ends here, without an event, so a ValueChanged handler that sets the same text
  // again does not loop.
  if (text == m_text) return;
  m_text = text;
  Invalidate();
  Render(0);
  Resize(true);
  FireEvent(L"ValueChanged", nullptr);
}

bool CTextGuiObj::GetRunTimePropValue(const std::wstring& name, std::wstring& out) {
  if (name == L"!text") {
    out = m_text;
    return true;
  }
  return CGuiObject::GetRunTimePropValue(name, out);
}

bool CTextGuiObj::SetRect(const GuiRect& rect) {
  bool ok = CGuiObject::SetRect(rect);
  // Only the ellipsis makes the image depend on the rectangle. The width is kept at 1 or more,
  // because 0 is what the other calls pass for an uncut text.
  if (m_ellipsis) Render(rect.Width() > 0 ? rect.Width() : 1);
  return ok;
}

// How far the image moves left so that its end shows: an image 180 wide in a rectangle 100 wide
// gives 80, one that fits gives 0. Draw subtracts the shift and HitTest adds it, so both must use
// the same value.
int32_t CTextGuiObj::Shift() {
  if (!m_showEnd || !m_rendered) return 0;
  GuiRect r;
  GetRect(r);
  int32_t over = m_rendered->GetWidth() - r.Width();
  return over > 0 ? over : 0;
}

IGuiObject* CTextGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (IsHidden() || IsCollapsed()) return nullptr;
  GuiRect r;
  GetRect(r);
  if (!r.Contains(x, y)) return nullptr;
  // An object that takes no input is never the hit itself; it is only noted in the caller's list,
  // when there is one.
  if (!m_interactive) {
    if (under) under->push_back(this);
    return nullptr;
  }
  if (!m_hitTestUseAlpha) return this;
  // From window to image coordinates: with a shift of 80, a point 10 to the right of the left edge
  // tests image column 90. The rectangle can be larger than the image, and points beyond the image
  // miss.
  int32_t bx = x - r.left + Shift(), by = y - r.top;
  if (!m_rendered || bx >= m_rendered->GetWidth() || by >= m_rendered->GetHeight()) return nullptr;
  const uint8_t* p = m_rendered->ConstPixelAt(bx, by);
  // A mask has one byte per pixel, which is the alpha; otherwise the alpha is the fourth byte.
  // From 128 up, about half opaque, the pixel counts as hit.
  uint8_t alpha = !p ? 0 : m_rendered->GetBitsPerPixel() == 8 ? p[0] : p[3];
  return alpha >= 128 ? this : nullptr;
}

void CTextGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !m_rendered || m_rendered->IsEmpty() || !target) return;
  GuiRect r;
  GetRect(r);
  // Clipping happens before the offset, in the object's own coordinates; dx and dy then move the
  // cut and the image alike. The cut also hides the part that Shift pushes out to the left.
  GuiRect cut = clip.Intersect(r);
  if (cut.IsEmpty()) return;
  DrawTextImage(m_rendered, target, r.left + dx - Shift(), r.top + dy, cut.Offset(dx, dy),
                m_selected ? m_style.selectedColor : m_style.color, m_alpha);
}

// A null name matches any object. The casts matter: each base class has its own address within the
// object, so the caller must treat the pointer as exactly the interface it asked for.
void* CTextGuiObj::GetControl(const std::wstring* name, const GUID& iid) {
  if (name && *name != m_name) return nullptr;
  if (iid == IID_IGuiControl) return static_cast<IGuiControl*>(this);
  if (iid == IID_ITextControl) return static_cast<ITextControl*>(this);
  return nullptr;
}

// ---- MULTI_LINE_TEXT -------------------------------------------------------------------------

CMultiLineTextGuiObj::~CMultiLineTextGuiObj() { DropLines(); }

// The images and the line ends run in parallel and are cleared together. Clearing m_finished lets
// LayOut start again from the beginning of the text; m_firstLine is kept.
void CMultiLineTextGuiObj::DropLines() {
  for (IBitmap*& image : m_lineImages) IBitmap::ReleaseBitmap(image);
  m_lineImages.clear();
  m_lineEnds.clear();
  m_finished = false;
}

// Takes the height of a "W" as the line height of the font. It is 0 for an empty text or a failed
// measurement, and LayOutVisible then lays nothing out. Must run again whenever the text, the
// style or the selection changes.
void CMultiLineTextGuiObj::MeasureFontLine() {
  int32_t w = 0, h = 0;
  m_fontLineHeight = !m_text.empty() && m_style.Measure(w, h, L"W", m_selected) ? h : 0;
}

bool CMultiLineTextGuiObj::Init(const CPropBag& bag) {
  if (!CGuiObject::Init(bag)) return false;
  bag.GetColor(L"bg_color", m_background);
  bag.GetBool(L"selected", m_selected);
  bag.GetInt(L"line_height", m_lineHeight);
  bag.GetString(L"text", m_text);
  m_style.Load(bag, nullptr, false);
  MeasureFontLine();
  return true;
}

bool CMultiLineTextGuiObj::ReceiveAction(CPropBag& bag) {
  if (!CGuiObject::ReceiveAction(bag)) return false;
  std::wstring command;
  if (bag.GetString(L"fire.event", command)) {
    int32_t before = m_firstLine;
    if (command == L"goto_top") m_firstLine = 0;
    if (command == L"stepup" && m_firstLine > 0) --m_firstLine;
    // The limit is the last line laid out so far, not the last of the text; drawing lays out
    // further lines as the first line moves down.
    if (command == L"stepdown" && m_firstLine < int32_t(m_lineEnds.size()) - 1) ++m_firstLine;
    if (before != m_firstLine) Invalidate();
  }
  bool changed = false;
  if (bag.GetColor(L"bg_color", m_background)) changed = true;
  std::wstring text;
  if (bag.GetString(L"text", text) && text != m_text) {
    m_text = text;
    changed = true;
    FireEvent(L"ValueChanged", nullptr);
  }
  if (m_style.Load(bag, nullptr, true)) changed = true;
  bool flag;
  if (bag.GetBool(L"selected", flag) && flag != m_selected) {
    m_selected = flag;
    changed = true;
  }
  if (changed) {
    // Nothing is wrapped here: the next Draw lays out the lines it needs through LayOutVisible.
    DropLines();
    MeasureFontLine();
    Invalidate();
  }
  return true;
}

bool CMultiLineTextGuiObj::SetRect(const GuiRect& rect) {
  // The comparison comes before the base call, while m_rect is still the old rectangle. The
  // wrapping depends on the width, so the old lines cannot be kept.
  if (rect != m_rect) DropLines();
  return CGuiObject::SetRect(rect);
}

// Appends lines until lastLine exists or the text ends. m_lineEnds holds the index of each line's
// last character, or for an empty line that of its break. For "ab", LF, LF, "cd" in a wide object
// the ends are 1, 3 and 5.
void CMultiLineTextGuiObj::LayOut(int32_t lastLine) {
  int32_t W = m_rect.Width(), wi = 0, wW = 0, h = 0;
  if (m_finished || W <= 0 || !m_style.Measure(wi, h, L"i", m_selected) || !m_style.Measure(wW, h, L"W", m_selected))
    return;
  // Narrower than one "W", or no width for an "i": nothing is laid out.
  if (wi <= 0 || wW <= 0 || W / wW == 0) return;
  const size_t length = m_text.size();
  while (int32_t(m_lineEnds.size()) <= lastLine) {
    size_t start = 0;
    if (!m_lineEnds.empty()) {
      // The next line starts after the previous end, past the one space it was wrapped at and past
      // the break that ended it. LaidOutLines repeats these steps and must change with them.
      start = size_t(m_lineEnds.back()) + 1;
      if (start < length && m_text[start] == L' ' && start != length - 1) ++start;
      start += BreakAt(m_text, start);
    }
    if (start >= length) {
      m_finished = true;
      return;
    }
    if (size_t n = BreakAt(m_text, start)) {  // an empty line
      m_lineEnds.push_back(int32_t(start + n - 1));
      m_lineImages.push_back(nullptr);
      continue;
    }
    // The first guess is generous, as if each character were an "i": 100 pixels at 4 each reach 25
    // characters past the start. The line then goes back to the last space, and the measuring loop
    // below shortens it further.
    size_t end = start + size_t(W / wi);
    if (end >= length - 1) {
      end = length - 1;
    } else {
      size_t space = m_text.rfind(L' ', end);
      if (space != std::wstring::npos && space > start) end = space - 1;
    }
    // The start itself is no break, that case was handled above, so end never falls below start.
    for (size_t i = start; i <= end; ++i)
      if (BreakAt(m_text, i)) {
        end = i - 1;
        break;
      }
    // Drops one word at a time until the measured width fits.
    for (;;) {
      int32_t width = 0;
      m_style.Measure(width, h, m_text.substr(start, end - start + 1), m_selected);
      if (width <= W) break;
      // The test of end against start keeps end - 1 from wrapping round when both are 0.
      size_t space = end > start ? m_text.rfind(L' ', end - 1) : std::wstring::npos;
      if (space == std::wstring::npos || space <= start) {  // one word wider than the object
        // Marked finished so that later draws do not try the same word again; the lines before it
        // stay.
        m_finished = true;
        return;
      }
      end = space - 1;
    }
    IBitmap* image = nullptr;
    m_style.SetMaxWidth(0);
    if (!m_style.MakeTextBitmap(image, m_text.substr(start, end - start + 1), m_selected))
      IBitmap::ReleaseBitmap(image);
    // A line whose image failed is still recorded, with a null image, to keep both vectors the
    // same length.
    m_lineEnds.push_back(int32_t(end));
    m_lineImages.push_back(image);
  }
}

void CMultiLineTextGuiObj::LayOutVisible() {
  int32_t H = m_lineHeight > 0 ? m_lineHeight : m_fontLineHeight;
  if (m_fontLineHeight == 0 || H <= 0) return;
  // Only whole lines count: a height of 100 with lines of 30 gives 3, so lines m_firstLine to
  // m_firstLine + 2 are laid out.
  int32_t fit = m_rect.Height() / H;
  if (fit > 0) LayOut(m_firstLine + fit - 1);
}

std::vector<std::wstring> CMultiLineTextGuiObj::LaidOutLines() const {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t i = 0; i < m_lineEnds.size(); ++i) {
    if (i > 0) {
      start = size_t(m_lineEnds[i - 1]) + 1;
      if (start < m_text.size() && m_text[start] == L' ' && start != m_text.size() - 1) ++start;
      start += BreakAt(m_text, start);
    }
    lines.push_back(m_lineImages[i] ? m_text.substr(start, size_t(m_lineEnds[i]) + 1 - start) : std::wstring());
  }
  return lines;
}

IGuiObject* CMultiLineTextGuiObj::HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) {
  if (IsHidden() || IsCollapsed() || !m_rect.Contains(x, y)) return nullptr;
  if (!m_interactive) {
    if (under) under->push_back(this);
    return nullptr;
  }
  // With the alpha test there is no image to test (the lines are not one), so no hit.
  if (m_hitTestUseAlpha) return nullptr;
  return this;
}

void CMultiLineTextGuiObj::Draw(IBitmap* target, const GuiRect& clip, int32_t dx, int32_t dy) {
  if (IsHidden() || IsCollapsed() || !target) return;
  GuiRect cut = clip.Intersect(m_rect);
  if (cut.IsEmpty()) return;
  uint8_t backgroundAlpha = static_cast<uint8_t>(m_background.a * m_alpha / 255);
  // The scaled alpha is 255 only when both factors are, so the colour can be filled as it stands.
  // Otherwise a copy carries the scaled alpha and m_background stays unchanged.
  if (backgroundAlpha == 255)
    target->FillRect(cut.Offset(dx, dy), m_background);
  else if (backgroundAlpha > 0) {
    GuiColor c = m_background;
    c.a = backgroundAlpha;
    target->BlendRect(cut.Offset(dx, dy), c);
  }
  // The lines must exist before the loop, which draws only what is in m_lineImages.
  LayOutVisible();
  int32_t y = m_rect.top, step = 0;
  for (size_t i = size_t(m_firstLine < 0 ? 0 : m_firstLine); i < m_lineImages.size(); ++i) {
    if (y > m_rect.bottom) break;
    if (IBitmap* image = m_lineImages[i]) {
      DrawTextImage(image, target, m_rect.left + dx, y + dy, cut.Offset(dx, dy),
                    m_selected ? m_style.selectedColor : m_style.color, m_alpha);
      // The step is remembered across lines: an empty line has no image to measure and moves down
      // as far as the line drawn above it.
      step = m_lineHeight > 0 ? m_lineHeight : image->GetHeight();
    }
    y += step;
  }
}

}  // namespace GuiLib
