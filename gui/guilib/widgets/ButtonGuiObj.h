// BUTTON: a clickable button with one image per state (normal, hover, down, disabled) and
// selection; its events ("ButtonReleased" above all) carry skin commands to the application.
// TEXT_BUTTON: a resizable background per state with an optional icon and a text label, sized
// to its content. Both take the pointer and the keys alike (CButtonBaseGuiObj).
#pragma once

#include "gui/guilib/draw/ResizableImage.h"
#include "gui/guilib/model/GuiObject.h"
#include "gui/guilib/widgets/Creators.h"
#include "gui/guilib/widgets/HVBoxGuiObj.h"

namespace GuiLib {

class IBitmap;

// The state-image attributes, [state][selected].
extern const wchar_t* const kButtonStateFiles[4][2];

// The [state][selected] slot a button shows: that one; else, when selected, the normal selected
// one; else the state's unselected one; else the normal unselected one. has(state, selected)
// tells whether a slot holds an image; -1 in both when none does.
template <typename Has>
void PickButtonSlot(int32_t state, bool selected, Has has, int32_t& outState, int32_t& outSelected) {
  const int32_t sel = selected ? 1 : 0;
  const int32_t order[4][2] = {{state, sel}, {0, 1}, {state, 0}, {0, 0}};
  for (const auto& slot : order) {
    if (slot[1] == 1 && !selected) continue;
    if (has(slot[0], slot[1])) {
      outState = slot[0];
      outSelected = slot[1];
      return;
    }
  }
  outState = outSelected = -1;
}

// The pixel's alpha at (x, y) of a bitmap, 0 outside it or without one.
int32_t ButtonPixelAlpha(IBitmap* bitmap, int32_t x, int32_t y);

// What BUTTON and TEXT_BUTTON share: the state the pointer and the keys give it, selection,
// disabling, the focus image and the hit-test mask. Each kind draws its own images.
class CButtonBaseGuiObj : public CGuiObject, public IGuiControl {
public:
  enum State { kNormal = 0, kHover = 1, kDown = 2, kDisabled = 3 };
  ~CButtonBaseGuiObj() override;
  bool ReceiveAction(CPropBag& bag) override;
  bool GetRunTimePropValue(const std::wstring& name, std::wstring& out) override;
  IGuiObject* HitTest(int32_t x, int32_t y, std::list<IGuiObject*>* under) override;
  void OnMouseOver(int32_t x, int32_t y) override;
  void OnMouseOut(int32_t x, int32_t y) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;
  void OnKey(int32_t key) override;
  void SetHidden(bool hidden) override { SendHidden(*this, hidden); }
  bool TakesTabFocus() override { return Hittable() && !IsHidden() && !IsCollapsed(); }
  void ShowFocusRing(bool shown) override;

  int32_t GetState() const { return m_state; }
  bool IsSelected() override { return m_selected; }

protected:
  explicit CButtonBaseGuiObj(bool drawClipped) : m_drawClipped(drawClipped) {}
  // The attributes both kinds read at load: selection, focus, clipping and the two images.
  void ReadCommon(const CPropBag& bag);
  virtual void SetState(int32_t state);
  // A selection given by the skin, told as "selected" or "deselected".
  void Select(bool selected);
  virtual void SelectionChanged() {}
  // Whether the pointer can reach it at all, and the image whose alpha the hit test reads.
  virtual bool Hittable() = 0;
  virtual IBitmap* ShownImage() const = 0;
  // A left press and a left release inside, after their events.
  virtual void Pressed() {}
  virtual void Released() {}
  bool InsideParent();
  // The focus image, drawn while the skin's focus or Tab's ring is on.
  void DrawFocus(IBitmap* target, int32_t left, int32_t top, const GuiRect& cut);
  virtual IBitmap* FocusImage() const { return m_focusImage; }

  int32_t m_state = kNormal;
  bool m_selected = false, m_focus = false, m_pressed = false, m_disabled = false, m_ring = false;
  IBitmap* m_focusImage = nullptr;
  IBitmap* m_hitTest = nullptr;
  bool m_drawClipped;
};

class CButtonGuiObj : public CButtonBaseGuiObj {
public:
  CButtonGuiObj() : CButtonBaseGuiObj(true) {}
  ~CButtonGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void OnButtonDown(int32_t x, int32_t y, int32_t button) override;
  void OnButtonUp(int32_t x, int32_t y, int32_t button) override;

  // The image the state and selection show, by the fall-back rule.
  IBitmap* CurrentImage() const;

private:
  void SetState(int32_t state) override;
  bool Hittable() override;
  IBitmap* ShownImage() const override { return CurrentImage(); }

  IBitmap* m_images[4][2] = {};
};

constexpr GUID IID_ITextButtonControl = {0x7575351D, 0x08F3, 0x4C0D, {0xB8, 0xA7, 0x0D, 0xD5, 0x5B, 0x85, 0x0A, 0x76}};

// Told of a left press and of a left release inside a text button.
class ITextButtonListener {
public:
  virtual void OnTextButtonPressed(IGuiObject* button) = 0;
  virtual void OnTextButtonReleased(IGuiObject* button) = 0;

protected:
  ~ITextButtonListener() = default;
};

class ITextButtonControl {
public:
  virtual void SetListener(ITextButtonListener* listener) = 0;
  virtual bool IsSelected() = 0;
  virtual void SetSelected(bool selected) = 0;
  virtual bool ToggleSelected() = 0;
  virtual void SetText(const std::wstring& text) = 0;

protected:
  ~ITextButtonControl() = default;
};

class CTextButtonGuiObj : public ITextButtonControl, public CButtonBaseGuiObj {
public:
  static constexpr int32_t kNormalState = kNormal, kHoverState = kHover, kDownState = kDown, kDisabledState = kDisabled;
  CTextButtonGuiObj() : CButtonBaseGuiObj(false) {}
  ~CTextButtonGuiObj() override;
  bool Init(const CPropBag& bag) override;
  bool ReceiveAction(CPropBag& bag) override;
  bool SetRect(const GuiRect& rect) override;
  void Draw(IBitmap* target, const GuiRect& clip, int32_t dx = 0, int32_t dy = 0) override;
  void* GetControl(const std::wstring* name, const GUID& iid) override;
  void OnDoubleClick(int32_t, int32_t, int32_t) override {}

  // ITextButtonControl
  void SetListener(ITextButtonListener* listener) override { m_listener = listener; }
  bool IsSelected() override { return m_selected; }
  void SetSelected(bool selected) override;
  bool ToggleSelected() override;
  void SetText(const std::wstring& text) override;

  const std::wstring& Text() const { return m_text; }
  // The current background (resized to the button), icon and rendered label, or null.
  IBitmap* CurrentBackground() const;
  IBitmap* CurrentIcon() const;
  IBitmap* Label() const { return m_label; }
  // Where the icon and the label start, in button coordinates.
  int32_t ContentLeft() const;
  void GetMargins(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) const;

private:
  struct Background {
    IBitmap* source = nullptr;
    IBitmap* resized = nullptr;
  };
  void SelectionChanged() override { RenderLabel(); }
  bool Hittable() override { return !m_disabled && !IsHidden() && InsideParent(); }
  IBitmap* ShownImage() const override { return CurrentBackground(); }
  IBitmap* FocusImage() const override;
  void Pressed() override {
    if (m_listener) m_listener->OnTextButtonPressed(this);
  }
  void Released() override {
    if (m_listener) m_listener->OnTextButtonReleased(this);
  }
  void RenderLabel();
  void Resize(bool relayout);
  void ResizeBackgrounds(int32_t width, int32_t height);

  ITextButtonListener* m_listener = nullptr;
  Background m_backgrounds[4][2];
  IBitmap* m_focusResized = nullptr;  // the focus image, nine-part to the button as its backgrounds
  IBitmap* m_icons[4][2] = {};
  GuiRect m_resizeRect, m_insideRect;
  int32_t m_marginLeft = 0, m_marginTop = 0, m_marginRight = 0, m_marginBottom = 0;
  std::wstring m_text = L" ";
  CGuiText m_style;
  IBitmap* m_label = nullptr;
  int32_t m_labelAlign = 0;
  bool m_ellipsis = false;
  int32_t m_labelWidthLimit = 0;
  // The skin's minimum width and height: a stretchable axis's working minimum holds the size
  // the content asks for, so it cannot serve as the minimum of the next sizing.
  int32_t m_minimum[2] = {0, 0};
};

class CTextButtonGuiObjCreator : public CCreatorOf<CTextButtonGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) {
    return RegisterCreator<CTextButtonGuiObjCreator>(factory, L"TEXT_BUTTON");
  }
};

class CButtonGuiObjCreator : public CCreatorOf<CButtonGuiObj> {
public:
  static bool Register(IGuiObjectFactory* factory) { return RegisterCreator<CButtonGuiObjCreator>(factory, L"BUTTON"); }
};

}  // namespace GuiLib
